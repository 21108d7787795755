/*
 * Reads and writes PHC hash strings and the B64 and decimal pieces inside them. parse_phc_string
 * splits the text at "$" and takes fields in a fixed order: id, optional version, optional
 * parameter list, salt, hash. Every field must be consumed for success. format_phc_string writes
 * the same order back. decode_b64 is strict, so each byte string has exactly one accepted text.
 */
#include "lock/phc.hpp"

#include <algorithm>

namespace orvik {

namespace {

constexpr std::string_view kB64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_value_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '+' ||
         c == '.' || c == '-';
}

bool is_name(std::string_view s) { return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), is_id_char); }

bool is_value(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_value_char); }

int b64_value(char c) {
  auto at = kB64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Always answers at least one part: an empty text gives one empty part, and "a$$b" gives "a", ""
// and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<std::uint32_t> parse_phc_decimal(std::string_view s) {
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit accumulator; the
  // final range check refuses 4294967296. "0" is accepted, "007" is not.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string encode_b64(std::string_view bytes) {
  std::string out;
  // Four characters per three bytes, rounded up: 16 bytes give 22 characters and 32 give 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kB64Alphabet[(n >> shift) & 63];
  }
  if (bytes.size() - i == 1) {
    std::uint32_t n = at(i) << 16;
    out += kB64Alphabet[(n >> 18) & 63];
    out += kB64Alphabet[(n >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
    for (int shift : {18, 12, 6}) out += kB64Alphabet[(n >> shift) & 63];
  }
  return out;
}

std::optional<std::string> decode_b64(std::string_view text) {
  // A length of 4k+1 leaves 6 bits, less than one byte, which no byte count produces.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // "QQ" decodes to the byte 0x41 with four zero bits left over, while "QR" sets one of them and
  // is refused.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;  // only one text writes each byte string
  return out;
}

std::optional<PhcString> parse_phc_string(std::string_view text) {
  if (text.empty() || text.front() != '$') return std::nullopt;
  std::vector<std::string_view> fields = split(text.substr(1), '$');
  PhcString phc;
  std::size_t k = 0;
  // split always yields a first field, so the id check needs no bounds test; a bare "$" fails it
  // as an empty name.
  if (!is_name(fields[k])) return std::nullopt;
  phc.id = fields[k++];

  if (k < fields.size() && fields[k].starts_with("v=")) {
    phc.version = parse_phc_decimal(fields[k].substr(2));
    if (!phc.version) return std::nullopt;
    ++k;
  }
  // A field is a parameter list only if it holds '='. Salts cannot contain '=', so the next field
  // without one is taken as the salt.
  if (k < fields.size() && fields[k].find('=') != std::string_view::npos) {
    for (std::string_view param : split(fields[k], ',')) {
      std::size_t eq = param.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view name = param.substr(0, eq);
      std::string_view value = param.substr(eq + 1);
      if (!is_name(name) || !is_value(value)) return std::nullopt;
      for (const auto& [seen, unused] : phc.params)
        if (seen == name) return std::nullopt;
      phc.params.emplace_back(name, value);
    }
    ++k;
  }
  if (k < fields.size()) {
    if (!is_value(fields[k])) return std::nullopt;
    phc.salt = std::string(fields[k++]);
  }
  if (k < fields.size()) {
    // The hash field must be non-empty valid B64, whereas the salt needs only the value
    // characters.
    if (fields[k].empty() || !decode_b64(fields[k])) return std::nullopt;
    phc.hash = std::string(fields[k++]);
  }
  // Leftover fields make the whole text invalid. One example is the empty field after a trailing
  // '$' in "$id$salt$hash$".
  if (k != fields.size()) return std::nullopt;
  return phc;
}

std::string format_phc_string(const PhcString& phc) {
  std::string out = "$" + phc.id;
  if (phc.version) out += "$v=" + std::to_string(*phc.version);
  if (!phc.params.empty()) {
    out += '$';
    for (std::size_t i = 0; i < phc.params.size(); ++i) {
      if (i > 0) out += ',';
      out += phc.params[i].first + "=" + phc.params[i].second;
    }
  }
  if (phc.salt) out += "$" + *phc.salt;
  if (phc.salt && phc.hash) out += "$" + *phc.hash;
  return out;
}

}  // namespace orvik
