#pragma once
// Named locks that can be poisoned. When an exception leaves a scope that holds
// one of these locks, the lock is marked poisoned for the rest of the process;
// every later use fails with "Orvik {name} lock was poisoned". Failures that
// are ordinary results never poison anything.
//
// Debug builds check the system's lock order: a lock is taken only while every
// lock already held by the thread comes earlier in the order.
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "json/result.hpp"

namespace orvik {

// The lock order of the whole system; locks of equal rank are never held together.
enum class LockRank : int {
  SecurityOperation = 1,
  Security = 2,
  App = 3,
  Data = 4,
  Archive = 5,
  StoragePath = 6,
  PersistedData = 7,
  PendingArchive = 7,
  // Taken with no other lock held.
  ArchiveWorker = 100,
  AppHandle = 100,
  ApiSettings = 100,
  ApiError = 100,
};

namespace lock_order {
void acquire(LockRank rank, const char* name);
void release(LockRank rank);
}  // namespace lock_order

template <class T>
class PoisonLock;

template <class T>
class LockGuard {
 public:
  LockGuard(LockGuard&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
  LockGuard& operator=(LockGuard&&) = delete;
  LockGuard(const LockGuard&) = delete;
  ~LockGuard() { release(); }

  T& operator*() const { return lock_->value_; }
  T* operator->() const { return &lock_->value_; }

  // Releases early; the guard is empty afterwards.
  void release() {
    if (!lock_) return;
    if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_ = true;
    lock_order::release(lock_->rank_);
    lock_->mutex_.unlock();
    lock_ = nullptr;
  }

 private:
  friend class PoisonLock<T>;
  explicit LockGuard(PoisonLock<T>* lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}
  PoisonLock<T>* lock_;
  int exceptions_;
};

template <class T>
class PoisonLock {
 public:
  PoisonLock(const char* name, LockRank rank, T value = T())
      : name_(name), rank_(rank), value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // The guard, or "Orvik {name} lock was poisoned" (the lock released again).
  Result<LockGuard<T>> lock() {
    lock_order::acquire(rank_, name_);
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      lock_order::release(rank_);
      return make_error(poison_text());
    }
    return LockGuard<T>(this);
  }

  std::string poison_text() const { return std::string("Orvik ") + name_ + " lock was poisoned"; }
  const char* name() const { return name_; }

  // For tests: poison the lock as a failing holder would.
  void poison_for_test() {
    std::lock_guard<std::mutex> g(mutex_);
    poisoned_ = true;
  }

 private:
  friend class LockGuard<T>;
  const char* name_;
  LockRank rank_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// A lock that guards nothing but a stretch of work.
struct Nothing {};

template <class T>
using SharedLock = std::shared_ptr<PoisonLock<T>>;

template <class T>
SharedLock<T> make_lock(const char* name, LockRank rank, T value = T()) {
  return std::make_shared<PoisonLock<T>>(name, rank, std::move(value));
}

}  // namespace orvik
