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
// The bytes read as UTF-8, each ill-formed sequence (its maximal subpart)
// becoming one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// Equal bytes once ASCII A-Z are folded to a-z; other bytes compare as they are.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// The current UTC time, e.g. "2025-01-02T03:04:05.123456789+00:00".
std::string now_rfc3339();
// The same form for a given time since the epoch, in nanoseconds.
std::string format_rfc3339(long long unix_seconds, long nanoseconds);

// One instant read from an RFC 3339 text, comparable with any other: the UTC
// second (a leap second counts as the second before it, marked), then the
// fraction's digits without trailing zeros, of any length. `fraction` views
// the text that was read.
struct Rfc3339Instant {
  long long unix_seconds = 0;
  bool leap_second = false;
  std::string_view fraction;
};
// Reads a whole RFC 3339 date and time with its offset: "T", "t" or a blank
// between date and time, "Z", "z" or "+hh:mm"/"-hh:mm", a fraction of any
// length, second 60, real month lengths and leap years. Absent otherwise.
std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text);
// Orders two instants: negative, zero or positive.
int compare_instants(const Rfc3339Instant& a, const Rfc3339Instant& b);
// A new random UUID (version 4), lower case with hyphens.
std::string new_uuid();

}  // namespace orvik
