// Local API figures on this machine, against an in-process server on
// 127.0.0.1: requests per second and latency (p50, p99) measured with wrk at
// 32 connections for the health check and for pages of 100 over 10,000
// bookmarks, then the time of the whole snapshot and of walking every page of
// 1000 over 100,000 bookmarks. One in five bookmarks has a saved copy on disk.
// Then creates: one bookmark without page details into a stored library of
// 100,000 (its address resolved against a local page that answers at once),
// and a batch of 1000 against a local page server that answers each page
// after 50 ms, eight at a time.

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "api/lifecycle.hpp"
#include "api/create_pipeline.hpp"
#include "api/http_client.hpp"
#include "library/operations.hpp"
#include "retrieval/page_request.hpp"
#include "retrieval/test_server.hpp"
#include "store/persist.hpp"
#include "store/records_json.hpp"
#include "store/snapshot.hpp"
#include "store/state.hpp"
#include "store/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Elapsed time since start, in fractional milliseconds, from the steady clock, so a change of the
// wall clock during a run does not distort a figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bookmarks of a realistic size: a long URL, a title, a description, tags.
orvik::Library make_library(const fs::path& dir, std::size_t size) {
  // The fixed seed makes every run draw the same words, domains and tags, so figures from
  // different runs describe libraries of the same shape; only the ids from new_uuid differ.
  std::mt19937_64 rng(42);
  // Each call builds a fresh distribution over [0, n - 1]; every caller here passes 16 or 2000.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const char* words[] = {"river", "kernel", "garden", "quartz", "lantern", "orbit", "meadow", "cipher",
                         "harbor", "signal", "timber", "vector", "canyon", "pixel", "ember", "atlas"};
  // Words are appended until the text reaches at least length characters, so it can overshoot by
  // one word: with six-letter words, five make 34 characters and the sixth brings the text to 41
  // for a length of 40.
  auto sentence = [&](std::size_t length) {
    std::string s;
    while (s.size() < length) {
      if (!s.empty()) s += ' ';
      s += words[pick(16)];
    }
    return s;
  };
  orvik::Library library;
  library.bookmarks.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    orvik::Bookmark b;
    b.id = orvik::new_uuid();
    // A word and a number below 2000 give at most 16 × 2000 = 32,000 domains, so many bookmarks
    // share a domain.
    std::string domain = std::string(words[pick(16)]) + std::to_string(pick(2000)) + ".example.com";
    // The index i in the path keeps every URL distinct even when the domain and the slug repeat;
    // the next line turns the slug's spaces into dashes.
    b.url = "https://www." + domain + "/articles/" + std::to_string(i) + "/" + sentence(40);
    std::replace(b.url.begin(), b.url.end(), ' ', '-');
    b.title = sentence(50);
    b.description = sentence(150);
    b.image_url = "https://cdn." + domain + "/images/" + std::to_string(i) + ".jpg";
    b.favicon_url = "https://www." + domain + "/favicon.ico";
    b.site_name = words[pick(16)];
    b.domain = "www." + domain;
    b.tags = {words[pick(16)], std::string(words[pick(16)]) + "-dev"};
    // Creation times start at second 1700000000 and are one minute apart, so creation order
    // follows i.
    b.created_at = orvik::format_rfc3339(1700000000 + static_cast<long long>(i) * 60, 0);
    b.updated_at = b.created_at;
    // Every fifth bookmark (i = 0, 5, 10, ...) gets a saved copy, 2,000 of 10,000, with its two
    // files written under dir/archives; this happens whether or not the library is later stored.
    if (i % 5 == 0) {
      b.archive.mode = orvik::ArchiveMode::Html;
      b.archive.folder = "copy-" + b.id;
      b.archive.updated_at = b.created_at;
      auto folder = dir / "archives" / *b.archive.folder;
      fs::create_directories(folder);
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the server ever reads it.
      std::ofstream(folder / "page.html") << "<p>" << b.title << "</p>";
      std::ofstream(folder / "content.txt") << b.title;
    }
    // The record is frozen as shared const from here on; the library holds it by shared pointer.
    library.bookmarks.push_back(std::make_shared<const orvik::Bookmark>(std::move(b)));
  }
  return library;
}

