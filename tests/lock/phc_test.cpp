// PHC strings: what is one and what is not, and the B64 encoding inside them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lock/phc.hpp"

namespace orvik {
namespace {

TEST(Phc, ReadsEveryPart) {
  auto phc = parse_phc_string("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2g");
  ASSERT_TRUE(phc.has_value());
  EXPECT_EQ(phc->id, "argon2id");
  EXPECT_EQ(phc->version, std::optional<std::uint32_t>(19));
  EXPECT_EQ(phc->params, (std::vector<std::pair<std::string, std::string>>{{"m", "19456"}, {"t", "2"}, {"p", "1"}}));
  EXPECT_EQ(phc->salt, std::optional<std::string>("c2FsdHNhbHRzYWx0"));
  EXPECT_EQ(phc->hash, std::optional<std::string>("aGFzaGhhc2g"));
}

TEST(Phc, TellsPhcStringsFromOtherText) {
  const std::vector<std::string> phc_strings = {
      "$argon2id",
      "$argon2id$v=19",
      "$argon2id$m=1,t=2,p=3",
      "$argon2id$v=19$m=8,t=1,p=1$c2FsdA",
      "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaGhhc2g",
      "$argon2id$c2FsdA$aGFzaA",               // no version and no parameters
      "$scrypt$ln=15,r=8,p=1$salt.-+/$AAAA",  // another function entirely
      "$bcrypt-like$x=Yz/+.-",
      "$" + std::string(32, 'a'),
  };
  for (const auto& text : phc_strings) {
    auto phc = parse_phc_string(text);
    ASSERT_TRUE(phc.has_value()) << text;
    EXPECT_EQ(format_phc_string(*phc), text);
  }
  const std::vector<std::string> other = {
      "",
      "argon2id$v=19$m=8,t=1,p=1",    // no leading dollar
      "$",
      "$Argon2id",                    // upper case in the id
      "$" + std::string(33, 'a'),     // id too long
      "$argon2id$v=019",              // a number with a leading zero
      "$argon2id$v=",
      "$argon2id$v=99999999999",
      "$argon2id$$c2FsdA",            // an empty field
      "$argon2id$m=1,m=2",            // a parameter twice
      "$argon2id$m=",
      "$argon2id$=1",
      "$argon2id$M=1",
      "$argon2id$m=1,",
      "$argon2id$m=1$c2FsdA$aGFzaA$more",
      "$argon2id$m=1$sa lt",
      "$argon2id$m=1$c2FsdA$",        // an empty hash
      "$argon2id$m=1$c2FsdA$A",       // no byte count gives one character
      "$argon2id$m=1$c2FsdA$AB",      // unused bits set
      "$argon2id$m=1$c2FsdA$aGFzaA==",
      "$argon2id$m=1$c2FsdA$aGF.aA",
  };
  for (const auto& text : other) EXPECT_FALSE(parse_phc_string(text).has_value()) << text;
}

TEST(Phc, B64) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"}, {"\xFB\xEF", "++8"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(encode_b64(bytes), text);
    EXPECT_EQ(decode_b64(text), std::optional<std::string>(bytes)) << text;
  }
  for (std::string bad : {"Zg=", "Zg==", "Zh", "Z", "Zm9v!", "Zm9-", "Zm.v"}) EXPECT_FALSE(decode_b64(bad)) << bad;
}

TEST(Phc, Decimals) {
  EXPECT_EQ(parse_phc_decimal("0"), std::optional<std::uint32_t>(0));
  EXPECT_EQ(parse_phc_decimal("4294967295"), std::optional<std::uint32_t>(4294967295u));
  for (std::string bad : {"", "00", "01", "4294967296", "-1", "+1", "1e3", "x"}) EXPECT_FALSE(parse_phc_decimal(bad)) << bad;
}

}  // namespace
}  // namespace orvik
