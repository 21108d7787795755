#pragma once
// A URL parser and serialiser that follows the WHATWG URL Standard.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::url {

class Url {
 public:
  // The standard's serialisation (href).
  std::string href() const;
  std::string href_without_fragment() const;

  const std::string& scheme() const { return scheme_; }      // "https", without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host: a lower-case ASCII domain, dotted IPv4, "[v6]" or an
  // opaque host; absent when the URL has no host. Present but empty is possible.
  const std::optional<std::string>& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default one when absent (absent for unknown schemes).
  std::optional<std::uint16_t> port_or_default() const;
  bool is_special() const;
  std::string pathname() const;
  const std::optional<std::string>& query() const { return query_; }       // without "?"
  const std::optional<std::string>& fragment() const { return fragment_; } // without "#"
  // The href parts the conformance tests name.
  std::string search() const;   // "" or "?..."
  std::string hash() const;     // "" or "#..."
  std::string host_and_port() const;  // "host" or "host:port"

  void clear_fragment() { fragment_.reset(); }
  void clear_credentials() { username_.clear(); password_.clear(); }

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  // The serialised path: "/seg/seg" (empty for no segments), or the whole
  // opaque path.
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser, with an optional base URL; absent on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Every "%" followed by two hex digits becomes that byte; other text stays as it is.
std::string percent_decode(std::string_view in);

// UTS #46 domain to ASCII with the standard's flags (beStrict false); absent on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace orvik::url
