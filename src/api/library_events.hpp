#pragma once
// What the API does after a change besides answering: the event that tells
// the window to reload, and the background run of the saved-copy queue.
#include "api/router.hpp"
#include "store/state.hpp"

namespace orvik::api {

inline constexpr const char* kLibraryChangedEvent = "orvik://api-library-changed";

// Sends the event (payload null) to the page through the stored application
// handle; nothing when no handle is stored. Never fails towards its caller: a
// failed send is one line on standard error.
void notify_api_library_changed(const SharedState& state);

// Starts a detached run of the pending saved-copy queue where `spawn_network`
// puts it and returns at once; its failure goes to standard error.
void run_background_archive(SharedState state, const Spawner& spawn_network = spawn_on_own_thread);

}  // namespace orvik::api
