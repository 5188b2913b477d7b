#pragma once

#include <SDL_video.h>

// The window's connection to the display server, as SDL made it. All three are called once the
// renderer exists, since the renderer may make the window anew.

// Asks the display to send the window no input. The demo reads no events, so on X11 every
// pointer motion, key and crossing sent to it would otherwise wait in the connection's queue for
// good.
void ignoreInput(SDL_Window* window);

// Names the desktop entry the window belongs to where a desktop looks for it on the window:
// KWin on X11. GNOME finds it by the window's class, and both find it by the Wayland app id,
// which SDL names after the program, as the entry is named.
void nameDesktopEntry(SDL_Window* window);

// Ends the demo with one line on standard error and status 1 as soon as the display server goes
// away, on X11 and Wayland alike. Left alone, a Wayland client goes on drawing for nobody, or
// crashes in its next present.
void watchDisplay(SDL_Window* window);
