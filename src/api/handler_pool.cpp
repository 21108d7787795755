#include "api/handler_pool.hpp"

#include <system_error>
#include <thread>

namespace orvik::api {

namespace {

// How long a thread that ran out of jobs keeps looking before it sleeps:
// under a stream of short requests the next job usually comes sooner, and
// waking a sleeping thread costs more than the job.
constexpr std::chrono::microseconds kSpinTime(50);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void HandlerPool::submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(job));
  queued_.store(jobs_.size(), std::memory_order_release);
  // Every queued job needs a thread of its own that is not busy: a spinning
  // one takes it without being woken.
  if (spinning_ + idle_ >= jobs_.size()) {
    if (spinning_ < jobs_.size()) wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread([self = shared_from_this()] { self->work(); }).detach();
  } catch (const std::system_error&) {
    --threads_;
    if (threads_ == 0) {
      // No thread at all to hand it to: run it here rather than never.
      auto only = std::move(jobs_.back());
      jobs_.pop_back();
      queued_.store(jobs_.size(), std::memory_order_release);
      lock.unlock();
      only();
    }
    // Otherwise a busy thread takes it when it is done.
  }
}

void HandlerPool::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  closed_flag_.store(true, std::memory_order_release);
  wake_.notify_all();
}

std::size_t HandlerPool::thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void HandlerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_release);
      lock.unlock();
      job();
      job = nullptr;  // whatever the job holds goes before the thread waits again
      lock.lock();
      continue;
    }
    if (closed_) break;

    ++spinning_;
    lock.unlock();
    auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0 && !closed_flag_.load(std::memory_order_acquire);
         ++i) {
      cpu_relax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    lock.lock();
    --spinning_;
    if (!jobs_.empty() || closed_) continue;

    ++idle_;
    bool woken = wake_.wait_for(lock, idle_time_, [this] { return !jobs_.empty() || closed_; });
    --idle_;
    if (!woken) break;
  }
  --threads_;
}

}  // namespace orvik::api
