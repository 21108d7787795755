/*
 * Tests archive text lookup and search against real files in a temporary folder. Each test adds
 * bookmarks whose copy folders under archives hold content.txt and/or page.html, then calls
 * search_archives or search_archive_terms and compares ids, terms and scores. archived_text,
 * score_archive_query, score_term and clean_archive_terms act as the one-bookmark-at-a-time
 * reference that the full searches must agree with. state() builds the shared state from library_
 * on its first call and reuses it afterwards, so each test adds all its bookmarks before
 * searching. age_files backdates the copies so that texts read once may be kept between calls.
 */
#include "retrieval/archive_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "retrieval/archive_score.hpp"
#include "store/text.hpp"
#include "temp_dir.hpp"

using namespace orvik;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Builds a bookmark whose URL comes from its id and whose recorded copy folder is the given name;
// a nullopt folder means no copy is recorded.
BookmarkPtr bookmark(std::string id, std::optional<std::string> folder, ArchiveMode mode = ArchiveMode::Html) {
  auto b = std::make_shared<Bookmark>();
  b->id = std::move(id);
  b->url = "https://example.com/" + b->id;
  b->archive.mode = mode;
  b->archive.folder = std::move(folder);
  return b;
}

class ArchiveSearchTest : public ::testing::Test {
 protected:
  // archived_text and score_archive_query take this database path rather than a folder, yet they
  // find the copies written under dir_/archives next to it.
  fs::path db() const { return dir_ / "orvik.sqlite3"; }
  fs::path folder(const std::string& name) const { return dir_ / "archives" / name; }
  // A bookmark whose copy folder holds the given content.txt (absent: none).
  BookmarkPtr add(std::string id, std::optional<std::string> content, std::optional<std::string> page = std::nullopt) {
    // The folder is recorded under the bookmark's own id, so folder(id) is where its files are
    // written.
    auto b = bookmark(id, id);
    // The folder is created even with no files, so the "nothing" cases test an existing empty
    // folder rather than a missing one.
    fs::create_directories(folder(id));
    if (content) write_file(folder(id) / "content.txt", *content);
    if (page) write_file(folder(id) / "page.html", *page);
    library_.bookmarks.push_back(b);
    return b;
  }
  SharedState& state() {
    // Built lazily on first use, after the test has filled library_.
    if (!state_) {
      state_.emplace(make_shared_state(library_, db(), dir_ / "storage-preference.json", SecurityPreference{}, {},
                                       ApiServerController{}));
    }
    return *state_;
  }
  // Files edited a moment ago are never kept between calls: these look older.
  void age_files(int hours = 1) {
    // Every regular file under archives gets the same modification time of now minus the given
    // hours.
    auto then = fs::file_time_type::clock::now() - std::chrono::hours(hours);
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "archives")) {
      if (e.is_regular_file()) fs::last_write_time(e.path(), then);
    }
  }
  // Returns (id, score) pairs in the order the search gives them; an error is reported as a test
  // failure and yields an empty list.
  std::vector<std::pair<std::string, float>> hits(std::string_view query) {
    auto r = search_archives(state(), query);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::pair<std::string, float>> out;
    if (r.ok())
      for (const auto& h : *r) out.emplace_back(h.id, h.score);
    return out;
  }
  // Same as hits, but flattens each term result into (id, term, score), keeping the returned
  // order.
  std::vector<std::tuple<std::string, std::string, float>> terms(const std::vector<std::string>& list) {
    auto r = search_archive_terms(state(), list);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::tuple<std::string, std::string, float>> out;
    if (r.ok())
      for (const auto& t : *r) out.emplace_back(t.id, t.term, t.score);
    return out;
  }

  TempDir dir_;
  Library library_;
  // Optional so that state() can build it only after the bookmarks exist.
  std::optional<SharedState> state_;
};

}  // namespace

