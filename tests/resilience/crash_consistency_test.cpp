// A child makes changes through the real operations and is killed with
// SIGKILL: just before each of its file-changing calls in turn, and at random
// moments. After every kill the library on disk must equal the changes the
// child acknowledged, or those plus the one in flight; every database must
// pass SQLite's integrity check, every settings file must read whole, and
// the next change must be stored.
//
// ORVIK_CRASH_SECONDS (default 5) bounds each test's kill loop; with a large
// value every file-changing call of the sequence is tried. ORVIK_CRASH_SEED
// and ORVIK_CRASH_OPS (default 24) choose another change sequence;
// ORVIK_CRASH_POINT tries that one file-changing call alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/operations.hpp"
#include "json/value.hpp"
#include "library_digest.hpp"
#include "retrieval/archive_folders.hpp"
#include "store/load.hpp"
#include "store/pending.hpp"
#include "store/persist.hpp"
#include "store/settings_files.hpp"
#include "temp_dir.hpp"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

const unsigned kSeed = static_cast<unsigned>(env_number("ORVIK_CRASH_SEED", 20261218));
const int kOps = static_cast<int>(env_number("ORVIK_CRASH_OPS", 24));
const auto kBudget = std::chrono::seconds(env_number("ORVIK_CRASH_SECONDS", 5));

// The pages the worker saves copies of: one answer for every path, each
// request answered in turn on one thread of this process.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no page server";
      return;
    }
    origin_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  const std::string& origin() const { return origin_; }

 private:
  void serve() {
    const std::string body =
        "<!doctype html><html><head><title>A page</title></head><body><p>Worth keeping.</p></body></html>";
    const std::string response = "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: " +
                                 std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
    for (;;) {
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      std::string head;
      char buf[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // A worker killed midway is no failure of the server.
      if (head.find("\r\n\r\n") != std::string::npos) ::send(conn, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  int fd_ = -1;
  std::string origin_;
  std::thread thread_;
};

const std::string& pages() {
  static PageServer server;
  return server.origin();
}

struct Outcome {
  int status = 0;
  int acks = 0;
};

// Runs the worker to its end or its death. `kill_after`, when set, is the
// parent's own SIGKILL after that long.
Outcome run_worker(const fs::path& root, long kill_at, const std::string& digest_file = "",
                   std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
  std::vector<std::string> args = {ORVIK_CRASH_WORKER,     root.string(),           std::to_string(kSeed),
                                   std::to_string(kOps),   std::to_string(fds[1]), std::to_string(kill_at),
                                   pages()};
  if (!digest_file.empty()) args.push_back(digest_file);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  std::string acks;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    acks.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  Outcome out;
  ::waitpid(pid, &out.status, 0);
  for (std::size_t at = 0; (at = acks.find("ack ", at)) != std::string::npos; at += 4) ++out.acks;
  return out;
}

bool killed_or_done(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every library starts as the same empty database file.
void prepare(const fs::path& root) { ASSERT_TRUE(write_library_diff(root / "orvik.sqlite3", {}, {}).ok()); }

struct Reference {
  std::vector<LibraryDigest> digests;  // after loading, then after each change
  long calls = 0;
  Clock::duration duration{};
};

const Reference& reference() {
  static const Reference ref = [] {
    Reference r;
    TempDir dir;
    prepare(dir.path());
    auto digest_file = dir / "digests.txt";
    auto started = Clock::now();
    auto out = run_worker(dir.path(), 0, digest_file.string());
    r.duration = Clock::now() - started;
    EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << "reference run failed";
    std::ifstream in(digest_file);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("calls ", 0) == 0) r.calls = std::stol(line.substr(6));
      else r.digests.push_back(from_line(line));
    }
    EXPECT_EQ(r.digests.size(), static_cast<std::size_t>(kOps) + 1);
    return r;
  }();
  return ref;
}

std::string integrity_of(const fs::path& database) {
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) answer += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else {
      answer = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
  } else {
    answer = "cannot open";
  }
  sqlite3_close(db);
  return answer;
}

// One of the acknowledged state and the one after it, part by part: the
// queue is written after the database, so a kill between the two may leave
// the new library beside the old queue.
template <class Part>
void expect_acknowledged(const LibraryDigest& found, int acks, Part part, const char* what, const std::string& case_name) {
  const auto& ref = reference().digests;
  ASSERT_LT(static_cast<std::size_t>(acks), ref.size()) << case_name;
  bool ok = found.*part == ref[acks].*part ||
            (static_cast<std::size_t>(acks) + 1 < ref.size() && found.*part == ref[acks + 1].*part);
  EXPECT_TRUE(ok) << case_name << ": the " << what << " after " << acks << " acknowledged changes is\n  "
                  << found.*part << "\nexpected\n  " << ref[acks].*part
                  << (static_cast<std::size_t>(acks) + 1 < ref.size() ? "\nor\n  " + ref[acks + 1].*part : "");
}

// Whether `found` is `before` with some of the entries `after` appends:
// queue texts are JSON arrays of flat objects, so a prefix that ends with
// "}" ends at an entry.
bool queue_partway(const std::string& found, const std::string& before, const std::string& after) {
  auto body = [](const std::string& queue) { return queue.substr(0, queue.size() - 1); };  // without "]"
  std::string f = body(found), b = body(before), a = body(after);
  return a.rfind(f, 0) == 0 && f.rfind(b, 0) == 0 && (f.back() == '}' || f == "[");
}

// A queue digest with the entries of bookmarks not in `urls` named dangling.
std::string with_dangling(const std::string& queue, const std::set<std::string>& urls) {
  auto parsed = json::parse(queue);
  if (!parsed.ok() || !parsed->is_array()) return queue;
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& entry : parsed->as_array()) {
    const auto* bookmark = entry.find("bookmark");
    const auto* mode = entry.find("mode");
    if (!bookmark || !mode || !bookmark->is_string() || !mode->is_string()) return queue;
    w.begin_object();
    w.member("bookmark", urls.count(bookmark->as_string()) ? bookmark->as_string() : std::string("?dangling"));
    w.member("mode", mode->as_string());
    w.end_object();
  }
  w.end_array();
  return out;
}

