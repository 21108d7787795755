// URL resolution, credentials on redirects and proxies from the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "retrieval/request_fixture.hpp"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::TestServer;
using testing::http_response;
using testing::redirect_response;

class ResolveUrlTest : public testing::PageRequestTest {};

TEST_F(ResolveUrlTest, FinalAddressWhateverTheStatus) {
  TestServer server;
  server.on("/ok", http_response(200, "OK", {}, "body"));
  server.on("/missing", http_response(404, "Not Found"));
  server.on("/broken", http_response(500, "Internal Server Error"));
  server.on("/moved", redirect_response(301, "/landing?x=1#part"));
  server.on("/landing?x=1", http_response(200, "OK"));
  server.on("/to-ftp", redirect_response(302, "ftp://files.example.com/x"));
  server.on("/no-location", http_response(302, "Found"));
  server.on("/silent", [](Exchange& ex) { ex.hold(); });
  // Only the head matters: a body that never finishes does not hold the answer back.
  server.on("/stalled-body", [](Exchange& ex) {
    ex.send("HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\npart");
    ex.hold();
  });
  server.on("/hello", [](Exchange& ex) {
    ex.send("HTTP/1.1 100 Continue\r\n\r\n");
    ex.send(redirect_response(307, "/ok"));
  });
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/x";
  const std::vector<std::pair<std::string, std::string>> cases{
      {server.url("/ok"), server.url("/ok")},
      {server.url("/ok#frag"), server.url("/ok")},
      {server.url("/missing"), server.url("/missing")},
      {server.url("/broken"), server.url("/broken")},
      {server.url("/moved"), server.url("/landing?x=1")},
      {server.url("/to-ftp#a"), server.url("/to-ftp")},
      {server.url("/no-location"), server.url("/no-location")},
      {server.url("/silent"), server.url("/silent")},
      {server.url("/stalled-body"), server.url("/stalled-body")},
      {server.url("/hello"), server.url("/ok")},
      {closed, closed},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(href_of(resolve_url(input, quick_limits(500ms))), expected);
  }
}

TEST_F(ResolveUrlTest, FollowsTenRedirectsButNotEleven) {
  for (int hops : {10, 11}) {
    SCOPED_TRACE(hops);
    TestServer server;
    for (int i = hops; i > 0; --i) {
      server.on("/r" + std::to_string(i), redirect_response(302, i == 1 ? "/end" : "/r" + std::to_string(i - 1)));
    }
    server.on("/end", http_response(200, "OK"));
    std::string start = server.url("/r" + std::to_string(hops));
    auto resolved = resolve_url(start);
    EXPECT_EQ(href_of(resolved), hops == 10 ? server.url("/end") : start);
    EXPECT_EQ(server.requests().size(), 11u);
  }
}

TEST_F(ResolveUrlTest, NormalisingComesFirst) {
  auto empty = resolve_url("  ");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "A URL is required");
  auto ftp = resolve_url("ftp://example.com/");
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error(), "Only http and https URLs are supported");
}

// Runs one of the two operations and answers the error text or the final URL.
std::string run(bool fetch, const std::string& url, const RequestLimits& limits) {
  if (fetch) {
    auto page = fetch_page(url, FetchPurpose::Metadata, limits);
    return page.ok() ? page->final_url.href() : page.error();
  }
  auto resolved = resolve_url(url, limits);
  return resolved.ok() ? resolved->href() : resolved.error();
}

TEST_F(ResolveUrlTest, AuthorizationStaysWithinTheOrigin) {
  for (bool fetch : {true, false}) {
    SCOPED_TRACE(fetch ? "fetch_page" : "resolve_url");
    TestServer a;
    TestServer b;
    const std::string a_port = std::to_string(a.port());
    a.on("/start", redirect_response(302, "/same"));
    a.on("/same", redirect_response(302, b.url("/other-port")));
    b.on("/other-port", redirect_response(302, a.url("/back")));
    a.on("/back", http_response(200, "OK"));
    a.on("/start-host", redirect_response(302, "http://localhost:" + a_port + "/other-host"));
    a.on("/other-host", http_response(200, "OK"));

    const std::string with_credentials = "http://user:p%40ss%20w@127.0.0.1:" + a_port;
    EXPECT_EQ(run(fetch, with_credentials + "/start", quick_limits()), a.url("/back"));
    EXPECT_EQ(run(fetch, with_credentials + "/start-host", quick_limits()),
              "http://localhost:" + a_port + "/other-host");

    std::map<std::string, std::optional<std::string>> seen;
    for (const auto& r : a.requests()) seen[r.target] = r.header("authorization");
    for (const auto& r : b.requests()) seen[r.target] = r.header("authorization");
    const std::optional<std::string> basic = "Basic dXNlcjpwQHNzIHc=";
    EXPECT_EQ(seen.at("/start"), basic);
    EXPECT_EQ(seen.at("/same"), basic);
    EXPECT_EQ(seen.at("/other-port"), std::nullopt);
    // Once dropped it stays dropped, also back on the first origin.
    EXPECT_EQ(seen.at("/back"), std::nullopt);
    EXPECT_EQ(seen.at("/start-host"), basic);
    EXPECT_EQ(seen.at("/other-host"), std::nullopt);
  }
}

