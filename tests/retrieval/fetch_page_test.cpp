// Page downloads against a scripted local server: statuses, size limits, time
// limits, redirects and the headers actually sent.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "retrieval/request_fixture.hpp"
#include "retrieval/tls_server.hpp"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::TestServer;
using testing::chunked;
using testing::http_response;
using testing::redirect_response;

// Adds nothing of its own to PageRequestTest; the tests use its helpers such as quick_limits and
// error_of.
class FetchPageTest : public testing::PageRequestTest {};

// The stock limits: the page client waits 30 s and follows 5 redirects; the resolution client
// waits 10 s and follows 10.
TEST_F(FetchPageTest, DefaultLimitsAreThoseOfThePageAndResolutionClients) {
  RequestLimits page = page_request_limits();
  EXPECT_EQ(page.timeout, 30s);
  EXPECT_EQ(page.max_redirects, 5u);
  EXPECT_EQ(page.retry_pause, 1s);
  RequestLimits resolution = resolution_limits();
  EXPECT_EQ(resolution.timeout, 10s);
  EXPECT_EQ(resolution.max_redirects, 10u);
  // Size limits are decimal byte counts, 3,000,000 and 50,000,000, matching the "3 MB" and "50 MB"
  // in the error texts.
  EXPECT_EQ(fetch_size_limit(FetchPurpose::Metadata), 3'000'000u);
  EXPECT_EQ(fetch_size_limit(FetchPurpose::SavedCopy), 50'000'000u);
}

