#pragma once
// The backtester's capital probe: the facts the minimum-capital estimate
// needs of one instrument after a strategy script has run on it: the last
// usable close and its date, how the script sizes its positions there, and
// how often it enters.
//
// Errors: throws InterpreterError (the signal extraction's errors, Runtime
// "No valid close price for {ticker} in the probe window", the array error
// of an array that cannot be read as f64). Reads the context only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zir/array/array.h"
#include "zir/market/ticker.h"

namespace zir {

class ZirContext;

struct InstrumentSizingProbe {
  Ticker ticker;
  double last_close = 0.0;            // close of the reference bar
  std::size_t bar_count = 0;          // number of close values
  std::optional<std::string> last_date;  // RFC 3339 (UTC) of the reference bar
  // Present together: the script's size and sizing method (0 to 4) at the
  // reference bar.
  std::optional<double> position_size;
  std::optional<std::uint8_t> position_size_method;
  std::size_t buy_bars = 0;    // finite, non-zero Buy values
  std::size_t short_bars = 0;  // finite, non-zero Short values
};

// The elements of any array as f64, flattened row after row.
std::vector<double> tensor_f64(const Array& array);

// The reference bar is the last bar whose close is positive and finite.
InstrumentSizingProbe probe_current_instrument(const ZirContext& context, const Ticker& ticker);

}  // namespace zir
