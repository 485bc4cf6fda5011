#pragma once
// The input/output failures of the session recorders and the session store.
//
// A RolloutIoError has a kind, the way the operating system classes its
// errors (not found, permission denied, ...), or Other for the recorders'
// own failures, whose texts are a lower-case lead-in ending in ": " and
// the cause ("failed to queue rollout items: channel closed"). A failure
// that wraps another keeps it as its nested exception
// (std::throw_with_nested), so a caller can walk the chain of causes
// (map_session_init_error in unified_recorder.h does).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ordano {

enum class IoKind {
  Other,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  NotADirectory,
  IsADirectory,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
};

class RolloutIoError : public std::runtime_error {
 public:
  RolloutIoError(IoKind kind, const std::string& message, int os_error = 0)
      : std::runtime_error(message), kind_(kind), os_error_(os_error) {}

  static RolloutIoError other(const std::string& message) { return RolloutIoError(IoKind::Other, message); }
  // The system's error: "Permission denied (os error 13)", its kind from
  // the errno value.
  static RolloutIoError from_errno(int code);

  IoKind kind() const noexcept { return kind_; }
  int os_error() const noexcept { return os_error_; }

 private:
  IoKind kind_;
  int os_error_;
};

IoKind io_kind_of_errno(int code) noexcept;

// The kind of any exception that is an input/output failure: a
// RolloutIoError, or a std::system_error of the system's or the generic
// category (std::filesystem errors included); nothing for every other.
bool io_kind_of(const std::exception& error, IoKind& kind) noexcept;

// The path as a user reads it (its text, not quoted).
std::string display_path(const std::filesystem::path& path);

}  // namespace ordano

namespace ordano {

// Creates `path` with every missing parent, each new folder 0700 (whatever
// the process's file-creation mask); existing folders are left as they are.
// Throws RolloutIoError with the system's error (ENOTDIR for a file in the
// way).
void create_private_directories(const std::filesystem::path& path);

// create_private_directories, then the entry of every folder it made is
// flushed into that folder's parent, so that a power cut cannot take the
// new folders away with what is later written and synced in them. Throws
// RolloutIoError as above, or with the flush's error.
void create_private_directories_durably(const std::filesystem::path& path);

}  // namespace ordano