void verify(const fs::path& root, const Outcome& out, const std::string& case_name) {
  ASSERT_TRUE(killed_or_done(out.status)) << case_name << ": the worker failed, status " << out.status;

  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".sqlite3") {
      EXPECT_EQ(integrity_of(entry.path()), "ok") << case_name << ": " << entry.path();
    }
  }
  if (auto text = read_text_file(root / "storage-preference.json"); text.ok()) {
    EXPECT_TRUE(read_storage_preference(*text).ok()) << case_name << ": storage preference torn: " << *text;
  }
  if (auto text = read_text_file(root / "pending-archives.json"); text.ok()) {
    EXPECT_TRUE(read_pending_archives_text(*text).ok()) << case_name << ": pending queue torn: " << *text;
  }

  auto loaded = load_app_state(root / "orvik.sqlite3", root / "storage-preference.json");
  ASSERT_TRUE(loaded.ok()) << case_name << ": " << loaded.error();
  const SharedState& state = *loaded;
  Library library;
  {
    auto guard = lock_library(state);
    ASSERT_TRUE(guard.ok());
    library = **guard;
  }
  auto pending = read_pending_archives(state);
  ASSERT_TRUE(pending.ok());
  auto path = current_storage_path(state);
  ASSERT_TRUE(path.ok());
  auto found = digest_of(library, *pending, *path, root);
  // A database being built under a temporary name when the kill came is
  // cleared away by the next start, beside the database it opened and in
  // the folder of a storage move cut short; so are saved copies being built
  // or removed.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind(".orvik-database-", 0), 0u) << case_name << ": left behind: " << entry.path();
    if (entry.path().parent_path() == archive_root(*path)) {
      EXPECT_NE(name.rfind(".orvik-", 0), 0u) << case_name << ": left behind: " << entry.path();
    }
  }
  // Every saved copy the library names is on disk whole.
  for (const auto& b : library.bookmarks) {
    if (!b->archive.folder) continue;
    for (const char* file : {"page.html", "content.txt", "manifest.json"}) {
      EXPECT_TRUE(fs::is_regular_file(archive_root(*path) / *b->archive.folder / file))
          << case_name << ": " << b->url << " names the saved copy " << *b->archive.folder << " without " << file;
    }
  }
  expect_acknowledged(found, out.acks, &LibraryDigest::library, "library", case_name);
  // A batch queues its copies one rewrite at a time, so a kill between two
  // leaves the queue partway from the one state to the next.
  const auto& ref = reference().digests;
  ASSERT_LT(static_cast<std::size_t>(out.acks), ref.size()) << case_name;
  const bool last = static_cast<std::size_t>(out.acks) + 1 >= ref.size();
  // A deletion commits the database before it drops the bookmark's queue
  // entry, so an entry may outlive its bookmark: named as such, it counts.
  std::set<std::string> urls;
  for (const auto& b : library.bookmarks) urls.insert(b->url);
  const std::string before = with_dangling(ref[out.acks].pending, urls);
  const std::string after = with_dangling(ref[last ? out.acks : out.acks + 1].pending, urls);
  EXPECT_TRUE(found.pending == before || found.pending == after || queue_partway(found.pending, before, after))
      << case_name << ": the pending queue after " << out.acks << " acknowledged changes is\n  " << found.pending
      << "\nexpected\n  " << before << "\nor\n  " << after << "\nor a state between them";
  expect_acknowledged(found, out.acks, &LibraryDigest::data_path, "database path", case_name);
  // The queue is never ahead of the database: it is written second.
  if (!last && found.library == ref[out.acks].library &&
      ref[out.acks].library != ref[out.acks + 1].library) {
    EXPECT_EQ(found.pending, ref[out.acks].pending) << case_name << ": the queue holds a change the database lacks";
  }

  // The library goes on: the next change is stored and read back.
  BookmarkDraft draft;
  draft.url = "https://after-the-crash.example/";
  draft.archive_mode = ArchiveMode::Html;
  auto saved = store_bookmark_draft(state, draft);
  ASSERT_TRUE(saved.ok()) << case_name << ": " << saved.error();
  auto again = load_app_state(root / "orvik.sqlite3", root / "storage-preference.json");
  ASSERT_TRUE(again.ok()) << case_name << ": " << again.error();
  auto guard = lock_library(*again);
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ((*guard)->bookmarks.size(), library.bookmarks.size() + 1) << case_name;
}

