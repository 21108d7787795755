// Index, health and the three library reads through a running server.
#include <gtest/gtest.h>

#include "api/routes.hpp"
#include "api_fixture.hpp"
#include "store/records_json.hpp"
#include "store/snapshot.hpp"

namespace orvik::testing {
namespace {

// Builds bookmarks b1..bN with URLs example.com/1..N in that order, so page tests can predict ids
// by position.
Library numbered_library(int count) {
  std::vector<BookmarkPtr> bookmarks;
  for (int i = 1; i <= count; ++i)
    bookmarks.push_back(make_bookmark("b" + std::to_string(i), "https://example.com/" + std::to_string(i)));
  return library_of(std::move(bookmarks));
}

// The ids of a page answer, in order.
std::vector<std::string> page_ids(const std::string& body) {
  std::vector<std::string> ids;
  auto v = json::parse(body);
  // EXPECT is used because gtest's ASSERT needs a void function. On a parse failure the empty list
  // makes the caller's comparison fail visibly.
  EXPECT_TRUE(v.ok()) << body;
  if (!v.ok()) return ids;
  for (const auto& b : v->find("bookmarks")->as_array()) ids.push_back(b.find("id")->as_string());
  return ids;
}

// Inclusive range: ids(4, 5) is {"b4", "b5"}, and first > last gives an empty list.
std::vector<std::string> ids(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("b" + std::to_string(i));
  return out;
}

class ReadRoutesTest : public ApiTest {};

TEST_F(ReadRoutesTest, IndexAndHealthAnswerWhileLocked) {
  start();
  HttpAnswer health = get("/api/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("content-type"), "application/json");
  EXPECT_EQ(health.body, R"({"locked":false,"status":"ok","version":"v1"})");
  set_locked(true);
  // The health body reports the lock flag live, so it changes without a restart.
  EXPECT_EQ(get("/api/v1/health").body, R"({"locked":true,"status":"ok","version":"v1"})");
  EXPECT_EQ(get("/").status, 200);
  EXPECT_EQ(get("/").body, get("/api/v1").body);
  HttpAnswer snapshot = get("/api/v1/snapshot");
  EXPECT_EQ(snapshot.status, 423);
  EXPECT_EQ(snapshot.body, R"({"error":"Orvik is locked"})");
  // While locked, the library reads answer 423 even for a bookmark that does not exist.
  EXPECT_EQ(get("/api/v1/bookmarks/b1").status, 423);
  // HEAD runs the GET route and keeps its status.
  EXPECT_EQ(call("HEAD", "/api/v1/snapshot").status, 423);
  // A path with no DELETE route answers 405 with an Allow header listing the methods it has, HEAD
  // included.
  EXPECT_EQ(call("DELETE", "/api/v1/snapshot").header("allow"), "GET,HEAD");
}

TEST_F(ReadRoutesTest, SnapshotAndOneBookmark) {
  seed(numbered_library(3));
  start();
  HttpAnswer snapshot = get("/api/v1/snapshot");
  ASSERT_EQ(snapshot.status, 200);
  // The expected body comes from the state through the same serializer, so byte equality shows the
  // route adds nothing of its own.
  auto expected = get_snapshot(state);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(snapshot.body, snapshot_json(*expected));

  HttpAnswer one = get("/api/v1/bookmarks/b2");
  ASSERT_EQ(one.status, 200);
  auto whole = json::parse(snapshot.body);
  auto single = json::parse(one.body);
  ASSERT_TRUE(whole.ok() && single.ok());
  // The single-bookmark answer must equal the second element of the snapshot's list, which is b2.
  EXPECT_EQ(*single, whole->find("bookmarks")->as_array()[1]);

  // Ids are matched exactly after decoding. "B2" differs in case, "b9" is absent, and "b2%20"
  // decodes to "b2 " with a trailing space.
  for (const char* missing : {"/api/v1/bookmarks/B2", "/api/v1/bookmarks/b9", "/api/v1/bookmarks/b2%20"}) {
    HttpAnswer gone = get(missing);
    EXPECT_EQ(gone.status, 404) << missing;
    EXPECT_EQ(gone.body, R"({"error":"That bookmark no longer exists"})");
  }
}

TEST_F(ReadRoutesTest, Pages) {
  seed(numbered_library(105));
  start();
  struct Case {
    const char* query;
    int status;
    std::vector<std::string> ids;
    const char* tail;  // the answer after the list, or the whole error body
  };
  const std::string limit_error = R"({"error":"Bookmark page limit must be between 1 and 1000"})";
  // Offsets are zero-based, so offset=3&limit=2 gives b4 and b5. Offset 100 with limit 10 leaves
  // only b101..b105. Offset 105 equals the total and gives an empty list. The largest 64-bit
  // offset is still accepted and echoed. The limit must lie in 1..1000 inclusive, and the default
  // limit is 100.
  const Case cases[] = {
      {"", 200, ids(1, 100), R"(,"offset":0,"limit":100,"total":105})"},
      {"?offset=3&limit=2", 200, ids(4, 5), R"(,"offset":3,"limit":2,"total":105})"},
      {"?offset=100&limit=10", 200, ids(101, 105), R"(,"offset":100,"limit":10,"total":105})"},
      {"?offset=105", 200, {}, R"(,"offset":105,"limit":100,"total":105})"},
      {"?offset=18446744073709551615&limit=1000", 200, {}, R"(,"offset":18446744073709551615,"limit":1000,"total":105})"},
      {"?limit=1", 200, ids(1, 1), R"(,"offset":0,"limit":1,"total":105})"},
      {"?limit=0", 400, {}, nullptr},
      {"?limit=1001", 400, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpAnswer a = get(std::string("/api/v1/bookmarks") + c.query);
    EXPECT_EQ(a.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(a.body, limit_error);
      continue;
    }
    EXPECT_EQ(page_ids(a.body), c.ids);
    // On failure only the last 80 characters are printed, since the ids before them make the body
    // long.
    EXPECT_TRUE(a.body.ends_with(c.tail)) << a.body.substr(a.body.size() > 80 ? a.body.size() - 80 : 0);
  }
  // A non-numeric offset fails while the query string is parsed, so the answer is plain text
  // rather than the JSON error of the limit check.
  HttpAnswer bad = get("/api/v1/bookmarks?offset=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(bad.body, "Failed to deserialize query string: invalid digit found in string");
  EXPECT_EQ(get("/api/v1/bookmarks?limit=1&limit=2").body, "Failed to deserialize query string: duplicate field `limit`");

  // The limit is checked before the gate.
  set_locked(true);
  // limit=0 is still refused with 400 while locked, but a valid query meets the gate and answers
  // 423.
  EXPECT_EQ(get("/api/v1/bookmarks?limit=0").status, 400);
  HttpAnswer locked = get("/api/v1/bookmarks");
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.body, R"({"error":"Orvik is locked"})");
}

TEST_F(ReadRoutesTest, PagesReadSavedCopiesFromTheDisk) {
  // The fifth argument names the folder under archives/ where the bookmark's saved copy lives.
  auto html_only = make_bookmark("h", "https://example.com/h", {}, std::nullopt, std::string("h-folder"));
  auto both = make_bookmark("t", "https://example.com/t", {}, std::nullopt, std::string("t-folder"));
  auto none = make_bookmark("n", "https://example.com/n");
  seed(library_of({html_only, both, none}));
  write_file(dir / "archives" / "h-folder" / "page.html", "<p>h</p>");
  write_file(dir / "archives" / "t-folder" / "page.html", "<p>t</p>");
  write_file(dir / "archives" / "t-folder" / "content.txt", "t");
  write_file(dir / "archives" / "n-folder" / "page.html", "<p>old</p>");  // mode "none": not looked at
  start();
  HttpAnswer page = get("/api/v1/bookmarks");
  ASSERT_EQ(page.status, 200);
  auto v = json::parse(page.body);
  ASSERT_TRUE(v.ok());
  const auto& list = v->find("bookmarks")->as_array();
  // Reads the htmlAvailable and textAvailable flags of the i-th listed bookmark. The list follows
  // seed order: h, t, n.
  auto flags = [&](std::size_t i) {
    const auto* archive = list[i].find("archive");
    return std::make_pair(archive->find("htmlAvailable")->as_bool(), archive->find("textAvailable")->as_bool());
  };
  EXPECT_EQ(flags(0), std::make_pair(true, false));
  EXPECT_EQ(flags(1), std::make_pair(true, true));
  EXPECT_EQ(flags(2), std::make_pair(false, false));
  // The same record as in the snapshot.
  auto snapshot = json::parse(get("/api/v1/snapshot").body);
  ASSERT_TRUE(snapshot.ok());
  // The page's record for t must match the snapshot's record for t field for field, archive flags
  // included.
  EXPECT_EQ(list[1], snapshot->find("bookmarks")->as_array()[1]);
}

TEST_F(ReadRoutesTest, AnEmptyLibrary) {
  start();
  // With no bookmarks the page still reports its defaults: offset 0, limit 100, total 0.
  EXPECT_EQ(get("/api/v1/bookmarks").body, R"({"bookmarks":[],"offset":0,"limit":100,"total":0})");
}

TEST_F(ReadRoutesTest, ALongReadNeverStallsAHealthCheck) {
  seed(numbered_library(2));
  start();
  std::vector<std::unique_ptr<HttpClient>> waiting;
  {
    // While the data lock is held every read waits for it; health does not.
    auto data = state.data->lock();
    ASSERT_TRUE(data.ok());
    // Each of the 24 connections sends a snapshot request that blocks on the data lock held above.
    // The health check must still get 200, because it does not wait for that lock.
    for (int i = 0; i < 24; ++i) {
      waiting.push_back(std::make_unique<HttpClient>(port));
      waiting.back()->send(http_request("GET", "/api/v1/snapshot", host()));
    }
    EXPECT_EQ(get("/api/v1/health").status, 200);
  }
  // The lock is released at the end of the block above, so each queued snapshot read must now
  // finish with 200.
  for (auto& c : waiting) {
    auto a = c->read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }
}

TEST_F(ReadRoutesTest, HostAndOriginRefusals) {
  start();
  // Opens a fresh connection per call with the given Host and extra headers. value_or gives a
  // default answer when none arrives, so the status checks fail instead of dereferencing an empty
  // value.
  auto with = [&](std::vector<std::pair<std::string, std::string>> headers, const std::string& host_value) {
    HttpClient c(port);
    c.send(http_request("GET", "/api/v1/health", host_value, headers));
    return c.read_answer().value_or(HttpAnswer{});
  };
  EXPECT_EQ(with({}, "localhost:" + std::to_string(port)).status, 200);
  EXPECT_EQ(with({}, "[::1]:" + std::to_string(port)).status, 200);
  // Besides loopback names, the machine's own host name is accepted, as returned by
  // api::machine_host_name().
  EXPECT_EQ(with({}, api::machine_host_name()).status, 200);
  // A foreign host name is refused with 403 and a JSON error even when the port is right.
  HttpAnswer rebound = with({}, "attacker.example:" + std::to_string(port));
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.header("content-type"), "application/json");
  EXPECT_EQ(rebound.body, R"({"error":"The Orvik API does not answer requests for that host"})");
  // An Origin naming the server's own http address is accepted. Any other origin is refused with a
  // message of its own.
  EXPECT_EQ(with({{"Origin", "http://" + host()}}, host()).status, 200);
  HttpAnswer page = with({{"Origin", "https://attacker.example"}}, host());
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.body, R"({"error":"The Orvik API does not answer requests from web pages"})");
  // No preflight is answered either.
  EXPECT_EQ(call("OPTIONS", "/api/v1/health", {{"Origin", "https://attacker.example"}}).status, 403);
  // Without an Origin header, OPTIONS passes the checks but no route has it, so the answer is 405.
  EXPECT_EQ(call("OPTIONS", "/api/v1/health").status, 405);
}

}  // namespace
}  // namespace orvik::testing
