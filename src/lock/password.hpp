#pragma once
// The app lock's password: the rules a new one must meet, its Argon2id hash
// as a PHC string, and the check of a typed password against a stored hash.
// The password itself is never kept.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "store/records.hpp"

namespace orvik {

inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::size_t kMaxPasswordChars = 1024;

inline constexpr const char* kPasswordNotCorrect = "That password is not correct";
inline constexpr const char* kPasswordSettingsInvalid = "Orvik password settings are invalid";
inline constexpr const char* kPasswordSettingsIncomplete = "Orvik password settings are incomplete";

// The cost of every new hash: Argon2id, version 19, 19456 KiB, 2 passes, 1 lane.
struct Argon2Costs {
  std::uint32_t memory_kib = 19456;
  std::uint32_t passes = 2;
  std::uint32_t lanes = 1;
};

// The record for a newly chosen password: its length checked in characters
// (8 to 1024), hashed with a fresh 16-byte salt; the timeout bounded to 15
// for 0 and 1440 above that. Slow by design (about 19 MiB of memory).
Result<SecurityPreference> new_security_preference(std::string_view password, std::uint32_t timeout_minutes);

// Succeeds when the password matches the stored hash, computed with the
// algorithm, version, costs, salt and length the stored string records.
// "Orvik password settings are incomplete" without a hash, "... are invalid"
// for text that is not a PHC string, "That password is not correct" for
// every other failure.
Status verify_password(const OptionalText& password_hash, std::string_view password);

// The PHC string of `password` under `costs` and `salt` (16 bytes for new
// hashes); the hasher's failure as "Could not secure the Orvik password: ...".
Result<std::string> hash_password(std::string_view password, std::string_view salt, const Argon2Costs& costs);

// Overwrites a text that held a password before it is dropped.
void wipe_secret(std::string& text);

}  // namespace orvik
