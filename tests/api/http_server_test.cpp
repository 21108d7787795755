// The connection level on a table of the test's own: keep-alive, pipelining,
// HEAD, 100-continue, body limits, half-sent bodies, trickled heads, the
// connection cap, and a graceful stop.
#include "api/http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "api/bodies.hpp"
#include "http_client.hpp"

namespace orvik::api {
namespace {

using orvik::testing::HttpAnswer;
using orvik::testing::HttpClient;
using orvik::testing::http_request;
using namespace std::chrono_literals;

// A handler that waits until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // `entered` counts the handlers that have reached `pass`. `open` stays true until `reset`, so
  // after `release` every waiting handler, and every later one, goes straight through.
  int entered = 0;
  bool open = false;

  // Called from SetUp, because the gate is one global shared by all tests.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    entered = 0;
    open = false;
  }
  // Runs on a server handler thread: it counts itself, wakes the test, and then blocks until
  // `release`.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  // Returns false after 20 s rather than hanging the test.
  bool wait_entered(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};
// A global because the route handlers are plain functions that capture nothing.
Gate gate;

Response slow(RouteCall&) {
  gate.pass();
  return json_answer("\"slow\"");
}
Response ping(RouteCall&) { return json_answer("\"pong\""); }
// The body is parsed as a PasswordRequest, so a body without a string "password" gets that
// rejection. The answer reports the raw byte count: {"password":"pw"} gives 17.
Response echo(RouteCall& call) {
  auto body = json_body<PasswordRequest>(call.body, read_password_request);
  if (!body.value) return body.rejection;
  return json_answer("{\"length\":" + std::to_string(call.body.size()) + "}");
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Two threads drive the server's executor.
  boost::asio::thread_pool io{2};
  SharedState state = make_shared_state(Library{}, "/nowhere/orvik.sqlite3", "/nowhere/storage-preference.json",
                                        SecurityPreference{}, {}, ApiServerController{});
  std::shared_ptr<HttpServer> server;
  std::uint16_t port = 0;

  void SetUp() override { gate.reset(); }
  // The gate is opened first, so a blocked handler can finish and `wait_until_ended` does not
  // hang.
  void TearDown() override {
    gate.release();
    if (server) {
      server->shutdown();
      server->wait_until_ended();
    }
  }

  void start(ServerLimits limits = {}) {
    boost::asio::ip::tcp::acceptor listener(io.get_executor());
    boost::asio::ip::tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
    listener.open(any.protocol());
    listener.bind(any);
    listener.listen();
    std::vector<boost::asio::ip::tcp::acceptor> listeners;
    listeners.push_back(std::move(listener));
    std::vector<Route> routes = {
        {"GET", "/ping", ping},
        {"GET", "/slow", slow},
        {"POST", "/echo", echo, true},
    };
    auto router = std::make_shared<const Router>(state, std::move(routes), HostPolicy{"127.0.0.1", ""});
    server = serve_api_server(io.get_executor(), std::move(listeners), router, limits);
    port = server->local_endpoints().at(0).port();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string get(const std::string& target) { return http_request("GET", target, host()); }
  std::string post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {
                                                {"Content-Type", "application/json"}}) {
    return http_request("POST", "/echo", host(), headers, body);
  }
  // A ping on a fresh connection, used to show the server still serves other clients.
  bool answers_ping() {
    HttpClient c(port);
    c.send(get("/ping"));
    auto a = c.read_answer();
    return a && a->body == "\"pong\"";
  }
};

TEST_F(HttpServerTest, KeepAlivePipeliningAndHead) {
  start();
  HttpClient client(port);
  // Three requests in one write come back in order on the one connection.
  ASSERT_TRUE(client.send(get("/ping") + http_request("HEAD", "/ping", host()) + post(R"({"password":"pw"})")));
  auto first = client.read_answer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->header("content-type"), "application/json");
  EXPECT_EQ(first->body, "\"pong\"");
  auto head = client.read_answer(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD reports the 6-byte length of "pong" in quotes but sends no body. Passing `true` stops the
  // client from waiting for those bytes.
  EXPECT_EQ(head->header("content-length"), "6");
  EXPECT_EQ(head->body, "");
  auto third = client.read_answer();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, R"({"length":17})");
  // The connection stays open for more.
  ASSERT_TRUE(client.send(get("/ping")));
  EXPECT_TRUE(client.read_answer());

  // Connection: close is honoured.
  HttpClient once(port);
  once.send(http_request("GET", "/ping", host(), {{"Connection", "close"}}));
  auto closing = once.read_answer();
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->header("connection"), "close");
  EXPECT_TRUE(once.closed_within(5s));
}

