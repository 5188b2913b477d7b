// The interposer: a library loaded into the real program with LD_PRELOAD, by the tests and the
// desktops check, never linked into it. It stands in front of the SDL and SDL_image functions
// the program calls, writes down every call that the program's own code makes (calls from inside
// the libraries are passed through unrecorded), and, when asked through its environment, makes
// the program fail, hurry or stop at a chosen point:
//   INTERPOSER_PROGRAM=path    the program to record: only a process running that file records,
//                              so a launcher in front of it (gio) records nothing
//   INTERPOSER_RECORD=path     where the record goes, one call a line
//   INTERPOSER_FRAMES=a-b      record frame calls only for frames a to b (set-up always is)
//   INTERPOSER_FAIL_AT=k       the k-th creation call (1 window ... 8 last texture) returns null
//   INTERPOSER_RAISE_AFTER_WINDOW=sig
//                              the signal is raised right after SDL_CreateWindow returns,
//                              before the program has done anything else
//   INTERPOSER_NO_DELAY=1      SDL_Delay returns at once
//   INTERPOSER_NO_DRAW=1       copies, present and clear are not passed on to SDL
//   INTERPOSER_EXIT_AFTER=n    the process ends with status 0 once n frames are done
//   INTERPOSER_STOP_AT=a,b,... the process stops itself (SIGSTOP) right after presenting those
//                              frames, so that a test can look at it from outside meanwhile
// A frame ends with the program's SDL_Delay call; frame n is the one after n delays.
//
// The allocation wrappers call into the record, which allocates too: a cycle to clang-tidy (see
// .clang-tidy here), which never turns, since only the program's own calls are recorded
// (fromProgram) and the record's allocations come from this library's code.
#include <SDL_error.h>
#include <SDL_image.h>
#include <SDL_rect.h>
#include <SDL_render.h>
#include <SDL_stdinc.h>
#include <SDL_surface.h>
#include <SDL_video.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>

// glibc's own allocator, which the wrappers below hand every allocation to: its reserved names
// are the point. NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

struct Range {
    std::uintptr_t begin, end;
};

// The address ranges of the program's own code: the main executable's loaded code segments.
// Filled in when this library is loaded, before the program's main runs, since the allocation
// wrappers below ask it from the very first malloc on. It stays empty, and so nothing is
// recorded, in any process other than the one the record is for.
struct ProgramCode {
    Range ranges[16];
    int count;
} programCode{};

// The process the record is for. A process it forks shares its code but not its process id; a
// program it starts loads this library again, finds INTERPOSER_OWNER set, and records nothing. So a
// helper a library starts (D-Bus's autolaunch, say) neither writes into the record nor
// truncates it.
pid_t owner = 0;

bool runsRecordedProgram() {
    const char* wanted = std::getenv("INTERPOSER_PROGRAM");
    if (wanted == nullptr) {
        return true;
    }
    // The file /proc/self/exe names, not the link itself: under an emulator (qemu-user, which
    // runs arm64 programs on another machine) the link leads to the emulator, while the name it
    // reads back is the program's.
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    struct stat programFile = {};
    struct stat selfFile = {};
    return length > 0 && stat(wanted, &programFile) == 0 && stat(self, &selfFile) == 0 &&
           programFile.st_dev == selfFile.st_dev && programFile.st_ino == selfFile.st_ino;
}

__attribute__((constructor)) void findProgramCode() {
    if (std::getenv("INTERPOSER_OWNER") != nullptr || !runsRecordedProgram()) {
        return;
    }
    owner = getpid();
    setenv("INTERPOSER_OWNER", std::to_string(owner).c_str(), 1);
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            for (int k = 0; k < info->dlpi_phnum && programCode.count < 16; ++k) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[k];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
                    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                    programCode.ranges[programCode.count++] = {begin, begin + ph.p_memsz};
                }
            }
            return 1; // the first object listed is the main executable
        },
        nullptr);
}

// The process id is asked last, and so only for the program's own calls: every allocation in
// the process comes through here, and a system call for each would slow its start noticeably.
bool fromProgram(const void* returnAddress) {
    const auto a = reinterpret_cast<std::uintptr_t>(returnAddress);
    for (int k = 0; k < programCode.count; ++k) {
        if (a >= programCode.ranges[k].begin && a < programCode.ranges[k].end) {
            return getpid() == owner;
        }
    }
    return false;
}

long envNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

std::set<long> envList(const char* name) {
    std::set<long> numbers;
    if (const char* value = std::getenv(name)) {
        std::istringstream in(value);
        std::string item;
        while (std::getline(in, item, ',')) {
            if (!item.empty()) {
                numbers.insert(std::strtol(item.c_str(), nullptr, 10));
            }
        }
    }
    return numbers;
}

