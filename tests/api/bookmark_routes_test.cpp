// Creating and changing bookmarks through a running server: what is stored,
// which calls make a page request, the change event, and a client that
// leaves before its create is saved.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <thread>

#include "api_fixture.hpp"
#include "event_recorder.hpp"
#include "library/url_resolution.hpp"
#include "page_server.hpp"

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BookmarkRoutesTest : public ApiTest {
 protected:
  EventRecorder events;
  // Atomic because the resolver runs on server threads while the test reads the count.
  std::atomic<int> resolver_calls{0};

  void SetUp() override { clear_proxy_variables(); }
  // The server is stopped before the resolver, which captures this, is cleared, so no server
  // thread calls it afterwards.
  void TearDown() override {
    ApiTest::TearDown();
    set_url_resolver({});
  }
  void begin(Library library) {
    seed(std::move(library));
    // Attached after seed, because seed replaces the state the recorder listens to.
    events.attach(state);
    start();
  }
  // Every address leads to itself unless the map moves it.
  void resolve_with(std::map<std::string, std::string> finals = {}) {
    // The map is captured by value; each call is counted, and a failed parse becomes an error.
    set_url_resolver([this, finals](std::string_view raw) -> Result<url::Url> {
      ++resolver_calls;
      auto it = finals.find(std::string(raw));
      auto parsed = url::parse(it != finals.end() ? it->second : std::string(raw));
      if (!parsed) return make_error("not a URL");
      return *parsed;
    });
  }
  Library live() { return **state.data->lock(); }
  std::vector<PendingArchive> queue() { return **state.pending_archives->lock(); }
  // Falls back to the marker and the whole body, so a failed expectation shows what the server
  // actually answered.
  std::string error_of(const HttpAnswer& a) {
    auto v = json::parse(a.body);
    return v.ok() && v->find("error") ? v->find("error")->as_string() : "<no error> " + a.body;
  }
  // Searches a fresh copy on each call, so tests call find again after a request to see its
  // changes.
  const Bookmark* find(const std::string& id) {
    for (const auto& b : live().bookmarks)
      if (b->id == id) return b.get();
    return nullptr;
  }
};

