/*
 * A pool that grows on demand and shrinks when idle. post queues a job and starts a detached
 * thread unless enough threads are already waiting. Each thread exits after idle_limit passes with
 * no work, or on stop once the queue is empty. Threads hold Shared through a shared_ptr, and the
 * destructor sets stopping and blocks until every thread has left, after queued jobs have run.
 */
#include "app/network_threads.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvik::app {

struct NetworkThreads::Shared {
  std::chrono::milliseconds idle_limit;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable gone;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  // The number of threads currently inside wait_for, i.e. the ones free to take a job at once.
  std::size_t waiting = 0;
  bool stopping = false;
};

namespace {

void serve(const std::shared_ptr<NetworkThreads::Shared>& shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    ++shared->waiting;
    bool has_job =
        shared->work.wait_for(lock, shared->idle_limit, [&] { return !shared->jobs.empty() || shared->stopping; });
    --shared->waiting;
    // A thread leaves only when the queue is empty and either the wait timed out or stopping is
    // set; queued jobs keep it running even while stopping.
    if (shared->jobs.empty() && (!has_job || shared->stopping)) break;
    std::function<void()> job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs answer their own failures; one that throws must not end the process.
    }
    // Destroys the job before relocking, so its captures are released outside the mutex.
    job = nullptr;
    lock.lock();
  }
  --shared->threads;
  shared->gone.notify_all();
}

}  // namespace

NetworkThreads::NetworkThreads(std::chrono::milliseconds idle_limit) : shared_(std::make_shared<Shared>()) {
  shared_->idle_limit = idle_limit;
}

NetworkThreads::~NetworkThreads() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work.notify_all();
  shared_->gone.wait(lock, [&] { return shared_->threads == 0; });
}

void NetworkThreads::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->jobs.push_back(std::move(job));
  // Example: with 2 threads waiting, a queue that grows to 2 only wakes one; a third queued job
  // starts a new thread.
  if (shared_->jobs.size() <= shared_->waiting) {
    shared_->work.notify_one();
    return;
  }
  try {
    std::thread([shared = shared_] { serve(shared); }).detach();
    // Counted only after the thread starts; the new thread blocks on the mutex until post returns.
    ++shared_->threads;
  } catch (const std::system_error& e) {
    // The job stays queued for the next thread that comes free.
    std::fprintf(stderr, "Orvik could not start a network thread: %s\n", e.what());
  }
}

std::size_t NetworkThreads::thread_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->threads;
}

std::size_t NetworkThreads::idle_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->waiting;
}

}  // namespace orvik::app
