/*
 * Follows an API change with two actions: an event sent to the window through the application
 * pointer stored in the shared state, and a background drain of the pending saved-copy queue on
 * whatever thread the spawner provides. Failures are reported only on standard error.
 */
#include "api/library_events.hpp"

#include <any>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "retrieval/pending_worker.hpp"
#include "shell/shell.hpp"

namespace orvik::api {

void notify_api_library_changed(const SharedState& state) {
  shell::Application* app = nullptr;
  {
    auto handle = state.app_handle->lock();
    if (!handle.ok() || !(*handle)->has_value()) return;
    // any_cast on a pointer gives null when the stored type differs, so a handle holding anything
    // else sends nothing.
    if (auto* stored = std::any_cast<shell::Application*>(&***handle)) app = *stored;
  }
  // Sent with no lock held.
  if (!app) return;
  Status sent = app->emit_event(kLibraryChangedEvent, "null");
  if (!sent.ok()) std::fprintf(stderr, "Orvik could not notify the UI about an API change: %s\n", sent.error().c_str());
}

void run_background_archive(SharedState state, const Spawner& spawn_network) {
  auto run = [state = std::move(state)] {
    // Only one run works the queue; a second one ends at once with a snapshot.
    auto drained = drain_pending_archives(state);
    if (!drained.ok()) std::fprintf(stderr, "Orvik API background archive failed: %s\n", drained.error().c_str());
  };
  try {
    spawn_network(std::move(run));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Orvik API background archive failed: %s\n", e.what());
  }
}

}  // namespace orvik::api
