#pragma once

// A private X server (Xvfb): the one way the tests and the checks start one.

#include <sys/types.h>

#include <string>

namespace harness {

// An Xvfb on a display number it chooses itself, as soon as it accepts connections; it is
// ended when the object goes, unless released.
class Xvfb {
  public:
    // `screen` is its screen's WIDTHxHEIGHTxDEPTH. Throws, saying what it was doing, when it
    // does not start.
    explicit Xvfb(const std::string& screen = "1024x768x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // Leaves the server running beyond this object, for a caller who ends it by its process id.
    void release() { pid_ = -1; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The display of an Xvfb started for this process on first use, ended when the process ends.
const std::string& xDisplay();

} // namespace harness
