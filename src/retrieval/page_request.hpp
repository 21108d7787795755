#pragma once
// Outgoing page requests: a browser-like GET with fixed time, redirect and size
// limits. Both operations block the calling thread; callers run them on a
// network thread (Runtime::spawn_network) with no lock held.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "url/url.hpp"

namespace orvik {

// What a download is for; it picks the size limit and its message.
enum class FetchPurpose { Metadata, SavedCopy };

// Decimal limits; a body of exactly this length is accepted.
std::size_t fetch_size_limit(FetchPurpose purpose);
std::string_view too_large_message(FetchPurpose purpose);

struct FetchedPage {
  url::Url final_url;  // the last request of the redirect chain, without credentials or fragment
  std::string body;    // as received: no character or content decoding
};

// The limits of one client. Each request (the first, or the second after HTTP
// 429) gets the whole time limit for all its hops and its body.
struct RequestLimits {
  std::chrono::milliseconds timeout{30'000};
  std::uint32_t max_redirects = 5;
  std::chrono::milliseconds retry_pause{1'000};  // before the one repeat after 429
  // PEM roots that server certificates must chain to; empty means the public
  // web roots built into the program (tests trust a server of their own).
  std::string_view root_certificates{};
};
// The public web roots built into the program, as PEM text.
std::string_view builtin_root_certificates();

RequestLimits page_request_limits();  // 30 s, 5 redirects, 1 s pause
RequestLimits resolution_limits();    // 10 s, 10 redirects

struct RequestHeader {
  std::string_view name;
  std::string_view value;
};
// The eight headers every request carries, in the order they are sent.
const std::array<RequestHeader, 8>& browser_request_headers();

// Why a sent request failed.
struct RequestFailure {
  enum class Kind {
    Timeout,           // the whole-request limit ran out, or the connection timed out
    TooManyRedirects,  // one redirect more than the limit was asked for
    Builder,           // a redirect target with a scheme other than http or https
    Send,              // name resolution, connection, TLS or the response head failed
  };
  Kind kind = Kind::Send;
  std::optional<std::string> url;  // the URL concerned, never with credentials
};
std::string describe_fetch_error(const RequestFailure& failure);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view status_reason(long status);

// One HTTP client: its own connections and limits; built fresh for every call.
class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Fails with "Could not prepare page request: " and the cause.
Result<HttpClient> build_page_client(const RequestLimits& limits = page_request_limits());

// Downloads one page. Fails with one message text meant for the user.
Result<FetchedPage> fetch_page(std::string_view raw_url, FetchPurpose purpose);
Result<FetchedPage> fetch_page(std::string_view raw_url, FetchPurpose purpose, const RequestLimits& limits);

// The address a URL finally leads to, without fragment. Fails only when the text
// cannot be normalised or the client cannot be built; a request that fails
// answers the normalised URL itself.
Result<url::Url> resolve_url(std::string_view raw_url);
Result<url::Url> resolve_url(std::string_view raw_url, const RequestLimits& limits);

}  // namespace orvik
