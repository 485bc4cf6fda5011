/*
 * Keeps one process-wide sink behind a mutex that both installing a sink and delivering a message
 * take, so each message goes to either the old sink or the new one.
 */
#include "zir/instruments/warnings.h"

#include <mutex>
#include <string>

#include "common/log/log.h"

namespace zir {
namespace {

std::mutex& instrument_warning_mutex() {
  static std::mutex mutex;
  return mutex;
}

InstrumentWarningSink& instrument_warning_sink() {
  static InstrumentWarningSink sink;
  return sink;
}

}  // namespace

InstrumentWarningSink set_instrument_warning_sink(InstrumentWarningSink sink) {
  const std::lock_guard lock(instrument_warning_mutex());
  InstrumentWarningSink previous = std::move(instrument_warning_sink());
  instrument_warning_sink() = std::move(sink);
  return previous;
}

void warn_instruments(std::string_view message) noexcept {
  // Held while the sink runs: a sink must not warn or replace the sink itself, since this mutex is
  // not recursive.
  const std::lock_guard lock(instrument_warning_mutex());
  try {
    if (const InstrumentWarningSink& sink = instrument_warning_sink()) {
      sink(message);
      return;
    }
    quenlor::log::warn(message);
  } catch (...) {
    // A warning that cannot be delivered must not take a lookup down with it.
  }
}

}  // namespace zir
