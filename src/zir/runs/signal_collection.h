#pragma once
// Turning one evaluated ticker into its signal set: the backtest mode, stop
// precedence and same-bar-exit setting read from the context that evaluated
// the script, the raw signal arrays read from it, warm-up bars cleared, the
// stops cut to the ticker, the state machine run, and everything before the
// start dropped.
//
// Errors: throws InterpreterError (the context's raw-signal errors, "Missing
// signal dates", the stop cut's array error, the state machine's errors).
#include <cstddef>
#include <optional>
#include <vector>

#include "zir/backtest/signal_records.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/context/zir_context.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/records/stop_records.h"

namespace zir {

// Option "__backtest_mode" when it is an Integer from 0 to 5; else 5
// (Rotational) when "__rotational_trading" is true; else Regular.
BacktestMode resolve_backtest_mode(const ZirContext& context);

// The Integer elements 0 to 3 of the Tuple option "__stop_precedence", in
// order; others skipped. Nothing when no element is usable or the option is
// absent or of another kind.
std::optional<std::vector<StopType>> resolve_stop_precedence(const ZirContext& context);

struct CollectedSignals {
  TickerSignals signals;
  std::vector<StopSettings> stop_settings;  // as handed to the state machine
};

// The signals of row `context_index` of the context's bars, with the
// context's stops taken at row `stop_index`. Signals on bars before `start`
// are cleared before the state machine runs when the bars were fetched from
// earlier (`fetch_start` before `start`), and removed afterwards.
// With `share`, the checked bars are taken from it when they are of the same
// arrays (TickerSignals::from_raw_signals).
CollectedSignals collect_ticker_signals(const ZirContext& context, const Ticker& ticker, std::size_t context_index,
                                        std::size_t stop_index, UtcDateTime fetch_start, UtcDateTime start,
                                        SharedGeneratorBars* share = nullptr);

// Removes every signal and same-bar exit dated before the cut-off; the rest
// keep their order.
void trim_signals_before(TickerSignals& signals, UtcDateTime cutoff);

}  // namespace zir
