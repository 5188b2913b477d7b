#pragma once

// Creates the window, the renderer, the three images and their textures, then animates
// forever. Returns only when a set-up step fails: 1 for the window or the renderer, 3 for an
// image, 4 for a texture, after everything made so far has been released, newest first.
int run();
