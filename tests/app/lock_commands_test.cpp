// The app-lock commands through invoke_handler: their arguments, answers and
// texts, the security file they write, and concurrent calls, which the
// security operation lock serves one at a time off the command thread.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "json/value.hpp"
#include "lock/password.hpp"
#include "recording_responder.hpp"
#include "store/load.hpp"
#include "temp_dir.hpp"

namespace orvik::app {
namespace {

using testing::read_file;
using testing::RecordedAnswer;
using testing::RecordingResponder;
using testing::TempDir;
using testing::write_file;

// Used both to build the stored hash and in the unlock calls. The "correct horsE" used later
// differs only in the case of one letter and must fail.
const std::string kPassword = "correct horse";

// There is no SetUp: each test calls start and chooses whether a password hash is written before
// the load. TearDown unregisters the state.
class LockCommandsTest : public ::testing::Test {
 protected:
  void TearDown() override { forget_managed_state(); }

  // Loads the state from the folder as start-up does; a stored hash (of small
  // cost, which verification honours) makes it start locked.
  void start(bool with_password) {
    if (with_password) {
      // hash_ keeps the result so later checks can see configure_security write the same hash back
      // into the file.
      auto hash = hash_password(kPassword, "0123456789abcdef", Argon2Costs{8, 1, 1});
      ASSERT_TRUE(hash.ok());
      hash_ = *hash;
      // Written before load_app_state, so the load reads a timeout of 30 and a password, and
      // starts locked.
      write_file(dir_ / "security-preference.json",
                 "{\"version\": 1, \"timeoutMinutes\": 30, \"passwordHash\": \"" + hash_ + "\"}");
    }
    auto state = load_app_state(dir_ / kDatabaseFileName, dir_ / kStoragePreferenceFileName);
    ASSERT_TRUE(state.ok()) << state.error();
    manage_state(*state);
    // Kept so tests can reach security_operation directly.
    state_ = *state;
  }

  // Returns without waiting, so several calls can be in flight at once; invoke_handler must accept
  // the name.
  std::shared_ptr<RecordingResponder> send(const std::string& name, const std::string& args_json) {
    auto responder = std::make_shared<RecordingResponder>();
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.ok()) << args_json;
    EXPECT_TRUE(invoke_handler(shell::CommandCall{name, args.ok() ? *args : json::Value(), responder})) << name;
    return responder;
  }
  // Waits for the answer and checks it was settled exactly once. A call never answered yields a
  // default RecordedAnswer: ok false, empty text.
  RecordedAnswer call(const std::string& name, const std::string& args_json) {
    auto answer = send(name, args_json)->wait();
    EXPECT_TRUE(answer.has_value()) << name << " was never answered";
    if (!answer) return {};
    EXPECT_EQ(answer->settle_count, 1) << name;
    return *answer;
  }
  std::string text(const std::string& name, const std::string& args_json) {
    RecordedAnswer a = call(name, args_json);
    return (a.ok ? "ok: " : "error: ") + a.text;
  }

