#pragma once
// Set-up of the process-wide logger (common/log/log.h): which level, which
// output. Programs include this once, in main.

#include <functional>
#include <string>
#include <string_view>

#include "common/log/log.h"

namespace quenlor::log {

// Where lines go.
enum class Output { standard_error, standard_output, file, callback };

struct Setup {
  // Level when QUENLOR_LOG is unset or empty.
  Level default_level = Level::info;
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
};

// Installs the process-wide logger, replacing the one before. Programs call it
// once at start; tests may call it again. An unrecognised QUENLOR_LOG value
// keeps the default level and is reported once as a warning.
void setup(const Setup& setup);

// The level from QUENLOR_LOG, or `fallback` when it is unset, empty or not a level.
Level level_from_environment(Level fallback);

// Sets the level of the installed logger (QUENLOR_LOG is not read).
void set_level(Level level);

// Writes buffered lines out (file output).
void flush();

}  // namespace quenlor::log
