/*
 * Reads the backtest settings out of an evaluated context and turns its raw signal arrays into one
 * ticker's signal set. collect_ticker_signals drives the rest: it masks warm-up bars, cuts the
 * stops, runs the state machine with the resolved mode and precedence, and trims what lies before
 * the start. Option values of an unexpected kind or range are passed over, not reported.
 */
#include "zir/runs/signal_collection.h"

#include <cstdint>
#include <utility>

#include "zir/analysis/warmup_mask.h"
#include "zir/value/value.h"

namespace zir {

BacktestMode resolve_backtest_mode(const ZirContext& context) {
  static const PrehashedName kBacktestMode("__backtest_mode");
  if (const Value* mode = context.get_option(kBacktestMode)) {
    // The range is checked before the cast: a 6 or a -1 does not become a mode but falls through
    // to the rotational option below.
    if (const std::int64_t* number = mode->get_if<std::int64_t>(); number != nullptr && *number >= 0 && *number <= 5) {
      return static_cast<BacktestMode>(*number);
    }
  }
  static const PrehashedName kRotationalTrading("__rotational_trading");
  if (const Value* rotational = context.get_option(kRotationalTrading)) {
    if (const bool* flag = rotational->get_if<bool>(); flag != nullptr && *flag) return BacktestMode::Rotational;
  }
  return BacktestMode::Regular;
}

std::optional<std::vector<StopType>> resolve_stop_precedence(const ZirContext& context) {
  static const PrehashedName kStopPrecedence("__stop_precedence");
  const Value* option = context.get_option(kStopPrecedence);
  if (option == nullptr) return std::nullopt;
  const Tuple* elements = option->get_if<Tuple>();
  if (elements == nullptr) return std::nullopt;
  std::vector<StopType> order;
  for (const Value& element : *elements) {
    const std::int64_t* number = element.get_if<std::int64_t>();
    // A tuple of 2, 7, 0 gives the order 2, 0, while a tuple holding just 7 gives nothing.
    // Repeated numbers are kept as they come.
    if (number != nullptr && *number >= 0 && *number <= 3) order.push_back(static_cast<StopType>(*number));
  }
  if (order.empty()) return std::nullopt;
  return order;
}

void trim_signals_before(TickerSignals& signals, UtcDateTime cutoff) {
  // A signal dated exactly at the cut-off stays.
  const auto keep = [cutoff](const UtcDateTime& time, const TradeSignal&) { return time >= cutoff; };
  signals.signals.retain(keep);
  signals.same_bar_exits.retain(keep);
}

CollectedSignals collect_ticker_signals(const ZirContext& context, const Ticker& ticker, std::size_t context_index,
                                        std::size_t stop_index, UtcDateTime fetch_start, UtcDateTime start,
                                        SharedGeneratorBars* share) {
  RawSignals raw = context.get_raw_signals(context_index);
  // Masking comes before the state machine, so that an entry on a warm-up bar cannot open a
  // position that would change how the signals from the start on are read.
  if (fetch_start < start) mask_warmup_signals(raw.arrays, start);

  std::vector<StopSettings> stops;
  stops.reserve(context.signals().stop_settings().size());
  for (const StopSettings& stop : context.signals().stop_settings()) {
    stops.push_back(get_ith_stop(stop, stop_index, raw.bar_count));
  }
  static const PrehashedName kAllowSameBarExit("AllowSameBarExit");
  const Value* same_bar = context.get_option(kAllowSameBarExit);
  const bool allow_same_bar_exit = same_bar != nullptr && same_bar->get_if<bool>() != nullptr && *same_bar->get_if<bool>();

  // Braced initialisers are evaluated left to right, so the state machine reads the stops before
  // the second element moves them away. Swapping the two members of CollectedSignals would break
  // this.
  CollectedSignals collected{
      TickerSignals::from_raw_signals(ticker, std::move(raw.arrays), stops, resolve_stop_precedence(context),
                                      resolve_backtest_mode(context), allow_same_bar_exit, share),
      std::move(stops)};
  trim_signals_before(collected.signals, start);
  return collected;
}

}  // namespace zir
