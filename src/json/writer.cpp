#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/decimal.hpp"

namespace orvik::json {

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline_indent(has_items_.size());
}

void Writer::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  has_items_.push_back(false);
}

void Writer::close(char c) {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent(has_items_.size());
  out_ += c;
}

void Writer::uint(std::uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::float32(float f) {
  before_value();
  out_ += format_float32(f);
}

std::string Writer::format_float32(float f) {
  if (!std::isfinite(f)) return "null";
  // A score of negative zero is still no score: "-0.0" would read as a
  // negative number to whoever compares it.
  if (f == 0) return "0.0";
  return shortest_decimal(f, DecimalLayout{-6, 12, true});
}

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether any byte of the word is below `n` (n at most 128).
constexpr std::uint64_t has_less(std::uint64_t w, std::uint64_t n) { return (w - kEveryByte * n) & ~w & kHighBits; }
constexpr std::uint64_t has_byte(std::uint64_t w, std::uint8_t b) { return has_less(w ^ (kEveryByte * b), 1); }

// Whether any of eight bytes needs an escape: a control character, '"' or '\\'.
inline bool needs_escape(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return (has_less(w, 0x20) | has_byte(w, '"') | has_byte(w, '\\')) != 0;
}

}  // namespace

void Writer::append_escaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p != end) {
    // Texts are mostly plain: eight bytes at a time until one needs a look.
    while (end - p >= 8 && !needs_escape(p)) p += 8;
    const char* stop = end - p >= 8 ? p + 8 : end;
    for (; p != stop; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(run, p);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      run = p + 1;
    }
  }
  out.append(run, end);
  out += '"';
}

}  // namespace orvik::json
