/*
 * Checks the shared-state helpers: how sibling paths are derived from the data path, how copies
 * share their locks, and how the app-locked flag gates the library. It also covers the reported
 * timeout range, lock poisoning and its per-lock error texts, and storage of the app handle.
 * make_state builds every case from an empty Library with a security preference whose optional
 * password hash and timeout vary. A debug-only death test checks the enforced lock order.
 */
#include "store/state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "store/snapshot.hpp"

using namespace orvik;

namespace {
// The timeout defaults to 15 minutes; any present hash, even an empty one, makes the state start
// locked.
SharedState make_state(std::optional<std::string> password_hash = std::nullopt, std::uint32_t timeout = 15) {
  SecurityPreference pref{1, timeout, std::move(password_hash)};
  return make_shared_state(Library{}, "/tmp/orvik-state-test/orvik.sqlite3", "/tmp/orvik-state-test/storage-preference.json",
                           pref, {}, ApiServerController{});
}
}  // namespace

// The security and pending-archive files sit in the data file's folder. A copied SharedState
// shares its locks, so a bookmark added through the copy is seen through the original.
TEST(SharedState, SiblingPathsAndCopiesShareLocks) {
  SharedState s = make_state();
  EXPECT_EQ(s.security_preference_path, "/tmp/orvik-state-test/security-preference.json");
  EXPECT_EQ(s.pending_archives_path, "/tmp/orvik-state-test/pending-archives.json");
  SharedState copy = s;
  {
    auto g = lock_library(copy);
    ASSERT_TRUE(g.ok());
    (**g).bookmarks.push_back(std::make_shared<Bookmark>());
  }
  EXPECT_EQ((**lock_library(s)).bookmarks.size(), 1u);
}

// lock_library and get_snapshot both refuse while locked. get_security_status still answers,
// because it does not need the data lock.
TEST(SharedState, LockedAppRefusesLibraryButReportsStatus) {
  // Even an empty hash counts as a configured password.
  SharedState s = make_state(std::string(""));
  auto g = lock_library(s);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "Orvik is locked");
  EXPECT_EQ(get_snapshot(s).error(), "Orvik is locked");
  auto status = get_security_status(s);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->password_configured);
  EXPECT_TRUE(status->locked);

  // Storing a preference clears the flag, even one with a password.
  ASSERT_TRUE(store_security_state(s, SecurityPreference{1, 30, std::string("hash")}).ok());
  EXPECT_TRUE(lock_library(s).ok());
  EXPECT_FALSE(get_security_status(s)->locked);
  EXPECT_EQ(read_security_state(s)->timeout_minutes, 30u);
}

// A reported value of 0 becomes the default 15, and anything above 1440 (24 hours) is clamped to
// 1440. Values from 1 to 1440 pass unchanged.
TEST(SharedState, TimeoutReportedWithinBounds) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 15}, {1, 1}, {1440, 1440}, {1441, 1440}, {100000, 1440}};
  for (auto [held, shown] : cases) EXPECT_EQ(get_security_status(make_state(std::nullopt, held))->timeout_minutes, shown);
  // The held value itself is not corrected.
  EXPECT_EQ(read_security_state(make_state(std::nullopt, 0))->timeout_minutes, 0u);
}

// The guard is destroyed during unwinding, and that marks the data lock poisoned. The loop shows
// that later attempts keep failing rather than recovering.
TEST(SharedState, ExceptionPoisonsALockForGood) {
  SharedState s = make_state();
  try {
    auto g = lock_library(s);
    ASSERT_TRUE(g.ok());
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 2; ++i) {
    auto g = lock_library(s);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error(), "Orvik data lock was poisoned");
  }
  // Other locks are unaffected.
  EXPECT_TRUE(get_security_status(s).ok());
}

// Poisoning the app-locked flag breaks both lock_library and get_security_status, so both read
// that flag first.
TEST(SharedState, PoisonTextsByLock) {
  SharedState s = make_state();
  s.archive->poison_for_test();
  EXPECT_EQ(lock_archive(s).error(), "Orvik archive lock was poisoned");
  s.app_locked->poison_for_test();
  EXPECT_EQ(lock_library(s).error(), "Orvik app lock was poisoned");
  EXPECT_EQ(get_security_status(s).error(), "Orvik app lock was poisoned");
  s.security->poison_for_test();
  EXPECT_EQ(read_security_state(s).error(), "Orvik security lock was poisoned");
  s.app_handle->poison_for_test();
  EXPECT_EQ(store_app_handle(s, 1).error(), "Orvik app handle lock was poisoned");
}

// Storing a second handle replaces the first; the handle is kept as std::any and read back with
// its original type.
TEST(SharedState, AppHandleKeepsTheLastOne) {
  SharedState s = make_state();
  ASSERT_TRUE(store_app_handle(s, 1).ok());
  ASSERT_TRUE(store_app_handle(s, 2).ok());
  auto g = s.app_handle->lock();
  ASSERT_TRUE(g.ok());
  ASSERT_TRUE((**g).has_value());
  EXPECT_EQ(std::any_cast<int>(*(**g)), 2);
}

#if defined(ORVIK_DEBUG_CHECKS)
// The enforced order is data, archive, storage path, pending archives. lock_library takes the
// app-lock gate first, so holding the storage-path lock while calling it aborts with the named
// message.
TEST(SharedStateDeathTest, LockOrderIsCheckedInDebugBuilds) {
  SharedState s = make_state();
  // The storage path comes after the data lock; taking the app-lock gate while holding it is a fault.
  EXPECT_DEATH(
      {
        auto path = s.storage_path->lock();
        auto data = lock_library(s);
      },
      "lock order violated: taking the app lock while holding the storage path lock");
  // The documented order passes.
  auto data = lock_library(s);
  ASSERT_TRUE(data.ok());
  auto archive = lock_archive(s);
  auto path = s.storage_path->lock();
  auto pending = s.pending_archives->lock();
  EXPECT_TRUE(archive.ok() && path.ok() && pending.ok());
}
#endif
