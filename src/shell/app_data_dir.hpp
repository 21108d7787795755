#pragma once
// How the application data folder is found, apart from the process environment.
#include <filesystem>
#include <optional>
#include <string>

#include "json/result.hpp"

namespace orvik::shell {

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share, joined
// with the identifier. The home is $HOME when set, else the account's home.
Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier,
                                                   const char* xdg_data_home, const char* home,
                                                   const std::optional<std::string>& account_home);

}  // namespace orvik::shell
