// Password rules at their limits, the Argon2id PHC string, and verification
// by the parameters a stored string records. Stored hashes here use small
// costs; only new passwords pay the full cost.
#include <gtest/gtest.h>

#include <argon2.h>

#include <string>
#include <vector>

#include "lock/password.hpp"

namespace orvik {
namespace {

// 16 bytes, which appear as 22 base64 characters in a PHC string.
const std::string kSalt = "0123456789abcdef";

// Small costs keep the tests fast; verification reads them back from the string.
std::string cheap_hash(const std::string& password, Argon2Costs costs = {8, 1, 1}) {
  auto hash = hash_password(password, kSalt, costs);
  EXPECT_TRUE(hash.ok());
  return hash.ok() ? *hash : std::string();
}

// A string from the hasher library's own encoder, for the other algorithms and versions.
std::string library_encoded(const std::string& password, argon2_type type, argon2_version version) {
  std::vector<char> encoded(256);
  int rc = argon2_hash(1, 16, 1, password.data(), password.size(), kSalt.data(), kSalt.size(), nullptr, 24,
                       encoded.data(), encoded.size(), type, version);
  EXPECT_EQ(rc, ARGON2_OK);
  return encoded.data();
}

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(Password, LengthIsCountedInCharactersBeforeAnyHashing) {
  struct Case {
    std::string password;
    std::string error;  // empty when accepted
  };
  const std::string too_short = "Use a password with at least 8 characters";
  const std::string too_long = "That password is longer than Orvik can use";
  // The limits are 8 to 1024 characters, not bytes: seven 2-byte characters (14 bytes) are too
  // short, while three hundred 4-byte characters (1,200 bytes) are accepted.
  const std::vector<Case> cases = {
      {"", too_short},
      {"1234567", too_short},
      {repeat("\xC3\xA9", 7), too_short},  // 14 bytes, 7 characters
      {repeat("x", 1025), too_long},
      {repeat("\xF0\x9F\x94\x92", 1025), too_long},
      {"12345678", ""},
      {repeat("\xC3\xA9", 8), ""},
      {repeat("x", 1024), ""},
      {repeat("\xF0\x9F\x94\x92", 300), ""},  // 1,200 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.size());
    // Length errors come from new_security_preference before any hash is made.
    auto made = new_security_preference(c.password, 30);
    if (c.error.empty()) {
      ASSERT_TRUE(made.ok()) << made.error();
      EXPECT_TRUE(verify_password(made->password_hash, c.password).ok());
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), c.error);
    }
  }
}

TEST(Password, NewHashesHaveTheFixedFormAndAFreshSalt) {
  // Timeouts are clamped: 0 becomes 15 and 5000 becomes 1440.
  auto first = new_security_preference(" padded password ", 0);
  auto second = new_security_preference(" padded password ", 5000);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->timeout_minutes, 15u);
  EXPECT_EQ(second->timeout_minutes, 1440u);
  const std::string& hash = *first->password_hash;
  // 31 characters of prefix, 22 of salt, one '$' and 43 of hash make 97.
  EXPECT_EQ(hash.size(), 97u);
  EXPECT_EQ(hash.substr(0, 31), "$argon2id$v=19$m=19456,t=2,p=1$");
  EXPECT_EQ(hash[31 + 22], '$');
  // The same password gives different strings, since each call draws a new salt.
  EXPECT_NE(hash, *second->password_hash);
  EXPECT_TRUE(verify_password(second->password_hash, " padded password ").ok());
  // Never trimmed: without the blanks it is another password.
  auto trimmed = verify_password(first->password_hash, "padded password");
  ASSERT_FALSE(trimmed.ok());
  EXPECT_EQ(trimmed.error(), "That password is not correct");
}