// The library on disk first, so that a change writes only its difference.
orvik::Library stored_library(const fs::path& dir, std::size_t size, bool store) {
  orvik::Library library = make_library(dir, size);
  if (store) {
    fs::create_directories(dir);
    // A difference against an empty library writes every bookmark as new, so the database holds
    // the whole library before the server starts; a failure ends the bench, because the create
    // figures would then measure a different write.
    auto written = orvik::write_library_diff(dir / "orvik.sqlite3", orvik::Library{}, library);
    if (!written.ok()) {
      std::printf("could not write the library: %s\n", written.error().c_str());
      std::exit(1);
    }
  }
  return library;
}

class BenchServer {
 public:
  // Members are built in declaration order, so both thread pools exist before the state and before
  // the server that is given their executors.
  BenchServer(const fs::path& dir, std::size_t size, bool store = false)
      : state_(orvik::make_shared_state(stored_library(dir, size, store), dir / "orvik.sqlite3",
                                        dir / "storage-preference.json", orvik::SecurityPreference{}, {},
                                        orvik::ApiServerController{})) {
    // The bound port is not fixed here; it is read back from the server's first local endpoint,
    // which at(0) requires to exist.
    auto started = orvik::api::start_api_server(state_, orvik::ApiServerPreference{1, true, "127.0.0.1", 0},
                                                orvik::api::ApiRuntime{io_.get_executor(), blocking_.get_executor()});
    if (!started.ok()) {
      std::printf("could not start: %s\n", started.error().c_str());
      std::exit(1);
    }
    server_ = std::move(started).value();
    port_ = server_->local_endpoints().at(0).port();
  }
  // Stopping the server here, before any member is destroyed, means the state and the thread pools
  // it uses are still alive while it shuts down.
  ~BenchServer() { server_->stop(); }
  std::uint16_t port() const { return port_; }
  const orvik::SharedState& state() const { return state_; }
  // An absolute address on the loopback and the bound port, as wrk and the HTTP clients need it.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // The same threads the program gives the API: two network threads.
  boost::asio::thread_pool io_{2};
  // A separate single thread for blocking work, apart from the two network threads.
  boost::asio::thread_pool blocking_{1};
  orvik::SharedState state_;
  std::unique_ptr<orvik::api::RunningServer> server_;
  std::uint16_t port_ = 0;
};