struct Record {
    // Each line is one write, with no buffer that a forked process could flush a second time.
    int file = -1;
    long failAt = envNumber("INTERPOSER_FAIL_AT", 0);
    int raiseAfterWindow = static_cast<int>(envNumber("INTERPOSER_RAISE_AFTER_WINDOW", 0));
    bool noDelay = envNumber("INTERPOSER_NO_DELAY", 0) != 0;
    bool noDraw = envNumber("INTERPOSER_NO_DRAW", 0) != 0;
    long exitAfter = envNumber("INTERPOSER_EXIT_AFTER", -1);
    std::set<long> stopAt = envList("INTERPOSER_STOP_AT");
    long recordFrom = 0;
    long recordTo = -1; // no upper bound
    long creations = 0;
    long frame = 0;
    bool setUpDone = false;
    bool released = false;
    std::map<const void*, std::string> names;
    std::map<std::string, int> made;

    Record() {
        if (const char* path = std::getenv("INTERPOSER_RECORD")) {
            file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        if (const char* frames = std::getenv("INTERPOSER_FRAMES")) {
            std::sscanf(frames, "%ld-%ld", &recordFrom, &recordTo);
        }
    }

    bool recording() const {
        return !setUpDone || (frame >= recordFrom && (recordTo < 0 || frame <= recordTo));
    }

    void line(const std::string& text) {
        if (file >= 0 && recording()) {
            const std::string withEnd = text + '\n';
            if (write(file, withEnd.data(), withEnd.size()) < 0) {
                std::perror("interposer");
            }
        }
    }

    std::string name(const void* handle) const {
        if (handle == nullptr) {
            return "null";
        }
        const auto found = names.find(handle);
        return found != names.end() ? found->second : "unknown";
    }

    std::string nameNew(const void* handle, const std::string& kind) {
        if (handle == nullptr) {
            return "null";
        }
        return names[handle] = kind + std::to_string(++made[kind]);
    }

    // The k-th creation call fails when asked to, with an error text of the test's own.
    bool injectFailure() {
        if (++creations != failAt) {
            return false;
        }
        SDL_SetError("injected failure at step %ld", failAt);
        return true;
    }

    // Before the first release, note how much the program had written to standard error.
    void release(const char* call, const void* handle) {
        if (!released) {
            released = true;
            struct stat status = {};
            fstat(STDERR_FILENO, &status);
            line("stderr " + std::to_string(status.st_size));
        }
        line(std::string(call) + " " + name(handle));
        names.erase(handle);
    }
};

Record& record() {
    static Record instance;
    return instance;
}

template <typename F> F real(const char* symbol) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

std::string rect(const SDL_Rect* r) {
    if (r == nullptr) {
        return "null";
    }
    return "{" + std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->w) +
           "," + std::to_string(r->h) + "}";
}

std::string quoted(const char* text) {
    return text == nullptr ? "null" : "\"" + std::string(text) + "\"";
}

#define CALLER __builtin_return_address(0)

} // namespace

extern "C" {

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
    static auto next = real<decltype(&SDL_CreateWindow)>("SDL_CreateWindow");
    if (!fromProgram(CALLER)) {
        return next(title, x, y, w, h, flags);
    }
    Record& t = record();
    SDL_Window* window = t.injectFailure() ? nullptr : next(title, x, y, w, h, flags);
    if (t.raiseAfterWindow != 0) {
        raise(t.raiseAfterWindow);
    }
    t.line("SDL_CreateWindow " + quoted(title) + " " + std::to_string(x) + " " + std::to_string(y) +
           " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(flags) +
           " -> " + t.nameNew(window, "window"));
    return window;
}

SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags) {
    static auto next = real<decltype(&SDL_CreateRenderer)>("SDL_CreateRenderer");
    if (!fromProgram(CALLER)) {
        return next(window, index, flags);
    }
    Record& t = record();
    SDL_Renderer* renderer = t.injectFailure() ? nullptr : next(window, index, flags);
    t.line("SDL_CreateRenderer " + t.name(window) + " " + std::to_string(index) + " " +
           std::to_string(flags) + " -> " + t.nameNew(renderer, "renderer"));
    return renderer;
}

SDL_Surface* IMG_Load(const char* file) {
    static auto next = real<decltype(&IMG_Load)>("IMG_Load");
    if (!fromProgram(CALLER)) {
        return next(file);
    }
    Record& t = record();
    SDL_Surface* surface = t.injectFailure() ? nullptr : next(file);
    t.line("IMG_Load " + quoted(file) + " -> " + t.nameNew(surface, "surface"));
    return surface;
}

