#pragma once
// DataSide: the part of a run's context that holds the bars a script runs
// over and everything that brings them: the current ticker or ticker batch
// fetched through one DataProvider with a request cache and progress
// reports, date ranges, alignment, foreign symbols and saved price arrays,
// time-frame switches, the script's reassigned prices, the merge of
// per-ticker signal columns, the session-segment layout of the indicator
// engine and the intraday session rules.
//
// The run's options decide some of this (regular trading hours, adjustment,
// segment options, session rules). The data side reads them from the option
// map of the context that owns it (bind_options), never writes them; the
// owner tells it when they change (on_option_set, on_options_replaced).
//
// Fetching blocks the calling thread until the bars are in place; the misses
// of a batch are fetched concurrently on a small bounded pool of plain
// threads (concurrent_fetch.h explains why not the TBB pool), results taken
// in request order. A fetch operation installs the new ticker, request and
// bars together and only when it succeeds: a failed fetch leaves the data
// side as it was.
//
// Errors: operations that can fail THROW InterpreterError (texts at each
// operation; a failing array operation is its TensorError variant). Lookups
// that find nothing return null or an empty optional. A failed operation
// leaves the data side as it was unless its text says otherwise.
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
#include "zir/context/version_stamp.h"
#include "zir/context/bar_columns.h"
#include "zir/context/concurrent_fetch.h"
#include "zir/context/data_records.h"
#include "zir/context/execution_settings.h"
#include "zir/context/fetch_progress.h"
#include "zir/context/name_hash.h"
#include "zir/context/request_cache.h"
#include "zir/market/data_provider.h"
#include "zir/parser/syntax_tree.h"
#include "zir/ta/session_segmentation.h"
#include "zir/ta/ta_lib.h"
#include "zir/value/value.h"

namespace zir {

class BarBatchMemo;
class SharedUtcDates;

class DataSide {
 public:
  DataSide(std::shared_ptr<DataProvider> provider, Device device) noexcept;

  // The option map the data side reads (the owning context's); null reads as
  // no options. The owner sets it again whenever the map moves.
  void bind_options(const OptionMap* options) noexcept { options_ = options; }
  // The owner changed one option or replaced them all: the segment options
  // are taken again and the layout rebuilt (quietly after one option: a
  // layout that cannot be built keeps the old one).
  void on_option_set(std::string_view name);
  void on_options_replaced();

  Device device() const noexcept { return device_; }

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
  // The current ticker's display text as a lookup key, hashed once when the
  // ticker was installed; nothing while no ticker is current. Valid until the
  // ticker changes.
  std::optional<PrehashedName> current_ticker_key() const noexcept {
    if (!current_ticker_text_) return std::nullopt;
    return PrehashedName(*current_ticker_text_, current_ticker_hash_);
  }
  // Changes whenever the current ticker may have changed.
  std::uint64_t ticker_version() const noexcept { return ticker_version_.value(); }
  // The ticker the script runs over (after a batch: its first ticker).
  const std::optional<Ticker>& current_ticker() const noexcept { return current_ticker_; }
  // The batch of the last set_current_tickers, in call order.
  const std::optional<std::vector<Ticker>>& current_tickers() const noexcept { return current_tickers_; }
  // The request of the current bars (after a batch: its last ticker's).
  const std::optional<DataRequest>& current_request() const noexcept { return current_request_; }
  // The bars, or Runtime `message` without them.
  const BarColumns& require_data(const char* message) const;
  // The bars to write signal columns into: a private copy the first time
  // (the installed bars may be shared with a cache or other contexts). Only
  // with bars installed.
  BarColumns& writable_data();
  // Installs changed bars of the same ticker and request; the layout is not
  // rebuilt.
  void replace_current_data(std::shared_ptr<const BarColumns> data) noexcept;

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

