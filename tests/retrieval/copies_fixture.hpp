#pragma once
// Saved-copy capture and the pending-copy worker through the command layer,
// on a library in a temporary folder, against the scripted local server.
// Pages can be held back so a test can change the library mid-download.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../app/recording_responder.hpp"
#include "app/commands.hpp"
#include "app/setup.hpp"
#include "json/read.hpp"
#include "json/value.hpp"
#include "library/operations.hpp"
#include "retrieval/request_fixture.hpp"
#include "retrieval/test_server.hpp"
#include "store/load.hpp"
#include "store/pending.hpp"
#include "store/snapshot.hpp"
#include "store/state.hpp"
#include "temp_dir.hpp"

namespace orvik::testing {

namespace fs = std::filesystem;

// A one-way signal between a test and a server handler.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, limit, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// A page whose answer waits until the test lets it go.
struct HeldPage {
  Signal arrived;
  Signal released;
};

inline std::string html_page(const std::string& title, const std::string& text) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body><p>" + text + "</p></body></html>";
}

class CopiesTest : public PageRequestTest {
 protected:
  void SetUp() override {
    PageRequestTest::SetUp();
    auto loaded = load_app_state(dir_ / app::kDatabaseFileName, dir_ / app::kStoragePreferenceFileName);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    state_ = *loaded;
    app::manage_state(*state_);
  }
  void TearDown() override {
    // Handlers still holding a page let go before the server stops.
    for (auto& held : held_) held->released.raise();
    server_.stop();
    app::forget_managed_state();
    PageRequestTest::TearDown();
  }

  const SharedState& state() const { return *state_; }

  // Serves `body` as an HTML page under `path`.
  void serve(const std::string& path, const std::string& body) {
    server_.on(path, http_response(200, "OK", {{"content-type", "text/html"}}, body));
  }
  // Serves the page only once the test releases it.
  std::shared_ptr<HeldPage> serve_held(const std::string& path, const std::string& body) {
    auto held = std::make_shared<HeldPage>();
    server_.on(path, [held, body](Exchange& ex) {
      held->arrived.raise();
      held->released.wait(std::chrono::seconds(60));
      ex.send(http_response(200, "OK", {{"content-type", "text/html"}}, body));
    });
    held_.push_back(held);
    return held;
  }
  std::size_t requests_for(const std::string& path) const {
    auto all = server_.requests();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const ReceivedRequest& r) { return r.target == path; }));
  }

  // A bookmark stored with no network; mode "html" also queues its copy.
  std::string add_bookmark(const std::string& path, const std::string& title, ArchiveMode mode) {
    BookmarkDraft draft;
    draft.url = server_.url(path);
    draft.title = title;
    draft.archive_mode = mode;
    auto saved = store_bookmark_draft(state(), draft);
    EXPECT_TRUE(saved.ok()) << saved.error();
    if (!saved.ok()) return {};
    return saved->bookmarks.back().bookmark->id;
  }
  // Saves an existing bookmark again with another title or mode.
  void resave(const std::string& id, const std::string& title, ArchiveMode mode) {
    const Bookmark b = bookmark(id);
    BookmarkDraft draft;
    draft.id = id;
    draft.url = b.url;
    draft.title = title;
    draft.archive_mode = mode;
    auto saved = store_bookmark_draft(state(), draft);
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  Bookmark bookmark(const std::string& id) const {
    auto snapshot = get_snapshot(state());
    EXPECT_TRUE(snapshot.ok());
    if (snapshot.ok()) {
      for (const auto& b : snapshot->bookmarks) {
        if (b.bookmark->id == id) return *b.bookmark;
      }
    }
    ADD_FAILURE() << "no bookmark " << id;
    return {};
  }
  std::vector<PendingArchive> queue() const {
    auto q = read_pending_archives(state());
    EXPECT_TRUE(q.ok());
    return q.ok() ? *q : std::vector<PendingArchive>{};
  }
  std::optional<std::string> queued_at(const std::string& id) const {
    for (const auto& p : queue()) {
      if (p.id == id) return p.queued_at;
    }
    return std::nullopt;
  }

  void set_locked(bool locked) {
    auto flag = state().app_locked->lock();
    ASSERT_TRUE(flag.ok());
    **flag = locked;
  }

  fs::path archives() const { return dir_ / "archives"; }
  // Every entry under the saved-copy root, hidden ones included, sorted.
  std::vector<std::string> archive_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(archives(), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<RecordingResponder> start(const std::string& name, const std::string& args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.ok()) << args_json;
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(app::invoke_handler(shell::CommandCall{name, args.ok() ? std::move(args).value() : json::Value(),
                                                       responder}))
        << name;
    return responder;
  }
  static RecordedAnswer answer_of(const std::shared_ptr<RecordingResponder>& responder) {
    auto answer = responder->wait(std::chrono::seconds(60));
    EXPECT_TRUE(answer.has_value()) << "never answered";
    if (!answer) return {};
    EXPECT_EQ(answer->settle_count, 1);
    return *answer;
  }
  RecordedAnswer call(const std::string& name, const std::string& args_json) {
    return answer_of(start(name, args_json));
  }
  // The JSON record of one bookmark in a snapshot answer; null when absent.
  static json::Value bookmark_in(const RecordedAnswer& answer, const std::string& id) {
    auto parsed = json::parse(answer.text);
    EXPECT_TRUE(parsed.ok()) << answer.text;
    if (!parsed.ok() || !parsed->find("bookmarks")) return {};
    for (const auto& b : parsed->find("bookmarks")->as_array()) {
      if (b.find("id")->as_string() == id) return b;
    }
    return {};
  }
  // The ids of an answer's pendingArchives, in order.
  static std::vector<std::string> pending_in(const RecordedAnswer& answer) {
    std::vector<std::string> ids;
    auto parsed = json::parse(answer.text);
    EXPECT_TRUE(parsed.ok()) << answer.text;
    if (!parsed.ok() || !parsed->find("pendingArchives")) return ids;
    for (const auto& p : parsed->find("pendingArchives")->as_array()) ids.push_back(p.find("id")->as_string());
    return ids;
  }

  RecordedAnswer capture(const std::string& id, const char* mode) {
    return call("capture_archive", R"({"id": ")" + id + R"(", "mode": ")" + mode + R"("})");
  }
  std::shared_ptr<RecordingResponder> start_capture(const std::string& id, const char* mode) {
    return start("capture_archive", R"({"id": ")" + id + R"(", "mode": ")" + mode + R"("})");
  }

  TempDir dir_;
  TestServer server_;
  std::optional<SharedState> state_;
  std::vector<std::shared_ptr<HeldPage>> held_;
};

}  // namespace orvik::testing
