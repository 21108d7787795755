// Header matching and the cell parsers of the import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv/fields.hpp"

namespace orvik {
namespace {

// The order of these names is the order of preference when several headers match.
constexpr std::string_view kUrlNames[] = {"url", "link", "uri"};

// A header is trimmed first and then loses any number of leading byte-order marks. It is never
// trimmed again, so a space behind a mark stays and breaks the match.
TEST(CsvFields, HeadersMatchTrimmedWithoutMarksRegardlessOfAsciiCase) {
  struct Case {
    std::string header;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"url", true},           {"URL", true},         {" Url ", true},
      {"\xEF\xBB\xBFurl", true}, {"\xEF\xBB\xBF\xEF\xBB\xBF" "URL", true},
      {"\xEF\xBB\xBF url", false},  // the mark goes after trimming, then no more trimming
      {"u rl", false},         {"urls", false},       {"\xC3\xBArl", false},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(csv_header_matches(c.header, "url"), c.matches) << c.header;
}

TEST(CsvFields, TheOrderOfNamesDecidesNotTheOrderOfColumns) {
  const std::vector<std::string> headers = {"link", "title", "URL", "url"};
  const std::vector<std::string_view> record = {"https://link.example", "T", "", "https://second.example"};
  EXPECT_TRUE(has_csv_column(headers, kUrlNames));
  // The names are tried in order, and for a name the leftmost matching header wins. "url" is tried
  // before "link", so index 2 ("URL") wins over index 0.
  EXPECT_EQ(find_csv_column(headers, kUrlNames), std::optional<std::size_t>(2));  // "url" first, leftmost header
  // The url cell is empty, and then the link column is not tried.
  EXPECT_EQ(csv_field(headers, record, kUrlNames), "");
  const std::vector<std::string_view> shorter = {"https://link.example"};
  // A record shorter than the chosen column yields an empty cell rather than an error.
  EXPECT_EQ(csv_field(headers, shorter, kUrlNames), "");
  constexpr std::string_view kNone[] = {"uri"};
  EXPECT_FALSE(has_csv_column(headers, kNone));
  EXPECT_EQ(csv_field(headers, record, kNone), "");
  constexpr std::string_view kLink[] = {"link"};
  EXPECT_EQ(csv_field(headers, record, kLink), "https://link.example");
}

TEST(CsvFields, Flags) {
  // Cells are trimmed and compared without regard to ASCII case, so " On " is true.
  for (std::string cell : {"1", "y", "Y", "yes", "YES", "true", "True", "on", " On "})
    EXPECT_EQ(*parse_csv_flag(cell, "Favorite"), true) << cell;
  // An empty or all-space cell counts as false, not as an error.
  for (std::string cell : {"", "  ", "0", "n", "no", "false", "FALSE", "off", "Off"})
    EXPECT_EQ(*parse_csv_flag(cell, "Favorite"), false) << cell;
  for (std::string cell : {"2", "yes!", "t", "nein", "\xC3\xBD" "es"}) {
    auto r = parse_csv_flag(cell, "Archived");
    ASSERT_FALSE(r.ok()) << cell;
    // The error names the column through the label passed in.
    EXPECT_EQ(r.error(), "Archived must be true or false");
  }
}

TEST(CsvFields, OpenCounts) {
  struct Case {
    std::string cell;
    std::optional<std::uint32_t> value;
  };
  const std::vector<Case> cases = {
      {"", 0},         {"0", 0},          {"+5", 5},       {"007", 7},        {"4294967295", 4294967295u},
      {"00000000000000000004294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-1", std::nullopt},
      {"-0", std::nullopt},  {"+", std::nullopt},   {"-", std::nullopt},    {"1.0", std::nullopt},
      {"five", std::nullopt}, {"1 2", std::nullopt}, {"++1", std::nullopt},  {"\xEF\xBC\x91", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_csv_open_count(c.cell);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.cell;
      EXPECT_EQ(*r, *c.value) << c.cell;
    } else {
      ASSERT_FALSE(r.ok()) << c.cell;
      EXPECT_EQ(r.error(), "Open count must be a non-negative whole number");
    }
  }
}

TEST(CsvFields, TimestampsStayAsWritten) {
  // An empty cell is no timestamp and not an error.
  EXPECT_EQ(*parse_csv_timestamp("", "Created time"), std::nullopt);
  // The cell is trimmed but otherwise kept as written, lowercase t and z included, rather than
  // rewritten to a canonical form.
  EXPECT_EQ(*parse_csv_timestamp("  2024-01-02t03:04:05.6z ", "Created time"),
            std::optional<std::string>("2024-01-02t03:04:05.6z"));
  // A date alone, free text and an impossible calendar date are each refused, with the caller's
  // label in the message.
  for (auto [cell, label] : {std::pair{"2024-01-02", "Created time"}, std::pair{"yesterday", "Updated time"},
                             std::pair{"2024-02-30T00:00:00Z", "Last-opened time"}}) {
    auto r = parse_csv_timestamp(cell, label);
    ASSERT_FALSE(r.ok()) << cell;
    EXPECT_EQ(r.error(), std::string(label) + " must be an RFC 3339 timestamp");
  }
}

TEST(CsvFields, TagsSplitAtBarsOrElseCommas) {
  using Tags = std::vector<std::string>;
  // A bar anywhere makes bars the only separator, so "b,c" stays one tag.
  EXPECT_EQ(parse_csv_tags("a|b,c"), (Tags{"a", "b,c"}));
  // Tags are trimmed, lose a leading "#", are lowercased, and lose duplicates and empty pieces. So
  // "#Work" and " work " become a single "work".
  EXPECT_EQ(parse_csv_tags("#Work, work ,,"), (Tags{"work"}));
  EXPECT_EQ(parse_csv_tags(" Reading | #Later | reading |"), (Tags{"reading", "later"}));
  // Lowercasing also folds non-ASCII letters here, so "ÉTÉ" and "été" are one tag.
  EXPECT_EQ(parse_csv_tags("\xC3\x89T\xC3\x89, \xC3\xA9t\xC3\xA9"), (Tags{"\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(parse_csv_tags(""), Tags{});
  // Splitting at the bar gives " , " and " ". Trimmed, these are "," and an empty piece that is
  // dropped.
  EXPECT_EQ(parse_csv_tags(" , | "), Tags{","});  // a bar decides: the comma is the tag
}

}  // namespace
}  // namespace orvik