  // Makes one ticker current: its request (zone request_zone of the
  // instrument hours, as for a batch) is served from the request cache or fetched and
  // cached; ticker, request and 1-D bars are installed together, the
  // script's price reassignments dropped and the session-segment layout
  // rebuilt; a fetch (not a cache hit) is reported as progress once the bars
  // are in place. Throws the provider's error (nothing changed), Runtime "No
  // data provider" when a fetch is needed without one, and the layout
  // rebuild's error (the bars already installed, no progress reported).
  void set_current_ticker(Ticker ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size);
  // The request under which set_current_ticker asks for (and caches) one
  // ticker's bars, so that a caller can fetch them ahead on its own terms.
  DataRequest single_ticker_request(const Ticker& ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size) const;
  // Makes a batch current as rows of one 2-D data set: one request per
  // ticker (zone request_zone, as for one ticker; the first ticker decides the
  // futures rule of resolve_use_rth), cache misses fetched concurrently and
  // cached, rows padded at their end to the longest (NaN in f64 columns, 0 in
  // i64 columns) and stacked (open, high, low, close, volume, dates only;
  // the call's bar size; adjustment Split). The batch is built from the
  // series the call found or fetched, never re-read from the cache, so it
  // may hold any number of tickers. Progress is reported per ticker in list
  // order. Throws InvalidFunctionArguments "set_current_tickers": "Empty
  // ticker list", the first failed fetch's error in miss order (the
  // successes before it stay cached, nothing else changed), Runtime "Failed
  // to pad tensor: {error}", the array error of stacking, and the layout
  // rebuild's error (the batch already installed).
  void set_current_tickers(std::vector<Ticker> tickers, UtcDateTime start, UtcDateTime end, BarSize bar_size);

  RequestCache& request_cache() noexcept { return request_cache_; }
  const RequestCache& request_cache() const noexcept { return request_cache_; }
  // The request cache, most recently used first (the order is not changed).
  std::vector<std::pair<DataRequest, SharedTickerData>> ticker_cache_entries() const {
    return request_cache_.entries();
  }
  void seed_ticker_cache(std::span<const std::pair<DataRequest, SharedTickerData>> entries);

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

  // --- Reading the current bars, dates, alignment ------------------------------------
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
  // tensor dtype: {dtype}" (nothing changed), and the layout rebuild's
  // error (aligned data installed).
  void align_tickers_data();

  // Trimming before an accounting start, in two steps so that a caller can
  // cut its own arrays of the bars' length alike before anything changes.
  struct TrimBefore {
    std::size_t dropped = 0;  // bars dated before the cutoff
    std::size_t count = 0;    // bars before trimming
    std::shared_ptr<const BarColumns> bars;
    // An array of the bars' length without the dropped bars (along its last
    // axis). Throws Runtime "Expected a date-shaped accounting array" for a
    // 0-D array, and the array error of one that is too short.
    Array cut(const Array& array) const;
  };
  // The bars without every bar dated before the cutoff; nothing when no bar
  // is. Changes nothing. Throws Runtime "No current ticker selected" and the
  // errors of cut.
  std::optional<TrimBefore> plan_trim_before(UtcDateTime cutoff) const;
  // Installs the trimmed bars; the current request starts at the cutoff; the
  // layout is rebuilt (its error thrown, the bars already installed).
  void apply_trim(TrimBefore trim, UtcDateTime cutoff);

  // Cuts the current ticker batch down to the given rows (increasing
  // positions in current_tickers), in the same order: every tickers x bars
  // column and reassigned price keeps only those rows, a shared date axis
  // stays, the batch, its first ticker and its request (the last ticker's)
  // follow, and the layout is rebuilt. Readers that take a batch row by
  // position then see the kept tickers only. Nothing changes without a
  // batch, for no rows, or when every row is kept. Throws Runtime "Ticker
  // rows to keep must be increasing rows of the batch" (nothing changed),
  // the array error of the cut (nothing changed) and the layout rebuild's
  // error (the cut batch already installed).
  void keep_ticker_rows(std::span<const std::size_t> rows);

  // --- Foreign symbols and saved price arrays  // --- Foreign symbols and saved price arrays
  // ----------------------------------------- The composite store consulted for symbols the cache does not hold.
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

