#pragma once
// ZirContext: the whole per-run state of one evaluation of a script, besides
// the syntax tree and the evaluator itself: variable scopes and globals,
// static variables, user functions, script objects, reserved variables over
// the current bars, options and status, parameters with the optimisation
// grid, plots and exploration columns, stops, the trace recorder and the
// evaluation limits; and the data side: the current ticker or ticker batch
// fetched through one DataProvider with a request cache and progress
// reports, date ranges, alignment and trimming, foreign symbols and saved
// price arrays, time-frame switches, the raw signals for the backtester, the
// session-segment layout of the indicator engine and the intraday session
// rules.
//
// Fetching blocks the calling thread until the bars are in place; the misses
// of a batch are fetched concurrently on a small bounded pool of plain
// threads (concurrent_fetch.h explains why not the TBB pool), results taken
// in request order. A fetch operation installs the new ticker, request and
// bars together and only when it succeeds: a failed fetch leaves the
// context as it was.
//
// A context serves one evaluation on one thread at a time and takes no lock
// of its own; parallel runs give each worker its own context. It owns its
// maps and lists; bars, arrays and script objects are shared by reference.
//
// Names: variables, options, status values and object keys compare byte for
// byte (the parser has already made the spelling of each identifier
// uniform); user-function names match in upper case and static-variable
// names in lower case.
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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/array/array.h"
#include "zir/context/bar_columns.h"
#include "zir/context/concurrent_fetch.h"
#include "zir/context/data_records.h"
#include "zir/context/evaluation_limits.h"
#include "zir/context/execution_settings.h"
#include "zir/context/fetch_progress.h"
#include "zir/context/request_cache.h"
#include "zir/context/name_hash.h"
#include "zir/context/trace_recorder.h"
#include "zir/context/user_function.h"
#include "zir/market/data_provider.h"
#include "zir/parser/syntax_tree.h"
#include "zir/records/column_data.h"
#include "zir/records/indicator_instance.h"
#include "zir/records/param_registry.h"
#include "zir/records/plot_records.h"
#include "zir/records/stop_records.h"
#include "zir/ta/session_segmentation.h"
#include "zir/ta/ta_lib.h"
#include "zir/value/value.h"

namespace zir {

using VariableMap = NameMap<Value>;

// One call of a user function.
struct LocalScope {
  VariableMap variables;  // the call's locals, parameters included
  NameSet global_names;   // read and written in the global variables instead
};

// The open script section (_SECTION_BEGIN .. _SECTION_END).
struct SectionContext {
  std::string name;
  std::vector<std::string> param_names;  // parameters registered inside it
};

// Global variables recorded per ticker: name -> ticker display text -> value.
using TickerGlobals = NameMap<NameMap<Value>>;

class ZirContext {
 public:
  explicit ZirContext(Device device = Device::Cpu);
  // A context that fetches its bars from `provider`.
  explicit ZirContext(std::shared_ptr<DataProvider> provider, Device device = Device::Cpu);

  ZirContext(const ZirContext&) = delete;
  ZirContext& operator=(const ZirContext&) = delete;
  ZirContext(ZirContext&&) noexcept;
  ZirContext& operator=(ZirContext&&) noexcept;
  ~ZirContext();

  Device device() const noexcept { return device_; }

  // --- Evaluation limits (enforced by the evaluator; the grid bound here) ----
  const EvaluationLimits& limits() const noexcept { return limits_; }
  void set_limits(const EvaluationLimits& limits) noexcept { limits_ = limits; }

  // --- Scopes and variables ------------------------------------------------
  // A new innermost scope with no variables.
  void push_scope(NameSet global_names);
  // Removes the innermost scope and returns its variables; nothing (and no
  // change) without a scope.
  std::optional<VariableMap> pop_scope();
  std::size_t scope_depth() const noexcept { return scopes_.size(); }

