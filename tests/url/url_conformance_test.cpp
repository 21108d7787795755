// The parser against the web-platform-tests URL conformance files.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "url/url.hpp"

namespace {

using nlohmann::json;
using orvik::url::parse;
using orvik::url::Url;

// The cases kept beside this test.
std::string data_dir() { return ORVIK_URL_DATA_DIR "/"; }

// A missing file yields a null json, which the callers' is_array check reports with the folder
// name; malformed JSON makes json::parse throw.
json load(const std::string& name) {
  std::ifstream file(data_dir() + name, std::ios::binary);
  if (!file) return json();
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

// Cases that cannot pass, each with its reason. Keep it empty if at all possible.
const std::set<std::string> kKnownDifferences = {};

// An absent port serialises as an empty string, which matches the conformance files' port field.
std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : std::string(); }

// Compares one parsed URL with the expected parts; returns "" or what differs.
std::string compare(const Url& url, const json& c) {
  std::string diff;
  // Only keys present in the case are compared, and every mismatch is appended so that one failure
  // lists every differing part.
  auto check = [&](const char* key, const std::string& actual) {
    if (!c.contains(key)) return;
    std::string expected = c[key].get<std::string>();
    if (expected != actual) diff += std::string(" ") + key + ": got \"" + actual + "\" expected \"" + expected + "\";";
  };
  check("href", url.href());
  // The files write the protocol with its trailing colon and the host with its port, so both are
  // rebuilt that way here.
  check("protocol", url.scheme() + ":");
  check("username", url.username());
  check("password", url.password());
  check("host", url.host_and_port());
  check("hostname", url.host().value_or(""));
  check("port", port_text(url));
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  return diff;
}

TEST(UrlConformance, UrlTestData) {
  json cases = load("urltestdata.json");
  ASSERT_TRUE(cases.is_array()) << "urltestdata.json not found under " << data_dir();
  int run = 0;
  for (const auto& c : cases) {
    // Plain strings in the array are comments and are skipped, and run counts only real cases. The
    // final check that more than 800 ran guards against an empty or truncated file.
    if (!c.is_object()) continue;  // comments
    std::string input = c["input"].get<std::string>();
    if (kKnownDifferences.count(input)) continue;
    ++run;
    std::optional<Url> base;
    if (c.contains("base") && !c["base"].is_null()) {
      base = parse(c["base"].get<std::string>());
      // A base that fails to parse would make the case meaningless, so this stops the test.
      ASSERT_TRUE(base.has_value()) << "base did not parse: " << c["base"];
    }
    auto url = parse(input, base ? &*base : nullptr);
    bool expect_failure = c.value("failure", false);
    if (expect_failure) {
      // The streamed message is only evaluated when the check fails, which is exactly when url
      // holds a value.
      EXPECT_FALSE(url.has_value()) << "input " << json(input) << " base " << c.value("base", json()) << " should fail, got "
                                    << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "input " << json(input) << " base " << c.value("base", json()) << " failed, expected "
                    << c["href"];
      continue;
    }
    std::string diff = compare(*url, c);
    EXPECT_TRUE(diff.empty()) << "input " << json(input) << " base " << c.value("base", json()) << ":" << diff;

    // The serialisation parses back to itself.
    auto again = parse(url->href());
    if (again) {
      EXPECT_EQ(again->href(), url->href()) << "reparse of " << json(url->href());
    }
  }
  EXPECT_GT(run, 800);
}

TEST(UrlConformance, ToAscii) {
  json cases = load("toascii.json");
  ASSERT_TRUE(cases.is_array()) << "toascii.json not found under " << data_dir();
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    std::string input = c["input"].get<std::string>();
    if (kKnownDifferences.count(input)) continue;
    // A null output marks a host that must be rejected.
    bool expect_failure = c["output"].is_null();
    std::string expected = expect_failure ? std::string() : c["output"].get<std::string>();

    // As a host of a special URL.
    auto url = parse("https://" + input + "/x");
    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << "host " << json(input) << " should fail, got " << url->href();
    } else if (!url) {
      ADD_FAILURE() << "host " << json(input) << " failed, expected " << json(expected);
    } else {
      EXPECT_EQ(url->host().value_or(""), expected) << "host " << json(input);
      EXPECT_EQ(url->pathname(), "/x") << "host " << json(input);
    }

    // Through domain to ASCII itself.
    auto ascii = orvik::url::domain_to_ascii(input);
    // The "<failure>" marker lets success and failure be checked in a single comparison.
    EXPECT_EQ(ascii.value_or("<failure>"), expect_failure ? "<failure>" : expected) << "domain_to_ascii " << json(input);
  }
}

// The base's mixed-case host is lower-cased. Relative inputs inherit scheme, credentials, host and
// port, and too many ".." segments stop at the root. A scheme-relative "//other.org" replaces the
// whole authority and gets the path "/". Percent-encoded dots count as a ".." segment, and an
// absolute URL ignores the base.
TEST(UrlParser, ResolvesAgainstABaseAndKeepsItsPieces) {
  auto base = parse("https://user:pw@Example.COM:8443/a/b/c?q=1#frag");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->href(), "https://user:pw@example.com:8443/a/b/c?q=1#frag");
  EXPECT_EQ(base->href_without_fragment(), "https://user:pw@example.com:8443/a/b/c?q=1");
  EXPECT_EQ(base->port_or_default(), 8443);
  EXPECT_TRUE(base->is_special());

  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"d", "https://user:pw@example.com:8443/a/b/d"},
      {"../../../../x", "https://user:pw@example.com:8443/x"},
      {"?z", "https://user:pw@example.com:8443/a/b/c?z"},
      {"#g", "https://user:pw@example.com:8443/a/b/c?q=1#g"},
      {"//other.org", "https://other.org/"},
      {"/%2e%2E/./y/", "https://user:pw@example.com:8443/y/"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input, &*base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }

  auto plain = parse("http://example.org");
  ASSERT_TRUE(plain);
  // With no port written, port_or_default falls back to the scheme's default, 80 for http.
  EXPECT_EQ(plain->port_or_default(), 80);
  plain->clear_fragment();
  auto opaque = parse("sc:x");
  ASSERT_TRUE(opaque);
  // An opaque non-special URL such as "sc:x" has no host and no default port.
  EXPECT_FALSE(opaque->port_or_default().has_value());
  EXPECT_FALSE(opaque->host().has_value());
  EXPECT_FALSE(opaque->is_special());
}

TEST(UrlParser, InvalidUtf8IsReadAsReplacementCharacters) {
  auto url = parse(std::string("https://example.org/a\xFF\xC3"));
  ASSERT_TRUE(url);
  // In the path, each ill-formed byte is read as U+FFFD and then percent-encoded as its three
  // UTF-8 bytes.
  EXPECT_EQ(url->pathname(), "/a%EF%BF%BD%EF%BF%BD");
  // In a host, raw ill-formed bytes and a percent-encoded byte that decodes to invalid UTF-8 both
  // make parsing fail.
  EXPECT_FALSE(parse(std::string("https://ex\xFF" "ample.org/")));
  EXPECT_FALSE(parse("https://ex%FFample.org/"));
}

}  // namespace
