// Feeds every file of the corpus folders given on the command line to the
// fuzz function once: the corpus as a plain test.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    int files = 0;
    for (int a = 1; a < argc; ++a) {
        DIR *dir = opendir(argv[a]);
        if (!dir) {
            std::fprintf(stderr, "cannot open %s\n", argv[a]);
            return 1;
        }
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = std::string(argv[a]) + "/" + e->d_name;
            std::ifstream file(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++files;
        }
        closedir(dir);
    }
    std::printf("replayed %d corpus files\n", files);
    return files > 0 ? 0 : 1;
}
