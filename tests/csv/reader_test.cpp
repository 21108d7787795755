// The CSV reader's own rules: quoting, line ends, empty lines, the byte-order
// mark, trimming, per-record UTF-8, the record cap and what it opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "csv/reader.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

using testing::TempDir;
using testing::write_file;

// Each record as its fields, or "!" and the reason for a malformed one.
using Records = std::vector<std::vector<std::string>>;

// Opens the file and calls next until End, turning each Malformed record into the pair "!" and its
// reason so one expected list can hold good and bad records alike. Reading goes on after a
// Malformed record. The fields vector is reused by every next call, so each record's views are
// copied into owned strings before the loop turns.
Records read_all(const std::filesystem::path& path) {
  auto reader = CsvReader::open(path);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function; a failed open
  // yields an empty list, so the caller's comparison fails as well unless it expected nothing.
  EXPECT_TRUE(reader.ok()) << reader.error();
  Records out;
  if (!reader.ok()) return out;
  std::vector<std::string_view> fields;
  std::string error;
  for (;;) {
    CsvReader::Read read = reader->next(fields, error);
    if (read == CsvReader::Read::End) break;
    if (read == CsvReader::Read::Malformed) {
      out.push_back({"!", error});
    } else {
      out.emplace_back(fields.begin(), fields.end());
    }
  }
  return out;
}

// One table entry: name labels failures, text is the exact file content, expected is the record
// list in read_all's form.
struct ReaderCase {
  std::string name;
  std::string text;
  Records expected;
};

TEST(CsvReader, ReadsRecordsByItsRules) {
  // Worked case: in "\n\r\n\na\n\n\r\rb\n\n" every line end with nothing before it is skipped,
  // giving only a and b. "a\n \nb" keeps a middle record because the blank trims to one empty
  // field.
  const std::vector<ReaderCase> cases = {
      {"plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"no final line end", "a,b\nc", {{"a", "b"}, {"c"}}},
      {"CR, LF and CR LF all end records", "a\rb\nc\r\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"empty lines are no records", "\n\r\n\na\n\n\r\rb\n\n", {{"a"}, {"b"}}},
      {"a blank line is a record of one empty field", "a\n \nb", {{"a"}, {""}, {"b"}}},
      {"fields may be fewer or more", "a,b,c\nd\ne,f,g,h", {{"a", "b", "c"}, {"d"}, {"e", "f", "g", "h"}}},
      {"empty fields", ",a,,\n,", {{"", "a", "", ""}, {"", ""}}},
      {"quoted separators and line breaks", "\"a,b\",\"c\nd\r\ne\"\nx", {{"a,b", "c\nd\r\ne"}, {"x"}}},
      {"a quote written twice", "\"say \"\"hi\"\"\",\"\"\"\"", {{"say \"hi\"", "\""}}},
      {"text after the closing quote is kept", "\"ab\"cd,\"x\" y\n", {{"abcd", "x y"}}},
      {"a quote inside an unquoted field is a character", "a\"b,c\"\n", {{"a\"b", "c\""}}},
      {"a quote after blanks opens no quoted field", " \"a,b\"", {{"\"a", "b\""}}},
      {"an empty quoted field", "\"\",b", {{"", "b"}}},
      {"trimmed by the Unicode white space set, quoted or not",
       "\t a \xC2\xA0,\"  b  \",\xE3\x80\x80\x63\xE2\x80\x83\n", {{"a", "b", "c"}}},
      {"inner white space stays", "\"a  b\nc\"", {{"a  b\nc"}}},
      {"a byte-order mark at the start is skipped", "\xEF\xBB\xBF\"url\",title\n", {{"url", "title"}}},
      {"a mark anywhere else is text", "a\n\xEF\xBB\xBFurl", {{"a"}, {"\xEF\xBB\xBFurl"}}},
      {"invalid UTF-8 spoils its record only", "a,b\n\"x\",\xFF\xFE\nc,d",
       {{"a", "b"}, {"!", "field 2 is not valid UTF-8 text"}, {"c", "d"}}},
      {"a quote left open at the end of the file", "a\n\"b,c\nd",
       {{"a"}, {"!", "a quoted field is not closed before the end of the file"}}},
      {"nothing at all", "", {}},
      {"only the mark", "\xEF\xBB\xBF", {}},
  };
  // All cases share one folder and one file name; SCOPED_TRACE tags any failure with the case's
  // name.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "in.csv", c.text);
    EXPECT_EQ(read_all(dir / "in.csv"), c.expected);
  }
}

TEST(CsvReader, RecordsCrossingReadsAreWhole) {
  // Fields that straddle the reader's buffer: long quoted ones with doubled
  // quotes and line breaks, and a CR LF split across two reads.
  TempDir dir;
  std::string text;
  Records expected;
  // Line i is r<i>, then a quoted field of 97 + i % 13 x's, a doubled quote, a comma, i and CR LF.
  // Trimming drops that inner CR LF, so for i = 0 the field reads as 97 x's, a quote and ",0". At
  // about 120 bytes a line the 9000 lines pass 1 MiB.
  for (int i = 0; i < 9000; ++i) {
    std::string body = std::string(97 + i % 13, 'x') + "\"\"," + std::to_string(i) + "\r\n";
    text += "r" + std::to_string(i) + ",\"" + body + "\"\r\n";
    expected.push_back({"r" + std::to_string(i), std::string(97 + i % 13, 'x') + "\"," + std::to_string(i)});
  }
  write_file(dir / "big.csv", text);
  // Guards the size so any change to the loop still leaves the file over 1 MiB.
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  EXPECT_EQ(read_all(dir / "big.csv"), expected);
}

TEST(CsvReader, ARecordOverTheCapIsMalformedAndReadingGoesOn) {
  TempDir dir;
  // The second record is the cap plus 4 bytes (x, comma, two quotes) and the fourth the cap plus 1
  // for the z, so both exceed it by a few bytes; the records after each are still read.
  std::string huge(kMaxCsvRecordBytes, 'y');
  write_file(dir / "long.csv", "a,b\nx,\"" + huge + "\"\nc,d\n" + huge + "z\ne\n");
  EXPECT_EQ(read_all(dir / "long.csv"), (Records{{"a", "b"},
                                                 {"!", "the record is longer than 16 MiB"},
                                                 {"c", "d"},
                                                 {"!", "the record is longer than 16 MiB"},
                                                 {"e"}}));
  // Exactly at the cap is still a record; its line end does not count.
  write_file(dir / "edge.csv", huge + "\r\n");
  // The edge file is exactly the cap before CR LF and must come back as one field of that length.
  Records edge = read_all(dir / "edge.csv");
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0][0].size(), kMaxCsvRecordBytes);
}

// A missing path and a folder report the system's own error text; a FIFO and a path holding NUL
// get the reader's own messages.
TEST(CsvReader, OpensRegularFilesOnly) {
  TempDir dir;
  auto missing = CsvReader::open(dir / "missing.csv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = CsvReader::open(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory");
  // A FIFO with no writer would block an ordinary open.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto pipe = CsvReader::open(dir / "pipe");
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), "not a regular file");
  // A NUL in the path would cut the C string to dir/a, so open has to refuse the path rather than
  // open a shorter one.
  auto nul = CsvReader::open(std::filesystem::path(std::string((dir / "a").string() + '\0' + "b")));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "the path contains a NUL character");
}

}  // namespace
}  // namespace orvik