  // The innermost scope's variable (unless the name is declared global
  // there), else the global one; enclosing scopes are never consulted. Null
  // when neither holds the name.
  const Value* get_variable(std::string_view name) const { return get_variable(PrehashedName(name)); }
  // The same for a name hashed once by a caller that looks it up repeatedly.
  const Value* get_variable(const PrehashedName& name) const;
  // Stores in the innermost scope, or in the globals without a scope or for
  // a name declared global (also recorded per ticker when a ticker is
  // current). When the name's current value is an ObjectRef, that object is
  // removed from the object store first. Cannot fail.
  void set_variable(std::string_view name, Value value) { set_variable(PrehashedName(name), std::move(value)); }
  void set_variable(const PrehashedName& name, Value value);

  // Writes one element of an array variable. The first write turns an Array
  // into a HotArray: f32/f64 arrays as f64 in values_f, u8/i64 arrays as i64
  // in values_i; later writes edit the lists. An Integer goes into either
  // kind, a Double only into a float one. Throws TypeError "Variable is not
  // an array" (missing or not an array), TypeError "Unsupported dtype" (other
  // element types, other value kinds, a Double into an integer array),
  // Runtime "Index {i} out of bounds for array of length {n}", and the array
  // error of a read-out (an array that is not rank 1).
  void set_array_variable_at_index(std::string_view name, std::size_t index, const Value& value) {
    set_array_variable_at_index(PrehashedName(name), index, value);
  }
  void set_array_variable_at_index(const PrehashedName& name, std::size_t index, const Value& value);
  // An Array unchanged (shared); a HotArray rebuilt as an Array of its dtype.
  // Throws TypeError "Unsupported dtype" or "Expected array value".
  static Value dehot_array(const Value& value);

  const VariableMap& globals() const noexcept { return globals_; }
  const TickerGlobals& ticker_globals() const noexcept { return ticker_globals_; }

  // --- Static variables (names matched in lower case) --------------------
  const Value* static_var(std::string_view name) const;
  void set_static_var(std::string_view name, Value value);
  // "prefix*" removes every entry whose key starts with the lower-cased
  // prefix ("*" alone removes all); any other pattern at most the one entry.
  void remove_static_vars(std::string_view pattern);

  // --- User functions (names matched in upper case) ----------------------
  // Replaces an earlier function of the same name.
  void register_function(std::string_view name, UserFunction function);
  // Shared, so that a call keeps its body alive even if the body redefines
  // the function.
  std::shared_ptr<const UserFunction> get_function(std::string_view name) const;

  // --- Script objects -------------------------------------------------------
  // Files the object under "{name}_{counter}", or under its name when that
  // begins with "*"; an existing key keeps its object and is returned as is.
  std::string store_object(const ObjectHandle& object);
  // Files the object under exactly `name`, replacing any object there.
  std::string store_global_object(const ObjectHandle& object, std::string name);
  // Null when no object is filed under the key.
  ObjectHandle get_object(std::string_view key) const;
  std::uint64_t object_counter() const noexcept { return object_counter_; }

  // --- Current bars -----------------------------------------------------------
  // Installs the bars a script runs over, with the current ticker's display
  // text (absent for a batch; the ticker becomes a plain symbol of that
  // text). Drops the script's price reassignments, forgets the current
  // request and ticker batch (they no longer describe the bars) and rebuilds
  // the session-segment layout (a failure of that rebuild keeps the old
  // layout and is not reported).
  void install_current_data(std::shared_ptr<const BarColumns> data, std::optional<std::string> ticker_text);
  void clear_current_data();
  // Null when no bars are installed.
  const std::shared_ptr<const BarColumns>& current_data() const noexcept { return current_data_; }
  const std::optional<std::string>& current_ticker_text() const noexcept { return current_ticker_text_; }
  // The ticker the script runs over (after a batch: its first ticker).
  const std::optional<Ticker>& current_ticker() const noexcept { return current_ticker_; }
  // The batch of the last set_current_tickers, in call order.
  const std::optional<std::vector<Ticker>>& current_tickers() const noexcept { return current_tickers_; }
  // The request of the current bars (after a batch: its last ticker's).
  const std::optional<DataRequest>& current_request() const noexcept { return current_request_; }