TEST(Password, VerificationUsesTheStoredParameters) {
  const std::string password = "correct horse";
  // Strings with other costs, the i and d types, and version 16 must all verify under the
  // parameters they record.
  const std::vector<std::string> stored = {
      cheap_hash(password),
      cheap_hash(password, {64, 3, 2}),
      library_encoded(password, Argon2_id, ARGON2_VERSION_13),
      library_encoded(password, Argon2_i, ARGON2_VERSION_13),
      library_encoded(password, Argon2_d, ARGON2_VERSION_13),
      library_encoded(password, Argon2_id, ARGON2_VERSION_10),  // "v=16"
  };
  for (const auto& hash : stored) {
    SCOPED_TRACE(hash);
    EXPECT_TRUE(verify_password(hash, password).ok());
    auto wrong = verify_password(hash, "correct horsE");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "That password is not correct");
  }
  // Without its version field a string was made by version 16.
  std::string v16 = library_encoded(password, Argon2_id, ARGON2_VERSION_10);
  std::string no_version = v16;
  // Removes the 5 characters "$v=16".
  no_version.erase(no_version.find("$v=16"), 5);
  EXPECT_TRUE(verify_password(no_version, password).ok()) << no_version;
}

TEST(Password, SettingsThatAreNoPhcStringAreToldFromWrongPasswords) {
  const std::string pw = "correct horse";
  const std::string good = cheap_hash(pw);
  // The tail from the '$' after the parameters, "$salt$hash" of a valid string, reused behind
  // altered parameter fields.
  const std::string salt_and_hash = good.substr(good.find("$", 1 + good.find("p=")));
  struct Case {
    OptionalText stored;
    std::string error;
  };
  // Absence is reported as incomplete and unparsable text as invalid; strings that parse but have
  // a wrong type or version, a missing or extra parameter, a zero or too-small cost, bad base64 or
  // a short salt or hash count as a wrong password. m=1048577, t=65 and p=65 are over the caps;
  // m=520 still meets the floor of 8 per lane for p=65, so only p is refused.
  const std::vector<Case> cases = {
      {std::nullopt, "Orvik password settings are incomplete"},
      {std::string(""), "Orvik password settings are invalid"},
      {std::string("hunter2"), "Orvik password settings are invalid"},
      {std::string("$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$AB"), "Orvik password settings are invalid"},
      // A PHC string the hasher cannot use is a failed verification.
      {std::string("$argon2id$v=19$m=19456,t=2,p=1"), "That password is not correct"},
      {std::string("$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ"), "That password is not correct"},
      {std::string("$argon2x$v=19$m=8,t=1,p=1") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=18$m=8,t=1,p=1") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=19$m=8,t=1") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=19$m=8,t=1,p=1,keyid=abc") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=19$m=8,t=0,p=1") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=19$m=7,t=1,p=1") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaGhhc2g"), "That password is not correct"},  // salt too short
      {std::string("$argon2id$v=19$m=8,t=1,p=1$c2Fs.HNhbHQ$aGFzaGhhc2g"), "That password is not correct"},
      {std::string("$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFz"), "That password is not correct"},  // 3-byte hash
      // Beyond the caps nothing is computed (1 GiB + 1 KiB would take seconds and a gigabyte).
      {std::string("$argon2id$v=19$m=1048577,t=1,p=1") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=19$m=8,t=65,p=1") + salt_and_hash, "That password is not correct"},
      {std::string("$argon2id$v=19$m=520,t=1,p=65") + salt_and_hash, "That password is not correct"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    auto verified = verify_password(c.stored, pw);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), c.error);
  }
  EXPECT_TRUE(verify_password(good, pw).ok());
}

TEST(Password, WipedTextsHoldNothing) {
  std::string secret = "a long password that is not in the small buffer";
  // Kept to inspect the old buffer after the wipe; the text is long enough to be stored outside
  // the string object.
  const char* data = secret.data();
  wipe_secret(secret);
  EXPECT_TRUE(secret.empty());
  // The first byte of that same buffer must be zero after wiping.
  EXPECT_EQ(data[0], '\0');  // the same buffer, overwritten
}

}  // namespace
}  // namespace orvik
