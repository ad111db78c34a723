// A fixed-size window that a maximize request leaves as it is. Qt's own
// title bar on a Wayland desktop (GNOME's, drawn by the client) shows a
// maximize button whatever the window's flags say; the compositor then
// moves the window to the corner without resizing it.
#pragma once

class QWidget;

// From now on, the window goes back to its normal state whenever it is
// maximized or made full-screen; a compositor that insists (the state back
// within a second of each decline, three times in a row) has its way.
void keep_unmaximized(QWidget &window);
