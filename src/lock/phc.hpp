#pragma once
// The PHC string format of password hashes:
//   $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]
// with the id and names of 1 to 32 characters a-z, 0-9 and "-", values and
// the salt of characters A-Z, a-z, 0-9, "/", "+", "." and "-", and the hash in
// B64 (standard Base64 without "=" padding). Reading checks the syntax only:
// whether an algorithm, a version or a parameter can be used is the hasher's
// question.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.hpp"

namespace orvik {

struct PhcString {
  std::string id;
  std::optional<std::uint32_t> version;
  std::vector<std::pair<std::string, std::string>> params;  // in text order, names unique
  std::optional<std::string> salt;                          // as written
  std::optional<std::string> hash;                          // as written, valid B64
};

// Absent when the text is not a PHC string.
std::optional<PhcString> parse_phc_string(std::string_view text);
std::string format_phc_string(const PhcString& phc);

// A decimal value as the format writes it: digits without leading zeros,
// here within 32 bits.
std::optional<std::uint32_t> parse_phc_decimal(std::string_view text);

// B64: the RFC 4648 alphabet without padding. Decoding refuses any other
// character, a length that no byte count gives, and unused bits that are set.
std::string encode_b64(std::string_view bytes);
std::optional<std::string> decode_b64(std::string_view text);

}  // namespace orvik
