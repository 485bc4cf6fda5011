#pragma once
// TickerSignals: one ticker's signal set, built from the raw signal map of its
// evaluation. An insertion-ordered map from bar time to at most one
// TradeSignal per bar (entries, exits, scale-ins and scale-outs, stop exits,
// rotational signals), the exits taken on their entry bar, the bars whose
// exit fills at the open, the at-open flags, and the inputs from which the
// signals can be rebuilt after the backtester forced the ticker flat.
//
// The signal state machine (signal_state_machine.cpp) walks the bars and
// decides which raw codes become trade signals, given the one position the
// ticker would hold: it opens and closes it, records scale-ins and
// scale-outs, takes exits at the open, and fires the script's stops (loss,
// profit, trailing, N-bar) at the fill price the stop's exit rule gives,
// choosing one when several fire on a bar. It runs in every mode but
// Rotational, where every bar becomes a ranked candidate instead.
//
// Errors: throw InterpreterError: the read failures of raw_signals.h, the
// Runtime errors named below. Bar times must be strictly increasing (a map
// keyed by time would otherwise merge bars).
//
// Threads: a set is built and used on one thread at a time; its generator
// inputs are immutable and shared by reference count, so a set can move
// between threads.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/published_list.h"
#include "zir/backtest/ordered_map.h"
#include "zir/backtest/raw_signals.h"
#include "zir/backtest/signal_records.h"
#include "zir/market/ticker.h"
#include "zir/records/stop_records.h"

namespace zir {

using SignalMap = OrderedMap<UtcDateTime, TradeSignal, BarTimeHash>;

// A list of values that copies of a signal set, and the checked bars it was
// built from, hold in common: reading is a vector's; changing it makes it
// the holder's own first.
template <class T>
class SharedValues {
 public:
  SharedValues() = default;
  SharedValues(std::vector<T> values) : values_(std::make_shared<const std::vector<T>>(std::move(values))) {}
  SharedValues(std::initializer_list<T> values) : SharedValues(std::vector<T>(values)) {}
  // The list `values` points at, held by whatever holds `owner`.
  template <class Owner>
  SharedValues(std::shared_ptr<Owner> owner, const std::vector<T>& values) : values_(std::move(owner), &values) {}

  const std::vector<T>& values() const noexcept { return values_ ? *values_ : no_values(); }
  operator std::span<const T>() const noexcept { return values(); }
  std::size_t size() const noexcept { return values().size(); }
  bool empty() const noexcept { return values().empty(); }
  const T& operator[](std::size_t i) const noexcept { return values()[i]; }
  auto begin() const noexcept { return values().begin(); }
  auto end() const noexcept { return values().end(); }

  void push_back(T value) {
    std::vector<T> own = values();
    own.push_back(std::move(value));
    values_ = std::make_shared<const std::vector<T>>(std::move(own));
  }

  friend bool operator==(const SharedValues& a, const SharedValues& b) { return a.values() == b.values(); }
  friend bool operator==(const SharedValues& a, const std::vector<T>& b) { return a.values() == b; }

 private:
  static const std::vector<T>& no_values() noexcept {
    static const std::vector<T> none;
    return none;
  }
  std::shared_ptr<const std::vector<T>> values_;
};

// A ticker's bars as the state machine reads them, checked (times strictly
// increasing, every price array as long as the closes).
struct GeneratorBars {
  std::vector<UtcDateTime> dates;
  std::vector<double> close_prices;
  std::vector<double> high_prices;
  std::vector<double> low_prices;
  std::optional<std::vector<double>> open_prices;
};

// The checked bars of raw signal maps, kept for other signal sets built from
// the same arrays (the combinations of an optimisation evaluate the same
// bars): a map whose "Date", "Close", "High", "Low" and "Open" are the arrays
// of kept bars (the same buffers, types and shapes: arrays never change)
// takes them instead of reading and checking its own. The arrays are held
// with the bars, so their buffers cannot be reused meanwhile. At most a few
// hundred are kept. Threads may share one.
class SharedGeneratorBars {
 public:
  std::shared_ptr<const GeneratorBars> find(const RawSignalMap& raw) const;
  void keep(const RawSignalMap& raw, std::shared_ptr<const GeneratorBars> bars);

  // The arrays kept bars were read from ("Date", "Close", "High", "Low",
  // "Open"; absent ones empty), held as they were.
  struct Entry {
    std::optional<Array> arrays[5];
    std::shared_ptr<const GeneratorBars> bars;
  };

