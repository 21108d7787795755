/*
 * Downloads a web page, or follows a URL to where it finally leads, over libcurl with browser-like
 * headers and fixed time, redirect and size limits. fetch_page and resolve_url normalise the
 * address, build a fresh HttpClient whose one easy handle carries the fixed options, and turn URL
 * credentials into a Basic authorization header. send_request then loops perform_hop under a
 * single deadline and follows redirects itself. For each hop, perform_hop sets the per-hop
 * options, points the on_header and on_body callbacks at a stack Transfer and turns what they saw
 * into a Response or a RequestFailure. fetch_page repeats once after HTTP 429 and maps the status
 * and body state to one user message.
 */
#include "retrieval/page_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <utility>

#include "library/normalize_url.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

// The public web roots, built in at compile time.
#include "root_certificates.inc"

// These texts are shared: build_client's failure cause is kBuilderError alone, while
// describe_fetch_error appends the builder or send text after its own prefix.
constexpr std::string_view kBuilderError = "builder error";
constexpr std::string_view kSendError = "error sending request";
constexpr std::string_view kReadError = "Could not read the page: error decoding response body";

using Clock = std::chrono::steady_clock;

// The static local is initialised once even with concurrent callers; if the global init fails, it
// stays failed, and every later build_client reports the builder error.
bool curl_ready() {
  // Once per process, before any handle exists; later calls only read the result.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Upper-case name first; an empty value counts as unset.
std::string env_value(const char* upper, const char* lower) {
  // The upper-case name is tried first; the first non-empty value wins, and an empty string comes
  // back when neither is set.
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Proxies come only from these variables. Each is handed to libcurl explicitly
// (empty meaning none) so that it never consults the environment on its own.
struct ProxySettings {
  std::string http;
  std::string https;
  std::string no_proxy;
};

// ALL_PROXY is only a fallback for each scheme. If only ALL_PROXY is set, both http and https use
// it. Under CGI, HTTP_PROXY is ignored, but http still falls back to ALL_PROXY.
ProxySettings proxies_from_environment() {
  ProxySettings proxies;
  std::string all = env_value("ALL_PROXY", "all_proxy");
  // Under CGI the request's "Proxy:" header arrives as HTTP_PROXY; never trust it.
  bool cgi = std::getenv("REQUEST_METHOD") != nullptr;
  proxies.http = cgi ? std::string() : env_value("HTTP_PROXY", "http_proxy");
  if (proxies.http.empty()) proxies.http = all;
  proxies.https = env_value("HTTPS_PROXY", "https_proxy");
  if (proxies.https.empty()) proxies.https = all;
  proxies.no_proxy = env_value("NO_PROXY", "no_proxy");
  return proxies;
}

// -1 marks a character that is not a hex digit, so percent_decode keeps such an escape as literal
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The URL keeps user name and password percent-encoded; the header wants them as typed.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The size check makes sure both digits exist. "a%41b" becomes "aAb", while "50%" and "%4g"
    // are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Standard alphabet with '=' padding; the reserve is the exact output length. For example, 5 input
// bytes give (5+2)/3*4 = 8 characters.
std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // The 1 or 2 leftover bytes are padded: one byte gives two characters and "==", two bytes give
  // three characters and "=", as in "ab" becoming "YWI=".
  if (std::size_t rest = data.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Takes user name and password out of the URL; they travel as Basic authorization.
std::optional<std::string> take_credentials(url::Url& u) {
  // Both parts are always joined, even when one is empty, so a URL with only a user name sends
  // "name:". Clearing the credentials means href() and failure URLs built from this Url no longer
  // show them.
  if (u.username().empty() && u.password().empty()) return std::nullopt;
  std::string pair = percent_decode(u.username()) + ":" + percent_decode(u.password());
  u.clear_credentials();
  return "authorization: Basic " + base64(pair);
}

// The ports are compared through port_or_default rather than as written.
bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

// 300 and 304 are not redirects here, so perform_hop drops their Location and the response itself
// becomes the answer.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_web_scheme(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

// Only the end strips CR and LF, because libcurl hands each header line over with its line ending;
// a blank "\r\n" therefore trims to empty, which marks the end of a head.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

enum class Mode { HeadOnly, WithBody };

// One hop: what libcurl delivered, and whether we stopped it ourselves.
struct Transfer {
  // Set by perform_hop before the transfer and only read by the callbacks.
  Mode mode = Mode::HeadOnly;
  std::size_t size_limit = 0;

  // These three describe the current head and are cleared whenever a new status line starts one.
  long status = 0;
  std::optional<std::string> location;
  std::optional<std::uint64_t> content_length;
  // Set at the blank line of the final (non-1xx) head; header lines seen after it are trailers and
  // are ignored.
  bool head_done = false;
  bool stopped_after_head = false;  // a head we did not want the body of
  // The declared Content-Length exceeded size_limit, so no body byte was read.
  bool declared_too_large = false;
  // The only gate that lets on_body accept bytes.
  bool reading_body = false;
  bool body_too_large = false;
  std::string body;

  // The flags are left alone: they only change once head_done is set, and no head starts after
  // that.
  void reset_head() {
    status = 0;
    location.reset();
    content_length.reset();
  }
};

// Returning anything other than n makes libcurl abort the transfer with a write error; that is how
// a hop is stopped on purpose.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (t.head_done) return n;  // trailers after the body
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (an informational one may come first).
    t.reset_head();
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // The three characters after the first space must all parse. "HTTP/1.1 404 Not Found" gives
      // 404, while a malformed code leaves status at 0, which then counts as neither 2xx nor a
      // redirect.
      std::string_view code = line.substr(space + 1, 3);
      long value = 0;
      auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
      if (ec == std::errc() && ptr == code.data() + code.size()) t.status = value;
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    // A 1xx head ends with its own blank line; the next "HTTP/" line resets the state for the real
    // head.
    if (t.status >= 100 && t.status < 200) return n;  // wait for the final head
    t.head_done = true;
    // Only a 2xx answer in WithBody mode is read, so every HeadOnly hop and every redirect or
    // error stops here. With size_limit 3,000,000, a Content-Length of 3,000,000 passes and
    // 3,000,001 is declared too large.
    bool wanted = t.mode == Mode::WithBody && t.status >= 200 && t.status <= 299;
    if (wanted && t.content_length && *t.content_length > t.size_limit) {
      t.declared_too_large = true;
      wanted = false;
    }
    if (!wanted) {
      t.stopped_after_head = true;
      return 0;  // ends the transfer before any body byte is read
    }
    t.reading_body = true;
    // The reservation is already bounded by size_limit through the check above.
    if (t.content_length) t.body.reserve(static_cast<std::size_t>(*t.content_length));
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim_ows(line.substr(colon + 1));
  // Only the first Location and the first fully numeric Content-Length are kept. A non-numeric
  // length is ignored, so only on_body's running total then enforces the limit.
  if (equals_ignoring_ascii_case(name, "location")) {
    if (!t.location) t.location = std::string(value);
  } else if (equals_ignoring_ascii_case(name, "content-length")) {
    std::uint64_t length = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (!t.content_length && ec == std::errc() && ptr == value.data() + value.size()) t.content_length = length;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Bytes arriving when no body was wanted are refused, which aborts the transfer.
  if (!t.reading_body) return 0;
  // The check runs before appending, so a body of exactly size_limit bytes fits, and one byte more
  // sets body_too_large and aborts.
  if (t.body.size() + n > t.size_limit) {
    // No need to read on: the answer is the same.
    t.body_too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

// The outcome of one hop that got as far as a complete head.
struct Response {
  enum class Body { NotRead, Complete, TooLarge, Failed };
  long status = 0;
  url::Url url;
  Body body_state = Body::NotRead;
  std::string body;
  // Set only when the head was stopped and the status is one of the five redirect codes.
  std::optional<std::string> location;  // of a redirect status
};

// Exactly one side is meaningful: failure is read only when response is empty.
struct Outcome {
  std::optional<Response> response;
  RequestFailure failure;
};

// Timeouts come from libcurl's own limit or from a connect that failed with ETIMEDOUT; a malformed
// URL or a refused protocol counts as Builder, and everything else as Send.
RequestFailure classify(CURLcode rc, long os_errno, const url::Url& hop) {
  RequestFailure f;
  f.url = hop.href();
  if (rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_COULDNT_CONNECT && os_errno == ETIMEDOUT)) {
    f.kind = RequestFailure::Kind::Timeout;
  } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    f.kind = RequestFailure::Kind::Builder;
  } else {
    f.kind = RequestFailure::Kind::Send;
  }
  return f;
}

// The URL is optional because TooManyRedirects reports none.
Outcome failed(RequestFailure::Kind kind, std::optional<std::string> url = std::nullopt) {
  Outcome o;
  o.failure.kind = kind;
  o.failure.url = std::move(url);
  return o;
}

}  // namespace

// One easy handle serves every hop of one client, so libcurl may reuse its connections between
// hops. headers is the shared list without authorization; the handle and the list are owned and
// freed here.
struct HttpClient::Impl {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  RequestLimits limits;
  ProxySettings proxies;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// Move-only; a moved-from HttpClient holds no Impl, so impl() must not be called on it.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

namespace {

// Builds the eight browser headers plus an optional authorization line. On any append failure
// everything built so far is freed and nullptr is returned, so callers only test for null; the
// caller owns the list.
curl_slist* header_list(const std::optional<std::string>& authorization) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      list = nullptr;
      return false;
    }
    list = next;
    return true;
  };
  for (const auto& h : browser_request_headers()) {
    if (!add(std::string(h.name) + ": " + std::string(h.value))) return nullptr;
  }
  if (authorization && !add(*authorization)) return nullptr;
  return list;
}

// The client with its fixed settings; the cause of a failure is the bare kind text.
Result<HttpClient> build_client(const RequestLimits& limits) {
  // Every failure in this function returns this same bare text, whatever step failed.
  const Error failed = make_error(std::string(kBuilderError));
  if (!curl_ready()) return failed;
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->limits = limits;
  impl->proxies = proxies_from_environment();
  impl->easy = curl_easy_init();
  if (impl->easy == nullptr) return failed;
  impl->headers = header_list(std::nullopt);
  if (impl->headers == nullptr) return failed;
  CURL* e = impl->easy;
  // Only the built-in roots (or a test's own) are trusted; the system's
  // bundle and folder are switched off. curl copies the blob.
  std::string_view roots =
      limits.root_certificates.empty() ? builtin_root_certificates() : limits.root_certificates;
  curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  // The && chain stops at the first option libcurl rejects, and the whole build then fails.
  // CURL_HTTP_VERSION_2TLS asks for HTTP/2 only over TLS, and VERIFYHOST 2 requires the
  // certificate name to match the host.
  bool ok = curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots_blob) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            // Redirects are followed here, hop by hop, so limits and texts stay ours.
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            // The URL parser has already resolved dot segments; send the path as it stands.
            curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
            // A proxy's CONNECT answer is not the page's head.
            curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROXY, impl->proxies.no_proxy.c_str()) == CURLE_OK;
  if (!ok) return failed;
  return HttpClient(std::move(impl));
}

