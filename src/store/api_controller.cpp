/*
 * Keeps the local HTTP API's settings and last error in the controller's shared, lock-guarded
 * state, and checks settings before they are kept. load_api_server_controller reads the preference
 * file once and stores its settings only when they pass validate_api_settings; otherwise the
 * defaults stay. The read, replace and error functions each take one PoisonLock and return its
 * error when that lock is poisoned. api_server_status turns the settings into the answered status,
 * including the URL.
 */
#include "store/api_controller.hpp"

#include <unicode/utf8.h>

#include "store/records_json.hpp"
#include "store/settings_files.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {
// Walks the text one UTF-8 code point at a time; a malformed sequence gives a negative c, which is
// skipped rather than tested.
bool holds_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c;
    std::int32_t idx = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), idx, static_cast<std::int32_t>(text.size()), c);
    i = static_cast<std::size_t>(idx);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) return true;
  }
  return false;
}
}  // namespace

std::string default_api_interface() { return "localhost"; }

Result<ApiServerPreference> validate_api_settings(ApiServerPreference settings) {
  if (settings.port == 0) return make_error("Choose a port between 1 and 65535");
  std::string interface(trim_whitespace(settings.interface));
  if (interface.empty()) interface = default_api_interface();
  // A slash covers anything written as a URL ("//").
  if (interface.find('/') != std::string::npos || holds_white_space(interface)) {
    return make_error("Enter an interface or host name such as localhost, 127.0.0.1, or 0.0.0.0");
  }
  settings.interface = std::move(interface);
  // The version is set to 1 whatever the input held.
  settings.version = 1;
  return settings;
}

ApiServerController load_api_server_controller(const std::filesystem::path& preference_path) {
  ApiServerController c;
  // The path is kept even when the file cannot be read.
  c.shared->preference_path = preference_path;
  // Any trouble with the file means the defaults, which keep the server off.
  auto text = read_text_file(preference_path);
  if (!text.ok()) return c;
  auto read = read_api_server_preference(*text);
  if (!read.ok()) return c;
  auto valid = validate_api_settings(std::move(read).value());
  if (!valid.ok()) return c;
  (void)replace_api_settings(c, std::move(valid).value());  // a fresh lock is never poisoned
  return c;
}

Result<ApiServerPreference> read_api_settings(const ApiServerController& controller) {
  // A poisoned lock gives back its error instead of a guard.
  auto g = controller.shared->settings.lock();
  if (!g.ok()) return g.take_error();
  // A copy is returned, so the lock is released on return.
  return **g;
}

Status replace_api_settings(const ApiServerController& controller, ApiServerPreference settings) {
  auto g = controller.shared->settings.lock();
  if (!g.ok()) return g.take_error();
  **g = std::move(settings);
  return {};
}

Status set_api_error(const ApiServerController& controller, OptionalText error) {
  auto g = controller.shared->last_error.lock();
  if (!g.ok()) return g.take_error();
  **g = std::move(error);
  return {};
}

Result<OptionalText> read_api_error(const ApiServerController& controller) {
  auto g = controller.shared->last_error.lock();
  if (!g.ok()) return g.take_error();
  return **g;
}

ApiServerStatus api_server_status(const ApiServerPreference& settings, bool running, OptionalText error) {
  const std::string& interface = settings.interface;
  bool bracket = interface.find(':') != std::string::npos && !interface.starts_with('[');
  std::string host = bracket ? "[" + interface + "]" : interface;
  // The status reports the stored interface; only the URL carries the brackets.
  return ApiServerStatus{settings.enabled,
                         settings.interface,
                         settings.port,
                         running,
                         "http://" + host + ":" + std::to_string(settings.port),
                         std::move(error)};
}

std::string write_api_server_status(const ApiServerStatus& status) { return to_compact_json(status); }

}  // namespace orvik
