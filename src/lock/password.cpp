/*
 * Turns a typed password into a stored PHC string and checks one against it. New passwords are
 * length-checked, salted from random_salt and hashed by hash_password. Verification parses the
 * stored text, lets usable_hash decide whether its algorithm, version and costs may be computed,
 * recomputes with exactly those and compares in constant time. Anything that cannot be computed
 * answers as a wrong password, not as a settings error.
 */
#include "lock/password.hpp"

#include <argon2.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lock/phc.hpp"
#include "store/os_error.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Stored hashes are computed only within these costs: a hash that asks for
// more is a failed verification at once, never gigabytes of work.
constexpr std::uint32_t kMaxVerifiedMemoryKib = 1024 * 1024;
constexpr std::uint32_t kMaxVerifiedPasses = 64;
constexpr std::uint32_t kMaxVerifiedLanes = 64;

// A zero timeout means the default: 0 gives 15, 30 stays 30, and 5000 becomes 1440.
std::uint32_t timeout_in_force(std::uint32_t minutes) { return minutes == 0 ? 15 : std::min<std::uint32_t>(minutes, 1440); }

Result<std::string> random_salt() {
  std::string salt(kSaltBytes, '\0');
  std::size_t filled = 0;
  while (filled < salt.size()) {
    // getrandom may fill less than asked, so the loop continues from `filled` until all 16 bytes
    // are set; an interrupted call is simply retried.
    ssize_t n = ::getrandom(salt.data() + filled, salt.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("Could not secure the Orvik password: the system's random source failed: " + os_error_text(errno));
    filled += static_cast<std::size_t>(n);
  }
  return salt;
}

// Every byte is compared, whatever the first difference.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // In verify_password both sides have the stored hash's length, so this early return never cuts a
  // comparison short there.
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

// What a stored string asks the hasher to compute, when it can be computed.
struct StoredHash {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  Argon2Costs costs;
  std::string salt;
  std::string hash;
};

std::optional<StoredHash> usable_hash(const PhcString& phc) {
  StoredHash stored;
  if (phc.id == "argon2id") {
    stored.type = Argon2_id;
  } else if (phc.id == "argon2i") {
    stored.type = Argon2_i;
  } else if (phc.id == "argon2d") {
    stored.type = Argon2_d;
  } else {
    return std::nullopt;
  }
  // A string without a version field was made by the first version.
  stored.version = phc.version.value_or(ARGON2_VERSION_10);
  if (stored.version != ARGON2_VERSION_10 && stored.version != ARGON2_VERSION_13) return std::nullopt;

  std::optional<std::uint32_t> m, t, p;
  for (const auto& [name, value] : phc.params) {
    // Each parameter must be m, t or p; any other name makes the hash unusable. Duplicates cannot
    // reach here, because the parser already refuses them.
    std::optional<std::uint32_t>* slot = name == "m" ? &m : name == "t" ? &t : name == "p" ? &p : nullptr;
    if (!slot) return std::nullopt;
    *slot = parse_phc_decimal(value);
    if (!*slot) return std::nullopt;
  }
  if (!m || !t || !p) return std::nullopt;
  // The caps bound the work a stored string can demand: at most 1 GiB (1024 × 1024 KiB), 64 passes
  // and 64 lanes. Zero values pass here; the hasher's error then counts as a mismatch.
  if (*m > kMaxVerifiedMemoryKib || *t > kMaxVerifiedPasses || *p > kMaxVerifiedLanes) return std::nullopt;
  stored.costs = Argon2Costs{*m, *t, *p};

  if (!phc.salt || !phc.hash) return std::nullopt;
  // The parser accepts '.' and '-' in a salt, but such a salt is not B64 and fails here, so the
  // hash is unusable.
  auto salt = decode_b64(*phc.salt);
  auto hash = decode_b64(*phc.hash);
  if (!salt || !hash) return std::nullopt;
  stored.salt = std::move(*salt);
  stored.hash = std::move(*hash);
  return stored;
}

}  // namespace

void wipe_secret(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

Result<std::string> hash_password(std::string_view password, std::string_view salt, const Argon2Costs& costs) {
  std::string raw(kHashBytes, '\0');
  int rc = argon2_hash(costs.passes, costs.memory_kib, costs.lanes, password.data(), password.size(), salt.data(),
                       salt.size(), raw.data(), raw.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return make_error(std::string("Could not secure the Orvik password: ") + argon2_error_message(rc));
  PhcString phc;
  phc.id = "argon2id";
  phc.version = ARGON2_VERSION_13;
  phc.params = {{"m", std::to_string(costs.memory_kib)},
                {"t", std::to_string(costs.passes)},
                {"p", std::to_string(costs.lanes)}};
  phc.salt = encode_b64(salt);
  phc.hash = encode_b64(raw);
  // With the default costs the result reads $argon2id$v=19$m=19456,t=2,p=1$ followed by the
  // 22-character salt and the 43-character hash.
  return format_phc_string(phc);
}

Result<SecurityPreference> new_security_preference(std::string_view password, std::uint32_t timeout_minutes) {
  const std::size_t length = char_count(password);
  // The length is counted in characters, not bytes, and is checked before any salt or hash work,
  // so a refusal costs no hashing.
  if (length < kMinPasswordChars) {
    return make_error("Use a password with at least " + std::to_string(kMinPasswordChars) + " characters");
  }
  if (length > kMaxPasswordChars) return make_error("That password is longer than Orvik can use");
  ORVIK_TRY_ASSIGN(std::string salt, random_salt());
  ORVIK_TRY_ASSIGN(std::string hash, hash_password(password, salt, Argon2Costs{}));
  SecurityPreference preference;
  preference.version = 1;
  preference.timeout_minutes = timeout_in_force(timeout_minutes);
  preference.password_hash = std::move(hash);
  return preference;
}

Status verify_password(const OptionalText& password_hash, std::string_view password) {
  if (!password_hash) return make_error(kPasswordSettingsIncomplete);
  auto phc = parse_phc_string(*password_hash);
  if (!phc) return make_error(kPasswordSettingsInvalid);
  auto stored = usable_hash(*phc);
  // A well-formed string that names an unknown algorithm, version or parameter, or asks for too
  // much, is reported as a wrong password.
  if (!stored) return make_error(kPasswordNotCorrect);

  // The output length follows the stored hash, so a hash of any length recorded in the string is
  // recomputed and compared at that length.
  std::string computed(stored->hash.size(), '\0');
  int rc = argon2_hash(stored->costs.passes, stored->costs.memory_kib, stored->costs.lanes, password.data(),
                       password.size(), stored->salt.data(), stored->salt.size(), computed.data(), computed.size(),
                       nullptr, 0, stored->type, static_cast<argon2_version>(stored->version));
  // A hasher failure, such as costs the library rejects, is a mismatch, not an error of its own.
  const bool match = rc == ARGON2_OK && equal_in_constant_time(computed, stored->hash);
  wipe_secret(computed);
  if (!match) return make_error(kPasswordNotCorrect);
  return {};
}

}  // namespace orvik
