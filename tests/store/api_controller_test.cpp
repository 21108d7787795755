/*
 * Checks the API server settings in three ways: how an ApiServerPreference is validated and
 * normalised, how it is loaded from a JSON preference file, and how its status is shown as a URL
 * and as JSON. Loading falls back to the default preference on any fault and leaves the file
 * untouched. The tests also cover the lock-guarded state that copies of an ApiServerController
 * share. Each case table is walked in a loop, and the input text is streamed into the failure
 * message so a failing row can be told apart.
 */
#include "store/api_controller.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

// The port is checked before the interface, so a bad interface with port 0 still gives the port
// message. White space around the interface is trimmed, including multi-byte Unicode spaces, and
// an empty result becomes localhost. Inner spaces, tabs, schemes and slashes are refused.
TEST(ApiSettings, ValidationChecksAndNormalises) {
  struct Case {
    ApiServerPreference in;
    const char* error;  // null: accepted
    // Expected interface after normalising; only read for accepted cases.
    const char* interface;
  };
  const char* port_text = "Choose a port between 1 and 65535";
  const char* interface_text = "Enter an interface or host name such as localhost, 127.0.0.1, or 0.0.0.0";
  const Case cases[] = {
      {{1, true, "localhost", 0}, port_text, nullptr},
      {{1, true, "  a b  ", 0}, port_text, nullptr},  // the port is checked first
      {{1, true, "   ", 1}, nullptr, "localhost"},
      {{1, true, "", 1}, nullptr, "localhost"},
      {{1, true, " 127.0.0.1 ", 1}, nullptr, "127.0.0.1"},
      {{1, true, "\xE3\x80\x80::1\xC2\xA0", 1}, nullptr, "::1"},  // Unicode white space trimmed
      {{1, true, "LOCALHOST", 1}, nullptr, "LOCALHOST"},
      {{1, true, "[::1]", 1}, nullptr, "[::1]"},
      {{1, true, "my host", 1}, interface_text, nullptr},
      {{1, true, "my\xC2\xA0host", 1}, interface_text, nullptr},
      {{1, true, "a\tb", 1}, interface_text, nullptr},
      {{1, true, "http://localhost", 1}, interface_text, nullptr},
      {{1, true, "//localhost", 1}, interface_text, nullptr},
      {{1, true, "localhost/", 1}, interface_text, nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_api_settings(c.in);
    // A set error text means the case must fail with exactly that message; otherwise the stored
    // interface is compared with the normalised one.
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.in.interface;
      EXPECT_EQ(r.error(), c.error) << c.in.interface;
    } else {
      ASSERT_TRUE(r.ok()) << c.in.interface << ": " << r.error();
      EXPECT_EQ(r->interface, c.interface);
    }
  }
  // The version field is not taken from the input: 7 comes back as 1, while enabled, interface and
  // port pass through unchanged.
  auto versioned = validate_api_settings({7, true, "x", 5});
  EXPECT_EQ(*versioned, (ApiServerPreference{1, true, "x", 5}));
}

// Missing fields are filled in, so a file with only enabled gives localhost and 9876, and unknown
// keys are ignored. A wrong type, null, duplicate key, trailing value, byte-order mark, invalid
// UTF-8, out-of-range port or refused interface makes the whole file fall back to
// ApiServerPreference{}.
TEST(ApiSettings, LoadedFromTheFileOrDefaults) {
  struct Case {
    std::string text;
    ApiServerPreference expected;
  };
  const ApiServerPreference defaults{};
  const Case cases[] = {
      {"{\"enabled\": true}", {1, true, "localhost", 9876}},
      {"{\"version\": 7, \"enabled\": true, \"interface\": \" 0.0.0.0 \", \"port\": 8080}", {1, true, "0.0.0.0", 8080}},
      {"{\"interface\": \"  \", \"enabled\": true, \"extra\": 1}", {1, true, "localhost", 9876}},
      {"{\"enabled\": true, \"port\": 0}", defaults},
      {"{\"enabled\": true, \"interface\": \"two words\"}", defaults},
      {"{\"enabled\": true, \"interface\": \"http://localhost\"}", defaults},
      {"{\"enabled\": true, \"port\": 70000}", defaults},
      {"{\"enabled\": \"yes\"}", defaults},
      {"{\"enabled\": true, \"interface\": null}", defaults},
      {"{\"enabled\": true, \"port\": 1, \"port\": 2}", defaults},
      {"{\"enabled\": true} {}", defaults},
      {"\xEF\xBB\xBF{\"enabled\": true}", defaults},
      {"{\"enabled\": true, \"interface\": \"h\xe9\"}", defaults},  // not UTF-8
      {"", defaults},
  };
  for (const auto& c : cases) {
    // Each case gets its own TempDir, so no file carries over between rows.
    TempDir dir;
    fs::path path = dir / "api-server-preference.json";
    write_file(path, c.text);
    ApiServerController controller = load_api_server_controller(path);
    EXPECT_EQ(*read_api_settings(controller), c.expected) << c.text;
    // The controller remembers the path it was loaded from even when the contents were rejected.
    EXPECT_EQ(controller.shared->preference_path, path);
    EXPECT_EQ(read_file(path), c.text);  // never rewritten
  }
}

