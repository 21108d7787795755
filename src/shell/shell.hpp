#pragma once
// Our small desktop shell on GTK 3 and WebKitGTK: one undecorated window with
// the embedded front end, named commands from the page with promise answers,
// events to the page, and the window operations the setup step needs.
// Everything here is called on the GTK main thread unless it says otherwise.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "json/result.hpp"
#include "json/value.hpp"
#include "shell/assets.hpp"

namespace orvik::shell {

// Settles one pending page call exactly once. May be used from any thread:
// the answer is handed to the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // Resolves the page's promise with an encoded JSON value.
  virtual void resolve_json(std::string json) = 0;
  // Rejects it with a plain error text.
  virtual void reject(std::string message) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

// One command call from the page.
struct CommandCall {
  std::string name;
  json::Value args;  // an object, or whatever the page sent
  ResponderPtr responder;
};

// Routes a call; answers true when the name is known (and then settles the
// call itself, now or later), false to let the shell reject it with
// "Command {name} not found".
using CommandHandler = std::function<bool(CommandCall&& call)>;

struct WorkArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};
struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The window operations the setup step uses, in physical pixels. Each query may
// fail (absent); setters report failure with false.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::optional<WorkArea> current_monitor_work_area() = 0;
  virtual std::optional<WorkArea> primary_monitor_work_area() = 0;
  virtual std::optional<WorkArea> first_monitor_work_area() = 0;
  virtual std::optional<Size> inner_size() = 0;
  virtual std::optional<Size> outer_size() = 0;
  virtual std::optional<Position> outer_position() = 0;
  virtual bool set_inner_size(Size size) = 0;
  virtual bool set_outer_position(Position position) = 0;
  virtual Status show() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  // The window "main", when it exists.
  virtual Window* main_window() = 0;
  // Sends an event to the page (e.g. "orvik://api-library-changed"); any thread.
  virtual Status emit_event(const std::string& name, const std::string& payload_json) = 0;
  // Called by a setup step that is about to fail: the person is also told in a
  // message dialog, and the program ends once it is closed.
  virtual void show_setup_failure(const std::string& message) { (void)message; }
};

// Everything the shell is given at start, fixed when the program is built.
struct Config {
  std::string identifier;                 // names the application data folder
  std::string title;                      // the window's system title
  Size inner_size{1200, 780};             // logical pixels at creation
  Size min_size{640, 480};
  std::string start_path = "/index.html";
  FrontEndAssets assets;
  std::span<const unsigned char> icon_rgba;  // square, RGBA
  int icon_size = 0;
  bool allow_automation = false;          // test builds only
};

// Runs once on the main thread when the loop is ready and the hidden window
// "main" exists; a failure ends the program with status 101.
using SetupHook = std::function<Status(Application&)>;

// Builds the application, runs the event loop on the calling thread and
// answers the process's exit status; fails when the shell cannot start.
Result<int> run_shell(const Config& config, SetupHook setup, CommandHandler handler);

// The application data folder: $XDG_DATA_HOME (default ~/.local/share) joined
// with the application identifier; "unknown path" without a home folder.
Result<std::filesystem::path> app_data_dir(const std::string& identifier);

}  // namespace orvik::shell
