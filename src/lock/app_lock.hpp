#pragma once
// The lock, unlock and security-settings operations behind the window's
// commands and the local API's security routes. Each holds the security
// operation lock from its first step to its last, so only one of them acts
// at a time and at most one password hash is computed at once. They block
// (a hash costs tens of milliseconds and 19 MiB): callers run them away from
// the window's thread and the command thread.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "json/result.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik {

// Locks the library when a password is configured; without one it changes
// nothing and answers unlocked.
Result<SecurityStatus> engage_app_lock(const SharedState& state);

// Verifies the password (when one is configured), unlocks and answers the
// library's snapshot.
Result<LibrarySnapshot> unlock_with_password(const SharedState& state, std::string_view password);

// Sets, changes or removes the password and sets the idle timeout (1 to
// 1440 minutes). With a password configured the app must be unlocked and the
// current password given. The file is written first, then the record is put
// in force (which also unlocks).
Result<SecurityStatus> update_security_settings(const SharedState& state, const OptionalText& current_password,
                                                const OptionalText& new_password, std::uint32_t timeout_minutes,
                                                bool remove_password);

// The wait before a verification after this many wrong passwords in a row:
// none for the first five, then 1 s, doubling, at most 30 s.
std::chrono::milliseconds wrong_password_delay(std::uint32_t failures_in_a_row);

}  // namespace orvik
