// Test-only bridge to the real command layer: loads the state from the data
// folder given as its one argument, reads command calls as JSON lines on
// standard input ({"cmd": name, "args": {...}}) and writes one JSON line per
// call on standard output ({"ok": true, "value": ...} or {"ok": false,
// "error": text}), in input order. Calls are routed as they are read, so the
// real runtime sees them as the window would send them; each answer is
// awaited before it is written.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "store/load.hpp"

namespace {

using namespace orvik;

std::string ok_line(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }

std::string error_line(const std::string& message) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("ok", false);
  w.member("error", message);
  w.end_object();
  return out;
}

class BridgeResponder : public shell::Responder {
 public:
  std::future<std::string> answer() { return promise_.get_future(); }
  void resolve_json(std::string json) override { settle(ok_line(json)); }
  void reject(std::string message) override { settle(error_line(message)); }

 private:
  void settle(std::string line) {
    // A second answer would be a fault of the command layer; keep the first.
    if (settled_.exchange(true)) {
      std::cerr << "command answered twice\n";
      return;
    }
    promise_.set_value(std::move(line));
  }
  std::promise<std::string> promise_;
  std::atomic<bool> settled_{false};
};

// Writes the answers in the order of the calls.
class AnswerWriter {
 public:
  AnswerWriter() : thread_([this] { run(); }) {}
  ~AnswerWriter() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void push(std::future<std::string> answer) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      queue_.push_back(std::move(answer));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::string line = next.get();
      std::cout << line << '\n' << std::flush;
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::future<std::string>> queue_;
  bool done_ = false;
  std::thread thread_;
};

std::promise<std::string> settled(std::string line) {
  std::promise<std::string> p;
  p.set_value(std::move(line));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvik_command_bridge DATA_FOLDER\n";
    return 2;
  }
  std::filesystem::path folder = argv[1];
  auto state = load_app_state(folder / app::kDatabaseFileName, folder / app::kStoragePreferenceFileName);
  if (!state.ok()) {
    std::cerr << state.error() << '\n';
    return 1;
  }
  app::manage_state(*state);

  AnswerWriter writer;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = json::parse(line);
    if (!request.ok()) {
      writer.push(settled(error_line("invalid request: " + request.error())).get_future());
      continue;
    }
    const json::Value* name = request->find("cmd");
    if (!name || !name->is_string()) {
      writer.push(settled(error_line("invalid request: no \"cmd\" text")).get_future());
      continue;
    }
    const json::Value* args = request->find("args");
    auto responder = std::make_shared<BridgeResponder>();
    writer.push(responder->answer());
    shell::CommandCall call{name->as_string(), args ? *args : json::Value(), responder};
    std::string command = call.name;
    if (!app::invoke_handler(std::move(call))) responder->reject("Command " + command + " not found");
  }
  return 0;
}
