#pragma once
// Internals shared by the parser's source files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::url::detail {

// Percent-encode sets, one bit each; every byte above 0x7E is in all of them.
enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool c0 = c < 0x20 || c > 0x7E;
    bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    bool special_query = query || c == '\'';
    bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                    (c >= '[' && c <= '^') || c == '|';
    bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    t[c] = static_cast<std::uint8_t>((c0 ? kC0Control : 0) | (fragment ? kFragment : 0) |
                                     (query ? kQuery : 0) | (special_query ? kSpecialQuery : 0) |
                                     (path ? kPath : 0) | (userinfo ? kUserinfo : 0) |
                                     (component ? kComponent : 0));
  }
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

inline bool in_set(unsigned char c, std::uint8_t set) { return (kEncodeTable[c] & set) != 0; }

inline void append_encoded_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char buf[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(buf, 3);
}

// Appends the text with every byte of the set percent-encoded.
inline void append_percent_encoded(std::string& out, std::string_view in, std::uint8_t set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (in_set(c, set)) {
      out.append(in.data() + run, i - run);
      append_encoded_byte(out, c);
      run = i + 1;
    }
  }
  out.append(in.data() + run, in.size() - run);
}

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
inline int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The host parser: the serialised host, or absent on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace orvik::url::detail
