// A short load run with wrk: reads under load answer without a single error,
// and a stop while wrk keeps hammering returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>

#include "api_fixture.hpp"

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::uint64_t requests_done(const std::string& wrk_output) {
  auto at = wrk_output.find(" requests in ");
  if (at == std::string::npos) return 0;
  auto start = wrk_output.rfind('\n', at);
  return std::stoull(wrk_output.substr(start == std::string::npos ? 0 : start + 1, at));
}

class LoadTest : public ApiTest {};

TEST_F(LoadTest, ReadsUnderLoadThenAStopUnderLoad) {
  if (run("command -v wrk").empty()) GTEST_SKIP() << "wrk is not installed (./scripts/deps.sh --test)";
  std::vector<BookmarkPtr> bookmarks;
  for (int i = 0; i < 1000; ++i)
    bookmarks.push_back(make_bookmark("b" + std::to_string(i), "https://example.com/" + std::to_string(i)));
  seed(library_of(std::move(bookmarks)));
  start();
  const std::string base = "http://" + host();

  for (const char* path : {"/api/v1/health", "/api/v1/bookmarks?limit=100", "/api/v1/snapshot"}) {
    std::string out = run("wrk -t2 -c16 -d1s '" + base + path + "' 2>&1");
    SCOPED_TRACE(out);
    EXPECT_GT(requests_done(out), 0u) << path;
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << path;
    EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << path;
  }

  // wrk keeps every connection busy while the server stops under it.
  auto load = std::async(std::launch::async,
                         [&] { return run("wrk -t2 -c32 -d3s '" + base + "/api/v1/bookmarks?limit=100' 2>&1"); });
  std::this_thread::sleep_for(500ms);
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
  stopped.wait();
  server.reset();
  EXPECT_GT(requests_done(load.get()), 0u);
  EXPECT_FALSE(HttpClient(port).connected());
}

}  // namespace
}  // namespace orvik::testing
