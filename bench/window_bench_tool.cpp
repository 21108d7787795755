// Helper of the window benchmark (window_bench.mjs):
//   seed <data folder> <bookmarks>
//     writes a library of that many bookmarks into a new database in the
//     folder and prints, as one JSON line, the bytes of one record as the page
//     receives it and of the whole library answer;
//   watch <display> <milliseconds>
//     watches the screen for the program's window and prints one JSON line per
//     moment seen, on the monotonic clock in microseconds: the window shown,
//     the library drawn (its sidebar), the first card drawn; it ends when both
//     are drawn or the time is up;
//   gone <display> <milliseconds>
//     ends once no window of the program is shown (status 1 if the time is up
//     first): a display server under load drops a killed program's window
//     a little later.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "json/writer.hpp"
#include "sample_library.hpp"
#include "store/persist.hpp"
#include "store/records_json.hpp"
#include "store/snapshot.hpp"

// Xlib last: its macros (Status, Bool) would clash with our headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

const char* kTitle = "Orvik — Bookmark library";

long long monotonic_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int seed(const std::filesystem::path& folder, std::size_t count) {
  std::filesystem::create_directories(folder);
  const auto database = folder / orvik::app::kDatabaseFileName;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
  const orvik::Library library = orvik::bench::make_sample_library(count);
  if (auto written = orvik::write_library_diff(database, orvik::Library{}, library); !written) {
    std::fprintf(stderr, "could not write the library: %s\n", written.error().c_str());
    return 1;
  }
  std::size_t record_bytes = 0;
  for (const auto& b : library.bookmarks) {
    std::string out;
    orvik::json::Writer w(out, false);
    orvik::write_json(w, *b, false, false);
    record_bytes += out.size();
  }
  const std::size_t snapshot_bytes =
      orvik::snapshot_json(orvik::build_library_snapshot(library, database, {})).size();
  std::printf("{\"bookmarks\":%zu,\"recordBytes\":%zu,\"snapshotBytes\":%zu}\n", count,
              count ? record_bytes / count : 0, snapshot_bytes);
  return 0;
}

std::string window_name(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_name, 0, 256, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The shown top-level window with the program's title, if any, other than
// those left out; a window manager's frame counts with the client window inside.
std::optional<Window> find_shown_window(Display* display, Window parent, const std::vector<Window>& left_out = {},
                                        int depth = 0) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (window_name(display, children[i]) == kTitle) {
      if (std::find(left_out.begin(), left_out.end(), children[i]) == left_out.end()) found = children[i];
    } else if (depth < 2) {
      found = find_shown_window(display, children[i], left_out, depth + 1);
    }
  }
  if (children) XFree(children);
  return found;
}

unsigned long pixel_at(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

void print_event(const char* name, long long us) {
  std::printf("{\"event\":\"%s\",\"us\":%lld}\n", name, us);
  std::fflush(stdout);
}

// Where the screen shows that the library is drawn, inside the window at its
// first size (1200 × 780): the sidebar only once the library answer is in; the
// first card's cover tile below the sidebar (252 px), the content's padding,
// the title bar, top bar, page head and filter bar.
constexpr int kSidebarX = 120, kSidebarY = 400;
constexpr int kCardX = 252 + 35 + 60, kCardY = 45 + 83 + 32 + 150 + 70;

bool sidebar_colour(unsigned long pixel) { return pixel == 0xf9f6f0 || pixel == 0xf9f7f1 || pixel == 0xfaf7f1; }
// The canvas, black before the first frame, and the card's own background.
bool card_colour(unsigned long pixel) { return pixel != 0xf4f0e9 && pixel != 0 && pixel != 0xfffdf9; }

int watch(const std::string& display_name, long long limit_ms) {
  // Windows of an ending run may vanish between two requests.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* x = XOpenDisplay(display_name.c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open %s\n", display_name.c_str());
    return 1;
  }
  const long long end = monotonic_us() + limit_ms * 1000;
  // A window still shown now belongs to a program that is ending.
  std::vector<Window> old;
  while (auto w = find_shown_window(x, DefaultRootWindow(x), old)) old.push_back(*w);
  std::optional<Window> window;
  bool drawn = false, cards = false;
  while (!(drawn && cards) && monotonic_us() < end) {
    if (!window) {
      window = find_shown_window(x, DefaultRootWindow(x), old);
      if (window) print_event("shown", monotonic_us());
    } else {
      int wx = 0, wy = 0;
      Window child;
      if (!XTranslateCoordinates(x, *window, DefaultRootWindow(x), 0, 0, &wx, &wy, &child)) break;
      long long now = monotonic_us();
      if (!drawn && sidebar_colour(pixel_at(x, wx + kSidebarX, wy + kSidebarY))) {
        drawn = true;
        print_event("drawn", now);
      }
      // Before the library the window shows other colours there too.
      if (drawn && !cards && card_colour(pixel_at(x, wx + kCardX, wy + kCardY))) {
        cards = true;
        print_event("cards", now);
      }
    }
    // Every 2 ms: the display server also serves the program.
    timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
  XCloseDisplay(x);
  return 0;
}

int gone(const std::string& display_name, long long limit_ms) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* x = XOpenDisplay(display_name.c_str());
  if (!x) {
    std::fprintf(stderr, "cannot open %s\n", display_name.c_str());
    return 1;
  }
  const long long end = monotonic_us() + limit_ms * 1000;
  bool shown = true;
  while ((shown = find_shown_window(x, DefaultRootWindow(x)).has_value()) && monotonic_us() < end) {
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  XCloseDisplay(x);
  return shown ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seed" && argc == 4) return seed(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "watch" && argc == 4) return watch(argv[2], std::strtoll(argv[3], nullptr, 10));
  if (mode == "gone" && argc == 4) return gone(argv[2], std::strtoll(argv[3], nullptr, 10));
  std::fprintf(stderr, "usage: %s seed <data folder> <bookmarks> | watch|gone <display> <milliseconds>\n", argv[0]);
  return 2;
}
