// The command layer through invoke_handler: names, argument kinds and their
// refusal texts, the registered state, and where the answers come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "json/value.hpp"
#include "recording_responder.hpp"
#include "retrieval/test_server.hpp"
#include "store/load.hpp"
#include "store/state.hpp"
#include "temp_dir.hpp"

namespace orvik::app {
namespace {

using testing::RecordedAnswer;
using testing::RecordingResponder;
using testing::TempDir;

// Records a non-fatal failure naming the text when it does not parse, then returns a
// default-constructed value, so the calling test still runs and fails on its later expectations
// instead of stopping here.
json::Value parse_or_die(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// One call and the exact answer text it must be refused with; the same shape serves
// argument-reader refusals and the implementation's own refusals.
struct RefusalCase {
  std::string name;
  std::string args;
  std::string error;
};

class CommandsTest : public ::testing::Test {
 protected:
  // Each test loads its state from its own temporary folder, so it starts from a fresh library
  // (the snapshot test sees only empty lists); manage_state registers it for invoke_handler.
  void SetUp() override {
    auto state = load_app_state(dir_ / kDatabaseFileName, dir_ / kStoragePreferenceFileName);
    ASSERT_TRUE(state.ok()) << state.error();
    manage_state(*state);
  }
  // Unregisters the state so no command in the next test can reach this test's library.
  void TearDown() override { forget_managed_state(); }

  // The argument text is parsed here, so a typo in a test's JSON shows as a parse failure naming
  // that text.
  RecordedAnswer call(const std::string& name, const std::string& args_json) {
    return call_value(name, parse_or_die(args_json));
  }
  // Returns a default answer when the name is unknown or no answer arrived; both cases have
  // already recorded a failure, so callers need not check for them.
  RecordedAnswer call_value(const std::string& name, json::Value args) {
    auto responder = std::make_shared<RecordingResponder>();
    // False means the name matched no command and the responder was left untouched.
    bool known = invoke_handler(shell::CommandCall{name, std::move(args), responder});
    EXPECT_TRUE(known) << name;
    if (!known) return {};
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value()) << name << " was never answered";
    if (!answer) return {};
    // Exactly once, also after a moment's grace for a stray second answer.
    EXPECT_EQ(answer->settle_count, 1) << name;
    return *answer;
  }

  // Each call must be refused with exactly its text.
  void expect_refusals(const std::vector<RefusalCase>& cases) {
    // Every case runs even after one fails; the trace names the command and its arguments in any
    // failure.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " " + c.args);
      RecordedAnswer a = call(c.name, c.args);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text, c.error);
    }
  }

  TempDir dir_;
};

// For example, prefix("id", "delete_bookmark") gives "invalid args `id` for command
// `delete_bookmark`: ".
std::string prefix(const std::string& key, const std::string& name) {
  return "invalid args `" + key + "` for command `" + name + "`: ";
}
// Full text for an absent key, e.g. missing("id", "delete_bookmark") ends in "command
// delete_bookmark missing required key id".
std::string missing(const std::string& key, const std::string& name) {
  return prefix(key, name) + "command " + name + " missing required key " + key;
}

