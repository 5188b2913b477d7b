#include "timeouts.h"

#include <cstdlib>
#include <sstream>

namespace harness {

namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(base.count()) * Timeouts::scale()));
}

} // namespace

double Timeouts::scale() {
    const char* set = std::getenv("PELMORA_TIMEOUT_SCALE");
    if (set == nullptr || *set == '\0') {
        return 1;
    }
    char* end = nullptr;
    const double scale = std::strtod(set, &end);
    // A value that is no positive number leaves the waits as they are.
    return *end == '\0' && scale > 0 ? scale : 1;
}

std::chrono::milliseconds Timeouts::idle() { return scaled(20s); }
std::chrono::milliseconds Timeouts::ceiling() { return scaled(10min); }
std::chrono::milliseconds Timeouts::grace() { return scaled(10s); }
std::chrono::milliseconds Timeouts::shortRun() { return scaled(5min); }
std::chrono::milliseconds Timeouts::oneTry() { return scaled(60s); }
std::chrono::milliseconds Timeouts::unwatchedWindow() { return scaled(10s); }
std::chrono::milliseconds Timeouts::lookAgain() { return scaled(1s); }
std::chrono::milliseconds Timeouts::clientIdle() { return scaled(60s); }
std::chrono::milliseconds Timeouts::longCeiling() { return scaled(1h); }
std::chrono::milliseconds Timeouts::memorySteady() { return scaled(500ms); }
std::chrono::milliseconds Timeouts::memoryCeiling() { return scaled(60s); }
std::chrono::milliseconds Timeouts::screenshotPause() { return 50ms; }
int Timeouts::screenshots() { return 30; }

std::string Timeouts::table() {
    const auto seconds = [](std::chrono::milliseconds d) {
        std::ostringstream text;
        text << static_cast<double>(d.count()) / 1000 << " s";
        return text.str();
    };
    std::ostringstream said;
    said << "  idle            " << seconds(idle()) << "  no CPU time for this long ends a wait\n"
         << "  ceiling         " << seconds(ceiling())
         << "  the longest wait on working processes\n"
         << "  grace           " << seconds(grace()) << "  from SIGTERM to SIGKILL\n"
         << "  short run       " << seconds(shortRun()) << "  a helper that ends by itself\n"
         << "  one try         " << seconds(oneTry()) << "  one try of wait-working's command\n"
         << "  memory steady   " << seconds(memorySteady()) << "  resident memory unchanged\n"
         << "  scale           " << scale() << "  PELMORA_TIMEOUT_SCALE\n";
    return said.str();
}

} // namespace harness
