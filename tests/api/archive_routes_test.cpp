// Saved copies through a running server: capture and removal with the queue
// entry they leave, reading and exporting a copy, searching the saved text,
// and the pending queue worked on request or in the background.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api_fixture.hpp"
#include "event_recorder.hpp"
#include "library/url_resolution.hpp"
#include "page_server.hpp"

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ArchiveRoutesTest : public ApiTest {
 protected:
  TestServer pages;
  EventRecorder events;

  void SetUp() override { clear_proxy_variables(); }
  // The queue is written and the recorder attached after seed because seed replaces the state;
  // start comes last so the server begins with both in place.
  void begin(Library library, std::vector<PendingArchive> queue = {}) {
    seed(std::move(library));
    **state.pending_archives->lock() = std::move(queue);
    events.attach(state);
    start();
  }
  // Returns a copy taken under the lock, so it reflects the library at the moment of the call.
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
  // A bookmark in mode "html" whose copy is still to be made.
  BookmarkPtr wanting_copy(std::string id, std::string url) {
    // Copies the built bookmark into a new object so the mode can be changed on it.
    auto b = std::make_shared<Bookmark>(*make_bookmark(std::move(id), std::move(url)));
    b->archive.mode = ArchiveMode::Html;
    return b;
  }
  // Polls up to 300 times at 50 ms, about 15 seconds, then checks once more so a condition met at
  // the very end still counts.
  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
};

