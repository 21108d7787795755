#pragma once
// One process per library: two processes writing one database would each
// overwrite the other's acknowledged changes from their own persisted copy.
// The settings folder is locked (its files are written whole from memory),
// and so is the database file itself, which two settings folders may name.
// Locks are advisory (flock) and held until the process ends or lets the
// file go; a file that can only be read is locked on a read-only descriptor,
// so a library on a read-only disk still opens.
#include <filesystem>
#include <utility>

#include "json/result.hpp"

namespace orvik {

// The lock file's name in the application data folder.
inline constexpr const char* kInstanceLockFileName = "orvik.lock";

// The error text when another process holds the library.
inline constexpr const char* kAlreadyRunningText =
    "Orvik is already running with this library: close the other Orvik window first";

// Takes an exclusive lock on the lock file in `folder` (created with the folder
// when missing) and holds it until the process ends. Taking it again in the
// same process succeeds; while another process holds it, the call fails with
// `kAlreadyRunningText` at once. In a folder where the lock file cannot be
// made (a read-only disk) there is nothing to lock and the call succeeds.
// Other failures: "Could not lock the Orvik library: {error}".
Status lock_library_for_this_process(const std::filesystem::path& folder);

// The same for the database file at `database`, which exists.
Status lock_database_for_this_process(const std::filesystem::path& database);

// Whether this process holds the database lock taken for `database` (the
// path as it was locked).
bool holds_database(const std::filesystem::path& database);

// An exclusive lock on one open file, let go when the object ends.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  int fd() const { return fd_; }
  bool held() const { return fd_ >= 0; }
  // Hands the descriptor, and the lock with it, to the caller.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Locks the file at `path`, if there is a regular file, for a storage move
// that will replace it: an empty lock when there is no file or this process
// holds it already; `kAlreadyRunningText` when another process holds it.
Result<FileLock> lock_existing_database(const std::filesystem::path& path);

// Locks a file this process has just made (a database under its temporary
// name): nobody else knows it yet, so only a failure of the call refuses it.
Result<FileLock> lock_new_file(int fd);

// Once a locked new file has taken the name `database`: this process holds
// that database through `lock`, in place of whatever it held under the name.
void hold_database(const std::filesystem::path& database, FileLock lock);

// Lets go of the database lock taken for `database` (the library moved away).
void release_database(const std::filesystem::path& database);

}  // namespace orvik
