#pragma once
// The two commands through which the window changes and watches the local
// HTTP server.
#include <cstdint>
#include <string>

#include "api/lifecycle.hpp"
#include "json/result.hpp"
#include "store/state.hpp"

namespace orvik::api {

// Stops the server, starts the new settings when they enable it, saves them
// and only then puts them in force; each failure brings the previous server
// back (when it was enabled) and is kept as the last error.
Result<ApiServerStatus> configure_api_server(const SharedState& state, const ApiRuntime& runtime, bool enabled,
                                             std::string interface, std::uint16_t port);

// The settings in force, whether a server runs and the last error; a server
// that stopped by itself is noticed here.
Result<ApiServerStatus> get_api_server_status(const SharedState& state);

}  // namespace orvik::api
