// Lock, unlock and security settings on a real state: the order of checks,
// what reaches the file and memory, and the wait after wrong passwords.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lock/app_lock.hpp"
#include "lock/password.hpp"
#include "store/records_json.hpp"
#include "store/snapshot.hpp"
#include "temp_dir.hpp"

namespace orvik {
namespace {

using testing::read_file;
using testing::TempDir;

// The password of every state built by with_password.
const std::string kPassword = "correct horse";

// A stored hash of small cost: verification follows the costs it records.
std::string stored_hash(const std::string& password = kPassword) {
  // The fixed salt makes each call yield the same string, so tests can compare stored_hash() with
  // what the state holds.
  auto hash = hash_password(password, "0123456789abcdef", Argon2Costs{8, 1, 1});
  EXPECT_TRUE(hash.ok());
  return hash.ok() ? *hash : std::string();
}

// The exact text expected in the security file; hash_json is already JSON, either "null" or a
// quoted hash.
std::string security_file(std::uint32_t timeout, const std::string& hash_json) {
  return "{\n  \"version\": 1,\n  \"timeoutMinutes\": " + std::to_string(timeout) + ",\n  \"passwordHash\": " +
         hash_json + "\n}";
}

class AppLockTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Default preference: no password, so the app starts unlocked.
  SharedState state = start(SecurityPreference{});

