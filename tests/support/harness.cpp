#include "harness.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace harness {

namespace fs = std::filesystem;

namespace {

// No session bus for anything a test starts. Where none is running, D-Bus would otherwise
// start one for the demo (or for gio) with dbus-launch, which outlives the test; where the
// user's is running, the demo's run would depend on what listens there.
const std::pair<const std::string, std::string> noSessionBus{"DBUS_SESSION_BUS_ADDRESS",
                                                             "disabled:"};

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Starts a process with default signal handling and an empty mask, whatever the test runner had.
[[noreturn]] void execChild(const std::vector<std::string>& argv,
                            const std::vector<std::string>& envp,
                            const std::vector<int>& ignored = {}) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        std::signal(sig, SIG_DFL);
    }
    for (const int sig : ignored) {
        std::signal(sig, SIG_IGN);
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& v : envp) {
        vars.push_back(const_cast<char*>(v.c_str()));
    }
    vars.push_back(nullptr);
    execve(args[0], args.data(), vars.data());
    _exit(127);
}

std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    vars[noSessionBus.first] = noSessionBus.second;
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            vars.erase(name);
        } else {
            vars[name] = value;
        }
    }
    std::vector<std::string> list;
    for (const auto& [name, value] : vars) {
        list.push_back(name + "=" + value);
    }
    return list;
}

// How a process ended, from its wait status.
Ending endingOf(int status) {
    Ending ending;
    ending.exited = WIFEXITED(status);
    ending.status = ending.exited ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ending;
}

} // namespace

Xvfb::Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execChild({envOr("PELMORA_XVFB", "/usr/bin/Xvfb"), "-displayfd", std::to_string(fds[1]),
                   "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                  environment({}));
    }
    close(fds[1]);
    // It writes its display number once it listens, however long that takes on a busy machine;
    // one that uses no CPU time for 20 s before that has hung.
    Progress progress(pid_, 20s);
    std::string number;
    char c = 0;
    bool stalled = false;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        } else if (progress.stalled()) {
            stalled = true;
            break;
        }
    }
    close(fds[0]);
    if (stalled || number.empty()) {
        const std::string said = stalled ? progress.describe() : std::string();
        endHelper(pid_);
        throw std::runtime_error("Xvfb did not start. " + said);
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() { endHelper(pid_); }

void endHelper(pid_t pid, std::chrono::milliseconds grace) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL); // cannot be ignored or lost
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

Ending waitForEnd(pid_t pid, std::chrono::milliseconds limit) {
    const long before = cpuTicks(pid);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Ending ending;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << describe(pid, before, limit);
            endHelper(pid);
            ending.timedOut = true;
            return ending;
        }
        std::this_thread::sleep_for(5ms);
    }
    return endingOf(status);
}

bool programIsSanitized() { return envOr("PELMORA_SANITIZED", "0") == "1"; }
fs::path program() {
    return programIsSanitized() ? PELMORA_SANITIZED_PROGRAM : PELMORA_PLAIN_PROGRAM;
}
fs::path assets() { return PELMORA_ASSETS; }
fs::path artifacts() { return PELMORA_ARTIFACTS; }

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pelmora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TempDir::addImages() const {
    for (const char* name : {"j.png", "noska.png", "balo.png"}) {
        fs::copy_file(assets() / name, path_ / name);
    }
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
}

const std::string& xDisplay() {
    static const Xvfb server;
    return server.display();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// A private runtime folder, as a desktop session always has: without one, some libraries
// complain on standard error while SDL looks for a video driver.
const std::string& runtimeDir() {
    static const TempDir dir;
    static const bool made = [] {
        std::filesystem::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
        return true;
    }();
    (void)made;
    return dir.path().native();
}

} // namespace

std::map<std::string, std::string> environmentOf(const Launch& launch) {
    std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "x11"}, noSessionBus};
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        env["XDG_RUNTIME_DIR"] = runtimeDir();
    }
    if (programIsSanitized()) {
        // A sanitizer's report goes to standard error and ends the run with status 66, which
        // no expectation accepts. Leaks that belong to the system libraries are suppressed by
        // name; the program's own never are.
        env["ASAN_OPTIONS"] = std::string("exitcode=66:detect_leaks=") + PELMORA_DETECT_LEAKS;
        env["LSAN_OPTIONS"] = std::string("exitcode=66:print_suppressions=0:suppressions=") +
                              PELMORA_LSAN_SUPPRESSIONS;
        env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1";
    }
    if (launch.trace) {
        // ASan's runtime must come first among the preloaded libraries.
        env["LD_PRELOAD"] = programIsSanitized()
                                ? std::string(PELMORA_LIBASAN) + ":" + PELMORA_TRACE_LIBRARY
                                : PELMORA_TRACE_LIBRARY;
        env["TRACE_FILE"] = (launch.cwd / "record").string();
        env["TRACE_PROGRAM"] = program().string();
    }
    for (const auto& [name, value] : launch.env) {
        env[name] = value;
    }
    return env;
}

ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::string>& changes) {
    for (const auto& [name, value] : changes) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& log) {
    const std::vector<std::string> envp = environment(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execChild(argv, envp);
    }
    return pid;
}

fs::path traceLibrary() { return PELMORA_TRACE_LIBRARY; }

Child::Child(const Launch& launch) : dir_(launch.cwd) {
    const std::map<std::string, std::string> env = environmentOf(launch);
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    const std::vector<std::string> envp = environment(env);
    const fs::path outPath = dir_ / "stdout";
    const fs::path errPath = dir_ / "stderr";

    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(dir_.c_str()) != 0) {
            _exit(126);
        }
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execChild(argv, envp, launch.ignored);
    }
}