TEST_F(ResolveUrlTest, CredentialsNeverShowInTexts) {
  TestServer server;
  const std::string port = std::to_string(server.port());
  server.on("/ftp", redirect_response(302, "ftp://user:s3cret@files.example.com/x"));
  server.on("/loop", redirect_response(302, "http://ann:s3cret@127.0.0.1:" + port + "/loop"));
  server.on("/silent", [](Exchange& ex) { ex.hold(); });
  server.on("/page", http_response(200, "OK"));
  const std::string closed = std::to_string(testing::closed_port());
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://user:s3cret@127.0.0.1:" + closed + "/x",
       "Could not fetch page details: error sending request for url (http://127.0.0.1:" + closed + "/x)"},
      {"http://user:s3cret@127.0.0.1:" + port + "/ftp",
       "Could not fetch page details: builder error for url (ftp://files.example.com/x)"},
      {"http://user:s3cret@127.0.0.1:" + port + "/loop", "The page redirected too many times"},
      {"http://user:s3cret@127.0.0.1:" + port + "/silent", "The page took too long to respond"},
      // A successful answer names the page without them.
      {"http://user:s3cret@127.0.0.1:" + port + "/page", "http://127.0.0.1:" + port + "/page"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(run(true, input, quick_limits(400ms)), expected);
  }
  // Credentials in a location are not sent either: the loop keeps the first URL's.
  int loops = 0;
  for (const auto& r : server.requests()) {
    if (r.target != "/loop") continue;
    ++loops;
    EXPECT_EQ(r.header("authorization"), "Basic dXNlcjpzM2NyZXQ=");
  }
  EXPECT_EQ(loops, 6);
  EXPECT_EQ(run(false, "http://user:s3cret@127.0.0.1:" + port + "/page", quick_limits()),
            "http://127.0.0.1:" + port + "/page");
  // A failed resolution answers the normalised input as it was, credentials included.
  EXPECT_EQ(run(false, "http://user:s3cret@127.0.0.1:" + closed + "/x", quick_limits()),
            "http://user:s3cret@127.0.0.1:" + closed + "/x");
}

struct ProxyCase {
  std::string name;
  std::map<std::string, std::string> env;  // "PROXY" stands for the test proxy, "DEAD" for a closed port
  bool https_target;
  bool via_proxy;
};

TEST_F(ResolveUrlTest, ProxiesComeOnlyFromTheNamedVariables) {
  const std::vector<ProxyCase> cases{
      {"no variables", {}, false, false},
      {"HTTP_PROXY", {{"HTTP_PROXY", "PROXY"}}, false, true},
      {"http_proxy", {{"http_proxy", "PROXY"}}, false, true},
      {"upper case wins", {{"HTTP_PROXY", "PROXY"}, {"http_proxy", "DEAD"}}, false, true},
      {"ALL_PROXY", {{"ALL_PROXY", "PROXY"}}, false, true},
      {"all_proxy", {{"all_proxy", "PROXY"}}, false, true},
      {"HTTP_PROXY before ALL_PROXY", {{"HTTP_PROXY", "PROXY"}, {"ALL_PROXY", "DEAD"}}, false, true},
      {"HTTP_PROXY under CGI", {{"HTTP_PROXY", "PROXY"}, {"REQUEST_METHOD", "GET"}}, false, false},
      {"http_proxy under CGI", {{"http_proxy", "PROXY"}, {"REQUEST_METHOD", "POST"}}, false, false},
      {"ALL_PROXY under CGI", {{"ALL_PROXY", "PROXY"}, {"REQUEST_METHOD", "GET"}}, false, true},
      {"NO_PROXY names the host", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "example.org,127.0.0.1"}}, false, false},
      {"no_proxy star", {{"HTTP_PROXY", "PROXY"}, {"no_proxy", "*"}}, false, false},
      {"NO_PROXY names another host", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "example.org"}}, false, true},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", "PROXY"}}, false, false},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "PROXY"}}, true, true},
      {"https_proxy for https", {{"https_proxy", "PROXY"}}, true, true},
      {"ALL_PROXY for https", {{"ALL_PROXY", "PROXY"}}, true, true},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", "PROXY"}}, true, false},
  };
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer site;
    site.on("/page", http_response(200, "OK", {}, "direct"));
    TestServer proxy;
    proxy.otherwise([](Exchange& ex) {
      if (ex.request().method == "CONNECT") {
        ex.send("HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
      } else {
        ex.send(http_response(200, "OK", {}, "via proxy"));
      }
    });
    for (const char* name : testing::kProxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : c.env) {
      set_env(name.c_str(), value == "PROXY" ? proxy.origin() : value == "DEAD" ? dead : value);
    }
    const std::string target = c.https_target ? "https://127.0.0.1:" + std::to_string(site.port()) + "/page"
                                              : site.url("/page");
    auto page = fetch_page(target, FetchPurpose::Metadata, quick_limits(2s));
    auto seen = proxy.requests();
    if (!c.via_proxy) {
      EXPECT_TRUE(seen.empty());
      if (!c.https_target) {
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ(page->body, "direct");
      }
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    if (c.https_target) {
      EXPECT_EQ(seen[0].method, "CONNECT");
      EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(site.port()));
      // The tunnel was refused: an ordinary send failure.
      EXPECT_EQ(error_of(page), "Could not fetch page details: error sending request for url (" + target + ")");
    } else {
      EXPECT_EQ(seen[0].method, "GET");
      EXPECT_EQ(seen[0].target, target);
      EXPECT_EQ(seen[0].header("user-agent"), std::string(browser_request_headers()[1].value));
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(page->body, "via proxy");
      EXPECT_EQ(page->final_url.href(), target);
      EXPECT_TRUE(site.requests().empty());
    }
  }
}

}  // namespace
}  // namespace orvik