TEST_F(ArchiveRoutesTest, CaptureReadExportSearchAndRemove) {
  // Only /a is served; b2's address /b is never fetched here.
  pages.on("/a", html_page("<title>A</title>", "<p>Quantum gardening notes</p>"));
  begin(library_of({wanting_copy("b1", pages.url("/a")), make_bookmark("b2", pages.url("/b"))}));

  // {} asks for a copy.
  HttpAnswer captured = send_json("PUT", "/api/v1/bookmarks/b1/archive", "{}");
  ASSERT_EQ(captured.status, 200) << captured.body;
  const Bookmark* b1 = find("b1");
  ASSERT_TRUE(b1->archive.folder.has_value());
  auto answer = json::parse(captured.body);
  // b1 was never queued, so the answer's queue stays empty after the capture.
  EXPECT_EQ(answer->find("pendingArchives")->as_array().size(), 0u);
  // The answer carries the whole library, whose first bookmark is b1, now reporting its HTML copy.
  EXPECT_TRUE(answer->find("bookmarks")->as_array()[0].find("archive")->find("htmlAvailable")->as_bool());

  HttpAnswer html = get("/api/v1/bookmarks/b1/archive/html");
  ASSERT_EQ(html.status, 200) << html.body;
  auto page = json::parse(html.body);
  EXPECT_NE(page->find("html")->as_string().find("Quantum gardening"), std::string::npos);
  // The saved page reports the address it was fetched from.
  EXPECT_EQ(page->find("baseUrl")->as_string(), pages.url("/a"));

  // The export target already exists, and the export replaces its content.
  write_file(dir / "out.html", "old content");
  HttpAnswer exported =
      send_json("POST", "/api/v1/bookmarks/b1/archive/export", R"({"path":")" + (dir / "out.html").native() + "\"}");
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.body, R"({"exported":true})");
  EXPECT_EQ(read_file(dir / "out.html"), page->find("html")->as_string());
  HttpAnswer nowhere = send_json("POST", "/api/v1/bookmarks/b1/archive/export",
                                 R"({"path":")" + (dir / "no" / "such" / "x.html").native() + "\"}");
  EXPECT_EQ(nowhere.status, 400);
  // rfind at position 0 checks only that the message starts with the prefix; the rest holds the
  // system's own error text.
  EXPECT_EQ(error_of(nowhere).rfind("Could not export the saved HTML copy: ", 0), 0u);

  // Both words, in any case, "+" for a blank; the last q counts.
  EXPECT_EQ(json::parse(get("/api/v1/archives/search?q=QUANTUM+notes").body)->as_array().size(), 1u);
  // The second q is "absent", which no saved text contains, so the result is empty.
  EXPECT_EQ(get("/api/v1/archives/search?q=quantum&q=absent").body, "[]");

  // No copy yet, then a copy whose page is gone.
  HttpAnswer none = get("/api/v1/bookmarks/b2/archive/html");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(error_of(none), "This bookmark has no saved copy yet");
  // Removing only page.html leaves b1's folder recorded, which gives 404, while b2 with no folder
  // recorded gives 400.
  fs::remove(dir / "archives" / *b1->archive.folder / "page.html");
  HttpAnswer missing = get("/api/v1/bookmarks/b1/archive/html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(error_of(missing), "The saved HTML copy is not available");

  // DELETE and PUT "none" are the same removal.
  std::string folder = *find("b1")->archive.folder;
  HttpAnswer removed = call("DELETE", "/api/v1/bookmarks/b1/archive");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(find("b1")->archive.mode, ArchiveMode::None);
  EXPECT_FALSE(find("b1")->archive.folder.has_value());
  EXPECT_FALSE(fs::exists(dir / "archives" / folder));
  // Removing a copy that does not exist still succeeds.
  EXPECT_EQ(send_json("PUT", "/api/v1/bookmarks/b2/archive", R"({"mode":"none"})").status, 200);
  // "pdf" is not one of the accepted modes, so the body is refused with 422.
  EXPECT_EQ(send_json("PUT", "/api/v1/bookmarks/b2/archive", R"({"mode":"pdf"})").status, 422);
  // Captures, exports and removals send no library-changed event.
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(ArchiveRoutesTest, CaptureRefusalsAndWhatTheQueueKeeps) {
  TestServer closed;
  // The address is taken while the server runs and then stopped, so fetching it finds nothing
  // listening.
  std::string unreachable = closed.url("/");
  closed.stop();
  begin(library_of({wanting_copy("b1", unreachable), make_bookmark("b2", pages.url("/b2"))}));

  HttpAnswer failed = send_json("PUT", "/api/v1/bookmarks/b1/archive", R"({"mode":"html"})");
  EXPECT_EQ(failed.status, 502);
  // The capture failure leaves b1's entry in the queue instead of removing it.
  EXPECT_EQ(error_of(failed), "Could not fetch page details: error sending request");
  ASSERT_EQ(queue().size(), 1u) << "the next run tries again";
  EXPECT_EQ(queue()[0].id, "b1");

  // A bookmark in mode "none": answered at once, nothing downloaded, the entry stays.
  std::size_t requests = pages.requests().size();
  HttpAnswer unchanged = send_json("PUT", "/api/v1/bookmarks/b2/archive", "{}");
  EXPECT_EQ(unchanged.status, 200) << unchanged.body;
  EXPECT_EQ(pages.requests().size(), requests);
  EXPECT_FALSE(find("b2")->archive.folder.has_value());
  // The request adds an entry for b2 beside b1's, so the queue holds two.
  EXPECT_EQ(queue().size(), 2u);

  HttpAnswer none = send_json("PUT", "/api/v1/bookmarks/nope/archive", "{}");
  // An unknown bookmark id is refused before any lock or queue check.
  EXPECT_EQ(none.status, 404);
  set_locked(true);
  EXPECT_EQ(send_json("PUT", "/api/v1/bookmarks/b2/archive", "{}").status, 423);
  // The locked refusal leaves the queue unchanged.
  EXPECT_EQ(queue().size(), 2u);
  // A blank query answers [] without the gate; a word meets it.
  EXPECT_EQ(get("/api/v1/archives/search").body, "[]");
  EXPECT_EQ(get("/api/v1/archives/search?q=+++").body, "[]");
  EXPECT_EQ(get("/api/v1/archives/search?q=word").status, 423);
}

TEST_F(ArchiveRoutesTest, ACreateAskingForACopyGetsItInTheBackground) {
  pages.on("/page", html_page("<title>Page</title>"));
  begin(Library{});
  HttpAnswer a = send_json("POST", "/api/v1/bookmarks", R"({"url":")" + pages.url("/page") + R"(","archiveMode":"html"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The create answers at once with its copy still queued; the background run takes it afterwards.
  EXPECT_EQ(json::parse(a.body)->find("pendingArchives")->as_array().size(), 1u);
  ASSERT_TRUE(wait_until([&] { return queue().empty(); }));
  ASSERT_TRUE(wait_until([&] { return find(live().bookmarks.at(0)->id)->archive.folder.has_value(); }));
  EXPECT_EQ(events.count(), 1u) << "the copy made later sends no event";
  // Records the worker flag before waiting, to be shown if the wait below fails.
  bool worker_free = !**state.archive_worker->lock();
  EXPECT_TRUE(wait_until([&] { return !**state.archive_worker->lock(); })) << worker_free;
}

TEST_F(ArchiveRoutesTest, ProcessPendingOneRunAtATime) {
  Signal arrived, released;
  // The slow page signals arrived when its request comes in and answers only after released is
  // raised.
  pages.on("/slow", held(arrived, released, html_page("<title>Slow</title>")));
  pages.on("/fast", html_page("<title>Fast</title>"));
  // b1 is queued first, so a run starts with the held page.
  begin(library_of({wanting_copy("b1", pages.url("/slow")), wanting_copy("b2", pages.url("/fast"))}),
        {{"b1", ArchiveMode::Html, "2024-01-01T00:00:00+00:00"}, {"b2", ArchiveMode::Html, "2024-01-01T00:00:01+00:00"}});

  // The first run blocks on the held page, so it runs on another thread.
  auto first = std::async(std::launch::async, [&] { return call("POST", "/api/v1/archives/process-pending"); });
  // Once the slow page is requested, the first run holds the worker.
  ASSERT_TRUE(arrived.wait());
  // The second call answers at once with the snapshot of this moment.
  HttpAnswer second = call("POST", "/api/v1/archives/process-pending");
  ASSERT_EQ(second.status, 200);
  // Both entries are still in the snapshot because the running entry is not finished yet.
  EXPECT_EQ(json::parse(second.body)->find("pendingArchives")->as_array().size(), 2u);
  released.raise();
  HttpAnswer done = first.get();
  ASSERT_EQ(done.status, 200) << done.body;
  // The first run continued to b2 after b1, emptying the queue.
  EXPECT_EQ(json::parse(done.body)->find("pendingArchives")->as_array().size(), 0u);
  EXPECT_TRUE(find("b1")->archive.folder.has_value());
  EXPECT_TRUE(find("b2")->archive.folder.has_value());

  // An empty queue answers the snapshot; a locked app 423, its entries kept.
  EXPECT_EQ(call("POST", "/api/v1/archives/process-pending").status, 200);
  **state.pending_archives->lock() = {{"b1", ArchiveMode::Html, "2024-01-02T00:00:00+00:00"}};
  set_locked(true);
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the call because the run logs each entry it could not
  // finish.
  HttpAnswer locked = call("POST", "/api/v1/archives/process-pending");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(locked.status, 423);
  EXPECT_NE(err.find("Could not finish pending saved copy for b1: Orvik is locked"), std::string::npos) << err;
  // The locked run keeps the entry for a later run.
  EXPECT_EQ(queue().size(), 1u);
}

TEST_F(ArchiveRoutesTest, AClientLeavingMidRunFreesTheWorker) {
  Signal arrived, released;
  pages.on("/slow", held(arrived, released, html_page("<title>Slow</title>")));
  pages.on("/fast", html_page("<title>Fast</title>"));
  begin(library_of({wanting_copy("b1", pages.url("/slow")), wanting_copy("b2", pages.url("/fast"))}),
        {{"b1", ArchiveMode::Html, "2024-01-01T00:00:00+00:00"}, {"b2", ArchiveMode::Html, "2024-01-01T00:00:01+00:00"}});
  {
    HttpClient client(port);
    client.send(http_request("POST", "/api/v1/archives/process-pending", host()));
    ASSERT_TRUE(arrived.wait());
  }  // gone in the middle of the first entry
  released.raise();
  // The run ends after its current entry and frees the worker; b2 is left.
  ASSERT_TRUE(wait_until([&] { return !**state.archive_worker->lock(); }));
  EXPECT_TRUE(wait_until([&] { return find("b1")->archive.folder.has_value(); }));
  // The run stopped after b1, so b2 has no copy yet.
  EXPECT_FALSE(find("b2")->archive.folder.has_value());
  // A new run picks up what the interrupted one left.
  HttpAnswer next = call("POST", "/api/v1/archives/process-pending");
  ASSERT_EQ(next.status, 200);
  EXPECT_TRUE(find("b2")->archive.folder.has_value());
  EXPECT_TRUE(queue().empty());
}

TEST_F(ArchiveRoutesTest, ARemovalDuringACaptureWins) {
  Signal arrived, released;
  pages.on("/page", held(arrived, released, html_page("<title>Page</title>")));
  begin(library_of({wanting_copy("b1", pages.url("/page"))}));
  // Runs on another thread because the capture waits on the held page.
  auto first = std::async(std::launch::async, [&] { return send_json("PUT", "/api/v1/bookmarks/b1/archive", "{}"); });
  ASSERT_TRUE(arrived.wait());
  // The copy is turned off during the download: the capture records nothing.
  ASSERT_EQ(call("DELETE", "/api/v1/bookmarks/b1/archive").status, 200);
  released.raise();
  HttpAnswer a = first.get();
  // The capture still answers 200, yet the removal made during it stands and nothing is queued.
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(find("b1")->archive.mode, ArchiveMode::None);
  EXPECT_FALSE(find("b1")->archive.folder.has_value());
  EXPECT_TRUE(queue().empty());
}

}  // namespace
}  // namespace orvik::testing
