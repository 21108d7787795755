// Whole command sequences through the command bridge: the real command layer,
// runtime and threads over a data folder, as the window would drive them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "temp_dir.hpp"

// The process environment, passed on so the bridge child inherits it.
extern char** environ;

namespace orvik::app {
namespace {

using nlohmann::json;
using testing::TempDir;

// One running bridge, its standard input and output as pipes.
class Bridge {
 public:
  // Spawns the bridge at ORVIK_COMMAND_BRIDGE with the data folder as its only argument, its stdin
  // and stdout joined to two pipes. If pipe creation or the spawn fails, pid_ stays or becomes -1
  // and started() reports false.
  explicit Bridge(const std::filesystem::path& folder) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads commands on fd 0 and writes answers on fd 1. It closes the parent's ends, so
    // closing to_ here is the only thing keeping its stdin open.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = ORVIK_COMMAND_BRIDGE;
    std::string arg = folder.string();
    char* argv[] = {program.data(), arg.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. Otherwise its own copy of out[1] would keep reads on
    // from_ from ever seeing end of file.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // Close-on-exec keeps a bridge spawned later from inheriting these ends, which would otherwise
    // hold this bridge's stdin open.
    fcntl(to_, F_SETFD, FD_CLOEXEC);
    fcntl(from_, F_SETFD, FD_CLOEXEC);
  }
  // Closes stdin first. A bridge that finish() did not reap is then killed and waited for, so no
  // child outlives the test. from_ closes last.
  ~Bridge() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
  }

  // False when a pipe could not be made or the spawn failed.
  bool started() const { return pid_ > 0; }