// Keys are matched case-sensitively ("ID" is not "id"), arguments that are no object make every
// key absent, and only the first bad key in the command's order is reported, even when a later one
// is also bad.
TEST_F(CommandsTest, RefusesBadArgumentsWithTheFirstBadKeyInTableOrder) {
  const std::vector<RefusalCase> cases = {
      // text
      {"delete_bookmark", "{}", missing("id", "delete_bookmark")},
      {"delete_bookmark", R"({"id": 5})", prefix("id", "delete_bookmark") + "invalid type: integer `5`, expected a string"},
      {"delete_bookmark", R"({"id": null})", prefix("id", "delete_bookmark") + "invalid type: null, expected a string"},
      {"delete_bookmark", R"({"id": ["a"]})", prefix("id", "delete_bookmark") + "invalid type: sequence, expected a string"},
      {"delete_bookmark", R"({"ID": "a"})", missing("id", "delete_bookmark")},
      {"record_bookmark_open", R"({"id": true})",
       prefix("id", "record_bookmark_open") + "invalid type: boolean `true`, expected a string"},
      {"delete_collection", R"({"id": 1.5})",
       prefix("id", "delete_collection") + "invalid type: floating point `1.5`, expected a string"},
      {"delete_saved_query", "{}", missing("id", "delete_saved_query")},
      // arguments that are no object: every key is absent
      {"delete_bookmark", R"(["abc"])", missing("id", "delete_bookmark")},
      {"delete_bookmark", R"("abc")", missing("id", "delete_bookmark")},
      {"delete_bookmark", "null", missing("id", "delete_bookmark")},
      // optional flags: a string is never a flag
      {"update_bookmark_status", R"({"id": "x", "favorite": "true"})",
       prefix("favorite", "update_bookmark_status") + "invalid type: string \"true\", expected a boolean"},
      {"update_bookmark_status", R"({"id": "x", "archived": 0})",
       prefix("archived", "update_bookmark_status") + "invalid type: integer `0`, expected a boolean"},
      // first bad argument wins
      {"update_bookmark_status", R"({"favorite": "true"})", missing("id", "update_bookmark_status")},
      {"update_bookmark_status", R"({"id": "x", "favorite": 1, "archived": "no"})",
       prefix("favorite", "update_bookmark_status") + "invalid type: integer `1`, expected a boolean"},
      {"rename_tag", R"({"newName": 7})", missing("oldName", "rename_tag")},
      {"rename_tag", R"({"oldName": "a", "newName": null})",
       prefix("newName", "rename_tag") + "invalid type: null, expected a string"},
      // list of texts, optional text
      {"move_bookmarks_to_collection", "{}", missing("bookmarkIds", "move_bookmarks_to_collection")},
      {"move_bookmarks_to_collection", R"({"bookmarkIds": "a"})",
       prefix("bookmarkIds", "move_bookmarks_to_collection") + "invalid type: string \"a\", expected a sequence"},
      {"move_bookmarks_to_collection", R"({"bookmarkIds": ["a", 1]})",
       prefix("bookmarkIds", "move_bookmarks_to_collection") + "invalid type: integer `1`, expected a string"},
      {"move_bookmarks_to_collection", R"({"bookmarkIds": null, "collectionId": 3})",
       prefix("bookmarkIds", "move_bookmarks_to_collection") + "invalid type: null, expected a sequence"},
      {"move_bookmarks_to_collection", R"({"bookmarkIds": [], "collectionId": 3})",
       prefix("collectionId", "move_bookmarks_to_collection") + "invalid type: integer `3`, expected a string"},
      // flag
      {"configure_storage", R"({"directory": "/x", "fileName": "y"})", missing("overwrite", "configure_storage")},
      {"configure_storage", R"({"directory": "/x", "fileName": "y", "overwrite": "yes"})",
       prefix("overwrite", "configure_storage") + "invalid type: string \"yes\", expected a boolean"},
      {"configure_storage", R"({"fileName": 1, "overwrite": 2})", missing("directory", "configure_storage")},
      // drafts, through their own readers
      {"save_collection", "{}", missing("draft", "save_collection")},
      {"save_collection", R"({"draft": 5})",
       prefix("draft", "save_collection") + "invalid type: integer `5`, expected struct CollectionDraft"},
      {"save_collection", R"({"draft": {"color": "#fff"}})", prefix("draft", "save_collection") + "missing field `name`"},
      {"save_saved_query", R"({"draft": null})",
       prefix("draft", "save_saved_query") + "invalid type: null, expected struct SavedQueryDraft"},
      {"save_bookmark", "{}", missing("draft", "save_bookmark")},
      {"save_bookmark", R"({"draft": {}})", prefix("draft", "save_bookmark") + "missing field `url`"},
      {"save_bookmark", R"({"draft": "https://example.com"})",
       prefix("draft", "save_bookmark") + "invalid type: string \"https://example.com\", expected struct BookmarkDraft"},
      {"save_bookmark", R"({"draft": {"url": "https://example.com", "archiveMode": "HTML"}})",
       prefix("draft", "save_bookmark") + "unknown variant `HTML`, expected `none` or `html`"},
  };
  // Each case must also be answered exactly once, which call_value checks.
  expect_refusals(cases);
}

// Each case passes the argument reader and reaches the implementation, whose own "no longer
// exists" refusal is the expected answer.
TEST_F(CommandsTest, AcceptedArgumentsReachTheImplementation) {
  // Absent and null optional values are read as absent; unknown keys and a
  // "state" key are ignored. The implementation's own refusal shows that the
  // arguments were read.
  const std::vector<RefusalCase> cases = {
      {"update_bookmark_status", R"({"id": "nope"})", "That bookmark no longer exists"},
      {"update_bookmark_status", R"({"id": "nope", "favorite": null, "archived": null})",
       "That bookmark no longer exists"},
      {"update_bookmark_status", R"({"id": "nope", "favorite": true, "state": 1, "extra": [1]})",
       "That bookmark no longer exists"},
      {"delete_bookmark", R"({"id": "nope"})", "That bookmark no longer exists"},
      {"record_bookmark_open", R"({"id": "nope"})", "That bookmark no longer exists"},
  };
  expect_refusals(cases);
}

// rfind with position 0 is a starts-with check: version 4 and four empty lists from the fresh
// folder, followed by more members not checked here.
TEST_F(CommandsTest, SynchronousCommandsAnswerWithCompactJson) {
  RecordedAnswer snapshot = call("get_snapshot", "{}");
  ASSERT_TRUE(snapshot.ok) << snapshot.text;
  EXPECT_EQ(snapshot.text.rfind("{\"version\":4,\"bookmarks\":[],\"collections\":[],\"savedQueries\":[],\"tags\":[],", 0),
            0u)
      << snapshot.text;
  // No newline anywhere shows the answer is written compactly, not pretty-printed.
  EXPECT_EQ(snapshot.text.find('\n'), std::string::npos);

  // An array as arguments is accepted here because this command reads no key.
  RecordedAnswer security = call("get_security_status", "[]");
  ASSERT_TRUE(security.ok) << security.text;
  EXPECT_EQ(security.text, R"({"passwordConfigured":false,"timeoutMinutes":15,"locked":false})");

  // The draft's name " Reading " comes back trimmed to "Reading", while the colour is kept as
  // given.
  RecordedAnswer saved = call("save_collection", R"({"draft": {"name": " Reading ", "color": "#123456"}})");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_NE(saved.text.find(R"("name":"Reading","color":"#123456")"), std::string::npos) << saved.text;
}

// A refusal from the implementation is passed through as its bare text, with none of the
// argument-error prefix.
TEST_F(CommandsTest, ImplementationErrorsPassUnchanged) {
  auto state = managed_state();
  ASSERT_TRUE(state.has_value());
  // A password hash locks the app at the next load; here the flag is set directly.
  {
    // The braces end this lock before the commands run, as the commands themselves read the same
    // flag.
    auto flag = state->app_locked->lock();
    ASSERT_TRUE(flag.ok());
    **flag = true;
  }
  RecordedAnswer snapshot = call("get_snapshot", "{}");
  EXPECT_FALSE(snapshot.ok);
  EXPECT_EQ(snapshot.text, "Orvik is locked");
  // The status still answers while locked.
  RecordedAnswer security = call("get_security_status", "{}");
  ASSERT_TRUE(security.ok);
  EXPECT_EQ(security.text, R"({"passwordConfigured":false,"timeoutMinutes":15,"locked":true})");
}

// The port is read as u16, so 70000 and -1 fail in the reader, while 0 passes it and is then
// refused by the API's own range check.
TEST_F(CommandsTest, ApiServerCommandsReadTheirArgumentsAndAnswerTheStatus) {
  const std::string name = "configure_api_server";
  expect_refusals({
      {name, R"({"interface": "localhost", "port": 1})", missing("enabled", name)},
      {name, R"({"enabled": false, "port": 1})", missing("interface", name)},
      {name, R"({"enabled": false, "interface": "localhost", "port": 70000})",
       prefix("port", name) + "invalid value: integer `70000`, expected u16"},
      {name, R"({"enabled": false, "interface": "localhost", "port": -1})",
       prefix("port", name) + "invalid value: integer `-1`, expected u16"},
      {name, R"({"enabled": false, "interface": "localhost", "port": 1.5})",
       prefix("port", name) + "invalid type: floating point `1.5`, expected u16"},
      // Read, then refused by the API's own check.
      {name, R"({"enabled": false, "interface": "localhost", "port": 0})", "Choose a port between 1 and 65535"},
  });
  // Defaults of a fresh folder: disabled, localhost, port 9876, not running, no error.
  RecordedAnswer status = call("get_api_server_status", "{}");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(status.text,
            R"({"enabled":false,"interface":"localhost","port":9876,"running":false,"url":"http://localhost:9876","error":null})");
  // An interface of only blanks comes back as "localhost", and the new port 8080 is shown in both
  // the port and the url.
  RecordedAnswer off = call(name, R"({"enabled": false, "interface": "  ", "port": 8080})");
  ASSERT_TRUE(off.ok) << off.text;
  EXPECT_EQ(off.text,
            R"({"enabled":false,"interface":"localhost","port":8080,"running":false,"url":"http://localhost:8080","error":null})");
}

// Names must match exactly: padding, case, camel case, the empty name and a trailing newline are
// all unknown, and a settle count of 0 shows no answer was given.
TEST_F(CommandsTest, UnknownNamesAreLeftToTheShell) {
  for (const std::string name :
       {"get_snapshot ", " get_snapshot", "GET_SNAPSHOT", "Get_snapshot", "getSnapshot", "", "get_snapshot\n"}) {
    SCOPED_TRACE("[" + name + "]");
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(invoke_handler(shell::CommandCall{name, json::Value(json::Object{}), responder}));
    EXPECT_EQ(responder->settle_count(), 0);
  }
}

// The table must hold exactly these names in exactly this order, which is also the order used when
// reading keys is reported per command.
TEST_F(CommandsTest, EveryBuiltCommandIsKnownByItsExactName) {
  const std::vector<std::string> built = {
      "get_snapshot",     "get_security_status", "delete_bookmark",    "update_bookmark_status",
      "move_bookmarks_to_collection", "record_bookmark_open", "save_collection", "delete_collection",
      "save_saved_query", "delete_saved_query",  "rename_tag",         "configure_storage",
      "get_archive_html", "export_archive_html", "search_archives", "search_archive_terms",
      "save_bookmark",    "fetch_metadata",      "refresh_metadata",   "validate_csv_import",
      "import_csv",       "export_csv",          "export_csv_selection", "lock_app",
      "unlock_app",       "configure_security",  "configure_api_server", "get_api_server_status",
      "capture_archive",  "process_pending_archives"};
  std::vector<std::string> table;
  for (const auto& row : command_table()) table.emplace_back(row.name);
  EXPECT_EQ(table, built);
  for (const auto& row : command_table()) {
    // Three name groups decide the expected way each command runs; every other name runs on Main.
    const bool lock_command = row.name == "lock_app" || row.name == "unlock_app" || row.name == "configure_security";
    const bool task = row.name == "configure_api_server" || row.name == "get_api_server_status";
    const bool network =
        row.name == "save_bookmark" || row.name == "fetch_metadata" || row.name == "refresh_metadata" ||
        row.name == "capture_archive" || row.name == "process_pending_archives";
    // The network test comes first, then task, then lock commands: for example save_bookmark gives
    // Network, get_api_server_status gives Task, unlock_app gives TaskOnBlockingPool and
    // get_snapshot gives Main.
    EXPECT_EQ(row.runs, network        ? Runs::Network
                        : task         ? Runs::Task
                        : lock_command ? Runs::TaskOnBlockingPool
                                       : Runs::Main)
        << row.name;
    // Only unlock_app and configure_security are marked as carrying secret arguments.
    EXPECT_EQ(row.secret_arguments, row.name == "unlock_app" || row.name == "configure_security") << row.name;
  }
}

// The refusal text names the missing state, not a missing key, even for commands whose arguments
// are also absent.
TEST_F(CommandsTest, WithoutARegisteredStateEveryCommandIsRefused) {
  forget_managed_state();
  for (const std::string name : {"get_snapshot", "delete_bookmark", "save_bookmark"}) {
    SCOPED_TRACE(name);
    // The state is read before any argument, so a missing key is not reported.
    RecordedAnswer a = call(name, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "state not managed for field `state` on command `" + name +
                          "`. You must call `.manage()` before using this command");
  }
}

// A save waiting on a silent site holds no worker, so others answer in their own time.
TEST_F(CommandsTest, ASaveAnswersWhileOtherSavesWaitOnSilentSites) {
  // Proxy settings from the environment are removed so the saves connect straight to the local
  // test servers.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  orvik::testing::TestServer silent;
  // Every request to this server is held open without an answer until the server is stopped.
  silent.otherwise([](orvik::testing::Exchange& ex) { ex.hold(); });
  orvik::testing::TestServer prompt;
  prompt.otherwise([](orvik::testing::Exchange& ex) { ex.send(orvik::testing::http_response(200, "OK", {}, "hi")); });
  auto save_args = [](const std::string& url) { return parse_or_die(R"({"draft": {"url": ")" + url + R"("}})"); };

  // More waiting saves than the runtime has workers.
  const std::size_t waiting = std::max(8u, std::thread::hardware_concurrency());
  std::vector<std::shared_ptr<RecordingResponder>> held;
  for (std::size_t i = 0; i < waiting; ++i) {
    held.push_back(std::make_shared<RecordingResponder>());
    ASSERT_TRUE(invoke_handler(
        shell::CommandCall{"save_bookmark", save_args(silent.url("/slow" + std::to_string(i))), held.back()}));
  }
  // Polls every 5 ms for up to 30 seconds until each slow save's request has reached the server,
  // so the quick save is only sent while all of them are waiting.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (silent.requests().size() < waiting && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(silent.requests().size(), waiting) << "every slow save is waiting on its site";

  // Sent after all slow saves are waiting on the silent server, this save must still be answered,
  // with ok.
  RecordedAnswer quick = call_value("save_bookmark", save_args(prompt.url("/quick")));
  EXPECT_TRUE(quick.ok) << quick.text;
  // It answered while every other save was still waiting.
  for (const auto& r : held) EXPECT_EQ(r->settle_count(), 0);

  // Stopping the silent server ends the held requests; each held save must then answer, and the
  // test expects ok for every one.
  silent.stop();
  for (const auto& r : held) {
    auto a = r->wait();
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->ok) << a->text;
  }
  RecordedAnswer snapshot = call("get_snapshot", "{}");
  auto library = parse_or_die(snapshot.text);
  // All saves were stored: with 8 waiting saves the library holds 9 bookmarks.
  EXPECT_EQ(library.find("bookmarks")->as_array().size(), waiting + 1);
}

// The state is forgotten first, so the answer proves this command reads none; the leading space in
// rawUrl is trimmed before fetching.
TEST_F(CommandsTest, FetchMetadataReadsNoStateAndAnswersThePagesDetails) {
  forget_managed_state();
  orvik::testing::TestServer server;
  server.on("/p", orvik::testing::http_response(200, "OK", {}, "<title>Hi</title><meta name=author content=Me>"));
  RecordedAnswer fetched = call("fetch_metadata", R"({"rawUrl": " )" + server.url("/p") + R"("})");
  ASSERT_TRUE(fetched.ok) << fetched.text;
  // The title and author come from the page's tags, missing details are null, and the domain is
  // the test server's host.
  EXPECT_EQ(fetched.text, R"({"url":")" + server.url("/p") +
                              R"(","title":"Hi","description":null,"imageUrl":null,"faviconUrl":null,)"
                              R"("siteName":null,"author":"Me","publishedAt":null,"domain":"127.0.0.1"})");
  // With no state managed, a missing or mistyped rawUrl is still reported, unlike the commands
  // refused before their arguments.
  expect_refusals({{"fetch_metadata", "{}", missing("rawUrl", "fetch_metadata")},
                   {"fetch_metadata", R"({"rawUrl": 1})",
                    prefix("rawUrl", "fetch_metadata") + "invalid type: integer `1`, expected a string"}});
}

// ---- the argument kinds, read directly (some kinds have no built command yet) ----

struct KindCase {
  // JSON text of the whole arguments; the key read is always "k".
  std::string args;
  std::string expected;  // "ok:<value>" or the refusal's reason
};

// Reads "k" through a reader for the command name "some_command"; a case starting "ok:" only
// checks success, and the text after the prefix is never compared.
template <class Read>
void check_kind(const char* kind, Read read, const std::vector<KindCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kind) + " " + c.args);
    json::Value args = parse_or_die(c.args);
    CommandArgs reader("some_command", args);
    auto result = read(reader);
    // rfind at position 0 tests whether the expected text starts with "ok:".
    if (c.expected.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "invalid args `k` for command `some_command`: " + c.expected);
    }
  }
}

