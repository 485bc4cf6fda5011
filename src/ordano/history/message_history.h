#pragma once
// The message history file: the texts sessions were asked to keep, across
// every conversation of the agent home, one JSON line each in
// "history.jsonl" ({"session_id":ID,"ts":SECONDS,"text":TEXT}), fetched
// back one at a time by line offset.
//
// The file is shared by every process of the home: appends and trims hold
// an exclusive flock of the whole file, lookups a shared one (10 attempts,
// 100 ms apart, then they give up). It is kept 0600: a mode found otherwise
// is reset by the next append, as entries hold what users typed.
//
// With `max_bytes` set (0: no limit), an append that leaves the file above
// it drops the oldest whole lines until the file is at most 80 % of the
// limit (never dropping the newest line). The kept lines are written to a
// new file that replaces the old one by rename, so a crash leaves the old
// file or the new one, never a half-written one. The log id names one file:
// its inode mixed with its birth time (else the inode generation the file
// system gives each new inode), below 2^53 and never 0. A replaced file gets
// a new id even where the file system hands it the old file's inode, so
// offsets a client took before a trim, which no longer name the same
// entries, find nothing instead of another entry.
//
// Errors: append_entry throws HistoryError; lookup and history_metadata
// never fail (nothing, or zeros), lookup logging a warning.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordano/config/config.h"
#include "ordano/records/conversation_id.h"
#include "ordano/records/record_rules.h"

namespace ordano::message_history {

// One line of the file. (The protocol's HistoryEntry names the id
// "conversation_id"; this is the file's own form.)
struct HistoryEntry {
  std::string session_id;
  std::uint64_t ts = 0;
  std::string text;

  QUENLOR_RECORD(HistoryEntry,
                 QUENLOR_FIELD(session_id, "session_id"),
                 QUENLOR_FIELD(ts, "ts"),
                 QUENLOR_FIELD(text, "text"))
  bool operator==(const HistoryEntry&) const = default;
};

class HistoryError : public std::runtime_error {
 public:
  HistoryError(int error, const std::string& message) : std::runtime_error(message), error_(error) {}
  // The errno value behind the failure (EWOULDBLOCK for a lock never got).
  int error() const noexcept { return error_; }

 private:
  int error_;
};

struct HistoryMetadata {
  std::uint64_t log_id = 0;  // names the file (see above); 0 without a file
  std::size_t entry_count = 0;
  bool operator==(const HistoryMetadata&) const = default;
};

std::filesystem::path history_filepath(const Config& config);

// Nothing happens with persistence "none". A last line left without its
// line feed (its writer died part way) is ended first, so the entry starts
// a line of its own. The entry is flushed to the disk before it returns.
// Throws HistoryError.
void append_entry(std::string_view text, const ConversationId& conversation_id, const Config& config);

HistoryMetadata history_metadata(const Config& config);
HistoryMetadata history_metadata_for_file(const std::filesystem::path& path);

// The entry at `offset` (lines counted from 0, the oldest first); nothing
// when `log_id` is not 0 and names another file than the one there now.
std::optional<HistoryEntry> lookup(std::uint64_t log_id, std::size_t offset, const Config& config);

}  // namespace ordano::message_history
