#include "app/setup.hpp"

#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "store/load.hpp"
#include "store/state.hpp"

namespace orvik::app {

namespace {

// Starts the local HTTP API when its saved settings enable it, blocking until
// the start has finished; a failed start is reported by the API itself and
// never ends setup. The API is not built yet, so this only brings up the
// runtime it will run on.
void run_api_server_at_setup(const SharedState& state) {
  (void)state;
  (void)Runtime::get();
}

}  // namespace

Status setup_app(shell::Application& app) {
  ORVIK_TRY_ASSIGN(auto folder, shell::app_data_dir(kAppIdentifier));
  auto database_path = folder / kDatabaseFileName;
  auto storage_preference_path = folder / kStoragePreferenceFileName;

  ORVIK_TRY_ASSIGN(SharedState state, load_app_state(database_path, storage_preference_path));

  // The application object lives as long as the process; events to the page
  // (e.g. after a change through the local API) go through it.
  ORVIK_TRY_STATUS(store_app_handle(state, AppHandle(&app)));
  manage_state(state);

  run_api_server_at_setup(state);

  shell::Window* window = app.main_window();
  if (!window) return {};
  fit_main_window(*window);
  return window->show();
}

}  // namespace orvik::app