// One hop: a GET of `hop` with the time that is left.
Outcome perform_hop(HttpClient::Impl& client, const url::Url& hop, curl_slist* headers, Mode mode,
                    std::size_t size_limit, std::chrono::milliseconds remaining) {
  // The Transfer lives on this frame; the callbacks reach it through HEADERDATA and WRITEDATA,
  // which are cleared again after the perform.
  Transfer t;
  t.mode = mode;
  t.size_limit = size_limit;
  CURL* e = client.easy;
  const std::string target = hop.href();
  // The proxy is picked per hop because a redirect may switch scheme; an empty string tells
  // libcurl to use no proxy.
  const std::string& proxy = hop.scheme() == "https" ? client.proxies.https : client.proxies.http;
  // The max with 1 matters because a timeout of 0 would mean no limit at all to libcurl.
  bool ok = curl_easy_setopt(e, CURLOPT_URL, target.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count()))) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!ok) return failed(RequestFailure::Kind::Builder, target);
  CURLcode rc = curl_easy_perform(e);
  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  // Nothing of this hop may outlive it inside the handle.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);

  Outcome out;
  if (!t.head_done) {
    // Without a finished head there is no response; a clean finish that never produced one is
    // mapped to CURLE_GOT_NOTHING, which classify reports as Send.
    out.failure = classify(rc == CURLE_OK ? CURLE_GOT_NOTHING : rc, os_errno, hop);
    return out;
  }
  Response response;
  response.status = t.status;
  response.url = hop;
  // Here rc is the write error this code caused on purpose, so it is not consulted.
  if (t.stopped_after_head) {
    response.body_state = t.declared_too_large ? Response::Body::TooLarge : Response::Body::NotRead;
    if (is_redirect_status(t.status)) response.location = std::move(t.location);
  } else if (rc == CURLE_OK) {
    response.body_state = Response::Body::Complete;
    response.body = std::move(t.body);
  } else if (t.body_too_large) {
    response.body_state = Response::Body::TooLarge;
  } else {
    response.body_state = Response::Body::Failed;
  }
  out.response = std::move(response);
  return out;
}