TEST_F(ArchiveSearchTest, SavedTextComesFromTheCopyFiles) {
  auto text = add("text", "Saved text");
  // A content.txt holding only white space counts as absent, so the text comes from page.html: tag
  // words are kept, tags are stripped and the script body is dropped.
  auto blank = add("blank", " \n\t ", "<html><body><p>From the <b>page</b></p><script>x()</script></body></html>");
  auto only_page = add("only-page", std::nullopt, "<p>Only page</p>");
  // A lone 0xE9 byte is not valid UTF-8, so it reads back as the replacement character U+FFFD.
  auto invalid = add("invalid", std::string("caf\xE9"));
  auto nothing = add("nothing", std::nullopt);
  auto folders = add("folders", std::nullopt);
  // Folders standing where the two files belong yield no text, just as missing files do.
  fs::create_directories(folder("folders") / "content.txt");
  fs::create_directories(folder("folders") / "page.html");
  // "none-mode" reuses the "text" bookmark's folder; an unrecorded folder and the parent-folder
  // name ".." both give empty text.
  const std::pair<BookmarkPtr, std::string> cases[] = {
      {text, "Saved text"},
      {blank, "From the page"},
      {only_page, "Only page"},
      {invalid, "caf\uFFFD"},
      {nothing, ""},
      {folders, ""},
      {bookmark("none-mode", "text", ArchiveMode::None), "Saved text"},  // the mode is not looked at
      {bookmark("no-folder", std::nullopt), ""},
      {bookmark("unsafe", ".."), ""},
  };
  for (const auto& [b, expected] : cases) EXPECT_EQ(archived_text(db(), *b), expected) << b->id;
  // Untrimmed when it has text.
  write_file(folder("text") / "content.txt", "  padded\n");
  EXPECT_EQ(archived_text(db(), *text), "  padded\n");
}

TEST_F(ArchiveSearchTest, QueryNeedsEveryWordAndRanksBySum) {
  add("one-word", "alpha only");
  add("both-near", "alphx betx");      // 4 + 4
  add("both-exact", "alpha and beta");  // 10 + 10
  add("both-near-2", "alpxa betz");    // 4 + 4, after both-near in library order
  add("empty", std::nullopt);
  // Words are lowercased, so "BETA" matches "beta". one-word lacks beta and drops out. both-exact
  // sums 10 + 10 = 20, and the two 8-point ties keep library order.
  EXPECT_EQ(hits("Alpha BETA"), (std::vector<std::pair<std::string, float>>{
                                    {"both-exact", 20.0f}, {"both-near", 8.0f}, {"both-near-2", 8.0f}}));
  // Repeated words count again.
  EXPECT_EQ(hits("beta beta"), (std::vector<std::pair<std::string, float>>{
                                   {"both-exact", 20.0f}, {"both-near", 8.0f}, {"both-near-2", 8.0f}}));
  // With one word, one-word and both-exact tie at 10 and stay in library order ahead of the
  // 4-point near matches.
  EXPECT_EQ(hits("alpha"), (std::vector<std::pair<std::string, float>>{{"one-word", 10.0f},
                                                                       {"both-exact", 10.0f},
                                                                       {"both-near", 4.0f},
                                                                       {"both-near-2", 4.0f}}));
  // Empty input, plain spaces, and an ideographic space followed by a newline all count as blank
  // and give no hits.
  for (const char* blank : {"", "   ", "\u3000\n"}) EXPECT_TRUE(hits(blank).empty()) << blank;
  // bookmarks[2] is both-exact, so it scores 20 alone. bookmarks[0] (one-word) has no beta and
  // gets no result.
  auto plain = score_archive_query(db(), "alpha beta", *library_.bookmarks[2]);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->score, 20.0f);
  EXPECT_FALSE(score_archive_query(db(), "alpha beta", *library_.bookmarks[0]));
}