  // A state whose record in force is `security`; locked exactly when it has a hash.
  SharedState start(SecurityPreference security) {
    return make_shared_state(Library{}, dir / "orvik.sqlite3", dir / "storage-preference.json", std::move(security),
                             {}, api::ApiServerController{});
  }
  void with_password(std::uint32_t timeout = 30, std::string hash = stored_hash()) {
    // Version 1 with the given timeout and hash; since a hash is present, the state starts locked.
    state = start(SecurityPreference{1, timeout, std::move(hash)});
  }
  // These helpers turn a result into one string, compact JSON or "error: " plus the message, so
  // each check is a single comparison.
  std::string status() {
    auto s = get_security_status(state);
    return s.ok() ? to_compact_json(*s) : "error: " + s.error();
  }
  std::string settings(const OptionalText& current, const OptionalText& next, std::uint32_t timeout, bool remove) {
    auto s = update_security_settings(state, current, next, timeout, remove);
    return s.ok() ? to_compact_json(*s) : "error: " + s.error();
  }
  std::string unlock(const std::string& password) {
    auto s = unlock_with_password(state, password);
    return s.ok() ? "snapshot" : "error: " + s.error();
  }
  std::string file() { return read_file(state.security_preference_path); }
  // The count of wrong passwords in a row, read under the security operation lock.
  std::uint32_t failures() { return (**state.security_operation->lock()).in_a_row; }
};

TEST_F(AppLockTest, LockingWithoutAPasswordChangesNothing) {
  // A stored timeout of 0 is reported as 15.
  state = start(SecurityPreference{1, 0, std::nullopt});
  auto locked = engage_app_lock(state);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(to_compact_json(*locked), R"({"passwordConfigured":false,"timeoutMinutes":15,"locked":false})");
  EXPECT_TRUE(get_snapshot(state).ok());
  // With no password configured, unlock accepts any text.
  EXPECT_EQ(unlock("anything at all"), "snapshot");
}

TEST_F(AppLockTest, LockAndUnlockWithAPassword) {
  with_password(45);
  // A wrong password leaves the app locked.
  EXPECT_EQ(unlock("wrong password"), "error: That password is not correct");
  EXPECT_EQ(status(), R"({"passwordConfigured":true,"timeoutMinutes":45,"locked":true})");
  EXPECT_EQ(unlock(kPassword), "snapshot");
  EXPECT_EQ(status(), R"({"passwordConfigured":true,"timeoutMinutes":45,"locked":false})");
  // Unlocking leaves the preference in memory unchanged.
  EXPECT_EQ(**state.security->lock(), (SecurityPreference{1, 45, stored_hash()}));

  auto locked = engage_app_lock(state);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(to_compact_json(*locked), R"({"passwordConfigured":true,"timeoutMinutes":45,"locked":true})");
  auto refused = get_snapshot(state);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Orvik is locked");
  EXPECT_TRUE(engage_app_lock(state).ok());  // again: still locked, same answer
  // Unlocking an unlocked app still checks the password.
  EXPECT_EQ(unlock(kPassword), "snapshot");
  EXPECT_EQ(unlock("wrong password"), "error: That password is not correct");
  // Neither unlock wrote the file; it was never created.
  EXPECT_FALSE(std::filesystem::exists(state.security_preference_path));  // unlocking never writes the file
}

TEST_F(AppLockTest, UnusableStoredHashesKeepTheLibraryLocked) {
  // Even an empty hash counts as configured, so the app stays locked and unlock reports invalid
  // settings rather than a wrong password.
  for (std::string hash : {"", "not a hash"}) {
    with_password(30, hash);
    EXPECT_EQ(unlock(kPassword), "error: Orvik password settings are invalid");
    EXPECT_EQ(status(), R"({"passwordConfigured":true,"timeoutMinutes":30,"locked":true})");
  }
}

TEST_F(AppLockTest, TheTimeoutIsCheckedFirst) {
  with_password();
  // The range is 1 to 1440 inclusive, and a bad timeout is reported before the removal or
  // new-password checks.
  for (std::uint32_t timeout : {0u, 1441u, 4294967295u}) {
    EXPECT_EQ(settings(std::nullopt, std::string("short"), timeout, true),
              "error: Choose a timeout between 1 and 1440 minutes");
  }
  state = start(SecurityPreference{});
  EXPECT_EQ(settings(std::nullopt, std::nullopt, 1, false),
            R"({"passwordConfigured":false,"timeoutMinutes":1,"locked":false})");
  EXPECT_EQ(settings(std::nullopt, std::nullopt, 1440, false),
            R"({"passwordConfigured":false,"timeoutMinutes":1440,"locked":false})");
  // Only the last call's timeout is in the file, with a null hash.
  EXPECT_EQ(file(), security_file(1440, "null"));
}

TEST_F(AppLockTest, SettingsWithoutAPassword) {
  // Without a password, removal is refused even when a new password is given with it.
  EXPECT_EQ(settings(std::string("ignored"), std::string("new password"), 20, true),
            "error: Orvik does not have a password to remove");
  EXPECT_EQ(settings(std::nullopt, std::string("1234567"), 20, false),
            "error: Use a password with at least 8 characters");
  // An empty new password counts as too short.
  EXPECT_EQ(settings(std::nullopt, std::string(""), 20, false), "error: Use a password with at least 8 characters");
  EXPECT_FALSE(std::filesystem::exists(state.security_preference_path));

  // A new password: hashed, written, in force, and the app stays unlocked.
  EXPECT_EQ(settings(std::string("ignored"), std::string("new password"), 20, false),
            R"({"passwordConfigured":true,"timeoutMinutes":20,"locked":false})");
  // The current password is ignored when none is set; the new hash is in memory, in the file, and
  // verifies.
  const SecurityPreference now = **state.security->lock();
  ASSERT_TRUE(now.password_hash.has_value());
  EXPECT_EQ(file(), security_file(20, "\"" + *now.password_hash + "\""));
  EXPECT_TRUE(verify_password(now.password_hash, "new password").ok());
}

TEST_F(AppLockTest, SettingsWithAPassword) {
  with_password();
  // Locked: refused before the current password is looked at.
  EXPECT_EQ(settings(std::string(kPassword), std::nullopt, 30, false), "error: Orvik is locked");
  EXPECT_EQ(settings(std::nullopt, std::nullopt, 30, true), "error: Orvik is locked");
  ASSERT_EQ(unlock(kPassword), "snapshot");

  // An absent current password and an empty one get different messages.
  EXPECT_EQ(settings(std::nullopt, std::nullopt, 30, false), "error: Enter your current Orvik password");
  EXPECT_EQ(settings(std::string(""), std::nullopt, 30, false), "error: That password is not correct");
  EXPECT_EQ(settings(std::string("wrong"), std::nullopt, 30, true), "error: That password is not correct");
  // The new password's length is checked after the current password verified.
  EXPECT_EQ(settings(std::string(kPassword), std::string("short"), 30, false),
            "error: Use a password with at least 8 characters");
  // None of the refused changes wrote the file.
  EXPECT_FALSE(std::filesystem::exists(state.security_preference_path));

  // The timeout alone keeps the very same hash string.
  EXPECT_EQ(settings(std::string(kPassword), std::nullopt, 90, false),
            R"({"passwordConfigured":true,"timeoutMinutes":90,"locked":false})");
  // Not rehashed: the same fixed-salt string is written back.
  EXPECT_EQ(file(), security_file(90, "\"" + stored_hash() + "\""));

  // Removing wins over a new password given with it.
  EXPECT_EQ(settings(std::string(kPassword), std::string("another password"), 60, true),
            R"({"passwordConfigured":false,"timeoutMinutes":60,"locked":false})");
  EXPECT_EQ(file(), security_file(60, "null"));
  // With no password left, engaging the lock keeps the app unlocked.
  EXPECT_TRUE(engage_app_lock(state).ok());
  EXPECT_EQ(status(), R"({"passwordConfigured":false,"timeoutMinutes":60,"locked":false})");
}

TEST_F(AppLockTest, AFileThatCannotBeWrittenLeavesTheSettingsInForce) {
  with_password();
  ASSERT_EQ(unlock(kPassword), "snapshot");
  // A folder where the temporary file must go: even root cannot write there.
  std::filesystem::create_directories(dir / "security-preference.tmp");
  // The write fails, so neither the removal nor the new timeout takes effect in memory.
  EXPECT_EQ(settings(std::string(kPassword), std::nullopt, 90, true),
            "error: Could not write Orvik data: Is a directory");
  EXPECT_EQ(status(), R"({"passwordConfigured":true,"timeoutMinutes":30,"locked":false})");
  EXPECT_EQ(**state.security->lock(), (SecurityPreference{1, 30, stored_hash()}));
}

TEST_F(AppLockTest, PoisonedLocksAreReportedByName) {
  with_password();
  // settings, unlock and engage_app_lock each take the security operation lock first, so all three
  // report it.
  state.security_operation->poison_for_test();
  for (auto answer : {settings(std::string(kPassword), std::nullopt, 30, false), unlock(kPassword)})
    EXPECT_EQ(answer, "error: Orvik security operation lock was poisoned");
  auto locked = engage_app_lock(state);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "Orvik security operation lock was poisoned");

