#pragma once
// The command layer: the page's named commands, their arguments read by key
// with fixed kinds, and where each runs. Synchronous commands run one at a
// time, in arrival order, on the runtime's command thread; asynchronous ones
// run as detached tasks on its workers, some handing their body to the pool
// for blocking work, and those that wait on page requests on the runtime's
// network threads. Every call routed here is answered exactly once, through
// its responder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"
#include "library/drafts.hpp"
#include "shell/shell.hpp"
#include "store/records.hpp"
#include "store/state.hpp"

namespace orvik::app {

// Routes one call from the page: false when the name is no command (the shell
// then rejects it with "Command {name} not found"); true otherwise, and the
// call is then answered now or later.
bool invoke_handler(shell::CommandCall&& call);

// The state every command receives. Setup registers it once; until then every
// command that needs it is refused.
void manage_state(SharedState state);
std::optional<SharedState> managed_state();
// Forgets the registered state; only tests use it.
void forget_managed_state();

// One call's arguments, read by key. Every refusal reads
// "invalid args `{key}` for command `{name}`: {reason}".
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  std::string_view command() const { return command_; }

  // The registered state; the arguments are not consulted.
  Result<SharedState> state() const;

  Result<std::string> text(std::string_view key) const;
  Result<OptionalText> optional_text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<std::optional<bool>> optional_flag(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<CsvImporter> csv_importer(std::string_view key) const;
  Result<ArchiveMode> archive_mode(std::string_view key) const;
  Result<BookmarkDraft> bookmark_draft(std::string_view key) const;
  Result<CollectionDraft> collection_draft(std::string_view key) const;
  Result<SavedQueryDraft> saved_query_draft(std::string_view key) const;

 private:
  // The value under `key`, or the missing-key refusal.
  Result<const json::Value*> required(std::string_view key) const;
  Error refusal(std::string_view key, std::string reason) const;
  template <class T, class Reader>
  Result<T> read_required(std::string_view key, Reader reader) const;
  template <class T, class Reader>
  Result<std::optional<T>> read_optional(std::string_view key, Reader reader) const;

  std::string_view command_;
  const json::Value& args_;
};

// An answer: the result's compact JSON text, or the error text.
using Answer = Result<std::string>;

enum class Runs {
  Main,                // on the command thread, one at a time, in arrival order
  Task,                // a detached task on the workers
  TaskOnBlockingPool,  // a task whose body runs on the pool for blocking work
  Network,             // a task that waits on page requests, on a network thread
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  // Reads the arguments in order (the first refusal wins), runs the
  // implementation and writes its result.
  Answer (*body)(const CommandArgs& args);
  // For TaskOnBlockingPool: the text before ": {error}" when the blocking
  // work itself fails, e.g. "Could not lock Orvik".
  std::string_view blocking_failure = {};
  // The arguments carry passwords: every text in them is overwritten once
  // the call is answered.
  bool secret_arguments = false;
};

// The commands built so far.
std::span<const CommandRow> command_table();

// Routes a call through the given table; invoke_handler uses command_table().
bool route(std::span<const CommandRow> table, shell::CommandCall&& call);

}  // namespace orvik::app
