#pragma once
// The JSON-lines session recorder: one file per session under the agent
// home, "sessions/<year>/<MM>/<DD>/rollout-<YYYY-MM-DD>T<HH-MM-SS>-<id>.jsonl"
// (local time of creation), one compact RolloutLine per line, the session
// metadata first. A resumed session appends to the file it came from and
// never writes a second metadata line.
//
// Writes go through one writer thread over a queue of 256 commands:
// record_items waits only for room in the queue, never for the disk; items
// reach the file in the order their calls entered the queue. The metadata
// line waits for the git details (git_info.h) while the session's items
// queue behind it. flush and shutdown wait until everything queued before
// them is written and synced, and fail when the sync does.
// The writer ends at its first failure or once every copy of the recorder
// is gone (the last copy waits for it to finish writing).
//
// Session folders are created 0700 and session files 0600 (a resumed file
// found readable by others is reset to 0600): recordings hold prompts,
// commands and their outputs.
//
// Errors: RolloutIoError (rollout_error.h), among them
//   "failed to get local time: ..."            the local zone is unknown
//   "failed to queue rollout items: channel closed"      the writer has ended
//   "failed to queue rollout flush: channel closed"
//   "failed waiting for rollout flush: channel closed"   also after a
//        failed sync (the writer logs the cause as it ends)
//   "failed to send rollout shutdown command: channel closed" (also logged)
//   "failed waiting for rollout shutdown: channel closed"   also after a
//        failed sync
// and, reading a file back, "not a regular file" (a pipe, a device),
// "empty session file" and "failed to parse conversation ID from rollout
// file"; the system's errors otherwise.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/process/unique_fd.h"
#include "ordano/config/config.h"
#include "ordano/records/rollout.h"

namespace ordano {

inline constexpr std::size_t kRolloutQueueCapacity = 256;

// What a new session is recorded with.
struct RolloutCreateParams {
  ConversationId conversation_id;
  std::optional<std::string> instructions;
  SessionSource source;
};

// The metadata of a new session as both recorders write it: the id, the
// creation time, the configuration's working directory (with U+FFFD for the
// bytes of a name that is not UTF-8) and model provider, the default
// client's originator and the agent core's version "0.0.0".
SessionMeta build_session_meta(const Config& config, const RolloutCreateParams& params, std::string timestamp);

struct LogFile {
  quenlor::process::UniqueFd file;
  std::filesystem::path path;
  ConversationId conversation_id;
  std::chrono::system_clock::time_point created;
};

// Creates the session's folder and file for `now` in the local time zone.
LogFile create_log_file(const Config& config, const ConversationId& conversation_id,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

class RolloutRecorder {
 public:
  // No line written is longer than `max_line_bytes`, the reader's limit
  // unless told otherwise: an item whose line is longer has its longest
  // texts cut to fit (fit_rollout_line in ordano/records/rollout.h), or is
  // left out when that cannot make it fit; either is logged as a warning.
  // An item with no JSON text (a path in it that is not UTF-8) is left out
  // with a warning as well, and the items after it are still written.
  //
  // A new session file, its metadata line queued first.
  static RolloutRecorder create(const Config& config, const RolloutCreateParams& params,
                                std::size_t max_line_bytes = kMaxRecordingLineBytes);
  // The existing file at `path`, appended to; a missing file is the
  // system's not-found error. A file whose last line was cut short (its
  // writer died mid-line) first gets the line feed that ends that line, so
  // new lines start lines of their own.
  static RolloutRecorder resume(const Config& config, const std::filesystem::path& path,
                                std::size_t max_line_bytes = kMaxRecordingLineBytes);

  boost::asio::awaitable<void> record_items(std::vector<RolloutItem> items) const;
  boost::asio::awaitable<void> flush() const;
  boost::asio::awaitable<void> shutdown() const;
  const std::filesystem::path& get_rollout_path() const;

  // Every item of the file in order, the id of its first metadata line and
  // the path as given. Blank lines are skipped; a line that is not JSON (one
  // that is not UTF-8 included) or not a recording line is skipped with a
  // warning.
  static InitialHistory::FromRecording get_rollout_history(const std::filesystem::path& path);
  // The same over text already read (`path` is only reported).
  static InitialHistory::FromRecording read_rollout_text(std::string_view text, const std::filesystem::path& path);

  struct Inner;

 private:
  explicit RolloutRecorder(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace ordano
