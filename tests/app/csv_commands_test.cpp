// The CSV commands through invoke_handler: their arguments and JSON answers.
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

// Each test gets a fresh temporary folder. SetUp loads state from it and registers that state for
// invoke_handler, and TearDown drops it, so no test sees another's bookmarks.
class CsvCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a fresh, empty folder the load must still succeed; if it fails, the ASSERT stops the test
    // before any state is registered.
    auto state = load_app_state(dir_ / kDatabaseFileName, dir_ / kStoragePreferenceFileName);
    ASSERT_TRUE(state.ok()) << state.error();
    // From here on, commands sent through invoke_handler work on this state.
    manage_state(*state);
  }
  void TearDown() override { forget_managed_state(); }

  // "ok: {json}" or "error: {text}".
  std::string call(const std::string& name, const std::string& args_json) {
    // Each call gets its own responder, so each answer is read from its own recorder.
    auto responder = std::make_shared<RecordingResponder>();
    auto args = json::parse(args_json);
    // Args that fail to parse are flagged but still sent as a null JSON value, so the handler's
    // own refusal shows up in the answer text.
    EXPECT_TRUE(args.ok()) << args_json;
    EXPECT_TRUE(invoke_handler(shell::CommandCall{name, args.ok() ? *args : json::Value(), responder}));
    // Blocks for up to the responder's 30-second default; an absent answer means the command never
    // settled.
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value());
    if (!answer) return "unanswered";
    return (answer->ok ? "ok: " : "error: ") + answer->text;
  }
  // A path as a JSON string.
  std::string quoted(const std::filesystem::path& p) {
    std::string out;
    // The path comes back as a quoted, escaped JSON string, so it can be spliced straight in as
    // the value of "path", even when it holds quotes or backslashes.
    json::Writer::append_escaped(out, p.string());
    return out;
  }

  TempDir dir_;
};

TEST_F(CsvCommandsTest, ValidateImportAndExport) {
  const auto in = dir_ / "in.csv";
  // The header is row 1, so data rows are 2 and 3. Row 2 is valid; row 3's favorite "perhaps" is
  // not, hence row 3 in the error.
  write_file(in, "url,title,favorite\nexample.com/a,A,yes\nexample.com/b,B,perhaps\n");
  EXPECT_EQ(call("validate_csv_import", R"({"path": )" + quoted(in) + R"(, "importer": "native"})"),
            R"(ok: {"totalRows":2,"validRows":1,"invalidRows":1,"errorCount":1,"errors":[)"
            R"({"row":3,"message":"Favorite must be true or false"}]})");
  // With skipInvalid false, one invalid row is enough to refuse the whole import, and the message
  // carries a coded prefix.
  EXPECT_EQ(call("import_csv", R"({"path": )" + quoted(in) + R"(, "importer": "native", "skipInvalid": false})"),
            "error: CSV_VALIDATION_REQUIRED:Some rows are invalid. Review the validation results before importing.");
  // With skipInvalid true, the one valid row is imported and the invalid row is counted as
  // skipped.
  EXPECT_EQ(call("import_csv", R"({"path": )" + quoted(in) + R"(, "importer": "native", "skipInvalid": true})"),
            R"(ok: {"imported":1,"updated":0,"skipped":1})");

  const auto out = dir_ / "out.csv";
  // The answer is the number of rows written: the one bookmark imported above.
  EXPECT_EQ(call("export_csv", R"({"path": )" + quoted(out) + "}"), "ok: 1");
  EXPECT_NE(read_file(out).find(",https://example.com/a,A,"), std::string::npos) << read_file(out);
  // An empty id list writes zero rows and overwrites out.csv, leaving it fully empty, without even
  // a header line.
  EXPECT_EQ(call("export_csv_selection", R"({"path": )" + quoted(out) + R"(, "bookmarkIds": []})"), "ok: 0");
  EXPECT_EQ(read_file(out), "");
}

TEST_F(CsvCommandsTest, ArgumentsAreReadInTableOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"validate_csv_import", R"({"importer": "native"})"},
      {"validate_csv_import", R"({"path": "/x.csv", "importer": "Native"})"},
      {"import_csv", R"({"path": "/x.csv", "importer": "raindrop"})"},
      {"import_csv", R"({"path": 1, "importer": 2, "skipInvalid": 3})"},
      {"export_csv", R"({"path": null})"},
      {"export_csv_selection", R"({"path": "/x.csv"})"},
      {"export_csv_selection", R"({"path": "/x.csv", "bookmarkIds": ["a", 1]})"},
  };
  const std::string expected[] = {
      "error: invalid args `path` for command `validate_csv_import`: command validate_csv_import missing required key path",
      "error: invalid args `importer` for command `validate_csv_import`: unknown variant `Native`, expected `native` or "
      "`raindrop`",
      "error: invalid args `skipInvalid` for command `import_csv`: command import_csv missing required key skipInvalid",
      "error: invalid args `path` for command `import_csv`: invalid type: integer `1`, expected a string",
      "error: invalid args `path` for command `export_csv`: invalid type: null, expected a string",
      "error: invalid args `bookmarkIds` for command `export_csv_selection`: command export_csv_selection missing "
      "required key bookmarkIds",
      "error: invalid args `bookmarkIds` for command `export_csv_selection`: invalid type: integer `1`, expected a string",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(call(cases[i].first, cases[i].second), expected[i]);
  // A missing file is the operation's own refusal.
  EXPECT_EQ(call("validate_csv_import", R"({"path": )" + quoted(dir_ / "none.csv") + R"(, "importer": "raindrop"})"),
            "error: Could not open CSV file: No such file or directory");
}

}  // namespace
}  // namespace orvik::app
