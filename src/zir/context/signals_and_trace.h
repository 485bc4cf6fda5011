#pragma once
// SignalsAndTrace: the part of a run's context that holds how the script's
// trade signals are to be executed (stops, per-ticker stops of a batch,
// trade delays, default trade prices) and the trace recorder of the
// signals' operands and the user's trace lanes. The signal columns
// themselves (Buy, Sell, ... per bar) travel with the bars (DataSide).
//
// Errors: apply_stop throws InterpreterError (texts there); nothing else
// fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zir/context/bar_columns.h"
#include "zir/context/execution_settings.h"
#include "zir/context/trace_recorder.h"
#include "zir/records/stop_records.h"
#include "zir/value/value.h"

namespace zir {

class SignalsAndTrace {
 public:
  // --- Stops -------------------------------------------------------------------------
  std::vector<StopSettings>& stop_settings() noexcept { return stop_settings_; }
  const std::vector<StopSettings>& stop_settings() const noexcept { return stop_settings_; }
  // Appends one stop (what ApplyStop does): an Integer or Double amount
  // becomes an f64 array of one value per bar of `bars` (shared with the
  // stops before it that gave the same number over as many bars), an Array
  // is kept as it is. Throws TypeError "Invalid amount type" and, for a scalar amount
  // without bars (null), Runtime "No current ticker data"; nothing is
  // appended then.
  void apply_stop(const BarColumns* bars, StopType stop_type, StopMode mode, const Value& amount,
                  ExitAtStop exit_at_stop, bool volatile_, std::int64_t reentry_delay, std::int64_t valid_from,
                  std::int64_t valid_to);
  void set_per_ticker_stop_settings(std::vector<std::vector<StopSettings>> settings) {
    per_ticker_stop_settings_ = std::move(settings);
  }
  const std::vector<std::vector<StopSettings>>& per_ticker_stop_settings() const noexcept {
    return per_ticker_stop_settings_;
  }

  // --- Execution of the signals ------------------------------------------------------
  const TradeDelays& trade_delays() const noexcept { return trade_delays_; }
  void set_trade_delays(const TradeDelays& delays) noexcept { trade_delays_ = delays; }
  const TradePriceFields& trade_price_fields() const noexcept { return trade_price_fields_; }
  void set_trade_price_fields(const TradePriceFields& fields) noexcept { trade_price_fields_ = fields; }

  // --- Trace -------------------------------------------------------------------------
  TraceRecorder& trace() noexcept { return trace_; }
  const TraceRecorder& trace() const noexcept { return trace_; }
  // Switching off also empties the recording.
  void set_trace_enabled(bool enabled) { trace_.set_enabled(enabled); }
  bool trace_enabled() const noexcept { return trace_.enabled(); }
  // User lanes grouped by group when any were recorded; otherwise the
  // operand and signal lanes of Buy, Sell, Short and Cover over `bars` (none
  // without bars). Empty with recording off.
  std::vector<TraceLane> trace_lanes(const BarColumns* bars) const;

 private:
  // The series a number amount becomes, for the last few numbers: a script
  // that calls ApplyStop on every bar of a loop records a stop per call, and
  // each stop's series would otherwise be a new one of the bars' length.
  struct NumberSeries {
    std::uint64_t bits = 0;  // the number's
    Array series;
  };
  static constexpr std::size_t kNumberSeries = 4;  // a loss, a profit, a trailing and an n-bar stop
  std::array<NumberSeries, kNumberSeries> number_series_{};
  std::size_t next_number_series_ = 0;
  std::vector<StopSettings> stop_settings_;
  std::vector<std::vector<StopSettings>> per_ticker_stop_settings_;
  TradeDelays trade_delays_{};
  TradePriceFields trade_price_fields_{};
  TraceRecorder trace_;
};

}  // namespace zir
