// Starting and stopping the server: addresses, bind failures, the start-up
// run, the warning for an address other computers reach, and the slot.
#include "api/lifecycle.hpp"

#include <gtest/gtest.h>
#include <netdb.h>

#include <future>

#include "api_fixture.hpp"

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;



// True when getaddrinfo finds at least one address of that family for the name. The list is freed
// at once, because only success matters.
bool resolves(const char* name, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

// Binds ::1 on port 0 as a probe. Any error in opening or binding returns false, and the IPv6
// cases are then skipped.
bool ipv6_loopback_usable() {
  boost::asio::io_context io;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor a(io);
  a.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) a.bind({boost::asio::ip::make_address("::1"), 0}, ec);
  return !ec;
}

// Sends a health request with Host "localhost" on a new connection and waits up to 5 s. No
// connection, no answer, or a non-200 status each give false.
bool health_on(std::uint16_t port, const char* address = "127.0.0.1") {
  HttpClient c(port, address);
  if (!c.connected()) return false;
  c.send(http_request("GET", "/api/v1/health", "localhost"));
  auto a = c.read_answer(false, 5s);
  return a && a->status == 200;
}

class LifecycleTest : public ApiTest {
 protected:
  // Only the interface and port vary; the first two preference fields are fixed for every start.
  Result<std::unique_ptr<api::RunningServer>> start_on(const std::string& interface, std::uint16_t port) {
    return api::start_api_server(state, ApiServerPreference{1, true, interface, port}, runtime());
  }
};

TEST_F(LifecycleTest, AddressesAndNames) {
  auto literal = start_on("127.0.0.1", 0);
  ASSERT_TRUE(literal.ok()) << literal.error();
  EXPECT_EQ((*literal)->local_endpoints().size(), 1u);
  (*literal)->stop();

  // The reserved .invalid suffix never resolves. Only the "Could not bind ... :9876: " prefix is
  // checked, not the resolver text after it.
  auto unknown = start_on("no-such-host.invalid", 9876);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().rfind("Could not bind the API server to no-such-host.invalid:9876: ", 0), 0u)
      << unknown.error();

  // With the squatter's port already in use, the start fails and the OS message is appended to the
  // bind text.
  Squatter squatter;
  auto taken = start_on("127.0.0.1", squatter.port());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Could not bind the API server to 127.0.0.1:" + std::to_string(squatter.port()) +
                               ": Address already in use");

  if (!ipv6_loopback_usable()) GTEST_SKIP() << "no IPv6 loopback here";
  // Both the bare and the bracketed form are accepted, and the client reaches the server on bare
  // ::1 in either case.
  for (const char* v6 : {"::1", "[::1]"}) {
    std::uint16_t port = free_port();
    auto started = start_on(v6, port);
    ASSERT_TRUE(started.ok()) << v6 << ": " << started.error();
    EXPECT_TRUE(health_on(port, "::1")) << v6;
    (*started)->stop();
  }
}

TEST_F(LifecycleTest, LocalhostListensOnEveryAddressItResolvesTo) {
  if (!resolves("localhost", AF_INET6) || !resolves("localhost", AF_INET) || !ipv6_loopback_usable())
    GTEST_SKIP() << "localhost does not name both loopback addresses here";
  std::uint16_t port = free_port();
  auto started = start_on("localhost", port);
  ASSERT_TRUE(started.ok()) << started.error();
  // One listener for each loopback address.
  EXPECT_EQ((*started)->local_endpoints().size(), 2u);
  EXPECT_TRUE(health_on(port, "127.0.0.1"));
  EXPECT_TRUE(health_on(port, "::1"));
  (*started)->stop();
  // Stopped means the port is free again.
  boost::asio::io_context io;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor again(io);
  again.open(boost::asio::ip::tcp::v4());
  again.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(LifecycleTest, LocalhostBindsEveryAddressOtherNamesTheFirst) {
  using boost::asio::ip::make_address;
  using boost::asio::ip::tcp;
  std::uint16_t port = free_port();
  const tcp::endpoint absent(make_address("192.0.2.1"), port);  // documentation range: on no machine
  const tcp::endpoint v4(make_address("127.0.0.1"), port);
  const tcp::endpoint v6(make_address("::1"), port);
  {
    auto all = api::bind_listeners("LocalHost", {absent, v4, v6}, io.get_executor());
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(all->size(), ipv6_loopback_usable() ? 2u : 1u);
  }
  {
    auto first = api::bind_listeners("my-machine", {absent, v4, v6}, io.get_executor());
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].local_endpoint(), v4);
  }
  // A "localhost" address that is in use fails the start instead of being left out.
  Squatter squatter;
  tcp::endpoint taken(make_address("127.0.0.1"), squatter.port());
  auto clash = api::bind_listeners("localhost", {tcp::endpoint(make_address("::1"), squatter.port()), taken},
                                   io.get_executor());
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error(), "Address already in use");
  // An empty candidate list gets its own error. A list whose only address is not on this machine
  // gets the OS error.
  auto nothing = api::bind_listeners("name", {}, io.get_executor());
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "could not resolve to any address");
  auto none_there = api::bind_listeners("name", {absent}, io.get_executor());
  ASSERT_FALSE(none_there.ok());
  EXPECT_EQ(none_there.error(), "Cannot assign requested address");
}

