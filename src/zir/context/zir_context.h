#pragma once
// ZirContext: the whole per-run state of one evaluation of a script, besides
// the syntax tree and the evaluator itself. It holds the run's own settings
// (options, status values, execution mode, evaluation limits) and owns five
// parts, each a class of its own:
//
//   variables()   ScriptVariables   scopes, globals (also per ticker), static
//                                   variables, user functions, script objects
//   chart()       ChartOutput       plots, shapes, text labels, columns
//   parameters()  ScriptParameters  declared parameters, sections, the keys
//                                   marked for optimisation
//   data()        DataSide          bars, fetching, foreign symbols, time
//                                   frames, session layout and rules
//   signals()     SignalsAndTrace   stops, trade delays and prices, trace
//
// What needs more than one part is done here: variables recorded per
// ticker, reserved variables (bars, the script's prices, trade prices,
// options), options that reshape the session layout, trimming bars and the
// variables of their length, stops over the current bars, the raw signals
// for the backtester and the trace lanes of the current bars.
//
// Where a new piece of run state goes: into the part it belongs to (or a
// new part owned here); a handler reaches the parts through CallContext
// (zir/context/call_context.h). Work over whole runs (optimisation grid,
// capital estimate) lives with the run modes and the backtester, not here.
//
// A context serves one evaluation on one thread at a time and takes no lock
// of its own; parallel runs give each worker its own context. It owns its
// maps and lists; bars, arrays and script objects are shared by reference.
//
// Error mechanism of zir_context: operations that can fail THROW
// InterpreterError (zir/error/interpreter_error.h): its Runtime, TypeError and
// InvalidFunctionArguments variants with the texts given at each operation,
// and its TensorError variant for a failing array operation. Lookups that
// find nothing return null or an empty optional; the caller words the error.
// A failed operation leaves the context as it was.
//
// Pointers and references returned by lookups stay valid until the context
// is next changed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/context/chart_output.h"
#include "zir/context/data_side.h"
#include "zir/context/evaluation_limits.h"
#include "zir/context/execution_settings.h"
#include "zir/context/script_parameters.h"
#include "zir/context/script_variables.h"
#include "zir/context/signals_and_trace.h"

namespace zir {

class SharedStatementValues;  // zir/interpreter/shared_statements.h

class ZirContext {
 public:
  explicit ZirContext(Device device = Device::Cpu);
  // A context that fetches its bars from `provider`.
  explicit ZirContext(std::shared_ptr<DataProvider> provider, Device device = Device::Cpu);

  ZirContext(const ZirContext&) = delete;
  ZirContext& operator=(const ZirContext&) = delete;
  ZirContext(ZirContext&& other) noexcept;
  ZirContext& operator=(ZirContext&& other) noexcept;
  ~ZirContext();

  Device device() const noexcept { return data_.device(); }

  // --- Evaluation limits (enforced by the evaluator; the grid bound too) -----
  const EvaluationLimits& limits() const noexcept { return limits_; }
  void set_limits(const EvaluationLimits& limits) noexcept { limits_ = limits; }

  // --- The parts --------------------------------------------------------------
  ScriptVariables& variables() noexcept { return variables_; }
  const ScriptVariables& variables() const noexcept { return variables_; }
  ChartOutput& chart() noexcept { return chart_; }
  const ChartOutput& chart() const noexcept { return chart_; }
  ScriptParameters& parameters() noexcept { return parameters_; }
  const ScriptParameters& parameters() const noexcept { return parameters_; }
  DataSide& data() noexcept { return data_; }
  const DataSide& data() const noexcept { return data_; }
  SignalsAndTrace& signals() noexcept { return signals_; }
  const SignalsAndTrace& signals() const noexcept { return signals_; }

  // --- Variables, recorded per current ticker ----------------------------------
  // ScriptVariables::get.
  const Value* get_variable(std::string_view name) const { return variables_.get(PrehashedName(name)); }
  // The same for a name hashed once by a caller that looks it up repeatedly.
  const Value* get_variable(const PrehashedName& name) const { return variables_.get(name); }
  // ScriptVariables::set, recording globals under the current ticker.
  void set_variable(std::string_view name, Value value) { set_variable(PrehashedName(name), std::move(value)); }
  void set_variable(const PrehashedName& name, Value value) {
    const std::optional<PrehashedName> ticker = data_.current_ticker_key();
    variables_.set(name, std::move(value), ticker ? &*ticker : nullptr);
  }
  // ScriptVariables::set_array_element, recording globals under the current
  // ticker.
  void set_array_variable_at_index(std::string_view name, std::size_t index, const Value& value) {
    set_array_variable_at_index(PrehashedName(name), index, value);
  }
  void set_array_variable_at_index(const PrehashedName& name, std::size_t index, const Value& value) {
    const std::optional<PrehashedName> ticker = data_.current_ticker_key();
    variables_.set_array_element(name, index, value, ticker ? &*ticker : nullptr);
  }
  // ScriptVariables::dehot_array.
  static Value dehot_array(const Value& value) { return ScriptVariables::dehot_array(value); }