  // --- Data provider and fetching ------------------------------------------------
  const std::shared_ptr<DataProvider>& data_provider() const noexcept { return provider_; }
  void set_data_provider(std::shared_ptr<DataProvider> provider) noexcept { provider_ = std::move(provider); }
  // How many fetches of one batch or preload run at once (default 8; 0
  // counts as 1).
  std::size_t max_concurrent_fetches() const noexcept { return max_concurrent_fetches_; }
  void set_max_concurrent_fetches(std::size_t count) noexcept { max_concurrent_fetches_ = count; }

  // Whether regular-trading-hours bars are asked for: false for a current
  // futures ticker; else option "__use_rth_override" when it is a Boolean;
  // else true for daily and longer bars.
  bool resolve_use_rth(BarSize bar_size) const;
  // Option "__adjust_type_override": Integer 0 None, 2 SplitAndDividend;
  // anything else (absent, another integer, another kind) Split.
  AdjustType backtest_adjust_type() const;

  // Makes one ticker current: its request (zone "US/Eastern") is served from
  // the request cache or fetched and cached; ticker, request and 1-D bars are
  // installed together, the script's price reassignments dropped and the
  // session-segment layout rebuilt; a fetch (not a cache hit) is reported as
  // progress once the bars are in place. Throws the provider's error (the
  // context unchanged), Runtime "No data provider" when a fetch is needed
  // without one, and the layout rebuild's error (the bars already
  // installed, no progress reported).
  void set_current_ticker(Ticker ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size);
  // Makes a batch current as rows of one 2-D data set: one request per
  // ticker (zone of the ticker's contract; the first ticker decides the
  // futures rule of resolve_use_rth), cache misses fetched concurrently and
  // cached, rows padded at their end to the longest (NaN in f64 columns, 0 in
  // i64 columns) and stacked (open, high, low, close, volume, dates only;
  // the call's bar size; adjustment Split). The batch is built from the
  // series the call found or fetched, never re-read from the cache, so it
  // may hold any number of tickers. Progress is reported per ticker in list
  // order. Throws InvalidFunctionArguments "set_current_tickers": "Empty
  // ticker list", the first failed fetch's error in miss order (the
  // successes before it stay cached, the context unchanged), Runtime "Failed
  // to pad tensor: {error}", the array error of stacking, and the layout
  // rebuild's error (the batch already installed).
  void set_current_tickers(std::vector<Ticker> tickers, UtcDateTime start, UtcDateTime end, BarSize bar_size);

  RequestCache& request_cache() noexcept { return request_cache_; }
  const RequestCache& request_cache() const noexcept { return request_cache_; }

  // --- Fetch progress ---------------------------------------------------------------
  // Absent removes the callback. The callback must accept concurrent calls.
  void set_progress_callback(SharedProgressCallback callback) noexcept { progress_callback_ = std::move(callback); }
  // A new shared state over the run's tickers (none for an empty list) and
  // the report "Fetching data 0/{n} tickers" of n + 1 units.
  void begin_primary_fetch_progress(std::span<const Ticker> tickers);
  // Counts a ticker whose bars are in place (see fetch_progress.h).
  void report_fetch_complete(const Ticker& ticker) const;
  std::pair<SharedProgressCallback, std::optional<FetchProgressState>> progress_snapshot() const {
    return {progress_callback_, fetch_progress_};
  }
  void restore_progress_snapshot(SharedProgressCallback callback, std::optional<FetchProgressState> state) noexcept {
    progress_callback_ = std::move(callback);
    fetch_progress_ = std::move(state);
  }
  const std::optional<FetchProgressState>& fetch_progress() const noexcept { return fetch_progress_; }

