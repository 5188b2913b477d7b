// pelmora-harness: the harness's processes, displays and pictures for the shell and Python
// checks, so that they wait, start X servers and describe processes as the tests do.
#include "describe.h"
#include "facts.h"
#include "frame.h"
#include "picture.h"
#include "proc.h"
#include "process.h"
#include "timeouts.h"
#include "wait.h"
#include "xvfb.h"

#include <SDL_image.h>
#include <SDL_version.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text ends at the heading of the facts because usage() appends both tables to it. Nothing
// ties it to the table of verbs in main, so a verb added or changed there needs its lines here
// too.
constexpr const char* verbs = R"(usage: pelmora-harness VERB ...
  xvfb [--screen WxHxD]    starts a private X server on a display number of its own and
                           prints "DISPLAY PID" once it accepts connections; it runs on until
                           ended (see end)
  end [--grace S] PID...   ends each process: SIGTERM, up to S seconds (grace), then SIGKILL
  wait-working [--idle S] [--ceiling S] [--pid PID]... [--program FILE]... [--needs PID]...
               -- COMMAND...
                           runs COMMAND every 100 ms until it succeeds, for as long as the
                           processes given, and any process running FILE, use CPU time: gives
                           up once they used none for S seconds (idle), or at the ceiling,
                           or at once when a process it needs has ended, and then
                           says what they were doing (status 1); the ceiling is
                           "ceiling" below unless given, and never none
  describe PID...          what each process is doing: its threads' states and kernel waits,
                           its CPU time and, through gdb, its stacks
  processes [--program FILE] [--state LETTER] [--root DIR] [--except PID]...
                           the ids of the processes that run FILE, are in that state (R, S,
                           T, ...) and see DIR as their root, one a line (status 1: none)
  find-frame SCREENSHOT N  where frame N of the demo is in a screenshot: "X Y" (status 1: not)
  wait-frame SCREENSHOT N -- COMMAND...
                           runs COMMAND, which writes SCREENSHOT, until that shows frame N,
                           as often as "screenshots" below says, "session-shot-pause" apart:
                           where the frame is, as find-frame says (status 1: never)
  settled-memory PID       the process's resident memory in KiB, once it has settled
  libraries                the versions of SDL and SDL_image this program runs with
  fact NAME                one of the demo's facts below, as the tests state it
  timeout NAME             one of the durations below, in seconds, for a script's own wait
  within NAME -- COMMAND...
                           runs COMMAND, with this program's input and output, in a session
                           of its own, for at most the duration NAME below: if it runs out,
                           says what COMMAND was doing, ends it with its process group and
                           exits with 124, as timeout(1) does; else with COMMAND's status
                           (128 + N for signal N). SIGINT, SIGTERM and SIGHUP sent to this
                           program are handed on to COMMAND's process group
The demo's facts (common/harness/facts.h):
)";

std::string usage() {
    std::string said = verbs;
    for (const harness::Fact& fact : harness::facts()) {
        // Names are padded to a column of 18, so a name of 5 characters gets 13 spaces. A longer
        // name must not enter the table: the subtraction is unsigned and would wrap to a huge
        // count.
        said += "  " + fact.name + std::string(18 - fact.name.size(), ' ') + fact.value + "  " +
                fact.meaning + "\n";
    }
    return said + "The waits, in seconds unless said (common/harness/timeouts.h):\n" +
           harness::Timeouts::table();
}

// Thrown when a verb is called wrongly. It does not derive from std::exception, so main can tell
// it from a failure of the work itself: this one prints the usage and gives status 2, the other
// gives status 1.
struct Failure {
    std::string text;
};

