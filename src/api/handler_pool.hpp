#pragma once
// The threads request handlers run on. Handlers block (SQLite, Argon2, files,
// page downloads), so they never run on the network threads, and a job never
// waits for a thread while another job blocks: the pool starts a thread
// whenever none is idle. The server's connection cap bounds how many run at
// once; a thread idle for a while ends. A thread that runs out of jobs looks
// for the next one for a moment before it sleeps.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvik::api {

class HandlerPool : public std::enable_shared_from_this<HandlerPool> {
 public:
  explicit HandlerPool(std::chrono::milliseconds idle_time = std::chrono::seconds(10)) : idle_time_(idle_time) {}
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void submit(std::function<void()> job);
  // Idle threads end now and busy ones after their job; jobs queued already still run.
  void close();
  // Threads alive now, for tests.
  std::size_t thread_count() const;

 private:
  void work();

  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;      // asleep until woken
  std::size_t spinning_ = 0;  // looking for a job without the lock
  bool closed_ = false;
  // Copies the spinning threads read without the lock.
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> closed_flag_{false};
};

}  // namespace orvik::api
