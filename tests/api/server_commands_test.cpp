// The two commands over the controller: enabling, moving and disabling the
// server, the roll-backs, and a server that stopped by itself.
#include "api/server_commands.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>

#include "api_fixture.hpp"
#include "store/settings_files.hpp"

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;



// True only if a health request to that port connects and gets status 200 within 5 seconds.
// Nothing accepting, or no answer, gives false.
bool serves(std::uint16_t port) {
  HttpClient c(port);
  if (!c.connected()) return false;
  c.send(http_request("GET", "/api/v1/health", "127.0.0.1"));
  auto a = c.read_answer(false, 5s);
  return a && a->status == 200;
}

// Ends serving from outside, as a failing listener would: the socket listening
// on the port stops accepting.
void break_listener(std::uint16_t port) {
  // Walks every open descriptor of this process. Descriptors that are not sockets fail getsockname
  // and are skipped, so only sockets reach the later checks.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    // SO_ACCEPTCONN separates the listening socket from client sockets connected to the same port,
    // so those clients are left alone.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || !listening) continue;
    if (address.ss_family != AF_INET) continue;
    // shutdown stops accepting but does not close the descriptor, so the server's own handle stays
    // valid while it notices the failure.
    if (ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port) ::shutdown(fd, SHUT_RDWR);
  }
}

// Fixture that drives the configure and status commands against the shared state. TearDown stops
// whatever server a test left running, so the port is free again.
class ServerCommandsTest : public ApiTest {
 protected:
  void TearDown() override { api::stop_api_server(state.api_server.shared->slot); }

  // Passes the interface through to configure_api_server together with the fixture's runtime.
  Result<ApiServerStatus> configure(bool enabled, std::string interface, std::uint16_t port) {
    return api::configure_api_server(state, runtime(), enabled, std::move(interface), port);
  }
  // A failed status read records a test failure and returns a default-built status, so callers can
  // go on checking fields.
  ApiServerStatus status() {
    auto s = api::get_api_server_status(state);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? *s : ApiServerStatus{};
  }
  std::filesystem::path preference_file() const { return dir / "api-server-preference.json"; }
};

// The default status, before any configure, is disabled on localhost:9876, with the url built from
// the interface and port.
TEST_F(ServerCommandsTest, EnableReapplyAndDisable) {
  ApiServerStatus off = status();
  EXPECT_EQ(write_api_server_status(off),
            R"({"enabled":false,"interface":"localhost","port":9876,"running":false,"url":"http://localhost:9876","error":null})");

  std::uint16_t port = free_port();
  // Spaces around the interface are trimmed before it is stored, shown, and used in the url.
  auto on = configure(true, " 127.0.0.1 ", port);
  ASSERT_TRUE(on.ok()) << on.error();
  EXPECT_TRUE(on->running);
  EXPECT_EQ(on->interface, "127.0.0.1");
  EXPECT_EQ(on->url, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(on->error.has_value());
  EXPECT_TRUE(serves(port));
  // The stored preference holds the trimmed interface and the chosen port.
  EXPECT_EQ(*read_api_server_preference(read_file(preference_file())), (ApiServerPreference{1, true, "127.0.0.1", port}));

  // The same settings again: a fresh bind of the same port.
  HttpClient idle(port);
  auto again = configure(true, "127.0.0.1", port);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->running);
  EXPECT_TRUE(idle.closed_within(10s));
  EXPECT_TRUE(serves(port));
  EXPECT_TRUE(status().running);

  // A disable still carries an interface and port. Afterwards nothing serves, and the stored
  // preference says disabled.
  auto disabled = configure(false, "127.0.0.1", port);
  ASSERT_TRUE(disabled.ok()) << disabled.error();
  EXPECT_FALSE(disabled->running);
  EXPECT_FALSE(disabled->error.has_value());
  EXPECT_FALSE(serves(port));
  EXPECT_FALSE(read_api_server_preference(read_file(preference_file()))->enabled);
  EXPECT_FALSE(status().running);
}

// Each refused value must leave the running server and the status error as they were.
TEST_F(ServerCommandsTest, RefusedSettingsChangeNothing) {
  std::uint16_t port = free_port();
  ASSERT_TRUE(configure(true, "127.0.0.1", port).ok());
  struct Case {
    const char* interface;
    std::uint16_t port;
    const char* error;
  };
  // Port 0 is outside 1 to 65535. Text with a scheme, or with a space, is not an interface name.
  const Case cases[] = {
      {"127.0.0.1", 0, "Choose a port between 1 and 65535"},
      {"http://localhost", 9876, "Enter an interface or host name such as localhost, 127.0.0.1, or 0.0.0.0"},
      {"two words", 9876, "Enter an interface or host name such as localhost, 127.0.0.1, or 0.0.0.0"},
  };
  for (const auto& c : cases) {
    auto r = configure(true, c.interface, c.port);
    ASSERT_FALSE(r.ok()) << c.interface;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(serves(port));
  // Refused values are not kept as a status error, unlike the bind failures in the next test.
  EXPECT_FALSE(status().error.has_value());

  // Blanks only mean "localhost".
  auto blank = configure(false, "   ", 9876);
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->interface, "localhost");
}

// Moving to a taken port fails. The previous server keeps serving, the preference file stays byte
// for byte the same, and the bind error is kept in the status.
TEST_F(ServerCommandsTest, AFailedBindBringsThePreviousServerBack) {
  std::uint16_t port = free_port();
  ASSERT_TRUE(configure(true, "127.0.0.1", port).ok());
  std::string before = read_file(preference_file());

  // The port held by squatter makes the bind fail with the address-in-use text.
  Squatter squatter;
  auto moved = configure(true, "127.0.0.1", squatter.port());
  ASSERT_FALSE(moved.ok());
  std::string bind_text =
      "Could not bind the API server to 127.0.0.1:" + std::to_string(squatter.port()) + ": Address already in use";
  EXPECT_EQ(moved.error(), bind_text);
  EXPECT_TRUE(serves(port));
  EXPECT_EQ(read_file(preference_file()), before);
  ApiServerStatus s = status();
  EXPECT_EQ(s.port, port);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.error, OptionalText(bind_text));

  // From a disabled server nothing comes back.
  ASSERT_TRUE(configure(false, "127.0.0.1", port).ok());
  ASSERT_FALSE(configure(true, "127.0.0.1", squatter.port()).ok());
  s = status();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.error, OptionalText(bind_text));
  // A successful change clears the error.
  ASSERT_TRUE(configure(false, "127.0.0.1", port).ok());
  EXPECT_FALSE(status().error.has_value());
}

