// The programs the harness starts: the session bus each one reaches.
#include "process.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace {

// The bus the tests' own process has: a desktop's, say, which no test may depend on.
const std::string ownBus = "unix:path=/nonexistent/own-bus";
const std::string busVariable = "DBUS_SESSION_BUS_ADDRESS";

struct BusCase {
    const char* name;
    harness::Start::Bus bus;
    harness::Environment env;
    std::string reached; // the program's DBUS_SESSION_BUS_ADDRESS
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

// What `env` printed for the variable, or "(unset)".
std::string valueIn(const std::string& printed, const std::string& name) {
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + "=", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return "(unset)";
}

class SessionBus : public ::testing::TestWithParam<BusCase> {};

// With none, a library that looks for a bus finds "disabled:" and starts none with dbus-launch,
// which would outlive the test.
TEST_P(SessionBus, IsNoneUnlessTheStartNamesOne) {
    const harness::ScopedEnvironment own(harness::Environment{{busVariable, ownBus}});
    const BusCase& c = GetParam();
    const harness::Ran ran =
        harness::runProgram({.argv = {"/usr/bin/env"}, .env = c.env, .bus = c.bus});
    ASSERT_TRUE(ran.outcome.exited && ran.outcome.status == 0) << ran.err;
    EXPECT_EQ(valueIn(ran.out, busVariable), c.reached);
}

INSTANTIATE_TEST_SUITE_P(
    Start, SessionBus,
    ::testing::Values(BusCase{"ByDefault", harness::Start::Bus::none, {}, "disabled:"},
                      BusCase{"NamedInTheEnvironment",
                              harness::Start::Bus::none,
                              {{busVariable, "unix:path=/nonexistent/given-bus"}},
                              "unix:path=/nonexistent/given-bus"},
                      BusCase{"Inherited", harness::Start::Bus::inherit, {}, ownBus}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