// One request: the first hop and every redirect, under one time limit.
Outcome send_request(HttpClient& client, const url::Url& start, const std::optional<std::string>& authorization,
                     Mode mode, std::size_t size_limit) {
  HttpClient::Impl& impl = client.impl();
  // The deadline is fixed once, and each hop gets only the time still left.
  const auto deadline = Clock::now() + impl.limits.timeout;

  // With authorization, this request gets its own header list, and the guard frees it on every
  // return path.
  curl_slist* with_auth = nullptr;
  if (authorization) {
    with_auth = header_list(authorization);
    if (with_auth == nullptr) return failed(RequestFailure::Kind::Builder, start.href());
  }
  struct ListGuard {
    curl_slist* list;
    ~ListGuard() {
      if (list != nullptr) curl_slist_free_all(list);
    }
  } guard{with_auth};

  url::Url current = start;
  bool send_authorization = with_auth != nullptr;
  std::uint32_t redirects = 0;
  for (;;) {
    // Rounding up keeps a sub-millisecond remainder at 1 ms rather than 0, so only a truly spent
    // budget stops the loop.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return failed(RequestFailure::Kind::Timeout, current.href());
    Outcome hop =
        perform_hop(impl, current, send_authorization ? with_auth : impl.headers, mode, size_limit, remaining);
    if (!hop.response) return hop;
    Response& r = *hop.response;
    // No location means a non-redirect status, or a redirect without a Location header; either way
    // this hop is the answer.
    if (!r.location) return hop;
    // A relative Location is resolved against the hop that sent it.
    std::optional<url::Url> next = url::parse(*r.location, &current);
    // A location that is no URL is no redirect: this response is the answer.
    if (!next) return hop;
    // The check runs only once another hop is due. With max_redirects 5, five redirects are
    // followed and the sixth fails; a limit of 0 rejects the first one.
    if (redirects >= impl.limits.max_redirects) return failed(RequestFailure::Kind::TooManyRedirects);
    next->clear_fragment();
    // Credentials in a location are never sent, nor shown.
    next->clear_credentials();
    // For example, a Location using a non-web scheme ends the request as Builder, reporting that
    // target's URL.
    if (!is_web_scheme(*next)) return failed(RequestFailure::Kind::Builder, next->href());
    // Once the chain leaves the origin, the authorization stays behind for good.
    if (send_authorization && !same_origin(current, *next)) send_authorization = false;
    current = std::move(*next);
    ++redirects;
  }
}

}  // namespace

