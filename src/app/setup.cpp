#include "app/setup.hpp"

#include "api/lifecycle.hpp"
#include "app/commands.hpp"
#include "app/runtime.hpp"
#include "store/instance_lock.hpp"
#include "store/load.hpp"
#include "store/state.hpp"

namespace orvik::app {

Status setup_app(shell::Application& app) {
  ORVIK_TRY_ASSIGN(auto folder, shell::app_data_dir(kAppIdentifier));
  auto database_path = folder / kDatabaseFileName;
  auto storage_preference_path = folder / kStoragePreferenceFileName;

  auto loaded = load_app_state(database_path, storage_preference_path);
  if (!loaded.ok()) {
    if (loaded.error() == kAlreadyRunningText) app.show_setup_failure(loaded.error());
    return loaded.take_error();
  }
  SharedState state = std::move(loaded).value();

  // The application object lives as long as the process; events to the page
  // (e.g. after a change through the local API) go through it.
  ORVIK_TRY_STATUS(store_app_handle(state, AppHandle(&app)));
  manage_state(state);

  // Blocks until an enabled server has bound its address; a failed start is
  // reported by the API itself and never ends setup.
  api::run_api_server(state, Runtime::get().api());

  shell::Window* window = app.main_window();
  if (!window) return {};
  fit_main_window(*window);
  return window->show();
}

}  // namespace orvik::app
