// Files the simulator writes (the state file) appear whole or not at all and
// never destroy what stands at the path, by the rules of the Java side's
// writer: a regular file (or none) is written to a temporary file beside it,
// then renamed into place, keeping an existing file's mode (a new one gets
// what the umask leaves); a symbolic link stays and the file it leads to is
// replaced; a device, pipe or descriptor is written as a stream. Temporary
// files are named .NAME.PID.RANDOM.tmp, and those of processes that no longer
// run are removed by the next write of the file.
#include "sim_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>

namespace kusim {

namespace {

bool writeAll(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a chain of symbolic links ends at (which need not exist).
bool followLinks(std::string path, std::string *out, std::string *why) {
    for (int links = 0;; ++links) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (links == 40) {
            *why = std::strerror(ELOOP);
            return false;
        }
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = readlink(path.c_str(), &target[0], target.size());
        if (n < 0) {
            *why = std::strerror(errno);
            return false;
        }
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : folderOf(path) + "/" + target;
    }
    *out = path;
    return true;
}

// Removes .NAME.PID.RANDOM.tmp files in folder whose process no longer runs.
void removeStale(const std::string &folder, const std::string &name) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::string prefix = "." + name + ".";
    while (struct dirent *entry = readdir(dir)) {
        std::string file = entry->d_name;
        if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned long pid = 0;
        char random[17], tail[5];
        int n = 0;
        if (std::sscanf(file.c_str() + prefix.size(), "%10lu.%16[0-9a-f]%4s%n", &pid, random, tail, &n) != 3 ||
            std::strcmp(tail, ".tmp") != 0 || static_cast<size_t>(n) != file.size() - prefix.size() || pid == 0)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) unlink((folder + "/" + file).c_str());
    }
    closedir(dir);
}

bool isDescriptor(const std::string &path) {
    static const std::regex descriptor("/dev/(stdout|stderr|fd/[0-9]+)|/proc/(self|thread-self|[0-9]+)(/task/[0-9]+)?/fd/[0-9]+");
    return std::regex_match(path, descriptor);
}

bool writeStream(const std::string &path, const std::string &text, std::string *why) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool ok = fd >= 0 && writeAll(fd, text);
    if (!ok) *why = std::strerror(errno);
    if (fd >= 0 && close(fd) != 0 && ok) {
        *why = std::strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace

// Opens a regular file for reading (links followed); -1 with why for
// anything else: a pipe would block the reader, a device would never end.
int openRegular(const std::string &file, std::string *why) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool wholeFileTarget(const std::string &path, std::string *target, std::string *why) {
    return followLinks(path, target, why);
}

bool writeWholeFile(const std::string &path, const std::string &text, std::string *why) {
    if (isDescriptor(path)) return writeStream(path, text, why);
    std::string target;
    if (!followLinks(path, &target, why)) return false;
    struct stat existing;
    bool exists = lstat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        *why = std::strerror(errno);
        return false;
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        *why = std::strerror(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) return writeStream(target, text, why);

    std::string folder = folderOf(target);
    removeStale(folder, nameOf(target));
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%llx.tmp", static_cast<long>(getpid()),
                      static_cast<unsigned long long>(random()));
        temporary = folder + "/." + nameOf(target) + suffix;
        // O_EXCL: a name that exists is never written through; the umask applies.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    bool ok = (!exists || fchmod(fd, existing.st_mode & 07777) == 0) && writeAll(fd, text) && fsync(fd) == 0;
    if (!ok) *why = std::strerror(errno);
    if (close(fd) != 0 && ok) {
        ok = false;
        *why = std::strerror(errno);
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        *why = std::strerror(errno);
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

} // namespace kusim