  // --- Reading the current bars, dates, alignment, trimming ------------------------
  // One column of one ticker: field "O", "H", "L", "C", "V", "D" or "M"
  // (presence mask; all ones when absent), cut to the ticker's length of the
  // date axis; with a bar index the 0-D element. Throws Runtime "No current
  // ticker data", TypeError "Invalid field", and the array error of an index
  // out of range.
  Array get_ticker_tensor(std::size_t ticker_index, std::string_view field,
                          std::optional<std::size_t> bar_index = std::nullopt) const;
  // The column from the first bar dated at or after `start` up to (not
  // including) `end_bar`, else the bar after the last one dated at or before
  // `end`, else the end. Errors of date_range_to_bar_range and
  // get_ticker_tensor.
  Array get_ticker_range_tensor(std::size_t ticker_index, std::string_view field, UtcDateTime start,
                                std::optional<UtcDateTime> end, std::optional<std::size_t> end_bar = std::nullopt) const;
  // (first bar at or after start, bar after the last one at or before end).
  // Throws Runtime "No current ticker data available", "Cannot convert date
  // range to bar range for batched data. Please align data first.", "Start
  // date is after all available dates", "End date must be after start date".
  std::pair<std::size_t, std::optional<std::size_t>> date_range_to_bar_range(UtcDateTime start,
                                                                             std::optional<UtcDateTime> end) const;
  // Every bar date (rows one after another, padding skipped). Throws
  // Runtime "No current ticker selected".
  std::vector<UtcDateTime> get_dates() const;
  // The last date of each row; rows without dates give nothing.
  std::vector<UtcDateTime> get_last_dates() const;
  // Puts the rows of a batch onto the union of their dates: close carries the
  // last close forward, every other column is NaN (f64) or 0 (i64, u8) where
  // a ticker has no bar; dates become 1-D and presence_mask marks the real
  // bars. Single tickers and aligned data are left alone. Throws Runtime "No
  // current ticker data available for alignment", TypeError "Unsupported
  // tensor dtype: {dtype}" (context unchanged), and the layout rebuild's
  // error (aligned data installed).
  void align_tickers_data();
  // Drops every bar dated before the cutoff from the bars and from array
  // variables of the same length; the current request starts at the cutoff.
  // Throws Runtime "No current ticker selected", "Expected a date-shaped
  // accounting array", and the layout rebuild's error.
  void trim_accounting_before(UtcDateTime cutoff);
  // The request cache, most recently used first (the order is not changed).
  std::vector<std::pair<DataRequest, SharedTickerData>> ticker_cache_entries() const {
    return request_cache_.entries();
  }
  void seed_ticker_cache(std::span<const std::pair<DataRequest, SharedTickerData>> entries);

  // --- Foreign symbols and saved price arrays -----------------------------------------
  // The composite store consulted for symbols the cache does not hold.
  void set_composite_source(CompositeSource source);
  // Whether a built-in may block its thread to fetch a foreign symbol the
  // preload missed (default true). A run whose thread must not block turns
  // it off; such symbols are then reported unavailable.
  void set_lazy_foreign_fetch(bool allowed) noexcept { lazy_foreign_fetch_ = allowed; }
  bool lazy_foreign_fetch() const noexcept { return lazy_foreign_fetch_; }
  // The request under which a foreign symbol is cached: the symbol as a
  // plain ticker (text unchanged), its contract zone, resolve_use_rth,
  // adjustment SplitAndDividend.
  DataRequest foreign_request(std::string_view symbol, BarSize bar_size, UtcDateTime start, UtcDateTime end) const;
  // From the request cache, else the composite store (cached); never fetches
  // from the provider. Null when neither has it.
  SharedTickerData get_foreign_data_mut(std::string_view symbol, BarSize bar_size, UtcDateTime start,
                                        UtcDateTime end);
  // get_foreign_data_mut, else a blocking fetch of the one symbol (unless
  // blank or lazy fetching is off). Never throws for a missing symbol: null.
  SharedTickerData get_or_fetch_foreign_data(std::string_view symbol, BarSize bar_size, UtcDateTime start,
                                             UtcDateTime end);
  // Fetches every listed symbol that neither the cache nor the composite
  // store holds, concurrently, and caches them. Throws a composite-store
  // error at once (nothing fetched) and, after every fetch, Runtime "Failed
  // to preload foreign symbol data: {symbol}: {error}; ..." (successes stay
  // cached).
  void preload_foreign_symbols(std::span<const std::string> symbols, BarSize bar_size, UtcDateTime start,
                               UtcDateTime end);
  // Makes foreign bars and their ticker current (after push_current_prices);
  // rebuilds the layout, ignoring its failure.
  void set_current_data_from_foreign(SharedTickerData data, Ticker ticker);
  void set_current_data_from_foreign(std::shared_ptr<const BarColumns> data, Ticker ticker);
  // Drops the price reassignments and saves the current bars and ticker.
  void push_current_prices();
  // Drops the price reassignments and brings the newest saved bars and
  // ticker back; rebuilds the layout and throws its error. Throws Runtime "No
  // saved price data to restore. RestorePriceArrays() called without
  // matching SetForeign()" when nothing is saved.
  void pop_and_restore_prices();
  std::size_t saved_prices_depth() const noexcept { return saved_prices_.size(); }

