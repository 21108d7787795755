/*
 * Tests for the readers that turn a parsed JSON value into a BookmarkDraft, CollectionDraft or
 * SavedQueryDraft. Each reader accepts either an object keyed by camelCase names or an array of
 * fields in a fixed order. Strings are kept exactly as sent, and refusals use the exact texts of
 * the shared typed readers, so the cases compare whole messages. read_bookmark_draft_flattened
 * reads the member list of a create request instead of a whole value. The local parse helper and
 * expect_refusals keep each test down to a table of inputs.
 */
#include "library/drafts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

// On bad JSON the test is marked failed but a default Value is returned, so the reader is still
// called.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// One input text and the exact refusal it must produce.
struct RefusalCase {
  const char* json;
  const char* error;
};

// Every case must be refused with exactly its text.
template <std::size_t N, class Reader>
void expect_refusals(Reader read, const RefusalCase (&cases)[N]) {
  // ASSERT_FALSE returns from this helper, so the first input that is wrongly accepted ends the
  // remaining cases of that table.
  for (const auto& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

// ---- Bookmark drafts -------------------------------------------------------

TEST(BookmarkDraftReader, UrlAloneTakesEveryDefault) {
  // Only url is given, so every optional text stays absent, tags stay empty, both flags stay false
  // and archiveMode falls back to None.
  auto d = read_bookmark_draft_value(parse(R"({"url": "x"})"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->url, "x");
  EXPECT_FALSE(d->id || d->title || d->description || d->image_url || d->favicon_url || d->site_name ||
               d->author || d->published_at || d->collection_id || d->notes);
  EXPECT_TRUE(d->tags.empty());
  EXPECT_FALSE(d->favorite);
  EXPECT_FALSE(d->archived);
  EXPECT_EQ(d->archive_mode, ArchiveMode::None);
}

TEST(BookmarkDraftReader, EveryKeyIsReadAndTextsAreKeptAsSent) {
  // Texts are not trimmed, folded or deduplicated here: the tags keep "News", "#news", "news" and
  // " " as sent.
  auto d = read_bookmark_draft_value(parse(R"({
    "archiveMode": {"html": null}, "notes": "  n\n ", "archived": true, "favorite": true,
    "collectionId": " c ", "tags": ["News", "#news", "news", " "], "publishedAt": "p",
    "author": "a", "siteName": "s", "faviconUrl": "f", "imageUrl": "i", "description": "",
    "title": "", "url": "  https://x  ", "id": ""})"));
  ASSERT_TRUE(d.ok()) << d.error();
  // An empty string is a present value, different from a missing key.
  EXPECT_EQ(d->id, std::optional<std::string>(""));  // an empty id is still an edit
  EXPECT_EQ(d->url, "  https://x  ");
  EXPECT_EQ(d->title, std::optional<std::string>(""));
  EXPECT_EQ(d->description, std::optional<std::string>(""));
  EXPECT_EQ(d->image_url, std::optional<std::string>("i"));
  EXPECT_EQ(d->favicon_url, std::optional<std::string>("f"));
  EXPECT_EQ(d->site_name, std::optional<std::string>("s"));
  EXPECT_EQ(d->author, std::optional<std::string>("a"));
  EXPECT_EQ(d->published_at, std::optional<std::string>("p"));
  EXPECT_EQ(d->tags, (std::vector<std::string>{"News", "#news", "news", " "}));
  EXPECT_EQ(d->collection_id, std::optional<std::string>(" c "));
  EXPECT_TRUE(d->favorite);
  EXPECT_TRUE(d->archived);
  EXPECT_EQ(d->notes, std::optional<std::string>("  n\n "));
  EXPECT_EQ(d->archive_mode, ArchiveMode::Html);
}

TEST(BookmarkDraftReader, NullMeansAbsentForOptionalTextsAndOtherKeysAreSkipped) {
  // Key matching is exact. "image_url" and "URL" are unknown keys and are skipped like "extra", so
  // image_url stays absent.
  auto d = read_bookmark_draft_value(parse(
      R"({"url": "x", "title": null, "collectionId": null, "id": null,
          "image_url": "y", "URL": "z", "extra": {"deep": [1, 2]}, "archiveMode": "html"})"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->url, "x");
  EXPECT_FALSE(d->title);
  EXPECT_FALSE(d->collection_id);
  EXPECT_FALSE(d->id);
  EXPECT_FALSE(d->image_url);
  EXPECT_EQ(d->archive_mode, ArchiveMode::Html);
}

TEST(BookmarkDraftReader, RefusalsOfObjectsAndOtherValues) {
  // Type faults use the shared reader texts, a missing url is reported only after all members are
  // read, and any repeated known key is refused whatever its value.
  const RefusalCase cases[] = {
      {R"({})", "missing field `url`"},
      {R"({"title": "x"})", "missing field `url`"},
      {R"({"url": null})", "invalid type: null, expected a string"},
      {R"({"url": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"url": "x", "title": false})", "invalid type: boolean `false`, expected a string"},
      {R"({"url": "x", "notes": 1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"url": "x", "tags": null})", "invalid type: null, expected a sequence"},
      {R"({"url": "x", "tags": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"url": "x", "tags": ["a", 7]})", "invalid type: integer `7`, expected a string"},
      {R"({"url": "x", "tags": [null]})", "invalid type: null, expected a string"},
      {R"({"url": "x", "favorite": null})", "invalid type: null, expected a boolean"},
      {R"({"url": "x", "archived": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"url": "x", "favorite": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"url": "x", "archiveMode": "HTML"})", "unknown variant `HTML`, expected `none` or `html`"},
      {R"({"url": "x", "archiveMode": null})", "invalid type: null, expected string or map"},
      {R"({"url": "x", "archiveMode": {}})", "invalid value: map, expected map with a single key"},
      {R"({"url": "x", "archiveMode": {"html": {}}})", "invalid type: map, expected unit"},
      {R"({"url": "x", "archiveMode": {"pdf": null}})", "unknown variant `pdf`, expected `none` or `html`"},
      // Body order decides which fault is reported.
      {R"({"tags": null, "url": 5})", "invalid type: null, expected a sequence"},
      // Only API bodies can repeat a key; the repeated value is not looked at.
      {R"({"url": "a", "url": "b"})", "duplicate field `url`"},
      {R"({"url": "a", "tags": [], "tags": 5})", "duplicate field `tags`"},
      {R"(5)", "invalid type: integer `5`, expected struct BookmarkDraft"},
      {R"("x")", "invalid type: string \"x\", expected struct BookmarkDraft"},
      {R"(null)", "invalid type: null, expected struct BookmarkDraft"},
  };
  // Each case's text is parsed first and the Value is then read.
  expect_refusals([](const char* text) { return read_bookmark_draft_value(parse(text)); }, cases);
}

TEST(BookmarkDraftReader, ArrayFormWithTrailingDefaults) {
  // Array order is id, url, title, description, imageUrl, faviconUrl, siteName, author,
  // publishedAt, tags, collectionId, favorite, archived, notes, archiveMode. This 14-element form
  // leaves out archiveMode, which defaults to None.
  auto d = read_bookmark_draft_value(
      parse(R"(["i", "u", null, null, null, null, null, null, null, [], null, true, false, null])"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->id, std::optional<std::string>("i"));
  EXPECT_EQ(d->url, "u");
  EXPECT_TRUE(d->favorite);
  EXPECT_FALSE(d->archived);
  EXPECT_EQ(d->archive_mode, ArchiveMode::None);

  auto full = read_bookmark_draft_value(parse(
      R"([null, "u", "t", "d", "i", "f", "s", "a", "p", ["x"], "c", false, true, "n", "html"])"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->title, std::optional<std::string>("t"));
  EXPECT_EQ(full->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(full->collection_id, std::optional<std::string>("c"));
  EXPECT_TRUE(full->archived);
  EXPECT_EQ(full->notes, std::optional<std::string>("n"));
  EXPECT_EQ(full->archive_mode, ArchiveMode::Html);
}

TEST(BookmarkDraftReader, ArrayLengthRefusals) {
  // {n} is the first missing field that has no default.
  auto array_of = [](std::size_t count) {
    // A valid value for each of the 15 places, plus one extra 16th value for the too-long case.
    std::vector<std::string> values = {"null", "\"u\"", "null", "null", "null", "null", "null", "null",
                                       "null", "[]",   "null", "false", "false", "null", "\"none\"", "null"};
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + values[i];
    return text + "]";
  };
  // The reported length is the index of the first missing place with no default. For count 11,
  // favorite (11) and archived (12) have defaults but notes (13) does not, so "invalid length 13".
  // For count 9, tags (9) defaults and collectionId (10) does not, so 10.
  const std::pair<std::size_t, std::string> cases[] = {
      {0, "invalid length 0, expected struct BookmarkDraft with 15 elements"},
      {2, "invalid length 2, expected struct BookmarkDraft with 15 elements"},
      {8, "invalid length 8, expected struct BookmarkDraft with 15 elements"},
      {9, "invalid length 10, expected struct BookmarkDraft with 15 elements"},
      {10, "invalid length 10, expected struct BookmarkDraft with 15 elements"},
      {11, "invalid length 13, expected struct BookmarkDraft with 15 elements"},
      {12, "invalid length 13, expected struct BookmarkDraft with 15 elements"},
      {13, "invalid length 13, expected struct BookmarkDraft with 15 elements"},
      {16, "invalid length 16, expected fewer elements in array"},
  };
  // Each count builds the first count values of the template above.
  for (const auto& [count, error] : cases) {
    auto d = read_bookmark_draft_value(parse(array_of(count)));
    ASSERT_FALSE(d.ok()) << count;
    EXPECT_EQ(d.error(), error) << count;
  }
  // With 14 values only archiveMode is missing, and it has a default.
  EXPECT_TRUE(read_bookmark_draft_value(parse(array_of(14))).ok());
  EXPECT_TRUE(read_bookmark_draft_value(parse(array_of(15))).ok());

  // A faulty element is reported before the length.
  auto bad = read_bookmark_draft_value(parse(R"([null, 5])"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: integer `5`, expected a string");
  // The 16th element has no field to read into, so its value is never checked and the length
  // refusal is given.
  auto bad_last = read_bookmark_draft_value(parse(
      R"([null, "u", null, null, null, null, null, null, null, [], null, false, false, null, "none", 1])"));
  ASSERT_FALSE(bad_last.ok());
  EXPECT_EQ(bad_last.error(), "invalid length 16, expected fewer elements in array");
}

TEST(BookmarkDraftReader, FlattenedMembersOfACreateRequest) {
  // Only the object's member list is passed, as a create request hands over its members.
  auto members = [](const std::string& text) { return parse(text).as_object(); };
  // The request's own keys never reach the draft reader; others are ignored.
  auto d = read_bookmark_draft_flattened(members(R"({"url": "x", "notes": "n", "other": 1})"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->url, "x");
  EXPECT_EQ(d->notes, std::optional<std::string>("n"));

  // Only here may the unit of a one-member archiveMode be an empty object.
  auto unit = read_bookmark_draft_flattened(members(R"({"url": "x", "archiveMode": {"html": {}}})"));
  ASSERT_TRUE(unit.ok()) << unit.error();
  EXPECT_EQ(unit->archive_mode, ArchiveMode::Html);

  // The sequence value of archiveMode is refused even though it comes before url, so member faults
  // are reported before the missing-field check.
  const RefusalCase cases[] = {
      {R"({"title": "t"})", "missing field `url`"},
      {R"({"url": "a", "url": "b"})", "duplicate field `url`"},
      {R"({"archiveMode": {"html": []}, "url": "x"})", "invalid type: sequence, expected unit"},
      {R"({"url": "x", "favorite": "yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  // Each text is parsed and its member list is passed to the flattened reader.
  expect_refusals([&](const char* text) { return read_bookmark_draft_flattened(members(text)); }, cases);
}

// ---- Collection and saved-query drafts ------------------------------------

TEST(CollectionDraftReader, AcceptedForms) {
  // An unknown key "x" is ignored, a null id means absent, and the name keeps its spaces.
  auto a = read_collection_draft_value(parse(R"({"name": " n ", "id": null, "x": 1})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_FALSE(a->id);
  EXPECT_EQ(a->name, " n ");
  EXPECT_EQ(a->color, "");  // a missing colour reads as empty

  // Only color may be left off the end of the array, and it defaults to an empty string.
  auto b = read_collection_draft_value(parse(R"([null, "n"])"));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_FALSE(b->id);
  EXPECT_EQ(b->name, "n");
  EXPECT_EQ(b->color, "");

  // An empty id in the array is kept as present, as in the object form.
  auto c = read_collection_draft_value(parse(R"(["", "n", "red"])"));
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->id, std::optional<std::string>(""));
  EXPECT_EQ(c->color, "red");
}

TEST(CollectionDraftReader, Refusals) {
  // In the array form, name has no default, so [null] is one element short of what it needs.
  const RefusalCase cases[] = {
      {R"({"color": "red"})", "missing field `name`"},
      {R"({"name": "n", "color": null})", "invalid type: null, expected a string"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"name": "n", "id": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {R"([])", "invalid length 0, expected struct CollectionDraft with 3 elements"},
      {R"([null])", "invalid length 1, expected struct CollectionDraft with 3 elements"},
      {R"([null, "n", "c", "d"])", "invalid length 4, expected fewer elements in array"},
      {R"([null, 1])", "invalid type: integer `1`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct CollectionDraft"},
  };
  expect_refusals([](const char* text) { return read_collection_draft_value(parse(text)); }, cases);
}

TEST(SavedQueryDraftReader, AcceptedForms) {
  // In the object form, key order does not matter.
  auto a = read_saved_query_draft_value(parse(R"({"query": "q", "name": "n"})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_FALSE(a->id);
  EXPECT_EQ(a->name, "n");
  EXPECT_EQ(a->query, "q");

  // Array order is id, name, query.
  auto b = read_saved_query_draft_value(parse(R"(["i", "n", "q"])"));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->id, std::optional<std::string>("i"));
  EXPECT_EQ(b->query, "q");
}

TEST(SavedQueryDraftReader, Refusals) {
  // Both name and query are required, so an object without them and a two-element array are
  // refused.
  const RefusalCase cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"name": "n"})", "missing field `query`"},
      {R"({"name": "n", "query": null})", "invalid type: null, expected a string"},
      {R"({"name": "n", "query": "q", "query": "r"})", "duplicate field `query`"},
      {R"([])", "invalid length 0, expected struct SavedQueryDraft with 3 elements"},
      {R"([null, "n"])", "invalid length 2, expected struct SavedQueryDraft with 3 elements"},
      {R"([null, "n", "q", null])", "invalid length 4, expected fewer elements in array"},
      {R"({"name": ["n"], "query": "q"})", "invalid type: sequence, expected a string"},
      {R"("q")", "invalid type: string \"q\", expected struct SavedQueryDraft"},
  };
  // Each text is parsed first and the Value is then read as a saved query draft.
  expect_refusals([](const char* text) { return read_saved_query_draft_value(parse(text)); }, cases);
}

}  // namespace
}  // namespace orvik