  TempDir dir_;
  SharedState state_;
  std::string hash_;
};

// The app starts locked, yet every refusal below is about arguments and none says "Orvik is
// locked", so arguments are checked first.
TEST_F(LockCommandsTest, ArgumentsAreReadBeforeTheBody) {
  start(true);
  // 15.5 is refused as not a u32. In the fifth case both currentPassword and timeoutMinutes are
  // wrong, and only currentPassword is reported.
  const std::pair<std::string, std::string> refusals[] = {
      {"unlock_app", "{}"},
      {"unlock_app", R"({"password": 12345678})"},
      {"configure_security", R"({"timeoutMinutes": 15.5, "removePassword": false})"},
      {"configure_security", R"({"timeoutMinutes": 15})"},
      {"configure_security", R"({"currentPassword": 1, "timeoutMinutes": "x"})"},
      {"configure_security", R"({"newPassword": false, "timeoutMinutes": 15, "removePassword": false})"},
  };
  const std::string expected[] = {
      "error: invalid args `password` for command `unlock_app`: command unlock_app missing required key password",
      "error: invalid args `password` for command `unlock_app`: invalid type: integer `12345678`, expected a string",
      "error: invalid args `timeoutMinutes` for command `configure_security`: invalid type: floating point `15.5`, "
      "expected u32",
      "error: invalid args `removePassword` for command `configure_security`: command configure_security missing "
      "required key removePassword",
      "error: invalid args `currentPassword` for command `configure_security`: invalid type: integer `1`, expected a "
      "string",
      "error: invalid args `newPassword` for command `configure_security`: invalid type: boolean `false`, expected a "
      "string",
  };
  for (std::size_t i = 0; i < std::size(refusals); ++i)
    EXPECT_EQ(text(refusals[i].first, refusals[i].second), expected[i]) << refusals[i].second;
  // A timeout of 0 is read, and the body refuses it; nulls are absent passwords.
  EXPECT_EQ(text("configure_security",
                 R"({"currentPassword": null, "newPassword": null, "timeoutMinutes": 0, "removePassword": false})"),
            "error: Choose a timeout between 1 and 1440 minutes");
}

TEST_F(LockCommandsTest, ASessionOfLockUnlockAndSettings) {
  start(true);
  // While locked, data commands are refused, but get_security_status still answers and reports
  // locked:true.
  EXPECT_EQ(text("get_snapshot", "{}"), "error: Orvik is locked");
  EXPECT_EQ(text("get_security_status", "{}"),
            R"(ok: {"passwordConfigured":true,"timeoutMinutes":30,"locked":true})");
  // Even with the right current password, configure_security is refused until the app is unlocked.
  EXPECT_EQ(text("configure_security", R"({"currentPassword": "correct horse", "timeoutMinutes": 5, "removePassword": false})"),
            "error: Orvik is locked");
  EXPECT_EQ(text("unlock_app", R"({"password": "wrong"})"), "error: That password is not correct");

  RecordedAnswer unlocked = call("unlock_app", R"({"password": "correct horse"})");
  ASSERT_TRUE(unlocked.ok) << unlocked.text;
  // unlock_app answers with the snapshot itself; for the fresh store that is a version 4 document
  // with no bookmarks.
  EXPECT_EQ(unlocked.text.rfind(R"({"version":4,"bookmarks":[],)", 0), 0u) << unlocked.text;
  EXPECT_TRUE(call("get_snapshot", "{}").ok);

  EXPECT_EQ(text("configure_security", R"({"currentPassword": "correct horse", "timeoutMinutes": 5, "removePassword": false})"),
            R"(ok: {"passwordConfigured":true,"timeoutMinutes":5,"locked":false})");
  // The file is rewritten with two-space indentation. The hash is unchanged because neither
  // newPassword nor removePassword asked for a change.
  EXPECT_EQ(read_file(dir_ / "security-preference.json"),
            "{\n  \"version\": 1,\n  \"timeoutMinutes\": 5,\n  \"passwordHash\": \"" + hash_ + "\"\n}");

  EXPECT_EQ(text("lock_app", "{}"), R"(ok: {"passwordConfigured":true,"timeoutMinutes":5,"locked":true})");
  EXPECT_EQ(text("get_snapshot", "{}"), "error: Orvik is locked");
  ASSERT_TRUE(call("unlock_app", R"({"password": "correct horse"})").ok);
  // removePassword clears the hash, and 1440, the upper bound, is an accepted timeout.
  EXPECT_EQ(text("configure_security", R"({"currentPassword": "correct horse", "timeoutMinutes": 1440, "removePassword": true})"),
            R"(ok: {"passwordConfigured":false,"timeoutMinutes":1440,"locked":false})");
  EXPECT_EQ(read_file(dir_ / "security-preference.json"),
            "{\n  \"version\": 1,\n  \"timeoutMinutes\": 1440,\n  \"passwordHash\": null\n}");
  // With no password, lock_app leaves the app unlocked. It also accepts an array as its arguments.
  EXPECT_EQ(text("lock_app", "[]"), R"(ok: {"passwordConfigured":false,"timeoutMinutes":1440,"locked":false})");
  EXPECT_TRUE(call("unlock_app", R"({"password": ""})").ok);  // no password: any text unlocks
}

TEST_F(LockCommandsTest, ConcurrentCallsAreServedOneAtATimeOffTheCommandThread) {
  start(true);
  // While another operation holds the security operation lock, every lock
  // command waits for it, and the synchronous commands still answer.
  auto held = state_.security_operation->lock();
  ASSERT_TRUE(held.ok());
  std::vector<std::pair<std::string, std::shared_ptr<RecordingResponder>>> waiting;
  waiting.emplace_back("unlock wrong", send("unlock_app", R"({"password": "wrong one"})"));
  waiting.emplace_back("unlock", send("unlock_app", R"({"password": "correct horse"})"));
  waiting.emplace_back("unlock again", send("unlock_app", R"({"password": "correct horse"})"));
  waiting.emplace_back("lock", send("lock_app", "{}"));
  // Timeout 0 with no passwords. Its refusal also waits for the lock, so the range check runs
  // inside the locked body.
  waiting.emplace_back("configure", send("configure_security", R"({"timeoutMinutes": 0, "removePassword": false})"));
  // Answers at once while the lock is held, so get_security_status does not take the security
  // operation lock.
  EXPECT_EQ(text("get_security_status", "{}"),
            R"(ok: {"passwordConfigured":true,"timeoutMinutes":30,"locked":true})");
  // Gives the queued calls 300 ms in which they would have settled if they did not wait; none may
  // have.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& [what, responder] : waiting) EXPECT_EQ(responder->settle_count(), 0) << what;

  held->release();
  std::map<std::string, RecordedAnswer> answers;
  for (auto& [what, responder] : waiting) {
    auto answer = responder->wait();
    ASSERT_TRUE(answer.has_value()) << what;
    EXPECT_EQ(answer->settle_count, 1) << what;
    answers[what] = *answer;
  }
  // Each waiting call gets its own answer, whatever order the calls ran in after release.
  EXPECT_EQ(answers["unlock wrong"].text, "That password is not correct");
  EXPECT_TRUE(answers["unlock"].ok);
  EXPECT_TRUE(answers["unlock again"].ok);
  EXPECT_EQ(answers["lock"].text, R"({"passwordConfigured":true,"timeoutMinutes":30,"locked":true})");
  EXPECT_EQ(answers["configure"].text, "Choose a timeout between 1 and 1440 minutes");
}

// Eight right and four wrong unlocks are in flight together. The test expects every wrong one to
// be refused, even one that runs after a right one has already unlocked.
TEST_F(LockCommandsTest, ManyConcurrentUnlocksEachGetTheirOwnAnswer) {
  start(true);
  std::vector<std::shared_ptr<RecordingResponder>> right, wrong;
  for (int i = 0; i < 8; ++i) {
    right.push_back(send("unlock_app", R"({"password": "correct horse"})"));
    if (i < 4) wrong.push_back(send("unlock_app", R"({"password": "correct horsE"})"));
  }
  for (auto& r : right) {
    auto a = r->wait();
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->ok) << a->text;
  }
  for (auto& r : wrong) {
    auto a = r->wait();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->text, "That password is not correct");
  }
  // Once all have settled, the app is unlocked and the timeout is still 30.
  EXPECT_EQ(text("get_security_status", "{}"),
            R"(ok: {"passwordConfigured":true,"timeoutMinutes":30,"locked":false})");
}

}  // namespace
}  // namespace orvik::app