Child::~Child() {
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Ending Child::wait(std::chrono::milliseconds limit) {
    const long before = cpuTicks(pid_);
    Ending ending = poll(limit);
    if (ending.timedOut) {
        std::cerr << describe(pid_, before, limit);
    }
    return ending;
}

Ending Child::poll(std::chrono::milliseconds limit) {
    Ending ending;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (true) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ended_ = true;
            return endingOf(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ending.timedOut = true;
            return ending;
        }
        std::this_thread::sleep_for(5ms);
    }
}

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

long cpuTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After the name: state, then ten fields up to utime and stime.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int k = 0; k < 11; ++k) {
        fields >> field;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
}

Progress::Progress(pid_t pid, std::chrono::milliseconds idle, std::chrono::milliseconds ceiling)
    : pid_(pid), idle_(idle), ceiling_(ceiling), start_(std::chrono::steady_clock::now()),
      first_(cpuTicks(pid)), used_(first_), since_(start_) {}

bool Progress::stalled() {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ > ceiling_) {
        return true;
    }
    if (now - since_ < idle_) {
        return false;
    }
    const long ticks = cpuTicks(pid_);
    if (ticks == used_) {
        return true;
    }
    used_ = ticks;
    since_ = now;
    return false;
}

std::string Progress::describe() const {
    return harness::describe(pid_, first_, std::chrono::milliseconds(msSince(start_)));
}

Ending Child::waitWhileWorking(std::chrono::milliseconds idle) {
    long used = cpuTicks(pid_);
    for (;;) {
        Ending ending = poll(idle);
        const long now = cpuTicks(pid_);
        if (!ending.timedOut) {
            return ending;
        }
        if (now == used) {
            std::cerr << describe(pid_, used, idle);
            return ending;
        }
        used = now;
    }
}

bool Child::waitStopped(std::chrono::milliseconds idle, std::chrono::milliseconds ceiling) {
    const Ending ending = waitEnd(idle, ceiling);
    // A time-out has been described by waitEnd; an end instead of the stop says how it ended.
    if (!ending.stoppedAgain && !ending.timedOut) {
        std::cerr << "The demo ended instead of stopping at a frame: "
                  << (ending.exited ? "status " + std::to_string(ending.status)
                                    : "signal " + std::to_string(ending.signal))
                  << "\n";
    }
    return ending.stoppedAgain;
}

Ending Child::waitEnd(std::chrono::milliseconds idle, std::chrono::milliseconds ceiling) {
    Progress progress(pid_, idle, ceiling);
    Ending ending;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (done == pid_ && WIFSTOPPED(status)) {
            ending.stoppedAgain = true;
            return ending;
        }
        if (done == pid_) {
            ended_ = true;
            return endingOf(status);
        }
        if (progress.stalled()) {
            std::cerr << progress.describe();
            ending.timedOut = true;
            return ending;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::string describe(pid_t pid, long ticksBefore, std::chrono::milliseconds waited) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ostringstream said;
    said << "The wait on process " << pid << " ran out after "
         << static_cast<double>(waited.count()) / 1000 << " s. ";
    const long ticks = cpuTicks(pid);
    if (ticks < 0) {
        said << "It is gone.\n";
        return said.str();
    }
    // The state letter follows the name in parentheses: R running, S sleeping, D in the disk's
    // wait, T stopped, Z ended.
    const auto state = [](const fs::path& stat) {
        const std::string text = readFile(stat);
        const auto close = text.rfind(')');
        return close == std::string::npos ? std::string("?") : text.substr(close + 2, 1);
    };
    said << "It used "
         << static_cast<double>(ticks - ticksBefore) / static_cast<double>(sysconf(_SC_CLK_TCK))
         << " s of CPU time meanwhile, and is in state " << state(proc + "/stat")
         << ". Its threads:\n";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(proc + "/task", error)) {
        std::string name = readFile(task.path() / "comm");
        name = name.substr(0, name.find('\n'));
        said << "  " << task.path().filename().string() << " " << name << ": state "
             << state(task.path() / "stat") << ", waiting in " << readFile(task.path() / "wchan")
             << "\n";
    }
    // gdb stops the process for as long as it reads the stacks, then lets it go on.
    if (fs::exists("/usr/bin/gdb")) {
        const std::string command = "timeout 60 /usr/bin/gdb -p " + std::to_string(pid) +
                                    " -batch -nx -ex 'thread apply all bt' 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> gdb(popen(command.c_str(), "r"), pclose);
        if (gdb) {
            said << "Its stacks (gdb):\n";
            char line[512];
            while (std::fgets(line, sizeof line, gdb.get()) != nullptr) {
                said << "  " << line;
            }
        }
    } else {
        said << "(No stacks: gdb is not installed.)\n";
    }
    return said.str();
}

void Child::signal(int number) const { kill(pid_, number); }
std::string Child::out() const { return readFile(dir_ / "stdout"); }
std::string Child::err() const { return readFile(dir_ / "stderr"); }

std::vector<std::string> Child::record() const {
    std::ifstream in(dir_ / "record");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

Result runToEnd(Launch launch, std::chrono::milliseconds idle) {
    if (launch.env.count("DISPLAY") == 0) {
        launch.env["DISPLAY"] = xDisplay();
    }
    Child child(launch);
    Result result;
    result.ending = child.waitWhileWorking(idle);
    result.out = child.out();
    result.err = child.err();
    result.record = child.record();
    return result;
}

} // namespace harness
