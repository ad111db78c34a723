// Our own artwork for the program: the window icon and the About picture,
// both 256 x 256 with a transparent background.
#pragma once

#include <QImage>

constexpr int LENS_IMAGE_SIZE = 256;

// Front view of a lens with an update badge: the window icon.
QImage draw_lens_update_icon();

// Three-quarter side view of the Halvex-40 with its name on the barrel.
QImage draw_lens_picture();
