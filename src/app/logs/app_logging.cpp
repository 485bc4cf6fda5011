/*
 * Routes formatted log events into two sliding files. Start-up clears old files, resolves both
 * paths, prunes, builds the filter and then installs a callback in the log kit. For each event
 * that callback makes a short-lived writer for the file its target selects, and the writer cuts
 * the text into lines and appends each one as a record.
 */
#include "app/logs/app_logging.h"

#include <cstdio>
#include <exception>

#include "app/logs/redaction.h"
#include "app/logs/sidecar_log.h"
#include "common/codec/utf8.h"
#include "common/log/log_setup.h"

namespace quenlor::app {

// Text after the last line break waits for a later call: with "ab" pending, writing "c\nd" emits
// "abc\n" and keeps "d". Emitted views point into the buffer, so the consumed part is erased only
// after the loop.
std::size_t RedactingSlidingWriter::write(std::string_view bytes) {
  pending_.append(bytes);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t newline = pending_.find('\n', begin);
    if (newline == std::string::npos) break;
    emit(std::string_view(pending_).substr(begin, newline + 1 - begin));
    begin = newline + 1;
  }
  pending_.erase(0, begin);
  return bytes.size();
}

void RedactingSlidingWriter::flush() {
  if (pending_.empty()) return;
  emit(pending_);
  pending_.clear();
}

void RedactingSlidingWriter::emit(std::string_view line) {
  try {
    const std::string valid = codec::lossy_utf8(line);
    append_redacted_line(path_, redaction_ == LineRedaction::apply ? redact_application_line(valid) : valid,
                         kLogRetention);
  } catch (...) {
    // Logging never fails the code that logs.
  }
}

RedactingSlidingWriter SlidingLogMakeWriter::make_writer_for(std::string_view target) const {
  // "webview" itself and "webview2" both go to the frontend file; "web" goes to the backend.
  const bool webview = target.size() > 6 && target.substr(0, 7) == "webview";
  return RedactingSlidingWriter(webview ? frontend : backend, redaction);
}

bool init_release_file_logging() {
  cleanup_old_logs({std::string(kBackendLogName)}, kLogRetention);
  cleanup_old_logs({std::string(kFrontendLogName)}, kLogRetention);
  SlidingLogMakeWriter files;
  // Holds only while the setup below installs redact_sensitive as pre_redact; without that step,
  // lines would reach disk without it.
  files.redaction = LineRedaction::done_by_log_kit;
  try {
    files.backend = app_log_path(kBackendLogName);
    files.frontend = app_log_path(kFrontendLogName);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to create Quenlor log directory: %s\n", e.what());
    return false;
  }
  prune_sliding_log_file(files.backend, kLogRetention);
  prune_sliding_log_file(files.frontend, kLogRetention);

  log::Filter filter = log::Filter::from_environment(log::Level::info);
  for (const char* directive :
       {"html_parse=warn", "html_scrape=warn", "html_markdown=warn", "webview=debug", "ordano_otel=warn"}) {
    std::string error;
    if (!filter.add(directive, &error)) {
      std::fprintf(stderr, "failed to parse logging directive %s: %s\n", directive, error.c_str());
    }
  }
  try {
    log::Setup setup;
    setup.filter = filter;
    setup.output = log::Output::formatted_callback;
    // Captures the paths by value because the callback outlives this function.
    setup.formatted = [files](log::Level, std::string_view target, std::string_view line) {
      RedactingSlidingWriter writer = files.make_writer_for(target);
      writer.write(line);
      // The line break completes the record, so the writer's destructor finds nothing left to
      // flush.
      writer.write("\n");
    };
    setup.show_target_and_line = true;
    setup.pre_redact = [](std::string_view text) { return redact_sensitive(text); };
    log::setup(setup);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to initialize Quenlor release file logger: %s\n", e.what());
    return false;
  }
  return true;
}

}  // namespace quenlor::app
