// The setup step against a fake application: the data folder, the load, the
// registered state and handle, and the window shown only after a good load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <any>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/http_client.hpp"
#include "app/commands.hpp"
#include "app/setup.hpp"
#include "store/instance_lock.hpp"
#include "recording_responder.hpp"
#include "temp_dir.hpp"

namespace orvik::app {
namespace {

using testing::TempDir;

// Only the current monitor reports a work area, 1024x728, while the window starts at 1200x780.
// calls logs size, move and show in the order setup makes them.
class RecordingWindow : public shell::Window {
 public:
  std::vector<std::string> calls;
  // When set, show returns this status; when unset, show succeeds.
  std::optional<Status> show_result;

  std::optional<shell::WorkArea> current_monitor_work_area() override { return shell::WorkArea{0, 0, 1024, 728}; }
  std::optional<shell::WorkArea> primary_monitor_work_area() override { return std::nullopt; }
  std::optional<shell::WorkArea> first_monitor_work_area() override { return std::nullopt; }
  std::optional<shell::Size> inner_size() override { return size; }
  std::optional<shell::Size> outer_size() override { return size; }
  std::optional<shell::Position> outer_position() override { return shell::Position{50, 50}; }
  bool set_inner_size(shell::Size s) override {
    calls.push_back("size");
    size = s;
    return true;
  }
  bool set_outer_position(shell::Position) override {
    calls.push_back("move");
    return true;
  }
  Status show() override {
    calls.push_back("show");
    return show_result ? *show_result : Status();
  }
  shell::Size size{1200, 780};
};

class FakeApplication : public shell::Application {
 public:
  // A test may move the window out, so that main_window returns null.
  std::unique_ptr<RecordingWindow> window = std::make_unique<RecordingWindow>();
  shell::Window* main_window() override { return window.get(); }
  Status emit_event(const std::string&, const std::string&) override { return {}; }
  // Records each failure dialog, so tests can tell which failures are shown to the person.
  void show_setup_failure(const std::string& message) override { failures_shown.push_back(message); }
  std::vector<std::string> failures_shown;
};

// Points XDG_DATA_HOME at the temporary folder, so setup_app makes its app folder there. TearDown
// restores the old value, or unsets it if there was none.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    // Clears any state a previous test registered, so managed_state starts absent.
    forget_managed_state();
  }
  void TearDown() override {
    if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    forget_managed_state();
  }
  std::filesystem::path app_folder() const { return dir_.path() / "com.orvik.bookmarks"; }

  TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(SetupTest, LoadsRegistersFitsAndShows) {
  FakeApplication app;
  Status status = setup_app(app);
  ASSERT_TRUE(status.ok()) << status.error();
  // The 1200x780 window does not fit the 1024x728 work area, so it is resized, then moved, then
  // shown.
  EXPECT_EQ(app.window->calls, (std::vector<std::string>{"size", "move", "show"}));
  EXPECT_TRUE(std::filesystem::exists(app_folder() / "orvik.sqlite3"));

  auto state = managed_state();
  ASSERT_TRUE(state.has_value());
  // The app handle sits behind a lock. The locked value is an optional std::any holding the
  // Application pointer.
  auto handle = state->app_handle->lock();
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE((*handle)->has_value());
  // The three dereferences go from the lock result, through the guard and the optional, to the
  // std::any.
  EXPECT_EQ(std::any_cast<shell::Application*>(***handle), &app);
  handle->release();

  auto responder = std::make_shared<testing::RecordingResponder>();
  // get_snapshot accepts null args; its answer shows the database sits in the XDG app folder.
  ASSERT_TRUE(invoke_handler(shell::CommandCall{"get_snapshot", json::Value(), responder}));
  auto answer = responder->wait();
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_NE(answer->text.find("\"dataPath\":\"" + (app_folder() / "orvik.sqlite3").string() + "\""),
            std::string::npos)
      << answer->text;
}

TEST_F(SetupTest, StartsTheApiServerWhenItsSettingsEnableIt) {
  // A port free a moment ago.
  std::uint16_t port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  // Written before setup_app, so the load finds the server enabled on that port.
  testing::write_file(app_folder() / "api-server-preference.json",
                      R"({"enabled": true, "interface": "127.0.0.1", "port": )" + std::to_string(port) + "}");
  FakeApplication app;
  Status status = setup_app(app);
  ASSERT_TRUE(status.ok()) << status.error();

  testing::HttpClient client(port);
  ASSERT_TRUE(client.connected());
  client.send(testing::http_request("GET", "/api/v1/health", "127.0.0.1"));
  auto health = client.read_answer();
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->body, R"({"locked":false,"status":"ok","version":"v1"})");

  auto call_status = [](const std::string& name, const std::string& args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    EXPECT_TRUE(invoke_handler(shell::CommandCall{name, *json::parse(args), responder}));
    auto answer = responder->wait();
    EXPECT_TRUE(answer && answer->ok);
    return answer ? answer->text : std::string();
  };
  EXPECT_NE(call_status("get_api_server_status", "{}").find(R"("running":true,)"), std::string::npos);
  // Turning the server off through the command stops it and closes the client's open connection.
  std::string off = call_status("configure_api_server",
                                R"({"enabled": false, "interface": "127.0.0.1", "port": )" + std::to_string(port) + "}");
  EXPECT_NE(off.find(R"("running":false,)"), std::string::npos) << off;
  EXPECT_TRUE(client.closed_within(std::chrono::seconds(10)));
}

// With main_window returning null, setup still loads and registers state, but there is no window
// to fit or show.
TEST_F(SetupTest, WithoutAMainWindowNothingIsShown) {
  FakeApplication app;
  auto window = std::move(app.window);
  Status status = setup_app(app);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(window->calls.empty());
  EXPECT_TRUE(managed_state().has_value());
}

TEST_F(SetupTest, AFailedLoadEndsSetupBeforeAnythingIsRegisteredOrShown) {
  // A folder where the database file should be cannot be opened as one.
  std::filesystem::create_directories(app_folder() / "orvik.sqlite3");
  FakeApplication app;
  Status status = setup_app(app);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(app.window->calls.empty());
  EXPECT_FALSE(managed_state().has_value());
  EXPECT_TRUE(app.failures_shown.empty()) << "only standard error tells of other failures";
}

// Another Orvik holds the library: the start ends before anything is read,
// and the person is told in a dialog as well as on standard error.
TEST_F(SetupTest, AnotherRunningOrvikEndsSetupWithADialog) {
  std::filesystem::create_directories(app_folder());
  // A second descriptor with an exclusive flock conflicts even within this process, so setup sees
  // the library as held.
  int other = ::open((app_folder() / kInstanceLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  FakeApplication app;
  Status status = setup_app(app);
  ::close(other);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kAlreadyRunningText);
  EXPECT_EQ(app.failures_shown, std::vector<std::string>{kAlreadyRunningText});
  EXPECT_TRUE(app.window->calls.empty());
  EXPECT_FALSE(managed_state().has_value());
  // No database is created, because the instance check comes before the load.
  EXPECT_FALSE(std::filesystem::exists(app_folder() / "orvik.sqlite3"));
}

TEST_F(SetupTest, AWindowThatCannotBeShownFailsSetup) {
  FakeApplication app;
  // A window that cannot be shown makes setup fail, and setup returns show's error text unchanged.
  app.window->show_result = Status(make_error("no display"));
  Status status = setup_app(app);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no display");
}

}  // namespace
}  // namespace orvik::app