  with_password();
  // The preference lock is poisoned here, and unlock reports it.
  state.security->poison_for_test();
  EXPECT_EQ(unlock(kPassword), "error: Orvik security lock was poisoned");
  with_password();
  // engage_app_lock reports the lock on the locked flag.
  state.app_locked->poison_for_test();
  EXPECT_EQ(engage_app_lock(state).error(), "Orvik app lock was poisoned");
}

TEST(WrongPasswordDelay, GrowsAfterFiveAndStopsAtThirtySeconds) {
  // Below 5 failures there is no wait; from 5 it is 1000 ms doubled per further failure, so 9
  // gives 16000, and from 10, where 32000 would exceed the cap, it stays at 30000, even for the
  // largest count.
  const std::pair<std::uint32_t, long long> cases[] = {{0, 0},     {4, 0},     {5, 1000},  {6, 2000},     {7, 4000},
                                                       {9, 16000}, {10, 30000}, {11, 30000}, {4294967295u, 30000}};
  for (auto [failures, ms] : cases) EXPECT_EQ(wrong_password_delay(failures).count(), ms) << failures;
}

TEST_F(AppLockTest, WrongPasswordsInARowSlowTheNextVerification) {
  with_password();
  // Five wrong unlocks bring the counter to 5, which costs 1000 ms before the next check.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unlock("wrong password"), "error: That password is not correct");
  EXPECT_EQ(failures(), 5u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(unlock(kPassword), "snapshot");  // waits first, then succeeds and resets
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // A correct password resets the counter.
  EXPECT_EQ(failures(), 0u);
  // The settings change counts its current-password check as well.
  EXPECT_EQ(settings(std::string("wrong"), std::nullopt, 30, false), "error: That password is not correct");
  EXPECT_EQ(failures(), 1u);
}

}  // namespace
}  // namespace orvik