 private:
  // The map's arrays under those keys, looked up once for all the entries.
  struct Looked {
    const Array* arrays[5] = {};
  };
  static Looked look_up(const RawSignalMap& raw);
  // The same arrays (buffers, types and shapes), or both absent, key by key.
  static bool same_arrays(const Entry& entry, const Looked& looked);

  // Read without the lock (every combination of an optimisation looks
  // here, on every worker at once); added to under it.
  std::mutex mutex_;
  quenlor::PublishedList<Entry> entries_;
};

// What the state machine needs to rebuild a ticker's signals; built once,
// never changed.
struct SignalGeneratorInputs {
  RawSignalMap raw_signals;
  std::vector<StopSettings> stop_settings;  // in the order the script applied them
  std::optional<std::vector<StopType>> stop_precedence;  // none: nearest stop wins
  BacktestMode mode = BacktestMode::Regular;
  bool allow_same_bar_exit = false;
  std::shared_ptr<const GeneratorBars> bars;  // never null
};

class TickerSignals {
 public:
  Ticker ticker;
  SignalMap signals;
  SignalMap same_bar_exits;  // the exit taken on the bar of its entry
  BarTimeSet open_exits;     // bars whose exit in `signals` fills at the open
  bool long_entry_at_open = false;
  bool short_entry_at_open = false;
  bool long_exit_at_open = false;
  bool short_exit_at_open = false;
  SharedValues<UtcDateTime> bar_dates;  // the generator's bars', shared
  SharedValues<double> close_prices;
  Position position;  // flat; not maintained by the signal pipeline
  OrderedMap<UtcDateTime, Snapshot, BarTimeHash> snapshots;  // not filled by the signal pipeline
  std::shared_ptr<const SignalGeneratorInputs> generator;  // absent in Rotational mode

  // An empty set with room for `bar_count` signals.
  TickerSignals(Ticker ticker, std::size_t bar_count);

  // Builds the set from an evaluation's raw signals: "Date", "Close", "High",
  // "Low" (and "Open" when present) are required per-bar arrays; the at-open
  // flags are read, then the state machine runs from bar 0, or in Rotational
  // mode every bar gets a Rotational signal (score from the bar "__BuyDelay"
  // bars back, sizing from the bar itself, or from the delayed bar when the
  // payload is causal). Throws Runtime "Bar times must be strictly
  // increasing: bar {i} ({time}) does not come after bar {i-1} ({time})".
  // With `share`, checked bars of the same arrays are taken from it, and
  // bars read here are kept in it.
  static TickerSignals from_raw_signals(const Ticker& ticker, RawSignalMap raw_signals,
                                        const std::vector<StopSettings>& stop_settings,
                                        const std::optional<std::vector<StopType>>& stop_precedence,
                                        BacktestMode mode, bool allow_same_bar_exit,
                                        SharedGeneratorBars* share = nullptr);

  // Walks bars first_bar .. n-1 starting flat, inserting what it decides
  // into signals, same_bar_exits and open_exits (replacing a signal already
  // at that time). Throws Runtime "ticker signals carry no generator inputs"
  // without inputs; a read failure leaves what was inserted before it.
  void run_state_machine(std::size_t first_bar);

  // Drops every signal, same-bar exit and open exit at or after bar `bar`'s
  // time and runs the state machine from there. Nothing happens in
  // Rotational mode or for a bar past the last one. Throws Runtime "ticker
  // signals carry no generator inputs; cannot regenerate" without inputs.
  void regenerate_from(std::size_t bar);

  // "TickerSignals { ticker: ..., signals: {...}, ... }" with every field in
  // declared order; the generator inputs as Some(...) with their settings and
  // the names of the raw arrays, or None.
  std::string debug_string() const;

 private:
  // The walk, reading the raw signals through `raw` (a reader of the
  // generator inputs' map).
  void run_state_machine(std::size_t first_bar, const RawSignalReader& raw);
};

// Throws Runtime "Bar times must be strictly increasing: bar {i} ({time})
// does not come after bar {i-1} ({time})" at the first pair out of order.
void require_increasing_bar_times(const std::vector<UtcDateTime>& times);
// The same for a shared axis. Shared axes are never changed, so the axis a
// thread last found in order is remembered and not walked again (the
// combinations of an optimisation all read one).
void require_increasing_bar_times(const std::shared_ptr<const std::vector<UtcDateTime>>& times);
// Whether a shared axis's times strictly increase, remembered as above.
bool bar_times_increase(const std::shared_ptr<const std::vector<UtcDateTime>>& times);

}  // namespace zir
