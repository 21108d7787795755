// The desktop program with a library of 10,000 bookmarks, under its own Xvfb:
//  - launch → window shown, and launch → library view drawn (get_snapshot
//    answered and rendered by the page), for the real program, a few runs;
//  - resident memory of the program and its WebKit processes once drawn;
//  - the get_snapshot round trip through the real path (page → message handler
//    → command layer → answer on the main thread → JSON.parse in the page),
//    measured by a small page of this benchmark inside the real shell;
//  - the real front end's first render in the window: from the get_snapshot
//    answer handed to the page to the first cards on screen.
// Usage: orvik_shell_bench <path of the orvik program>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "sample_library.hpp"
#include "script_page.hpp"
#include "shell/shell.hpp"
#include "store/persist.hpp"

// Xlib last: its macros (Status, Bool) would clash with our headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

using Clock = std::chrono::steady_clock;
// Used as the library size written before any run and printed in the first-render result; the
// memory and timing figures are taken at this size.
constexpr std::size_t kBookmarks = 10000;
constexpr int kLaunches = 3;
constexpr int kRoundTrips = 30;
// find_shown_window matches a window only when its _NET_WM_NAME equals this text exactly, so it
// must stay in step with the title the program and first_render set.
const char* kTitle = "Orvik — Bookmark library";

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// What the program runs under in both measurements, as "NAME=value" entries.
std::vector<std::string> shell_environment(const std::string& display, const std::filesystem::path& home) {
  return {"DISPLAY=" + display, "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "LANG=C.UTF-8", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
}

void put_environment(const std::vector<std::string>& env) {
  // Each entry is duplicated because putenv keeps the pointer it is given rather than a copy, so
  // the string must outlive this call.
  for (const auto& e : env) putenv(strdup(e.c_str()));
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd = -1) {
  // The parent gets the child's pid back, or -1 if fork fails; the child never returns from this
  // function.
  pid_t pid = fork();
  if (pid == 0) {
    put_environment(env);
    // When no descriptor is given, the child keeps the benchmark's stdout. Its stderr is always
    // sent to /dev/null so the program's warnings do not mix into the printed figures.
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp fails; 127 is the usual "command not found" exit status, and _exit
    // skips the parent's copied stdio buffers and atexit handlers.
    _exit(127);
  }
  return pid;
}

// Starts Xvfb on a free display and answers its name.
std::optional<std::string> start_xvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    // With -displayfd, Xvfb picks a free display number itself and writes it to the given
    // descriptor once it accepts connections, so the blocking read below also waits for the server
    // to be ready.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  // The parent's write end is closed so the read ends with 0 bytes, rather than blocking, if Xvfb
  // exits without writing.
  close(fds[1]);
  char buffer[32] = {};
  ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  if (n <= 0) return std::nullopt;
  std::string display = ":";
  // The display number arrives as text, for example "1\n", which becomes ":1"; the trailing
  // newline is dropped if present.
  display.append(buffer, static_cast<size_t>(n - (buffer[n - 1] == '\n' ? 1 : 0)));
  return display;
}