// A kill of the process keeps what reached the page cache, so the trials
// lose nothing by running in memory, where SQLite's flushes cost nothing.
class InMemoryFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    // Each library checked stays locked by this process to its end, one
    // descriptor per lock: enough of them for a long run of every point.
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::error_code ec;
    if (!std::getenv("TMPDIR") && fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
      ::setenv("TMPDIR", "/dev/shm", 1);
    }
  }
};
const auto* const kInMemory = ::testing::AddGlobalTestEnvironment(new InMemoryFolders);

TEST(CrashConsistency, ReferenceRunMakesEveryKindOfChange) {
  const auto& ref = reference();
  ASSERT_GT(ref.calls, 0);
  // The sequence must reach the files the kills are meant to hit.
  const auto& last = ref.digests.back();
  EXPECT_NE(last.library, ref.digests.front().library);
  bool moved = false, queued = false;
  for (const auto& d : ref.digests) {
    moved = moved || d.data_path != "orvik.sqlite3";
    queued = queued || d.pending != "[]";
  }
  EXPECT_TRUE(moved) << "no storage move in the sequence";
  EXPECT_TRUE(queued) << "no pending saved copy in the sequence";
  // Saved copies recorded, recorded again under a new folder name, removed.
  bool copied = false, renamed = false, removed = false;
  std::map<std::string, std::string> folders;  // url to recorded folder
  for (const auto& d : ref.digests) {
    auto parsed = json::parse(d.library);
    ASSERT_TRUE(parsed.ok());
    for (const auto& b : parsed->find("bookmarks")->as_array()) {
      const std::string& url = b.find("url")->as_string();
      const json::Value* folder = b.find("archiveFolder");
      std::string now = folder && folder->is_string() ? folder->as_string() : "";
      std::string& was = folders[url];
      copied = copied || !now.empty();
      renamed = renamed || (!was.empty() && !now.empty() && was != now);
      removed = removed || (!was.empty() && now.empty());
      was = now;
    }
  }
  EXPECT_TRUE(copied) << "no saved copy in the sequence";
  EXPECT_TRUE(renamed) << "no saved copy under a new folder name in the sequence";
  EXPECT_TRUE(removed) << "no saved copy removed in the sequence";
}

