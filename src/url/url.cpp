#include "url/url.hpp"

namespace orvik::url {
// Placeholder until the parser lands.
std::string Url::href() const { return {}; }
std::optional<Url> parse(std::string_view, const Url*) { return std::nullopt; }
}  // namespace orvik::url
