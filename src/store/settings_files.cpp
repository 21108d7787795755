#include "store/settings_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>

#include "json/read.hpp"
#include "store/file_writes.hpp"
#include "store/file_reads.hpp"
#include "store/os_error.hpp"
#include "store/private_files.hpp"
#include "json/value.hpp"
#include "store/records_json.hpp"
#include "store/text.hpp"

namespace orvik {

namespace {

// Closes a descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The temporary name of a settings file: its extension replaced by "tmp".
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

// One known key of a record: how its value is read and stored.
struct Field {
  std::string_view key;
  std::function<Status(const json::Value&)> read;
  bool required = false;
};

// Reads a record given as an object (keys in any order, unknown keys skipped,
// repeated keys refused) or as an array of its values in key order, of which
// at least `min_elements` must be given.
Status read_record(const json::Value& v, std::string_view record, std::vector<Field>& fields,
                   std::size_t min_elements) {
  std::string what = "struct " + std::string(record);
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.as_object()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) return make_error(json::duplicate_field(key));
        seen[i] = true;
        ORVIK_TRY_STATUS(fields[i].read(value));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return make_error(json::missing_field(fields[i].key));
    }
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() < min_elements) {
      return make_error(json::invalid_length(
          items.size(), what + " with " + std::to_string(min_elements) +
                            (min_elements == 1 ? " element" : " elements")));
    }
    if (items.size() > fields.size()) {
      return make_error(json::invalid_length(items.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < items.size(); ++i) ORVIK_TRY_STATUS(fields[i].read(items[i]));
    return {};
  }
  return make_error(json::invalid_type(v, what));
}

// Reads a value with `reader` into `target`.
template <class T, class Reader>
std::function<Status(const json::Value&)> into(T& target, Reader reader) {
  return [&target, reader](const json::Value& v) -> Status {
    auto r = reader(v);
    if (!r.ok()) return r.take_error();
    target = std::move(r).value();
    return {};
  };
}

Result<PendingArchive> read_pending_archive(const json::Value& v) {
  PendingArchive entry;
  std::vector<Field> fields{
      {"id", into(entry.id, &json::read_string), true},
      {"mode", into(entry.mode, [](const json::Value& m) { return read_archive_mode_value(m); }), true},
      {"queuedAt", into(entry.queued_at, &json::read_string), true},
  };
  ORVIK_TRY_STATUS(read_record(v, "PendingArchive", fields, 3));
  return entry;
}

// The folder comes first, before the value is encoded: a value that cannot
// be encoded still finds its folder made.
Status create_parent_folder(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec = create_private_folders(path.parent_path());
    if (ec) return make_error("Could not create Orvik data folder: " + ec.message());
  }
  return {};
}

}  // namespace

Status write_settings_file(const std::filesystem::path& path, std::string_view text) {
  ORVIK_TRY_STATUS(create_parent_folder(path));

  const std::filesystem::path tmp = temporary_name(path);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() < 0) return make_error("Could not write Orvik data: " + os_error_text(errno));
  // Settings hold the password hash: a new file is the user's alone, a
  // replaced one keeps its mode (a temporary file left by an earlier run
  // would otherwise lend its own). A file system without modes keeps its way.
  (void)::fchmod(fd.get(), replacement_file_mode(path));

  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("Could not write Orvik data: " + os_error_text(errno));
    }
    if (n == 0) return make_error("Could not write Orvik data: failed to write whole buffer");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return make_error("Could not flush Orvik data: " + os_error_text(errno));
  fd.close();

  // One rename over the old file: the target name is never left empty, even
  // when the move fails.
  Status placed = replace_file(tmp, path);
  if (!placed.ok()) return make_error("Could not finalize Orvik data: " + placed.error());
  return {};
}

Status write_storage_preference(const std::filesystem::path& path, const StoragePreference& preference) {
  if (!is_valid_utf8(preference.data_path)) {
    ORVIK_TRY_STATUS(create_parent_folder(path));
    return make_error("Could not encode Orvik data: path contains invalid UTF-8 characters");
  }
  return write_settings_file(path, to_pretty_json(preference));
}

Status write_security_preference(const std::filesystem::path& path, const SecurityPreference& preference) {
  return write_settings_file(path, to_pretty_json(preference));
}

Status write_pending_archives(const std::filesystem::path& path, const std::vector<PendingArchive>& queue) {
  return write_settings_file(path, to_pretty_json(queue));
}

Status save_api_server_preference(const std::filesystem::path& path, const ApiServerPreference& preference) {
  return write_settings_file(path, write_api_server_preference(preference));
}

std::string write_api_server_preference(const ApiServerPreference& preference) { return to_pretty_json(preference); }

Result<StoragePreference> read_storage_preference(std::string_view text) {
  ORVIK_TRY_ASSIGN(json::Value v, json::parse(text));
  StoragePreference preference;
  std::vector<Field> fields{{"dataPath", into(preference.data_path, &json::read_string), true}};
  ORVIK_TRY_STATUS(read_record(v, "StoragePreference", fields, 1));
  return preference;
}

Result<SecurityPreference> read_security_preference(std::string_view text) {
  ORVIK_TRY_ASSIGN(json::Value v, json::parse(text));
  SecurityPreference preference;  // version 1, 15 minutes, no hash
  std::vector<Field> fields{
      {"version", into(preference.version, &json::read_u32)},
      {"timeoutMinutes", into(preference.timeout_minutes, &json::read_u32)},
      {"passwordHash", into(preference.password_hash, &json::read_optional_string)},
  };
  ORVIK_TRY_STATUS(read_record(v, "SecurityPreference", fields, 0));
  return preference;
}

Result<std::vector<PendingArchive>> read_pending_archives_text(std::string_view text) {
  ORVIK_TRY_ASSIGN(json::Value v, json::parse(text));
  if (!v.is_array()) return make_error(json::invalid_type(v, "a sequence"));
  std::vector<PendingArchive> queue;
  queue.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) {
    ORVIK_TRY_ASSIGN(PendingArchive entry, read_pending_archive(item));
    queue.push_back(std::move(entry));
  }
  return queue;
}

Result<ApiServerPreference> read_api_server_preference(std::string_view text) {
  ORVIK_TRY_ASSIGN(json::Value v, json::parse(text));
  ApiServerPreference preference;  // version 1, disabled, "localhost", 9876
  std::vector<Field> fields{
      {"version", into(preference.version, &json::read_u32)},
      {"enabled", into(preference.enabled, &json::read_bool)},
      {"interface", into(preference.interface, &json::read_string)},
      {"port", into(preference.port, &json::read_u16)},
  };
  ORVIK_TRY_STATUS(read_record(v, "ApiServerPreference", fields, 0));
  return preference;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return make_error(os_error_text(EINVAL));
  RegularFile file = open_regular_file(path);
  // A FIFO, a socket or a device is no settings file.
  if (file.error == kNotRegularFile) return make_error(os_error_text(EINVAL));
  if (file.error != 0) return make_error(os_error_text(file.error));
  Fd fd(file.fd);
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

}  // namespace orvik
