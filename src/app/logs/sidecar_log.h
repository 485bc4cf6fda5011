#pragma once
// The log files of the sidecars (twslink, futulink, zirserve) and of the
// application itself: plain-text sliding logs in one folder, each written
// by a thread of its own.
//
// Folder: "log" in the engine home (common/file_io.h, quenlor_home(): its
// QUENLOR_HOME or ~/.quenlor), "/tmp/.quenlor/log" without one; made on
// every call of log_dir(). The file of a name is "<name>.log" in it:
// "ibtws", "futu_opend" (the bridges' output), "zir_mcp" (zirserve's own
// event log), "quenlor_backend", "quenlor_frontend" (the application log,
// app_logging.h).
//
// A record: "[" + the local time in RFC 3339 form with microseconds and
// offset + "] " + the caller's text with its trailing white space removed +
// "\n". Inner line breaks stay: the lines after the first carry no stamp
// and belong to the record (continuation lines).
//
// A caller never blocks on the disk and never fails because of logging.
// Each file has one writer thread ("app-log-writer") fed by a bounded queue
// that callers only try to send to: at most 4096 queued commands and
// 4194304 bytes of queued text per file, at most 262144 bytes per record
// (the text's length + 64), so caller text of at most 262080 bytes. What
// does not fit is dropped and counted, and after its next command the
// writer writes one record of its own into the file:
//   "LOG_OVERLOAD dropped N newest records (queue limit 4096 records /
//    4194304 bytes; record limit 262144 bytes)"
// The writer takes what is queued in one go and writes the records of
// consecutive appends with one write(2), before it carries out the
// commands after them: a record waits for no later one, and nothing is
// synced to the disk. The commands it has taken count as queued until it
// carries them out. Record buffers go back to the senders for reuse.
//
// Sliding window: records older than the window (one day for every caller)
// are pruned from the file, at most once every 600 seconds while it is
// written (a writer's first record prunes) and whenever asked. A prune
// copies the records it keeps to "<stem>.<uuid>.prune" beside the file
// (created exclusively, 0600, then given the file's permissions) and
// renames it over the file; a file whose records are all in the window is
// left untouched. Lines without a stamp belong to the record above them;
// those before the first stamp are kept.
//
// Every line written through append_line, append_sliding_log_line and
// append_event passes the application log's redaction first
// (redaction.h: redact_application_line), sidecar output included.
//
// Errors: log_dir and app_log_path throw std::runtime_error with the text
// of the folder's creation failure; nothing else reports to its caller.
// Write and prune failures print "Failed to write app log {path}: {error}"
// or "Failed to prune app log {path}: {error}" on standard error; the file
// is opened again for the next record. A log path that is not a regular
// file (a FIFO, a device) is never written to.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::app {

inline constexpr std::size_t kLogQueueCommands = 4096;
inline constexpr std::uint64_t kLogQueueBytes = 4194304;
inline constexpr std::uint64_t kLogRecordBytes = 262144;
inline constexpr std::uint64_t kLogRecordAllowance = 64;
inline constexpr std::chrono::seconds kLogPruneSpacing{600};
inline constexpr std::chrono::seconds kLogRetention{86400};

std::filesystem::path log_dir();
std::filesystem::path app_log_path(std::string_view name);

// One file's writer: shared by every caller of its path, it lives until
// the process ends (the registry keeps it).
class LogWriter;

// The writer of `path`, made on first use; nothing when its thread cannot
// be started.
std::shared_ptr<LogWriter> writer_for(const std::filesystem::path& path);

// Queues `text` as a record of `path` with the one-day window.
void append_line(const std::filesystem::path& path, std::string_view text);
// The same with a window of the caller's.
void append_sliding_log_line(const std::filesystem::path& path, std::string_view text, std::chrono::seconds window);
// "<kind> <message>", as append_line.
void append_event(const std::filesystem::path& path, std::string_view kind, std::string_view message);
// Records of one file queued together: each is made as append_line makes
// it (redacted, trimmed, stamped when added) and counted against the same
// bounds, but they go to the writer as one command, when flush() is called,
// when the batch holds kLogBatchBytes, or when the batch goes. For a caller
// with many lines at once (a bridge's output): one lock and at most one
// wake-up of the writer per batch instead of per line. Not thread-safe.
inline constexpr std::size_t kLogBatchBytes = 64 << 10;
class LogBatch {
 public:
  explicit LogBatch(const std::filesystem::path& path, std::chrono::seconds window = kLogRetention);
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  void add(std::string_view text);
  void flush();

 private:
  std::shared_ptr<LogWriter> writer_;
  std::chrono::seconds window_;
  std::string records_;
  std::uint64_t count_ = 0;
};

// Asks the writer to prune now; a full queue drops the request uncounted.
void prune_sliding_log_file(const std::filesystem::path& path, std::chrono::seconds window);

// True when every writer has done everything queued before this call
// within `timeout`.
bool flush_logs(std::chrono::milliseconds timeout);

// Deletes the files "<name>_*.log" of the log folder last changed longer
// than `max_age` ago, for each name given; "<name>.log" itself is never
// touched. Silent.
void cleanup_old_logs(const std::vector<std::string>& names, std::chrono::seconds max_age);

// "len=N hex=..." of the first 64 bytes, "..." after them when there are more.
std::string preview_bytes(std::span<const std::byte> bytes);

// ---- the parts below are the writers' own, exposed for tests and fuzzing

// The stamp of a record written now, without its brackets.
std::string log_stamp_now();

// An instant read from a record's stamp.
struct LogInstant {
  std::int64_t seconds = 0;  // since 1970, UTC
  std::int32_t nanos = 0;
  auto operator<=>(const LogInstant&) const = default;
};

// The RFC 3339 date-time `text` ("2024-03-01T14:30:00.5+01:00", any offset
// or "Z", "T", "t" or a space between date and time); nothing when it is not one.
std::optional<LogInstant> parse_log_stamp(std::string_view text);

// The prune's filter over a file's text: whether it holds a record older
// than `cutoff`, and (with `kept`) the lines that stay, byte for byte.
bool filter_log_text(std::string_view text, LogInstant cutoff, std::string* kept);

// For the application log writer (app_logging.h), whose lines were
// redacted just before: queues without redacting again.
void append_redacted_line(const std::filesystem::path& path, std::string_view text, std::chrono::seconds window);

}  // namespace quenlor::app
