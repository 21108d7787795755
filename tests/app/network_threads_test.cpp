// Threads for page requests: no job waits behind another, idle threads are
// reused and end after their idle limit, and the pool ends only after its jobs.
#include "app/network_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace orvik::app {
namespace {

using namespace std::chrono_literals;

// Waits, with a generous limit, until `done` holds.
template <class Pred>
bool eventually(Pred done) {
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(NetworkThreads, EveryBlockedJobGetsAThreadOfItsOwn) {
  NetworkThreads threads(60s);
  // Each job waits until all have started: this only ends if none of them
  // queued behind another.
  const int jobs = static_cast<int>(std::thread::hardware_concurrency()) + 12;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < jobs; ++i) {
    threads.post([&] {
      std::unique_lock<std::mutex> lock(m);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, 30s, [&] { return started == jobs; })) ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return finished == jobs; }));
  EXPECT_EQ(threads.thread_count(), static_cast<std::size_t>(jobs));
}

TEST(NetworkThreads, AnIdleThreadIsReusedAndEndsAfterItsIdleLimit) {
  NetworkThreads threads(2s);
  for (int i = 0; i < 5; ++i) {
    std::promise<std::thread::id> ran;
    auto id = ran.get_future();
    threads.post([&] { ran.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(id.wait_for(30s), std::future_status::ready);
    id.get();
    ASSERT_TRUE(eventually([&] { return threads.idle_count() == 1; }));
    // One after another: the one thread takes each.
    EXPECT_EQ(threads.thread_count(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return threads.thread_count() == 0; }));
  // A job after every thread has ended starts a new one.
  std::promise<void> again;
  threads.post([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(30s), std::future_status::ready);
}

TEST(NetworkThreads, AJobThatThrowsLeavesItsThreadServing) {
  NetworkThreads threads(60s);
  threads.post([] { throw std::runtime_error("boom"); });
  std::promise<void> next;
  threads.post([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(30s), std::future_status::ready);
}

TEST(NetworkThreads, ThePoolEndsOnlyAfterItsJobs) {
  std::atomic<int> done{0};
  {
    NetworkThreads threads(60s);
    for (int i = 0; i < 4; ++i) {
      threads.post([&] {
        std::this_thread::sleep_for(50ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done, 4);
}

}  // namespace
}  // namespace orvik::app
