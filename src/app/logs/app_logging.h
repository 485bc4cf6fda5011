#pragma once
// The application's own log in two sliding files (sidecar_log.h):
// "quenlor_backend.log" for every event whose target does not begin with
// "webview", "quenlor_frontend.log" for those that do (what the web view
// sends to the log).
//
// init_release_file_logging, once at start-up, before anything logs:
//   1. deletes "quenlor_backend_*.log" and "quenlor_frontend_*.log" older
//      than a day;
//   2. makes both paths; when the folder cannot be made it prints "failed
//      to create Quenlor log directory: {error}" on standard error and
//      returns false (the log kit stays on standard error);
//   3. prunes both files to the last day;
//   4. builds the level filter: QUENLOR_LOG's directives ("info,webview=
//      debug"), or "info" when it is unset or does not read, then
//      "html_parse=warn", "html_scrape=warn", "html_markdown=warn",
//      "webview=debug", "ordano_otel=warn" (a directive that does not read
//      prints "failed to parse logging directive {d}: {error}");
//   5. installs the log kit's output: lines with the time stamp, level,
//      target and source line ("2024-03-01T14:30:00.123Z info quenlor:42
//      Creating app state ..."), redacted once (the kit's pre-redaction
//      step is redact_sensitive, then its own rules: redaction.h), handed to
//      a RedactingSlidingWriter of the file the target chooses.
// A line on disk: "[<local stamp>] <formatted event>".
//
// Never throws; logging never fails the code that logs.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quenlor::app {

inline constexpr std::string_view kBackendLogName = "quenlor_backend";
inline constexpr std::string_view kFrontendLogName = "quenlor_frontend";

// Whether a writer's lines still need the redaction: the log kit's output
// has passed it already (its pre-redaction step is redact_sensitive, then
// its own rules), and a second pass could only mask more of odd lines.
enum class LineRedaction : unsigned char { apply, done_by_log_kit };

// One event's writer: lines as they complete, each redacted
// (redact_application_line, unless the log kit did it; invalid UTF-8 as
// U+FFFD) and appended as a record of its own; flush (and the destructor)
// writes a last line that has no line break.
class RedactingSlidingWriter {
 public:
  explicit RedactingSlidingWriter(std::filesystem::path path, LineRedaction redaction = LineRedaction::apply)
      : path_(std::move(path)), redaction_(redaction) {}
  ~RedactingSlidingWriter() { flush(); }
  RedactingSlidingWriter(const RedactingSlidingWriter&) = delete;
  RedactingSlidingWriter& operator=(const RedactingSlidingWriter&) = delete;
  RedactingSlidingWriter(RedactingSlidingWriter&&) = default;

  // Always takes every byte.
  std::size_t write(std::string_view bytes);
  void flush();

  const std::filesystem::path& path() const { return path_; }

 private:
  void emit(std::string_view line);
  std::filesystem::path path_;
  LineRedaction redaction_;
  std::string pending_;
};

struct SlidingLogMakeWriter {
  std::filesystem::path backend;
  std::filesystem::path frontend;
  LineRedaction redaction = LineRedaction::apply;

  // The frontend file for a target longer than 6 bytes that begins with
  // "webview"; the backend file for every other.
  RedactingSlidingWriter make_writer_for(std::string_view target) const;
};

bool init_release_file_logging();

}  // namespace quenlor::app
