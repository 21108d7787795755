#pragma once
// The undecorated window's own frame: it can be resized from its edges and
// corners, with the matching cursors, and it casts a shadow where the window
// manager composites. Main thread only.
#include <gtk/gtk.h>

namespace orvik::shell {

// Call once on the new window and its one child before the window is
// realised; `width` and `height` are the wanted size of the visible window.
void install_window_frame(GtkWindow* window, GtkWidget* content, int width, int height, int min_width,
                          int min_height);

}  // namespace orvik::shell
