// The create pipeline on its own: the order of its checks, the bounded
// concurrency of its jobs, the first failure winning, and a client that left.
#include "api/create_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "library/library_fixture.hpp"
#include "library/url_resolution.hpp"
#include "api/page_server.hpp"

namespace orvik::api {
namespace {

using namespace std::chrono_literals;
using testing::make_bookmark;

// Wraps url::parse into a Result so test resolvers can return either a parsed URL or an error
// string.
Result<url::Url> as_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return make_error("not a URL");
  return *parsed;
}

// A request with only the draft URL set; every other draft field and fetch_metadata keep their
// defaults.
CreateBookmarkRequest request(std::string url) {
  CreateBookmarkRequest r;
  r.draft.url = std::move(url);
  return r;
}

std::vector<CreateBookmarkRequest> requests(std::initializer_list<const char*> urls) {
  std::vector<CreateBookmarkRequest> out;
  for (const char* u : urls) out.push_back(request(u));
  return out;
}

// Turns either outcome into one list of strings, with an error as a single "<error> " entry, so
// one EXPECT_EQ covers both success and refusal.
std::vector<std::string> urls_of(const Result<std::vector<BookmarkDraft>>& drafts) {
  std::vector<std::string> out;
  if (!drafts.ok()) return {"<error> " + drafts.error()};
  for (const auto& d : *drafts) out.push_back(d.url);
  return out;
}

class CreatePipelineTest : public testing::LibraryTest {
 protected:
  // Atomic because the pipeline's jobs can call the resolver from several threads at once.
  std::atomic<int> resolver_calls{0};

  // Proxy variables are cleared so that proxy settings in the environment do not change the
  // requests these tests make.
  void SetUp() override { testing::clear_proxy_variables(); }
  // Resets the resolver to empty so no test inherits the previous test's resolver.
  void TearDown() override { set_url_resolver({}); }

  // A resolver that maps the URLs it knows and leaves the others as they are.
  void resolve_with(std::map<std::string, std::string> finals) {
    // The map is captured by value, so the lambda still owns it after resolve_with returns; a URL
    // not in the map is parsed unchanged.
    set_url_resolver([this, finals](std::string_view raw) -> Result<url::Url> {
      ++resolver_calls;
      auto it = finals.find(std::string(raw));
      return as_url(it != finals.end() ? it->second : std::string(raw));
    });
  }
};

TEST_F(CreatePipelineTest, ChecksBeforeAnyRequest) {
  seed(testing::library_of({make_bookmark("b1", "https://stored.example/")}));
  resolve_with({});
  struct Case {
    std::vector<CreateBookmarkRequest> requests;
    bool locked;
    std::string error;
  };
  // The ftp URL is third, and its error is reported even though the app is locked and the first
  // two URLs are valid, so every URL is checked before the gate.
  std::vector<Case> cases;
  // The URL check comes before the gate.
  cases.push_back({requests({"https://a.example/", "b.example", "ftp://c.example/"}), true,
                   "Bookmark 3: Only http and https URLs are supported"});
  cases.push_back({requests({"  "}), false, "Bookmark 1: A URL is required"});
  cases.push_back({requests({"https://a.example/"}), true, "Orvik is locked"});
  // Host case, a "/" after the host and a fragment make no difference.
  cases.push_back({requests({"https://a.example", "https://A.EXAMPLE/#top"}), false,
                   "Bookmark 2: that URL is already on your Orvik or duplicated in this batch"});
  // A stored URL, whatever else the request says.
  auto with_id = request("stored.example");
  // The draft's id is set to the stored bookmark's id, yet the URL is still refused, so a matching
  // id does not make a stored URL acceptable.
  with_id.draft.id = "b1";
  std::vector<CreateBookmarkRequest> stored;
  stored.push_back(std::move(with_id));
  cases.push_back({std::move(stored), false, "Bookmark 1: that URL is already on your Orvik or duplicated in this batch"});

  // Each case sets the lock explicitly, so no case depends on the state the previous one left
  // behind.
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.locked) lock_app(); else unlock_app();
    EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, std::move(c.requests))),
              std::vector<std::string>{"<error> " + c.error});
  }
  // Zero resolver calls shows that every one of these refusals happens before any network work.
  EXPECT_EQ(resolver_calls.load(), 0);
}

