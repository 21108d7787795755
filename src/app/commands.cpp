/*
 * Keeps the one registered SharedState behind a mutex, reads a call's JSON arguments by key
 * through typed readers, and turns each implementation's result into JSON text or an error. Every
 * command is a static row: a name, where it runs, a body, and two optional fields for blocking
 * failures and secret arguments. route finds the row by name, moves the call into a job and posts
 * the job to the runtime queue the row names. The job runs the body, turns any exception into an
 * error answer, settles the responder once, and then overwrites secret argument texts.
 */
#include "app/commands.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "api/server_commands.hpp"
#include "app/runtime.hpp"
#include "csv/export.hpp"
#include "csv/import.hpp"
#include "csv/rows.hpp"
#include "json/read.hpp"
#include "library/metadata_refresh.hpp"
#include "library/operations.hpp"
#include "lock/app_lock.hpp"
#include "lock/password.hpp"
#include "retrieval/archive_search.hpp"
#include "retrieval/archive_viewer.hpp"
#include "retrieval/capture.hpp"
#include "retrieval/metadata_fetch.hpp"
#include "retrieval/pending_worker.hpp"
#include "store/records_json.hpp"
#include "store/relocation.hpp"
#include "store/snapshot.hpp"

namespace orvik::app {

// ---- the registered state ----

namespace {
// Guards managed. Each access to managed goes through one of the three functions below, and each
// of them holds this mutex.
std::mutex managed_mutex;
// Empty until manage_state runs, and empty again after forget_managed_state.
std::optional<SharedState> managed;
}  // namespace

void manage_state(SharedState state) {
  std::lock_guard<std::mutex> guard(managed_mutex);
  // A second registration replaces the first; a command that already took its copy keeps the old
  // one.
  managed = std::move(state);
}

std::optional<SharedState> managed_state() {
  std::lock_guard<std::mutex> guard(managed_mutex);
  // Returns a copy made under the lock, so callers use the state without holding managed_mutex.
  return managed;
}

void forget_managed_state() {
  std::lock_guard<std::mutex> guard(managed_mutex);
  managed.reset();
}

// ---- arguments ----

Result<SharedState> CommandArgs::state() const {
  // The registry is read once per call; when nothing is registered the command is refused before
  // any argument is read.
  auto state = managed_state();
  if (!state) {
    return make_error("state not managed for field `state` on command `" + std::string(command_) +
                      "`. You must call `.manage()` before using this command");
  }
  // Moves out of this call's own copy only; the registered state stays in place.
  return std::move(*state);
}

// Every argument error uses this shape, e.g. key "id" on delete_bookmark gives "invalid args `id`
// for command `delete_bookmark`: {reason}".
Error CommandArgs::refusal(std::string_view key, std::string reason) const {
  return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " +
                    reason);
}

Result<const json::Value*> CommandArgs::required(std::string_view key) const {
  // Arguments that are not an object have no keys at all.
  const json::Value* value = args_.find(key);
  // A key that is present with a null value is found here and handed to the reader, which decides
  // whether null is accepted; read_optional treats null as absent instead.
  if (!value) {
    // The reason repeats the command and key, so the full text reads "invalid args `id` for
    // command `delete_bookmark`: command delete_bookmark missing required key id".
    return refusal(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return value;
}

template <class T, class Reader>
Result<T> CommandArgs::read_required(std::string_view key, Reader reader) const {
  // A missing key ends the read here with the refusal above, so the reader never sees an absent
  // value.
  ORVIK_TRY_ASSIGN(const json::Value* value, required(key));
  Result<T> read = reader(*value);
  // The reader's own message becomes the reason, wrapped with the key and command name, so the
  // page can tell which argument had the wrong kind.
  if (!read.ok()) return refusal(key, read.take_error().message);
  return read;
}

template <class T, class Reader>
Result<std::optional<T>> CommandArgs::read_optional(std::string_view key, Reader reader) const {
  const json::Value* value = args_.find(key);
  // A missing key and an explicit null both give an empty optional; only a value that is present
  // and has the wrong kind is refused.
  if (!value || value->is_null()) return std::optional<T>();
  Result<T> read = reader(*value);
  if (!read.ok()) return refusal(key, read.take_error().message);
  return std::optional<T>(std::move(read).value());
}

// Each accessor below fixes one kind through its reader. Required ones refuse a missing key; the
// optional ones accept a missing key or null.
Result<std::string> CommandArgs::text(std::string_view key) const {
  return read_required<std::string>(key, json::read_string);
}

Result<OptionalText> CommandArgs::optional_text(std::string_view key) const {
  return read_optional<std::string>(key, json::read_string);
}

Result<bool> CommandArgs::flag(std::string_view key) const { return read_required<bool>(key, json::read_bool); }

Result<std::optional<bool>> CommandArgs::optional_flag(std::string_view key) const {
  return read_optional<bool>(key, json::read_bool);
}

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
  return read_required<std::uint32_t>(key, json::read_u32);
}

Result<std::uint16_t> CommandArgs::u16(std::string_view key) const {
  return read_required<std::uint16_t>(key, json::read_u16);
}

Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
  return read_required<std::vector<std::string>>(key, json::read_string_list);
}

