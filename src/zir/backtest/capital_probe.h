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
#include "zir/capital/sizing_probe.h"
#include "zir/market/ticker.h"

namespace zir {

class ZirContext;

// The elements of any array as f64, flattened row after row.
std::vector<double> tensor_f64(const Array& array);

// The reference bar is the last bar whose close is positive and finite.
InstrumentSizingProbe probe_current_instrument(const ZirContext& context, const Ticker& ticker);

}  // namespace zir