// CPU time of this process so far (the server's threads and the bench's own).
double cpu_seconds() {
  // Linux only: the kernel's per-process status line, read in full.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command name, which ends with ")": utime and stime are the 12th and 13th.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string skip;
  // Eleven tokens are discarded, fields 3 through 13 of the full line, so the next two reads land
  // on user and system time.
  for (int i = 0; i < 11; ++i) rest >> skip;
  double user = 0, system = 0;
  rest >> user >> system;
  // The kernel counts in clock ticks: 250 ticks at 100 ticks per second make 2.5 s, and the figure
  // is never finer than one tick.
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The figures wrk prints for one run.
struct WrkFigures {
  double requests_per_second = 0;
  // This covers this process only, wrk running as its own process, so the figure is the server's
  // threads plus the bench's own idle wait.
  double server_cpu_us = 0;  // server CPU time per request
  // Kept as wrk prints them, unit included, so no conversion is needed for printing.
  std::string p50, p99;
  std::string problems;  // socket errors or answers other than 2xx
};

// The command goes through the shell and only its standard output is captured, which is why the
// wrk command adds 2>&1; a failed popen gives an empty string and the exit status is ignored.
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

// Returns the first token after the first occurrence of label, leading spaces skipped:
// "Requests/sec:   12345.67\n" gives "12345.67"; a missing label gives an empty string, and a
// token at the very end runs to the end of the text.
std::string field_after(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return {};
  at += label.size();
  while (at < text.size() && text[at] == ' ') ++at;
  auto end = text.find_first_of(" \n", at);
  return text.substr(at, end - at);
}

WrkFigures wrk(const std::string& url, int seconds) {
  double cpu_before = cpu_seconds();
  // The URL is single-quoted so that the shell leaves the "?" and "&" of a query alone; --latency
  // makes wrk print the percentile table read below.
  std::string out = run("wrk -t4 -c32 -d" + std::to_string(seconds) + "s --latency '" + url + "' 2>&1");
  double cpu = cpu_seconds() - cpu_before;
  WrkFigures f;
  std::string rps = field_after(out, "Requests/sec:");
  f.requests_per_second = rps.empty() ? 0 : std::stod(rps);
  // CPU per request over the run: 4 CPU seconds in a 5 s run at 20,000 requests per second is 4e6
  // / 100,000 = 40 us; a zero rate leaves the figure at 0 instead of dividing by zero.
  if (f.requests_per_second > 0) f.server_cpu_us = cpu * 1e6 / (f.requests_per_second * seconds);
  // The leading space keeps the search from matching a percentage such as "85.50%" before the
  // percentile table.
  f.p50 = field_after(out, " 50%");
  f.p99 = field_after(out, " 99%");
  if (out.find("Socket errors") != std::string::npos) f.problems += "socket errors; ";
  if (out.find("Non-2xx") != std::string::npos) f.problems += "answers other than 2xx; ";
  // Without a rate the whole wrk output is kept, so the printed line shows why the run produced
  // nothing.
  if (rps.empty()) f.problems += out;
  return f;
}

void print_wrk(const char* name, const WrkFigures& f, double target) {
  std::printf("%-36s %9.0f req/s  p50 %-8s p99 %-8s server CPU %.0f us/request (target >= %.0f)%s%s\n", name,
              f.requests_per_second, f.p50.c_str(), f.p99.c_str(), f.server_cpu_us, target,
              f.problems.empty() ? "" : "  PROBLEMS: ", f.problems.c_str());
}

// One new connection per call, with a two-minute read limit for the batch; a failed read yields a
// default answer, and every caller checks its status against 200.
orvik::testing::HttpAnswer post_json(std::uint16_t port, const std::string& target, const std::string& body) {
  orvik::testing::HttpClient client(port);
  client.send(orvik::testing::http_request("POST", target, "127.0.0.1", {{"Content-Type", "application/json"}}, body));
  return client.read_answer(false, std::chrono::seconds(120)).value_or(orvik::testing::HttpAnswer{});
}

// Takes a copy so the caller's order survives the sort; for an even count it returns the upper
// middle value, the 21st of 40; an empty vector must never be passed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void bench_creates(const fs::path& base) {
  orvik::testing::TestServer pages;
  // Pages under /slow/ are held back 50 ms, every other path is answered at once; either way the
  // answer is a minimal page with a title.
  pages.otherwise([](orvik::testing::Exchange& ex) {
    if (ex.request().target.rfind("/slow/", 0) == 0) ex.pause(std::chrono::milliseconds(50));
    ex.send(orvik::testing::http_response(200, "OK", {}, "<html><title>x</title></html>"));
  });

  std::printf("== creates: 100,000 bookmarks stored ==\n");
  // Stored first, so each create below writes only its own difference to a database of 100,000.
  BenchServer server(base / "create", 100'000, true);
  std::vector<double> single_ms;
  // 41 creates with the first discarded, so the median and the maximum come from 40 timings.
  for (int i = 0; i < 41; ++i) {
    auto t = Clock::now();
    // A distinct path per create keeps any of them from meeting an earlier bookmark with the same
    // address.
    auto answer = post_json(server.port(), "/api/v1/bookmarks", R"({"url":")" + pages.url("/one/" + std::to_string(i)) + "\"}");
    double ms = ms_since(t);
    if (answer.status != 200) {
      std::printf("create failed: %d %s\n", answer.status, answer.body.substr(0, 200).c_str());
      return;
    }
    if (i > 0) single_ms.push_back(ms);  // the first warms the page cache
  }
  std::printf("%-36s %9.1f ms median, %.1f ms max (target <= 20 ms at the median)\n", "POST /api/v1/bookmarks",
              median(single_ms), *std::max_element(single_ms.begin(), single_ms.end()));
  // Where the time goes, in this process: the pipeline (two duplicate checks
  // and the resolution), the save with its snapshot, and the snapshot's JSON.
  std::vector<double> pipeline_ms, save_ms, json_ms;
  for (int i = 0; i < 11; ++i) {
    std::vector<orvik::api::CreateBookmarkRequest> requests(1);
    requests[0].draft.url = pages.url("/parts/" + std::to_string(i));
    auto t = Clock::now();
    // Each of these rounds also adds a bookmark to the library through the save below, on its own
    // /parts/ address.
    auto drafts = orvik::api::create_bookmarks_from_drafts(server.state(), std::move(requests));
    pipeline_ms.push_back(ms_since(t));
    if (!drafts.ok()) return;
    t = Clock::now();
    auto saved = orvik::store_bookmark_draft(server.state(), std::move(drafts->front()));
    save_ms.push_back(ms_since(t));
    if (!saved.ok()) return;
    t = Clock::now();
    std::string text = orvik::snapshot_json(*saved);
    json_ms.push_back(ms_since(t));
  }
  std::vector<double> resolve_ms;
  // The address resolution alone, on fresh paths, to show how much of the pipeline's time it
  // takes.
  for (int i = 0; i < 11; ++i) {
    auto t = Clock::now();
    auto resolved = orvik::resolve_url(pages.url("/resolve/" + std::to_string(i)));
    resolve_ms.push_back(ms_since(t));
  }
  std::printf("  of which pipeline %.1f ms (its resolution alone %.1f ms), save and snapshot %.1f ms, its JSON %.1f ms"
              " (medians, in process)\n",
              median(pipeline_ms), median(resolve_ms), median(save_ms), median(json_ms));

  // A JSON body with 1000 entries under "bookmarks", each on a /slow/ path so every resolution
  // waits 50 ms.
  std::string body = R"({"bookmarks":[)";
  for (int i = 0; i < 1000; ++i) {
    // A comma goes before every entry except the first.
    body += (i ? "," : "") + std::string(R"({"url":")") + pages.url("/slow/" + std::to_string(i)) + "\"}";
  }
  body += "]}";
  auto t = Clock::now();
  auto answer = post_json(server.port(), "/api/v1/bookmarks/batch", body);
  double batch_ms = ms_since(t);
  if (answer.status != 200) {
    std::printf("batch failed: %d %s\n", answer.status, answer.body.substr(0, 200).c_str());
    return;
  }
  std::printf("%-36s %9.1f ms (network wait alone 1000 / 8 x 50 ms = 6250 ms)\n",
              "POST /api/v1/bookmarks/batch of 1000", batch_ms);
}

}  // namespace

