#include "library/normalize_url.hpp"

namespace orvik {
// Placeholder until the parser lands.
Result<url::Url> normalize_url(std::string_view) { return make_error("That URL does not look valid"); }
}  // namespace orvik
