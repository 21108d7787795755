// Page details over the network: a local server's pages, redirects, bodies that
// are not UTF-8 or not HTML, and the download's failures passed on unchanged.
#include "retrieval/metadata_fetch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "retrieval/request_fixture.hpp"
#include "retrieval/tls_server.hpp"
#include "store/records_json.hpp"

// Expected details name only the fields a page gives; the rest stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::redirect_response;

// Each test gets its own local server. json_or_error turns a fetch result into one string, so a
// single comparison checks both success and failure.
class MetadataFetchTest : public testing::PageRequestTest {
 protected:
  testing::TestServer server;
  // A success becomes the record's compact JSON and a failure becomes its message prefixed with
  // "<error> ", so the two can never compare equal. A wrong message or an unexpected success also
  // shows in the failure output.
  static std::string json_or_error(const Result<PageMetadata>& r) {
    return r.ok() ? to_compact_json(*r) : "<error> " + r.error();
  }
};

TEST_F(MetadataFetchTest, PagesGiveTheirDetailsUnderTheirFinalAddress) {
  const std::string host = "127.0.0.1";
  // The redirect target carries a fragment, but the route below is registered without it. The
  // expected url lacks it too, so the fragment is neither sent nor kept.
  server.on("/start", redirect_response(301, "/final?q=1#section"));
  // " Final  page " collapses to "Final page", and the relative icon href resolves against the
  // final address, not the one first requested.
  server.on("/final?q=1", http_response(200, "OK", {{"content-type", "text/html; charset=utf-8"}},
                                        "<title> Final  page </title><link rel=icon href=/i.ico>"));
  // Each lone high byte in this body is expected back as a replacement character.
  server.on("/latin1", http_response(200, "OK", {{"content-type", "text/html; charset=iso-8859-1"}},
                                     "<meta name=description content='Caf\xE9 cr\xE8me'>"));
  // The body holds no title, so the title falls back to the host.
  server.on("/plain", http_response(200, "OK", {{"content-type", "text/plain"}}, "<just> some text"));
  // A 204 without a body still succeeds, with only url, domain and the host as title.
  server.on("/empty", http_response(204, "No Content"));

  struct Case {
    const char* path;
    PageMetadata expected;
  };
  const Case cases[] = {
      {"/start", {.url = server.url("/final?q=1"), .title = "Final page", .favicon_url = server.url("/i.ico")}},
      // The declared character set is not consulted.
      {"/latin1", {.url = server.url("/latin1"), .title = host, .description = "Caf\xEF\xBF\xBD cr\xEF\xBF\xBDme"}},
      {"/plain", {.url = server.url("/plain"), .title = host}},
      {"/empty", {.url = server.url("/empty"), .title = host}},
  };
  // Each case is copied so its domain can be filled in without touching the const array.
  for (auto c : cases) {
    SCOPED_TRACE(c.path);
    c.expected.domain = host;
    EXPECT_EQ(json_or_error(fetch_page_metadata(server.url(c.path))), to_compact_json(c.expected));
  }
}

TEST_F(MetadataFetchTest, DownloadFailuresPassUnchanged) {
  server.on("/missing", http_response(404, "Not Found"));
  // One byte over 3,000,000 is refused as too large.
  server.on("/huge", http_response(200, "OK", {}, std::string(3'000'001, 'a')));
  // The 16-byte title plus padding makes exactly 3,000,000 bytes. This body is accepted, so the
  // limit is inclusive.
  server.on("/limit", http_response(200, "OK", {}, "<title>t</title>" + std::string(3'000'000 - 16, ' ')));
  EXPECT_EQ(json_or_error(fetch_page_metadata(server.url("/missing"))), "<error> The page returned HTTP 404 Not Found");
  EXPECT_EQ(json_or_error(fetch_page_metadata(server.url("/huge"))),
            "<error> The page is too large for metadata extraction (the limit is 3 MB)");
  auto at_limit = fetch_page_metadata(server.url("/limit"));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->title, "t");
  // The input is trimmed first, so an all-blank address counts as missing.
  EXPECT_EQ(json_or_error(fetch_page_metadata("  ")), "<error> A URL is required");
  EXPECT_EQ(json_or_error(fetch_page_metadata("ftp://example.com/")), "<error> Only http and https URLs are supported");
}

TEST_F(MetadataFetchTest, AnAddressWithoutSchemeIsFetchedOverHttps) {
  testing::TlsServer tls;
  RequestLimits trusting = quick_limits(5s);
  // The server's own certificate is passed as the root certificates, so its TLS handshake can
  // succeed.
  trusting.root_certificates = tls.certificate_pem();
  const std::string address = "127.0.0.1:" + std::to_string(tls.port()) + "/page";
  auto m = fetch_page_metadata(" " + address, trusting);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->url, "https://" + address);
  // The title falls back to the host without its port.
  EXPECT_EQ(m->title, "127.0.0.1");
}

}  // namespace
}  // namespace orvik
