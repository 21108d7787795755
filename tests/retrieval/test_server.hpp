#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the page-request tests: every
// connection gets one request, which a handler answers byte by byte (or not at
// all), and the server records what it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvik::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received

  std::optional<std::string> header(std::string_view name) const {
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    for (const auto& [n, v] : headers) {
      if (lower(n) == lower(std::string(name))) return v;
    }
    return std::nullopt;
  }
};

class TestServer;

// One connection, handed to a handler after its request head was read.
class Exchange {
 public:
  Exchange(TestServer& server, int fd, ReceivedRequest request)
      : server_(server), fd_(fd), request_(std::move(request)) {}
  const ReceivedRequest& request() const { return request_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits; cut short when the server stops. False when it stopped.
  inline bool pause(std::chrono::milliseconds duration);
  // Keeps the connection open without a word until the server stops.
  void hold() { pause(std::chrono::hours(1)); }

 private:
  TestServer& server_;
  int fd_;
  ReceivedRequest request_;
};

using Handler = std::function<void(Exchange&)>;

// A whole response with connection: close, so no connection is reused.
inline std::string http_response(int status, std::string_view reason,
                                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                                 std::string_view body = {}, bool declare_length = true) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  if (declare_length) out += "content-length: " + std::to_string(body.size()) + "\r\n";
  out += "connection: close\r\n\r\n";
  out += body;
  return out;
}

inline std::string redirect_response(int status, std::string_view location) {
  return http_response(status, "Redirect", {{"location", std::string(location)}});
}

// The body in chunks of at most `piece` bytes, with the closing chunk.
inline std::string chunked(std::string_view body, std::size_t piece = 65536) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::string_view part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size;
    out += part;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

class TestServer {
 public:
  TestServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TestServer() { stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // Answers requests for exactly this target ("/path?query", or an absolute URL via a proxy).
  void on(const std::string& target, Handler handler) {
    std::lock_guard<std::mutex> g(mutex_);
    handlers_[target] = std::move(handler);
  }
  void on(const std::string& target, std::string response) {
    on(target, [response](Exchange& ex) { ex.send(response); });
  }
  void otherwise(Handler handler) {
    std::lock_guard<std::mutex> g(mutex_);
    fallback_ = std::move(handler);
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> g(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
  }

  bool wait_for_stop(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> g(mutex_);
    return !stopped_.wait_for(g, duration, [this] { return stopping_; });
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard<std::mutex> g(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
      // Not plain HTTP (a TLS hello, say): hang up at once.
      if (!std::isupper(static_cast<unsigned char>(head[0]))) break;
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      ReceivedRequest request = parse_head(head);
      Handler handler;
      {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(request);
        auto it = handlers_.find(request.target);
        handler = it != handlers_.end() ? it->second : fallback_;
      }
      Exchange ex(*this, fd, std::move(request));
      if (handler) {
        handler(ex);
      } else {
        ex.send(http_response(404, "Not Found"));
      }
    }
    {
      std::lock_guard<std::mutex> g(mutex_);
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  static ReceivedRequest parse_head(const std::string& head) {
    ReceivedRequest r;
    std::size_t end = head.find("\r\n");
    std::string line = head.substr(0, end);
    std::size_t s1 = line.find(' ');
    std::size_t s2 = line.find(' ', s1 + 1);
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t at = end + 2;
    for (;;) {
      std::size_t next = head.find("\r\n", at);
      if (next == std::string::npos || next == at) break;
      std::string h = head.substr(at, next - at);
      std::size_t colon = h.find(':');
      std::string value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), value);
      at = next + 2;
    }
    return r;
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::map<std::string, Handler> handlers_;
  Handler fallback_;
  std::vector<ReceivedRequest> requests_;
};

inline bool Exchange::pause(std::chrono::milliseconds duration) { return server_.wait_for_stop(duration); }

// A port on 127.0.0.1 with nothing listening.
inline std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace orvik::testing
