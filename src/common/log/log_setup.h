#pragma once
// Set-up of the process-wide logger (common/log/log.h): which level, which
// output. Programs include this once, in main.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"

namespace quenlor::log {

// Where lines go.
enum class Output { standard_error, standard_output, file, callback, formatted_callback };

// Which level each target logs at: a default level and directives
// "target=level" (a target covers the names below it: "quenlor" covers
// "quenlor::timing"; the longest directive that covers a name decides).
// A bare level as a directive sets the default. Directive text: a level
// name (parse_level) or "target=level", surrounding white space ignored;
// a target is one or more of letters, digits, "_", "-", "." and "::".
class Filter {
 public:
  explicit Filter(Level default_level = Level::info) : default_(default_level) {}

  // Adds one directive (a later one for the same target replaces it).
  // False, with the reason in `error`, when the text is not a directive.
  bool add(std::string_view directive, std::string* error = nullptr);
  // A comma-separated list (empty elements skipped): all of it, or nothing
  // and false (the reason naming the element) when any element does not read.
  bool add_list(std::string_view list, std::string* error = nullptr);

  // The filter QUENLOR_LOG describes over `fallback`; `fallback` alone when
  // the variable is unset, empty or does not read (`valid` tells which).
  static Filter from_environment(Level fallback, bool* valid = nullptr);

  Level level_for(std::string_view target) const;
  // The lowest level any target logs at.
  Level lowest() const;
  Level default_level() const { return default_; }

 private:
  Level default_;
  std::vector<std::pair<std::string, Level>> directives_;
};

struct Setup {
  // Level when QUENLOR_LOG is unset or empty (ignored when `filter` is given).
  Level default_level = Level::info;
  // The levels per target; when absent, default_level with the directives
  // of QUENLOR_LOG.
  std::optional<Filter> filter;
  Output output = Output::standard_error;
  // Time stamps in the machine's local time with its offset from UTC
  // (2025-03-01T09:30:00.123+08:00) instead of UTC (2025-03-01T01:30:00.123Z).
  bool local_time = false;
  // Output::file: the file, appended to (created 0600 if missing, with its
  // missing directories 0700); it is not left open in programs started later.
  std::string file_path;
  // Output::callback: receives each finished line (already redacted, without
  // the time stamp and without a line end). Tests and programs that keep an
  // event log of their own use it. Called under the logger's lock.
  std::function<void(Level, std::string_view)> callback;
  // Output::formatted_callback: each event's whole line as a file would get
  // it (time stamp, level, target and line when shown, message and fields),
  // redacted, without a line end, with the event's target. Called under the
  // logger's lock.
  std::function<void(Level, std::string_view target, std::string_view line)> formatted;
  // Lines show "<target>:<line>" after the level.
  bool show_target_and_line = false;
  // Runs on every line before the kit's own redaction (redact.h), which
  // leaves what it has already masked as "<redacted>" or "[REDACTED]".
  std::function<std::string(std::string_view)> pre_redact;
};

// Installs the process-wide logger, replacing the one before. Programs call it
// once at start; tests may call it again. An unrecognised QUENLOR_LOG value
// keeps the default level and is reported once as a warning.
void setup(const Setup& setup);

// The default level from QUENLOR_LOG, or `fallback` when it is unset, empty
// or does not read.
Level level_from_environment(Level fallback);

// Sets the level of every target of the installed logger (QUENLOR_LOG is
// not read).
void set_level(Level level);
// Replaces the levels per target of the installed logger.
void set_filter(const Filter& filter);

// Writes buffered lines out (file output).
void flush();

}  // namespace quenlor::log
