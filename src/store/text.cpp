#include "store/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/utf8.h>
#include <sys/random.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

namespace orvik {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t next_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  std::int32_t idx = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), idx, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

namespace {

// The character ending at `end` (exclusive); its start goes to `start`.
char32_t prev_char(std::string_view s, std::size_t end, std::size_t& start) {
  UChar32 c;
  std::int32_t idx = static_cast<std::int32_t>(end);
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, idx, c);
  start = static_cast<std::size_t>(idx);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool is_ascii_space_fast(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {
      if (!is_ascii_space_fast(b)) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    if (!is_white_space(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    unsigned char b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_space_fast(b)) break;
      --end;
      continue;
    }
    std::size_t start = end;
    if (!is_white_space(prev_char(text, end, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool pending_blank = false;
  while (i < text.size()) {
    // A run of bytes that cannot start white space goes over whole: beyond
    // ASCII, every white space character begins with C2, E1, E2 or E3.
    std::size_t run = i;
    while (run < text.size()) {
      unsigned char b = static_cast<unsigned char>(text[run]);
      if (b < 0x80 ? is_ascii_space_fast(b) : (b == 0xC2 || (b >= 0xE1 && b <= 0xE3))) break;
      ++run;
    }
    if (run > i) {
      if (pending_blank) {
        out += ' ';
        pending_blank = false;
      }
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    std::size_t start = i;
    unsigned char b = static_cast<unsigned char>(text[i]);
    bool space;
    if (b < 0x80) {
      space = true;  // the run above stopped at ASCII white space
      ++i;
    } else {
      space = is_white_space(next_char(text, i));
    }
    if (space) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out += ' ';
      pending_blank = false;
    }
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> trimmed_optional_text(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_whitespace(*text);
  if (t.empty()) return std::nullopt;
  if (t.size() == text->size()) return text;
  return std::string(t);
}

namespace {

void append_lower_icu(std::string& out, std::string_view text) {
  const std::size_t before = out.size();
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  icu::ErrorCode status;
  // The root locale: the default full mapping, with final sigma in context.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (status.isFailure()) {
    out.resize(before);
    out.append(text);
  }
}

}  // namespace

namespace {

// What each character below U+10000 lowers to on its own, worked out once by
// ICU; kLowerInContext where the answer is not one character of its own:
// final sigma depends on its neighbours, U+0130 becomes two characters.
constexpr char32_t kLowerInContext = 0xFFFFFFFF;

const std::vector<char32_t>& bmp_lower_table() {
  static const std::vector<char32_t> table = [] {
    std::vector<char32_t> t(0x10000, kLowerInContext);
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // never in valid UTF-8
      if (c == 0x3A3) continue;                   // capital sigma
      std::string out;
      char in[3];
      std::int32_t len = 0;
      U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(in), len, static_cast<UChar32>(c));
      append_lower_icu(out, std::string_view(in, static_cast<std::size_t>(len)));
      std::size_t at = 0;
      const char32_t lowered = out.empty() ? 0xFFFD : next_char(out, at);
      // One character, and at most half as long again (the room to_lower_unicode makes).
      if (!out.empty() && at == out.size() && lowered != 0xFFFD && U8_LENGTH(lowered) * 2 <= len * 3) t[c] = lowered;
    }
    return t;
  }();
  return table;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // Characters below U+10000 lower one by one from a table; a word holding
  // anything else (capital sigma, whose form depends on its neighbours,
  // U+0130, characters above U+FFFF, ill-formed bytes) is handed to ICU
  // whole. Casing context never reaches across white space, so a word lowers
  // exactly as it would within the whole text.
  // Made on the first character beyond ASCII: plain ASCII never waits for it.
  const char32_t* table = nullptr;
  const std::size_t n = text.size();
  const char* in = text.data();
  std::string out;
  // Lowering makes no character more than one and a half times as long.
  out.resize(n + n / 2 + 8);
  char* dst = out.data();
  std::size_t o = 0;
  std::size_t i = 0;
  // Where the current word began, in the text and in `out`.
  std::size_t word_in = 0;
  std::size_t word_out = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      if (i + 8 <= n) {
        std::uint64_t v;
        std::memcpy(&v, in + i, 8);
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        if ((v & kHigh) == 0) {
          constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
          constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
          // Every byte is below 0x80, so no sum below carries into its neighbour.
          const std::uint64_t upper = (v + kOnes * (0x80 - 'A')) & ~(v + kOnes * (0x80 - 'Z' - 1)) & kHigh;
          const std::uint64_t lowered = v | (upper >> 2);
          std::memcpy(dst + o, &lowered, 8);
          const std::uint64_t blank = v ^ (kOnes * ' ');
          const std::uint64_t spaces = ~(((blank & kLow7) + kLow7) | blank) & kHigh;
          const std::uint64_t controls = (v + kOnes * (0x80 - 0x09)) & ~(v + kOnes * (0x80 - 0x0E)) & kHigh;
          if (const std::uint64_t white = spaces | controls; white != 0) {
            // The last white space byte of the eight.
            std::size_t last;
            if constexpr (std::endian::native == std::endian::little) {
              last = static_cast<std::size_t>(63 - std::countl_zero(white)) / 8;
            } else {
              last = static_cast<std::size_t>(std::countr_zero(white)) / 8 ^ 7;
            }
            word_in = i + last + 1;
            word_out = o + last + 1;
          }
          i += 8;
          o += 8;
          continue;
        }
      }
      dst[o++] = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
      ++i;
      if (is_ascii_space_fast(b)) {
        word_in = i;
        word_out = o;
      }
      continue;
    }
    char32_t c = kLowerInContext;
    std::size_t len = 0;
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && is_continuation(static_cast<unsigned char>(in[i + 1]))) {
      c = (static_cast<char32_t>(b & 0x1F) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3F);
      len = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < n && is_continuation(static_cast<unsigned char>(in[i + 1])) &&
               is_continuation(static_cast<unsigned char>(in[i + 2]))) {
      c = (static_cast<char32_t>(b & 0x0F) << 12) |
          (static_cast<char32_t>(static_cast<unsigned char>(in[i + 1]) & 0x3F) << 6) |
          (static_cast<unsigned char>(in[i + 2]) & 0x3F);
      if (c < 0x800) c = kLowerInContext;  // an overlong form
      len = 3;
    }
    if (table == nullptr) table = bmp_lower_table().data();
    const char32_t lowered = c == kLowerInContext ? kLowerInContext : table[c];
    if (lowered == kLowerInContext) {
      std::size_t end = i;
      while (end < n && !is_ascii_space_fast(static_cast<unsigned char>(in[end]))) ++end;
      out.resize(word_out);
      append_lower_icu(out, text.substr(word_in, end - word_in));
      o = out.size();
      i = end;
      // Room again for the rest at its longest.
      out.resize(o + (n - i) + (n - i) / 2 + 8);
      dst = out.data();
      continue;
    }
    if (lowered == c) {
      dst[o] = in[i];
      dst[o + 1] = in[i + 1];
      if (len == 3) dst[o + 2] = in[i + 2];
      o += len;
    } else {
      std::int32_t written = 0;
      U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(dst + o), written, static_cast<UChar32>(lowered));
      o += static_cast<std::size_t>(written);
    }
    i += len;
  }
  out.resize(o);
  return out;
}

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  out.reserve(tags.size());
  // A few tags are compared directly; a long list gets a set.
  constexpr std::size_t kDirectCompare = 16;
  std::unordered_set<std::string> seen;
  for (const auto& raw : tags) {
    std::string_view t = trim_whitespace(raw);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    std::string lower = to_lower_unicode(t);
    if (lower.empty()) continue;
    if (tags.size() <= kDirectCompare) {
      if (std::find(out.begin(), out.end(), lower) != out.end()) continue;
    } else if (!seen.insert(lower).second) {
      continue;
    }
    out.push_back(std::move(lower));
  }
  return out;
}

