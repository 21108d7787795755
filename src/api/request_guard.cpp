#include "api/request_guard.hpp"

#include <arpa/inet.h>
#include <limits.h>
#include <unistd.h>

#include "api/errors.hpp"
#include "store/text.hpp"

namespace orvik::api {

namespace {

// Only spaces and tabs are stripped, the optional whitespace HTTP allows around a header value;
// any other character stays in the value and takes part in the checks that follow.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An empty string counts as all digits, so a missing port and a bare trailing colon ("localhost:")
// both pass.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The copy into std::string gives inet_pton the terminating NUL it reads up to; with AF_INET only
// the dotted four-part decimal form is accepted, so "127.1" goes on to the name checks.
bool is_ipv4_literal(std::string_view s) {
  in_addr a;
  return inet_pton(AF_INET, std::string(s).c_str(), &a) == 1;
}

bool is_ipv6_literal(std::string_view s) {
  in6_addr a;
  return inet_pton(AF_INET6, std::string(s).c_str(), &a) == 1;
}

// A name compared as DNS compares names: ASCII case folded, one final dot dropped.
std::string_view without_final_dot(std::string_view name) {
  // The size check keeps a lone "." as it is instead of turning it into an empty name.
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equals_ignoring_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

bool host_is_allowed(const HostPolicy& policy, std::string_view value) {
  value = trim_blanks(value);
  if (value.empty()) return false;
  std::string_view host;
  std::string_view port;
  // Bracketed form such as "[::1]:8080": the host is the text between the brackets, and what
  // follows "]" must be empty or ":" plus digits, so "[::1]x" is refused.
  if (value.front() == '[') {
    std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(1, close - 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    if (!all_digits(port)) return false;
    // A bracketed host is accepted only as an IPv6 literal, so "[localhost]" is refused.
    return is_ipv6_literal(host);
  }
  // Unbracketed values split at the first colon, so a bare "::1" gives an empty host and is
  // refused, and "a:b:c" has the non-digit port "b:c".
  std::size_t colon = value.find(':');
  host = value.substr(0, colon);
  if (colon != std::string_view::npos) port = value.substr(colon + 1);
  if (host.empty() || !all_digits(port)) return false;
  // Any IPv4 literal is accepted, not only loopback ones.
  if (is_ipv4_literal(host)) return true;
  std::string_view name = without_final_dot(host);
  if (equals_ignoring_ascii_case(name, "localhost") || ends_with_ignoring_case(name, ".localhost")) return true;
  // The interface and the machine name are matched as text only; nothing is resolved, so another
  // alias of this machine is refused.
  std::string_view interface = without_final_dot(policy.interface);
  if (!interface.empty() && equals_ignoring_ascii_case(name, interface)) return true;
  std::string_view machine = without_final_dot(policy.machine_name);
  return !machine.empty() && equals_ignoring_ascii_case(name, machine);
}

}  // namespace

// gethostname is given one byte less than the zero-filled buffer, so the last byte stays NUL even
// when a long name is cut short.
std::string machine_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::optional<Response> refuse_foreign_request(const HostPolicy& policy, std::optional<std::string_view> host,
                                               std::optional<std::string_view> origin) {
  // A request without Host comes from no browser; one with it must name this computer.
  if (host && !host_is_allowed(policy, *host)) return forbidden("The Orvik API does not answer requests for that host");
  if (origin) {
    // The API's own origin is the one its Host names; no page is served from it.
    bool own = host && equals_ignoring_ascii_case(trim_blanks(*origin), "http://" + std::string(trim_blanks(*host)));
    if (!own) return forbidden("The Orvik API does not answer requests from web pages");
  }
  return std::nullopt;
}

bool is_loopback_address(const boost::asio::ip::address& address) {
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
  }
  return address.is_loopback();
}

Response refuse_remote_caller() { return forbidden("This route answers only programs on the same computer"); }

}  // namespace orvik::api
