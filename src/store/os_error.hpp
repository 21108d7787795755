#pragma once
// The operating system's text for an error number, as users see it in
// messages such as "Could not open CSV file: No such file or directory".
#include <string>
#include <system_error>

namespace orvik {

inline std::string os_error_text(int err) { return std::system_category().message(err); }

}  // namespace orvik