TEST_F(ArchiveSearchTest, TermsAreCleanedAndScoredInOrder) {
  add("a", "foo bar");
  add("b", "fob");
  add("c", std::nullopt);
  // Terms are trimmed, lowercased and de-duplicated in first-seen order, and blanks are dropped.
  // Results come bookmark by bookmark, then term by term. "fob" is near "foo" (4) but not near
  // "bar". c has no text and gives nothing.
  EXPECT_EQ(terms({" Foo", "foo", "FOO ", "", "  ", "BAR"}),
            (std::vector<std::tuple<std::string, std::string, float>>{
                {"a", "foo", 10.0f}, {"a", "bar", 10.0f}, {"b", "foo", 4.0f}}));
  // Inner white space stays: a term is never split.
  EXPECT_EQ(terms({"o b"}), (std::vector<std::tuple<std::string, std::string, float>>{{"a", "o b", 10.0f}}));
  EXPECT_TRUE(terms({"", " \t"}).empty());
  EXPECT_TRUE(terms({}).empty());
  // Lowercasing "ΟΔΟΣ" equals "οδος", so the duplicate goes. " İ " trims and lowercases to i plus
  // a combining dot above, two code points, which is a full rather than one-to-one case mapping.
  EXPECT_EQ(clean_archive_terms({"ΟΔΟΣ", "οδος", " İ "}), (std::vector<std::string>{"οδος", "i\u0307"}));
}

TEST_F(ArchiveSearchTest, LowerCasingIsUnicodeFull) {
  add("greek", "ΟΔΟΣ ΚΑΙ");
  // The capital sharp s lowercases to "ß", so the query "straße" finds it; the Greek text matches
  // "ΟΔΟΣ" the same way.
  add("german", "STRAẞE");
  EXPECT_EQ(terms({"ΟΔΟΣ", "straße"}), (std::vector<std::tuple<std::string, std::string, float>>{
                                          {"greek", "οδος", 10.0f}, {"german", "straße", 10.0f}}));
}

TEST_F(ArchiveSearchTest, LocksAndTheirOrder) {
  add("a", "foo");
  **state().app_locked->lock() = true;
  // Nothing to search: answered without any lock.
  EXPECT_TRUE(search_archives(state(), " ").ok());
  EXPECT_TRUE(search_archive_terms(state(), {" "}).ok());
  // With real words to search, both calls refuse while the app lock is set and return its text as
  // the error.
  EXPECT_EQ(search_archives(state(), "foo").error(), "Orvik is locked");
  EXPECT_EQ(search_archive_terms(state(), {"foo"}).error(), "Orvik is locked");
  **state().app_locked->lock() = false;
  // Poisoning only the archive lock makes search_archives report that lock.
  state().archive->poison_for_test();
  EXPECT_EQ(search_archives(state(), "foo").error(), "Orvik archive lock was poisoned");
  // Both locks are now poisoned; search_archive_terms reports the storage path one, so it is
  // acquired before the archive lock.
  state().storage_path->poison_for_test();
  // The storage path comes first.
  EXPECT_EQ(search_archive_terms(state(), {"foo"}).error(), "Orvik storage path lock was poisoned");
}