  // Writes the line and its newline in full, retrying partial writes and EINTR. Any other failure
  // stops the test.
  void send(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = write(to_, p, left);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // The next answer line; absent when the bridge says nothing for a minute.
  std::optional<json> answer() {
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return json::parse(line);
      }
      pollfd p{from_, POLLIN, 0};
      // 60000 ms is the one-minute limit on silence.
      if (poll(&p, 1, 60000) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends cmd and args as one line and treats the next line as its answer. This holds only when no
  // earlier request or event line is still unread.
  json call(const std::string& cmd, const json& args) {
    send(json{{"cmd", cmd}, {"args", args}}.dump());
    auto a = answer();
    EXPECT_TRUE(a.has_value()) << cmd << " was never answered";
    return a ? *a : json();
  }

  // Closes standard input; the bridge finishes its answers and exits.
  int finish() {
    close(to_);
    to_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // -1 means the spawn did not happen; destruction then skips the kill and the wait.
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  // Set once finish has reaped the child, so the destructor does not kill or wait again.
  bool exited_ = false;
  // Bytes read after the last full line, kept for the next answer() call.
  std::string buffer_;
};

// Fails the test unless ok is true, and returns value, or null JSON when there is none.
json ok_value(const json& answer) {
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  return answer.contains("value") ? answer["value"] : json();
}

// One bridge makes a series of changes. A second process on the same folder then reads them back
// and changes them further.
TEST(BridgeTest, ASessionOfChangesIsAnsweredAndStored) {
  TempDir dir;
  std::string bookmark_id, collection_id;
  {
    Bridge bridge(dir.path());
    ASSERT_TRUE(bridge.started());

    // Each change answers with the whole library, so the new collection's id is taken from that
    // answer.
    json saved = ok_value(bridge.call("save_collection", {{"draft", {{"name", "Reading"}, {"color", "#336699"}}}}));
    ASSERT_EQ(saved["collections"].size(), 1u);
    collection_id = saved["collections"][0]["id"];
    EXPECT_EQ(saved["collections"][0]["name"], "Reading");

    // Nothing listens on port 9: resolution fails and the address stays.
    json draft = {{"url", "http://127.0.0.1:9/article#part"},
                  {"title", "An  article"},
                  {"tags", {"News", "#later", "news"}},
                  {"collectionId", collection_id}};
    // Saving drops the fragment from the url and normalizes the tags: they are lower-cased, a
    // leading # is removed, and the repeated news is dropped, with first-seen order kept.
    json after_save = ok_value(bridge.call("save_bookmark", {{"draft", draft}}));
    ASSERT_EQ(after_save["bookmarks"].size(), 1u);
    const json& b = after_save["bookmarks"][0];
    bookmark_id = b["id"];
    EXPECT_EQ(b["url"], "http://127.0.0.1:9/article");
    EXPECT_EQ(b["tags"], json({"news", "later"}));
    EXPECT_EQ(b["collectionId"], collection_id);

    // The same address again is refused with the operation's own text.
    json again = bridge.call("save_bookmark", {{"draft", {{"url", "http://127.0.0.1:9/article"}}}});
    // The duplicate check matches the stored url, from which the fragment was already removed.
    EXPECT_EQ(again, json({{"ok", false}, {"error", "That URL is already on your Orvik"}}));

    json snapshot = ok_value(bridge.call("get_snapshot", json::object()));
    EXPECT_EQ(snapshot["bookmarks"], after_save["bookmarks"]);
    // With no storage setting, the database is orvik.sqlite3 in the folder given on the command
    // line.
    EXPECT_EQ(snapshot["dataPath"], (dir.path() / "orvik.sqlite3").string());

    // The renamed tag keeps its position in the list.
    json renamed = ok_value(bridge.call("rename_tag", {{"oldName", "news"}, {"newName", "world"}}));
    EXPECT_EQ(renamed["bookmarks"][0]["tags"], json({"world", "later"}));

    // record_bookmark_open counts opens; the count is checked again after the restart.
    json opened = ok_value(bridge.call("record_bookmark_open", {{"id", bookmark_id}}));
    EXPECT_EQ(opened["bookmarks"][0]["openCount"], 1);
    json starred = ok_value(bridge.call("update_bookmark_status", {{"id", bookmark_id}, {"favorite", true}}));
    EXPECT_EQ(starred["bookmarks"][0]["favorite"], true);
    EXPECT_EQ(starred["bookmarks"][0]["archived"], false);
    EXPECT_EQ(bridge.finish(), 0);
  }
  {
    // A new process reads back what the first one stored.
    Bridge bridge(dir.path());
    // Tags, open count and favorite all survived the first process's exit.
    json snapshot = ok_value(bridge.call("get_snapshot", json::object()));
    ASSERT_EQ(snapshot["bookmarks"].size(), 1u);
    EXPECT_EQ(snapshot["bookmarks"][0]["tags"], json({"world", "later"}));
    EXPECT_EQ(snapshot["bookmarks"][0]["openCount"], 1);
    EXPECT_EQ(snapshot["bookmarks"][0]["favorite"], true);

    // With no collectionId given, the bookmarks are taken out of any collection.
    json moved = ok_value(bridge.call("move_bookmarks_to_collection", {{"bookmarkIds", {bookmark_id}}}));
    EXPECT_EQ(moved["bookmarks"][0]["collectionId"], nullptr);
    // After the only bookmark is deleted, its tags are gone from the answer too.
    json deleted = ok_value(bridge.call("delete_bookmark", {{"id", bookmark_id}}));
    EXPECT_EQ(deleted["bookmarks"], json::array());
    EXPECT_EQ(deleted["tags"], json::array());
    // A second delete of the same id is refused with the operation's own text.
    json gone = bridge.call("delete_bookmark", {{"id", bookmark_id}});
    EXPECT_EQ(gone, json({{"ok", false}, {"error", "That bookmark no longer exists"}}));
    json no_collections = ok_value(bridge.call("delete_collection", {{"id", collection_id}}));
    EXPECT_EQ(no_collections["collections"], json::array());
    EXPECT_EQ(bridge.finish(), 0);
  }
}

// Moving storage to a new folder and file is kept across a restart, and a refusal keeps its
// machine-readable prefix through the bridge.
TEST(BridgeTest, StorageMovesAndItsPrefixedRefusalPassThrough) {
  TempDir dir;
  const auto moved = dir.path() / "elsewhere" / "moved.sqlite3";
  {
    Bridge bridge(dir.path());
    ASSERT_TRUE(bridge.started());
    ok_value(bridge.call("save_collection", {{"draft", {{"name", "Kept"}, {"color", "red"}}}}));
    // The target folder does not exist yet. The answer is the library as read at the new path.
    json at_new = ok_value(bridge.call(
        "configure_storage",
        {{"directory", (dir.path() / "elsewhere").string()}, {"fileName", "moved.sqlite3"}, {"overwrite", false}}));
    EXPECT_EQ(at_new["dataPath"], moved.string());
    EXPECT_EQ(at_new["collections"][0]["name"], "Kept");

    // The old file is still there; moving back onto it needs overwrite.
    json refused = bridge.call("configure_storage", {{"directory", dir.path().string()},
                                                     {"fileName", "orvik.sqlite3"},
                                                     {"overwrite", false}});
    EXPECT_EQ(refused["ok"], false);
    // Only the STORAGE_FILE_EXISTS: prefix is checked; it must pass through the bridge unchanged.
    EXPECT_EQ(refused["error"].get<std::string>().rfind("STORAGE_FILE_EXISTS:", 0), 0u) << refused.dump();
    EXPECT_EQ(bridge.finish(), 0);
  }
  {
    // Started again on the original folder, the bridge finds the moved file through the stored
    // storage setting.
    Bridge bridge(dir.path());
    json snapshot = ok_value(bridge.call("get_snapshot", json::object()));
    EXPECT_EQ(snapshot["dataPath"], moved.string());
    EXPECT_EQ(snapshot["collections"][0]["name"], "Kept");
    EXPECT_EQ(bridge.finish(), 0);
  }
}

// Fourteen commands are sent before any answer is read. The answers must come back one per
// command, in the order sent.
TEST(BridgeTest, SynchronousCommandsAnswerInArrivalOrder) {
  TempDir dir;
  Bridge bridge(dir.path());
  ASSERT_TRUE(bridge.started());
  // Everything is sent before the first answer is read, so the calls queue
  // up behind each other as they would from the window.
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    // An empty color is sent on purpose, to check the default used in its place.
    bridge.send(json{{"cmd", "save_collection"}, {"args", {{"draft", {{"name", "c" + std::to_string(i)}, {"color", ""}}}}}}
                    .dump());
    // The bookmark is sent right after the sixth collection, so its answer falls between the sixth
    // and seventh collection answers.
    if (i == 5) bridge.send(R"({"cmd": "save_bookmark", "args": {"draft": {"url": "http://127.0.0.1:9/x"}}})");
  }
  // A request with no args is accepted for a command that takes none.
  bridge.send(R"({"cmd": "get_snapshot"})");
  bridge.send(R"({"cmd": "no_such_command", "args": {}})");
  bridge.send(R"({"cmd": "refresh_metadata", "args": {}})");
  bridge.send(R"({"cmd": "rename_tag", "args": {"oldName": "a"}})");

  // The i-th answer holds exactly i+1 collections, so answers cannot have been reordered or
  // merged.
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    json value = ok_value(*bridge.answer());
    // Each answer shows exactly the collections saved before it, in order.
    ASSERT_EQ(value["collections"].size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(value["collections"][i]["name"], "c" + std::to_string(i));
    // An empty color is stored as #e87752.
    EXPECT_EQ(value["collections"][i]["color"], "#e87752");
    if (i == 5) {
      json saved = ok_value(*bridge.answer());
      ASSERT_EQ(saved["bookmarks"].size(), 1u);
      EXPECT_EQ(saved["bookmarks"][0]["url"], "http://127.0.0.1:9/x");
    }
  }
  json snapshot = ok_value(*bridge.answer());
  EXPECT_EQ(snapshot["collections"].size(), static_cast<std::size_t>(n));
  // Unknown commands and missing required keys are answered in their turn, not dropped.
  EXPECT_EQ(*bridge.answer(), json({{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(*bridge.answer(),
            json({{"ok", false},
                  {"error", "invalid args `id` for command `refresh_metadata`: command refresh_metadata missing required key id"}}));
  EXPECT_EQ(*bridge.answer(),
            json({{"ok", false},
                  {"error", "invalid args `newName` for command `rename_tag`: command rename_tag missing required key newName"}}));
  EXPECT_EQ(bridge.finish(), 0);
}

// Stdin is closed right after three requests; all three must still be answered before the bridge
// exits.
TEST(BridgeTest, AnAnswerIsWrittenEvenWhenInputEndsFirst) {
  TempDir dir;
  Bridge bridge(dir.path());
  ASSERT_TRUE(bridge.started());
  bridge.send(R"({"cmd": "save_bookmark", "args": {"draft": {"url": "127.0.0.1:9/page"}}})");
  bridge.send(R"({"cmd": "save_bookmark", "args": {"draft": {"url": "ftp://example.com/"}}})");
  // A line that is not JSON still gets one answer line, with ok false.
  bridge.send("not json");
  EXPECT_EQ(bridge.finish(), 0);
  auto saved = bridge.answer();
  ASSERT_TRUE(saved);
  // Text without a scheme gets "https://" in front.
  EXPECT_EQ(ok_value(*saved)["bookmarks"][0]["url"], "https://127.0.0.1:9/page");
  EXPECT_EQ(*bridge.answer(), json({{"ok", false}, {"error", "Only http and https URLs are supported"}}));
  auto bad = bridge.answer();
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)["ok"], false);
}

// Requests with an id are answered when they finish, tagged with that id. A held answer waits for
// a release, or for the end of input.
TEST(BridgeTest, CallsWithIdsAreAnsweredAsTheyCompleteAndAHeldAnswerWaitsForItsRelease) {
  TempDir dir;
  Bridge bridge(dir.path());
  ASSERT_TRUE(bridge.started());
  // The held call runs at once: its answer shows the library before the
  // collection saved after it, however late it is written.
  bridge.send(R"({"id": 1, "hold": true, "cmd": "get_snapshot"})");
  // Ids may be text. This answer comes before the held one, even though its request was sent
  // second.
  bridge.send(R"({"id": "second", "cmd": "save_collection", "args": {"draft": {"name": "Later", "color": ""}}})");
  json saved = *bridge.answer();
  EXPECT_EQ(saved["id"], "second");
  EXPECT_EQ(ok_value(saved)["collections"].size(), 1u);
  // Calls without an id still answer in their order meanwhile.
  EXPECT_EQ(ok_value(bridge.call("get_security_status", json::object()))["locked"], false);

  // Releasing id 1 writes the held answer. Its snapshot still has no collections, because it ran
  // before the save.
  bridge.send(R"({"release": 1})");
  json held = *bridge.answer();
  EXPECT_EQ(held["id"], 1);
  EXPECT_EQ(ok_value(held)["collections"], json::array());

  // A second release of the same id finds nothing held, and the error carries that id.
  bridge.send(R"({"release": 1})");
  EXPECT_EQ(*bridge.answer(), json({{"id", 1}, {"ok", false}, {"error", "nothing is held under this id"}}));
  bridge.send(R"({"id": 2, "cmd": "no_such_command"})");
  EXPECT_EQ(*bridge.answer(), json({{"id", 2}, {"ok", false}, {"error", "Command no_such_command not found"}}));
  // An object is not accepted as an id; the whole request is refused as invalid.
  bridge.send(R"({"id": {"not": "an id"}, "cmd": "get_snapshot"})");
  EXPECT_EQ((*bridge.answer())["error"], "invalid request: an id is a text or a whole number");

  // A held answer never released is still written before the bridge ends.
  bridge.send(R"({"id": "last", "hold": true, "cmd": "get_security_status"})");
  // At end of input the still-held answer for last is written before exit.
  EXPECT_EQ(bridge.finish(), 0);
  EXPECT_EQ((*bridge.answer())["id"], "last");
}

// Imports a raindrop CSV, exports it, sets a password and locks, then restarts to check that the
// lock and the imported data persist.
TEST(BridgeTest, CsvAndTheAppLockAcrossARestart) {
  TempDir dir;
  const auto in = dir.path() / "raindrop.csv";
  // The first row has a quoted title holding a comma and doubled quotes, a quoted tag list, a
  // folder, and favorite true.
  testing::write_file(in,
                      "id,title,note,excerpt,url,folder,tags,created,cover,highlights,favorite\n"
                      "1,\"Caf\xC3\xA9, \"\"quoted\"\"\",,An excerpt,https://example.com/a,Reading,\"x, y\","
                      "2024-01-01T00:00:00Z,,,true\n"
                      "2,Second,,,https://example.com/b,,,2024-01-02T00:00:00Z,,,false\n");
  const auto out = dir.path() / "out.csv";
  {
    Bridge bridge(dir.path());
    ASSERT_TRUE(bridge.started());
    // Validation only counts rows; nothing is imported yet.
    json report = ok_value(bridge.call("validate_csv_import", {{"path", in.string()}, {"importer", "raindrop"}}));
    EXPECT_EQ(report, json({{"totalRows", 2}, {"validRows", 2}, {"invalidRows", 0}, {"errorCount", 0}, {"errors", json::array()}}));
    json summary =
        ok_value(bridge.call("import_csv", {{"path", in.string()}, {"importer", "raindrop"}, {"skipInvalid", false}}));
    EXPECT_EQ(summary, json({{"imported", 2}, {"updated", 0}, {"skipped", 0}}));
    // export_csv answers with the number of rows written, here both imported ones.
    EXPECT_EQ(ok_value(bridge.call("export_csv", {{"path", out.string()}})), 2);

    json status = ok_value(bridge.call("configure_security", {{"newPassword", "a good password"},
                                                              {"timeoutMinutes", 10},
                                                              {"removePassword", false}}));
    EXPECT_EQ(status, json({{"passwordConfigured", true}, {"timeoutMinutes", 10}, {"locked", false}}));
    EXPECT_EQ(ok_value(bridge.call("lock_app", json::object()))["locked"], true);
    // While locked, export is refused with the lock text.
    EXPECT_EQ(bridge.call("export_csv", {{"path", out.string()}}), json({{"ok", false}, {"error", "Orvik is locked"}}));

    // Sent together: each attempt is answered by its own password.
    bridge.send(R"({"cmd": "unlock_app", "args": {"password": "a wrong password"}})");
    bridge.send(R"({"cmd": "unlock_app", "args": {"password": "a good password"}})");
    // Differs only in the case of the first letter, so a case-sensitive check refuses it even
    // though the app is unlocked by then.
    bridge.send(R"({"cmd": "unlock_app", "args": {"password": "A good password"}})");
    EXPECT_EQ(*bridge.answer(), json({{"ok", false}, {"error", "That password is not correct"}}));
    // The correct password answers with the whole library, here the two imported bookmarks.
    EXPECT_EQ(ok_value(*bridge.answer())["bookmarks"].size(), 2u);
    EXPECT_EQ(*bridge.answer(), json({{"ok", false}, {"error", "That password is not correct"}}));
    EXPECT_EQ(bridge.finish(), 0);
  }
  {
    // A library with a password starts locked.
    Bridge bridge(dir.path());
    // The password is stored, so the new process starts locked and refuses the snapshot.
    EXPECT_EQ(bridge.call("get_snapshot", json::object()), json({{"ok", false}, {"error", "Orvik is locked"}}));
    EXPECT_EQ(ok_value(bridge.call("get_security_status", json::object())),
              json({{"passwordConfigured", true}, {"timeoutMinutes", 10}, {"locked", true}}));
    json snapshot = ok_value(bridge.call("unlock_app", {{"password", "a good password"}}));
    ASSERT_EQ(snapshot["bookmarks"].size(), 2u);
    // The doubled quotes became single quotes, and the comma stayed inside the title.
    EXPECT_EQ(snapshot["bookmarks"][0]["title"], "Caf\xC3\xA9, \"quoted\"");
    // The quoted "x, y" was split into two trimmed tags.
    EXPECT_EQ(snapshot["bookmarks"][0]["tags"], json({"x", "y"}));
    // The folder column became a collection.
    EXPECT_EQ(snapshot["collections"][0]["name"], "Reading");
    EXPECT_EQ(bridge.finish(), 0);
  }
}

// The window hears of API creates through the event, one line each; a refused
// create sends none.
TEST(BridgeTest, ApiChangesReachTheWindowAsEvents) {
  // Enables the API server through the bridge and posts to it over HTTP. Successful bookmark and
  // saved-query creates each add one event line to the bridge's output; a refused create and a
  // collection create add none.
  TempDir dir;
  Bridge bridge(dir.path());
  ASSERT_TRUE(bridge.started());
  std::uint16_t port = 0;
  {
    // A port nothing listens on right now.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the system pick a free loopback port. getsockname reads it back, and
    // the socket is closed so the API server can take that port.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(fd);
  }
  // The port is sent as a number and must come back as a running server.
  json status =
      ok_value(bridge.call("configure_api_server", {{"enabled", true}, {"interface", "127.0.0.1"}, {"port", port}}));
  ASSERT_EQ(status["running"], true) << status.dump();
  // Posts JSON to the API and returns the HTTP status, or 0 when no answer comes.
  auto post = [&](const std::string& target, const std::string& body) {
    testing::HttpClient client(port);
    client.send(testing::http_request("POST", target, "127.0.0.1:" + std::to_string(port),
                                      {{"Content-Type", "application/json"}}, body));
    auto answer = client.read_answer();
    return answer ? answer->status : 0;
  };
  // The event line the bridge writes on stdout, with a null payload.
  const json event = {{"event", "orvik://api-library-changed"}, {"payload", nullptr}};

  EXPECT_EQ(post("/api/v1/saved-queries", R"({"name":"Later","query":"#later"})"), 200);
  // A successful create is followed by exactly one event line.
  EXPECT_EQ(bridge.answer(), event);
  // A name that differs only in case conflicts with 409, and no event is sent.
  EXPECT_EQ(post("/api/v1/saved-queries", R"({"name":"later","query":"x"})"), 409);
  // Nothing listens on port 9: the address stays as sent.
  EXPECT_EQ(post("/api/v1/bookmarks", R"({"url":"http://127.0.0.1:9/a"})"), 200);
  EXPECT_EQ(bridge.answer(), event);
  // The collection is created, but no event line follows it, as the next call shows.
  EXPECT_EQ(post("/api/v1/collections", R"({"name":"Quiet","color":""})"), 200);

  // The next line is this call's answer: the refusal and the collection sent nothing.
  json snapshot = ok_value(bridge.call("get_snapshot", json::object()));
  // Both API creates that succeeded are in the library, along with the one API bookmark.
  EXPECT_EQ(snapshot["bookmarks"].size(), 1u);
  EXPECT_EQ(snapshot["collections"].size(), 1u);
  // Disables the server before exit so its port is released.
  ok_value(bridge.call("configure_api_server", {{"enabled", false}, {"interface", "127.0.0.1"}, {"port", 9876}}));
  EXPECT_EQ(bridge.finish(), 0);
}

}  // namespace
}  // namespace orvik::app
