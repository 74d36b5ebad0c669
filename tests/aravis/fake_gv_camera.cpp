// A GigE Vision camera for tests: Aravis's fake camera (real GVCP control,
// GVSP streaming and a GenICam description) on one interface, until SIGTERM
// or SIGINT.
//
//   ku_fake_gv_camera INTERFACE SERIAL [READY_FILE [GENICAM_FILE]]
//
// READY_FILE, unless absent or "-", is created once the camera answers.
// GENICAM_FILE replaces the fake camera's own description.
#include <arv.h>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INTERFACE SERIAL [READY_FILE [GENICAM_FILE]]\n", argv[0]);
        return 2;
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr); // the camera's threads inherit the mask
    ArvGvFakeCamera *camera = arv_gv_fake_camera_new_full(argv[1], argv[2], argc > 4 ? argv[4] : nullptr);
    if (camera == nullptr || !arv_gv_fake_camera_is_running(camera)) {
        std::fprintf(stderr, "%s: the fake camera did not start on %s\n", argv[0], argv[1]);
        return 1;
    }
    if (argc > 3 && std::string(argv[3]) != "-") {
        std::FILE *ready = std::fopen(argv[3], "w");
        if (ready == nullptr) return 1;
        std::fclose(ready);
    }
    int received = 0;
    sigwait(&stops, &received);
    g_object_unref(camera);
    return 0;
}
