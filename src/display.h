#pragma once

#include <SDL_video.h>

// The window's connection to the display, as SDL made it.

// Asks the display to send the window no input. The demo reads no events, so on X11 every
// pointer motion, key and crossing sent to it would wait in the connection's queue for good.
void ignoreInput(SDL_Window* window);
