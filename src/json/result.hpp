#pragma once
// Every operation answers with its value or one plain message text for the user.
// Failures travel as values, never as exceptions: an exception that leaves a
// scope holding a lock marks that lock as poisoned.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orvik {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
  Error take_error() { assert(!ok()); return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return error_; }
  Error take_error() { assert(failed_); return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace orvik

// Returns the failure of an expression from the enclosing function.
#define ORVIK_CONCAT_INNER(a, b) a##b
#define ORVIK_CONCAT(a, b) ORVIK_CONCAT_INNER(a, b)
#define ORVIK_TRY_STATUS(expr)                                 \
  do {                                                         \
    auto orvik_try_status_ = (expr);                           \
    if (!orvik_try_status_.ok()) return orvik_try_status_.take_error(); \
  } while (0)
// ORVIK_TRY_ASSIGN(auto x, expr) declares x from a successful Result.
#define ORVIK_TRY_ASSIGN(decl, expr) ORVIK_TRY_ASSIGN_IMPL(ORVIK_CONCAT(orvik_try_, __LINE__), decl, expr)
#define ORVIK_TRY_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                           \
  if (!tmp.ok()) return tmp.take_error();      \
  decl = std::move(tmp).value()