TEST_F(ArchiveSearchTest, OnlyTheFirstWordsTakePartInTheWordRules) {
  std::string text;
  // 250,000 copies of "filler " put "abd" far past the word limit, about 1.75 million bytes in.
  for (int i = 0; i < 250'000; ++i) text += "filler ";
  add("long", text + "abd");
  add("short", "abd");
  // Backdated so the second round uses the kept texts.
  age_files();
  for (int round = 0; round < 2; ++round) {  // read, then kept
    // For long, "abc" earns no near-word score because its "abd" lies beyond the first words. The
    // phrase "filler abd" still matches the full text exactly (10). short gets the near match, 4.
    EXPECT_EQ(terms({"abc", "filler abd"}),
              (std::vector<std::tuple<std::string, std::string, float>>{{"long", "filler abd", 10.0f},
                                                                        {"short", "abc", 4.0f}}));
  }
}

// Kept texts are used only while their files are the same ones.
TEST_F(ArchiveSearchTest, ChangedFilesAreReadAgain) {
  add("a", "apple");
  add("b", std::nullopt, "<p>berry</p>");
  // Backdated three hours, so the second identical call can use the kept texts.
  age_files(3);
  EXPECT_EQ(terms({"apple", "berry", "cherry"}).size(), 2u);
  EXPECT_EQ(terms({"apple", "berry", "cherry"}).size(), 2u);
  // Edited in place, same length, with an old modification time.
  write_file(folder("a") / "content.txt", "mango");
  write_file(folder("b") / "page.html", "<p>cherry</p>");
  age_files(2);
  EXPECT_EQ(terms({"apple", "mango", "berry", "cherry"}),
            (std::vector<std::tuple<std::string, std::string, float>>{{"a", "mango", 10.0f},
                                                                      {"b", "cherry", 10.0f}}));
  // A content file that appears wins over the page.
  write_file(folder("b") / "content.txt", "kiwi");
  EXPECT_EQ(terms({"kiwi", "cherry"}),
            (std::vector<std::tuple<std::string, std::string, float>>{{"b", "kiwi", 10.0f}}));
  // With both folders gone, the kept texts are not used and nothing matches.
  fs::remove_all(folder("a"));
  fs::remove_all(folder("b"));
  EXPECT_TRUE(terms({"mango", "kiwi"}).empty());
}

// The search gives what the plain rules give, one bookmark at a time, on
// random texts and terms with non-ASCII letters and many kinds of space.
TEST_F(ArchiveSearchTest, SameAnswersAsThePlainRules) {
  // A fixed seed makes every run draw the same texts and terms.
  std::mt19937 rng(5);
  // The letters mix cases, accented, Greek and CJK characters, and a byte that is not valid UTF-8.
  const std::vector<std::string> letters = {"a", "b", "c", "e", "A", "É", "é", "ß", "Σ", "σ", "日", "\xFF"};
  const std::vector<std::string> spaces = {" ", "\n", "\xC2\xA0", "\xE3\x80\x80", "  "};
  auto word = [&](std::size_t max) {
    std::string w;
    // Each word has 1 to max letters.
    std::size_t n = 1 + rng() % max;
    for (std::size_t i = 0; i < n; ++i) w += letters[rng() % letters.size()];
    return w;
  };
  for (int i = 0; i < 40; ++i) {
    std::string text;
    int words = static_cast<int>(rng() % 60);
    // Every fifth bookmark gets words of up to 30 letters, the rest up to 6. Each text has 0 to 59
    // words, each followed by a random space kind.
    for (int w = 0; w < words; ++w) text += word(i % 5 == 0 ? 30 : 6) + spaces[rng() % spaces.size()];
    std::string id = "b" + std::to_string(i);
    // Bookmarks 3, 10, 17, 24, 31 and 38 get a blank content.txt and their text wrapped in
    // page.html, so the page fallback is compared too.
    if (i % 7 == 3) {
      add(id, " ", "<p>" + text + "</p>");
    } else {
      add(id, text);
    }
  }
  age_files();  // kept between rounds
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> list;
    // Every fourth round uses terms of up to 20 letters.
    for (int t = 0; t < 3; ++t) list.push_back(word(round % 4 == 0 ? 20 : 5));
    // The fourth term is the first plus a space and another word, which checks terms containing a
    // space.
    list.push_back(list[0] + " " + word(2));
    std::vector<std::tuple<std::string, std::string, float>> expected;
    const auto cleaned = clean_archive_terms(list);
    for (const auto& b : library_.bookmarks) {
      // The reference lowercases each text, skips empty ones, and scores every cleaned term
      // against the text and its word list. Only positive scores are kept, in bookmark-then-term
      // order.
      std::string text = to_lower_unicode(archived_text(db(), *b));
      if (text.empty()) continue;
      auto words = archive_word_list(text);
      for (const auto& term : cleaned) {
        float s = score_term(text, words, term);
        if (s > 0) expected.emplace_back(b->id, term, s);
      }
    }
    EXPECT_EQ(terms(list), expected) << round;

    std::string query = list[0] + " " + list[1];
    std::vector<std::pair<std::string, float>> plain;
    for (const auto& b : library_.bookmarks) {
      if (auto hit = score_archive_query(db(), query, *b)) plain.emplace_back(hit->id, hit->score);
    }
    // stable_sort keeps library order among equal scores, which is the order search_archives must
    // also give.
    std::stable_sort(plain.begin(), plain.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    EXPECT_EQ(hits(query), plain) << query;
  }
}
