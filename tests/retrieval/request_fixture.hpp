#pragma once
// Each page-request test starts with no proxy variables set and gets back the
// environment it found.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "retrieval/page_request.hpp"
#include "retrieval/test_server.hpp"

namespace orvik::testing {

inline constexpr const char* kProxyVariables[] = {
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
    "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD",
};

class PageRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  static void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  // Short limits so that time-limit cases run in a fraction of a second; cases
  // about something else keep a margin for a loaded machine.
  static RequestLimits quick_limits(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000),
                                    std::uint32_t max_redirects = 5) {
    return RequestLimits{timeout, max_redirects, std::chrono::milliseconds(50)};
  }

  static std::string error_of(const Result<FetchedPage>& r) { return r.ok() ? "<no error>" : r.error(); }
  static std::string href_of(const Result<url::Url>& r) { return r.ok() ? r->href() : "<error> " + r.error(); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orvik::testing
