/*
 * Finds the per-application data folder from $XDG_DATA_HOME, then $HOME, then the account's
 * password-database entry, in that order. app_data_dir reads the environment and hands the values
 * to resolve_app_data_dir, which holds the rule.
 */
#include "shell/app_data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "shell/shell.hpp"

namespace orvik::shell {

namespace {

// A null pointer, or any path that does not start with "/", counts as not absolute.
bool absolute(const char* text) { return text && text[0] == '/'; }

std::optional<std::string> account_home() {
  // sysconf can give -1 when there is no fixed limit, and 16384 bytes is used then. A record
  // larger than the buffer makes getpwuid_r fail, which gives nullopt.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  // An account whose home directory is not absolute is treated as having none.
  if (!absolute(found->pw_dir)) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier,
                                                   const char* xdg_data_home, const char* home,
                                                   const std::optional<std::string>& account) {
  // Relative values are not valid for XDG variables and are ignored.
  if (absolute(xdg_data_home)) return std::filesystem::path(xdg_data_home) / identifier;
  std::filesystem::path base;
  if (absolute(home)) {
    base = home;
  } else if (account && absolute(account->c_str())) {
    base = *account;
  } else {
    return make_error("unknown path");
  }
  // For example, home "/home/u" with identifier "app" gives "/home/u/.local/share/app".
  return base / ".local" / "share" / identifier;
}

Result<std::filesystem::path> app_data_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::optional<std::string> account;
  // The password database is read only when neither variable is usable.
  if (!absolute(xdg) && !absolute(home)) account = account_home();
  return resolve_app_data_dir(identifier, xdg, home, account);
}

}  // namespace orvik::shell