  // --- Time-frame switching -------------------------------------------------------------
  // Saves the price state and makes the current ticker's bars of the target
  // bar size current, right-aligned by position onto the run's own bar count
  // and dates (the compressed-array semantics of the language). Nothing is
  // done without a current request or when the bar size is already the
  // target. Throws Runtime "No current data available for TimeFrameSet",
  // the fetch error, Runtime "No compressed data available for
  // TimeFrameSet", the right-alignment errors, and the layout rebuild's
  // error; after the state is saved it stays saved, so restore_time_frame
  // brings it back.
  void switch_time_frame(BarSize target);
  // Brings the newest saved state back (nothing when none) and rebuilds the
  // layout, throwing its error. Price reassignments are kept.
  void restore_time_frame();
  const std::vector<TimeFrameState>& time_frame_stack() const noexcept { return time_frame_stack_; }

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
  // Forgets the script's assignments to Open .. Average.
  void clear_price_shadows() noexcept { price_shadows_.clear(); }
  const std::vector<std::pair<ReservedVariable, Value>>& price_shadows() const noexcept { return price_shadows_; }
  // The price array of a price code (0 close, 1 open, 2 high, 3 low, any
  // other the average, or (high + low + close) / 3 without one). Throws
  // Runtime "No current ticker selected" without data.
  static Array compute_trade_price(const BarColumns* data, std::int64_t price_code);
  const std::optional<std::string>& title() const noexcept { return title_; }

  // --- Options, status and execution settings ---------------------------------
  const Value* get_option(std::string_view name) const;
  void set_option(std::string name, Value value);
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
  const TradeDelays& trade_delays() const noexcept { return trade_delays_; }
  void set_trade_delays(const TradeDelays& delays) noexcept { trade_delays_ = delays; }
  const TradePriceFields& trade_price_fields() const noexcept { return trade_price_fields_; }
  void set_trade_price_fields(const TradePriceFields& fields) noexcept { trade_price_fields_ = fields; }

  // --- Stops and signals -----------------------------------------------------------
  std::vector<StopSettings>& stop_settings() noexcept { return stop_settings_; }
  const std::vector<StopSettings>& stop_settings() const noexcept { return stop_settings_; }
  // Appends one stop (what ApplyStop does): an Integer or Double amount
  // becomes an f64 array of one value per bar, an Array is kept as it is.
  // Throws TypeError "Invalid amount type" and, for a scalar amount without
  // bars, Runtime "No current ticker data"; nothing is appended then.
  void apply_stop(StopType stop_type, StopMode mode, const Value& amount, ExitAtStop exit_at_stop, bool volatile_,
                  std::int64_t reentry_delay, std::int64_t valid_from, std::int64_t valid_to);
  void set_per_ticker_stop_settings(std::vector<std::vector<StopSettings>> settings) {
    per_ticker_stop_settings_ = std::move(settings);
  }
  const std::vector<std::vector<StopSettings>>& per_ticker_stop_settings() const noexcept {
    return per_ticker_stop_settings_;
  }
  // Replaces the signal, trade-price, score, filter and sizing columns of the
  // batch by the per-ticker evaluations' columns stacked in portfolio order
  // (absent where no ticker set one). Bars of one ticker count as a
  // portfolio of one. Throws Runtime "No current ticker data available for
  // signal merge", "Per-ticker signal count {} does not match portfolio
  // ticker count {}", "Per-ticker signal length {} exceeds portfolio length
  // {}"; the bars are unchanged then.
  void apply_per_ticker_signal_data(std::span<const std::shared_ptr<const BarColumns>> items);
  // The named arrays of one ticker for the backtester. Throws Runtime "No
  // current ticker data", "Ticker id is out of bounds", "No buy or short
  // signals", "No sell and stop signal, but buy signal is present", "No
  // cover and stop signal, but short signal is present".
  RawSignals get_raw_signals(std::size_t ticker_index) const;

