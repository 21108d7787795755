// The program's entry: the application context is built on a start-up thread
// with an 8 MiB stack, then the main thread belongs to the shell's event loop
// until the window closes.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

#ifdef ORVIK_ALLOW_AUTOMATION
#include "app/main_loop_probe.hpp"
#endif

namespace orvik::app {
namespace {

constexpr size_t kStartupStackBytes = 8 * 1024 * 1024;

shell::FrontEndAssets front_end_assets() {
  shell::FrontEndAssets assets;
  assets.files = shell::embedded_files();
  assets.global_script_hashes = {std::string(shell::embedded_script_hash())};
  assets.page_script_hashes["/index.html"] = {};
  return assets;
}

// The fixed application context. Everything in it comes from the build; a
// value that does not hold ends start-up.
shell::Config build_context(shell::FrontEndAssets assets) {
  if (assets.files.size() != 3 || !shell::find_asset(assets, "/index.html")) {
    throw std::runtime_error("the embedded front end is incomplete");
  }
  if (assets.global_script_hashes.size() != 1 || assets.global_script_hashes[0].size() != 53) {
    throw std::runtime_error("the script hash is not a SHA-256 source");
  }
  shell::Config config;
  config.identifier = kAppIdentifier;
  config.title = "Orvik — Bookmark library";
  config.inner_size = {1200, 780};
  config.min_size = {640, 480};
  config.start_path = "/index.html";
  config.assets = std::move(assets);
  config.icon_rgba = shell::embedded_window_icon_rgba();
  config.icon_size = shell::kWindowIconSize;
  if (config.icon_rgba.size() != static_cast<size_t>(config.icon_size * config.icon_size * 4)) {
    throw std::runtime_error("the window icon has the wrong size");
  }
  return config;
}

struct StartupJob {
  shell::FrontEndAssets assets;
  std::optional<shell::Config> context;
};

void* build_context_on_thread(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  try {
    job->context = build_context(std::move(job->assets));
  } catch (const std::exception&) {
    // Reported by run as a failed context.
  }
  return nullptr;
}

int run(bool automation) {
  StartupJob job{front_end_assets(), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "The generated Orvik application context failed during its creation\n");
    return 101;
  }

  job.context->allow_automation = automation;
  auto status = shell::run_shell(
      *job.context, [](shell::Application& app) { return setup_app(app); },
      [](shell::CommandCall&& call) { return invoke_handler(std::move(call)); });
  if (!status) {
    std::fprintf(stderr, "error while running Orvik application: %s\n", status.error().c_str());
    return 101;
  }
  return *status;
}

}  // namespace
}  // namespace orvik::app

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  bool automation = false;
#ifdef ORVIK_ALLOW_AUTOMATION
  // A test build started by WebKitWebDriver lets the session drive its window;
  // the released program takes no options.
  for (int i = 1; i < argc; ++i) automation = automation || std::string(argv[i]) == "--automation";
  // The window benchmark's record of main-loop stalls.
  if (const char* probe = std::getenv("ORVIK_MAIN_LOOP_PROBE"); automation && probe) {
    orvik::app::start_main_loop_probe(probe);
  }
#endif
  int status = orvik::app::run(automation);
  // No shutdown step: work still running on other threads ends with the process.
  std::fflush(nullptr);
  std::_Exit(status);
}
