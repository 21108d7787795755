// The basic URL parser and the URL serialiser.
#include "url/url.hpp"

#include <array>
#include <cstring>

#include "url/detail.hpp"

namespace orvik::url {

using namespace detail;

// Follows the UTF-8 rules. The second-byte bounds reject overlong forms (E0, F0), UTF-16
// surrogates (ED) and code points above U+10FFFF (F4), and bytes outside C2 to F4 cannot lead a
// sequence. A sequence cut off by the end fails.
bool detail::is_valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    else return false;
    if (i + len > n) return false;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

namespace {

// Switching on the length means at most two string comparisons run.
bool special_scheme(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws";
    case 3: return s == "wss" || s == "ftp";
    case 4: return s == "http" || s == "file";
    case 5: return s == "https";
    default: return false;
  }
}

// "file" is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view s) {
  switch (s.size()) {
    case 2: if (s == "ws") return 80; break;
    case 3: if (s == "wss") return 443; if (s == "ftp") return 21; break;
    case 4: if (s == "http") return 80; break;
    case 5: if (s == "https") return 443; break;
    default: break;
  }
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// s[2] | 0x20 folds "%2E" onto "%2e".
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// Four bytes mix one dot with one "%2e" (".%2e", "%2E."); six bytes are two "%2e".
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_single_dot(s.substr(1))) || (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6: return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default: return false;
  }
}

// The input without leading and trailing C0 controls and spaces, without tabs
// and newlines, and with invalid UTF-8 replaced by U+FFFD.
std::string_view clean_input(std::string_view input, std::string& storage) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string_view in = input.substr(b, e - b);
  // Plain comparisons, so that the compiler can vectorise the scan.
  unsigned char high = 0, newline = 0;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    high |= c;
    newline |= static_cast<unsigned char>((c == '\t') | (c == '\n') | (c == '\r'));
  }
  // Returns a view of the input itself when there is no tab or newline and the bytes are ASCII or
  // valid UTF-8. Otherwise the result views storage, which must outlive it.
  if (!newline && (high < 0x80 || is_valid_utf8(in))) return in;
  storage.clear();
  storage.reserve(in.size());
  std::size_t i = 0, n = in.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      if (c != '\t' && c != '\n' && c != '\r') storage.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One UTF-8 sequence, or U+FFFD for its longest invalid prefix.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    std::size_t k = 1;
    if (len) {
      // k counts the bytes that fit the sequence, stopping at the first byte that does not or at
      // the end.
      for (; k < len && i + k < n; ++k) {
        auto cc = static_cast<unsigned char>(in[i + k]);
        if (k == 1 ? (cc < lo || cc > hi) : (cc & 0xC0) != 0x80) break;
      }
    }
    // A complete sequence is copied. Otherwise one U+FFFD replaces the k bytes read, or one byte
    // when it cannot lead a sequence: E2 82 'A' gives k = 2, so one U+FFFD is written and then 'A'
    // is kept.
    if (len && k == len) storage.append(in.data() + i, len);
    else storage.append("\xEF\xBF\xBD");
    i += len ? k : 1;
  }
  return storage;
}

// Bytes that a path segment copies as they are: neither a delimiter nor in
// the path percent-encode set ("\\" is handled apart, as it depends on the scheme).
constexpr std::array<bool, 256> make_plain_path() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = !(kEncodeTable[c] & kPath) && c != '/' && c != '?' && c != '#' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kPlainPath = make_plain_path();

}  // namespace

// run fills url in place and returns false on any failure, after which parse discards the partly
// filled Url.
class Parser {
 public:
  static bool run(Url& url, std::string_view input, const Url* base);
};

namespace {

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

}  // namespace