TEST_F(CreatePipelineTest, ResolvedUrlsAreCheckedAgain) {
  seed(testing::library_of({make_bookmark("b1", "https://stored.example/")}));
  resolve_with({{"https://one.example/", "https://final.example/"},
                {"https://two.example/", "https://final.example/"},
                {"https://three.example/", "https://stored.example/"}});

  // one and two both resolve to final.example, so the second is refused after resolution. In the
  // next call three resolves to the stored URL and is refused the same way.
  EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, requests({"one.example", "two.example"}))),
            std::vector<std::string>{
                "<error> Bookmark 2: the resolved URL is already on your Orvik or duplicated in this batch"});
  EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, requests({"one.example", "three.example"}))),
            std::vector<std::string>{
                "<error> Bookmark 2: the resolved URL is already on your Orvik or duplicated in this batch"});
  // In request order, with the other keys as sent.
  auto reqs = requests({"one.example", "https://other.example/path"});
  // The id and tags must survive resolution unchanged; only the URL is replaced.
  reqs[0].draft.id = "b1";
  reqs[0].draft.tags = {"x"};
  auto drafts = create_bookmarks_from_drafts(state, std::move(reqs));
  EXPECT_EQ(urls_of(drafts), (std::vector<std::string>{"https://final.example/", "https://other.example/path"}));
  EXPECT_EQ(drafts->at(0).id, "b1");
  EXPECT_EQ(drafts->at(0).tags, std::vector<std::string>{"x"});
  // The pipeline only returns drafts; the library still holds just the seeded bookmark.
  EXPECT_TRUE(live().bookmarks.size() == 1) << "the pipeline saves nothing";
}

TEST_F(CreatePipelineTest, AFinalAddressStoredWhileTheJobsRanIsRefused) {
  // The resolver takes the data lock itself, so the check after resolution must read the library
  // as it is then, not as it was before the jobs began.
  set_url_resolver([this](std::string_view raw) -> Result<url::Url> {
    // The window stores the final address while this request resolves.
    auto g = state.data->lock();
    (**g).bookmarks.push_back(make_bookmark("w1", "https://final.example/"));
    return as_url(raw == "https://a.example/" ? "https://final.example/" : std::string(raw));
  });
  EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, requests({"a.example"}))),
            std::vector<std::string>{
                "<error> Bookmark 1: the resolved URL is already on your Orvik or duplicated in this batch"});
}

TEST_F(CreatePipelineTest, UnreachableSitesKeepTheNormalisedUrl) {
  // The URL is taken from a server that is then stopped, so resolution fails. The result keeps the
  // path case and the query and drops only the fragment.
  testing::TestServer closed;
  std::string url = closed.url("/Page?q=1#frag");
  closed.stop();
  EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, requests({url.c_str()}))),
            std::vector<std::string>{closed.url("/Page?q=1")});
}

TEST_F(CreatePipelineTest, AtMostEightRequestsOnTheNetworkAtOnce) {
  testing::TestServer pages;
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  // Counts the requests the server is handling at once. The 150 ms pause makes requests overlap,
  // so the peak reflects the pipeline's concurrency limit.
  pages.otherwise([&](testing::Exchange& ex) {
    int now = ++in_flight;
    int seen = most.load();
    // compare_exchange_weak reloads seen when it fails, so the loop stops once most is at least
    // now, even if another thread raised it first.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ex.pause(150ms);
    --in_flight;
    if (ex.request().target.rfind("/hop", 0) == 0) {
      // substr(4) drops "/hop", so "/hop7" redirects to "/landed7" and each result can be matched
      // to its request.
      ex.send(testing::redirect_response(302, "/landed" + ex.request().target.substr(4)));
    } else {
      ex.send(testing::http_response(200, "OK", {}, "<html></html>"));
    }
  });
  std::vector<CreateBookmarkRequest> reqs;
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    // The "#f" fragment is absent from the expected final URL, and the results must come back in
    // request order even though the jobs finish in any order.
    reqs.push_back(request(pages.url("/hop" + std::to_string(i) + "#f")));
    expected.push_back(pages.url("/landed" + std::to_string(i)));
  }
  EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, std::move(reqs))), expected);
  EXPECT_LE(most.load(), 8);
  // A peak above 1 shows the jobs really ran in parallel, so the upper bound is meaningful.
  EXPECT_GT(most.load(), 1);
}

