#pragma once
// Pages for the API's page requests: the scripted local server of the
// page-request tests, a page with details, and a page a test holds back
// until it lets it go.
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>

#include "retrieval/test_server.hpp"

namespace orvik::testing {

// Page requests to 127.0.0.1 go straight to the test's server.
inline void clear_proxy_variables() {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);
}

// A one-way signal between a test and a server handler.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_for(g, limit, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

inline std::string html_page(const std::string& head, const std::string& body = "<p>Hello saved world</p>") {
  return http_response(200, "OK", {{"content-type", "text/html; charset=utf-8"}},
                       "<html><head>" + head + "</head><body>" + body + "</body></html>");
}

// Answers once `released` is raised; raises `arrived` when the request is in.
inline Handler held(Signal& arrived, Signal& released, std::string response) {
  return [&arrived, &released, response](Exchange& ex) {
    arrived.raise();
    released.wait();
    ex.send(response);
  };
}

}  // namespace orvik::testing
