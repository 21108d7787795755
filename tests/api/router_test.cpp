// Routing on the raw target, the framework's own answers, and the checks of
// Host, Origin and the caller's address, on a table of the test's own.
#include "api/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "api/routes.hpp"
#include "store/state.hpp"

namespace orvik::api {
namespace {

// Each handler answers with a JSON string naming itself, plus the id or body it received. A case
// can then tell which route ran and what it was given.
Response named(const char* name) { return json_answer(std::string("\"") + name + "\""); }
Response by_id(RouteCall& call) { return json_answer("\"id:" + call.id + "\""); }
Response batch(RouteCall&) { return named("batch"); }
Response status(RouteCall& call) { return json_answer("\"status:" + call.id + "\""); }
Response list(RouteCall&) { return named("list"); }
Response create(RouteCall& call) { return json_answer("\"create:" + call.body + "\""); }
Response secret(RouteCall&) { return named("secret"); }

// The tests below show what the optional flags do. A true fourth field makes a route demand a JSON
// content type; the POST route answers 415 without one, while DELETE takes none. A true fifth
// field makes the storage route refuse callers that are not on loopback.
std::vector<Route> table() {
  return {
      {"GET", "/api/v1/bookmarks", list},
      {"POST", "/api/v1/bookmarks", create, true},
      {"POST", "/api/v1/bookmarks/batch", batch, true},
      {"GET", "/api/v1/bookmarks/:id", by_id},
      {"PUT", "/api/v1/bookmarks/:id", by_id, true},
      {"DELETE", "/api/v1/bookmarks/:id", by_id},
      {"PATCH", "/api/v1/bookmarks/:id/status", status, true},
      {"POST", "/api/v1/storage", secret, true, true},
  };
}

class RouterTest : public ::testing::Test {
 protected:
  // The state holds an empty library; none of the handlers in the table read it.
  SharedState state = make_shared_state(Library{}, "/nowhere/orvik.sqlite3", "/nowhere/storage-preference.json",
                                        SecurityPreference{}, {}, ApiServerController{});
  // The policy names two more hosts to accept besides loopback. The host cases show they match
  // case-insensitively, as with "MY-MACHINE".
  Router router{state, table(), HostPolicy{"my-interface.lan", "my-machine"}};

  // The defaults are a loopback caller, a valid Host and a JSON content type, so each case changes
  // only the field it tests.
  RequestHead head(std::string_view method, std::string_view target) {
    RequestHead h;
    h.method = method;
    h.target = target;
    h.host = "127.0.0.1:9876";
    h.content_type = "application/json";
    h.from_loopback = true;
    return h;
  }
  // The answer the plan gives at once, or the handler's answer.
  Response answer(const RequestHead& h, std::string body = "{}") {
    // plan() either answers at once (a refusal, a 404 or a 405) or picks a handler, which run()
    // then calls with the body.
    RoutePlan plan = router.plan(h);
    if (plan.answer) return *plan.answer;
    return router.run(plan, std::move(body));
  }
};

TEST_F(RouterTest, LiteralSegmentsBeforeTheParameter) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
    const char* allow;
  };
  // For POST, the literal "batch" segment wins over ":id". GET on "batch" answers 405 rather than
  // falling back to ":id", yet PATCH "batch/status" matches ":id/status" with id "batch". "%2F"
  // and "%20" decode inside the id, while the invalid escape "%zz" passes unchanged. Allow lists
  // the path's methods in table order, with HEAD right after GET. Trailing slashes, empty
  // segments, an encoded literal and absolute-form targets all answer 404.
  const Case cases[] = {
      {"GET", "/api/v1/bookmarks", 200, "\"list\"", ""},
      {"GET", "/api/v1/bookmarks?offset=1", 200, "\"list\"", ""},
      {"HEAD", "/api/v1/bookmarks", 200, "\"list\"", ""},
      {"POST", "/api/v1/bookmarks/batch", 200, "\"batch\"", ""},
      // The literal path has only POST: no fall-back to ":id".
      {"GET", "/api/v1/bookmarks/batch", 405, "", "POST"},
      {"GET", "/api/v1/bookmarks/b1", 200, "\"id:b1\"", ""},
      {"GET", "/api/v1/bookmarks/a%2Fb%20c", 200, "\"id:a/b c\"", ""},
      {"GET", "/api/v1/bookmarks/%zz", 200, "\"id:%zz\"", ""},
      {"PATCH", "/api/v1/bookmarks/batch/status", 200, "\"status:batch\"", ""},
      {"OPTIONS", "/api/v1/bookmarks/b1", 405, "", "GET,HEAD,PUT,DELETE"},
      {"POST", "/api/v1/bookmarks/b1", 405, "", "GET,HEAD,PUT,DELETE"},
      {"DELETE", "/api/v1/bookmarks", 405, "", "GET,HEAD,POST"},
      {"GET", "/api/v1/bookmarks/", 404, "", ""},
      {"GET", "/api/v1/bookmarks//status", 404, "", ""},
      {"GET", "/api/v1/bookmark%73", 404, "", ""},  // matched before decoding
      {"GET", "/api/v1/bookmarks/b1/status/", 404, "", ""},
      {"GET", "*", 404, "", ""},
      {"GET", "http://127.0.0.1/api/v1/bookmarks", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response r = answer(head(c.method, c.target));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.allow, c.allow);
    // The framework's 404 and 405 answers carry no body and no content type.
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(r.content_type, "");
    }
  }
}

