// The app lock over the API: status, settings, lock and unlock, while the
// library routes follow the lock.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "store/records_json.hpp"
#include "store/settings_files.hpp"
#include "store/snapshot.hpp"

namespace orvik::testing {
namespace {

// Fixture whose SetUp only calls start(). The two helpers send JSON to the security routes that
// take a body; lock and status go through call() and get() instead.
class SecurityRoutesTest : public ApiTest {
 protected:
  void SetUp() override { start(); }
  HttpAnswer put_security(const std::string& body) { return send_json("PUT", "/api/v1/security", body); }
  HttpAnswer unlock(const std::string& body) { return send_json("POST", "/api/v1/security/unlock", body); }
};

// Without a password the app keeps the default 15-minute timeout and never locks, but the timeout
// can still be changed and is written to disk.
TEST_F(SecurityRoutesTest, WithoutAPassword) {
  // Status before any setting is stored: no password, 15 minutes, unlocked.
  EXPECT_EQ(get("/api/v1/security").body, R"({"passwordConfigured":false,"timeoutMinutes":15,"locked":false})");
  // Locking takes no body and no content type, and does nothing without a password.
  HttpAnswer locked = call("POST", "/api/v1/security/lock");
  EXPECT_EQ(locked.status, 200);
  EXPECT_EQ(locked.body, R"({"passwordConfigured":false,"timeoutMinutes":15,"locked":false})");
  // Lock also accepts a text/plain body, because the route reads neither the body nor its type.
  EXPECT_EQ(call("POST", "/api/v1/security/lock", {{"Content-Type", "text/plain"}}, "anything").status, 200);
  // The library route still answers 200 after lock, since nothing was locked.
  EXPECT_EQ(get("/api/v1/snapshot").status, 200);

  HttpAnswer timeout = put_security(R"({"timeoutMinutes": 30})");
  EXPECT_EQ(timeout.status, 200);
  EXPECT_EQ(timeout.body, R"({"passwordConfigured":false,"timeoutMinutes":30,"locked":false})");
  // The new timeout must also reach security-preference.json in the data folder, read back through
  // the store's own parser.
  auto written = read_security_preference(read_file(dir / "security-preference.json"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->timeout_minutes, 30u);

  // Any password unlocks an app without one.
  EXPECT_EQ(unlock(R"({"password": "whatever"})").status, 200);
  // A missing timeoutMinutes is a deserialization failure: 422 with a plain-text body. Values that
  // parse but are refused get 400 with a JSON error instead.
  HttpAnswer missing = put_security(R"({"currentPassword": "a", "newPassword": "b", "removePassword": false})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "Failed to deserialize the JSON body into the target type: missing field `timeoutMinutes`");
  // 0 is below the allowed range of 1 to 1440 minutes.
  HttpAnswer range = put_security(R"({"timeoutMinutes": 0})");
  EXPECT_EQ(range.status, 400);
  EXPECT_EQ(range.body, R"({"error":"Choose a timeout between 1 and 1440 minutes"})");
  // Removing a password that does not exist is refused, even with a valid timeout.
  EXPECT_EQ(put_security(R"({"timeoutMinutes": 5, "removePassword": true})").body,
            R"({"error":"Orvik does not have a password to remove"})");
  // With no Content-Type header the PUT is refused with 415, even though the body is valid.
  EXPECT_EQ(call("PUT", "/api/v1/security", {}, R"({"timeoutMinutes": 5})").status, 415);
}

// Sets a password, locks, checks what is refused while locked, unlocks, and then removes the
// password in the same request as a timeout change.
TEST_F(SecurityRoutesTest, LockAndUnlockWithAPassword) {
  // A first password needs no currentPassword.
  HttpAnswer set = put_security(R"({"newPassword": "correct horse", "timeoutMinutes": 15})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.body, R"({"passwordConfigured":true,"timeoutMinutes":15,"locked":false})");

  HttpAnswer locked = call("POST", "/api/v1/security/lock");
  EXPECT_EQ(locked.body, R"({"passwordConfigured":true,"timeoutMinutes":15,"locked":true})");
  EXPECT_EQ(get("/api/v1/security").body, R"({"passwordConfigured":true,"timeoutMinutes":15,"locked":true})");
  // Library routes answer 423 while locked, but health still answers and reports the lock.
  EXPECT_EQ(get("/api/v1/snapshot").status, 423);
  EXPECT_EQ(get("/api/v1/health").body, R"({"locked":true,"status":"ok","version":"v1"})");
  // Even the correct current password cannot change the settings while locked; unlocking must come
  // first.
  HttpAnswer change = put_security(R"({"currentPassword": "correct horse", "timeoutMinutes": 20})");
  EXPECT_EQ(change.status, 423);
  EXPECT_EQ(change.body, R"({"error":"Orvik is locked"})");

  // A missing password field is a deserialization failure (422), not a wrong password (400).
  HttpAnswer empty = unlock("{}");
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.body, "Failed to deserialize the JSON body into the target type: missing field `password`");
  HttpAnswer wrong = unlock(R"({"password": "wrong horse"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, R"({"error":"That password is not correct"})");
  // A wrong password leaves the lock in place.
  EXPECT_EQ(get("/api/v1/snapshot").status, 423);

  HttpAnswer right = unlock(R"({"password": "correct horse"})");
  ASSERT_EQ(right.status, 200) << right.body;
  // A successful unlock answers with the full snapshot, compared with snapshot_json of the state's
  // current snapshot.
  auto expected = get_snapshot(state);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(right.body, snapshot_json(*expected));
  EXPECT_EQ(get("/api/v1/snapshot").status, 200);

  // Unlocked, a change needs the current password.
  EXPECT_EQ(put_security(R"({"timeoutMinutes": 20})").body, R"({"error":"Enter your current Orvik password"})");
  EXPECT_EQ(put_security(R"({"currentPassword": "nope", "timeoutMinutes": 20})").body,
            R"({"error":"That password is not correct"})");
  // With removePassword true the newPassword is not kept, so the status shows no password. The
  // timeout change to 20 is applied in the same request.
  HttpAnswer removed =
      put_security(R"({"currentPassword": "correct horse", "newPassword": "ignored!", "timeoutMinutes": 20, "removePassword": true})");
  EXPECT_EQ(removed.body, R"({"passwordConfigured":false,"timeoutMinutes":20,"locked":false})");
}

}  // namespace
}  // namespace orvik::testing