// With arguments, only the named parts run: "health", "pages", "large", "create".
int main(int argc, char** argv) {
  std::vector<std::string> only(argv + 1, argv + argc);
  // True for every part when no argument was given, otherwise only for a part named on the command
  // line.
  auto wanted = [&](const char* part) { return only.empty() || std::find(only.begin(), only.end(), part) != only.end(); };
  // The shell's command -v prints a path only when wrk is found, so empty output means it is
  // missing.
  if (run("command -v wrk").empty()) {
    std::printf("wrk is not installed (./scripts/deps.sh --test installs it)\n");
    return 1;
  }
  // The process id in the name keeps concurrent runs from sharing a directory; each part uses its
  // own subdirectory of it.
  auto base = fs::temp_directory_path() / ("orvik-api-bench-" + std::to_string(::getpid()));
  if (wanted("health") || wanted("pages")) {
    std::printf("== 10,000 bookmarks, wrk at 32 connections ==\n");
    // Each part's server lives in its own block, so it is stopped before the next part builds its
    // library.
    BenchServer server(base / "small", 10'000);
    // A one-second run whose figures are thrown away, so connection setup and first allocations do
    // not count.
    wrk(server.url("/api/v1/health"), 1);  // warm-up
    if (wanted("health")) print_wrk("GET /api/v1/health", wrk(server.url("/api/v1/health"), 5), 20'000);
    if (wanted("pages")) {
      print_wrk("GET /api/v1/bookmarks?limit=100", wrk(server.url("/api/v1/bookmarks?limit=100"), 5), 2'000);
    }
  }
  if (wanted("large")) {
    std::printf("== 100,000 bookmarks ==\n");
    BenchServer server(base / "large", 100'000);
    std::vector<double> snapshot_ms, pages_ms;
    std::size_t snapshot_bytes = 0;
    // Five full snapshots, each on a fresh connection with up to 60 s to answer; the size of the
    // last one is printed.
    for (int round = 0; round < 5; ++round) {
      orvik::testing::HttpClient client(server.port());
      auto t = Clock::now();
      client.send(orvik::testing::http_request("GET", "/api/v1/snapshot", "127.0.0.1"));
      auto answer = client.read_answer(false, std::chrono::seconds(60));
      snapshot_ms.push_back(ms_since(t));
      if (!answer || answer->status != 200) {
        std::printf("snapshot failed\n");
        return 1;
      }
      snapshot_bytes = answer->body.size();
    }
    // One connection walks all 100 pages, offsets 0 to 99,000, three times.
    for (int round = 0; round < 3; ++round) {
      orvik::testing::HttpClient client(server.port());
      auto t = Clock::now();
      for (std::size_t offset = 0; offset < 100'000; offset += 1000) {
        client.send(orvik::testing::http_request(
            "GET", "/api/v1/bookmarks?limit=1000&offset=" + std::to_string(offset), "127.0.0.1"));
        auto answer = client.read_answer(false, std::chrono::seconds(60));
        if (!answer || answer->status != 200) {
          std::printf("page at %zu failed\n", offset);
          return 1;
        }
      }
      pages_ms.push_back(ms_since(t));
    }
    // The parts of the snapshot answer, in this process: the snapshot, then its JSON.
    double build_ms = 1e9, json_ms = 1e9;
    for (int round = 0; round < 3; ++round) {
      auto t = Clock::now();
      auto snapshot = orvik::get_snapshot(server.state());
      build_ms = std::min(build_ms, ms_since(t));
      t = Clock::now();
      std::string text = orvik::snapshot_json(*snapshot);
      json_ms = std::min(json_ms, ms_since(t));
    }
    std::sort(snapshot_ms.begin(), snapshot_ms.end());
    std::sort(pages_ms.begin(), pages_ms.end());
    // After sorting, index size / 2 is the median, the third of five, and back() is the maximum.
    std::printf("%-36s %9.1f ms median, %.1f ms max, %.1f MB (target <= 1000 ms)\n", "GET /api/v1/snapshot",
                snapshot_ms[snapshot_ms.size() / 2], snapshot_ms.back(), static_cast<double>(snapshot_bytes) / 1e6);
    std::printf("  of which snapshot %.1f ms and its JSON %.1f ms (best of 3, in process)\n", build_ms, json_ms);
    std::printf("%-36s %9.1f ms median, %.1f ms max (target <= 2000 ms)\n", "100 pages of limit=1000",
                pages_ms[pages_ms.size() / 2], pages_ms.back());
  }
  if (wanted("create")) bench_creates(base);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at the end of the run.
  fs::remove_all(base, ec);
  return 0;
}
