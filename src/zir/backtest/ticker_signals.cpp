/*
 * Turns one ticker's raw signal arrays into a set of trade signals keyed by bar time. The bars are
 * read and checked first, or taken from a shared store when another set was built from the same
 * arrays; the set's dates and closes then point into those bars. After that the state machine
 * walks the bars, or in Rotational mode each bar gets a signal ranked by score. A set that kept
 * its inputs can later be cut at a bar and walked again from there. Time axes checked on a thread
 * are remembered, so that repeated checks of one shared axis cost a comparison.
 */
#include "zir/backtest/ticker_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "common/borrowed.h"
#include "common/codec/record.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker_data.h"

namespace zir {
namespace ticker_signals_detail {

// The reference points into `raw`, so it lasts no longer than the map's own entry.
const Array& required(const RawSignalMap& raw, const Ticker& ticker, const char* key) {
  const auto found = raw.find(key);
  if (found == raw.end()) {
    throw InterpreterError::runtime("Raw signals of " + ticker.to_string() + " lack the \"" + key + "\" array");
  }
  return found->second;
}

// The first n elements of a per-bar f64 array.
std::vector<double> prices(const Array& array, const Ticker& ticker, const char* key, std::size_t n) {
  // The span read below carries no shape, so a 2 x 3 array could pass for six bars if its rank
  // were not checked first.
  if (array.rank() != 1) {
    throw InterpreterError(
        ArrayError(ArrayErrorKind::ShapeMismatch,
                   std::string("\"") + key + "\" must have rank 1, it has shape " + array.shape().to_string()));
  }
  std::span<const double> values;
  try {
    values = array.values<double>();
  } catch (ArrayError& error) {
    throw InterpreterError(std::move(error));
  }
  // Only a shortage is an error. With 100 closes, a column of 120 gives its first 100 values and
  // one of 99 throws.
  if (values.size() < n) {
    throw InterpreterError::runtime("Raw signals of " + ticker.to_string() + ": \"" + key + "\" holds " +
                                    std::to_string(values.size()) + " bars, fewer than the " + std::to_string(n) +
                                    " of \"Close\"");
  }
  return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace ticker_signals_detail

namespace tsd = ticker_signals_detail;

void require_increasing_bar_times(const std::vector<UtcDateTime>& times) {
  for (std::size_t i = 1; i < times.size(); ++i) {
    // Written as "not less" so that equal times are refused along with falling ones. The loop
    // starts at 1, so an empty or one-bar axis passes.
    if (!(times[i - 1] < times[i])) {
      throw InterpreterError::runtime("Bar times must be strictly increasing: bar " + std::to_string(i) + " (" +
                                      format_rfc3339_utc(times[i]) + ") does not come after bar " +
                                      std::to_string(i - 1) + " (" + format_rfc3339_utc(times[i - 1]) + ")");
    }
  }
}

namespace ticker_signals_detail {

// The axis last found in order on this thread. A lent axis (an
// optimisation's, shared by its combinations) is not kept alive by its
// handle: it is taken only while no lending has ended since it was found.
struct AxisInOrder {
  // Owning the axis keeps its address from being reused by another vector, which is what lets a
  // pointer comparison stand for "already walked".
  std::shared_ptr<const std::vector<UtcDateTime>> axis;
  std::uint64_t lendings_ended = 0;

  bool holds(const std::shared_ptr<const std::vector<UtcDateTime>>& times) const noexcept {
    // Compares addresses, not times: an equal axis held elsewhere is simply walked again. The null
    // test matters because `axis` itself starts null and would otherwise match a null argument.
    return times != nullptr && times == axis && lendings_ended == quenlor::lendings_ended();
  }
  void keep(const std::shared_ptr<const std::vector<UtcDateTime>>& times) {
    axis = times;
    lendings_ended = quenlor::lendings_ended();
  }
};

// One axis per thread, so no lock is needed; a thread that alternates between two axes walks each
// of them every time.
AxisInOrder& axis_known_in_order() {
  thread_local AxisInOrder known;
  return known;
}

}  // namespace ticker_signals_detail

// `times` must not be null: a null pointer is never held as known, and the walk dereferences it.
void require_increasing_bar_times(const std::shared_ptr<const std::vector<UtcDateTime>>& times) {
  tsd::AxisInOrder& known = tsd::axis_known_in_order();
  if (known.holds(times)) return;
  require_increasing_bar_times(*times);
  // Reached only when the walk did not throw, so a bad axis is never remembered and the one known
  // before stays.
  known.keep(times);
}

bool bar_times_increase(const std::shared_ptr<const std::vector<UtcDateTime>>& times) {
  tsd::AxisInOrder& known = tsd::axis_known_in_order();
  if (known.holds(times)) return true;
  // Finds the first neighbours whose left time is at or after the right one, so 1, 2, 2 fails at
  // the pair 2, 2. This is the same rule as the throwing check, which matters because both share
  // the remembered axis.
  if (std::adjacent_find(times->begin(), times->end(), std::greater_equal<>()) != times->end()) return false;
  known.keep(times);
  return true;
}

namespace ticker_signals_detail {

// A key's place here is its slot in the `arrays` of both Entry and Looked. look_up, keep and
// same_arrays must all go by this one order.
constexpr const char* kBarKeys[5] = {"Date", "Close", "High", "Low", "Open"};

}  // namespace ticker_signals_detail

// The pointers lead into `raw` and hold nothing alive, so the result is good only while the map is
// left as it is.
SharedGeneratorBars::Looked SharedGeneratorBars::look_up(const RawSignalMap& raw) {
  Looked looked;
  for (std::size_t k = 0; k < 5; ++k) {
    const auto found = raw.find(tsd::kBarKeys[k]);
    looked.arrays[k] = found == raw.end() ? nullptr : &found->second;
  }
  return looked;
}

// A missing array matches only a missing one, so bars read without "Open" are not handed to a map
// that has it. Buffers are compared by address, not content: equal prices in another buffer are a
// miss, which costs a fresh read but cannot give wrong bars.
bool SharedGeneratorBars::same_arrays(const Entry& entry, const Looked& looked) {
  for (std::size_t k = 0; k < 5; ++k) {
    const std::optional<Array>& kept = entry.arrays[k];
    const Array* array = looked.arrays[k];
    if (array == nullptr ? kept.has_value()
                         : !kept || kept->raw_data() != array->raw_data() || kept->dtype() != array->dtype() ||
                               !(kept->shape() == array->shape())) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const GeneratorBars> SharedGeneratorBars::find(const RawSignalMap& raw) const {
  const Looked looked = look_up(raw);
  const Entry* found = entries_.find([&](const Entry& entry) { return same_arrays(entry, looked); });
  return found != nullptr ? found->bars : nullptr;
}

// Must be called while `raw` still holds its arrays, and with bars already checked, since a later
// find hands them out with no further check. Two threads that miss at the same time may each add
// an entry for the same arrays; either one serves.
void SharedGeneratorBars::keep(const RawSignalMap& raw, std::shared_ptr<const GeneratorBars> bars) {
  constexpr std::size_t kMostKept = 512;
  Entry entry;
  for (std::size_t k = 0; k < 5; ++k) {
    if (const auto found = raw.find(tsd::kBarKeys[k]); found != raw.end()) entry.arrays[k] = found->second;
  }
  entry.bars = std::move(bars);
  // The entry is filled before the lock is taken, to hold it briefly. The size test and the add
  // share one lock, so threads cannot together go past the limit.
  const std::lock_guard<std::mutex> lock(mutex_);
  // A full store drops the newcomer and evicts nothing; the caller goes on with its own bars.
  if (entries_.size() >= kMostKept) return;
  entries_.add(std::move(entry));
}

TickerSignals::TickerSignals(Ticker ticker_, std::size_t bar_count) : ticker(std::move(ticker_)) {
  signals.reserve(bar_count);
  same_bar_exits.reserve(bar_count);
}

TickerSignals TickerSignals::from_raw_signals(const Ticker& ticker, RawSignalMap raw_signals,
                                              const std::vector<StopSettings>& stop_settings,
                                              const std::optional<std::vector<StopType>>& stop_precedence,
                                              BacktestMode mode, bool allow_same_bar_exit,
                                              SharedGeneratorBars* share) {
  const Array& close = tsd::required(raw_signals, ticker, "Close");
  // Rank 0 has no first dimension to take the bar count from. Higher ranks are refused by prices()
  // when the bars are read.
  if (close.rank() == 0) {
    throw InterpreterError(ArrayError(ArrayErrorKind::ShapeMismatch, "\"Close\" must have rank 1"));
  }
  const std::size_t n = close.dim(0);
  // A rotational set holds a signal on every bar; the state machine adds one
  // only where a signal fires, and room for every bar would be megabytes a
  // ticker held unused for the whole run.
  TickerSignals out(ticker, mode == BacktestMode::Rotational ? n : 0);

  // The reader looks at the map's arrays, which stay where they are when the
  // map moves into the generator inputs below: the walk reads through it too.
  const RawSignalReader reader(raw_signals);
  out.long_exit_at_open = reader.at_open(SignalName::Sell);
  out.short_exit_at_open = reader.at_open(SignalName::Cover);
  out.long_entry_at_open = reader.at_open(SignalName::Buy);
  out.short_entry_at_open = reader.at_open(SignalName::Short);

  auto inputs = std::make_shared<SignalGeneratorInputs>();
  // A hit skips every check below: the same buffers, types and shapes went through them before the
  // bars were kept.
  inputs->bars = share != nullptr ? share->find(raw_signals) : nullptr;
  if (!inputs->bars) {
    auto bars = std::make_shared<GeneratorBars>();
    bars->dates = tensor_to_utc_dates(tsd::required(raw_signals, ticker, "Date"));
    // Dates must match the closes exactly, unlike the price columns, which may be longer and are
    // cut to n.
    if (bars->dates.size() != n) {
      throw InterpreterError::runtime("Raw signals of " + ticker.to_string() + ": \"Date\" holds " +
                                      std::to_string(bars->dates.size()) + " bars, \"Close\" " + std::to_string(n));
    }
    require_increasing_bar_times(bars->dates);
    bars->close_prices = tsd::prices(close, ticker, "Close", n);
    bars->high_prices = tsd::prices(tsd::required(raw_signals, ticker, "High"), ticker, "High", n);
    if (const auto open = raw_signals.find("Open"); open != raw_signals.end()) {
      bars->open_prices = tsd::prices(open->second, ticker, "Open", n);
    }
    bars->low_prices = tsd::prices(tsd::required(raw_signals, ticker, "Low"), ticker, "Low", n);
    // Has to come before the map is moved into the inputs, as keep looks the arrays up in it. A
    // failed check has thrown by now, so only sound bars are shared.
    if (share != nullptr) share->keep(raw_signals, bars);
    inputs->bars = std::move(bars);
  }
  // Both lists point into the bars and share ownership of the whole GeneratorBars, so they stay
  // valid in Rotational mode too, where the inputs are let go on return.
  out.bar_dates = SharedValues<UtcDateTime>(inputs->bars, inputs->bars->dates);
  out.close_prices = SharedValues<double>(inputs->bars, inputs->bars->close_prices);

  if (mode != BacktestMode::Rotational) {
    inputs->raw_signals = std::move(raw_signals);
    inputs->stop_settings = stop_settings;
    inputs->stop_precedence = stop_precedence;
    inputs->mode = mode;
    inputs->allow_same_bar_exit = allow_same_bar_exit;
    // The inputs become read-only here, so every field must be set before this line, and the walk
    // that follows needs `generator` in place.
    out.generator = std::move(inputs);
    out.run_state_machine(0, reader);
    return out;
  }

  // Every bar is a candidate, ranked later by its score; the Buy codes are
  // not read.
  const std::uint64_t delay = reader.delay(SignalName::Buy);
  const bool causal = reader.causal_payload();
  for (std::size_t i = 0; i < n; ++i) {
    const double price = reader.price(SignalName::Buy, i, out.close_prices[i]);
    const bool delayed = i >= delay;
    // With a delay of 2, bar 5 takes its score from bar 3, and its sizing from bar 3 if the
    // payload is causal, else from bar 5. Bar 1 has no bar that far back: it scores 0 and uses its
    // own sizing.
    const std::size_t source = delayed ? i - static_cast<std::size_t>(delay) : i;
    const SignalPayload sizing = reader.payload(causal && delayed ? source : i);
    double score = delayed ? reader.payload(source).score : 0.0;
    // A NaN would fail `score >= 0` and turn the signal short; as 0 it counts as long. A score of
    // -3 gives a short.
    if (std::isnan(score)) score = 0.0;
    TradeSignal signal;
    signal.date = out.bar_dates[i];
    signal.signal_type = SignalType::Rotational;
    signal.status = SignalStatus::Pending;
    signal.is_long = score >= 0;
    signal.price = price;
    signal.position_score = score;
    signal.position_size = sizing.size;
    signal.position_size_method = sizing.method;
    signal.shares = 0;
    // Strictly increasing times give each bar a key of its own, so no insert replaces an earlier
    // bar's signal.
    out.signals.insert(signal.date, signal);
  }
  return out;
}

std::string TickerSignals::debug_string() const {
  using quenlor::codec::DebugWriter;
  using quenlor::codec::ValueCodec;
  std::string out;
  DebugWriter w(out, quenlor::codec::DebugStyle::Compact);
  auto signal_map = [&](const SignalMap& map) {
    w.begin_map();
    for (const auto& [time, signal] : map) {
      w.entry(format_rfc3339_utc(time));
      ValueCodec<TradeSignal>::debug(w, signal);
    }
    w.end_map();
  };
  // Generic because it serves both the open exits, a set of times, and the shared list of bar
  // dates.
  auto times = [&](const auto& list) {
    w.begin_list();
    for (const UtcDateTime time : list) {
      w.item();
      w.raw(format_rfc3339_utc(time));
    }
    w.end_list();
  };
  auto numbers = [&](std::span<const double> list) {
    w.begin_list();
    for (const double value : list) {
      w.item();
      w.float64(value);
    }
    w.end_list();
  };
  w.begin_record("TickerSignals");
  w.field("ticker");
  w.raw(ticker.diagnostic());
  w.field("signals");
  signal_map(signals);
  w.field("same_bar_exits");
  signal_map(same_bar_exits);
  w.field("open_exits");
  times(open_exits);
  w.field("long_entry_at_open");
  w.boolean(long_entry_at_open);
  w.field("short_entry_at_open");
  w.boolean(short_entry_at_open);
  w.field("long_exit_at_open");
  w.boolean(long_exit_at_open);
  w.field("short_exit_at_open");
  w.boolean(short_exit_at_open);
  w.field("bar_dates");
  times(bar_dates);
  w.field("close_prices");
  numbers(close_prices);
  w.field("position");
  ValueCodec<Position>::debug(w, position);
  w.field("snapshots");
  w.begin_map();
  for (const auto& [time, snapshot] : snapshots) {
    w.entry(format_rfc3339_utc(time));
    ValueCodec<Snapshot>::debug(w, snapshot);
  }
  w.end_map();
  w.field("generator");
  if (!generator) {
    w.raw("None");
  } else {
    w.begin_tuple("Some");
    w.begin_record("SignalGeneratorInputs");
    // Only the names of the raw arrays are written, and below only the number of stops; the bars
    // and the stop precedence do not appear.
    w.field("raw_signals");
    w.begin_list();
    for (const auto& [name, array] : generator->raw_signals) {
      w.item();
      w.text(name);
    }
    w.end_list();
    w.field("stop_settings");
    w.raw(std::to_string(generator->stop_settings.size()) + " stops");
    w.field("mode");
    w.raw(to_string(generator->mode));
    w.field("allow_same_bar_exit");
    w.boolean(generator->allow_same_bar_exit);
    w.end_record();
    w.end_tuple();
  }
  w.end_record();
  return out;
}

void TickerSignals::regenerate_from(std::size_t bar) {
  if (!generator) throw InterpreterError::runtime("ticker signals carry no generator inputs; cannot regenerate");
  const std::shared_ptr<const SignalGeneratorInputs> inputs = generator;
  // With 100 bars, bar 99 redoes the last one, while bar 100 returns before anything is dropped.
  if (inputs->mode == BacktestMode::Rotational || bar >= inputs->bars->dates.size()) return;
  // The containers are keyed by time, so the bar is turned into its time. As times strictly
  // increase, keeping what is earlier than the cut keeps exactly the bars before `bar`.
  const UtcDateTime cut = inputs->bars->dates[bar];
  signals.retain([cut](UtcDateTime time, const TradeSignal&) { return time < cut; });
  same_bar_exits.retain([cut](UtcDateTime time, const TradeSignal&) { return time < cut; });
  open_exits.retain([cut](UtcDateTime time) { return time < cut; });
  // The walk starts flat: an entry before the cut stays in the set, but its position is not
  // carried into the bars walked again.
  run_state_machine(bar);
}

}  // namespace zir