TEST_F(CreatePipelineTest, TheFirstFailureToFinishWinsAndNothingStartsAfterIt) {
  // Jobs still on the network may outlive the call: they touch only what they share.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Timing trace: the first eight jobs are the two failures and six ok URLs. fast-fail returns at
  // about 50 ms, before slow-fail (600 ms) and the ok jobs (300 ms), so its error wins even though
  // bookmark 1 also fails.
  set_url_resolver([calls](std::string_view raw) -> Result<url::Url> {
    ++*calls;
    if (raw == "https://slow-fail.example/") {
      std::this_thread::sleep_for(600ms);
      return make_error("slow failure");
    }
    if (raw == "https://fast-fail.example/") {
      std::this_thread::sleep_for(50ms);
      return make_error("Could not prepare URL resolution: fast failure");
    }
    std::this_thread::sleep_for(300ms);
    return as_url(raw);
  });
  std::vector<CreateBookmarkRequest> reqs = requests({"slow-fail.example", "fast-fail.example"});
  for (int i = 0; i < 30; ++i) reqs.push_back(request("https://ok.example/" + std::to_string(i)));

  auto started = std::chrono::steady_clock::now();
  auto drafts = create_bookmarks_from_drafts(state, std::move(reqs));
  // A resolver error is reported under the "metadata fetch failed" prefix for its bookmark number.
  EXPECT_EQ(urls_of(drafts), std::vector<std::string>{
                                 "<error> Bookmark 2 metadata fetch failed: Could not prepare URL resolution: fast failure"});
  // Answered at the failure, not after the jobs still on the network.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 550ms);
  std::this_thread::sleep_for(700ms);
  // After waiting past every job already started, at most 8 calls means none of the 30 queued ok
  // URLs was started after the failure.
  EXPECT_LE(calls->load(), 8) << "no job starts after the failure";
}

TEST_F(CreatePipelineTest, AClientThatLeftEndsTheCall) {
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The first resolver call marks the client as gone. The pipeline's predicate then returns true,
  // so the call fails and no further jobs start.
  set_url_resolver([gone, calls](std::string_view raw) -> Result<url::Url> {
    ++*calls;
    *gone = true;
    std::this_thread::sleep_for(200ms);
    return as_url(raw);
  });
  std::vector<CreateBookmarkRequest> reqs;
  for (int i = 0; i < 20; ++i) reqs.push_back(request("https://a.example/" + std::to_string(i)));
  auto drafts = create_bookmarks_from_drafts(state, std::move(reqs), [gone] { return gone->load(); });
  EXPECT_FALSE(drafts.ok());
  std::this_thread::sleep_for(400ms);
  EXPECT_LE(calls->load(), 8);
}

