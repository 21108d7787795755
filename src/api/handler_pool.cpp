#include "api/handler_pool.hpp"

#include <system_error>
#include <thread>

namespace orvik::api {

void HandlerPool::submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(job));
  // Every queued job needs a thread of its own that is not busy.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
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
      lock.unlock();
      only();
    }
    // Otherwise a busy thread takes it when it is done.
  }
}

void HandlerPool::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  wake_.notify_all();
}

std::size_t HandlerPool::thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void HandlerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (closed_) break;
      ++idle_;
      bool woken = wake_.wait_for(lock, idle_time_, [this] { return !jobs_.empty() || closed_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // whatever the job holds goes before the thread waits again
    lock.lock();
  }
  --threads_;
}

}  // namespace orvik::api