  // --- Parameters -----------------------------------------------------------------
  // Registers a declared parameter with the default its type gives (Date and
  // Time defaults parsed from text by their return format). Inside an open
  // section a config without a section gets the section's name, and the
  // parameter's name is added to the section. A key that already has a value
  // keeps it. Throws InvalidFunctionArguments for "ParamDate", "ParamTime" or
  // "ParamList" on a default the type cannot give; registers nothing then.
  void register_param(ParamConfig config);
  // The current value under the name's key in the open section, or null.
  const ParamValue* get_param_value(std::string_view name) const;
  // Marks the name's key (in the open section) for optimisation.
  void mark_param_for_optimization(std::string name);
  void set_optimize_params(ParamValues values);
  void update_param_values(std::vector<std::optional<std::string>> section_names,
                           std::vector<IndicatorInstance> instances);
  // Every combination of the marked parameters' ranges (first key slowest),
  // the defaults' combination moved to the front. Empty when nothing is
  // marked. Throws Runtime "Parameter {key} not found", "Parameter type {type}
  // not supported for optimization", "Optimize step must be positive and
  // finite", and a Runtime error when the grid would exceed
  // limits().max_optimize_combinations.
  std::vector<ParamValues> get_optimize_param_combinations() const;
  const ParamRegistry& params() const noexcept { return params_; }

  void begin_section(std::string name);
  void end_section() noexcept { section_context_.reset(); }
  const std::optional<SectionContext>& section_context() const noexcept { return section_context_; }

  // --- Plots and exploration columns ----------------------------------------------
  // The plot built-ins write plots directly; a plot's position is its index.
  PlotMap& plots() noexcept { return plots_; }
  const PlotMap& plots() const noexcept { return plots_; }
  // Appends a shape to the plot at `index` (wrapping: index mod n; -n..-1
  // from the end). Throws Runtime "Plot with index {} not found".
  void add_shape(std::int64_t index, ShapeAnnotation shape);
  // A new plot "shape_plot_{n}" of the y positions and the shape's codes.
  // Throws TypeError "Expected array for y_positions", "Shape and y_positions
  // must have the same dimensions".
  void add_shape_plot(const Value& y_positions, ShapeAnnotation shape);
  // Throws Runtime "Plot with index {} not found" (no wrap-around).
  void add_text_annotation(std::uint64_t index, TextAnnotation annotation);
  // A copy of the plots followed, per plot, by one plot per shape
  // ("{plot}_shape_{i}").
  PlotMap get_plots() const;
  void add_column(std::string name, ColumnData column);
  const ColumnMap& columns() const noexcept { return columns_; }

  // --- Session segments and intraday session rules -----------------------------------
  // The zone of the current request, else the current ticker's contract zone.
  std::optional<std::string> active_segment_timezone() const;
  // Rebuilds the indicator engine's segment layout for the current bars and
  // options. Throws InvalidFunctionArguments "IntradayLookbackDays":
  // "Expected a non-negative integer" (also without bars) and the segment
  // policy's and layout's errors; the old layout stays then.
  void refresh_ta_segment_layout();
  // The indicator engine, with the layout of the current bars.
  const ta::TaLib& ta() const noexcept { return ta_; }
  // Clears Buy, Sell, Short and Cover outside each row's regular session on
  // intraday bars, unless option "IntradayForceRTH" is false. Throws Runtime
  // "No ticker for RTH mask row" / "No ticker for RTH mask".
  void apply_intraday_force_rth();
  // With option "IntradayForceExitAtClose" true, on intraday bars: every bar
  // that ends at or after "IntradayForceExitMinutesBefore" minutes before the
  // close exits (Sell / Cover 1 where Buy / Short exist) and enters nothing.
  // Throws InvalidFunctionArguments "IntradayForceExitMinutesBefore":
  // "Expected numeric option value" / "Expected minutes in [0, 1440)",
  // Runtime "No ticker for force-exit row" / "No ticker for force-exit".
  void apply_intraday_force_exit();