Result<CsvImporter> CommandArgs::csv_importer(std::string_view key) const {
  return read_required<CsvImporter>(key, [](const json::Value& v) { return read_csv_importer_value(v); });
}

Result<ArchiveMode> CommandArgs::archive_mode(std::string_view key) const {
  return read_required<ArchiveMode>(key, [](const json::Value& v) { return read_archive_mode_value(v); });
}

Result<BookmarkDraft> CommandArgs::bookmark_draft(std::string_view key) const {
  return read_required<BookmarkDraft>(key, read_bookmark_draft_value);
}

Result<CollectionDraft> CommandArgs::collection_draft(std::string_view key) const {
  return read_required<CollectionDraft>(key, read_collection_draft_value);
}

Result<SavedQueryDraft> CommandArgs::saved_query_draft(std::string_view key) const {
  return read_required<SavedQueryDraft>(key, read_saved_query_draft_value);
}

// ---- the command table ----

namespace {

// Non-template overloads beat the template for an exact match, so a snapshot goes through
// snapshot_json rather than to_compact_json.
Answer answer(Result<LibrarySnapshot> result) {
  if (!result.ok()) return result.take_error();
  return snapshot_json(*result);
}

// Any other result type is written as compact JSON.
template <class T>
Answer answer(Result<T> result) {
  if (!result.ok()) return result.take_error();
  return to_compact_json(*result);
}

// A count becomes its decimal text, e.g. 42 gives "42", which is itself valid JSON.
Answer answer(Result<std::uint64_t> count) {
  if (!count.ok()) return count.take_error();
  return std::to_string(*count);
}

// A finished Status answers with the JSON text null, so the page still receives a value.
Answer answer(Status done) {
  if (!done.ok()) return done.take_error();
  return std::string("null");
}

// A row reads the state first, then its JSON arguments in the order listed.
constexpr CommandRow kCommands[] = {
    {"get_snapshot", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       // Reading the state comes first in each row, so an unregistered state is refused before any
       // argument is checked.
       ORVIK_TRY_ASSIGN(auto state, a.state());
       return answer(get_snapshot(state));
     }},
    {"get_security_status", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       return answer(get_security_status(state));
     }},
    {"delete_bookmark", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       return answer(delete_bookmark(state, id));
     }},
    {"update_bookmark_status", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       // Each flag is optional on its own; a missing or null one reaches update_bookmark_status as
       // an empty optional.
       ORVIK_TRY_ASSIGN(auto favorite, a.optional_flag("favorite"));
       ORVIK_TRY_ASSIGN(auto archived, a.optional_flag("archived"));
       return answer(update_bookmark_status(state, id, favorite, archived));
     }},
    {"move_bookmarks_to_collection", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto bookmark_ids, a.text_list("bookmarkIds"));
       // A missing or null collectionId passes an empty optional, not a refusal.
       ORVIK_TRY_ASSIGN(auto collection_id, a.optional_text("collectionId"));
       return answer(move_bookmarks_to_collection(state, bookmark_ids, collection_id));
     }},
    {"record_bookmark_open", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       return answer(record_bookmark_open(state, id));
     }},
    {"save_collection", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto draft, a.collection_draft("draft"));
       return answer(save_collection(state, std::move(draft)));
     }},
    {"delete_collection", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       return answer(delete_collection(state, id));
     }},
    {"save_saved_query", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto draft, a.saved_query_draft("draft"));
       return answer(save_saved_query(state, std::move(draft)));
     }},
    {"delete_saved_query", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       return answer(delete_saved_query(state, id));
     }},
    {"rename_tag", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto old_name, a.text("oldName"));
       ORVIK_TRY_ASSIGN(auto new_name, a.text("newName"));
       return answer(rename_tag(state, old_name, new_name));
     }},
    {"configure_storage", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto directory, a.text("directory"));
       ORVIK_TRY_ASSIGN(auto file_name, a.text("fileName"));
       ORVIK_TRY_ASSIGN(auto overwrite, a.flag("overwrite"));
       // The command name and the implementation differ: configure_storage calls relocate_storage.
       return answer(relocate_storage(state, directory, file_name, overwrite));
     }},
    {"get_archive_html", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       return answer(get_archive_html(state, id));
     }},
    {"export_archive_html", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       ORVIK_TRY_ASSIGN(auto path, a.text("path"));
       return answer(export_archive_html(state, id, path));
     }},
    {"search_archives", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto query, a.text("query"));
       return answer(search_archives(state, query));
     }},
    {"search_archive_terms", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto terms, a.text_list("terms"));
       return answer(search_archive_terms(state, terms));
     }},
    {"save_bookmark", Runs::Network,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto draft, a.bookmark_draft("draft"));
       // Waits on the page's address with no lock held.
       return answer(save_bookmark(state, std::move(draft)));
     }},
    {"fetch_metadata", Runs::Network,
     [](const CommandArgs& a) -> Answer {
       // Reads no state: it works while the app is locked.
       ORVIK_TRY_ASSIGN(auto raw_url, a.text("rawUrl"));
       // Because it never calls a.state(), this row also answers before manage_state has run.
       return answer(fetch_page_metadata(raw_url));
     }},
    {"refresh_metadata", Runs::Network,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       return answer(refresh_metadata(state, id));
     }},
    {"validate_csv_import", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto path, a.text("path"));
       ORVIK_TRY_ASSIGN(auto importer, a.csv_importer("importer"));
       return answer(validate_csv_import(state, path, importer));
     }},
    {"import_csv", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto path, a.text("path"));
       ORVIK_TRY_ASSIGN(auto importer, a.csv_importer("importer"));
       ORVIK_TRY_ASSIGN(auto skip_invalid, a.flag("skipInvalid"));
       return answer(import_csv(state, path, importer, skip_invalid));
     }},
    {"export_csv", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto path, a.text("path"));
       // Passes no id list; export_csv_selection below passes the given ids instead.
       return answer(export_bookmarks_csv(state, path, std::nullopt));
     }},
    {"export_csv_selection", Runs::Main,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto path, a.text("path"));
       ORVIK_TRY_ASSIGN(auto bookmark_ids, a.text_list("bookmarkIds"));
       return answer(export_bookmarks_csv(state, path, std::move(bookmark_ids)));
     }},
    {"lock_app", Runs::TaskOnBlockingPool,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       // If this throws, run_and_settle answers "Could not lock Orvik: {what}" from the row's
       // blocking_failure.
       return answer(engage_app_lock(state));
     },
     "Could not lock Orvik"},
    {"unlock_app", Runs::TaskOnBlockingPool,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto password, a.text("password"));
       // The answer is stored first so the local password copy is overwritten whichever way the
       // call went; the JSON arguments are overwritten later by route, because this row sets
       // secret_arguments.
       Answer unlocked = answer(unlock_with_password(state, password));
       wipe_secret(password);
       return unlocked;
     },
     "Could not unlock Orvik", true},
    {"configure_security", Runs::TaskOnBlockingPool,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto current_password, a.optional_text("currentPassword"));
       ORVIK_TRY_ASSIGN(auto new_password, a.optional_text("newPassword"));
       ORVIK_TRY_ASSIGN(auto timeout_minutes, a.u32("timeoutMinutes"));
       ORVIK_TRY_ASSIGN(auto remove_password, a.flag("removePassword"));
       Answer updated =
           answer(update_security_settings(state, current_password, new_password, timeout_minutes, remove_password));
       // Only passwords that were given are overwritten; absent ones are empty optionals with
       // nothing to wipe.
       if (current_password) wipe_secret(*current_password);
       if (new_password) wipe_secret(*new_password);
       return updated;
     },
     "Could not update Orvik security", true},
    {"configure_api_server", Runs::Task,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto enabled, a.flag("enabled"));
       ORVIK_TRY_ASSIGN(auto interface, a.text("interface"));
       ORVIK_TRY_ASSIGN(auto port, a.u16("port"));
       // Waits for a graceful stop with no time limit; this runs on a worker.
       return answer(api::configure_api_server(state, Runtime::get().api(), enabled, std::move(interface), port));
     }},
    {"get_api_server_status", Runs::Task,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       return answer(api::get_api_server_status(state));
     }},
    {"capture_archive", Runs::Network,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       ORVIK_TRY_ASSIGN(auto id, a.text("id"));
       ORVIK_TRY_ASSIGN(auto mode, a.archive_mode("mode"));
       return answer(archive_bookmark(state, id, mode));
     }},
    {"process_pending_archives", Runs::Network,
     [](const CommandArgs& a) -> Answer {
       ORVIK_TRY_ASSIGN(auto state, a.state());
       // Takes only the state; any other arguments in the call are ignored.
       return answer(drain_pending_archives(state));
     }},
};