// Refusal reason when "k" is absent or the arguments are no object.
const std::string kMissing = "command some_command missing required key k";

// A u32 accepts 0 through 4294967295 and nothing else; 15.0 and 1e3 are refused as floating point
// even though they are whole, and 1e3 is shown as 1000.0.
TEST(CommandArgsTest, NumbersAreWholeAndInRange) {
  check_kind("u32", [](const CommandArgs& a) { return a.u32("k"); },
             {{R"({"k": 0})", "ok:"},
              {R"({"k": 4294967295})", "ok:"},
              {R"({"k": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
              {R"({"k": -1})", "invalid value: integer `-1`, expected u32"},
              {R"({"k": 15.5})", "invalid type: floating point `15.5`, expected u32"},
              {R"({"k": 15.0})", "invalid type: floating point `15.0`, expected u32"},
              {R"({"k": 1e3})", "invalid type: floating point `1000.0`, expected u32"},
              {R"({"k": "15"})", "invalid type: string \"15\", expected u32"},
              {R"({"k": null})", "invalid type: null, expected u32"},
              {R"({})", kMissing}});
  // An array as arguments has no keys, so "k" counts as missing.
  check_kind("u16", [](const CommandArgs& a) { return a.u16("k"); },
             {{R"({"k": 0})", "ok:"},
              {R"({"k": 65535})", "ok:"},
              {R"({"k": 70000})", "invalid value: integer `70000`, expected u16"},
              {R"({"k": -1})", "invalid value: integer `-1`, expected u16"},
              {R"({"k": true})", "invalid type: boolean `true`, expected u16"},
              {R"([1])", kMissing}});
  // Reads the exact values at both upper limits, not only success.
  json::Value args = parse_or_die(R"({"k": 4294967295, "p": 65535})");
  CommandArgs reader("c", args);
  EXPECT_EQ(*reader.u32("k"), 4294967295u);
  EXPECT_EQ(*reader.u16("p"), 65535u);
}

// Null and an absent key both read as an absent optional, while empty text and false are present
// values.
TEST(CommandArgsTest, OptionalKindsTakeNullAndAbsenceAsAbsent) {
  json::Value args = parse_or_die(R"({"n": null, "t": "", "f": false})");
  CommandArgs reader("c", args);
  EXPECT_EQ(*reader.optional_text("n"), std::nullopt);
  EXPECT_EQ(*reader.optional_text("missing"), std::nullopt);
  EXPECT_EQ(*reader.optional_text("t"), std::optional<std::string>(""));  // empty text is not absent
  EXPECT_EQ(*reader.optional_flag("n"), std::nullopt);
  EXPECT_EQ(*reader.optional_flag("f"), std::optional<bool>(false));
  check_kind("optional text", [](const CommandArgs& a) { return a.optional_text("k"); },
             {{R"({"k": 1})", "invalid type: integer `1`, expected a string"},
              {R"({"k": {}})", "invalid type: map, expected a string"}});
  // A required flag refuses null and the text "false"; only a JSON boolean is read.
  check_kind("flag", [](const CommandArgs& a) { return a.flag("k"); },
             {{R"({"k": true})", "ok:"},
              {R"({"k": null})", "invalid type: null, expected a boolean"},
              {R"({"k": "false"})", "invalid type: string \"false\", expected a boolean"},
              {R"({})", kMissing}});
  check_kind("list", [](const CommandArgs& a) { return a.text_list("k"); },
             {{R"({"k": []})", "ok:"}, {R"({"k": {}})", "invalid type: map, expected a sequence"}});
}

// An archive mode may be given as a text or as a map with a single key, such as {"html": null};
// variant names are case-sensitive.
TEST(CommandArgsTest, EnumerationsReadTheirExactTexts) {
  json::Value args = parse_or_die(R"({"m": {"html": null}, "i": "raindrop"})");
  CommandArgs reader("c", args);
  EXPECT_EQ(*reader.archive_mode("m"), ArchiveMode::Html);
  EXPECT_EQ(*reader.csv_importer("i"), CsvImporter::Raindrop);
  // An empty map is refused as a value, a number or null as a type.
  check_kind("mode", [](const CommandArgs& a) { return a.archive_mode("k"); },
             {{R"({"k": "none"})", "ok:"},
              {R"({"k": "HTML"})", "unknown variant `HTML`, expected `none` or `html`"},
              {R"({"k": {}})", "invalid value: map, expected map with a single key"},
              {R"({"k": 1})", "invalid type: integer `1`, expected string or map"},
              {R"({"k": null})", "invalid type: null, expected string or map"},
              {R"({})", kMissing}});
  // Importer names are case-sensitive too: "Raindrop" is refused and only "native" or "raindrop"
  // are read.
  check_kind("importer", [](const CommandArgs& a) { return a.csv_importer("k"); },
             {{R"({"k": "native"})", "ok:"},
              {R"({"k": "Raindrop"})", "unknown variant `Raindrop`, expected `native` or `raindrop`"}});
}

}  // namespace
}  // namespace orvik::app
