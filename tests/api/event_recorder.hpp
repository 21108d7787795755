#pragma once
// Stands in for the desktop shell as the stored application handle and keeps
// the events the API sends to the page.
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "store/state.hpp"

namespace orvik::testing {

class EventRecorder : public shell::Application {
 public:
  shell::Window* main_window() override { return nullptr; }
  Status emit_event(const std::string& name, const std::string& payload_json) override {
    std::lock_guard<std::mutex> g(mutex_);
    events_.push_back(name + " " + payload_json);
    if (fail_) return make_error("the page is gone");
    return {};
  }
  // Every event so far, as "name payload".
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  std::size_t count() const { return events().size(); }
  void fail_sends() {
    std::lock_guard<std::mutex> g(mutex_);
    fail_ = true;
  }
  void attach(const SharedState& state) { ASSERT_TRUE(store_app_handle(state, AppHandle(static_cast<shell::Application*>(this))).ok()); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool fail_ = false;
};

}  // namespace orvik::testing