// Every request, whether from fetch_page or resolve_url and including the repeat after 429, sends
// the same eight headers in the same order and never a cookie.
TEST_F(FetchPageTest, EveryRequestCarriesTheEightBrowserHeadersAndNoCookie) {
  TestServer server;
  // A cookie set on the first hop must not come back on the next one, nor on the repeat after 429.
  server.on("/start", http_response(302, "Found", {{"location", "/busy"}, {"set-cookie", "sid=abc; Path=/"}}));
  // busy_calls spans both clients: only the very first /busy answers 429 with a cookie, so
  // resolve_url's later visit gets 200.
  int busy_calls = 0;
  server.on("/busy", [&busy_calls](Exchange& ex) {
    ex.send(++busy_calls == 1 ? http_response(429, "Too Many Requests", {{"set-cookie", "x=1"}})
                              : http_response(200, "OK", {}, "done"));
  });
  auto page = fetch_page(server.url("/start"), FetchPurpose::Metadata, quick_limits());
  ASSERT_TRUE(page.ok()) << page.error();
  auto resolved = resolve_url(server.url("/start"), quick_limits());
  ASSERT_TRUE(resolved.ok());

  // Compared as an ordered list, so the order of the eight headers and the exact case of their
  // names both matter.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
      {"user-agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36"},
      {"accept-language", "en-US,en;q=0.9"},
      {"upgrade-insecure-requests", "1"},
      {"sec-fetch-dest", "document"},
      {"sec-fetch-mode", "navigate"},
      {"sec-fetch-site", "none"},
      {"sec-fetch-user", "?1"},
  };
  auto requests = server.requests();
  // fetch: start, busy (429), start, busy; resolve: start, busy.
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.method, "GET");
    // Host is left out of the list because it carries the server's port; it is checked on its own
    // below.
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& h : request.headers) {
      if (h.first != "Host") sent.push_back(h);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

// `answers` are served in turn, and the last one repeats once the list runs out.
struct StatusCase {
  std::string name;
  std::vector<std::string> answers;  // one per request, in order
  std::string expected;              // error text, or "ok:" and the body
  std::size_t requests;
};

// Status codes map to errors, and only a 429 earns one repeat of the request.
TEST_F(FetchPageTest, StatusesAndTheOneRepeatAfter429) {
  const std::string ok200 = http_response(200, "OK", {}, "hello");
  // retry-after 0 lets the repeat go without a wait.
  const std::string too_many = http_response(429, "Too Many Requests", {{"retry-after", "0"}});
  const std::vector<StatusCase> cases{
      {"plain 200", {ok200}, "ok:hello", 1},
      {"204 is an empty page", {http_response(204, "No Content", {}, "", false)}, "ok:", 1},
      {"404", {http_response(404, "Nope")}, "The page returned HTTP 404 Not Found", 1},
      {"500", {http_response(500, "Oops", {}, "trace")}, "The page returned HTTP 500 Internal Server Error", 1},
      {"418", {http_response(418, "Tea")}, "The page returned HTTP 418 I'm a teapot", 1},
      {"599 has no phrase", {http_response(599, "Custom")}, "The page returned HTTP 599 <unknown status code>", 1},
      {"300 is not followed", {http_response(300, "Choices", {{"location", "/elsewhere"}})},
       "The page returned HTTP 300 Multiple Choices", 1},
      {"302 without location", {http_response(302, "Found")}, "The page returned HTTP 302 Found", 1},
      {"429 then 200", {too_many, ok200}, "ok:hello", 2},
      {"429 twice", {too_many, too_many, ok200}, "The page returned HTTP 429 Too Many Requests", 2},
      {"429 then 503", {too_many, http_response(503, "Down")}, "The page returned HTTP 503 Service Unavailable", 2},
      {"429 then no answer", {too_many, ""}, "Could not fetch page details: error sending request for url (URL)", 2},
      {"no answer at all", {""}, "Could not fetch page details: error sending request for url (URL)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    std::size_t served = 0;
    server.on("/page?q=1", [&](Exchange& ex) {
      // Picks the answer for this request: with three answers, requests 0, 1 and 2 get answers 0,
      // 1 and 2, and any later request gets answer 2 again.
      const std::string& answer = c.answers.at(std::min(served++, c.answers.size() - 1));
      ex.send(answer);
    });
    auto page = fetch_page(server.url("/page?q=1"), FetchPurpose::Metadata, quick_limits());
    std::string expected = c.expected;
    // "(URL)" in an expected error is replaced with the real address; 5 is the length of "(URL)".
    if (auto at = expected.find("(URL)"); at != std::string::npos) {
      expected.replace(at, 5, "(" + server.url("/page?q=1") + ")");
    }
    // rfind at position 0 tests whether the expected text starts with "ok:".
    if (expected.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(page->body, expected.substr(3));
      // On success the final URL is the request's own, query string included.
      EXPECT_EQ(page->final_url.href(), server.url("/page?q=1"));
    } else {
      EXPECT_EQ(error_of(page), expected);
    }
    // The request count proves, for example, that "429 twice" stopped after two requests and never
    // reached its third answer.
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

// Spot-checks registered phrases and a few unregistered codes, then counts every code from 100 to
// 999 that has a phrase.
TEST_F(FetchPageTest, StatusPhrasesCoverTheRegisteredCodes) {
  const std::vector<std::pair<long, std::string>> samples{
      {100, "Continue"},        {103, "Early Hints"},       {203, "Non-Authoritative Information"},
      {226, "IM Used"},         {305, "Use Proxy"},          {308, "Permanent Redirect"},
      {413, "Payload Too Large"}, {414, "URI Too Long"},    {422, "Unprocessable Entity"},
      {425, "Too Early"},       {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},                {505, "HTTP Version Not Supported"},
      {508, "Loop Detected"},   {511, "Network Authentication Required"},
      {306, "<unknown status code>"}, {419, "<unknown status code>"}, {509, "<unknown status code>"},
  };
  for (const auto& [code, phrase] : samples) EXPECT_EQ(status_reason(code), phrase) << code;
  int with_phrase = 0;
  for (long code = 100; code <= 999; ++code) {
    if (status_reason(code) != "<unknown status code>") ++with_phrase;
  }
  // Exactly 62 codes in that range have a phrase.
  EXPECT_EQ(with_phrase, 62);
}

// The body reaches the caller as received, with no decoding by content-encoding or charset.
TEST_F(FetchPageTest, BodyIsDeliveredAsReceived) {
  TestServer server;
  // Bytes that are not valid gzip under a gzip label: nothing may try to decode them.
  const std::string bytes("\x1f\x8b\x00\xffnot really gzip\r\n\x00end", 24);
  server.on("/raw", http_response(200, "OK",
                                  {{"content-encoding", "gzip"}, {"content-type", "text/html; charset=latin1"},
                                   {"transfer-encoding", "chunked"}},
                                  "", false) +
                        chunked(bytes, 5));
  auto page = fetch_page(server.url("/raw"), FetchPurpose::SavedCopy, quick_limits());
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->body, bytes);
  // No Accept-Encoding is sent, so the server has no cause to compress.
  EXPECT_FALSE(server.requests().at(0).header("accept-encoding").has_value());
}

// One size case: Declared sends Content-Length and the body, DeclaredOnly only announces the
// length, Chunked frames the body in chunks, and UntilClose sends the body without a declared
// length.
struct SizeCase {
  std::string name;
  FetchPurpose purpose;
  std::size_t length;
  enum Framing { Declared, DeclaredOnly, Chunked, UntilClose } framing;
  bool accepted;
};

// Each limit is tested at exactly its size and at one byte more, under each way a body can be
// framed.
TEST_F(FetchPageTest, SizeLimitsWithAndWithoutDeclaredLength) {
  const std::size_t meta = 3'000'000;
  const std::size_t copy = 50'000'000;
  const std::vector<SizeCase> cases{
      {"declared, exactly the metadata limit", FetchPurpose::Metadata, meta, SizeCase::Declared, true},
      // No body is ever sent: a client that read on would run into the time limit instead.
      {"declared, one byte over the metadata limit", FetchPurpose::Metadata, meta + 1, SizeCase::DeclaredOnly, false},
      {"chunked, exactly the metadata limit", FetchPurpose::Metadata, meta, SizeCase::Chunked, true},
      {"chunked, one byte over the metadata limit", FetchPurpose::Metadata, meta + 1, SizeCase::Chunked, false},
      {"until close, one byte over the metadata limit", FetchPurpose::Metadata, meta + 1, SizeCase::UntilClose, false},
      {"until close, exactly the metadata limit", FetchPurpose::Metadata, meta, SizeCase::UntilClose, true},
      {"metadata size is fine for a saved copy", FetchPurpose::SavedCopy, meta + 1, SizeCase::Chunked, true},
      {"declared, exactly the saved-copy limit", FetchPurpose::SavedCopy, copy, SizeCase::Declared, true},
      {"declared, one byte over the saved-copy limit", FetchPurpose::SavedCopy, copy + 1, SizeCase::DeclaredOnly, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    // The body is built inside the handler, so each case serves exactly c.length bytes.
    server.on("/big", [&c](Exchange& ex) {
      std::string body(c.length, 'x');
      switch (c.framing) {
        case SizeCase::Declared:
          ex.send(http_response(200, "OK", {}, body));
          break;
        case SizeCase::DeclaredOnly:
          ex.send("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(c.length) + "\r\n\r\n");
          // The connection stays open with no body, so only a refusal based on the announced
          // length avoids the 30-second wait.
          ex.hold();
          break;
        case SizeCase::Chunked:
          ex.send(http_response(200, "OK", {{"transfer-encoding", "chunked"}}, "", false) + chunked(body));
          break;
        case SizeCase::UntilClose:
          ex.send(http_response(200, "OK", {}, body, false));
          break;
      }
    });
    // A generous 30-second limit, so a failure here means a size refusal, not a timeout.
    auto page = fetch_page(server.url("/big"), c.purpose, quick_limits(30s));
    if (c.accepted) {
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(page->body.size(), c.length);
    } else {
      // The refusal text depends on the purpose, as checked just below.
      EXPECT_EQ(error_of(page), too_large_message(c.purpose));
    }
  }
  EXPECT_EQ(too_large_message(FetchPurpose::Metadata), "The page is too large for metadata extraction (the limit is 3 MB)");
  EXPECT_EQ(too_large_message(FetchPurpose::SavedCopy), "The page is too large to save (the limit is 50 MB)");
}

// The time limit covers the whole request, redirects included, and a repeat after 429 gets a fresh
// time.
TEST_F(FetchPageTest, TimeLimitCoversTheWholeRequest) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"never answers", "The page took too long to respond"},
      {"head in time, body never finishes", "Could not read the page: error decoding response body"},
      {"each hop is quick, the chain is not", "The page took too long to respond"},
      {"a slow 429 leaves the repeat its own time", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    // A 600 ms limit for every case.
    const auto limit = 600ms;
    if (c.name == "never answers") {
      server.on("/p", [](Exchange& ex) { ex.hold(); });
    } else if (c.name == "head in time, body never finishes") {
      server.on("/p", [](Exchange& ex) {
        // Announces 100 bytes, sends only "only part", and keeps the connection open.
        ex.send("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nonly part");
        ex.hold();
      });
    } else if (c.name == "each hop is quick, the chain is not") {
      // Four hops, /p to /hop1 to /hop2 to /hop3 to /done, each paused 250 ms: 1,000 ms in all
      // against the 600 ms limit, though each hop alone is well under it.
      for (int i = 0; i < 4; ++i) {
        std::string next = i == 3 ? "/done" : "/hop" + std::to_string(i + 1);
        server.on(i == 0 ? "/p" : "/hop" + std::to_string(i), [next](Exchange& ex) {
          ex.pause(250ms);
          ex.send(redirect_response(302, next));
        });
      }
      server.on("/done", http_response(200, "OK", {}, "late"));
    } else {
      // The call count lives behind a shared pointer because the handler is copied into the
      // server.
      auto calls = std::make_shared<int>(0);
      server.on("/p", [calls](Exchange& ex) {
        // Each attempt takes 400 ms, 800 ms over two attempts; the second still succeeds, so the
        // timer restarts for the repeat.
        ex.pause(400ms);
        ex.send(++*calls == 1 ? http_response(429, "Too Many Requests") : http_response(200, "OK", {}, "ok"));
      });
    }
    auto page = fetch_page(server.url("/p"), FetchPurpose::Metadata, quick_limits(limit));
    if (c.expected == "ok") {
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(page->body, "ok");
    } else {
      EXPECT_EQ(error_of(page), c.expected);
    }
  }
}

// Redirect chains of every status with up to 5 hops land; 6 or more fail with the redirect error.
TEST_F(FetchPageTest, RedirectChainsUpToTheLimit) {
  struct Case {
    int status;
    int hops;
    std::string expected;  // "final" for success
  };
  const std::vector<Case> cases{
      {302, 0, "final"}, {301, 1, "final"}, {303, 3, "final"}, {307, 5, "final"},
      {308, 6, "The page redirected too many times"},
      {302, 9, "The page redirected too many times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " x" + std::to_string(c.hops));
    TestServer server;
    // Each hop uses another form of location: relative path, dot segments, absolute path, absolute URL.
    for (int i = c.hops; i > 0; --i) {
      std::string next = i - 1 == 0 ? "/final/page" : "/r/" + std::to_string(i - 1);
      // i % 3 chooses the form: 0 gives an absolute URL, 1 gives "../" and the path without its
      // slash (from /r/1, "../final/page" resolves to /final/page), and 2 gives an absolute path.
      std::string location = i % 3 == 0   ? server.url(next)
                             : i % 3 == 1 ? "../" + next.substr(1)
                                          : next;
      server.on("/r/" + std::to_string(i), redirect_response(c.status, location));
    }
    server.on("/final/page", http_response(200, "OK", {}, "landed"));
    std::string start = c.hops == 0 ? "/final/page" : "/r/" + std::to_string(c.hops);
    auto page = fetch_page(server.url(start), FetchPurpose::Metadata, page_request_limits());
    if (c.expected == "final") {
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(page->body, "landed");
      EXPECT_EQ(page->final_url.href(), server.url("/final/page"));
      // The start and each hop are one request apiece: hops + 1.
      EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.hops + 1));
    } else {
      EXPECT_EQ(error_of(page), c.expected);
      // The sixth redirect is refused without being requested.
      EXPECT_EQ(server.requests().size(), 6u);
    }
  }
}

// A redirect to a scheme other than http or https fails before any request is made for it, and its
// fragment is left out of the error.
TEST_F(FetchPageTest, RedirectTargetsOfOtherSchemes) {
  TestServer server;
  server.on("/to-ftp", redirect_response(302, "ftp://files.example.com/pub/page.txt#top"));
  server.on("/to-data", redirect_response(301, "data:text/html,hi"));
  // https is followed: here the plain-text server cannot speak TLS, so the hop fails as a send error.
  server.on("/to-https", redirect_response(302, "https://127.0.0.1:" + std::to_string(server.port()) + "/secure"));
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/to-ftp", "Could not fetch page details: builder error for url (ftp://files.example.com/pub/page.txt)"},
      {"/to-data", "Could not fetch page details: builder error for url (data:text/html,hi)"},
      {"/to-https", "Could not fetch page details: error sending request for url (https://127.0.0.1:" +
                        std::to_string(server.port()) + "/secure)"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_of(fetch_page(server.url(path), FetchPurpose::Metadata, quick_limits())), expected);
  }
  // The refused targets were never requested.
  for (const auto& r : server.requests()) EXPECT_EQ(r.target.rfind("/", 0), 0u) << r.target;
}

// Empty, blank, non-http and malformed inputs are refused with their own messages; surrounding
// spaces and fragments are removed before the request.
TEST_F(FetchPageTest, UrlsAreNormalisedFirst) {
  EXPECT_EQ(error_of(fetch_page("", FetchPurpose::Metadata)), "A URL is required");
  EXPECT_EQ(error_of(fetch_page("   ", FetchPurpose::SavedCopy)), "A URL is required");
  EXPECT_EQ(error_of(fetch_page("ftp://example.com/file", FetchPurpose::Metadata)),
            "Only http and https URLs are supported");
  EXPECT_EQ(error_of(fetch_page("http://exa mple.com/", FetchPurpose::Metadata)), "That URL does not look valid");
  TestServer server;
  server.on("/page", http_response(200, "OK", {}, "x"));
  // The spaces are trimmed and #section dropped, so the final URL is the plain /page.
  auto page = fetch_page("  " + server.url("/page#section") + " ", FetchPurpose::Metadata, quick_limits());
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->final_url.href(), server.url("/page"));
}

// A port with nothing listening gives the same send error as other connection failures.
TEST_F(FetchPageTest, UnreachableServerIsASendError) {
  std::string target = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/nothing";
  EXPECT_EQ(error_of(fetch_page(target, FetchPurpose::Metadata, quick_limits())),
            "Could not fetch page details: error sending request for url (" + target + ")");
}

// With no root certificates given, the TLS server's certificate is not trusted.
TEST_F(FetchPageTest, CertificatesAreVerified) {
  testing::TlsServer server;
  const std::string target = "https://127.0.0.1:" + std::to_string(server.port()) + "/page";
  EXPECT_EQ(error_of(fetch_page(target, FetchPurpose::Metadata, quick_limits(20s))),
            "Could not fetch page details: error sending request for url (" + target + ")");
  // resolve_url still returns the address without its fragment, though it could not connect.
  EXPECT_EQ(href_of(resolve_url(target + "#x", quick_limits(20s))), target);
  // Zero completed handshakes shows that neither call got past certificate checking.
  EXPECT_EQ(server.handshakes_completed(), 0);
}

// Trusting the server's own certificate as the only root lets both calls through; the built-in set
// plus that certificate works too.
TEST_F(FetchPageTest, TrustComesOnlyFromTheGivenRoots) {
  testing::TlsServer server;
  const std::string target = "https://127.0.0.1:" + std::to_string(server.port()) + "/page";
  RequestLimits trusting = quick_limits(20s);
  trusting.root_certificates = server.certificate_pem();
  auto page = fetch_page(target, FetchPurpose::Metadata, trusting);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->body, "ok");
  EXPECT_EQ(href_of(resolve_url(target + "#x", trusting)), target);
  // Two handshakes: one for fetch_page and one for resolve_url.
  EXPECT_EQ(server.handshakes_completed(), 2);

  // The built-in set loads as a whole: with the server's certificate added to
  // it, the server is trusted too.
  std::string roots(builtin_root_certificates());
  std::size_t count = 0;
  for (auto at = roots.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = roots.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
  // Appending the server's certificate to the full built-in set still lets the fetch succeed.
  roots += server.certificate_pem();
  trusting.root_certificates = roots;
  auto again = fetch_page(target, FetchPurpose::Metadata, trusting);
  ASSERT_TRUE(again.ok()) << again.error();
}

}  // namespace
}  // namespace orvik
