// The saved-copy viewer, export and search commands through invoke_handler:
// their arguments and JSON answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "recording_responder.hpp"
#include "store/load.hpp"
#include "temp_dir.hpp"

namespace orvik::app {
namespace {

using testing::read_file;
using testing::RecordingResponder;
using testing::TempDir;
using testing::write_file;

// Loads a fresh app state into the managed slot that invoke_handler reads. It then adds three
// bookmarks, each with a saved copy written under archives/<folder>.
class ArchiveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = load_app_state(dir_ / kDatabaseFileName, dir_ / kStoragePreferenceFileName);
    ASSERT_TRUE(state.ok()) << state.error();
    // manage_state must run before managed_state() is read below. TearDown's forget_managed_state
    // empties the slot again for the next test.
    manage_state(*state);
    // Bookmarks with copies on disk, put straight into the live library.
    auto library = managed_state()->data->lock();
    ASSERT_TRUE(library.ok());
    // The texts are chosen for search: one holds both words, two holds only alpha, and three holds
    // near-misses of both.
    for (const auto& [id, text] : {std::pair{"one", "Alpha beta"}, std::pair{"two", "alpha"},
                                   std::pair{"three", "betx alphx"}}) {
      auto b = std::make_shared<Bookmark>();
      b->id = id;
      b->url = std::string("https://example.com/") + id;
      b->title = id;
      b->archive.mode = ArchiveMode::Html;
      b->archive.folder = std::string("copy-") + id;
      (*library)->bookmarks.push_back(b);
      // content.txt feeds the searches and page.html feeds the viewer and export, as the expected
      // answers below show.
      write_file(dir_ / "archives" / *b->archive.folder / "content.txt", text);
      write_file(dir_ / "archives" / *b->archive.folder / "page.html", std::string("<p>") + text + "</p>");
    }
  }
  void TearDown() override { forget_managed_state(); }

  // "ok: {json}" or "error: {text}".
  std::string call(const std::string& name, const std::string& args_json) {
    // Each call gets a fresh responder. wait gives back the one answer, or nothing if the handler
    // never replied.
    auto responder = std::make_shared<RecordingResponder>();
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.ok()) << args_json;
    // Args text that does not parse is sent as a default json::Value, so the call still runs and
    // its failure shows in the answer.
    EXPECT_TRUE(invoke_handler(shell::CommandCall{name, args.ok() ? *args : json::Value(), responder}));
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value());
    if (!answer) return "unanswered";
    return (answer->ok ? "ok: " : "error: ") + answer->text;
  }
  // JSON-escapes a path so it can be spliced into args text as a string, including paths with
  // quotes or backslashes.
  std::string quoted(const std::filesystem::path& p) {
    std::string out;
    json::Writer::append_escaped(out, p.string());
    return out;
  }
  // Sets the app lock flag directly, without any password check.
  void set_locked(bool locked) { **managed_state()->app_locked->lock() = locked; }

  TempDir dir_;
};

// The viewer returns the saved page with the bookmark's url as its base, and export writes that
// same page to the given path. A locked app refuses export.
TEST_F(ArchiveCommandsTest, ViewerAndExport) {
  EXPECT_EQ(call("get_archive_html", R"({"id": "one"})"),
            R"(ok: {"html":"<p>Alpha beta</p>","baseUrl":"https://example.com/one"})");
  const auto out = dir_ / "out.html";
  EXPECT_EQ(call("export_archive_html", R"({"id": "two", "path": )" + quoted(out) + "}"), "ok: null");
  EXPECT_EQ(read_file(out), "<p>alpha</p>");
  EXPECT_EQ(call("get_archive_html", R"({"id": "nope"})"), "error: That bookmark no longer exists");
  set_locked(true);
  EXPECT_EQ(call("export_archive_html", R"({"id": "two", "path": )" + quoted(out) + "}"), "error: Orvik is locked");
}

// The query matches without regard to case: one scores 20.0 and three scores 8.0 on near matches,
// and two is not listed.
TEST_F(ArchiveCommandsTest, Searches) {
  EXPECT_EQ(call("search_archives", R"({"query": "ALPHA Beta"})"),
            R"(ok: [{"id":"one","score":20.0},{"id":"three","score":8.0}])");
  // Terms are trimmed and lower-cased, so " Beta" and "beta" give one result per bookmark. axbxc
  // matches nothing at this point.
  EXPECT_EQ(call("search_archive_terms", R"({"terms": [" Beta", "beta", "axbxc"]})"),
            R"(ok: [{"id":"one","term":"beta","score":10.0},{"id":"three","term":"beta","score":4.0}])");
  // The in-order score, 4.0500002 as a 32-bit float, written as the
  // shortest text that reads back as that float.
  write_file(dir_ / "archives" / "copy-two" / "content.txt", "axbxc");
  // copy-two now holds a, b and c in order but not next to each other, so abc gets the lower
  // in-order score.
  EXPECT_EQ(call("search_archive_terms", R"({"terms": ["abc"]})"),
            R"(ok: [{"id":"two","term":"abc","score":4.05}])");

  // Blank queries and terms answer an empty list even while locked; a real query is refused.
  set_locked(true);
  EXPECT_EQ(call("search_archives", R"({"query": " "})"), "ok: []");
  EXPECT_EQ(call("search_archive_terms", R"({"terms": ["", " "]})"), "ok: []");
  EXPECT_EQ(call("search_archives", R"({"query": "alpha"})"), "error: Orvik is locked");
  EXPECT_EQ(call("search_archive_terms", R"({"terms": ["alpha"]})"), "error: Orvik is locked");
}

// Each malformed call fails with the invalid-args form naming the key and the command. Missing
// keys, nulls, and wrong types all count.
TEST_F(ArchiveCommandsTest, ArgumentsAreReadInTableOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"get_archive_html", R"({})"},
      {"get_archive_html", R"({"id": 5})"},
      {"export_archive_html", R"({"id": "one"})"},
      {"export_archive_html", R"({"id": null, "path": 1})"},
      {"search_archives", R"({"query": ["a"]})"},
      {"search_archive_terms", R"({"terms": "alpha"})"},
      {"search_archive_terms", R"({"terms": ["a", 1]})"},
  };
  for (const auto& [name, args] : cases) {
    std::string answer = call(name, args);
    EXPECT_EQ(answer.rfind("error: invalid args `", 0), 0u) << name << " " << args << " -> " << answer;
    EXPECT_NE(answer.find("` for command `" + name + "`: "), std::string::npos) << answer;
  }
  // The full text for a string given where a list is expected.
  EXPECT_EQ(call("search_archive_terms", R"({"terms": "alpha"})"),
            "error: invalid args `terms` for command `search_archive_terms`: invalid type: string \"alpha\", "
            "expected a sequence");
}

}  // namespace
}  // namespace orvik::app
