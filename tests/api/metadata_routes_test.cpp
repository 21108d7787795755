// Page details through a running server: fetched for any URL, also while the
// app is locked, and refreshed for a stored bookmark with its re-check.
#include <gtest/gtest.h>

#include <future>

#include "api_fixture.hpp"
#include "event_recorder.hpp"
#include "page_server.hpp"

namespace orvik::testing {
namespace {

// Each test scripts `pages` with the routes it needs, and `events` records what the app state
// emits while the server runs.
class MetadataRoutesTest : public ApiTest {
 protected:
  TestServer pages;
  EventRecorder events;

  void SetUp() override { clear_proxy_variables(); }
  // The recorder is attached before start(), so it sees the same state the server uses from its
  // first request.
  void begin(Library library) {
    seed(std::move(library));
    events.attach(state);
    start();
  }
  // Copies the library while holding the data lock, so the result is a snapshot taken at the
  // moment of the call.
  Library live() { return **state.data->lock(); }
  // Falls back to a marked copy of the whole body, so a failed expectation shows what actually
  // came back.
  std::string error_of(const HttpAnswer& a) {
    auto v = json::parse(a.body);
    return v.ok() && v->find("error") ? v->find("error")->as_string() : "<no error> " + a.body;
  }
  std::string url_body(const std::string& url) { return R"({"url":")" + url + "\"}"; }
  // Linear search of the live library by exact id; returns nullptr when no bookmark matches.
  const Bookmark* find(const std::string& id) {
    for (const auto& b : live().bookmarks)
      if (b->id == id) return b.get();
    return nullptr;
  }
};

TEST_F(MetadataRoutesTest, FetchAnswersThePagesDetailsAlsoWhileLocked) {
  // The /start → /article redirect shows that the answer's url is the final address after the 302.
  pages.on("/start", redirect_response(302, "/article"));
  pages.on("/article", html_page("<title> The  Title </title><meta name=\"author\" content=\"Ann\">"));
  pages.on("/missing", http_response(404, "Not Found"));
  begin(Library{});
  // Locking before the request shows that the fetch route answers despite the app lock, unlike the
  // reads, which answer 423.
  set_locked(true);
  HttpAnswer a = send_json("POST", "/api/v1/metadata", url_body(pages.url("/start")));
  ASSERT_EQ(a.status, 200) << a.body;
  auto v = json::parse(a.body);
  EXPECT_EQ(v->find("url")->as_string(), pages.url("/article"));
  EXPECT_EQ(v->find("author")->as_string(), "Ann");
  // The page has no image meta tag, so imageUrl comes back as JSON null rather than being left
  // out.
  EXPECT_TRUE(v->find("imageUrl")->is_null());

  struct Case {
    std::string url;
    int status;
    std::string error;
  };
  TestServer closed;
  std::string unreachable = closed.url("/");
  closed.stop();
  const Case cases[] = {
      {"", 400, "A URL is required"},
      {"ftp://files.example/", 400, "Only http and https URLs are supported"},
      {pages.url("/missing"), 400, "The page returned HTTP 404 Not Found"},
      // The address is not quoted back.
      {unreachable, 502, "Could not fetch page details: error sending request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpAnswer r = send_json("POST", "/api/v1/metadata", url_body(c.url));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(error_of(r), c.error);
  }
  // Fetching details for an arbitrary URL changes no stored data, so no events are expected.
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(MetadataRoutesTest, RefreshWritesThePageDetailsAndKeepsTheRest) {
  // The 301 points at an absolute URL with a fragment. The stored url is expected to be /new with
  // the fragment dropped.
  pages.on("/old", redirect_response(301, "http://127.0.0.1:" + std::to_string(pages.port()) + "/new#frag"));
  // The description's runs of spaces and newlines are expected to collapse: "  one \n\n  two  "
  // becomes "one two".
  pages.on("/new", html_page("<title>New title</title><meta name=\"description\" content=\"  one \n\n  two  \">"));
  // b1 starts with an author, an image, notes, a tag, a collection and an open count. The new page
  // has neither an author nor an image, so those two are cleared while the rest is kept.
  auto b1 = std::make_shared<Bookmark>(*make_bookmark("b1", pages.url("/old"), {"keep"}, "c1"));
  b1->author = "Someone";
  b1->image_url = "https://img.example/x.png";
  b1->notes = "mine";
  b1->open_count = 3;
  begin(library_of({b1}, {make_collection("c1", "Reading")}));

  HttpAnswer a = call("POST", "/api/v1/bookmarks/b1/metadata");
  ASSERT_EQ(a.status, 200) << a.body;
  const Bookmark* after = find("b1");
  EXPECT_EQ(after->url, pages.url("/new"));
  EXPECT_EQ(after->domain, "127.0.0.1");
  EXPECT_EQ(after->title, "New title");
  EXPECT_EQ(after->description, "one two");
  EXPECT_FALSE(after->author.has_value());
  EXPECT_FALSE(after->image_url.has_value());
  EXPECT_EQ(after->tags, std::vector<std::string>{"keep"});
  EXPECT_EQ(after->notes, "mine");
  EXPECT_EQ(after->collection_id, "c1");
  EXPECT_EQ(after->open_count, 3u);
  EXPECT_NE(after->updated_at, "2024-01-01T00:00:00+00:00");
  // Reading the table directly shows the new title reached the database, not only memory.
  EXPECT_EQ(read_rows(database, "SELECT title FROM bookmarks"), Rows{{"New title"}});
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(MetadataRoutesTest, RefreshRefusals) {
  pages.on("/to-b2", redirect_response(302, "/b2"));
  pages.on("/b2", html_page("<title>B2</title>"));
  // b1's page redirects to b2's URL. The refresh would make b1 a duplicate of b2, so it answers
  // 409 and b1's url is left as it was.
  begin(library_of({make_bookmark("b1", pages.url("/to-b2")), make_bookmark("b2", pages.url("/b2"))}));
  HttpAnswer taken = call("POST", "/api/v1/bookmarks/b1/metadata");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(error_of(taken), "That refreshed URL is already on your Orvik");
  EXPECT_EQ(find("b1")->url, pages.url("/to-b2"));

  // The request count is taken here so the checks below can show that neither the 404 nor the 423
  // refusal fetched a page. "B1" does not match "b1", since ids are compared exactly.
  std::size_t requests = pages.requests().size();
  HttpAnswer none = call("POST", "/api/v1/bookmarks/B1/metadata");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(error_of(none), "That bookmark no longer exists");
  set_locked(true);
  HttpAnswer locked = call("POST", "/api/v1/bookmarks/b1/metadata");
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(pages.requests().size(), requests) << "no page request for either";
}

TEST_F(MetadataRoutesTest, AnEditDuringTheDownloadWinsAndADeletionIsReported) {
  Signal arrived, released;
  // held() raises `arrived` once the request is in and answers only after `released`. That gives
  // the test a window in which to edit the bookmark mid-download.
  pages.on("/page", held(arrived, released, html_page("<title>Fetched</title>")));
  begin(library_of({make_bookmark("b1", pages.url("/page"))}));

  auto refresh = std::async(std::launch::async, [&] { return call("POST", "/api/v1/bookmarks/b1/metadata"); });
  ASSERT_TRUE(arrived.wait());
  // The PATCH lands while the page is held. The refresh must then give up with 400, leaving the
  // title "b1" and keeping the new favorite flag.
  ASSERT_EQ(send_json("PATCH", "/api/v1/bookmarks/b1/status", R"({"favorite":true})").status, 200);
  released.raise();
  HttpAnswer a = refresh.get();
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(error_of(a), "This bookmark changed while its metadata was being refreshed");
  EXPECT_EQ(find("b1")->title, "b1");
  EXPECT_TRUE(find("b1")->favorite);

  Signal arrived2, released2;
  // A new Signal pair is needed because the first pair stays raised and would no longer hold the
  // handler.
  pages.on("/page", held(arrived2, released2, html_page("<title>Fetched</title>")));
  auto second = std::async(std::launch::async, [&] { return call("POST", "/api/v1/bookmarks/b1/metadata"); });
  ASSERT_TRUE(arrived2.wait());
  // The bookmark is deleted while the second download is held. The refresh then answers 404 and
  // does not bring the bookmark back.
  ASSERT_EQ(call("DELETE", "/api/v1/bookmarks/b1").status, 200);
  released2.raise();
  HttpAnswer gone = second.get();
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(error_of(gone), "That bookmark no longer exists");
  EXPECT_TRUE(live().bookmarks.empty());
}

}  // namespace
}  // namespace orvik::testing
