#pragma once
// How typed and fetched texts are cleaned, how a site is named, and how time
// stamps are written. White space is the Unicode White_Space set; every rule
// works on characters, never on bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

bool is_white_space(char32_t c);
// Decodes the UTF-8 character at byte `i` and moves `i` past it; an invalid
// sequence reads as U+FFFD.
char32_t next_char(std::string_view text, std::size_t& i);
// The text without white space at either end.
std::string_view trim_whitespace(std::string_view text);
// Splits at runs of white space and joins the pieces with single blanks.
std::string collapse_whitespace(std::string_view text);
// Trimmed; empty becomes absent.
std::optional<std::string> trimmed_optional_text(std::optional<std::string> text);
// Trimmed, leading "#"s removed, lower-cased, empty and repeated tags dropped.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);
// Full Unicode default lower-casing (final sigma included).
std::string to_lower_unicode(std::string_view text);
// The host without every leading "www.", or "unknown site" without a host.
std::string site_label(const std::optional<std::string>& host);
// Characters (code points) in a UTF-8 text.
std::size_t char_count(std::string_view text);
// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text);
// Equal bytes once ASCII A-Z are folded to a-z; other bytes compare as they are.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// The current UTC time, e.g. "2025-01-02T03:04:05.123456789+00:00".
std::string now_rfc3339();
// The same form for a given time since the epoch, in nanoseconds.
std::string format_rfc3339(long long unix_seconds, long nanoseconds);
// A new random UUID (version 4), lower case with hyphens.
std::string new_uuid();

}  // namespace orvik
