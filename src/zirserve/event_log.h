#pragma once
// zirserve's event log: one line per request read, reply written and parse
// error met, keeping the last 24 hours, at the path QUENLOR_ZIR_MCP_LOG names
// (no log when it is unset).
//
// Line format:   [2024-03-01T09:30:00.123+08:00] REQUEST {"jsonrpc":"2.0",...}
// The time is local with its offset, fractional seconds only as far as
// needed (none, 3, 6 or 9 digits); the kind is REQUEST, RESPONSE,
// ERROR_RESPONSE or ERROR; trailing white space is dropped and a line break
// inside a message is written as \n.
//
// Secrets: a request line is logged as redact_mcp_line gives it (the token
// members of "auth/set" masked as "[redacted]", in both of its forms), and
// every message, replies included, then passes the system's secret
// redaction (values of keys naming tokens, keys, passwords, authorization;
// bearer tokens).
//
// Growth: each event is appended as one line. Entries older than the window
// go when the oldest entry of the file has been expired for longer than the
// prune slack: the entries still inside the window, and the new one, are
// then written to a temporary file that replaces the log, so an append never
// rewrites the file and a rewrite happens at most about once per slack. The
// old file is streamed through, a line's head at a time, so pruning a large
// log takes no more memory than a small one.
// After the clock was set back the first entry is no longer the oldest: while
// it lies more than the slack ahead of the clock, the file is rewritten at
// most once per slack all the same.
//
// Safety: the log is opened only when it is a regular file, and without
// waiting (a named pipe at the path would hold every event until some process
// opened its other end): anything else loses the event with "zirserve: failed
// to open request log: not a regular file". The file is created 0600 and
// missing folders 0700; one lock inside the process and an flock on
// "<path>.lock" between processes keep every append and every rewrite whole. The lock between processes is waited for
// at most EventLogSettings::lock_timeout: past it the event is lost with the
// write diagnostic, so another process that keeps the lock cannot stall the
// server.
//
// Errors: record never throws and never stops the caller; failures become
// ERROR diagnostics ("zirserve: failed to create log directory: ...",
// "zirserve: failed to open request log: ...", "zirserve: failed to write
// request log: ...") and the event is lost.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zirserve {

using SystemTime = std::chrono::system_clock::time_point;

struct EventLogSettings {
  std::filesystem::path path;
  std::chrono::seconds window{86'400};
  std::chrono::seconds prune_slack{15 * 60};
  // How long an event waits for another process's hold on the log.
  std::chrono::milliseconds lock_timeout{2000};
  // The wall clock (tests replace it).
  std::function<SystemTime()> clock;
};

class EventLog {
 public:
  explicit EventLog(EventLogSettings settings);

  // The log QUENLOR_ZIR_MCP_LOG names, or null when it is unset or not UTF-8.
  static std::shared_ptr<EventLog> from_environment();

  // Adds one entry (kind, a blank, the message). Thread-safe; never throws.
  void record(std::string_view kind, std::string_view message);

  const std::filesystem::path& path() const { return settings_.path; }

 private:
  void record_locked(std::string_view kind, std::string_view message);

  EventLogSettings settings_;
  std::mutex mutex_;
  // When this log last looked through a file whose first entry lies ahead
  // of the clock.
  std::optional<SystemTime> last_unordered_rewrite_;
};

// The text under which an input line is logged: its compact JSON with the
// members "access_token", "refresh_token", "token" and "password" of an
// "auth/set" message's params object replaced by "[redacted]" (in the array
// form, every element after the e-mail); "malformed len=<bytes>" for a line
// that is not JSON.
std::string redact_mcp_line(std::string_view line);

// The instant of an entry's bracketed RFC 3339 time stamp, or nothing.
std::optional<SystemTime> parse_log_timestamp(std::string_view line);

// A local RFC 3339 time stamp, "2024-03-01T09:30:00.500+08:00", with the
// fraction written with 3, 6 or 9 digits, only when not zero.
std::string format_log_timestamp(SystemTime time);

}  // namespace zirserve