TEST_F(LifecycleTest, AnAddressOtherComputersReachIsAnnounced) {
  ::testing::internal::CaptureStderr();
  auto loopback = start_on("127.0.0.1", 0);
  ASSERT_TRUE(loopback.ok());
  (*loopback)->stop();
  // A loopback start writes nothing to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  auto everywhere = start_on("0.0.0.0", 0);
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(everywhere.ok()) << everywhere.error();
  (*everywhere)->stop();
  EXPECT_EQ(said.rfind("Orvik API server is listening on 0.0.0.0:", 0), 0u) << said;
  // Exactly one line, ending in a newline and starting with the address. The rest of the text is
  // not checked.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_TRUE(said.ends_with("\n"));
}

TEST_F(LifecycleTest, StartUpRunFollowsTheSettings) {
  // Disabled: nothing listens and nothing is said.
  ::testing::internal::CaptureStderr();
  api::run_api_server(state, runtime());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A disabled setting leaves the slot empty.
  EXPECT_EQ(state.api_server.shared->slot, nullptr);

  // Enabled on a taken port: one line, the error kept, nothing running.
  Squatter squatter;
  ASSERT_TRUE(replace_api_settings(state.api_server, {1, true, "127.0.0.1", squatter.port()}).ok());
  ::testing::internal::CaptureStderr();
  api::run_api_server(state, runtime());
  std::string bind_text =
      "Could not bind the API server to 127.0.0.1:" + std::to_string(squatter.port()) + ": Address already in use";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Orvik API server could not start: " + bind_text + "\n");
  EXPECT_EQ(state.api_server.shared->slot, nullptr);
  // The stored error is the bind text alone, without the "could not start" prefix that the stderr
  // line adds.
  EXPECT_EQ(*read_api_error(state.api_server), OptionalText(bind_text));

  // Enabled on a free port: running, and the error cleared.
  std::uint16_t port = free_port();
  ASSERT_TRUE(replace_api_settings(state.api_server, {1, true, "127.0.0.1", port}).ok());
  api::run_api_server(state, runtime());
  ASSERT_NE(state.api_server.shared->slot, nullptr);
  // A successful start clears the stored error.
  EXPECT_FALSE(read_api_error(state.api_server)->has_value());
  EXPECT_TRUE(health_on(port));

  // Stopping empties the slot, and the port no longer answers health requests.
  api::stop_api_server(state.api_server.shared->slot);
  EXPECT_EQ(state.api_server.shared->slot, nullptr);
  EXPECT_FALSE(health_on(port));
  api::stop_api_server(state.api_server.shared->slot);  // an empty slot: at once
}

TEST_F(LifecycleTest, ADroppedServerShutsDownOnItsOwn) {
  std::uint16_t port = free_port();
  {
    auto started = start_on("127.0.0.1", port);
    ASSERT_TRUE(started.ok());
    EXPECT_TRUE(health_on(port));
  }
  // Dropping does not wait; the listener closes shortly after.
  bool closed = false;
  // Polls up to 100 times, 20 ms apart (about 2 s), until a connect fails.
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !HttpClient(port).connected();
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace orvik::testing
