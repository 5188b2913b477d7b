#include "console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

KeyboardKeeper::KeyboardKeeper() {
    // The controlling terminal, which is the console SDL takes the keyboard of. Only a virtual
    // console has a keyboard mode: on a pseudo-terminal the query fails, and nothing is kept.
    console = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (console >= 0 && ioctl(console, KDGKBMODE, &mode) != 0) {
        close(console);
        console = -1;
    }
}

KeyboardKeeper::~KeyboardKeeper() {
    if (console >= 0) {
        close(console);
    }
}

void KeyboardKeeper::restore() const {
    int now = 0;
    if (console >= 0 && ioctl(console, KDGKBMODE, &now) == 0 && now != mode) {
        // Should this fail, the keyboard stays as SDL left it; the demo runs all the same.
        ioctl(console, KDSKBMODE, mode);
    }
}
