#pragma once
// Threads for work that waits on the network. A job never waits for a free
// thread: an idle one takes it, else a new thread starts, so any number of
// slow sites delay only their own calls. Threads left idle for a while end.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvik::app {

class NetworkThreads {
 public:
  explicit NetworkThreads(std::chrono::milliseconds idle_limit);
  // Lets every queued and running job finish, then ends every thread.
  ~NetworkThreads();
  NetworkThreads(const NetworkThreads&) = delete;
  NetworkThreads& operator=(const NetworkThreads&) = delete;

  void post(std::function<void()> job);
  // Threads alive now, busy or idle; and those of them waiting for a job.
  std::size_t thread_count() const;
  std::size_t idle_count() const;

  struct Shared;

 private:
  // Owned with the threads, so a thread that ends after the pool is gone
  // still has its lock.
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvik::app