// Overwrites every text of a call's arguments, keys included.
void wipe_texts(json::Value& value) {
  // Numbers, booleans and null are left as they are; only string contents are overwritten. For
  // example, {"password":"x"} has both "password" and "x" overwritten.
  switch (value.kind()) {
    case json::Kind::String:
      wipe_secret(value.as_string());
      break;
    case json::Kind::Array:
      for (auto& item : value.as_array()) wipe_texts(item);
      break;
    case json::Kind::Object:
      for (auto& [key, member] : value.as_object()) {
        wipe_secret(key);
        wipe_texts(member);
      }
      break;
    default:
      break;
  }
}

// Calls exactly one of resolve_json or reject, with the JSON text or the error message.
void settle(const shell::ResponderPtr& responder, Answer answer) {
  if (answer.ok()) {
    responder->resolve_json(std::move(answer).value());
  } else {
    responder->reject(answer.take_error().message);
  }
}

// Rethrowing is the only way to get at the exception: a std::exception gives what(), and anything
// else gives "unknown error".
std::string describe_exception(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs a row's body and settles the call with its answer. A body that ends
// abnormally (its locks are poisoned by then) still answers the call, and the
// thread it ran on lives on.
void run_and_settle(const CommandRow& row, const shell::CommandCall& call) {
  // The immediately invoked lambda turns a throw into an Answer, so settle runs once, outside the
  // try block.
  Answer answer = [&]() -> Answer {
    try {
      // CommandArgs keeps a view of row.name and a reference to call.args; both outlive the body
      // because the row is static and the job holds the call.
      return row.body(CommandArgs(row.name, call.args));
    } catch (...) {
      // Example: lock_app throwing runtime_error("disk") answers "Could not lock Orvik: disk",
      // while get_snapshot throwing the same answers "Command get_snapshot failed: disk".
      std::string failure = row.runs == Runs::TaskOnBlockingPool ? std::string(row.blocking_failure)
                                                                 : "Command " + std::string(row.name) + " failed";
      return make_error(failure + ": " + describe_exception(std::current_exception()));
    }
  }();
  settle(call.responder, std::move(answer));
}

}  // namespace

