#pragma once
// A bound on how deep a page's tags nest before it is parsed. gumbo looks
// through the open elements on most tags, so every tag costs as much as the
// nesting is deep at that point, and a page made of nothing but nested tags
// costs the square of its size: 50,000 nested div elements take two minutes,
// 3 MB of them hours. Browsers stop nesting at a few hundred levels. Past the
// bound, start tags that would nest deeper are left out with the end tags that
// close them, and template, noscript, svg and math elements that deep are left
// out whole, so nothing they hide comes to light; text, void elements (meta,
// link) and raw text stay. The depth is estimated from the tags alone, without
// the parser's rules of scope.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

inline constexpr std::size_t kMaxNesting = 512;

// The page with its nesting bounded, or absent when it never nests deeper
// than `max_depth` (every real page): it is then parsed exactly as it is.
std::optional<std::string> cap_nesting(std::string_view html, std::size_t max_depth = kMaxNesting);

}  // namespace orvik
