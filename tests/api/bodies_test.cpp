// The body records, the page query, the answer shapes and the framework's
// refusals of a body, with no server.
#include "api/bodies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvik::api {
namespace {

// On bad JSON it records a failure and returns a default value so the remaining cases still run.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// A reader's refusal text; "(read)" when it reads the body.
template <class T>
std::function<std::string(const json::Value&)> error_of(Result<T> (*reader)(const json::Value&)) {
  // Wraps any reader so cases for different record types can share one table of functions.
  return [reader](const json::Value& v) {
    auto r = reader(v);
    return r.ok() ? std::string("(read)") : r.error();
  };
}

template <class T>
std::string refusal(Result<T> (*reader)(const json::Value&), const std::string& body) {
  auto r = reader(parsed(body));
  EXPECT_FALSE(r.ok()) << body;
  // An accepted body yields "", which also fails the comparison made by the caller.
  return r.ok() ? std::string() : r.error();
}

TEST(ApiBodies, CreateRequestSettingsBesideTheDraft) {
  // Unknown keys are ignored even when nested; the settings default to no fetch, add-new-only and
  // no saved copy.
  auto plain = read_create_bookmark_request(parsed(R"({"url": "example.com", "unknown": {"deep": [1]}})"));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->draft.url, "example.com");
  EXPECT_FALSE(plain->fetch_metadata);
  EXPECT_EQ(plain->metadata_behavior, MetadataBehavior::AddNewOnly);
  EXPECT_EQ(plain->draft.archive_mode, ArchiveMode::None);

