// Test-only bridge to the real command layer: loads the state from the data
// folder given as its one argument, reads command calls as JSON lines on
// standard input ({"cmd": name, "args": {...}}) and writes one JSON line per
// call on standard output ({"ok": true, "value": ...} or {"ok": false,
// "error": text}). Calls are routed as they are read, so the real runtime sees
// them as the window would send them. Each event sent to the page (for example
// after a change through the local API) is a line of its own: {"event": name,
// "payload": value}.
//  - A call without "id" is answered in input order among such calls.
//  - A call with an "id" (any JSON value) gets it back on its answer line,
//    written as soon as the answer is there, so answers may overtake others.
//  - A call with an "id" and "hold": true runs at once, but its answer waits
//    until a line {"release": id} arrives: a test can hold one answer back
//    while others go through, as a slow native call would.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "shell/shell.hpp"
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

std::mutex output_mutex;

void write_line(const std::string& line) {
  std::lock_guard<std::mutex> g(output_mutex);
  std::cout << line << '\n' << std::flush;
}

// Stands in for the window: events become lines of the output.
class BridgeApplication : public shell::Application {
 public:
  shell::Window* main_window() override { return nullptr; }
  Status emit_event(const std::string& name, const std::string& payload_json) override {
    std::string line = "{\"event\":";
    json::Writer::append_escaped(line, name);
    write_line(line + ",\"payload\":" + payload_json + "}");
    return {};
  }
};

// The answer line with the call's id put first.
std::string with_id(const std::string& id_json, const std::string& line) {
  return "{\"id\":" + id_json + "," + line.substr(1);
}

// Writes the answers of calls without an id in the order of the calls.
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
      write_line(next.get());
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::future<std::string>> queue_;
  bool done_ = false;
  std::thread thread_;
};

// Answers of calls with an id: written when they come, or held until released.
class IdAnswers {
 public:
  ~IdAnswers() {
    for (auto& t : threads_) t.join();
    // Held answers never released are written at the end, so none is lost.
    for (auto& [id, held] : held_) write_line(with_id(id, held.answer.get()));
  }
  void add(std::string id_json, std::future<std::string> answer, bool hold) {
    std::lock_guard<std::mutex> g(mutex_);
    if (hold) {
      held_.emplace_back(id_json, Held{std::move(answer)});
      return;
    }
    threads_.emplace_back([id_json, answer = std::move(answer)]() mutable { write_line(with_id(id_json, answer.get())); });
  }
  // False when no held answer has this id.
  bool release(const std::string& id_json) {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->first != id_json) continue;
      threads_.emplace_back(
          [id_json, answer = std::move(it->second.answer)]() mutable { write_line(with_id(id_json, answer.get())); });
      held_.erase(it);
      return true;
    }
    return false;
  }

 private:
  struct Held {
    std::future<std::string> answer;
  };
  std::mutex mutex_;
  std::vector<std::pair<std::string, Held>> held_;
  std::vector<std::thread> threads_;
};

// An id as written back: a text or a whole number; absent for anything else.
std::optional<std::string> id_text(const json::Value& value) {
  std::string out;
  if (value.is_string()) {
    json::Writer::append_escaped(out, value.as_string());
    return out;
  }
  if (value.kind() == json::Kind::Unsigned) return std::to_string(value.as_unsigned());
  return std::nullopt;
}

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
  static BridgeApplication application;
  if (auto stored = store_app_handle(*state, AppHandle(static_cast<shell::Application*>(&application))); !stored.ok()) {
    std::cerr << stored.error() << '\n';
    return 1;
  }
  app::manage_state(*state);

  IdAnswers by_id;
  AnswerWriter writer;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = json::parse(line);
    if (!request.ok()) {
      writer.push(settled(error_line("invalid request: " + request.error())).get_future());
      continue;
    }
    if (const json::Value* release = request->find("release")) {
      auto id = id_text(*release);
      if (!id) {
        writer.push(settled(error_line("invalid request: an id is a text or a whole number")).get_future());
      } else if (!by_id.release(*id)) {
        write_line(with_id(*id, error_line("nothing is held under this id")));
      }
      continue;
    }
    std::optional<std::string> id;
    if (const json::Value* given = request->find("id")) {
      id = id_text(*given);
      if (!id) {
        writer.push(settled(error_line("invalid request: an id is a text or a whole number")).get_future());
        continue;
      }
    }
    const json::Value* hold = request->find("hold");
    auto refuse = [&](const std::string& message) {
      if (id) {
        write_line(with_id(*id, error_line(message)));
      } else {
        writer.push(settled(error_line(message)).get_future());
      }
    };
    const json::Value* name = request->find("cmd");
    if (!name || !name->is_string()) {
      refuse("invalid request: no \"cmd\" text");
      continue;
    }
    const json::Value* args = request->find("args");
    auto responder = std::make_shared<BridgeResponder>();
    if (id) {
      by_id.add(*id, responder->answer(), hold && hold->is_bool() && hold->as_bool());
    } else {
      writer.push(responder->answer());
    }
    shell::CommandCall call{name->as_string(), args ? *args : json::Value(), responder};
    std::string command = call.name;
    if (!app::invoke_handler(std::move(call))) responder->reject("Command " + command + " not found");
  }
  return 0;
}