TEST(CrashConsistency, KilledBeforeFileChangingCalls) {
  const auto& ref = reference();
  ASSERT_GT(ref.calls, 0);
  // In van der Corput order: however few fit in the time, they spread over
  // the whole sequence, and every run tries the same ones first.
  std::vector<long> points;
  std::vector<bool> taken(static_cast<std::size_t>(ref.calls) + 1);
  for (unsigned i = 0; points.size() < static_cast<std::size_t>(ref.calls); ++i) {
    double x = 0, scale = 0.5;
    for (unsigned bits = i; bits; bits >>= 1, scale /= 2) x += (bits & 1) * scale;
    long point = 1 + static_cast<long>(x * static_cast<double>(ref.calls));
    if (!taken[point]) points.push_back(point), taken[point] = true;
    if (i > 64u * static_cast<unsigned>(ref.calls)) break;
  }
  for (long point = 1; point <= ref.calls; ++point) {
    if (!taken[point]) points.push_back(point);
  }
  // One point alone, to look again at a failure this test reported.
  if (long only = env_number("ORVIK_CRASH_POINT", 0); only > 0) points = {only};
  auto deadline = Clock::now() + kBudget;
  std::size_t tried = 0;
  for (long point : points) {
    if (tried > 0 && Clock::now() > deadline) break;
    TempDir dir;
    prepare(dir.path());
    auto out = run_worker(dir.path(), point);
    verify(dir.path(), out, "killed before file call " + std::to_string(point) + " (seed " + std::to_string(kSeed) + ")");
    ++tried;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%zu of %ld file-changing calls tried\n", tried, ref.calls);
}

TEST(CrashConsistency, KilledAtRandomMoments) {
  const auto& ref = reference();
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(ref.duration).count();
  std::mt19937 rng(kSeed + 1);
  auto deadline = Clock::now() + kBudget;
  std::size_t tried = 0;
  while (tried == 0 || Clock::now() < deadline) {
    TempDir dir;
    prepare(dir.path());
    auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, std::max<long>(span, 1))(rng));
    auto out = run_worker(dir.path(), 0, "", delay);
    verify(dir.path(), out, "killed after " + std::to_string(delay.count()) + " us (seed " + std::to_string(kSeed) + ")");
    ++tried;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%zu random kills\n", tried);
}

// The first start builds the database: killed at any moment of that, the
// next start finds either no file or a whole one, never a file without its
// schema that it would refuse for good.
TEST(CrashConsistency, KilledWhileCreatingTheFirstDatabase) {
  // The first start makes fewer file-changing calls than this.
  for (long point = 1; point <= 30; ++point) {
    TempDir dir;
    auto out = run_worker(dir.path(), point);
    ASSERT_TRUE(killed_or_done(out.status));
    auto loaded = load_app_state(dir / "orvik.sqlite3", dir / "storage-preference.json");
    ASSERT_TRUE(loaded.ok()) << "killed before file call " << point << ": " << loaded.error();
    BookmarkDraft draft;
    draft.url = "https://first.example/";
    auto saved = store_bookmark_draft(*loaded, draft);
    EXPECT_TRUE(saved.ok()) << "killed before file call " << point << ": " << saved.error();
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace orvik::testing
