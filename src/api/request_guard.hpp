#pragma once
// The API has no credentials, so a web page in the user's browser must not be
// able to drive it. A request whose Host names anything but an IP literal,
// "localhost" (or a name under ".localhost"), the configured interface or this
// machine's name is refused (DNS rebinding), and so is one whose Origin is not
// the API's own (cross-site requests). The routes that name files on this
// computer or operate the app lock answer only callers on this computer.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "api/response.hpp"

namespace orvik::api {

struct HostPolicy {
  // The interface as the settings name it.
  std::string interface;
  // This machine's host name.
  std::string machine_name;
};

// The name the system gives this machine; empty when it cannot be read.
std::string machine_host_name();

// A 403 answer for a request the policy refuses; nothing when it may go on.
std::optional<Response> refuse_foreign_request(const HostPolicy& policy, std::optional<std::string_view> host,
                                               std::optional<std::string_view> origin);

// 127.0.0.0/8 and ::1, also written as an IPv4-mapped IPv6 address.
bool is_loopback_address(const boost::asio::ip::address& address);

// The 403 answer of a route that only callers on this computer may use.
Response refuse_remote_caller();

}  // namespace orvik::api