// The arguments after the verb, taken one by one.
class Arguments {
  public:
    // Skips the program's name and the verb. With no verb argc is 1, both ends of the range are
    // argv + 1, and the list is empty.
    Arguments(int argc, char** argv) : args_(argv + std::min(argc, 2), argv + argc) {}
    bool empty() const { return next_ >= args_.size(); }
    // Callers check empty() first: at() throws std::out_of_range at the end of the list, which
    // main would report as a failed run, not as wrong use.
    const std::string& peek() const { return args_.at(next_); }
    std::string take() {
        if (empty()) {
            throw Failure{"an argument is missing"};
        }
        return args_[next_++];
    }
    // The value after an option, when the next argument is that option.
    std::optional<std::string> option(const std::string& name) {
        if (empty() || peek() != name) {
            return std::nullopt;
        }
        // The option is used up before its value is taken, so an option that stands last, without
        // a value, fails in take() as a missing argument.
        ++next_;
        return take();
    }
    // Before a verb acts: what it was given is all it takes.
    void finish() const {
        if (!empty()) {
            throw Failure{"unexpected argument " + peek()};
        }
    }
    // What follows "--": the command a verb runs, as given.
    std::vector<std::string> command() {
        if (take() != "--") {
            throw Failure{"no -- before the command"};
        }
        std::vector<std::string> all(args_.begin() + static_cast<long>(next_), args_.end());
        // Everything after "--" belongs to the command, even words that look like this program's
        // options, so nothing is left for the verb to read.
        next_ = args_.size();
        if (all.empty()) {
            throw Failure{"no command after --"};
        }
        return all;
    }

  private:
    std::vector<std::string> args_;
    std::size_t next_ = 0;
};

// Takes a whole, positive decimal number only: "12x" fails because parsing stops at the x. Zero
// and negative numbers are refused since kill() reads them as process groups, not as one process.
pid_t pidOf(const std::string& text) {
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || pid <= 0) {
        throw Failure{"not a process id: " + text};
    }
    return static_cast<pid_t>(pid);
}

std::chrono::milliseconds secondsOf(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || seconds < 0) {
        throw Failure{"not a number of seconds: " + text};
    }
    // Fractions are kept down to the millisecond and cut below it: "0.25" gives 250 ms, "0.0004"
    // gives 0.
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

int xvfb(Arguments& args) {
    const std::string screen = args.option("--screen").value_or("1024x768x24");
    // Checked before the server is made, so that a surplus argument starts none.
    args.finish();
    harness::Xvfb server(screen);
    // Flushed now: the caller reads the line while the server runs on.
    std::cout << server.display() << ' ' << server.pid() << '\n' << std::flush;
    server.release();
    return 0;
}

// --grace is recognised only before the first id. All ids are parsed before any process is ended,
// so a mistyped one leaves every process alone.
int end(Arguments& args) {
    const auto given = args.option("--grace");
    const auto grace = given ? secondsOf(*given) : harness::Timeouts::grace();
    std::vector<pid_t> pids;
    while (!args.empty()) {
        pids.push_back(pidOf(args.take()));
    }
    args.finish();
    for (const pid_t pid : pids) {
        harness::end(pid, grace);
    }
    return 0;
}

// An entry of a table the command hands out (the facts, the durations) by its name.
template <typename Entry>
Entry byName(const std::vector<Entry>& table, const std::string& name, const char* what) {
    for (const Entry& entry : table) {
        if (entry.name == name) {
            // Returned by value, so the entry outlives a table that was made only for this call.
            return entry;
        }
    }
    throw Failure{std::string("no ") + what + " named " + name};
}