TEST_F(HttpServerTest, ContinueOnlyWhenTheBodyIsWanted) {
  start();
  HttpClient client(port);
  std::string body = R"({"password":"pw"})";
  client.send("POST /echo HTTP/1.1\r\nHost: " + host() +
              "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
  // The 100 is parsed as an answer of its own, and only then is the body sent.
  auto interim = client.read_answer();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  client.send(body);
  auto final = client.read_answer();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, 200);

  // A refusal comes instead of the 100: the body is never asked for.
  HttpClient refused(port);
  // There is no Content-Type, so the request is refused with 415 before any body is read. The
  // answer also closes the connection, so the five announced bytes are never read.
  refused.send("POST /echo HTTP/1.1\r\nHost: " + host() +
               "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  auto answer = refused.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 415);
  EXPECT_EQ(answer->header("connection"), "close");
}

TEST_F(HttpServerTest, BodyLimitsAndBrokenBodies) {
  start();
  auto send = [&](const std::string& raw) {
    HttpClient c(port);
    c.send(raw);
    return c.read_answer().value_or(HttpAnswer{});
  };
  // Exactly at the limit the body is read; one byte more is refused unread.
  std::string at_limit = R"({"password":")" + std::string(2'097'152 - 15, 'a') + R"("})";
  ASSERT_EQ(at_limit.size(), 2'097'152u);
  EXPECT_EQ(send(post(at_limit)).body, R"({"length":2097152})");
  HttpAnswer over = send(post(at_limit + " "));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  // Without a length the limit is found while reading.
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: " + host() +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Three chunks of 0x100000 = 1,048,576 bytes add up to 3 MiB, which is over the limit even
  // though no length was declared.
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(send(chunked).status, 413);

  // The expected codes: truncated JSON gives 400, nesting 500 deep gives 400, a number for the
  // password gives 422, a text/plain type gives 415, and a malformed request line gives 400.
  EXPECT_EQ(send(post("{\"password\":")).status, 400);
  EXPECT_EQ(send(post(std::string(500, '[') + std::string(500, ']'))).status, 400);
  EXPECT_EQ(send(post("{\"password\":1}")).status, 422);
  EXPECT_EQ(send(post("{}", {{"Content-Type", "text/plain"}})).status, 415);
  EXPECT_EQ(send("BROKEN\r\n\r\n").status, 400);

  // A body that stops half-way and ends with the client's side of the connection.
  HttpClient half(port);
  // The head declares 100 bytes but only 7 follow before the half-close. The server must answer
  // 400 with the buffering error instead of waiting, and still answer pings afterwards.
  half.send("POST /echo HTTP/1.1\r\nHost: " + host() +
            "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"pass");
  half.shutdown_sending();
  auto cut = half.read_answer();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 400);
  EXPECT_EQ(cut->body.rfind("Failed to buffer the request body: ", 0), 0u) << cut->body;
  EXPECT_TRUE(answers_ping());
}

TEST_F(HttpServerTest, StalledClientsAreCutAndOthersServed) {
  ServerLimits limits;
  // Timeouts of 400 ms, short enough to be reached inside the test.
  limits.head_timeout = 400ms;
  limits.body_timeout = 400ms;
  start(limits);
  // A head trickled byte by byte never finishes in time.
  HttpClient trickle(port);
  std::string head = "GET /ping HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ";
  bool cut = false;
  for (int i = 0; i < 40 && !cut; ++i) {
    // Each step sends one byte of the head and then waits 50 ms for a close. Forty steps take
    // about 2 s, far past the 400 ms head limit. The ping in each step shows the stalled client
    // blocks no one else.
    cut = !trickle.send(std::string(1, head[i % head.size()])) || trickle.closed_within(50ms);
    EXPECT_TRUE(answers_ping());  // everyone else is served meanwhile
  }
  EXPECT_TRUE(cut);
  // A body that stops arriving.
  HttpClient half(port);
  // Declares 9 body bytes but sends only 1.
  half.send("POST /echo HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{");
  EXPECT_TRUE(half.closed_within(5s));
  // An idle keep-alive connection ends too.
  HttpClient idle(port);
  // A connection that never sends anything is closed as well.
  EXPECT_TRUE(idle.closed_within(5s));
}

TEST_F(HttpServerTest, ConnectionCap) {
  ServerLimits limits;
  limits.max_connections = 3;
  start(limits);
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<HttpClient>(port));
    held.back()->send(get("/ping"));
    ASSERT_TRUE(held.back()->read_answer());
  }
  // The fourth waits in the listen queue until a place is free.
  HttpClient waiting(port);
  waiting.send(get("/ping"));
  // With three connections held open the cap is full, so nothing comes back within 300 ms.
  EXPECT_FALSE(waiting.read_answer(false, 300ms));
  // Destroying the last held client closes its socket and frees a place, and the request already
  // sent by the waiting client is then answered.
  held.pop_back();
  auto answer = waiting.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"pong\"");
}

TEST_F(HttpServerTest, StopClosesIdleConnectionsAndWaitsForRequestsInProgress) {
  start();  // the full 60 s limits: an idle connection must not hold up the stop
  HttpClient idle(port);
  idle.send(get("/ping"));
  ASSERT_TRUE(idle.read_answer());
  HttpClient busy(port);
  busy.send(get("/slow"));
  ASSERT_TRUE(gate.wait_entered(1));

  // The stop runs on another thread because `wait_until_ended` blocks for as long as the slow
  // handler is held at the gate.
  auto stopped = std::async(std::launch::async, [&] {
    server->shutdown();
    server->wait_until_ended();
  });
  EXPECT_TRUE(idle.closed_within(10s));
  // New connections are no longer taken.
  HttpClient late(port);
  // The late client passes if any step fails: the connect, the send, or an answer within 300 ms.
  EXPECT_FALSE(late.connected() && late.send(get("/ping")) && late.read_answer(false, 300ms));
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(server->ended());

  gate.release();
  auto answer = busy.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"slow\"");
  // The request in progress is finished, but marked Connection: close.
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(server->ended());
}

// The io pool has only two threads, yet a ping is expected to be answered while 40 handlers sit
// blocked at the gate.
TEST_F(HttpServerTest, BlockedHandlersNeverHoldUpOthers) {
  start();
  // More blocked requests than any fixed pool of threads would have.
  std::vector<std::unique_ptr<HttpClient>> blocked;
  for (int i = 0; i < 40; ++i) {
    blocked.push_back(std::make_unique<HttpClient>(port));
    blocked.back()->send(get("/slow"));
  }
  ASSERT_TRUE(gate.wait_entered(40));
  EXPECT_TRUE(answers_ping());
  gate.release();
  // After the release every blocked client gets its answer.
  for (auto& c : blocked) EXPECT_TRUE(c->read_answer());
}

}  // namespace
}  // namespace orvik::api