std::string window_name(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  // The property is read as UTF8_STRING with 8-bit format, so count is a byte count, up to 256
  // longs. A window without the property gives an empty name.
  if (XGetWindowProperty(display, window, net_name, 0, 256, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The shown top-level window with our title, if any.
std::optional<Window> find_shown_window(Display* display) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return found;
  // Only direct children of the root window are checked, and the loop stops at the first one that
  // is viewable and carries the exact title.
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        window_name(display, children[i]) == kTitle) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

unsigned long pixel_at(Display* display, int x, int y) {
  // Reads one pixel of the root window, so it sees whatever is on screen at that point, whichever
  // window draws it. A failed read answers 0, which callers treat as "not yet drawn".
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// An error toast (its border colour) in the toast corner of the window.
bool shows_error_toast(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 420, 160, AllPlanes, ZPixmap);
  if (!image) return false;
  bool found = false;
  for (int j = 0; j < 160 && !found; ++j) {
    // Looks for any single pixel of exactly this colour in the 420×160 area; near shades do not
    // count.
    for (int i = 0; i < 420 && !found; ++i) found = (XGetPixel(image, i, j) & 0xffffff) == 0xbd4937;
  }
  XDestroyImage(image);
  return found;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is given in kB. A process that has already gone, or has no such line, counts as 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name in parentheses may itself contain spaces or ')', so parsing starts after the
  // last ')'. The state letter follows it, then the parent pid.
  auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  char state;
  int ppid = 0;
  std::sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &ppid);
  return ppid;
}

std::string command_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The program and every process below it, with their resident memory.
void print_memory(pid_t root) {
  std::vector<pid_t> tree{root};
  // /proc is scanned again until a full pass adds nothing, because a grandchild may be listed
  // before its parent has joined the tree.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0 || std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
      if (std::find(tree.begin(), tree.end(), parent_of(pid)) != tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  long total = 0;
  for (pid_t pid : tree) {
    long rss = rss_kib(pid);
    total += rss;
    std::printf("  resident memory %-22s %8.1f MiB\n", command_of(pid).c_str(), rss / 1024.0);
  }
  std::printf("  resident memory, all processes  %8.1f MiB\n", total / 1024.0);
}

void launches(const std::string& program, const std::string& display, const std::filesystem::path& home) {
  // Windows of an ending run may vanish between two requests.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    std::printf("cannot open %s\n", display.c_str());
    return;
  }
  const std::vector<std::string> env = shell_environment(display, home);
  std::vector<double> shown_ms, drawn_ms;
  for (int run = 0; run < kLaunches; ++run) {
    auto start = Clock::now();
    pid_t app = spawn({program}, env);
    std::optional<Window> window;
    std::optional<Clock::time_point> shown, drawn;
    // Each launch gets up to 20 s, polled every 2 ms. The window-shown time is taken when the
    // titled window first becomes viewable. After that, only the sidebar pixel is watched.
    while (ms_between(start, Clock::now()) < 20000) {
      if (!window) {
        window = find_shown_window(x);
        if (window) shown = Clock::now();
      } else {
        XWindowAttributes attributes;
        XGetWindowAttributes(x, *window, &attributes);
        int wx = 0, wy = 0;
        Window child;
        XTranslateCoordinates(x, *window, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
        // The sidebar is drawn only once the library answer is in.
        unsigned long pixel = pixel_at(x, wx + 120, wy + 400);
        if (pixel == 0xf9f6f0 || pixel == 0xf9f7f1 || pixel == 0xfaf7f1) {
          drawn = Clock::now();
          // The 300 ms pause gives an error toast time to appear. A toast discards the drawn time,
          // so that launch is reported as -1 and left out of the median.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (shows_error_toast(x, wx + attributes.width - 420, wy + attributes.height - 160)) {
            std::printf("launch %d: the page reported an error instead of the library\n", run + 1);
            drawn.reset();
          }
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (shown) shown_ms.push_back(ms_between(start, *shown));
    if (drawn) drawn_ms.push_back(ms_between(start, *drawn));
    std::printf("launch %d: window shown %.0f ms, library drawn %.0f ms\n", run + 1,
                shown ? ms_between(start, *shown) : -1.0, drawn ? ms_between(start, *drawn) : -1.0);
    // Memory is measured only once, on the last launch, and only if the library was drawn, while
    // the program is still running.
    if (run == kLaunches - 1 && drawn) print_memory(app);
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
  }
  // Median of the upper middle element. For three launches it is the second fastest. With no
  // samples it gives -1.
  auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("median: launch → window shown %.0f ms; launch → first get_snapshot drawn %.0f ms (target ≤ 1500 ms)\n",
              median(shown_ms), median(drawn_ms));
  XCloseDisplay(x);
}

// Filled in the round-trip child by TimedResponder and read by its bench_report handler; both run
// in that one process.
std::vector<double> native_ms;
std::size_t answer_bytes = 0;

// Notes how long the command layer takes to answer, then passes the answer on.
class TimedResponder final : public orvik::shell::Responder {
 public:
  explicit TimedResponder(orvik::shell::ResponderPtr inner) : inner_(std::move(inner)) {}
  void resolve_json(std::string json) override {
    // start_ is set when this wrapper is built, which happens as the command is routed, so the
    // figure covers routing up to the answer. Rejections are passed on without being timed.
    native_ms.push_back(ms_between(start_, Clock::now()));
    answer_bytes = json.size();
    inner_->resolve_json(std::move(json));
  }
  void reject(std::string message) override { inner_->reject(std::move(message)); }

 private:
  orvik::shell::ResponderPtr inner_;
  Clock::time_point start_ = Clock::now();
};

// The same call the page client makes: one message, a JSON text back, parsed.
const char* kBenchScript = R"JS(
const post = (message) => window.webkit.messageHandlers.orvik.postMessage(message);
const times = [];
const parse = [];
let count = 0;
for (let i = 0; i < ROUNDS; i++) {
  const start = performance.now();
  const text = await post({ cmd: "get_snapshot", args: {} });
  const answered = performance.now();
  const snapshot = JSON.parse(text);
  const end = performance.now();
  times.push(end - start);
  parse.push(end - answered);
  count = snapshot.bookmarks.length;
}
await post({ cmd: "bench_report", args: { times, parse, count } });
)JS";

// A list of times the page reported (whole or fractional milliseconds), sorted.
std::vector<double> sorted_times(const orvik::json::Value& args, std::string_view key) {
  std::vector<double> times;
  // A missing key or a value that is not an array gives an empty list. Whole times arrive as
  // Unsigned and fractional ones as Float; other kinds are skipped.
  if (const auto* list = args.find(key); list && list->is_array()) {
    for (const auto& t : list->as_array()) {
      if (t.kind() == orvik::json::Kind::Float) times.push_back(t.as_float());
      else if (t.kind() == orvik::json::Kind::Unsigned) times.push_back(static_cast<double>(t.as_unsigned()));
    }
  }
  std::sort(times.begin(), times.end());
  return times;
}

int round_trips(const std::string& display, const std::filesystem::path& home) {
  // Unlike launches, the shell here runs inside this process, so the environment is set in this
  // process itself.
  put_environment(shell_environment(display, home));

  std::string script = kBenchScript;
  // The placeholder "ROUNDS" is six characters long. It is replaced once, with the number of calls
  // the page makes.
  script.replace(script.find("ROUNDS"), 6, std::to_string(kRoundTrips));
  static const orvik::testing::ScriptPage page("/bench.js", script);
  orvik::shell::Config config;
  config.identifier = orvik::app::kAppIdentifier;
  config.title = "Orvik benchmark";
  config.assets.files = page.files();

  auto status = orvik::shell::run_shell(
      config, [](orvik::shell::Application& app) { return orvik::app::setup_app(app); },
      [](orvik::shell::CommandCall&& call) {
        // Every command except bench_report is wrapped for timing and then handled by the real
        // command layer. bench_report carries the page's results, prints them and ends the
        // process.
        if (call.name != "bench_report") {
          call.responder = std::make_shared<TimedResponder>(call.responder);
          return orvik::app::invoke_handler(std::move(call));
        }
        std::vector<double> times = sorted_times(call.args, "times");
        std::vector<double> parse = sorted_times(call.args, "parse");
        // The median is the element at size/2. For 30 sorted samples that is the sixteenth
        // smallest.
        if (!parse.empty()) std::printf("  of which JSON.parse in the page: median %.1f ms\n", parse[parse.size() / 2]);
        const auto* count = call.args.find("count");
        if (!times.empty()) {
          std::printf("get_snapshot round trip page → native → page at %llu bookmarks, %zu calls: "
                      "median %.1f ms, fastest %.1f ms, slowest %.1f ms (target ≤ 100 ms)\n",
                      count && count->kind() == orvik::json::Kind::Unsigned
                          ? static_cast<unsigned long long>(count->as_unsigned())
                          : 0ULL,
                      times.size(), times[times.size() / 2], times.front(), times.back());
          std::sort(native_ms.begin(), native_ms.end());
          if (!native_ms.empty()) {
            std::printf("  of which the native command (call routed → answer given): median %.1f ms; "
                        "answer size %.1f MiB\n",
                        native_ms[native_ms.size() / 2], answer_bytes / 1048576.0);
          }
        }
        std::fflush(stdout);
        // _Exit ends the process at once without returning from run_shell, so a normal report
        // always gives exit status 0. The return below is reached only if the shell stops with no
        // report, which gives 1.
        std::_Exit(0);
      });
  if (!status) std::printf("the shell did not run: %s\n", status.error().c_str());
  return 1;
}

}  // namespace

// Written on the shell's side when the answer is handed on, and read by the watcher thread, hence
// atomic. The value 0 means no answer yet.
std::atomic<long long> snapshot_answered_us{0};

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Notes when the get_snapshot answer is handed on to the page.
class AnswerClock final : public orvik::shell::Responder {
 public:
  explicit AnswerClock(orvik::shell::ResponderPtr inner) : inner_(std::move(inner)) {}
  void resolve_json(std::string json) override {
    snapshot_answered_us = now_us();
    inner_->resolve_json(std::move(json));
  }
  void reject(std::string message) override { inner_->reject(std::move(message)); }

 private:
  orvik::shell::ResponderPtr inner_;
};

// Watches the screen from its own connection: the first card's cover area
// (its letter tile) turns from the canvas colour once the list is drawn.
void watch_first_cards(std::string display_name) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* x = XOpenDisplay(display_name.c_str());
  auto start = Clock::now();
  // If the display cannot be opened the loop does not run and the process reports that no cards
  // were drawn. Otherwise it polls every 0.5 ms for up to 30 s.
  while (x && ms_between(start, Clock::now()) < 30000) {
    long long answered = snapshot_answered_us.load();
    // No window lookup is done until the answer has been handed on, so the time is measured from
    // that moment.
    auto window = answered ? find_shown_window(x) : std::nullopt;
    if (window) {
      int wx = 0, wy = 0;
      ::Window child;
      XTranslateCoordinates(x, *window, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
      // Sidebar 252 px, content padding 35 px; title bar 45, top bar 83,
      // content padding 32, page head about 105, filter bar about 45.
      unsigned long pixel = pixel_at(x, wx + 252 + 35 + 60, wy + 45 + 83 + 32 + 150 + 70);
      // Neither of the two listed colours nor a failed read (0) counts, so only a change at that
      // point counts as the first card drawn.
      if (pixel != 0xf4f0e9 && pixel != 0 && pixel != 0xfffdf9) {
        double ms = (now_us() - answered) / 1000.0;
        std::printf("real front end in the window at %zu bookmarks: get_snapshot answer handed to the page → "
                    "first cards on screen %.0f ms (target ≤ 150 ms)\n",
                    kBookmarks, ms);
        std::fflush(stdout);
        std::_Exit(0);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::printf("real front end in the window: no cards were drawn\n");
  std::fflush(stdout);
  std::_Exit(1);
}

int first_render(const std::string& display, const std::filesystem::path& home) {
  put_environment(shell_environment(display, home));
  std::thread(watch_first_cards, display).detach();
  orvik::shell::Config config;
  config.identifier = orvik::app::kAppIdentifier;
  config.title = kTitle;
  // This uses the program's embedded front end and its script hash, unlike round_trips, which
  // serves only the small bench page.
  config.assets.files = orvik::shell::embedded_files();
  config.assets.global_script_hashes = {std::string(orvik::shell::embedded_script_hash())};
  auto status = orvik::shell::run_shell(
      config, [](orvik::shell::Application& app) { return orvik::app::setup_app(app); },
      [](orvik::shell::CommandCall&& call) {
        if (call.name == "get_snapshot") call.responder = std::make_shared<AnswerClock>(call.responder);
        // The responder and name are copied before the call is moved into invoke_handler, so the
        // fallbacks below can still answer it.
        auto responder = call.responder;
        std::string name = call.name;
        if (orvik::app::invoke_handler(std::move(call))) return true;
        // Commands this build may not have yet answer their defaults here.
        if (name == "get_api_server_status") {
          responder->resolve_json(R"({"enabled":false,"interface":"localhost","port":9876,"running":false,)"
                                  R"("url":"http://localhost:9876","error":null})");
          return true;
        }
        if (name == "search_archive_terms") {
          responder->resolve_json("[]");
          return true;
        }
        return false;
      });
  if (!status) std::printf("the shell did not run: %s\n", status.error().c_str());
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path of the orvik program>\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/orvik-shell-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path home = pattern;
  // The database goes under home/data, which matches XDG_DATA_HOME from shell_environment, so
  // every run here finds the same 10,000 bookmarks.
  auto database = home / "data" / orvik::app::kAppIdentifier / orvik::app::kDatabaseFileName;
  std::filesystem::create_directories(database.parent_path());
  // A diff from an empty library writes every record of the sample library.
  auto filled = orvik::write_library_diff(database, orvik::Library{}, orvik::bench::make_sample_library(kBookmarks));
  if (!filled) {
    std::printf("could not write the library: %s\n", filled.error().c_str());
    return 1;
  }
  std::printf("== desktop program, %zu bookmarks ==\n", kBookmarks);

  pid_t xvfb = 0;
  auto display = start_xvfb(xvfb);
  if (!display) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  launches(argv[1], *display, home);

  // The round trip runs in a child, whose shell owns its process.
  std::fflush(stdout);
  // Output is flushed before each fork so lines still buffered are not printed again by the child.
  // The child's exit status is the value round_trips or first_render gives back.
  pid_t child = fork();
  if (child == 0) _exit(round_trips(*display, home));
  int status = 0;
  waitpid(child, &status, 0);

  // The real front end's first render, again in a child of its own.
  std::fflush(stdout);
  child = fork();
  if (child == 0) _exit(first_render(*display, home));
  int render_status = 0;
  waitpid(child, &render_status, 0);

  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::filesystem::remove_all(home);
  // Only the round-trip child's status decides the exit code: 0 when its report arrived.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
