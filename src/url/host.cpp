// Hosts: domains (through UTS #46), IPv4 in its numeric forms, IPv6 and opaque hosts.
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "url/detail.hpp"
#include "url/idna_updates.hpp"
#include "url/url.hpp"

namespace orvik::url {
namespace detail {
namespace {

// 1: forbidden host code point, 2: forbidden domain code point.
constexpr std::array<std::uint8_t, 256> make_forbidden() {
  // Bit 1 marks the 17 listed bytes; bit 2 marks those plus every byte below 0x20, '%' and 0x7F.
  // The explicit length 17 is needed because the list starts with a NUL, where a C string would
  // end.
  std::array<std::uint8_t, 256> t{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) t[static_cast<unsigned char>(c)] = 1 | 2;
  for (int c = 0; c < 0x20; ++c) t[c] |= 2;
  t['%'] |= 2;
  t[0x7F] |= 2;
  return t;
}
// Computed at compile time, so each check below is one table lookup and one mask.
constexpr std::array<std::uint8_t, 256> kForbidden = make_forbidden();

bool is_forbidden_host_code_point(unsigned char c) { return kForbidden[c] & 1; }
bool is_forbidden_domain_code_point(unsigned char c) { return kForbidden[c] & 2; }


// UTS #46 processors, opened once; ICU allows concurrent use of one.
const UIDNA* uts46(bool be_strict) {
  // Function-local statics, so each processor is opened once even when the first calls run
  // concurrently; if opening fails, nullptr stays cached and icu_to_ascii fails for that mode on
  // every call.
  static const UIDNA* lenient = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  static const UIDNA* strict = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES, &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return be_strict ? strict : lenient;
}

// Strictly increasing order also rules out duplicates; the std::lower_bound in apply_idna_updates
// needs this order.
constexpr bool updates_sorted() {
  for (std::size_t i = 1; i < std::size(kIdnaUpdates); ++i)
    if (kIdnaUpdates[i - 1].code_point >= kIdnaUpdates[i].code_point) return false;
  return true;
}
static_assert(updates_sorted(), "the IDNA updates are searched by code point");

// Applies the mapping changes of newer Unicode versions that ICU's own data
// predates; ICU then maps and checks the rest. Returns whether it changed anything.
bool apply_idna_updates(std::string_view domain, std::string& out) {
  bool changed = false;
  std::size_t i = 0, copied = 0;
  while (i < domain.size()) {
    auto c = static_cast<unsigned char>(domain[i]);
    // The lead byte gives the length; domain_to_ascii has already checked the UTF-8, so i always
    // lands on a lead byte.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 1 || i + len > domain.size()) { i += len; continue; }
    // The lead byte's payload bits, then six bits per continuation byte: C3 A9 gives 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3F);
    const auto* end = std::end(kIdnaUpdates);
    const auto* it = std::lower_bound(std::begin(kIdnaUpdates), end, cp,
                                      [](const IdnaUpdate& u, char32_t v) { return u.code_point < v; });
    if (it != end && it->code_point == cp) {
      // Cleared only at the first match, so with no match out is untouched and the caller keeps
      // using domain.
      if (!changed) out.clear();
      changed = true;
      // copied is where the last replaced sequence ended; the bytes from there up to this one are
      // kept as they are.
      out.append(domain.data() + copied, i - copied);
      out.append(it->mapping);
      copied = i + len;
    }
    i += len;
  }
  if (changed) out.append(domain.data() + copied, domain.size() - copied);
  return changed;
}

std::optional<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
  std::string updated;
  // domain may now view updated, which lives until the function returns.
  if (apply_idna_updates(domain, updated)) domain = updated;
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return std::nullopt;
  std::string out;
  UIDNAInfo info;
  UErrorCode err;
  // Into a buffer of `size`; a second call gets the size the first reported.
  auto convert = [&](std::size_t size) {
    out.assign(size, '\0');
    info = UIDNA_INFO_INITIALIZER;
    err = U_ZERO_ERROR;
    return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &info, &err);
  };
  // The first guess is four bytes per input byte plus 16, and at least 64, so a 10-byte domain
  // gets 64. On overflow ICU reports the length it needs, and the retry allocates one more byte
  // than that.
  int32_t len = convert(std::max<std::size_t>(domain.size() * 4 + 16, 64));
  if (err == U_BUFFER_OVERFLOW_ERROR) len = convert(static_cast<std::size_t>(len) + 1);
  if (U_FAILURE(err)) return std::nullopt;
  // CheckHyphens and VerifyDnsLength are off unless strict; ICU reports those
  // findings as errors all the same.
  std::uint32_t ignored = 0;
  if (!be_strict) {
    ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
              UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  }
  // info.errors is a bit set of UTS #46 findings; any finding left after masking, such as a bidi
  // or disallowed-character one, rejects the domain.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  // Trims the slack beyond what ICU wrote.
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" selects hex, and a leading 0 before more characters selects octal: "010" is 8, "0" stays
  // decimal, and a bare "0x" yields 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  // Saturating keeps each step below 2^40 * 16 + 16, far inside 64 bits, and 2^40 already exceeds
  // the largest value parse_ipv4 accepts, 2^32 - 1.
  for (char ch : s) {
    int d;
    if (radix == 16 && is_ascii_hex(ch)) d = hex_value(ch);
    else if (radix == 10 && is_ascii_digit(ch)) d = ch - '0';
    else if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    else return std::nullopt;
    // Anything this large fails later; saturate instead of overflowing.
    v = std::min<std::uint64_t>(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), 1ull << 40);
  }
  return v;
}

bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // The digit test catches labels such as "09" that fail as octal, so they still count as numbers.
  // "foo.0x" counts too, and parse_ipv4 then rejects the host because "foo" is not a number.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // This is tested before the next part is parsed, so a fifth part always fails.
    if (count == 4) return std::nullopt;
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // All parts but the last must fit in a byte. The last part fills the remaining bytes, so it must
  // be below 2^32, 2^24, 2^16 or 2^8 for one to four parts.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t last = numbers[count - 1];
  if (last >= (1ull << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t v = last;
  for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  char buf[16];
  int len = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned octet = static_cast<unsigned>((v >> shift) & 0xFF);
    if (octet >= 100) buf[len++] = static_cast<char>('0' + octet / 100);
    if (octet >= 10) buf[len++] = static_cast<char>('0' + octet / 10 % 10);
    buf[len++] = static_cast<char>('0' + octet % 10);
    if (shift) buf[len++] = '.';
  }
  return std::string(buf, static_cast<std::size_t>(len));
}

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::uint16_t address[8] = {};
  int piece = 0;
  // Index of the piece after "::", or -1 when there is none.
  int compress = -1;
  std::size_t p = 0, n = in.size();
  // Returning -1 past the end keeps every lookahead in bounds.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading colon must open "::"; piece and compress both become 1, leaving piece 0 zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read; a fifth is then neither '.' nor ':' and fails, as in
    // "12345::".
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // The digits start an embedded IPv4 address. They are re-read as decimal, and the address
    // needs two pieces, so piece must be at most 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        // "0" passes, but a digit after a leading 0 fails, so "01" is rejected.
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end. For "1::2", pieces 1 and 2 with compress 1
    // and piece 2 take one swap of slots 7 and 1.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  // best_len starts at 1, so a run needs two zeros, and > keeps the earlier of two equal runs.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out;
  out.reserve(41);
  out.push_back('[');
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The previous piece has already written its ':'. A run at the end gives "[1::]", because
      // the skip leaves no piece after it.
      out.append(i == 0 ? "::" : ":");
      i += best_len - 1;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 15;
      // Leading zero digits are dropped, but a zero piece still writes "0".
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view in) {
  // Only bit-1 bytes are refused; '%' and controls such as 0x01 are not among them and are passed
  // on to append_percent_encoded.
  for (char c : in)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  std::string out;
  out.reserve(in.size());
  append_percent_encoded(out, in, kC0Control);
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // "[" alone fails, and so does "[]", which yields no pieces.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);

  std::string decoded;
  std::string_view domain = input;
  // Decoding only when a '%' appears spares a copy; decoded owns the bytes that domain then views.
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return std::nullopt;
  // A numeric last label makes the host either an IPv4 address or a failure: "a.1" fails rather
  // than staying a domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  using namespace detail;
  std::string result;
  if (!be_strict) {
    // An ASCII domain only has its letters lower-cased: its labels, "xn--"
    // ones included, are not decoded or checked further.
    result.resize(domain.size());
    std::uint8_t seen = 0;
    std::size_t i = 0;
    for (; i < domain.size(); ++i) {
      auto c = static_cast<unsigned char>(domain[i]);
      if (c >= 0x80) break;
      // seen collects every byte's forbidden bits, so a single test after the loop decides.
      seen |= kForbidden[c];
      result[i] = ascii_lower(static_cast<char>(c));
    }
    if (i == domain.size()) {
      // A non-ASCII byte instead makes the whole domain fall through to ICU, and result is not
      // used.
      if (result.empty() || (seen & 2)) return std::nullopt;
      return result;
    }
  }
  // Invalid UTF-8 would decode to U+FFFD, which UTS #46 refuses.
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto converted = icu_to_ascii(domain, be_strict);
  if (!converted || converted->empty()) return std::nullopt;
  // ICU's output gets the same forbidden-byte check as the ASCII path.
  for (char c : *converted)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  return converted;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // "%zz" or a trailing "%4" is copied as it is; "a%2Eb" becomes "a.b".
    if (c == '%' && i + 2 < in.size() && detail::is_ascii_hex(in[i + 1]) && detail::is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(in[i + 1]) * 16 + detail::hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace orvik::url