  auto full = read_create_bookmark_request(
      parsed(R"({"fetchMetadata": true, "title": "T", "metadataBehavior": "override", "url": "u", "id": "x"})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(full->fetch_metadata);
  EXPECT_EQ(full->metadata_behavior, MetadataBehavior::Override);
  EXPECT_EQ(full->draft.title, OptionalText("T"));
  EXPECT_EQ(full->draft.id, OptionalText("x"));

  // The settings are read first, so their faults are reported before the draft's.
  struct Case {
    const char* body;
    const char* error;
  };
  // Duplicate keys are refused instead of the last one winning, and this record takes no array
  // form.
  const Case cases[] = {
      {R"({"metadataBehavior": "sometimes"})", "metadataBehavior: unknown variant, expected `override` or `add-new-only`"},
      {R"({"fetchMetadata": null, "url": "u"})", "fetchMetadata: invalid type: null, expected a boolean"},
      {R"({"fetchMetadata": true, "fetchMetadata": true, "url": "u"})", "duplicate field `fetchMetadata`"},
      {R"({"title": "t"})", "missing field `url`"},
      {R"({"url": "a", "url": "b"})", "duplicate field `url`"},
      {R"({"url": 5})", "invalid type: integer `5`, expected a string"},
      {R"(["u"])", "invalid type: sequence, expected struct CreateBookmarkRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(read_create_bookmark_request, c.body), c.error) << c.body;
}

TEST(ApiBodies, RecordsAsObjectsAndAsArrays) {
  // null reads as absent, and the unknown key is ignored.
  auto status = read_status_update(parsed(R"({"favorite": null, "archived": true, "other": 1})"));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->favorite, std::nullopt);
  EXPECT_EQ(status->archived, std::optional<bool>(true));

  // A missing mode defaults to html, also when the record is an empty array.
  EXPECT_EQ(read_archive_request(parsed("{}"))->mode, ArchiveMode::Html);
  EXPECT_EQ(read_archive_request(parsed("[]"))->mode, ArchiveMode::Html);
  EXPECT_EQ(read_archive_request(parsed(R"({"mode": "none"})"))->mode, ArchiveMode::None);

  // In object form overwrite defaults to false; the array form is positional: directory, file
  // name, overwrite.
  auto storage = read_storage_request(parsed(R"({"directory": "/d", "fileName": "f"})"));
  ASSERT_TRUE(storage.ok());
  EXPECT_FALSE(storage->overwrite);
  EXPECT_EQ(read_storage_request(parsed(R"(["/d", "f", true])"))->overwrite, true);

  // The array form is positional; three elements are accepted here, with removePassword reading as
  // false.
  auto security = read_security_request(parsed(R"([null, "new password", 30])"));
  ASSERT_TRUE(security.ok()) << security.error();
  EXPECT_EQ(security->new_password, OptionalText("new password"));
  EXPECT_EQ(security->timeout_minutes, 30u);
  EXPECT_FALSE(security->remove_password);

  EXPECT_EQ(read_url_request(parsed(R"(["https://a.example"])"))->url, "https://a.example");
  EXPECT_TRUE(read_batch_create_request(parsed(R"({"bookmarks": []})"))->bookmarks.empty());
  EXPECT_EQ(read_file_request(parsed(R"({"path": "/tmp/x.csv"})"))->path, "/tmp/x.csv");
  // The password is kept exactly as sent, with its blanks.
  EXPECT_EQ(read_password_request(parsed(R"({"password": " untrimmed "})"))->password, " untrimmed ");
}

// Refusals prefix the key, the array index such as [1], or a nested path such as
// bookmarks[1].fetchMetadata.
TEST(ApiBodies, RefusalsNameTheRecordTheKeyAndThePath) {
  struct Case {
    std::function<std::string(const json::Value&)> read;
    const char* body;
    const char* error;
  };
  auto status = error_of(read_status_update);
  auto url = error_of(read_url_request);
  auto security = error_of(read_security_request);
  auto storage = error_of(read_storage_request);
  auto batch = error_of(read_batch_create_request);
  auto password = error_of(read_password_request);
  auto archive = error_of(read_archive_request);
  // The u32 range ends at 4294967295, so 4294967296 is refused as a value rather than as a type.
  const Case cases[] = {
      {status, "[true]", "invalid length 1, expected struct StatusUpdate with 2 elements"},
      {status, R"({"favorite": "yes"})", "favorite: invalid type: string, expected a boolean"},
      {url, "[]", "invalid length 0, expected struct UrlRequest with 1 element"},
      {url, R"(["a", "b"])", "invalid length 2, expected fewer elements in array"},
      {url, R"({"url": null})", "url: invalid type: null, expected a string"},
      {url, "5", "invalid type: integer `5`, expected struct UrlRequest"},
      {security, R"({"currentPassword": "a", "newPassword": "b", "removePassword": false})",
       "missing field `timeoutMinutes`"},
      {security, R"({"timeoutMinutes": -1})", "timeoutMinutes: invalid value: integer `-1`, expected u32"},
      {security, R"({"timeoutMinutes": 1.5})", "timeoutMinutes: invalid type: floating point `1.5`, expected u32"},
      {security, R"({"timeoutMinutes": 4294967296})",
       "timeoutMinutes: invalid value: integer `4294967296`, expected u32"},
      {security, R"({"timeoutMinutes": 5, "removePassword": null})",
       "removePassword: invalid type: null, expected a boolean"},
      {security, "[null, null]", "invalid length 2, expected struct SecurityRequest with 4 elements"},
      {security, R"([null, 7, 5])", "[1]: invalid type: integer `7`, expected a string"},
      {storage, "{}", "missing field `directory`"},
      {storage, R"(["/d"])", "invalid length 1, expected struct StorageRequest with 3 elements"},
      {password, "{}", "missing field `password`"},
      {password, "[]", "invalid length 0, expected struct PasswordRequest with 1 element"},
      {archive, R"({"mode": "pdf"})", "mode: unknown variant, expected `none` or `html`"},
      {archive, R"({"mode": null})", "mode: invalid type: null, expected string or map"},
      {batch, "{}", "missing field `bookmarks`"},
      {batch, "[]", "invalid length 0, expected struct BatchCreateRequest with 1 element"},
      {batch, R"({"bookmarks": {}})", "bookmarks: invalid type: map, expected a sequence"},
      {batch, R"({"bookmarks": [{"url": "a"}, {"url": 5}]})", "bookmarks[1]: invalid type: integer `5`, expected a string"},
      {batch, R"({"bookmarks": [{"url": "a"}, {"url": "b", "fetchMetadata": "no"}]})",
       "bookmarks[1].fetchMetadata: invalid type: string, expected a boolean"},
      {batch, R"({"bookmarks": [{"url": "a"}, {"title": "b"}]})", "bookmarks[1]: missing field `url`"},
  };
  // Each case runs its own reader on the parsed body.
  for (const auto& c : cases) EXPECT_EQ(c.read(parsed(c.body)), c.error) << c.body;
}

TEST(ApiBodies, NoStringValueSentComesBackInARefusal) {
  // Whatever a secret holds (quotes, backquotes, the refusal's own words), it is left out.
  const std::string secrets[] = {"SECRET", "a\"SECRET\\\"c", "SECRET`, expected `override` or `add-new-only",
                                 "`SECRET`", "invalid type: string \"SECRET\""};
  for (const std::string& secret : secrets) {
    std::string quoted;
    // Escapes quotes and backslashes so each secret is one valid JSON string.
    for (char c : secret) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    // Each body puts the secret where a wrong type or an unknown variant will be reported.
    const std::string bodies[] = {
        R"({"timeoutMinutes": ")" + quoted + R"("})",
        R"({"url": "u", "favorite": ")" + quoted + R"("})",
        R"({"url": "u", "metadataBehavior": ")" + quoted + R"("})",
        R"({"url": "u", "archiveMode": ")" + quoted + R"("})",
        R"({"bookmarks": [{"url": "u", "tags": [")" + quoted + R"(", 1]}]})",
    };
    for (const auto& body : bodies) {
      auto value = parsed(body);
      // All three readers run on every body, so each is checked even when the fault lies in a
      // field it does not own.
      std::string errors[] = {error_of(read_security_request)(value), error_of(read_create_bookmark_request)(value),
                              error_of(read_batch_create_request)(value)};
      for (const auto& e : errors) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
    }
  }
  // The string value with its escaped quote and the backquoted variant are dropped, while the
  // backquoted key in a missing-field message stays.
  EXPECT_EQ(without_body_values(R"(invalid type: string "a\"b", expected u32)"), "invalid type: string, expected u32");
  EXPECT_EQ(without_body_values("unknown variant `HTML`, expected `none` or `html`"),
            "unknown variant, expected `none` or `html`");
  EXPECT_EQ(without_body_values("missing field `url`"), "missing field `url`");
}

TEST(ApiBodies, FrameworkRefusalsOfABody) {
  struct Case {
    std::string body;
    unsigned status;
    std::string text;  // the whole text, or its beginning when `prefix`
    bool prefix;
  };
  // Syntax faults answer 400 with the parse prefix; faults in the record's shape answer 422 with
  // the shape prefix.
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  // The unterminated string and the deep nesting are checked only by their beginning, so the rest
  // of the text is not fixed; 200 opening brackets exceed the parser's depth limit.
  const Case cases[] = {
      {"", 400, parse + "EOF while parsing a value at line 1 column 0", false},
      {"{\"password\": \"hunt", 400, parse, true},
      {"{} {}", 400, parse + "trailing characters at line 1 column 4", false},
      {std::string(200, '[') + std::string(200, ']'), 400, parse + "recursion limit exceeded", true},
      {"{\"password\": 1}", 422, shape + "password: invalid type: integer `1`, expected a string", false},
      {"{\"password\": \"a\", \"password\": \"b\"}", 422, shape + "duplicate field `password`", false},
      {"{\"password\": \"pw\"}", 200, "", false},
  };
  for (const auto& c : cases) {
    auto e = json_body<PasswordRequest, Holds::Secret>(c.body, read_password_request);
    if (c.status == 200) {
      ASSERT_TRUE(e.value.has_value()) << e.rejection.body;
      EXPECT_EQ(e.value->password, "pw");
      continue;
    }
    ASSERT_FALSE(e.value.has_value()) << c.body;
    EXPECT_EQ(e.rejection.status, c.status) << c.body;
    EXPECT_EQ(e.rejection.content_type, "text/plain; charset=utf-8");
    if (c.prefix) {
      EXPECT_EQ(e.rejection.body.substr(0, c.text.size()), c.text) << e.rejection.body;
    } else {
      EXPECT_EQ(e.rejection.body, c.text);
    }
  }
  // The parser's view of the token it stopped in never shows part of a string.
  auto broken = json_body<PasswordRequest>("{\"password\": \"hunter2\x01\"}", read_password_request);
  ASSERT_FALSE(broken.value.has_value());
  EXPECT_EQ(broken.rejection.status, 400u);
  EXPECT_EQ(broken.rejection.body.find("hunter2"), std::string::npos) << broken.rejection.body;
  EXPECT_NE(broken.rejection.body.find(" at line 1 column"), std::string::npos) << broken.rejection.body;
}

TEST(ApiBodies, PageQuery) {
  struct Case {
    const char* query;
    std::uint64_t offset;
    std::uint64_t limit;
    const char* error;
  };
  // An empty query gives offset 0 and limit 100, and unknown keys and empty pairs are skipped.
  const Case cases[] = {
      {"", 0, 100, nullptr},
      {"limit=5&offset=3", 3, 5, nullptr},
      {"limit=0", 0, 0, nullptr},  // the route refuses it, not the reader
      {"limit=5000&other=x&&", 0, 5000, nullptr},
      {"li%6Dit=7", 0, 7, nullptr},
      {"limit=%2B7", 0, 7, nullptr},
      {"offset=18446744073709551615", 18446744073709551615ull, 100, nullptr},
      {"offset=18446744073709551616", 0, 0, "number too large to fit in target type"},
      {"offset=", 0, 0, "cannot parse integer from empty string"},
      {"offset", 0, 0, "cannot parse integer from empty string"},
      {"offset=-1", 0, 0, "invalid digit found in string"},
      {"offset=1.5", 0, 0, "invalid digit found in string"},
      {"offset=+", 0, 0, "invalid digit found in string"},
      {"offset=abc&limit=1", 0, 0, "invalid digit found in string"},
      {"offset=1&offset=2", 0, 0, "duplicate field `offset`"},
  };
  for (const auto& c : cases) {
    auto q = read_bookmark_page_query(c.query);
    if (c.error) {
      ASSERT_FALSE(q.ok()) << c.query;
      EXPECT_EQ(q.error(), c.error) << c.query;
    } else {
      ASSERT_TRUE(q.ok()) << c.query << ": " << q.error();
      EXPECT_EQ(q->offset, c.offset) << c.query;
      EXPECT_EQ(q->limit, c.limit) << c.query;
    }
  }
  // Repeated keys are all kept in order, and a byte that is not valid UTF-8 becomes the
  // replacement character.
  auto pairs = read_form_pairs("q=two+words&q=%E2%82%AC&bad=%FF");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].second, "two words");
  EXPECT_EQ(pairs[1].second, "\xE2\x82\xAC");
  EXPECT_EQ(pairs[2].second, "\xEF\xBF\xBD");
}

TEST(ApiBodies, JsonContentTypes) {
  // Case, surrounding blanks, parameters and a "+json" suffix are all accepted.
  for (const char* yes : {"application/json", "application/json; charset=utf-8", "APPLICATION/JSON",
                          "application/vnd.api+json", " application/json ", "application/json;"}) {
    EXPECT_TRUE(is_json_content_type(yes)) << yes;
  }
  // Another type or subtype, a missing subtype or trailing text is refused.
  for (const char* no : {"", "text/json", "application/jsonx", "application/x-www-form-urlencoded", "application/",
                         "json", "application/+json2", "application/json garbage", "text/plain"}) {
    EXPECT_FALSE(is_json_content_type(no)) << no;
  }
}

TEST(ApiBodies, AnswerShapes) {
  // Answers are compact JSON with their fields in a fixed order.
  EXPECT_EQ(write_exported_count(0), R"({"exported":0})");
  EXPECT_EQ(write_exported_flag(), R"({"exported":true})");
  BookmarkPage empty;
  empty.offset = 7;
  empty.limit = 10;
  // An empty page still echoes its offset and limit, with total 0.
  EXPECT_EQ(write_bookmark_page(empty), R"({"bookmarks":[],"offset":7,"limit":10,"total":0})");
}

}  // namespace
}  // namespace orvik::api