// A duration of the table by its name.
std::chrono::milliseconds named(const std::string& name) {
    const double seconds = byName(harness::Timeouts::all(), name, "timeout").value;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// As a shell finds it: a name without a slash is looked for on PATH.
std::vector<std::string> asShellFindsIt(const std::vector<std::string>& command) {
    // A path with a slash is run as it is. The command is never empty here, as
    // Arguments::command() refuses an empty one.
    if (command.at(0).find('/') != std::string::npos) {
        return command;
    }
    // The "--" keeps env from reading the command's name as an option of its own. When PATH does
    // not hold the name, env exits with 127, which the verbs that repeat a command count as one
    // more failed try.
    std::vector<std::string> argv = {"/usr/bin/env", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Reads the options up to "--", then lets harness::waitFor repeat tryOnce until it returns true or
// the progress of the watched processes says to give up. Options may come in any order; --pid,
// --program and --needs add up, while a repeated --idle or --ceiling replaces the earlier value.
int waitWorking(Arguments& args) {
    harness::Bounds bounds;
    harness::Watched watched;
    // What the condition can only come true with (a desktop the row started): once it has
    // ended, waiting on for the others to idle would only take time.
    std::vector<pid_t> needs;
    // Stops at "--" without taking it, because args.command() expects to find it. If the arguments
    // run out first, command() reports what is missing.
    while (!args.empty() && args.peek() != "--") {
        if (const auto value = args.option("--idle")) {
            bounds.idle = secondsOf(*value);
        } else if (const auto limit = args.option("--ceiling")) {
            bounds.ceiling = secondsOf(*limit);
            // Tested after the conversion to milliseconds, so a ceiling of 0.0004 seconds, which
            // becomes 0, is refused as well.
            if (bounds.ceiling.count() == 0) {
                throw Failure{"a wait's ceiling is more than 0 seconds"};
            }
        } else if (const auto pid = args.option("--pid")) {
            watched.pids.push_back(pidOf(*pid));
        } else if (const auto program = args.option("--program")) {
            watched.programs.push_back(fs::weakly_canonical(*program));
        } else if (const auto needed = args.option("--needs")) {
            needs.push_back(pidOf(*needed));
        } else {
            throw Failure{"unknown option " + args.peek()};
        }
    }
    const std::vector<std::string> command = args.command();
    const std::vector<std::string> argv = asShellFindsIt(command);
    harness::Progress progress(watched, bounds);
    std::optional<pid_t> ended;
    const auto tryOnce = [&] {
        // Looked at before each try, so the command is not started again once a needed process has
        // ended. Returning true here only stops the wait; `ended` marks that it was no success.
        for (const pid_t pid : needs) {
            if (!harness::isRunning(pid)) {
                ended = pid;
                return true;
            }
        }
        // One try may itself hang (a bus call that is never answered): it is given a limit. It
        // runs with the caller's own session bus, which a desktop's calls need.
        const harness::Outcome tried = harness::waitForExitWithin(
            harness::start({.argv = argv, .bus = harness::Start::Bus::inherit}),
            harness::Timeouts::oneTry());
        // A try that ran out of its time, or was ended by a signal, counts as failed, just like
        // one with a status other than 0.
        return tried.exited && tried.status == 0;
    };
    const bool done = harness::waitFor(progress, tryOnce, 100ms);
    // Both are needed: if process 4321 was needed and has ended, `done` is true but `ended` holds
    // 4321, and the verb must still report failure with status 1.
    if (done && !ended) {
        return 0;
    }
    std::cerr << "pelmora-harness: gave up waiting for `" << command[0] << "...`";
    if (ended) {
        std::cerr << ": process " << *ended << ", which it needs, has ended";
    }
    std::cerr << ". " << progress.describe();
    return 1;
}

int describe(Arguments& args) {
    // All ids are read first, so a wrong one fails before anything is printed.
    std::vector<pid_t> pids;
    while (!args.empty()) {
        pids.push_back(pidOf(args.take()));
    }
    if (pids.empty()) {
        throw Failure{"no process to describe"};
    }
    for (const pid_t pid : pids) {
        std::cout << harness::describe(pid);
    }
    return 0;
}

// Prints the processes that pass every filter given; a filter left out lets all through. This
// program's own id is excluded from the start, since it would otherwise turn up in its own answer,
// for instance under --state R.
int processes(Arguments& args) {
    std::optional<fs::path> program;
    std::optional<char> state;
    std::optional<fs::path> root;
    std::vector<pid_t> except{getpid()};
    while (!args.empty()) {
        if (const auto file = args.option("--program")) {
            // Links and relative parts are resolved because the path is compared as a whole with
            // programOf()'s below. The weak form also accepts a file that does not exist, which
            // then simply matches nothing.
            program = fs::weakly_canonical(*file);
        } else if (const auto letter = args.option("--state")) {
            // Only the first letter counts. An empty value becomes '?' because front() must not be
            // called on an empty string.
            state = letter->empty() ? '?' : letter->front();
        } else if (const auto folder = args.option("--root")) {
            root = fs::weakly_canonical(*folder);
        } else if (const auto pid = args.option("--except")) {
            except.push_back(pidOf(*pid));
        } else {
            throw Failure{"unknown option " + args.peek()};
        }
    }
    bool any = false;
    for (const pid_t pid : harness::allProcesses()) {
        const auto stat = harness::statOf(pid);
        // A process can end between being listed and being read, so one without a stat is passed
        // over. That test comes first because the state filter reads through `stat`.
        if (!stat || std::find(except.begin(), except.end(), pid) != except.end() ||
            (program && harness::programOf(pid) != *program) || (state && stat->state != *state) ||
            (root && harness::rootOf(pid) != *root)) {
            continue;
        }
        std::cout << pid << '\n';
        any = true;
    }
    return any ? 0 : 1;
}

int findFrame(Arguments& args) {
    const std::string shot = args.take();
    const std::string n = args.take();
    args.finish();
    const auto at =
        harness::locate(harness::loadPng(shot), harness::expectedFrame(std::atol(n.c_str())),
                        harness::frameTolerance);
    // The message goes to standard output, where the position would be, so a script has to check
    // the status before it reads "X Y".
    if (!at) {
        std::cout << "frame " << n << " is not in " << shot << '\n';
        return 1;
    }
    std::cout << at->first << ' ' << at->second << '\n';
    return 0;
}

int waitFrame(Arguments& args) {
    const std::string shot = args.take();
    const long n = std::atol(args.take().c_str());
    const std::vector<std::string> command = args.command();
    // Drawn once, before the looking starts, as it is the same for every screenshot.
    const harness::Image expected = harness::expectedFrame(n);
    std::optional<std::pair<int, int>> at;
    // The result of the looking is read from `at`, which the lambda fills in by reference: it
    // holds a position only if the last screenshot compared showed the frame.
    harness::looksUntil(
        [&] {
            const harness::Outcome took =
                harness::waitForExitWithin(harness::start({.argv = asShellFindsIt(command),
                                                           .bus = harness::Start::Bus::inherit}),
                                           harness::Timeouts::oneTry());
            // The picture is not opened after a failed command, so a file left at that path by an
            // earlier run is not taken for a new screenshot.
            if (!took.exited || took.status != 0) {
                return false;
            }
            try {
                at = harness::locate(harness::loadPng(shot), expected, harness::frameTolerance);
            } catch (const std::exception&) {
                return false; // no picture, or one cut short: looked at again
            }
            return at.has_value();
        },
        harness::Timeouts::sessionShotPause());
    if (!at) {
        std::cout << "frame " << n << " is not in " << shot << '\n';
        return 1;
    }
    std::cout << at->first << ' ' << at->second << '\n';
    return 0;
}

int settledMemory(Arguments& args) {
    const pid_t pid = pidOf(args.take());
    args.finish();
    const long kib = harness::settledResidentKiB(pid);
    // A negative size is how settledResidentKiB() says that there is no process left to measure.
    if (kib < 0) {
        std::cerr << "pelmora-harness: the process is gone\n";
        return 1;
    }
    std::cout << kib << '\n';
    return 0;
}

int fact(Arguments& args) {
    const std::string name = args.take();
    args.finish();
    std::cout << byName(harness::facts(), name, "fact").value << '\n';
    return 0;
}

int timeout(Arguments& args) {
    const std::string name = args.take();
    args.finish();
    std::cout << byName(harness::Timeouts::all(), name, "timeout").value << '\n';
    return 0;
}

// The process group of `within`'s command, which runs in a session of its own, where a Ctrl-C
// on the terminal, or an end sent to this program, does not reach it: they are handed on.
volatile std::sig_atomic_t forwardedGroup = 0;

extern "C" void handOn(int number) {
    // Zero means that no command has been started yet. Without this test kill() would get 0 and
    // signal this program's own group, itself included. A negative id addresses the whole group,
    // so the command's children get the signal too.
    if (forwardedGroup > 0) {
        kill(-static_cast<pid_t>(forwardedGroup), number);
    }
}

// Starts the command as leader of a session of its own, waits with a time limit, then ends
// whatever is left of its process group, whether or not it finished in time. The name is looked up
// first, so an unknown duration starts nothing.
int within(Arguments& args) {
    const std::string name = args.take();
    const auto limit = named(name);
    const std::vector<std::string> command = args.command();
    struct sigaction forwarding = {};
    forwarding.sa_handler = handOn;
    sigemptyset(&forwarding.sa_mask);
    // Installed before the command starts: otherwise a signal in between could end this program
    // and leave the command running alone in its session.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &forwarding, nullptr);
    }
    const pid_t pid = harness::start({.argv = asShellFindsIt(command),
                                      .in = harness::Start::kept,
                                      .out = harness::Start::kept,
                                      .err = harness::Start::kept,
                                      .session = true,
                                      .bus = harness::Start::Bus::inherit});
    // The leader of a new session also leads its process group, so its process id serves as the
    // group's id.
    forwardedGroup = pid;
    // With idle equal to the ceiling, a command that merely sleeps is not given up early; it has
    // the full duration like a busy one.
    harness::Progress progress(pid, {.idle = limit, .ceiling = limit});
    const harness::Outcome outcome = harness::waitForChild(pid, progress);
    if (outcome.gaveUp) {
        std::cerr << "pelmora-harness: `" << command[0] << "...` did not end within " << name
                  << " (" << static_cast<double>(limit.count()) / 1000 << " s); ended it\n";
        harness::end(pid, harness::Timeouts::grace(), true);
        return 124;
    }
    // Whatever it left in its process group goes with it.
    harness::end(pid, harness::Timeouts::grace(), true);
    // For example, a command ended by SIGKILL, signal 9, gives 137, as a shell would report it.
    return outcome.exited ? outcome.status : 128 + outcome.signal;
}

// The versions of SDL and SDL_image that this process runs with (not those it was built
// against). Where the SDL2 interface is sdl2-compat, the SDL 3 beneath it is named too.
int libraries(Arguments& args) {
    args.finish();
    SDL_version sdl{};
    SDL_GetVersion(&sdl);
    const SDL_version* image = IMG_Linked_Version();
    std::printf("Libraries: SDL %d.%d.%d (%s), SDL_image %d.%d.%d", sdl.major, sdl.minor, sdl.patch,
                SDL_GetRevision(), image->major, image->minor, image->patch);
    // sdl2-compat loads SDL 3 as it starts; SDL 3's SDL_GetVersion returns one number.
    if (void* sdl3 = dlopen("libSDL3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        // Looked up through SDL 3's own handle, because SDL 2 has a function of the same name that
        // takes a pointer and returns nothing.
        if (auto* version = reinterpret_cast<int (*)()>(dlsym(sdl3, "SDL_GetVersion"))) {
            // The number holds three decimal digits each for minor and patch: 3002010 is split
            // into 3, 2 and 10.
            const int v = version();
            std::printf(", on SDL %d.%d.%d", v / 1000000, v / 1000 % 1000, v % 1000);
        }
        // Gives back the reference dlopen() took; SDL 3 stays loaded for those already using it.
        dlclose(sdl3);
    }
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    Arguments args(argc, argv);
    const std::vector<std::pair<std::string, int (*)(Arguments&)>> verbs{
        {"xvfb", xvfb},
        {"end", end},
        {"wait-working", waitWorking},
        {"describe", describe},
        {"processes", processes},
        {"find-frame", findFrame},
        {"wait-frame", waitFrame},
        {"settled-memory", settledMemory},
        {"libraries", libraries},
        {"fact", fact},
        {"timeout", timeout},
        {"within", within}};
    // The verb's return value becomes the exit status. Exceptions are caught around the call, so a
    // verb can throw from any depth and still end with a message and a status.
    for (const auto& [name, run] : verbs) {
        if (name != verb) {
            continue;
        }
        try {
            return run(args);
        } catch (const Failure& failure) {
            std::cerr << "pelmora-harness " << verb << ": " << failure.text << "\n" << usage();
            return 2;
        } catch (const std::exception& error) {
            std::cerr << "pelmora-harness " << verb << ": " << error.what() << "\n";
            return 1;
        }
    }
    // Reached when no verb matched, which includes being called without one, as the verb is then
    // an empty string.
    std::cerr << usage();
    return 2;
}