TEST_F(RouterTest, FrameworkRefusalsBeforeTheHandler) {
  // An id that is not UTF-8 once decoded is refused before the body is looked at.
  RequestHead bad_id = head("PUT", "/api/v1/bookmarks/%FF");
  bad_id.content_type.reset();
  Response r = answer(bad_id);
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(r.body.rfind("Invalid URL: ", 0), 0u) << r.body;

  using Type = std::optional<std::string_view>;
  // A missing type, a different type and one that merely starts with "application/json" are all
  // refused, so the media type must match exactly.
  for (Type type : {Type(), Type("text/plain"), Type("application/jsonp")}) {
    RequestHead h = head("POST", "/api/v1/bookmarks");
    h.content_type = type;
    Response refused = answer(h);
    EXPECT_EQ(refused.status, 415u);
    EXPECT_EQ(refused.body, "Expected request with `Content-Type: application/json`");
  }
  // A route without a body takes any content type, or none.
  RequestHead no_body = head("DELETE", "/api/v1/bookmarks/b1");
  no_body.content_type.reset();
  EXPECT_EQ(answer(no_body).status, 200u);
  // The body reaches the handler unchanged.
  EXPECT_EQ(answer(head("POST", "/api/v1/bookmarks"), "{\"x\":1}").body, "\"create:{\"x\":1}\"");
}

TEST_F(RouterTest, HostAndOriginMustBeThisComputer) {
  struct Case {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:9876", std::nullopt, true},
      {"127.0.0.1", std::nullopt, true},
      {"10.1.2.3:80", std::nullopt, true},
      {"[::1]:9876", std::nullopt, true},
      {"[::1]", std::nullopt, true},
      {"localhost:9876", std::nullopt, true},
      {"LocalHost.", std::nullopt, true},
      {"app.localhost:1", std::nullopt, true},
      {"my-interface.lan:9876", std::nullopt, true},
      {"MY-MACHINE", std::nullopt, true},
      {std::nullopt, std::nullopt, true},
      {"evil.example:9876", std::nullopt, false},
      {"localhost.evil.example", std::nullopt, false},
      {"127.0.0.1.nip.io", std::nullopt, false},
      {"[evil]:9876", std::nullopt, false},
      {"::1", std::nullopt, false},
      {"localhost:x", std::nullopt, false},
      {"", std::nullopt, false},
      {"127.0.0.1:9876", "http://127.0.0.1:9876", true},
      {"localhost:9876", "HTTP://LOCALHOST:9876", true},
      {"127.0.0.1:9876", "http://evil.example", false},
      {"127.0.0.1:9876", "https://127.0.0.1:9876", false},
      {"127.0.0.1:9876", "null", false},
      {"127.0.0.1:9876", "", false},
      {std::nullopt, "http://127.0.0.1:9876", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host.value_or("<none>")) + " / " + std::string(c.origin.value_or("<none>")));
    RequestHead h = head("GET", "/api/v1/bookmarks");
    h.host = c.host;
    h.origin = c.origin;
    Response r = answer(h);
    if (c.allowed) {
      EXPECT_EQ(r.status, 200u);
    } else {
      EXPECT_EQ(r.status, 403u);
      // Every refusal is a JSON object whose first member is "error".
      EXPECT_EQ(r.content_type, "application/json");
      EXPECT_EQ(r.body.rfind("{\"error\":\"", 0), 0u) << r.body;
    }
  }
  // Refused before routing: an unknown path answers 403, not 404.
  RequestHead foreign = head("GET", "/no/such/path");
  foreign.host = "evil.example";
  EXPECT_EQ(answer(foreign).status, 403u);
}