TEST_F(CreatePipelineTest, PageDetailsWhenAsked) {
  testing::TestServer pages;
  pages.on("/go", testing::redirect_response(302, "/article"));
  pages.on("/article", testing::html_page("<title>Page title</title><meta name=\"author\" content=\"Ann\">"));
  pages.on("/gone", testing::http_response(404, "Not Found"));
  // A 3,000,001-byte HTML body is refused with the 3 MB limit message.
  pages.on("/huge", testing::http_response(200, "OK", {{"content-type", "text/html"}}, std::string(3'000'001, 'a')));
  set_url_resolver([this](std::string_view raw) -> Result<url::Url> {
    ++resolver_calls;
    return as_url(raw);
  });

  // Both URLs are replaced right away; only the count of two requests matters here.
  auto reqs = requests({"placeholder", "placeholder"});
  reqs[0].draft.url = pages.url("/go");
  // A blank title counts as empty, so it is filled from the page's <title>. The redirect from /go
  // also replaces the URL with /article.
  reqs[0].draft.title = "   ";
  reqs[0].fetch_metadata = true;
  reqs[1].draft.url = pages.url("/plain");
  auto drafts = create_bookmarks_from_drafts(state, std::move(reqs));
  ASSERT_TRUE(drafts.ok()) << drafts.error();
  EXPECT_EQ(drafts->at(0).url, pages.url("/article"));
  EXPECT_EQ(drafts->at(0).title, "Page title");
  EXPECT_EQ(drafts->at(0).author, "Ann");
  // The single resolver call is for /plain. The /go details job follows the redirect itself and
  // never calls the resolver.
  EXPECT_EQ(resolver_calls.load(), 1) << "a details job does not resolve";

  // One page that fails fails the whole call.
  reqs = requests({"placeholder", "placeholder"});
  reqs[0].draft.url = pages.url("/article");
  reqs[1].draft.url = pages.url("/gone");
  for (auto& r : reqs) r.fetch_metadata = true;
  EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, std::move(reqs))),
            std::vector<std::string>{"<error> Bookmark 2 metadata fetch failed: The page returned HTTP 404 Not Found"});
  reqs = requests({"placeholder"});
  reqs[0].draft.url = pages.url("/huge");
  reqs[0].fetch_metadata = true;
  EXPECT_EQ(urls_of(create_bookmarks_from_drafts(state, std::move(reqs))),
            std::vector<std::string>{"<error> Bookmark 1 metadata fetch failed: The page is too large for metadata "
                                     "extraction (the limit is 3 MB)"});
}

TEST(ApplyPageMetadata, BothBehaviours) {
  PageMetadata page;
  page.url = "https://final.example/";
  page.title = "Page title";
  page.description = "Page description";
  page.site_name = "Site";
  page.domain = "ignored.example";
  BookmarkDraft draft;
  draft.url = "https://start.example/";
  draft.id = "keep";
  draft.tags = {"t"};
  draft.title = "   ";
  draft.description = " mine ";
  draft.author = "Me";
  draft.archive_mode = ArchiveMode::Html;

  // AddNewOnly fills only fields that are empty or blank: the blank title is filled, while " mine
  // " and "Me" are kept. The URL always becomes the page's final URL.
  BookmarkDraft added = apply_page_metadata(draft, page, MetadataBehavior::AddNewOnly);
  EXPECT_EQ(added.url, "https://final.example/");
  EXPECT_EQ(added.title, "Page title");         // blank counts as empty
  EXPECT_EQ(added.description, " mine ");       // kept exactly as sent
  EXPECT_EQ(added.site_name, "Site");
  EXPECT_EQ(added.author, "Me");
  EXPECT_FALSE(added.image_url.has_value());     // neither has one

  // Override takes every value from the page, so the author is cleared because the page has none.
  BookmarkDraft replaced = apply_page_metadata(draft, page, MetadataBehavior::Override);
  EXPECT_EQ(replaced.url, "https://final.example/");
  EXPECT_EQ(replaced.title, "Page title");
  EXPECT_EQ(replaced.description, "Page description");
  EXPECT_FALSE(replaced.author.has_value());     // the page has none
  // In both behaviours id, tags and archive_mode pass through untouched.
  for (const BookmarkDraft& d : {added, replaced}) {
    EXPECT_EQ(d.id, "keep");
    EXPECT_EQ(d.tags, std::vector<std::string>{"t"});
    EXPECT_EQ(d.archive_mode, ArchiveMode::Html);
  }
}

TEST(CheckBatchSize, Bounds) {
  // The allowed batch size is 1 to 1000 inclusive, so 0 and 1001 are the first refused values on
  // either side.
  EXPECT_EQ(check_batch_size(0).error(), "A batch must contain at least one bookmark");
  EXPECT_TRUE(check_batch_size(1).ok());
  EXPECT_TRUE(check_batch_size(1000).ok());
  EXPECT_EQ(check_batch_size(1001).error(), "A batch cannot contain more than 1000 bookmarks");
}

}  // namespace
}  // namespace orvik::api
