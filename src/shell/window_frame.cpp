/*
 * Gives an undecorated GTK window its own resizable border and, on a compositing screen, a painted
 * shadow. install_window_frame allocates one Frame that every signal handler shares. It records
 * whether the screen composites, grows the default and minimum sizes by the shadow, and connects
 * drawing, pointer motion, button presses, realisation and state changes. edge_at maps a
 * window-relative point to a resize edge; on_motion uses that edge to set the cursor and on_press
 * to start a resize drag. apply_margin keeps the child's margins, the declared shadow width and
 * Frame::margin in step, and drops them to zero while the window fills the screen.
 */
#include "shell/window_frame.hpp"

#include <cmath>
#include <optional>

namespace orvik::shell {

namespace {

// How far in from the visible window's border a press resizes (logical
// pixels), and how far along a side the corners reach.
constexpr int kEdge = 5;
constexpr int kCorner = 16;
// The shadow's width around the visible window, where it is drawn.
constexpr int kShadow = 14;

// One per window, shared by every handler connected in install_window_frame and deleted with the
// window through its object data.
struct Frame {
  GtkWindow* window = nullptr;
  GtkWidget* content = nullptr;
  // Decided once at install; when false, no shadow space is ever reserved and on_draw is never
  // connected.
  bool composited = false;
  int margin = 0;  // the shadow's width in force: 0 while maximised
};

// False before the window is realised, since there is no GdkWindow yet, so the first apply_margin
// reserves the shadow and the later handlers re-check the state.
bool fills_screen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;
  GdkWindowState state = gdk_window_get_state(gdk);
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
}

// The edge under a point of the window (its own coordinates), if any.
std::optional<GdkWindowEdge> edge_at(const Frame& frame, int x, int y) {
  if (fills_screen(frame.window)) return std::nullopt;
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(frame.window));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(frame.window));
  int m = frame.margin;
  // Points outside the window's allocation get no edge.
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  // Each band covers the shadow plus kEdge pixels of the visible window: with m = 14 and a width
  // of 1228, x from 0 to 18 is the left band and x from 1209 up is the right band.
  bool left = x < m + kEdge, right = x >= width - m - kEdge;
  bool top = y < m + kEdge, bottom = y >= height - m - kEdge;
  // Near a corner along either side counts as the corner.
  bool near_left = x < m + kCorner, near_right = x >= width - m - kCorner;
  bool near_top = y < m + kCorner, near_bottom = y >= height - m - kCorner;
  // Corners are tested before sides: with m = 14, the point x = 25, y = 3 lies in the top band and
  // within 30 pixels of the left, so it gives north-west rather than north.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// Any value other than the eight edges falls back to "default".
const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

// A point of an event, in the window's coordinates.
void window_point(const Frame& frame, GtkWidget* widget, double ex, double ey, int& x, int& y) {
  x = static_cast<int>(std::floor(ex));
  y = static_cast<int>(std::floor(ey));
  if (widget != GTK_WIDGET(frame.window)) {
    gtk_widget_translate_coordinates(widget, GTK_WIDGET(frame.window), x, y, &x, &y);
  }
}