// A view over the static array; it is valid for the whole run.
std::span<const CommandRow> command_table() { return kCommands; }

bool route(std::span<const CommandRow> table, shell::CommandCall&& call) {
  const CommandRow* row = nullptr;
  // A linear scan with exact name comparison; the first row with a matching name wins.
  for (const auto& candidate : table) {
    if (candidate.name == call.name) {
      row = &candidate;
      break;
    }
  }
  // An unknown name returns before the call is moved from, so the shell still holds it and can
  // reject it.
  if (!row) return false;

  // The call moves into the job whole; the row is static.
  auto job_call = std::make_shared<shell::CommandCall>(std::move(call));
  Runtime& runtime = Runtime::get();
  auto job = [row, job_call] {
    run_and_settle(*row, *job_call);
    // Secret texts are overwritten only after settle, so the wipe never delays the answer.
    if (row->secret_arguments) wipe_texts(job_call->args);
  };
  switch (row->runs) {
    case Runs::Main:
      runtime.run_command(std::move(job));
      break;
    case Runs::Task:
      runtime.spawn(std::move(job));
      break;
    case Runs::TaskOnBlockingPool:
      // A worker task whose only step is to hand the job to the blocking pool, so the body never
      // occupies a worker while it blocks.
      runtime.spawn([job = std::move(job), &runtime]() mutable { runtime.spawn_blocking(std::move(job)); });
      break;
    case Runs::Network:
      runtime.spawn_network(std::move(job));
      break;
  }
  // True means the job now owns the call and will answer it.
  return true;
}

// Routes through the built-in table; tests can call route with a table of their own.
bool invoke_handler(shell::CommandCall&& call) { return route(command_table(), std::move(call)); }

}  // namespace orvik::app
