#pragma once
// A responder that records the one answer of a call, for tests.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace orvik::testing {

struct RecordedAnswer {
  bool ok = false;
  std::string text;  // the JSON on success, the error text on failure
  int settle_count = 0;
};

class RecordingResponder : public shell::Responder {
 public:
  void resolve_json(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string message) override { settle(false, std::move(message)); }

  // The answer, or absent when none came within the time limit.
  std::optional<RecordedAnswer> wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    std::lock_guard<std::mutex> g(mutex_);
    RecordedAnswer a = first_;
    a.settle_count = count_;
    return a;
  }
  int settle_count() {
    std::lock_guard<std::mutex> g(mutex_);
    return count_;
  }

 private:
  void settle(bool ok, std::string text) {
    std::lock_guard<std::mutex> g(mutex_);
    if (count_++ == 0) {
      first_ = RecordedAnswer{ok, std::move(text), 0};
      promise_.set_value();
    }
  }
  std::mutex mutex_;
  std::promise<void> promise_;
  std::future<void> future_ = promise_.get_future();
  RecordedAnswer first_;
  int count_ = 0;
};

}  // namespace orvik::testing
