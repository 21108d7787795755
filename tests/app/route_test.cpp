// Where routed commands run: synchronous ones one at a time in arrival order
// on one command thread, tasks concurrently on the workers, blocking bodies on
// their own pool; every call answered once, also when a body fails abnormally.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "recording_responder.hpp"

namespace orvik::app {
namespace {

using testing::RecordingResponder;

// What the fake bodies record; one test at a time uses it.
struct Journal {
  // Guards order, threads and arrived. running and most_running are atomics updated outside it.
  std::mutex mutex;
  std::vector<std::string> order;
  std::set<std::thread::id> threads;
  // running counts the bodies inside record_call at this moment. most_running is the highest count
  // seen, which stays 1 if no two bodies ever overlapped.
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  // For the concurrency test: both tasks wait until both have arrived.
  std::condition_variable arrived_cv;
  // Guarded by mutex and waited on through arrived_cv.
  int arrived = 0;

  // Called at the start of each test, because journal is a single global shared by all of them.
  void reset() {
    std::lock_guard<std::mutex> g(mutex);
    order.clear();
    threads.clear();
    running = 0;
    most_running = 0;
    arrived = 0;
  }
};
Journal journal;

// Echoes the tag as a JSON string, e.g. tag 3 gives "3". Without a tag it records "?" and returns
// the argument error.
Answer record_call(const CommandArgs& a) {
  int now = ++journal.running;
  int seen = journal.most_running.load();
  // Raises most_running to now. When compare_exchange_weak fails it reloads seen, and the loop
  // stops once seen is at least now.
  while (now > seen && !journal.most_running.compare_exchange_weak(seen, now)) {
  }
  auto text = a.text("tag");
  // A short pause gives a second command the chance to overlap if it could.
  std::this_thread::sleep_for(std::chrono::milliseconds(text.ok() && *text == "slow" ? 40 : 1));
  {
    std::lock_guard<std::mutex> g(journal.mutex);
    journal.order.push_back(text.ok() ? *text : "?");
    journal.threads.insert(std::this_thread::get_id());
  }
  --journal.running;
  if (!text.ok()) return text.take_error();
  return "\"" + *text + "\"";
}

// Succeeds only if a second meet call arrives within 10 seconds while the first is still waiting,
// which takes two threads running at once.
Answer meet_other_task(const CommandArgs&) {
  std::unique_lock<std::mutex> lock(journal.mutex);
  ++journal.arrived;
  journal.arrived_cv.notify_all();
  // While waiting, wait_for releases the mutex, so the other task can get in and increment
  // arrived.
  bool met = journal.arrived_cv.wait_for(lock, std::chrono::seconds(10), [] { return journal.arrived >= 2; });
  return met ? Answer(std::string("true")) : Answer(make_error("the other task never ran alongside"));
}

Answer throw_error(const CommandArgs&) { throw std::runtime_error("boom"); }

// The fourth field, given only on pool rows, prefixes abnormal failures, e.g. "Could not lock
// Orvik: boom". Other rows get "Command <name> failed: ".
constexpr CommandRow kRows[] = {
    {"sync", Runs::Main, record_call},
    {"meet", Runs::Task, meet_other_task},
    {"sync_throw", Runs::Main, throw_error},
    {"task_throw", Runs::Task, throw_error},
    {"pool_throw", Runs::TaskOnBlockingPool, throw_error, "Could not lock Orvik"},
    {"pool_ok", Runs::TaskOnBlockingPool, record_call, "Could not unlock Orvik"},
};

// By default the args are an empty object, so a missing tag is refused by the body rather than by
// a null.
std::shared_ptr<RecordingResponder> send(const std::string& name, json::Value args = json::Value(json::Object{})) {
  auto responder = std::make_shared<RecordingResponder>();
  EXPECT_TRUE(route(kRows, shell::CommandCall{name, std::move(args), responder}));
  return responder;
}

json::Value tagged(const std::string& tag) { return json::Value(json::Object{{"tag", json::Value(tag)}}); }

TEST(RouteTest, SynchronousCommandsRunOneAtATimeInArrivalOrderOffTheCallingThread) {
  journal.reset();
  std::vector<std::shared_ptr<RecordingResponder>> responders;
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    // Tags 0, 5, 10 and 15 are slow, so a later quick call would overtake a slow one if arrival
    // order were not kept.
    std::string tag = i % 5 == 0 ? "slow" : std::to_string(i);
    sent.push_back(tag);
    responders.push_back(send("sync", tagged(tag)));
  }
  for (std::size_t i = 0; i < responders.size(); ++i) {
    auto answer = responders[i]->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->text, "\"" + sent[i] + "\"");
  }
  std::lock_guard<std::mutex> g(journal.mutex);
  EXPECT_EQ(journal.order, sent);
  // No two bodies overlapped, all ran on one thread, and that thread is not the test's own.
  EXPECT_EQ(journal.most_running.load(), 1);
  ASSERT_EQ(journal.threads.size(), 1u);
  EXPECT_NE(*journal.threads.begin(), std::this_thread::get_id());
}

TEST(RouteTest, TasksRunConcurrentlyWithEachOther) {
  journal.reset();
  auto first = send("meet");
  auto second = send("meet");
  auto a = first->wait();
  auto b = second->wait();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->ok) << a->text;
  EXPECT_TRUE(b->ok) << b->text;
}

TEST(RouteTest, ABodyThatFailsAbnormallyStillAnswersAndTheThreadsGoOn) {
  journal.reset();
  // These are sent before any answer is awaited, so sync after sync_throw checks that the command
  // thread survives the throw.
  auto sync_fail = send("sync_throw");
  auto after = send("sync", tagged("after"));
  auto task_fail = send("task_throw");
  auto pool_fail = send("pool_throw");
  auto pool_ok = send("pool_ok", tagged("pooled"));

  auto a = sync_fail->wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->text, "Command sync_throw failed: boom");
  auto b = after->wait();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "\"after\"");
  auto c = task_fail->wait();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->text, "Command task_throw failed: boom");
  auto d = pool_fail->wait();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->ok);
  EXPECT_EQ(d->text, "Could not lock Orvik: boom");
  // An ordinary refusal of a pooled body is passed unchanged.
  auto e = pool_ok->wait();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "\"pooled\"");
  // An empty object has no tag. The body's own refusal keeps its text, with no pool prefix added.
  auto refused = send("pool_ok", json::Value(json::Object{}))->wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "invalid args `tag` for command `pool_ok`: command pool_ok missing required key tag");
}

// Case and a trailing space both count. For an unknown name route returns false and never settles
// the responder.
TEST(RouteTest, NamesMatchExactly) {
  auto responder = std::make_shared<RecordingResponder>();
  EXPECT_FALSE(route(kRows, shell::CommandCall{"Sync", json::Value(), responder}));
  EXPECT_FALSE(route(kRows, shell::CommandCall{"sync ", json::Value(), responder}));
  EXPECT_EQ(responder->settle_count(), 0);
}

}  // namespace
}  // namespace orvik::app
