#pragma once
// The setup step the shell runs once on the main thread when its event loop is
// ready: load the state from the application data folder, hand it to the
// commands, start the local API, then fit the main window to its monitor and
// show it.
#include "json/result.hpp"
#include "shell/shell.hpp"

namespace orvik::app {

// Names the application's folder under the user's data folder.
inline constexpr const char* kAppIdentifier = "com.orvik.bookmarks";
inline constexpr const char* kDatabaseFileName = "orvik.sqlite3";
inline constexpr const char* kStoragePreferenceFileName = "storage-preference.json";

// An error here ends the program ("Failed to setup app: ..."). The state's app
// handle then holds a `shell::Application*` (valid for the process), through
// which events reach the page.
Status setup_app(shell::Application& app);

// The fit's arithmetic, in physical pixels. The inner size that lets the whole
// frame fit the work area (never larger than now), and the outer position that
// centres the frame in it, clamped to the 32-bit range.
shell::Size fitted_inner_size(const shell::WorkArea& area, shell::Size inner, shell::Size outer);
shell::Position centred_position(const shell::WorkArea& area, shell::Size outer);

// Fits the window to the work area of its monitor (else the primary, else the
// first one) and centres it. Stops quietly when a query fails; a failed set is
// ignored; an unchanged size or position is not set again.
void fit_main_window(shell::Window& window);

}  // namespace orvik::app
