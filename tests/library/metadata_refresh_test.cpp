// Refreshing a bookmark's details from its page: what is written and what is
// kept, the download's failures, and changes made while the page downloads.
#include "library/metadata_refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "library/operations.hpp"
#include "library_fixture.hpp"
#include "retrieval/test_server.hpp"
#include "store/pending.hpp"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::http_response;
using testing::make_bookmark;

std::vector<Bookmark> bookmarks_of(const Library& library) {
  std::vector<Bookmark> out;
  for (const auto& b : library.bookmarks) out.push_back(*b);
  return out;
}

class MetadataRefreshTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  }
  testing::TestServer server;

  // A bookmark with everything a refresh must keep.
  BookmarkPtr stored(const std::string& id, const std::string& url) {
    auto b = std::make_shared<Bookmark>(*make_bookmark(id, url, {"news"}, std::nullopt, "copy-folder"));
    b->description = "Old description";
    b->image_url = "https://img.example.com/old.png";
    b->author = "Old author";
    b->favorite = true;
    b->notes = "my notes";
    b->open_count = 3;
    b->last_opened_at = "2024-02-01T00:00:00+00:00";
    return b;
  }
  const Bookmark& live_bookmark(const std::string& id) {
    library_ = live();
    for (const auto& b : library_.bookmarks)
      if (b->id == id) return *b;
    static const Bookmark none;
    ADD_FAILURE() << "no bookmark " << id;
    return none;
  }

  // Runs a refresh whose page is answered only after `meanwhile` has run.
  Result<LibrarySnapshot> refresh_around(const std::string& id, const std::string& path, const std::string& page,
                                         const std::function<void()>& meanwhile) {
    std::promise<void> arrived;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.on(path, [&, released, page](testing::Exchange& ex) {
      arrived.set_value();
      released.wait();
      ex.send(http_response(200, "OK", {}, page));
    });
    auto refreshed = std::async(std::launch::async, [&] { return refresh_metadata(state, id); });
    EXPECT_EQ(arrived.get_future().wait_for(30s), std::future_status::ready) << "the page was never asked for";
    meanwhile();
    release.set_value();
    return refreshed.get();
  }

 private:
  Library library_;
};

TEST_F(MetadataRefreshTest, WritesThePagesDetailsAndKeepsEverythingElse) {
  const std::string old_url = server.url("/old");
  seed(testing::library_of({stored("b1", old_url)}),
       {PendingArchive{"b1", ArchiveMode::Html, "2024-03-01T00:00:00+00:00"}});
  server.on("/old", testing::redirect_response(301, "/new#part"));
  server.on("/new",
            http_response(200, "OK", {},
                          "<title>" + std::string(299, 'a') +
                              "   b</title><link rel=icon href=/fav.ico>"
                              "<meta name=description content='  two \n lines '><meta name=date content=' 2020 '>"));
  const Bookmark before = live_bookmark("b1");

  auto result = refresh_metadata(state, "b1");
  ASSERT_TRUE(result.ok()) << result.error();

  Bookmark expected = before;
  expected.url = server.url("/new");
  expected.title = std::string(299, 'a');  // the cut left a blank, which is trimmed
  expected.description = "two lines";
  expected.image_url.reset();  // dropped by the page
  expected.favicon_url = server.url("/fav.ico");
  expected.author.reset();
  expected.published_at = "2020";
  expected.domain = "127.0.0.1";
  const Bookmark& after = live_bookmark("b1");
  EXPECT_NE(after.updated_at, before.updated_at);
  expected.updated_at = after.updated_at;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_EQ(rows("SELECT url, title, description FROM bookmarks"),
            (testing::Rows{{server.url("/new"), std::string(299, 'a'), "two lines"}}));
  ASSERT_EQ(result->bookmarks.size(), 1u);
}

TEST_F(MetadataRefreshTest, FailuresChangeNothing) {
  seed(testing::library_of({stored("b1", server.url("/gone")), stored("b2", server.url("/big"))}));
  server.on("/gone", http_response(404, "Not Found"));
  server.on("/big", http_response(200, "OK", {}, std::string(3'000'001, ' ')));
  const std::vector<Bookmark> before = bookmarks_of(live());
  struct Case {
    const char* id;
    const char* error;
  };
  const Case cases[] = {
      {"nope", "That bookmark no longer exists"},
      {"b1", "The page returned HTTP 404 Not Found"},
      {"b2", "The page is too large for metadata extraction (the limit is 3 MB)"},
  };
  for (const auto& c : cases) {
    auto result = refresh_metadata(state, c.id);
    ASSERT_FALSE(result.ok()) << c.id;
    EXPECT_EQ(result.error(), c.error);
  }
  lock_app();
  auto locked = refresh_metadata(state, "b1");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "Orvik is locked");
  unlock_app();
  EXPECT_EQ(server.requests().size(), 2u);  // neither the unknown id nor the locked app asked for a page
  EXPECT_EQ(bookmarks_of(live()), before);
}

TEST_F(MetadataRefreshTest, ChangesDuringTheDownloadDecideTheCommit) {
  const std::string page = "<title>Fresh</title>";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    const char* error;  // nullptr: the refresh commits
  };
  const Case cases[] = {
      {"an edit of the bookmark",
       [this] { ASSERT_TRUE(update_bookmark_status(state, "b1", false, std::nullopt).ok()); },
       "This bookmark changed while its metadata was being refreshed"},
      {"the bookmark deleted", [this] { ASSERT_TRUE(delete_bookmark(state, "b1").ok()); },
       "That bookmark no longer exists"},
      {"the bookmark deleted and another saved under the new address",
       [this] {
         ASSERT_TRUE(delete_bookmark(state, "b1").ok());
         ASSERT_TRUE(store_bookmark_draft(state, testing::draft_for(server.url("/p"))).ok());
       },
       "That refreshed URL is already on your Orvik"},
      {"the app locked", [this] { lock_app(); }, "Orvik is locked"},
      {"an opening counted", [this] { ASSERT_TRUE(record_bookmark_open(state, "b1").ok()); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(database);
    seed(testing::library_of({stored("b1", server.url("/p"))}));
    std::vector<Bookmark> after_change;
    auto result = refresh_around("b1", "/p", page, [&] {
      c.meanwhile();
      after_change = bookmarks_of(live());
    });
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(bookmarks_of(live()), after_change);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      const Bookmark& b = live_bookmark("b1");
      EXPECT_EQ(b.title, "Fresh");
      EXPECT_EQ(b.open_count, 4u);  // the opening survives the refresh
    }
  }
}

TEST_F(MetadataRefreshTest, AFailedWriteKeepsTheRefreshInMemory) {
  seed(testing::library_of({stored("b1", server.url("/p"))}));
  server.on("/p", http_response(200, "OK", {}, "<title>Fresh</title>"));
  break_database();
  auto result = refresh_metadata(state, "b1");
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(live_bookmark("b1").title, "Fresh");
  mend_database();
  ASSERT_TRUE(record_bookmark_open(state, "b1").ok());
  EXPECT_EQ(rows("SELECT title FROM bookmarks"), (testing::Rows{{"Fresh"}}));
}

}  // namespace
}  // namespace orvik