TEST_F(BookmarkRoutesTest, CreateStoresTheFinalAddressAndAnnouncesIt) {
  begin(library_of({make_bookmark("b1", "https://example.com/")}));
  // The resolver is global, so installing it after start still reaches the running server.
  resolve_with({{"https://short.example/x", "https://long.example/article"}});
  // The body's id names b1, yet a new bookmark is made.
  HttpAnswer a = send_json("POST", "/api/v1/bookmarks",
                           R"({"id":"b1","url":"short.example/x#top","title":"T","tags":["#News"],"unknown":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  Library after = live();
  ASSERT_EQ(after.bookmarks.size(), 2u);
  // The existing bookmark stays first and the new one is added after it.
  EXPECT_EQ(after.bookmarks[0]->url, "https://example.com/");
  EXPECT_NE(after.bookmarks[1]->id, "b1");
  // short.example/x#top gains https and loses its fragment, matching the map key, so the resolver
  // moves it to long.example/article.
  EXPECT_EQ(after.bookmarks[1]->url, "https://long.example/article");
  // The leading # is dropped and the tag is lower-cased.
  EXPECT_EQ(after.bookmarks[1]->tags, std::vector<std::string>{"news"});
  EXPECT_EQ(json::parse(a.body)->find("bookmarks")->as_array().size(), 2u);
  EXPECT_EQ(read_rows(database, "SELECT COUNT(*) FROM bookmarks")[0][0], "2");
  // One create sends one change event with a null payload.
  EXPECT_EQ(events.events(), std::vector<std::string>{"orvik://api-library-changed null"});
  // No archiveMode was asked for, so nothing is queued.
  EXPECT_TRUE(queue().empty());
}

TEST_F(BookmarkRoutesTest, RefusedCreatesChangeNothingAndSendNoEvent) {
  begin(library_of({make_bookmark("b1", "https://example.com/")}));
  resolve_with();
  struct Case {
    const char* target;
    std::string body;
    bool locked;
    int status;
    std::string error;
  };
  std::string thousand_and_one = R"({"bookmarks":[)";
  // i runs from 0 to 1000 inclusive, building 1001 entries, one more than a batch may hold.
  for (int i = 0; i <= 1000; ++i) thousand_and_one += (i ? "," : "") + std::string(R"({"url":"a.example/)") + std::to_string(i) + "\"}";
  thousand_and_one += "]}";
  // The duplicate check ignores host case and a missing scheme; an unsupported scheme is refused
  // even while locked, so it is checked before the lock; numbering in messages starts at 1, and a
  // fragment does not make a URL differ.
  const Case cases[] = {
      {"/api/v1/bookmarks", R"({"url":"EXAMPLE.com"})", false, 409,
       "Bookmark 1: that URL is already on your Orvik or duplicated in this batch"},
      {"/api/v1/bookmarks", R"({"url":"ftp://x.example/"})", true, 400,
       "Bookmark 1: Only http and https URLs are supported"},
      {"/api/v1/bookmarks", R"({"url":"x.example"})", true, 423, "Orvik is locked"},
      {"/api/v1/bookmarks/batch", R"({"bookmarks":[]})", false, 400, "A batch must contain at least one bookmark"},
      {"/api/v1/bookmarks/batch", thousand_and_one, false, 400, "A batch cannot contain more than 1000 bookmarks"},
      {"/api/v1/bookmarks/batch", R"({"bookmarks":[{"url":"a.example"},{"url":"https://example.com/#x"}]})", false,
       409, "Bookmark 2: that URL is already on your Orvik or duplicated in this batch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    set_locked(c.locked);
    HttpAnswer a = send_json("POST", c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(error_of(a), c.error);
  }
  set_locked(false);
  EXPECT_EQ(live().bookmarks.size(), 1u);
  EXPECT_EQ(events.count(), 0u);
  // The resolver is never called, so every refusal comes before resolution.
  EXPECT_EQ(resolver_calls.load(), 0);
}

TEST_F(BookmarkRoutesTest, BodiesThatDoNotFitAreRefusedBeforeAnything) {
  begin(Library{});
  resolve_with();
  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* part;  // a part of the plain-text refusal
  };
  // Parse faults answer 400 and shape faults 422, before any resolution or storage.
  const Case cases[] = {
      {"/api/v1/bookmarks", R"(["https://a.example/"])", 422, "expected struct CreateBookmarkRequest"},
      {"/api/v1/bookmarks", R"({"metadataBehavior":"merge-secret"})", 422, "expected `override` or `add-new-only`"},
      {"/api/v1/bookmarks", R"({"url":"a.example","fetchMetadata":null})", 422, "fetchMetadata"},
      {"/api/v1/bookmarks", R"({"title":"no url"})", 422, "missing field `url`"},
      {"/api/v1/bookmarks", R"({"url":"a.example",)", 400, "Failed to parse the request body as JSON"},
      {"/api/v1/bookmarks/batch", R"({"bookmarks":[{"url":"a.example"},{"url":1}]})", 422, "bookmarks[1]"},
      {"/api/v1/bookmarks/batch", R"({})", 422, "missing field `bookmarks`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpAnswer a = send_json("POST", c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_NE(a.body.find(c.part), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("merge-secret"), std::string::npos) << "a sent text is never quoted";
  }
  // Without a JSON Content-Type the body is refused with 415.
  EXPECT_EQ(call("POST", "/api/v1/bookmarks", {}, R"({"url":"a.example"})").status, 415);
  EXPECT_TRUE(live().bookmarks.empty());
  EXPECT_EQ(resolver_calls.load(), 0);
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(BookmarkRoutesTest, BatchesOfOneAndOfAThousand) {
  begin(Library{});
  resolve_with();
  HttpAnswer one = send_json("POST", "/api/v1/bookmarks/batch", R"({"bookmarks":[{"url":"one.example","id":"x"}]})");
  ASSERT_EQ(one.status, 200) << one.body;
  ASSERT_EQ(live().bookmarks.size(), 1u);
  // The id in a batch entry is ignored and a new one is made.
  EXPECT_NE(live().bookmarks[0]->id, "x");

  std::string body = R"({"bookmarks":[)";
  for (int i = 0; i < 1000; ++i) body += (i ? "," : "") + std::string(R"({"url":"many.example/)") + std::to_string(i) + "\"}";
  body += "]}";
  // Exactly 1000 entries are accepted: the limit includes 1000.
  HttpAnswer many = send_json("POST", "/api/v1/bookmarks/batch", body);
  ASSERT_EQ(many.status, 200) << many.body.substr(0, 200);
  Library after = live();
  ASSERT_EQ(after.bookmarks.size(), 1001u);
  EXPECT_EQ(after.bookmarks[1]->url, "https://many.example/0");
  // Batch order is kept after the existing bookmark.
  EXPECT_EQ(after.bookmarks[1000]->url, "https://many.example/999");
  EXPECT_EQ(read_rows(database, "SELECT COUNT(*) FROM bookmarks")[0][0], "1001");
  // One event per batch, not per bookmark.
  EXPECT_EQ(events.count(), 2u);
}

TEST_F(BookmarkRoutesTest, ASavedCopyAskedForIsQueued) {
  begin(Library{});
  resolve_with();
  HttpAnswer a = send_json("POST", "/api/v1/bookmarks", R"({"url":"copy.example","archiveMode":"html"})");
  ASSERT_EQ(a.status, 200) << a.body;
  std::string id = live().bookmarks.at(0)->id;
  auto pending = json::parse(a.body)->find("pendingArchives")->as_array();
  ASSERT_EQ(pending.size(), 1u);
  // The queued entry uses the new bookmark's generated id.
  EXPECT_EQ(pending[0].find("id")->as_string(), id);
  EXPECT_EQ(events.count(), 1u);
}

TEST_F(BookmarkRoutesTest, AStoredCreateIsAnnouncedEvenWhenQueueingItsCopyFails) {
  begin(Library{});
  resolve_with();
  // A folder where the queue file should be: its rewrite fails after the save.
  fs::create_directories(state.pending_archives_path);
  write_file(state.pending_archives_path / "x", "x");
  HttpAnswer single = send_json("POST", "/api/v1/bookmarks", R"({"url":"one.example","archiveMode":"html"})");
  EXPECT_EQ(single.status, 400) << single.body;
  HttpAnswer batch = send_json("POST", "/api/v1/bookmarks/batch",
                               R"({"bookmarks":[{"url":"two.example"},{"url":"three.example","archiveMode":"html"}]})");
  EXPECT_EQ(batch.status, 400) << batch.body;
  // All three bookmarks are stored even though both calls answered 400.
  EXPECT_EQ(read_rows(database, "SELECT COUNT(*) FROM bookmarks")[0][0], "3");
  // Each stored create is announced once despite the failure.
  EXPECT_EQ(events.count(), 2u);
}

TEST_F(BookmarkRoutesTest, AClientThatLeavesBeforeTheSaveStoresNothing) {
  TestServer pages;
  pages.otherwise([](Exchange& ex) {
    // Each page answer waits 1500 ms, longer than the client stays connected.
    ex.pause(1500ms);
    ex.send(http_response(200, "OK", {}, "<html></html>"));
  });
  begin(Library{});
  {
    HttpClient client(port);
    ASSERT_TRUE(client.connected());
    std::string body = R"({"bookmarks":[{"url":")" + pages.url("/a") + R"("},{"url":")" + pages.url("/b") + R"("}]})";
    client.send(http_request("POST", "/api/v1/bookmarks/batch", host(), {{"Content-Type", "application/json"}}, body));
    std::this_thread::sleep_for(300ms);
  }  // closed while the pages are held
  // Waits past the held pages, so any late save would have happened by now.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(live().bookmarks.empty());
  EXPECT_EQ(read_rows(database, "SELECT COUNT(*) FROM bookmarks")[0][0], "0");
  EXPECT_EQ(events.count(), 0u);
  // The server goes on answering.
  EXPECT_EQ(get("/api/v1/health").status, 200);
}

TEST_F(BookmarkRoutesTest, PutRunsTheWindowsSaveFlow) {
  auto b1 = std::make_shared<Bookmark>(*make_bookmark("b1", "https://example.com/", {"old"}, std::nullopt, "b1-copy"));
  b1->favorite = true;
  b1->notes = "n";
  begin(library_of({b1, make_bookmark("b2", "https://example.org/")}));
  // A saved copy exists on disk before the edit, so its removal can be seen.
  write_file(dir / "archives" / "b1-copy" / "page.html", "<p>x</p>");
  {
    // The guard is released at the end of the block, before any request is made.
    auto q = state.pending_archives->lock();
    (**q).push_back(PendingArchive{"b1", ArchiveMode::Html, "2024-01-01T00:00:00+00:00"});
  }
  resolve_with({{"https://moved.example/", "https://final.example/page"}});

  // Same URL typed without its scheme, another id in the body: no request,
  // the path's bookmark changes, left-out keys take their defaults and the
  // saved copy goes.
  HttpAnswer a = send_json("PUT", "/api/v1/bookmarks/b1", R"({"id":"b2","url":"example.com","title":"New"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The URL did not change, so no resolution happens.
  EXPECT_EQ(resolver_calls.load(), 0);
  const Bookmark* edited = find("b1");
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->title, "New");
  EXPECT_EQ(edited->url, "https://example.com/");
  EXPECT_FALSE(edited->favorite);
  EXPECT_TRUE(edited->tags.empty());
  EXPECT_FALSE(edited->notes.has_value());
  // updatedAt moves away from the seeded value.
  EXPECT_NE(edited->updated_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(find("b2")->title, "b2");
  EXPECT_FALSE(fs::exists(dir / "archives" / "b1-copy"));
  EXPECT_TRUE(queue().empty());

  // A new URL is resolved; "html" queues a fresh copy.
  a = send_json("PUT", "/api/v1/bookmarks/b1", R"({"url":"moved.example","archiveMode":"html"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Only the changed URL is resolved, once.
  EXPECT_EQ(resolver_calls.load(), 1);
  EXPECT_EQ(find("b1")->url, "https://final.example/page");
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0].id, "b1");

  struct Case {
    const char* target;
    const char* body;
    bool locked;
    int status;
    const char* error;
  };
  // An unknown id with a URL already used gives 409, so the duplicate check comes before the
  // existence check; an unsupported scheme is refused before the lock check.
  const Case cases[] = {
      {"/api/v1/bookmarks/none", R"({"url":"https://new.example/"})", false, 404, "That bookmark no longer exists"},
      {"/api/v1/bookmarks/none", R"({"url":"https://example.org/"})", false, 409, "That URL is already on your Orvik"},
      {"/api/v1/bookmarks/b1", R"({"url":"example.org"})", false, 409, "That URL is already on your Orvik"},
      {"/api/v1/bookmarks/b1", R"({"url":"ftp://x"})", true, 400, "Only http and https URLs are supported"},
      {"/api/v1/bookmarks/b1", R"({"url":"example.com"})", true, 423, "Orvik is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.body);
    set_locked(c.locked);
    HttpAnswer r = send_json("PUT", c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(error_of(r), c.error);
  }
  set_locked(false);
  EXPECT_EQ(events.count(), 0u) << "edits are not announced";
}

TEST_F(BookmarkRoutesTest, StatusOpenAndDelete) {
  auto full = std::make_shared<Bookmark>(*make_bookmark("b2", "https://example.org/"));
  // open_count starts at the largest 32-bit value, to check that it stops there.
  full->open_count = std::numeric_limits<std::uint32_t>::max();
  begin(library_of({make_bookmark("b1", "https://example.com/"), full}));

  // {} and null flags change only updatedAt.
  for (const char* body : {"{}", R"({"favorite":null})"}) {
    **state.data->lock() = library_of({make_bookmark("b1", "https://example.com/"), full});
    ASSERT_EQ(send_json("PATCH", "/api/v1/bookmarks/b1/status", body).status, 200);
    EXPECT_FALSE(find("b1")->favorite);
    EXPECT_NE(find("b1")->updated_at, "2024-01-01T00:00:00+00:00");
  }
  ASSERT_EQ(send_json("PATCH", "/api/v1/bookmarks/b1/status", R"({"favorite":true,"archived":false})").status, 200);
  EXPECT_TRUE(find("b1")->favorite);
  // A non-boolean flag is refused with 422.
  EXPECT_EQ(send_json("PATCH", "/api/v1/bookmarks/b1/status", R"({"favorite":"yes"})").status, 422);

  // Any body or none counts one open; the count stops at its maximum.
  ASSERT_EQ(call("POST", "/api/v1/bookmarks/b1/opened", {}, "ignored").status, 200);
  EXPECT_EQ(find("b1")->open_count, 1u);
  std::string updated = find("b2")->updated_at;
  ASSERT_EQ(call("POST", "/api/v1/bookmarks/b2/opened").status, 200);
  // The count stays at its maximum instead of wrapping to 0.
  EXPECT_EQ(find("b2")->open_count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(find("b2")->last_opened_at.has_value());
  // Opening sets lastOpenedAt but leaves updatedAt as it was.
  EXPECT_EQ(find("b2")->updated_at, updated);

  EXPECT_EQ(call("DELETE", "/api/v1/bookmarks/b1").status, 200);
  // A second delete of the same id answers 404.
  HttpAnswer again = call("DELETE", "/api/v1/bookmarks/b1");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(error_of(again), "That bookmark no longer exists");
  EXPECT_EQ(call("POST", "/api/v1/bookmarks/b1/opened").status, 404);
  EXPECT_EQ(send_json("PATCH", "/api/v1/bookmarks/b1/status", "{}").status, 404);
  // The deletion reaches the database as well as the in-memory library.
  EXPECT_EQ(read_rows(database, "SELECT id FROM bookmarks"), Rows{{"b2"}});

  set_locked(true);
  EXPECT_EQ(call("DELETE", "/api/v1/bookmarks/b2").status, 423);
  // Status changes, opens and deletes send no change event.
  EXPECT_EQ(events.count(), 0u);
}

}  // namespace
}  // namespace orvik::testing
