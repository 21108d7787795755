// Where the application keeps its data on this platform.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/app_data_dir.hpp"
#include "shell/shell.hpp"

namespace orvik::shell {
namespace {

// The application identifier; every expected path ends with it as the last component.
constexpr const char* kId = "com.orvik.bookmarks";

TEST(AppDataDir, FollowsTheXdgRules) {
  // Each case passes XDG_DATA_HOME, HOME and the account's home to resolve_app_data_dir directly,
  // so the rules are checked without changing the process environment.
  struct Case {
    const char* label;
    const char* xdg;
    const char* home;
    std::optional<std::string> account;
    const char* expected;  // null: "unknown path"
  };
  // The order is: an absolute, non-empty XDG_DATA_HOME; then HOME plus .local/share; then the
  // account's home plus .local/share. Relative values count as absent, so "x", "home" and "acct"
  // together give the error.
  const Case cases[] = {
      {"XDG_DATA_HOME wins", "/data", "/home/ann", "/home/acct", "/data/com.orvik.bookmarks"},
      {"XDG_DATA_HOME without a home", "/data/", nullptr, std::nullopt, "/data/com.orvik.bookmarks"},
      {"unset XDG_DATA_HOME", nullptr, "/home/ann", std::nullopt, "/home/ann/.local/share/com.orvik.bookmarks"},
      {"empty XDG_DATA_HOME", "", "/home/ann", std::nullopt, "/home/ann/.local/share/com.orvik.bookmarks"},
      {"relative XDG_DATA_HOME is ignored", "data", "/home/ann", std::nullopt,
       "/home/ann/.local/share/com.orvik.bookmarks"},
      {"no HOME: the account's home", nullptr, nullptr, "/home/acct", "/home/acct/.local/share/com.orvik.bookmarks"},
      {"empty HOME: the account's home", nullptr, "", "/home/acct", "/home/acct/.local/share/com.orvik.bookmarks"},
      {"no home at all", nullptr, nullptr, std::nullopt, nullptr},
      {"relative homes only", "x", "home", "acct", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto dir = resolve_app_data_dir(kId, c.xdg, c.home, c.account);
    if (c.expected) {
      ASSERT_TRUE(dir.ok()) << dir.error();
      // lexically_normal lets "/data/" joined with the id compare equal to
      // "/data/com.orvik.bookmarks".
      EXPECT_EQ(dir->lexically_normal(), std::filesystem::path(c.expected));
    } else {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error(), "unknown path");
    }
  }
}

TEST(AppDataDir, ReadsTheProcessEnvironment) {
  // The old value is saved and put back before any assertion, because a failing ASSERT returns
  // early and would otherwise leave the changed value for later tests.
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_DATA_HOME", "/tmp/orvik-xdg", 1);
  auto dir = app_data_dir(kId);
  if (previous) {
    setenv("XDG_DATA_HOME", previous->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, std::filesystem::path("/tmp/orvik-xdg/com.orvik.bookmarks"));
}

}  // namespace
}  // namespace orvik::shell
