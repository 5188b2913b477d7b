#pragma once

// On the text console, without a desktop, SDL draws through the kernel's display driver, and
// when its video starts it switches the console's keyboard off, so that keys reach only SDL's
// own input, which this program never reads. Ctrl-C could then not end the demo, and once the
// demo was killed the console would have no keyboard. KeyboardKeeper notes the keyboard's mode
// before the window is made and puts it back after. Where the program does not run on a virtual
// console (in a desktop's terminal, over ssh, from a menu) it changes nothing.
class KeyboardKeeper {
  public:
    KeyboardKeeper();
    ~KeyboardKeeper();
    KeyboardKeeper(const KeyboardKeeper&) = delete;
    KeyboardKeeper& operator=(const KeyboardKeeper&) = delete;

    // Sets the keyboard back to the mode it had, if it was changed meanwhile.
    void restore() const;

  private:
    int console = -1; // the controlling terminal, while it is a virtual console
    int mode = 0;
};
