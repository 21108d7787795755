/*
 * Runs the app lock and password settings. Every entry point first takes the security_operation
 * mutex and holds it to the end, so password checks, the failure counter that mutex guards and
 * preference changes never interleave. The preference in force is read through read_security_state
 * and replaced through store_security_state. update_security_settings writes the preference file
 * before replacing it.
 */
#include "lock/app_lock.hpp"

#include <algorithm>
#include <thread>

#include "lock/password.hpp"
#include "store/settings_files.hpp"
#include "store/snapshot.hpp"

namespace orvik {

namespace {

// The timeout range accepted by update_security_settings; engage_app_lock clamps to the same
// maximum.
constexpr std::uint32_t kMinTimeoutMinutes = 1;
constexpr std::uint32_t kMaxTimeoutMinutes = 1440;
constexpr std::uint32_t kFreeWrongPasswords = 5;

// Every check of a typed password against the stored hash goes through here,
// under the security operation lock: repeated wrong passwords slow down
// guessing, a right one resets the count.
Status checked_verification(PasswordFailures& failures, const OptionalText& password_hash,
                            std::string_view password) {
  // The delay comes from the failures before this attempt and is slept while the operation lock is
  // held, so every other security call waits too.
  auto delay = wrong_password_delay(failures.in_a_row);
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  Status verified = verify_password(password_hash, password);
  if (verified.ok()) {
    failures.in_a_row = 0;
  } else if (verified.error() == kPasswordNotCorrect && failures.in_a_row < UINT32_MAX) {
    ++failures.in_a_row;
  }
  return verified;
}

// A record of version 1; without a hash no password is configured.
SecurityPreference security_record(std::uint32_t timeout_minutes, OptionalText hash = std::nullopt) {
  SecurityPreference preference;
  preference.version = 1;
  preference.timeout_minutes = timeout_minutes;
  preference.password_hash = std::move(hash);
  return preference;
}

}  // namespace

// Worked values: 0 to 4 failures give 0 ms, 5 gives 1000, 6 gives 2000 and 9 gives 16000. From 10
// on, doublings stay at 5 and the 32000 is capped to 30000.
std::chrono::milliseconds wrong_password_delay(std::uint32_t failures_in_a_row) {
  if (failures_in_a_row < kFreeWrongPasswords) return std::chrono::milliseconds(0);
  const std::uint32_t doublings = std::min<std::uint32_t>(failures_in_a_row - kFreeWrongPasswords, 5);
  return std::min(std::chrono::milliseconds(1000LL << doublings), std::chrono::milliseconds(30000));
}

Result<SecurityStatus> engage_app_lock(const SharedState& state) {
  auto operation = state.security_operation->lock();
  if (!operation.ok()) return operation.take_error();
  ORVIK_TRY_ASSIGN(SecurityPreference preference, read_security_state(state));
  if (!preference.password_hash) {
    // Locking without a password is no error and has no effect.
    SecurityStatus status;
    status.password_configured = false;
    // A stored timeout of 0 is reported as 15, and anything above 1440 is reported as 1440.
    status.timeout_minutes = preference.timeout_minutes == 0 ? 15 : std::min(preference.timeout_minutes, kMaxTimeoutMinutes);
    status.locked = false;
    return status;
  }
  {
    // The app_locked guard is scoped so that it is released before get_security_status runs.
    auto app = state.app_locked->lock();
    if (!app.ok()) return app.take_error();
    **app = true;
  }
  return get_security_status(state);
}

Result<LibrarySnapshot> unlock_with_password(const SharedState& state, std::string_view password) {
  auto operation = state.security_operation->lock();
  if (!operation.ok()) return operation.take_error();
  ORVIK_TRY_ASSIGN(SecurityPreference preference, read_security_state(state));
  // With no password configured, unlocking always succeeds and returns the snapshot.
  if (!preference.password_hash) return get_snapshot(state);
  // A wrong password returns here, before the preference is stored, so the app stays locked.
  ORVIK_TRY_STATUS(checked_verification(**operation, preference.password_hash, password));
  // The same record back in force: this clears the locked flag.
  ORVIK_TRY_STATUS(store_security_state(state, std::move(preference)));
  return get_snapshot(state);
}

Result<SecurityStatus> update_security_settings(const SharedState& state, const OptionalText& current_password,
                                                const OptionalText& new_password, std::uint32_t timeout_minutes,
                                                bool remove_password) {
  auto operation = state.security_operation->lock();
  if (!operation.ok()) return operation.take_error();
  // The range is checked before the stored state is read, so a bad timeout fails even when the
  // password is wrong.
  if (timeout_minutes < kMinTimeoutMinutes || timeout_minutes > kMaxTimeoutMinutes) {
    return make_error("Choose a timeout between 1 and 1440 minutes");
  }
  ORVIK_TRY_ASSIGN(SecurityPreference stored, read_security_state(state));

  SecurityPreference next;
  if (!stored.password_hash) {
    if (remove_password) return make_error("Orvik does not have a password to remove");
    if (new_password) {
      ORVIK_TRY_ASSIGN(next, new_security_preference(*new_password, timeout_minutes));
    } else {
      next = security_record(timeout_minutes);
    }
  } else {
    ORVIK_TRY_ASSIGN(SecurityStatus status, get_security_status(state));
    // While locked, settings cannot change even with the right current password;
    // unlock_with_password has to come first.
    if (status.locked) return make_error("Orvik is locked");
    if (!current_password) return make_error("Enter your current Orvik password");
    ORVIK_TRY_STATUS(checked_verification(**operation, stored.password_hash, *current_password));
    if (remove_password) {
      next = security_record(timeout_minutes);  // removing wins over a new password
    } else if (new_password) {
      ORVIK_TRY_ASSIGN(next, new_security_preference(*new_password, timeout_minutes));
    } else {
      next = security_record(timeout_minutes, stored.password_hash);
    }
  }

  // The file first: when it cannot be written, the settings in force stay.
  ORVIK_TRY_STATUS(write_security_preference(state.security_preference_path, next));
  ORVIK_TRY_STATUS(store_security_state(state, std::move(next)));
  return get_security_status(state);
}

}  // namespace orvik
