// Run under the test interposer: loads a picture by name from its own code, starts two helpers
// that do the same (a forked copy of itself, and a fresh run of this program), then loads one
// more. Only its own two loads belong in the record.
#include <SDL_image.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc > 1) {
        IMG_Load("started");
        return 0;
    }
    IMG_Load("before");
    const pid_t forked = fork();
    if (forked == 0) {
        IMG_Load("forked");
        std::exit(0); // flushes what this copy of the process has buffered
    }
    waitpid(forked, nullptr, 0);
    const pid_t started = fork();
    if (started == 0) {
        execl("/proc/self/exe", argv[0], "again", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(started, &status, 0);
    IMG_Load("after");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