SDL_Texture* SDL_CreateTextureFromSurface(SDL_Renderer* renderer, SDL_Surface* surface) {
    static auto next =
        real<decltype(&SDL_CreateTextureFromSurface)>("SDL_CreateTextureFromSurface");
    if (!fromProgram(CALLER)) {
        return next(renderer, surface);
    }
    Record& t = record();
    SDL_Texture* texture = t.injectFailure() ? nullptr : next(renderer, surface);
    t.line("SDL_CreateTextureFromSurface " + t.name(renderer) + " " + t.name(surface) + " -> " +
           t.nameNew(texture, "texture"));
    return texture;
}

const char* SDL_GetError(void) {
    static auto next = real<decltype(&SDL_GetError)>("SDL_GetError");
    if (fromProgram(CALLER)) {
        record().line("SDL_GetError");
    }
    return next();
}

int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src,
                   const SDL_Rect* dst) {
    static auto next = real<decltype(&SDL_RenderCopy)>("SDL_RenderCopy");
    if (!fromProgram(CALLER)) {
        return next(renderer, texture, src, dst);
    }
    Record& t = record();
    t.setUpDone = true;
    t.line("SDL_RenderCopy " + t.name(renderer) + " " + t.name(texture) + " " + rect(src) + " " +
           rect(dst));
    return t.noDraw ? 0 : next(renderer, texture, src, dst);
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    static auto next = real<decltype(&SDL_RenderPresent)>("SDL_RenderPresent");
    if (!fromProgram(CALLER)) {
        next(renderer);
        return;
    }
    Record& t = record();
    t.setUpDone = true;
    t.line("SDL_RenderPresent " + t.name(renderer));
    if (!t.noDraw) {
        next(renderer);
    }
    if (t.stopAt.count(t.frame) != 0) {
        raise(SIGSTOP);
    }
}

int SDL_RenderClear(SDL_Renderer* renderer) {
    static auto next = real<decltype(&SDL_RenderClear)>("SDL_RenderClear");
    if (!fromProgram(CALLER)) {
        return next(renderer);
    }
    Record& t = record();
    t.setUpDone = true;
    t.line("SDL_RenderClear " + t.name(renderer));
    return t.noDraw ? 0 : next(renderer);
}

void SDL_Delay(Uint32 ms) {
    static auto next = real<decltype(&SDL_Delay)>("SDL_Delay");
    if (!fromProgram(CALLER)) {
        next(ms);
        return;
    }
    Record& t = record();
    t.setUpDone = true;
    t.line("SDL_Delay " + std::to_string(ms));
    if (!t.noDelay) {
        next(ms);
    }
    ++t.frame;
    if (t.exitAfter >= 0 && t.frame >= t.exitAfter) {
        _exit(0);
    }
}

void SDL_DestroyTexture(SDL_Texture* texture) {
    static auto next = real<decltype(&SDL_DestroyTexture)>("SDL_DestroyTexture");
    if (fromProgram(CALLER)) {
        record().release("SDL_DestroyTexture", texture);
    }
    next(texture);
}

void SDL_DestroyRenderer(SDL_Renderer* renderer) {
    static auto next = real<decltype(&SDL_DestroyRenderer)>("SDL_DestroyRenderer");
    if (fromProgram(CALLER)) {
        record().release("SDL_DestroyRenderer", renderer);
    }
    next(renderer);
}

void SDL_FreeSurface(SDL_Surface* surface) {
    static auto next = real<decltype(&SDL_FreeSurface)>("SDL_FreeSurface");
    if (fromProgram(CALLER)) {
        record().release("SDL_FreeSurface", surface);
    }
    next(surface);
}

void SDL_DestroyWindow(SDL_Window* window) {
    static auto next = real<decltype(&SDL_DestroyWindow)>("SDL_DestroyWindow");
    if (fromProgram(CALLER)) {
        record().release("SDL_DestroyWindow", window);
    }
    next(window);
}

// Heap allocations made by the program's own code are written down as "alloc"; the rest of the
// process allocates as usual. (Under AddressSanitizer its own allocator comes first and these
// are never reached.)
namespace {

void noteAllocation(const void* caller, const char* how, size_t size) {
    if (fromProgram(caller)) {
        record().line(std::string("alloc ") + how + " " + std::to_string(size));
    }
}

void* allocateOrThrow(size_t size) {
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* malloc(size_t size) {
    noteAllocation(CALLER, "malloc", size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    noteAllocation(CALLER, "calloc", count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
    noteAllocation(CALLER, "realloc", size);
    return __libc_realloc(old, size);
}

} // extern "C"

void* operator new(size_t size) {
    noteAllocation(CALLER, "new", size);
    return allocateOrThrow(size);
}

void* operator new[](size_t size) {
    noteAllocation(CALLER, "new[]", size);
    return allocateOrThrow(size);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