  // --- Backtest ----------------------------------------------------------------------
  // The bar a portfolio backtest stands at: its per-bar step sets it before
  // anything else and its close-out sets the last bar; script trade objects
  // take it as the present bar. 0 until then.
  std::size_t current_backtest_bar() const noexcept { return current_backtest_bar_; }
  void set_current_backtest_bar(std::size_t bar) noexcept { current_backtest_bar_ = bar; }

  // --- Trace ------------------------------------------------------------------------
  TraceRecorder& trace() noexcept { return trace_; }
  const TraceRecorder& trace() const noexcept { return trace_; }
  // Switching off also empties the recording.
  void set_trace_enabled(bool enabled) { trace_.set_enabled(enabled); }
  bool trace_enabled() const noexcept { return trace_.enabled(); }
  // User lanes grouped by group when any were recorded; otherwise the
  // operand and signal lanes of Buy, Sell, Short and Cover over the current
  // bars. Empty with recording off.
  std::vector<TraceLane> trace_lanes() const;

 private:
  // The current ticker's display text as a lookup key, hashed once when the
  // ticker was installed; only while a ticker is current.
  PrehashedName current_ticker_key() const noexcept { return {*current_ticker_text_, current_ticker_hash_}; }
  BarColumns& writable_data();
  const BarColumns& require_data(const char* message) const;
  // Every change of the current bars goes through here.
  void replace_current_data(std::shared_ptr<const BarColumns> data) noexcept;
  void set_ticker_identity(std::optional<Ticker> ticker);
  bool use_rth_for(const std::optional<Ticker>& ticker, BarSize bar_size) const;
  // Rebuilds the layout and drops a failure (the callers that must not fail).
  void refresh_layout_quietly() noexcept;
  // Gives the segment engine the context's segment options again.
  void sync_segment_options();
  // The signal columns rewritten by a session rule, installed by copy on
  // write.
  void install_signal_columns(std::optional<Array> buy, std::optional<Array> sell, std::optional<Array> short_,
                              std::optional<Array> cover);

  Device device_;
  EvaluationLimits limits_;

  std::vector<LocalScope> scopes_;
  VariableMap globals_;
  TickerGlobals ticker_globals_;
  VariableMap static_vars_;
  NameMap<std::shared_ptr<const UserFunction>> functions_;
  NameMap<ObjectHandle> objects_;
  std::uint64_t object_counter_ = 0;

  std::shared_ptr<const BarColumns> current_data_;
  // Points into current_data_ once the context holds a private copy.
  BarColumns* writable_data_ = nullptr;
  std::optional<std::string> current_ticker_text_;  // display text of current_ticker_
  std::size_t current_ticker_hash_ = 0;             // hash_name of current_ticker_text_
  std::optional<Ticker> current_ticker_;
  std::optional<std::vector<Ticker>> current_tickers_;
  std::optional<DataRequest> current_request_;

  std::shared_ptr<DataProvider> provider_;
  std::size_t max_concurrent_fetches_ = kDefaultMaxConcurrentFetches;
  RequestCache request_cache_;
  SharedProgressCallback progress_callback_;
  std::optional<FetchProgressState> fetch_progress_;
  std::shared_ptr<const CompositeSource> composite_source_;
  bool lazy_foreign_fetch_ = true;
  std::vector<SavedPrices> saved_prices_;
  std::vector<TimeFrameState> time_frame_stack_;
  std::vector<std::pair<ReservedVariable, Value>> price_shadows_;
  std::optional<std::string> title_;

  OptionMap options_;
  OptionMap status_;
  ExecutionMode execution_mode_ = ExecutionMode::Backtest;
  TradeDelays trade_delays_{};
  TradePriceFields trade_price_fields_{};
  std::vector<StopSettings> stop_settings_;
  std::vector<std::vector<StopSettings>> per_ticker_stop_settings_;

  ParamRegistry params_;
  std::optional<SectionContext> section_context_;

  PlotMap plots_;
  ColumnMap columns_;
  TraceRecorder trace_;
  std::size_t current_backtest_bar_ = 0;

  ta::TaLib ta_;
  // Works out layouts from the segment options; the layout in force is the
  // one ta_ holds.
  ta::SessionSegmentation segmentation_;
};

}  // namespace zir
