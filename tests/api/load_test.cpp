// A short load run with wrk: reads under load answer without a single error,
// and a stop while wrk keeps hammering returns. Then writes from many
// connections beside readers: every acknowledged write is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "api_fixture.hpp"
#include "store/load.hpp"

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;

// Returns everything the command writes to standard output. If popen fails it returns an empty
// string, which the wrk check below treats the same as wrk being absent.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // Reads in chunks of up to 4096 bytes until fread returns 0 at end of stream. Each chunk is
  // appended by its byte count, so a short last chunk is kept whole.
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// wrk's summary line reads like "  12345 requests in 1.00s, 2.10MB read". The function finds "
// requests in " and backs up to the start of that line. stoull skips the leading spaces and stops
// at the first non-digit, so it returns 12345. If there is no summary line, it returns 0.
std::uint64_t requests_done(const std::string& wrk_output) {
  auto at = wrk_output.find(" requests in ");
  if (at == std::string::npos) return 0;
  auto start = wrk_output.rfind('\n', at);
  return std::stoull(wrk_output.substr(start == std::string::npos ? 0 : start + 1, at));
}

class LoadTest : public ApiTest {};

TEST_F(LoadTest, ReadsUnderLoadThenAStopUnderLoad) {
  // `command -v wrk` prints something only when wrk is on PATH. Empty output therefore skips the
  // test rather than failing it.
  if (run("command -v wrk").empty()) GTEST_SKIP() << "wrk is not installed (./scripts/deps.sh --test)";
  std::vector<BookmarkPtr> bookmarks;
  for (int i = 0; i < 1000; ++i)
    bookmarks.push_back(make_bookmark("b" + std::to_string(i), "https://example.com/" + std::to_string(i)));
  // The library is seeded before start(), so every limit=100 page has 100 of the 1000 bookmarks to
  // serve.
  seed(library_of(std::move(bookmarks)));
  start();
  const std::string base = "http://" + host();

  for (const char* path : {"/api/v1/health", "/api/v1/bookmarks?limit=100", "/api/v1/snapshot"}) {
    // 2>&1 folds wrk's error output into the captured text. Connection failures then reach the
    // checks below and the trace.
    std::string out = run("wrk -t2 -c16 -d1s '" + base + path + "' 2>&1");
    SCOPED_TRACE(out);
    EXPECT_GT(requests_done(out), 0u) << path;
    // wrk prints a "Socket errors" line only when some connect, read, write or timeout failed. It
    // prints a "Non-2xx" line only when some answer had another status. The absence of both lines
    // means every request succeeded.
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << path;
    EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << path;
  }

  // wrk keeps every connection busy while the server stops under it.
  auto load = std::async(std::launch::async,
                         [&] { return run("wrk -t2 -c32 -d3s '" + base + "/api/v1/bookmarks?limit=100' 2>&1"); });
  // The delay lets wrk open its 32 connections and get traffic flowing, so stop() races requests
  // that are really in flight.
  std::this_thread::sleep_for(500ms);
  // stop() runs on its own thread so a hang shows up as a failed wait_for after 30 s. The wait()
  // that follows still blocks until stop() returns.
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
  stopped.wait();
  server.reset();
  EXPECT_GT(requests_done(load.get()), 0u);
  // With the server gone, a fresh connection to the same port must fail.
  EXPECT_FALSE(HttpClient(port).connected());
}

TEST_F(LoadTest, EveryAcknowledgedWriteIsKeptAlsoAfterARestart) {
  seed(library_of({make_bookmark("b1", "https://example.com/")}));
  start();
  constexpr int kWriters = 8;
  constexpr int kReaders = 8;
  // All 16 threads share one deadline, so writers and readers overlap for the whole two seconds.
  const auto until = std::chrono::steady_clock::now() + 2s;
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::atomic<int> failed_reads{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      HttpClient client(port);  // one keep-alive connection per writer
      // Names are unique per writer and iteration; for example, writer 3's fifth request is
      // "w3-4". The set's size therefore counts distinct acknowledged writes.
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        client.send(http_request("POST", "/api/v1/collections", host(), {{"Content-Type", "application/json"}},
                                 R"({"name":")" + name + R"(","color":""})"));
        auto answer = client.read_answer();
        // A missing answer ends this writer. Only a 200 counts as acknowledged, so a write that
        // was refused or never answered is not expected in the store.
        if (!answer) return;
        if (answer->status == 200) {
          std::lock_guard<std::mutex> g(mutex);
          acknowledged.insert(name);
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      HttpClient client(port);
      // Odd-numbered readers read the collections the writers are adding; even-numbered readers
      // read a bookmark page.
      const char* target = r % 2 ? "/api/v1/collections" : "/api/v1/bookmarks?limit=10";
      while (std::chrono::steady_clock::now() < until) {
        client.send(http_request("GET", target, host()));
        auto answer = client.read_answer();
        ++reads;
        // A reader stops at its first failed or non-200 read, so failed_reads counts at most one
        // per reader.
        if (!answer || answer->status != 200) {
          ++failed_reads;
          return;
        }
      }
    });
  }
  // Every thread is joined before stop(), so no request is in flight when the state is compared.
  for (auto& t : threads) t.join();
  server->stop();
  server.reset();

  // More acknowledgements than writers means at least one writer got two or more writes through on
  // its keep-alive connection.
  EXPECT_GT(acknowledged.size(), static_cast<std::size_t>(kWriters));
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(failed_reads.load(), 0);
  auto names_of = [](const Library& library) {
    std::set<std::string> names;
    for (const auto& c : library.collections) names.insert(c->name);
    return names;
  };
  // The seeded library has no collections, so equality means no acknowledged write was lost and no
  // unacknowledged write appeared.
  std::set<std::string> live = names_of(**state.data->lock());
  EXPECT_EQ(live, acknowledged);

  // Loading the state again from the database file shows the writes were stored, not just held in
  // memory. The bookmark count stays 1 because the writers only added collections.
  auto restarted = load_app_state(database, dir / "storage-preference.json");
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_EQ(names_of(**restarted->data->lock()), acknowledged);
  EXPECT_EQ((**restarted->data->lock()).bookmarks.size(), 1u);
}

}  // namespace
}  // namespace orvik::testing