// When the preference file cannot be written, the new port must not be served, the old server
// keeps serving, and the write error is kept in the status.
TEST_F(ServerCommandsTest, AnUnwritableSettingsFileRollsBack) {
  std::uint16_t port = free_port();
  ASSERT_TRUE(configure(true, "127.0.0.1", port).ok());
  // A folder where the temporary file should go.
  std::filesystem::create_directory(dir / "api-server-preference.tmp");
  std::uint16_t other = free_port();
  auto moved = configure(true, "127.0.0.1", other);
  ASSERT_FALSE(moved.ok());
  // Only the prefix is checked, because the rest of the message carries the file system's error
  // text.
  EXPECT_EQ(moved.error().rfind("Could not write Orvik data: ", 0), 0u) << moved.error();
  EXPECT_FALSE(serves(other));
  EXPECT_TRUE(serves(port));
  ApiServerStatus s = status();
  EXPECT_EQ(s.port, port);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.error, OptionalText(moved.error()));
}

// Breaks the listener from outside, then waits up to 200 × 10 ms = 2 s for the slot to report that
// it ended.
TEST_F(ServerCommandsTest, AServerThatStoppedByItselfIsNoticed) {
  std::uint16_t port = free_port();
  ASSERT_TRUE(configure(true, "127.0.0.1", port).ok());
  ::testing::internal::CaptureStderr();
  break_listener(port);
  for (int i = 0; i < 200 && !state.api_server.shared->slot->ended(); ++i) std::this_thread::sleep_for(10ms);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("Orvik API server stopped unexpectedly: ", 0), 0u) << said;
  // Status is read twice: the unexpected-stop error stays after the first read, and enabled stays
  // true.
  for (int i = 0; i < 2; ++i) {
    ApiServerStatus s = status();
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.error, OptionalText("The API server stopped unexpectedly"));
  }
  // Configuring the same settings again restarts the server and clears the error.
  auto back = configure(true, "127.0.0.1", port);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FALSE(status().error.has_value());
}

// A poisoned settings lock makes both configure and status fail with the same text.
TEST_F(ServerCommandsTest, PoisonedLocks) {
  state.api_server.shared->settings.poison_for_test();
  EXPECT_EQ(configure(false, "localhost", 1).error(), "Orvik API settings lock was poisoned");
  EXPECT_EQ(api::get_api_server_status(state).error(), "Orvik API settings lock was poisoned");
  // A refused setting is refused before any lock is looked at.
  EXPECT_EQ(configure(false, "localhost", 0).error(), "Choose a port between 1 and 65535");
}

}  // namespace
}  // namespace orvik::testing
