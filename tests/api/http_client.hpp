/*
 * Sends raw bytes over one TCP connection and parses HTTP/1.1 answers out of a receive buffer that
 * is kept between calls, so answers to pipelined requests that arrive in one read are split apart
 * correctly. `read_answer` and `closed_within` both add to that buffer by polling and receiving
 * against a deadline, and bytes left over after one answer stay there for the next call.
 * `http_request` writes the request text with an explicit Content-Length, so tests can join
 * several requests into one write or hand-write broken ones. A failed connect is recorded rather
 * than thrown, and callers check `connected()`.
 */
#pragma once
// A plain HTTP/1.1 client over a blocking socket, for talking to the API the
// way any program would, byte by byte when a test needs it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::testing {

// Headers are kept in arrival order, with their names as sent.
struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Names are compared without regard to case, and the first match wins, so "content-length" finds
  // "Content-Length".
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    }
    return std::nullopt;
  }
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port, const char* address = "127.0.0.1") {
    bool v6 = std::string_view(address).find(':') != std::string_view::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // Disables Nagle's algorithm, so the one-byte writes in the trickle test go out at once
    // instead of being held back and merged.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, address, &a.sin6_addr);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, address, &a.sin_addr);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // A refused connect only clears `connected_`, which lets tests check that a stopped server
    // takes no new connections.
    connected_ = rc == 0;
  }
  ~HttpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool connected() const { return connected_; }

  // Loops because a send may write only part of the bytes. MSG_NOSIGNAL makes a write to a closed
  // peer return an error instead of raising SIGPIPE, so the method returns false.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Half-closes the connection: the server sees end of stream while this side can still read the
  // answer.
  void shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

  // One answer; absent when the connection ended or nothing came in time.
  // `head_only`: the answer to a HEAD request, whose length names no body.
  std::optional<HttpAnswer> read_answer(bool head_only = false,
                                        std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t end;
    // One deadline covers every fill for this answer, so `wait` bounds the whole read, not each
    // recv.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    HttpAnswer answer;
    std::string head = buffer_.substr(0, end);
    // The head and its blank line are removed, which leaves any body bytes at the front of the
    // buffer.
    buffer_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // The status is the three characters after "HTTP/1.1 " at offset 9; "HTTP/1.1 404 Not Found"
    // gives 404.
    answer.status = std::stoi(status_line.substr(9, 3));
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      std::size_t colon = line.find(':');
      // Spaces after the colon are stripped; trailing spaces are kept.
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      answer.headers.emplace_back(line.substr(0, colon), value);
      at = next + 2;
    }
    // A 100 Continue carries no body, and the caller reads again to get the final answer.
    if (answer.status / 100 == 1) return answer;  // interim: no body
    std::size_t length = 0;
    // Without Content-Length the body is empty. A HEAD answer ignores the header, so its "6" reads
    // no bytes.
    if (auto l = answer.header("content-length"); l && !head_only) length = std::stoul(*l);
    buffer_.reserve(length);
    while (buffer_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    // When the buffer holds exactly the body it is moved out whole. Otherwise the extra bytes
    // belong to a following pipelined answer and stay in the buffer.
    if (buffer_.size() == length) {
      answer.body = std::move(buffer_);
      buffer_.clear();
    } else {
      answer.body = buffer_.substr(0, length);
      buffer_.erase(0, length);
    }
    return answer;
  }

  // Whether the server closed the connection (end of stream or reset) within `wait`.
  bool closed_within(std::chrono::milliseconds wait) {
    // Bytes that arrive while waiting are kept for a later `read_answer`. Only a recv of 0 or an
    // error counts as closed; a timeout or a poll failure returns false.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char c[4096];
      ssize_t n = ::recv(fd_, c, sizeof c, 0);
      if (n <= 0) return true;
      buffer_.append(c, static_cast<std::size_t>(n));
    }
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    // A 1 << 18 = 262,144-byte scratch chunk per recv.
    chunk_.resize(1 << 18);
    ssize_t n = ::recv(fd_, chunk_.data(), chunk_.size(), 0);
    if (n <= 0) return false;
    buffer_.append(chunk_.data(), static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
  std::vector<char> chunk_;
};

// A request as a client writes it: Host first, then the given headers.
inline std::string http_request(std::string_view method, std::string_view target, std::string_view host,
                                const std::vector<std::pair<std::string, std::string>>& headers = {},
                                std::optional<std::string_view> body = std::nullopt) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // An empty host leaves out the Host line entirely.
  if (!host.empty()) out += "Host: " + std::string(host) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  // Content-Length is added only when a body is given; an empty body gives "Content-Length: 0".
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += "\r\n";
  if (body) out += *body;
  return out;
}

}  // namespace orvik::testing