TEST_F(RouterTest, FileAndLockRoutesAnswerOnlyThisComputer) {
  RequestHead remote = head("POST", "/api/v1/storage");
  remote.from_loopback = false;
  // The loopback-only route refuses the remote caller at plan time with its own message, and still
  // answers a loopback caller.
  Response r = answer(remote);
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(r.body, R"({"error":"This route answers only programs on the same computer"})");
  EXPECT_EQ(answer(head("POST", "/api/v1/storage")).body, "\"secret\"");
  // Other routes answer callers elsewhere (the API may be configured to listen there).
  RequestHead other = head("GET", "/api/v1/bookmarks");
  other.from_loopback = false;
  EXPECT_EQ(answer(other).status, 200u);

  using boost::asio::ip::make_address;
  for (const char* yes : {"127.0.0.1", "127.3.2.1", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_loopback_address(make_address(yes))) << yes;
  for (const char* no : {"10.0.0.1", "0.0.0.0", "::", "::ffff:10.0.0.1", "fe80::1"})
    EXPECT_FALSE(is_loopback_address(make_address(no))) << no;
}

TEST_F(RouterTest, TheApiTableRegistersPathsInOrder) {
  // Built with the real route table and a policy accepting only "localhost" beyond the loopback
  // addresses.
  Router api(state, api_routes(), HostPolicy{"localhost", ""});
  // The index answers on both paths, byte for byte the same.
  auto index_at = [&](const char* target) {
    RoutePlan plan = api.plan(head("GET", target));
    EXPECT_FALSE(plan.answer.has_value()) << target;
    return plan.answer ? Response{} : api.run(plan, "");
  };
  Response a = index_at("/");
  Response b = index_at("/api/v1");
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.body,
            R"({"basePath":"/api/v1","name":"Orvik API","note":"The API is unauthenticated and respects Orvik's app lock.",)"
            R"("resources":["snapshot","bookmarks","metadata","archives","saved queries","collections","security",)"
            R"("storage","CSV import/export"],"version":"v1"})");
  // POST on "/" answers 405 listing GET and HEAD, while "/api/v1/" with a trailing slash answers
  // 404, just as the test table's trailing-slash case does.
  RoutePlan post_root = api.plan(head("POST", "/"));
  ASSERT_TRUE(post_root.answer.has_value());
  EXPECT_EQ(post_root.answer->status, 405u);
  EXPECT_EQ(post_root.answer->allow, "GET,HEAD");
  RoutePlan slash = api.plan(head("GET", "/api/v1/"));
  ASSERT_TRUE(slash.answer.has_value());
  EXPECT_EQ(slash.answer->status, 404u);

  // The app lock's routes answer only this computer; the reads answer anyone the server listens to.
  const std::pair<const char*, const char*> lock_routes[] = {{"GET", "/api/v1/security"},
                                                             {"PUT", "/api/v1/security"},
                                                             {"POST", "/api/v1/security/lock"},
                                                             {"POST", "/api/v1/security/unlock"}};
  // Every lock route refuses a remote caller with 403 at plan time, before any handler runs.
  for (const auto& [method, target] : lock_routes) {
    RequestHead remote = head(method, target);
    remote.from_loopback = false;
    RoutePlan plan = api.plan(remote);
    ASSERT_TRUE(plan.answer.has_value()) << target;
    EXPECT_EQ(plan.answer->status, 403u) << target;
  }
  // Reads have no plan-time answer for a remote caller, so they go on to their handlers.
  for (const char* target : {"/", "/api/v1/health", "/api/v1/snapshot", "/api/v1/bookmarks", "/api/v1/bookmarks/x"}) {
    RequestHead remote = head("GET", target);
    remote.from_loopback = false;
    EXPECT_FALSE(api.plan(remote).answer.has_value()) << target;
  }
  // GET and PUT both exist on /api/v1/security, so a DELETE there lists both, with HEAD after GET.
  RoutePlan both = api.plan(head("DELETE", "/api/v1/security"));
  ASSERT_TRUE(both.answer.has_value());
  EXPECT_EQ(both.answer->allow, "GET,HEAD,PUT");
}

}  // namespace
}  // namespace orvik::api