// An absent file yields the default preference, no slot and no stored error, and loading must not
// create the file.
TEST(ApiSettings, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  fs::path path = dir / "api-server-preference.json";
  ApiServerController controller = load_api_server_controller(path);
  EXPECT_EQ(*read_api_settings(controller), ApiServerPreference{});
  EXPECT_EQ(controller.shared->preference_path, path);
  EXPECT_EQ(controller.shared->slot, nullptr);
  EXPECT_FALSE(read_api_error(controller)->has_value());
  EXPECT_FALSE(fs::exists(path));

  // A folder in the file's place counts as unreadable.
  fs::create_directory(path);
  EXPECT_EQ(*read_api_settings(load_api_server_controller(path)), ApiServerPreference{});
}

// The URL brackets a bare IPv6 address, so '::1' becomes '[::1]'. An already bracketed address and
// host names are kept as given, letter case included. The JSON keeps the key order enabled,
// interface, port, running, url, error, with null when there is no error.
TEST(ApiSettings, StatusUrlAndJson) {
  struct Case {
    const char* interface;
    const char* url;
  };
  const Case cases[] = {
      {"0.0.0.0", "http://0.0.0.0:9876"},
      {"::1", "http://[::1]:9876"},
      {"[::1]", "http://[::1]:9876"},
      {"localhost", "http://localhost:9876"},
      {"LOCALHOST", "http://LOCALHOST:9876"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_server_status({1, true, c.interface, 9876}, false, std::nullopt).url, c.url) << c.interface;
  }
  EXPECT_EQ(write_api_server_status(api_server_status({1, false, "localhost", 9876}, false, std::nullopt)),
            R"({"enabled":false,"interface":"localhost","port":9876,"running":false,"url":"http://localhost:9876","error":null})");
  EXPECT_EQ(write_api_server_status(api_server_status({1, true, "::1", 1}, true, "boom")),
            R"({"enabled":true,"interface":"::1","port":1,"running":true,"url":"http://[::1]:1","error":"boom"})");
}

// A copy of the controller shares its state: an error set through one handle and settings replaced
// through the other are seen by both. After both locks are poisoned, each accessor returns its
// lock's poisoned message instead of a value.
TEST(ApiSettings, PoisonedLocksAndSharedHandles) {
  ApiServerController controller;
  ApiServerController copy = controller;
  ASSERT_TRUE(set_api_error(controller, "bind failed").ok());
  EXPECT_EQ(*read_api_error(copy), OptionalText("bind failed"));
  ASSERT_TRUE(replace_api_settings(copy, {1, true, "::1", 80}).ok());
  EXPECT_EQ(*read_api_settings(controller), (ApiServerPreference{1, true, "::1", 80}));

  controller.shared->settings.poison_for_test();
  controller.shared->last_error.poison_for_test();
  EXPECT_EQ(read_api_settings(copy).error(), "Orvik API settings lock was poisoned");
  EXPECT_EQ(replace_api_settings(copy, {}).error(), "Orvik API settings lock was poisoned");
  EXPECT_EQ(set_api_error(copy, std::nullopt).error(), "Orvik API error lock was poisoned");
  EXPECT_EQ(read_api_error(copy).error(), "Orvik API error lock was poisoned");
}