  // --- Options, status and execution settings ---------------------------------
  const Value* get_option(std::string_view name) const;
  // The same for a name hashed once (the options every run reads).
  const Value* get_option(const PrehashedName& name) const;
  // Stores the option; a segment option or an intraday session option takes
  // effect on the session layout at once (a layout that cannot be built
  // keeps the old one; the option is stored all the same).
  void set_option(std::string name, Value value);
  // The stored option for a built-in that lengthens it in place (ADDROW's
  // rows), or null when none is stored. Only for options the session layout
  // does not read: those change through set_option.
  Value* option_to_extend(std::string_view name);
  const OptionMap& options() const noexcept { return options_; }
  OptionMap options_snapshot() const { return options_; }
  void restore_options_snapshot(OptionMap options);
  ExecutionSettingsSnapshot snapshot_execution_settings() const;
  void apply_execution_settings_snapshot(const ExecutionSettingsSnapshot& snapshot);

  const Value* get_status(std::string_view name) const;
  void set_status(std::string name, Value value);
  // A status value set by the run, else the built-in "isLive", "isPaper" and
  // "mode"; nothing for any other name.
  std::optional<Value> resolve_status(std::string_view name) const;

  ExecutionMode execution_mode() const noexcept { return execution_mode_; }
  void set_execution_mode(ExecutionMode mode) noexcept { execution_mode_ = mode; }

  // The bar a portfolio backtest stands at: its per-bar step sets it before
  // anything else and its close-out sets the last bar; script trade objects
  // take it as the present bar. 0 until then.
  std::size_t current_backtest_bar() const noexcept { return current_backtest_bar_; }
  void set_current_backtest_bar(std::size_t bar) noexcept { current_backtest_bar_ = bar; }

  // Statement values shared with the other runs of the same script over the
  // same bars and options (an optimisation's combinations); none by default.
  // Signal evaluation hands them to the evaluators of its tickers.
  const std::shared_ptr<SharedStatementValues>& shared_statements() const noexcept { return shared_statements_; }
  void set_shared_statements(std::shared_ptr<SharedStatementValues> values) noexcept {
    shared_statements_ = std::move(values);
  }

  // --- Reserved variables -----------------------------------------------------
  // The variable's value over the current bars (price arrays, signal arrays
  // with their defaults, BarCount, ...). Throws Runtime "No current ticker
  // selected", Runtime "{Position size|Filter|Exclude|Position score} not
  // initialized", TypeError "Unsupported variable type".
  Value get_reserved_variable(ReservedVariable variable) const;
  // What a script sees: its own assignment to a price variable when it made
  // one, else get_reserved_variable.
  Value script_reserved_variable(ReservedVariable variable) const;
  // The array script_reserved_variable would give, without copying it, when
  // it is held as it stands: the script's own assignment when that is an
  // array, else Open, High, Low, Close or Volume of the current bars. Null
  // for everything else (script_reserved_variable gives those).
  const Array* script_reserved_array(ReservedVariable variable) const noexcept;
  // Stores a script's assignment after checking its kind. Throws Runtime "No
  // current ticker data", TypeError "{Buy|...} must be an array or scalar",
  // "PositionSize must be a tuple of two arrays (size, method)",
  // InvalidFunctionArguments "PositionSize": "Percentage value must be
  // between -100 and 0", TypeError "Title must be a string", TypeError
  // "MarginDeposit must be a number (collateral per contract, or minus a
  // percent of notional)", TypeError "Unsupported variable type".
  void set_reserved_variable(ReservedVariable variable, Value value);
  // The price array of a price code (0 close, 1 open, 2 high, 3 low, any
  // other the average, or (high + low + close) / 3 without one). Throws
  // Runtime "No current ticker selected" without data.
  static Array compute_trade_price(const BarColumns* data, std::int64_t price_code);
  const std::optional<std::string>& title() const noexcept { return title_; }

  // --- Across parts ---------------------------------------------------------------
  // Drops every bar dated before the cutoff from the bars and from array
  // variables of the same length (globals and their per-ticker records);
  // the current request starts at the cutoff. Throws Runtime "No current
  // ticker selected", "Expected a date-shaped accounting array", and the
  // layout rebuild's error.
  void trim_accounting_before(UtcDateTime cutoff);
  // SignalsAndTrace::apply_stop over the current bars.
  void apply_stop(StopType stop_type, StopMode mode, const Value& amount, ExitAtStop exit_at_stop, bool volatile_,
                  std::int64_t reentry_delay, std::int64_t valid_from, std::int64_t valid_to) {
    signals_.apply_stop(data_.current_data().get(), stop_type, mode, amount, exit_at_stop, volatile_, reentry_delay,
                        valid_from, valid_to);
  }
  // The named arrays of one ticker for the backtester. Throws Runtime "No
  // current ticker data", "Ticker id is out of bounds", "No buy or short
  // signals", "No sell and stop signal, but buy signal is present", "No
  // cover and stop signal, but short signal is present".
  RawSignals get_raw_signals(std::size_t ticker_index) const;
  // SignalsAndTrace::trace_lanes over the current bars.
  std::vector<TraceLane> trace_lanes() const { return signals_.trace_lanes(data_.current_data().get()); }

 private:
  EvaluationLimits limits_;
  OptionMap options_;
  OptionMap status_;
  ExecutionMode execution_mode_ = ExecutionMode::Backtest;
  std::size_t current_backtest_bar_ = 0;
  std::optional<std::string> title_;
  std::shared_ptr<SharedStatementValues> shared_statements_;

  ScriptVariables variables_;
  ChartOutput chart_;
  ScriptParameters parameters_;
  DataSide data_;  // reads options_ (bound in every constructor and move)
  SignalsAndTrace signals_;
};

}  // namespace zir
