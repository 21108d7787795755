// Collections and saved queries through a running server: which id a POST
// and a PUT act on, the order of the checks, and the change event.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "event_recorder.hpp"

namespace orvik::testing {
namespace {

// Builds a saved query behind a shared pointer, with both trailing timestamp fields set to the
// same fixed value so later checks can tell whether a route touched them.
std::shared_ptr<SavedQuery> make_saved_query(std::string id, std::string name, std::string query) {
  return std::make_shared<SavedQuery>(
      SavedQuery{std::move(id), std::move(name), std::move(query), "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00"});
}

// Fixture for the collection and saved-query routes; each test seeds a library, runs real HTTP
// requests against it, then reads the shared state back with live().
class CollectionRoutesTest : public ApiTest {
 protected:
  // Records every event the server sends after begin() attaches it; tests that skip begin() leave
  // it unattached.
  EventRecorder events;

  // The order matters: the library is seeded first, then the recorder is attached to the state,
  // and only then does the server start, so the recorder is in place before any request is
  // answered.
  void begin(Library library) {
    seed(std::move(library));
    events.attach(state);
    start();
  }
  // Dereferences the lock guard and then the stored pointer, and returns the Library by value, so
  // each call is a fresh copy taken under the lock.
  Library live() { return **state.data->lock(); }
  // Returns the JSON "error" string, or a marker followed by the raw body when there is none, so a
  // failed expectation prints what the server actually answered.
  std::string error_of(const HttpAnswer& a) {
    auto v = json::parse(a.body);
    return v.ok() && v->find("error") ? v->find("error")->as_string() : "<no error> " + a.body;
  }
};

TEST_F(CollectionRoutesTest, PostCreatesAndPutChangesOnlyThePathsCollection) {
  // Collection a is "Reading" at index 0 and b is "Work" at index 1; the checks below rely on
  // these positions.
  begin(library_of({}, {make_collection("a", "Reading"), make_collection("b", "Work")}));

  // The body's id names collection a, yet the POST creates a third one.
  HttpAnswer created = send_json("POST", "/api/v1/collections", R"({"id":"a","name":"  Later   on ","color":" "})");
  // The name "  Later   on " must come back trimmed with inner runs collapsed ("Later on"), and
  // the blank colour " " is replaced by the default "#e87752".
  ASSERT_EQ(created.status, 200) << created.body;
  ASSERT_EQ(live().collections.size(), 3u);
  auto added = live().collections[2];
  EXPECT_NE(added->id, "a");
  EXPECT_EQ(added->name, "Later on");
  EXPECT_EQ(added->color, "#e87752");
  EXPECT_EQ(live().collections[0]->name, "Reading");
  // The answer is the whole snapshot.
  EXPECT_NE(json::parse(created.body)->find("dataPath"), nullptr);

  // The path names a and the body names b; only a is renamed, and b keeps "Work".
  HttpAnswer updated = send_json("PUT", "/api/v1/collections/a", R"({"id":"b","name":"Books","color":"#111111"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(live().collections[0]->name, "Books");
  EXPECT_EQ(live().collections[1]->name, "Work");

  // The list keeps insertion order, so the renamed a is still first among the three.
  HttpAnswer list = get("/api/v1/collections");
  ASSERT_EQ(list.status, 200);
  auto listed = json::parse(list.body);
  ASSERT_EQ(listed->as_array().size(), 3u);
  EXPECT_EQ(listed->as_array()[0].find("name")->as_string(), "Books");
  EXPECT_EQ(events.count(), 0u) << "collection changes send no event";
}

// Each case sets the lock before its call, so a case shows which check answers first when several
// would refuse the same request.
TEST_F(CollectionRoutesTest, RefusalsInTheirOrder) {
  begin(library_of({}, {make_collection("a", "Reading")}));
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    bool locked;
    int status;
    const char* error;
  };
  // "reading" and "READING" both clash with "Reading", so the name check ignores case; the 409 for
  // a PUT to a missing id shows the name check runs before the lookup; the blank name gets 400
  // while locked, so shape is checked before the gate.
  const Case cases[] = {
      {"POST", "/api/v1/collections", R"({"name":"reading","color":""})", false, 409,
       "A collection with that name already exists"},
      // The name check runs before the existence check.
      {"PUT", "/api/v1/collections/none", R"({"name":"READING","color":""})", false, 409,
       "A collection with that name already exists"},
      {"PUT", "/api/v1/collections/none", R"({"name":"Other","color":""})", false, 404,
       "That collection no longer exists"},
      {"DELETE", "/api/v1/collections/none", nullptr, false, 404, "That collection no longer exists"},
      // Shape first, without the gate.
      {"PUT", "/api/v1/collections/a", R"({"name":"   ","color":""})", true, 400, "A collection name is required"},
      {"PUT", "/api/v1/collections/a", R"({"name":"Fine","color":""})", true, 423, "Orvik is locked"},
      {"GET", "/api/v1/collections", nullptr, true, 423, "Orvik is locked"},
      {"GET", "/api/v1/saved-queries", nullptr, true, 423, "Orvik is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    set_locked(c.locked);
    // A case without a body is sent with call(), so GET and DELETE go out with no JSON payload.
    HttpAnswer a = c.body ? send_json(c.method, c.target, c.body) : call(c.method, c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(error_of(a), c.error);
  }
  // Once the loop ends, the library must still hold only the original collection, which shows that
  // none of the refused requests changed anything.
  set_locked(false);
  EXPECT_EQ(live().collections.size(), 1u);
  EXPECT_EQ(live().collections[0]->name, "Reading");
}

TEST_F(CollectionRoutesTest, DeletingACollectionFreesItsBookmarks) {
  // Only b1 belongs to collection a; b2 has none and acts as the control.
  begin(library_of({make_bookmark("b1", "https://example.com/", {}, "a"), make_bookmark("b2", "https://example.org/")},
                   {make_collection("a", "Reading")}));
  HttpAnswer a = call("DELETE", "/api/v1/collections/a");
  ASSERT_EQ(a.status, 200) << a.body;
  Library after = live();
  EXPECT_TRUE(after.collections.empty());
  // Deleting the collection clears b1's collection_id and changes its timestamp, while b2's
  // timestamp stays the same, so only bookmarks that were in the collection are touched.
  EXPECT_FALSE(after.bookmarks[0]->collection_id.has_value());
  EXPECT_NE(after.bookmarks[0]->updated_at, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(after.bookmarks[1]->updated_at, "2024-01-01T00:00:00+00:00");
  // Checks the database as well as the in-memory library, so the delete must also reach the stored
  // rows.
  EXPECT_EQ(read_rows(database, "SELECT COUNT(*) FROM collections")[0][0], "0");
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(CollectionRoutesTest, EmptyListsAnswerAnEmptyArray) {
  begin(Library{});
  // Empty lists must serialise as the literal "[]".
  EXPECT_EQ(get("/api/v1/collections").body, "[]");
  EXPECT_EQ(get("/api/v1/saved-queries").body, "[]");
}

TEST_F(CollectionRoutesTest, SavedQueryChangesSendOneEventEachAndFailuresNone) {
  begin(library_of({}, {}, {make_saved_query("q1", "Rust", "rust"), make_saved_query("q2", "Go", "golang")}));
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* error;  // "" for a success
  };
  // The POST body id q1 is ignored and a new query is created; the PUT to q1 with body id q2
  // changes q1; "rust or" ends on an operator, and "Or rust" is refused despite its mixed case;
  // "go" clashes with "Go"; deleting q2 succeeds.
  const Case cases[] = {
      {"POST", "/api/v1/saved-queries", R"({"id":"q1","name":"C++","query":"#cpp OR cxx"})", 200, ""},
      {"PUT", "/api/v1/saved-queries/q1", R"({"id":"q2","name":"Rust lang","query":"rust -crab"})", 200, ""},
      {"POST", "/api/v1/saved-queries", R"({"name":"Bad","query":"rust or"})", 400,
       "The saved query cannot end with an operator"},
      {"POST", "/api/v1/saved-queries", R"({"name":"Bad","query":"Or rust"})", 400,
       "The saved query has an unexpected Or operator"},
      {"POST", "/api/v1/saved-queries", R"({"name":"go","query":"x"})", 409,
       "A saved query with that name already exists"},
      {"PUT", "/api/v1/saved-queries/none", R"({"name":"New","query":"x"})", 404,
       "That saved query no longer exists"},
      {"DELETE", "/api/v1/saved-queries/none", nullptr, 404, "That saved query no longer exists"},
      {"DELETE", "/api/v1/saved-queries/q2", nullptr, 200, ""},
  };
  // Counts the successful cases so far. Checking after every case shows that each 200 adds exactly
  // one event and each refusal adds none.
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + (c.body ? c.body : ""));
    HttpAnswer a = c.body ? send_json(c.method, c.target, c.body) : call(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << a.body;
    // An empty error string marks a success, and for a success the body is not checked for an
    // error.
    if (*c.error) {
      EXPECT_EQ(error_of(a), c.error);
    }
    if (c.status == 200) ++expected;
    EXPECT_EQ(events.count(), expected);
  }
  // After the cases, q1 holds the PUT's values, q2 is deleted, and the query created by the POST
  // comes second.
  Library after = live();
  ASSERT_EQ(after.saved_queries.size(), 2u);
  EXPECT_EQ(after.saved_queries[0]->id, "q1");
  EXPECT_EQ(after.saved_queries[0]->name, "Rust lang");
  EXPECT_EQ(after.saved_queries[1]->name, "C++");
  // Every event carries the same name and a null payload, whichever route or method sent it.
  for (const auto& e : events.events()) EXPECT_EQ(e, "orvik://api-library-changed null");

  // Locked: refused, no event.
  set_locked(true);
  // A locked POST gets 423 and the count stays where the loop left it.
  EXPECT_EQ(send_json("POST", "/api/v1/saved-queries", R"({"name":"Z","query":"z"})").status, 423);
  EXPECT_EQ(events.count(), expected);
}

// The recorder is set to fail every send. The POST must still answer 200, and the failure shows up
// only as a line on stderr.
TEST_F(CollectionRoutesTest, AFailedSendOnlyWritesToStandardError) {
  begin(Library{});
  events.fail_sends();
  ::testing::internal::CaptureStderr();
  HttpAnswer a = send_json("POST", "/api/v1/saved-queries", R"({"name":"A","query":"a"})");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(err.find("Orvik could not notify the UI about an API change: the page is gone\n"), std::string::npos)
      << err;
}

// The recorder is never attached here, so the server has no handle to send through. The change
// succeeds and nothing is written to stderr.
TEST_F(CollectionRoutesTest, WithoutAnApplicationHandleNothingIsSent) {
  seed(Library{});
  start();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send_json("POST", "/api/v1/saved-queries", R"({"name":"A","query":"a"})").status, 200);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orvik::testing
