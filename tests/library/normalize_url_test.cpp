#include "library/normalize_url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store/text.hpp"

namespace {

using orvik::normalize_url;

constexpr const char* kRequired = "A URL is required";
constexpr const char* kOnlyHttp = "Only http and https URLs are supported";
constexpr const char* kInvalid = "That URL does not look valid";

struct Case {
  const char* input;
  const char* href;   // expected text, or nullptr when it fails
  const char* error;  // expected refusal
};

TEST(NormalizeUrl, TableOfInputs) {
  const Case cases[] = {
      // Bare domains get https and a "/" path, in lower case.
      {"  Example.COM  ", "https://example.com/", nullptr},
      {"\t\n example.com\u3000", "https://example.com/", nullptr},
      {"http://EXAMPLE.org/Path", "http://example.org/Path", nullptr},
      // The fragment goes, the query and letter case stay.
      {"https://example.com/A/b?Q=1#Frag", "https://example.com/A/b?Q=1", nullptr},
      {"https://example.com/page#", "https://example.com/page", nullptr},
      {"https://example.com/page?", "https://example.com/page?", nullptr},
      {"example.com/dir/", "https://example.com/dir/", nullptr},
      {"example.com/dir", "https://example.com/dir", nullptr},
      // Default ports go, others stay.
      {"example.com:443/path", "https://example.com/path", nullptr},
      {"example.com:8080/path", "https://example.com:8080/path", nullptr},
      {"http://example.com:80/", "http://example.com/", nullptr},
      {"http://example.com:443/", "http://example.com:443/", nullptr},
      // Canonical host forms.
      {"Bücher.de", "https://xn--bcher-kva.de/", nullptr},
      {"0x7f.1", "https://127.0.0.1/", nullptr},
      {"[2001:DB8:0:0:0:0:0:1]:8443", "https://[2001:db8::1]:8443/", nullptr},
      // Dot segments and encoding.
      {"example.com/a/./b/../c", "https://example.com/a/c", nullptr},
      {"example.com/a b", "https://example.com/a%20b", nullptr},
      {"https://user:secret@example.com/", "https://user:secret@example.com/", nullptr},
      // Refusals.
      {"", nullptr, kRequired},
      {" \t\r\n \u00A0", nullptr, kRequired},
      {"HTTP://example.com", nullptr, kOnlyHttp},
      {"Https://example.com", nullptr, kOnlyHttp},
      {"ftp://example.com/file", nullptr, kOnlyHttp},
      {"javascript://alert(1)", nullptr, kOnlyHttp},
      {"http://", nullptr, kInvalid},
      {"https://", nullptr, kInvalid},
      {"https://exa mple.com", nullptr, kInvalid},
      {"mailto:someone", nullptr, kInvalid},
      {"example.com:99999", nullptr, kInvalid},
      {"https://[::1", nullptr, kInvalid},
  };
  for (const auto& c : cases) {
    auto result = normalize_url(c.input);
    if (c.href != nullptr) {
      ASSERT_TRUE(result.ok()) << c.input << ": " << result.error();
      EXPECT_EQ(result->href(), c.href) << c.input;
      EXPECT_FALSE(result->fragment().has_value()) << c.input;
    } else {
      ASSERT_FALSE(result.ok()) << c.input << " gave " << result->href();
      EXPECT_EQ(result.error(), c.error) << c.input;
    }
  }
}

TEST(NormalizeUrl, NormalisingTwiceChangesNothing) {
  const char* inputs[] = {"Example.com", "http://EXAMPLE.com:8080/a/../b?x=1#y", "bücher.de/ä ö?q=ü",
                          "https://[::ffff:1.2.3.4]/", "example.com/%7Efoo/", "https://example.com/a?"};
  for (const char* input : inputs) {
    auto first = normalize_url(input);
    ASSERT_TRUE(first.ok()) << input;
    auto second = normalize_url(first->href());
    ASSERT_TRUE(second.ok()) << input;
    EXPECT_EQ(second->href(), first->href()) << input;
  }
}

TEST(NormalizeUrl, HostFeedsTheSiteLabel) {
  auto url = normalize_url("WWW.Example.COM/x");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host(), "www.example.com");
  EXPECT_EQ(orvik::site_label(url->host()), "example.com");
  auto wwwless = normalize_url("wwwexample.com");
  ASSERT_TRUE(wwwless.ok());
  EXPECT_EQ(orvik::site_label(wwwless->host()), "wwwexample.com");
}

}  // namespace