// Over an edge the resize cursor shows and the page does not see the
// pointer; elsewhere the cursor is left to the page.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* frame = static_cast<Frame*>(data);
  int x = 0, y = 0;
  window_point(*frame, widget, event->x, event->y, x, y);
  auto edge = edge_at(*frame, x, y);
  // While a button is held, such as during a drag in the page, the edge cursor is dropped and the
  // event passes on.
  bool held = (event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
  GdkWindow* under = event->window;
  if (!edge || held) {
    // The mark records that this code set the cursor, so it resets the cursor once and does not
    // clear a cursor it never set.
    if (g_object_get_data(G_OBJECT(under), "orvik-edge-cursor")) {
      g_object_set_data(G_OBJECT(under), "orvik-edge-cursor", nullptr);
      gdk_window_set_cursor(under, nullptr);
    }
    return FALSE;
  }
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(under), cursor_name(*edge));
  gdk_window_set_cursor(under, cursor);
  // The window keeps its own reference to the cursor, so the local one is released.
  if (cursor) g_object_unref(cursor);
  g_object_set_data(G_OBJECT(under), "orvik-edge-cursor", GINT_TO_POINTER(1));
  // TRUE stops the event here, so the page never sees the pointer over the border.
  return TRUE;
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* frame = static_cast<Frame*>(data);
  // Only a single primary press starts a resize; double presses and other buttons go on to the
  // page.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  int x = 0, y = 0;
  window_point(*frame, widget, event->x, event->y, x, y);
  auto edge = edge_at(*frame, x, y);
  if (!edge) return FALSE;
  // The window manager takes over the drag from the root coordinates and time of the press; TRUE
  // keeps the press from the page.
  gtk_window_begin_resize_drag(frame->window, *edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// The shadow: rings of falling opacity around the visible window.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* frame = static_cast<Frame*>(data);
  cairo_save(cr);
  // The SOURCE operator with a transparent colour clears the whole RGBA surface, so the shadow
  // rings are drawn over a fully transparent background.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  int m = frame->margin;
  // With no margin there is nothing to draw; FALSE lets the children draw as usual.
  if (m <= 0) return FALSE;
  double width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  for (int i = 1; i <= m; ++i) {
    // Ring i lies i pixels outside the visible window, and its alpha falls with the square of
    // fade: with m = 14, ring 1 has alpha ≈ 0.087 and ring 14 has alpha ≈ 0.0004.
    double fade = 1.0 - static_cast<double>(i) / (m + 1);
    cairo_set_source_rgba(cr, 0.26, 0.2, 0.14, 0.1 * fade * fade);
    // The half-pixel offsets put each 1-pixel stroke on pixel centres. Each ring's top edge sits
    // two pixels lower than usual while its bottom is unchanged, so the shadow is thinner above
    // than below.
    cairo_rectangle(cr, m - i + 0.5, m - i + 2.5, width - 2 * (m - i) - 1, height - 2 * (m - i) - 3);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  return FALSE;
}

void apply_margin(Frame& frame) {
  // The shadow is reserved only on a compositing screen and while the window neither is maximised,
  // fullscreen or tiled.
  int m = frame.composited && !fills_screen(frame.window) ? kShadow : 0;
  frame.margin = m;
  gtk_widget_set_margin_start(frame.content, m);
  gtk_widget_set_margin_end(frame.content, m);
  gtk_widget_set_margin_top(frame.content, m);
  gtk_widget_set_margin_bottom(frame.content, m);
  // The window manager counts the shadow out of the window's frame.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(frame.window))) gdk_window_set_shadow_width(gdk, m, m, m, m);
  // A redraw is queued so the shadow appears or vanishes with the new margin.
  gtk_widget_queue_draw(GTK_WIDGET(frame.window));
}

}  // namespace

void install_window_frame(GtkWindow* window, GtkWidget* content, int width, int height, int min_width,
                          int min_height) {
  auto* frame = new Frame{window, content, false, 0};
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
  frame->composited = screen && rgba && gdk_screen_is_composited(screen);
  // The shadow is added on both sides: a wanted 1200×780 gives a default of 1228×808, and a
  // minimum of 640×480 becomes 668×508.
  int extra = frame->composited ? 2 * kShadow : 0;
  gtk_window_set_default_size(window, width + extra, height + extra);
  GdkGeometry hints{};
  hints.min_width = min_width + extra;
  hints.min_height = min_height + extra;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (frame->composited) {
    // The RGBA visual only takes effect if it is set before realisation; app-paintable leaves the
    // background to on_draw.
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), frame);
  }
  // The window is not yet realised here, so the shadow width is declared again by the realize
  // handler.
  apply_margin(*frame);

  gtk_widget_add_events(GTK_WIDGET(window), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  // Handlers connected on the child run ahead of the child's own event handling, so border events
  // can be consumed before the page sees them.
  for (GtkWidget* widget : {GTK_WIDGET(window), content}) {
    g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), frame);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), frame);
  }
  // Once realised, the GdkWindow exists and the shadow width can be declared to the window
  // manager.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     apply_margin(*static_cast<Frame*>(data));
                   }),
                   frame);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     // Only changes to the maximised, fullscreen or tiled bits re-apply the
                     // margin; for example, un-maximising restores the 14-pixel shadow.
                     if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                                GDK_WINDOW_STATE_TILED)) {
                       apply_margin(*static_cast<Frame*>(data));
                     }
                     return FALSE;
                   }),
                   frame);
  // The frame lives as long as the window.
  g_object_set_data_full(G_OBJECT(window), "orvik-window-frame", frame,
                         [](gpointer data) { delete static_cast<Frame*>(data); });
}

}  // namespace orvik::shell
