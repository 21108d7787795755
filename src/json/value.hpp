#pragma once
// A parsed JSON value. Objects keep their members in text order, repeated keys
// included, so that readers can refuse a key given twice. Numbers keep the kind
// the text gave them: unsigned and signed whole numbers, and floating point for
// everything else (fractions, exponents, and whole numbers beyond 64 bits).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/result.hpp"

namespace orvik::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(std::int64_t i) { if (i >= 0) v_ = static_cast<std::uint64_t>(i); else v_ = i; }
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_number() const { auto k = kind(); return k == Kind::Unsigned || k == Kind::Signed || k == Kind::Float; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The member under `key`; with a key given twice the last one counts, as in
  // a map built from the text. Null when this is no object or has no such key.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Parses one JSON text: optional white space, one value, then nothing but white
// space. Failures read like "expected value at line 1 column 1".
Result<Value> parse(std::string_view text);

}  // namespace orvik::json
