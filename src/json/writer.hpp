#pragma once
// Streaming JSON writer into one string buffer, in the compact form (no
// blanks or line breaks) or the pretty form (two blanks a level, "key": value,
// empty containers as [] and {}, no final line break).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::json {

class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The key of the next member; the member's value follows.
  void key(std::string_view k);

  void null() { before_value(); out_ += "null"; }
  void boolean(bool b) { before_value(); out_ += b ? "true" : "false"; }
  void uint(std::uint64_t u);
  void float32(float f);
  void string(std::string_view s) { before_value(); append_escaped(out_, s); }
  void optional_string(const std::optional<std::string>& s) {
    if (s) string(*s); else null();
  }
  // Writes an already encoded JSON value as it stands (compact writers only).
  void raw(std::string_view json) { before_value(); out_ += json; }

  // Members of the common kinds in one call.
  void member(std::string_view k, std::string_view s) { key(k); string(s); }
  void member(std::string_view k, const char* s) { key(k); string(s); }
  void member(std::string_view k, const std::string& s) { key(k); string(s); }
  void member(std::string_view k, const std::optional<std::string>& s) { key(k); optional_string(s); }
  void member(std::string_view k, bool b) { key(k); boolean(b); }
  void member(std::string_view k, std::uint64_t u) { key(k); uint(u); }
  void member(std::string_view k, std::uint32_t u) { key(k); uint(u); }
  void member(std::string_view k, std::uint16_t u) { key(k); uint(u); }

  static void append_escaped(std::string& out, std::string_view s);
  // The shortest text that reads back as the same 32-bit float; null when not finite.
  static std::string format_float32(float f);

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void newline_indent(std::size_t level);

  std::string& out_;
  bool pretty_;
  // One entry per open container: whether it has an element yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace orvik::json