std::string site_label(const std::optional<std::string>& host) {
  if (!host) return "unknown site";
  std::string_view h = *host;
  while (h.substr(0, 4) == "www.") h.remove_prefix(4);
  return std::string(h);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII eight bytes at a time; anything else character by character.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    std::int32_t idx = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), idx, static_cast<std::int32_t>(text.size()), c);
    if (c < 0) return false;
    i = static_cast<std::size_t>(idx);
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    std::size_t start = i;
    UChar32 c;
    std::int32_t idx = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(bytes.data()), idx, static_cast<std::int32_t>(bytes.size()), c);
    i = static_cast<std::size_t>(idx);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, start, i - start);
    }
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string format_rfc3339(long long unix_seconds, long nanoseconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanoseconds != 0) {
    if (nanoseconds % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03ld", nanoseconds / 1000000);
    } else if (nanoseconds % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06ld", nanoseconds / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09ld", nanoseconds);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

namespace {

// Exactly `count` decimal digits at `pos`, moved past them.
bool read_digits(std::string_view text, std::size_t& pos, int count, int& value) {
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  value = 0;
  for (int k = 0; k < count; ++k) {
    char c = text[pos + static_cast<std::size_t>(k)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(count);
  return true;
}

bool read_char(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long days_from_civil(int year, int month, int day) {
  long long y = year - (month <= 2 ? 1 : 0);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long mp = (month + 9) % 12;
  long long doy = (153 * mp + 2) / 5 + day - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(text, pos, 4, year) || !read_char(text, pos, '-') || !read_digits(text, pos, 2, month) ||
      !read_char(text, pos, '-') || !read_digits(text, pos, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !read_char(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
      !read_char(text, pos, ':') || !read_digits(text, pos, 2, second))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  Rfc3339Instant instant;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
    std::size_t end = pos;
    while (end > start && text[end - 1] == '0') --end;
    instant.fraction = text.substr(start, end - start);
  }

  int offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hour, offset_minute;
    if (!read_digits(text, pos, 2, offset_hour) || !read_char(text, pos, ':') ||
        !read_digits(text, pos, 2, offset_minute))
      return std::nullopt;
    if (offset_hour > 23 || offset_minute > 59) return std::nullopt;
    offset_seconds = sign * (offset_hour * 3600 + offset_minute * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // A leap second sorts after every fraction of the second before it and
  // before the next minute.
  instant.leap_second = second == 60;
  if (instant.leap_second) second = 59;
  instant.unix_seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                         offset_seconds;
  return instant;
}

int compare_instants(const Rfc3339Instant& a, const Rfc3339Instant& b) {
  if (a.unix_seconds != b.unix_seconds) return a.unix_seconds < b.unix_seconds ? -1 : 1;
  if (a.leap_second != b.leap_second) return a.leap_second ? 1 : -1;
  // Without trailing zeros, digit texts order as the fractions they write.
  int c = a.fraction.compare(b.fraction);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string now_rfc3339() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return format_rfc3339(static_cast<long long>(ts.tv_sec), ts.tv_nsec);
}

std::string new_uuid() {
  // Random bytes drawn from the system in batches: one system call per 64
  // identifiers. A forked child draws its own.
  struct Pool {
    unsigned char bytes[16 * 64];
    std::size_t used = sizeof bytes;
    pid_t owner = 0;
  };
  thread_local Pool pool;
  if (pool.used == sizeof pool.bytes || pool.owner != ::getpid()) {
    std::size_t filled = 0;
    while (filled < sizeof pool.bytes) {
      ssize_t n = ::getrandom(pool.bytes + filled, sizeof pool.bytes - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    if (filled < sizeof pool.bytes) {
      // No system randomness: the library's own generator, one at a time.
      uuid_t u;
      uuid_generate_random(u);
      char buf[37];
      uuid_unparse_lower(u, buf);
      return buf;
    }
    pool.used = 0;
    pool.owner = ::getpid();
  }
  unsigned char* u = pool.bytes + pool.used;
  pool.used += 16;
  u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);  // version 4
  u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
    out += kHex[u[k] >> 4];
    out += kHex[u[k] & 0x0F];
  }
  std::memset(u, 0, 16);
  return out;
}

}  // namespace orvik
