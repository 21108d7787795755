#include "app/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio/post.hpp>

namespace orvik::app {

namespace {
std::size_t worker_count() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

// How long a page-request thread waits for another job before it ends.
constexpr std::chrono::seconds kNetworkIdleLimit{60};
}  // namespace

Runtime::Runtime()
    : workers_(worker_count()),
      blocking_(4),
      command_thread_(1),
      network_(2),
      command_order_(boost::asio::make_strand(command_thread_)),
      page_requests_(kNetworkIdleLimit) {}

Runtime& Runtime::get() {
  // Never destroyed: tasks may still be running when the process exits, and
  // joining them from a static destructor would hold up the exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> job) { boost::asio::post(workers_, std::move(job)); }

void Runtime::spawn_network(std::function<void()> job) { page_requests_.post(std::move(job)); }

void Runtime::spawn_blocking(std::function<void()> job) { boost::asio::post(blocking_, std::move(job)); }

api::ApiRuntime Runtime::api() {
  return api::ApiRuntime{network_.get_executor(), blocking_.get_executor(),
                         [this](std::function<void()> job) { spawn_network(std::move(job)); }};
}

void Runtime::run_command(std::function<void()> job) { boost::asio::post(command_order_, std::move(job)); }

}  // namespace orvik::app