  // --- The script's reassigned prices ----------------------------------------------------
  // What a script assigned to Open .. Average; the bars stay untouched.
  const std::vector<std::pair<ReservedVariable, Value>>& price_shadows() const noexcept { return price_shadows_; }
  // Replaces the script's value of one price variable.
  void shadow_price(ReservedVariable variable, Value value);
  void clear_price_shadows() noexcept { price_shadows_.clear(); }

  // --- Per-ticker signals of a batch ------------------------------------------------------
  // Replaces the signal, trade-price, score, filter and sizing columns of the
  // batch by the per-ticker evaluations' columns stacked in portfolio order
  // (absent where no ticker set one). Bars of one ticker count as a
  // portfolio of one. Throws Runtime "No current ticker data available for
  // signal merge", "Per-ticker signal count {} does not match portfolio
  // ticker count {}", "Per-ticker signal length {} exceeds portfolio length
  // {}"; the bars are unchanged then.
  void apply_per_ticker_signal_data(std::span<const std::shared_ptr<const BarColumns>> items);

  // --- Session segments and intraday session rules -----------------------------------
  // The zone sessions are cut in (instrument hours' session_zone of the
  // current ticker and request); nothing without either.
  std::optional<std::string> active_segment_timezone() const;
  // Rebuilds the indicator engine's segment layout for the current bars and
  // options. Throws InvalidFunctionArguments "IntradayLookbackDays":
  // "Expected a non-negative integer" (also without bars) and the segment
  // policy's and layout's errors; the old layout stays then.
  void refresh_ta_segment_layout();
  // The indicator engine, with the layout of the current bars.
  const ta::TaLib& ta() const noexcept { return ta_; }
  // Moving averages kept across contexts (ta::IndicatorMemo); none by default.
  void set_indicator_memo(std::shared_ptr<ta::IndicatorMemo> memo) noexcept { ta_.set_memo(std::move(memo)); }
  // Ticker batches combined and aligned across contexts (bar_batch_memo.h);
  // none by default.
  void set_batch_memo(std::shared_ptr<BarBatchMemo> memo) noexcept { batch_memo_ = std::move(memo); }
  const std::shared_ptr<BarBatchMemo>& batch_memo() const noexcept { return batch_memo_; }
  // Bar times converted across contexts (SharedUtcDates); none by default.
  void set_dates_memo(std::shared_ptr<SharedUtcDates> memo) noexcept { dates_memo_ = std::move(memo); }
  SharedUtcDates* dates_memo() const noexcept { return dates_memo_.get(); }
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

 private:
  const Value* get_option(std::string_view name) const;
  // set_current_ticker; `counts_as_primary` says whether a fetch counts
  // towards the run's fetch progress (the bars of a longer time frame do
  // not: their ticker was counted when the run's own bars came in).
  void make_ticker_current(Ticker ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size, bool counts_as_primary);
  void set_ticker_identity(std::optional<Ticker> ticker);
  bool use_rth_for(const std::optional<Ticker>& ticker, BarSize bar_size) const;
  // Rebuilds the layout and drops a failure (the callers that must not fail).
  void refresh_layout_quietly() noexcept;
  // Gives the segment engine the run's segment options again.
  void sync_segment_options();
  // The signal columns rewritten by a session rule, installed by copy on
  // write.
  void install_signal_columns(std::optional<Array> buy, std::optional<Array> sell, std::optional<Array> short_,
                              std::optional<Array> cover);

  Device device_;
  const OptionMap* options_ = nullptr;

  std::shared_ptr<const BarColumns> current_data_;
  // Points into current_data_ once the data side holds a private copy.
  BarColumns* writable_data_ = nullptr;
  std::optional<std::string> current_ticker_text_;  // display text of current_ticker_
  std::size_t current_ticker_hash_ = 0;             // hash_name of current_ticker_text_
  VersionStamp ticker_version_;                     // renewed with every ticker change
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

  ta::TaLib ta_;
  std::shared_ptr<BarBatchMemo> batch_memo_;
  std::shared_ptr<SharedUtcDates> dates_memo_;
  // Works out layouts from the segment options; the layout in force is the
  // one ta_ holds.
  ta::SessionSegmentation segmentation_;
  // The options were replaced after the layout in force was built.
  bool layout_behind_options_ = false;
};

}  // namespace zir