// One loop runs over the cleaned input, with c = -1 at the end. A state that hands the current
// code point to the next state does --p, so the loop's ++p lands on it again; a state that
// consumes a run sets p to its last byte. The loop ends only when a state leaves p at or past the
// end, so several states can see the end in turn.
bool Parser::run(Url& url, std::string_view input, const Url* base) {
  std::string storage;
  const std::string_view in = clean_input(input, storage);
  // Kept signed like p, which drops to -1 when a state restarts or reprocesses the first byte.
  const long n = static_cast<long>(in.size());
  const char* s = in.data();

  State state = State::SchemeStart;
  bool special = false;
  bool seg_open = false;     // a path segment is being written into url.path_
  std::size_t seg_start = 0; // where its "/" is
  // The encode set for queries, chosen once the scheme is known.
  std::uint8_t query_set = kQuery;

  auto is_file = [&] { return url.scheme_.size() == 4 && url.scheme_ == "file"; };
  // path_ holds the serialised path, each segment after its '/', so dropping the last segment cuts
  // at the last '/': "/a/b" becomes "/a", and "/a" becomes "". A file path made only of a
  // normalised drive letter, such as "/c:", is kept.
  auto shorten_path = [&] {
    if (is_file() && url.path_.size() == 3 && is_normalized_windows_drive_letter(std::string_view(url.path_).substr(1)))
      return;
    std::size_t slash = url.path_.rfind('/');
    if (slash != std::string::npos) url.path_.resize(slash);
  };
  // Only reached with a base, as NoScheme fails without one.
  auto set_scheme_from_base = [&] {
    url.scheme_ = base->scheme_;
    special = special_scheme(url.scheme_);
  };
  auto copy_base_authority = [&] {
    url.username_ = base->username_;
    url.password_ = base->password_;
    url.host_ = base->host_;
    url.port_ = base->port_;
  };
  // Where an authority or a path segment ends.
  auto is_delimiter = [&](int ch) { return ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\'); };
  // "?" starts the query and "#" the fragment; false for anything else.
  auto start_query_or_fragment = [&](int ch) {
    if (ch == '?') {
      // An emplaced empty query or fragment still serialises as "?" or "#" in href.
      url.query_.emplace();
      state = State::Query;
    } else if (ch == '#') {
      url.fragment_.emplace();
      state = State::Fragment;
    } else {
      return false;
    }
    return true;
  };

  for (long p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(s[p]) : -1;
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          // Take the whole run of scheme code points at once.
          long i = p + 1;
          while (i < n && (is_ascii_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
            ++i;
          url.scheme_.resize(static_cast<std::size_t>(i - p));
          for (long k = p; k < i; ++k) url.scheme_[static_cast<std::size_t>(k - p)] = ascii_lower(s[k]);
          state = State::Scheme;
          // The byte after the run then reaches Scheme: it is either ':' or something that
          // restarts parsing without a scheme.
          p = i - 1;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          url.scheme_.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          special = special_scheme(url.scheme_);
          query_set = special ? kSpecialQuery : kQuery;
          if (is_file()) {
            state = State::File;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (p + 1 < n && s[p + 1] == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: p = -1 makes the loop restart at the first byte in NoScheme.
          url.scheme_.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        // The input needs a base, and a base with an opaque path only accepts a fragment.
        if (base == nullptr || (base->opaque_path_ && c != '#')) return false;
        // A fragment alone keeps the base's opaque path and query and replaces the fragment.
        if (base->opaque_path_ && c == '#') {
          set_scheme_from_base();
          query_set = special ? kSpecialQuery : kQuery;
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // The special scheme equals the base's: "//" starts an authority, and anything else is
        // relative to the base, so "http:x" against an http base resolves like "x".
        if (c == '/' && p + 1 < n && s[p + 1] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        set_scheme_from_base();
        query_set = special ? kSpecialQuery : kQuery;
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Everything but the fragment comes from the base. '?' then replaces the query with an
          // empty one to fill, '#' keeps it, and the end keeps everything. Any other code point
          // drops the query and the base's last segment: "c" against "/a/b" gives "/a" and then
          // "/a/c".
          copy_base_authority();
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (!start_query_or_fragment(c) && c != -1) {
            url.query_.reset();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // After one slash, a second one (of either kind when special) starts an authority;
        // anything else is an absolute path under the base's authority.
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_base_authority();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Consumes "//" when both slashes are there; otherwise the code point is passed on, and
        // any mix of slashes is skipped in the next state.
        if (c == '/' && p + 1 < n && s[p + 1] == '/') ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority: {
        // The authority runs to the first of "/", "?", "#" (and "\" when
        // special); credentials end at its last "@".
        long end = p;
        long at = -1;
        for (; end < n; ++end) {
          char ch = s[end];
          if (is_delimiter(ch)) break;
          if (ch == '@') at = end;
        }
        if (at >= 0) {
          std::string_view userinfo(s + p, static_cast<std::size_t>(at - p));
          // The split is at the first ':', so the password may itself contain ':'. The last '@'
          // ends the credentials, so in "a@b@h" the host is "h".
          std::size_t colon = userinfo.find(':');
          append_percent_encoded(url.username_, userinfo.substr(0, colon), kUserinfo);
          if (colon != std::string_view::npos)
            append_percent_encoded(url.password_, userinfo.substr(colon + 1), kUserinfo);
          if (at + 1 == end) return false;
          p = at + 1;
        }
        state = State::Host;
        --p;
        break;
      }

      case State::Host: {
        bool brackets = false;
        long i = p;
        for (; i < n; ++i) {
          char ch = s[i];
          // A ':' inside brackets belongs to an IPv6 address, not a port.
          if ((ch == ':' && !brackets) || is_delimiter(ch)) break;
          if (ch == '[') brackets = true;
          else if (ch == ']') brackets = false;
        }
        std::string_view buffer(s + p, static_cast<std::size_t>(i - p));
        bool to_port = i < n && s[i] == ':';
        if (buffer.empty() && (to_port || special)) return false;
        // Non-special schemes get opaque hosts.
        auto host = parse_host(buffer, !special);
        if (!host) return false;
        url.host_ = std::move(*host);
        if (to_port) {
          state = State::Port;
          // p = i leaves the ':' consumed, so Port starts after it.
          p = i;
        } else {
          state = State::PathStart;
          p = i - 1;
        }
        break;
      }

      case State::Port: {
        long i = p;
        std::uint32_t value = 0;
        for (; i < n && is_ascii_digit(s[i]); ++i) {
          value = value * 10 + static_cast<std::uint32_t>(s[i] - '0');
          // Fails as soon as the value passes 65535, so a long digit string cannot overflow.
          if (value > 65535) return false;
        }
        // A port must end at a delimiter or at the end: ":80a" fails.
        if (i < n && !is_delimiter(s[i])) return false;
        if (i > p) {
          auto def = default_port(url.scheme_);
          if (def && *def == value) url.port_.reset();
          else url.port_ = static_cast<std::uint16_t>(value);
        }
        state = State::PathStart;
        p = i - 1;
        break;
      }

      case State::File:
        url.scheme_ = "file";
        special = true;
        query_set = kSpecialQuery;
        // The host starts empty; a file base may replace it below.
        url.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (!start_query_or_fragment(c) && c != -1) {
            url.query_.reset();
            // Works like Relative, except that input starting with a drive letter clears the base
            // path instead of shortening it.
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) shorten_path();
            else url.path_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              std::string_view bp = base->path_;
              std::size_t second = bp.find('/', 1);
              std::string_view first = bp.empty() ? bp : bp.substr(1, second == std::string_view::npos ? std::string_view::npos : second - 1);
              if (!bp.empty() && is_normalized_windows_drive_letter(first)) {
                url.path_.push_back('/');
                url.path_.append(first);
              }
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost: {
        long i = p;
        for (; i < n; ++i) {
          char ch = s[i];
          if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
        }
        std::string_view buffer(s + p, static_cast<std::size_t>(i - p));
        if (is_windows_drive_letter(buffer)) {
          // A drive letter, not a host: it starts the path.
          state = State::Path;
          --p;
        } else if (buffer.empty()) {
          url.host_.emplace();
          state = State::PathStart;
          p = i - 1;
        } else {
          auto host = parse_host(buffer, false);
          if (!host) return false;
          // "localhost" becomes the empty host.
          if (*host == "localhost") host->clear();
          url.host_ = std::move(*host);
          state = State::PathStart;
          p = i - 1;
        }
        break;
      }

      case State::PathStart:
        // Special schemes consume one leading slash of either kind and enter Path even at the end,
        // which then writes "/". For other schemes, '?' and '#' start the query or fragment, the
        // end leaves the path empty, and a '/' is consumed.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!start_query_or_fragment(c) && c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        if (!seg_open) {
          // One allocation for the whole path in the common case.
          if (url.path_.empty()) url.path_.reserve(static_cast<std::size_t>(n - p) + 1);
          // Each segment begins by writing its '/'; seg_start records where, so the segment can be
          // inspected or removed once it ends.
          seg_start = url.path_.size();
          url.path_.push_back('/');
          seg_open = true;
        }
        // The segment's code points, plain runs appended at once.
        while (p < n) {
          long run = p;
          while (p < n && kPlainPath[static_cast<unsigned char>(s[p])]) ++p;
          url.path_.append(s + run, static_cast<std::size_t>(p - run));
          if (p == n) break;
          auto ch = static_cast<unsigned char>(s[p]);
          if (is_delimiter(ch)) break;
          // '\' only gets here for non-special schemes, where it is kept as it is; other bytes
          // outside kPlainPath are encoded.
          if (ch == '\\') url.path_.push_back('\\');
          else append_encoded_byte(url.path_, ch);
          ++p;
        }
        const int d = p < n ? static_cast<unsigned char>(s[p]) : -1;
        const bool slash = d == '/' || (special && d == '\\');
        std::string_view segment = std::string_view(url.path_).substr(seg_start + 1);
        // ".." removes itself and the previous segment. Without a following slash, a '/' keeps the
        // path ending in a directory: "/a/b/.." becomes "/a/", while "/a/b/../c" leaves "/a" for
        // "/c" to extend.
        if (is_double_dot(segment)) {
          url.path_.resize(seg_start);
          shorten_path();
          if (!slash) url.path_.push_back('/');
        } else if (is_single_dot(segment)) {
          url.path_.resize(seg_start);
          if (!slash) url.path_.push_back('/');
        } else if (seg_start == 0 && is_file() && is_windows_drive_letter(segment)) {
          // A leading drive letter in a file path is normalised: path_ is "/C|" or "/C:" here, so
          // index 2 holds its separator.
          url.path_[2] = ':';
        }
        seg_open = false;
        // After '/' the state stays Path and the loop's ++p skips the slash; after '?' or '#' the
        // new state starts past that character.
        start_query_or_fragment(d);
        break;
      }

      case State::OpaquePath:
        // One code point per iteration: bytes in kC0Control are encoded, and every other byte,
        // non-ASCII included, is copied.
        if (c == -1 || start_query_or_fragment(c)) break;
        if (c == ' ') {
          // A space just before "?" or "#" is kept visible.
          if (p + 1 < n && (s[p + 1] == '?' || s[p + 1] == '#')) url.path_.append("%20");
          else url.path_.push_back(' ');
        } else if (in_set(static_cast<unsigned char>(c), kC0Control)) {
          append_encoded_byte(url.path_, static_cast<unsigned char>(c));
        } else {
          url.path_.push_back(static_cast<char>(c));
        }
        break;

      case State::Query: {
        long i = p;
        while (i < n && s[i] != '#') ++i;
        // The whole run up to '#' is encoded in one call; p = i then leaves the '#' for the loop's
        // ++p to skip.
        append_percent_encoded(*url.query_, std::string_view(s + p, static_cast<std::size_t>(i - p)), query_set);
        if (i < n) {
          url.fragment_.emplace();
          state = State::Fragment;
        }
        p = i;
        break;
      }

      case State::Fragment:
        if (p < n) {
          // The rest of the input is the fragment.
          append_percent_encoded(*url.fragment_, std::string_view(s + p, static_cast<std::size_t>(n - p)), kFragment);
          p = n;
        }
        break;
    }
    if (p >= n) break;
  }
  return true;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Built in place so that Parser::run can fill it directly; any failure returns nullopt.
  std::optional<Url> url(std::in_place);
  if (!Parser::run(*url, input, base)) url.reset();
  return url;
}

bool Url::is_special() const { return special_scheme(scheme_); }

// The stored port when there is one, else the scheme's default, or nullopt for schemes without
// one, such as "file".
std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::pathname() const { return path_; }

std::string Url::search() const {
  // An empty query gives "" here just as a missing one does, though href still writes the '?'.
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

// Only a stored port is shown.
std::string Url::host_and_port() const {
  if (!host_) return {};
  std::string out = *host_;
  if (port_) {
    out.push_back(':');
    out.append(std::to_string(*port_));
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out;
  // Sized for the longest possible output: 6 covers ":65535" and 2 covers "/.".
  out.reserve(scheme_.size() + 3 + username_.size() + password_.size() + 2 + (host_ ? host_->size() : 0) + 6 +
              path_.size() + 2 + (query_ ? query_->size() + 1 : 0) + (fragment_ ? fragment_->size() + 1 : 0));
  out.append(scheme_);
  out.push_back(':');
  if (host_) {
    out.append("//");
    // Credentials appear only when one of them is non-empty; a password alone still writes ":pw@"
    // after the empty username.
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) {
        out.push_back(':');
        out.append(password_);
      }
      out.push_back('@');
    }
    out.append(*host_);
    if (port_) {
      char buf[8];
      int len = 0;
      unsigned v = *port_;
      char digits[6];
      // Digits come out last first and are copied back in order: 8080 becomes ":8080".
      do { digits[len++] = static_cast<char>('0' + v % 10); v /= 10; } while (v);
      buf[0] = ':';
      for (int i = 0; i < len; ++i) buf[1 + i] = digits[len - 1 - i];
      out.append(buf, static_cast<std::size_t>(len + 1));
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this the path would read as an authority.
    out.append("/.");
  }
  // Without a host, a path "//x" comes out as "/.//x" from the branch above.
  out.append(path_);
  if (query_) {
    out.push_back('?');
    out.append(*query_);
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  // A present fragment writes '#' even when it is empty.
  if (fragment_) {
    out.push_back('#');
    out.append(*fragment_);
  }
  return out;
}

}  // namespace orvik::url