std::size_t fetch_size_limit(FetchPurpose purpose) {
  // Byte counts that must stay in step with the figures in too_large_message.
  return purpose == FetchPurpose::Metadata ? 3'000'000 : 50'000'000;
}

std::string_view too_large_message(FetchPurpose purpose) {
  return purpose == FetchPurpose::Metadata ? "The page is too large for metadata extraction (the limit is 3 MB)"
                                           : "The page is too large to save (the limit is 50 MB)";
}

std::string_view builtin_root_certificates() {
  // sizeof counts the array's terminating NUL, which the view leaves out.
  return std::string_view(kRootCertificates, sizeof kRootCertificates - 1);
}

RequestLimits page_request_limits() {
  // The fields are timeout, max_redirects and retry_pause, in order; root_certificates stays
  // empty, which selects the built-in roots.
  return RequestLimits{std::chrono::seconds(30), 5, std::chrono::seconds(1)};
}

RequestLimits resolution_limits() {
  return RequestLimits{std::chrono::seconds(10), 10, std::chrono::seconds(1)};
}

const std::array<RequestHeader, 8>& browser_request_headers() {
  // Built once on first use; the views point at string literals, so they stay valid for the whole
  // program.
  static const std::array<RequestHeader, 8> headers{{
      {"accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
      {"user-agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36"},
      {"accept-language", "en-US,en;q=0.9"},
      {"upgrade-insecure-requests", "1"},
      {"sec-fetch-dest", "document"},
      {"sec-fetch-mode", "navigate"},
      {"sec-fetch-site", "none"},
      {"sec-fetch-user", "?1"},
  }};
  return headers;
}

std::string describe_fetch_error(const RequestFailure& failure) {
  switch (failure.kind) {
    case RequestFailure::Kind::Timeout:
      return "The page took too long to respond";
    case RequestFailure::Kind::TooManyRedirects:
      return "The page redirected too many times";
    case RequestFailure::Kind::Builder:
    case RequestFailure::Kind::Send: {
      std::string text = "Could not fetch page details: ";
      text += failure.kind == RequestFailure::Kind::Builder ? kBuilderError : kSendError;
      // For example, a Send failure with a URL reads "Could not fetch page details: error sending
      // request for url (" + the URL + ")".
      if (failure.url) text += " for url (" + *failure.url + ")";
      return text;
    }
  }
  // Reached only if kind holds a value outside the four listed cases.
  return {};
}

// fetch_page uses this for its status message; 404 gives "The page returned HTTP 404 Not Found".
std::string_view status_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Result<HttpClient> build_page_client(const RequestLimits& limits) {
  auto client = build_client(limits);
  if (!client) return make_error("Could not prepare page request: " + client.error());
  return client;
}

Result<FetchedPage> fetch_page(std::string_view raw_url, FetchPurpose purpose) {
  return fetch_page(raw_url, purpose, page_request_limits());
}

// The order matters: credentials are taken out after normalisation, so the request and the
// returned final URL never carry them.
Result<FetchedPage> fetch_page(std::string_view raw_url, FetchPurpose purpose, const RequestLimits& limits) {
  const std::size_t limit = fetch_size_limit(purpose);
  ORVIK_TRY_ASSIGN(url::Url target, normalize_url(raw_url));
  ORVIK_TRY_ASSIGN(HttpClient client, build_page_client(limits));
  const std::optional<std::string> authorization = take_credentials(target);

  Outcome outcome = send_request(client, target, authorization, Mode::WithBody, limit);
  if (!outcome.response) return make_error(describe_fetch_error(outcome.failure));
  // The repeat gets a fresh deadline; a second 429 falls through to the status check below and is
  // reported as "HTTP 429 Too Many Requests".
  if (outcome.response->status == 429) {
    // One fixed pause and one more try; retry-after is not consulted.
    std::this_thread::sleep_for(limits.retry_pause);
    outcome = send_request(client, target, authorization, Mode::WithBody, limit);
    if (!outcome.response) return make_error(describe_fetch_error(outcome.failure));
  }
  Response& r = *outcome.response;
  // Any non-2xx status fails here, including 300, 304 and a redirect whose Location could not be
  // parsed.
  if (r.status < 200 || r.status > 299) {
    return make_error("The page returned HTTP " + std::to_string(r.status) + " " + std::string(status_reason(r.status)));
  }
  switch (r.body_state) {
    case Response::Body::TooLarge:
      return make_error(std::string(too_large_message(purpose)));
    case Response::Body::Failed:
    // A 2xx whose body was never read or broke off is reported with the same read error.
    case Response::Body::NotRead:
      return make_error(std::string(kReadError));
    case Response::Body::Complete:
      break;
  }
  return FetchedPage{std::move(r.url), std::move(r.body)};
}

Result<url::Url> resolve_url(std::string_view raw_url) { return resolve_url(raw_url, resolution_limits()); }

Result<url::Url> resolve_url(std::string_view raw_url, const RequestLimits& limits) {
  ORVIK_TRY_ASSIGN(url::Url normalized, normalize_url(raw_url));
  auto client = build_client(limits);
  if (!client) return make_error("Could not prepare URL resolution: " + client.error());
  // A copy is kept before the credentials are removed, so the fallback below returns the
  // normalised URL exactly as it was, credentials included.
  url::Url target = normalized;
  const std::optional<std::string> authorization = take_credentials(target);
  // HeadOnly with a size limit of 0 stops every hop after its head, so no body is ever read.
  Outcome outcome = send_request(*client, target, authorization, Mode::HeadOnly, 0);
  // Trouble on the network is no failure here: the address stays as given.
  if (!outcome.response) return normalized;
  // This is the URL of the last hop whatever its status, so a 404 at the end of a chain is still
  // the result.
  url::Url final_url = std::move(outcome.response->url);
  final_url.clear_fragment();
  return final_url;
}

}  // namespace orvik
