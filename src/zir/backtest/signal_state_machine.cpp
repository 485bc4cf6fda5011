// The signal state machine: one pass over a ticker's bars deciding which raw
// codes become trade signals, given the one position the ticker would hold.
// Per bar, in this order: an exit at the open (the rest of the bar is then
// skipped), the stops (a fired stop also ends the bar), then the Buy, Sell,
// Short and Cover codes by the position's state.
#include <cmath>
#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "zir/backtest/stop_rules.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace state_machine_detail {

enum class Holding : std::uint8_t { Flat, Long, Short };

constexpr double kInf = std::numeric_limits<double>::infinity();

bool is_type(const std::optional<TradeSignal>& signal, SignalType type) {
  return signal && signal->signal_type == type;
}

// A stop's amounts, read directly when they are a plain f64 series and
// through the array's conversion (which throws what it finds) otherwise.
class Amounts {
 public:
  explicit Amounts(const Array& amount) : array_(&amount) {
    if (amount.rank() == 1 && amount.dtype() == DType::F64 && amount.element_count() > 0) {
      values_ = amount.values<double>();
    }
  }
  double at(std::size_t bar) const {
    if (bar < values_.size()) return values_[bar];
    try {
      return array_->element_f64(bar);
    } catch (ArrayError& error) {
      throw InterpreterError(std::move(error));
    }
  }

 private:
  const Array* array_;
  std::span<const double> values_;
};

// The position the walk holds, and what it needs to know of it.
struct OpenPosition {
  Holding holding = Holding::Flat;
  std::size_t entry_bar = 0;
  TradeSignal entry;                          // the entry signal: price and the payload stop exits copy
  std::vector<std::optional<double>> levels;  // kept loss and trailing levels, per stop
  double highest = -kInf;                     // extremes of the bars after the entry bar
  double lowest = kInf;

  bool is_long() const { return holding == Holding::Long; }
  void close() {
    holding = Holding::Flat;
    for (auto& level : levels) level.reset();
    highest = -kInf;
    lowest = kInf;
  }
  void open(Holding side, std::size_t bar, const TradeSignal& signal) {
    close();
    holding = side;
    entry_bar = bar;
    entry = signal;
  }
};

// The walk where every read is made in place and no stop can fire: only the
// bars at which some name has a code can change anything, and at each of
// them the same decisions as the full walk's, read directly from the arrays.
class InPlaceWalk {
 public:
  InPlaceWalk(const RawSignalReader& raw, const GeneratorBars& bars, TickerSignals& out)
      : in_(raw.in_place()), bars_(bars), out_(out) {}

  void run(std::span<const std::size_t> code_bars, BacktestMode mode, bool allow_same_bar_exit) {
    const std::size_t n = bars_.dates.size();
    const bool keeps_repeats = mode != BacktestMode::Regular;
    const bool exits_when_flat = mode == BacktestMode::RegularRaw2 || mode == BacktestMode::RegularRaw2Multi;
    const bool sell_at_open = in_.names[kSell].at_open;
    const bool cover_at_open = in_.names[kCover].at_open;
    out_.signals.reserve(out_.signals.size() + std::min(code_bars.size(), n));
    Holding holding = Holding::Flat;
    for (const std::size_t i : code_bars) {
      if (i >= n) break;
      bar_ = i;
      if (holding != Holding::Flat) {
        const bool is_long = holding == Holding::Long;
        const std::size_t exit = is_long ? kSell : kCover;
        if ((is_long ? sell_at_open : cover_at_open) && code(exit) == 1) {
          out_.signals.insert(bars_.dates[i], signal(exit, is_long ? SignalType::Sell : SignalType::Cover));
          out_.open_exits.insert(bars_.dates[i]);
          holding = Holding::Flat;
          continue;
        }
      }
      const auto enter = [&](std::size_t name, SignalType type, Holding side, std::size_t exit, SignalType exit_type) {
        out_.signals.insert(bars_.dates[i], signal(name, type));
        if (allow_same_bar_exit && code(exit) == 1) {
          out_.same_bar_exits.insert(bars_.dates[i], signal(exit, exit_type));  // in and out within the bar
          return;
        }
        holding = side;
      };
      switch (holding) {
        case Holding::Flat:
          if (code(kBuy) == 1) {
            enter(kBuy, SignalType::Buy, Holding::Long, kSell, SignalType::Sell);
          } else if (code(kShort) == 1) {
            enter(kShort, SignalType::Short, Holding::Short, kCover, SignalType::Cover);
          } else if (exits_when_flat && code(kSell) == 1) {
            out_.signals.insert(bars_.dates[i], signal(kSell, SignalType::Sell));
          } else if (exits_when_flat && code(kCover) == 1) {
            out_.signals.insert(bars_.dates[i], signal(kCover, SignalType::Cover));
          }
          break;
        case Holding::Long:
          if (code(kSell) == 1) {
            out_.signals.insert(bars_.dates[i], signal(kSell, SignalType::Sell));
            holding = Holding::Flat;
          } else {
            scale_or_repeat(kBuy, SignalType::Buy, keeps_repeats);
          }
          break;
        case Holding::Short:
          if (code(kCover) == 1) {
            out_.signals.insert(bars_.dates[i], signal(kCover, SignalType::Cover));
            holding = Holding::Flat;
          } else {
            scale_or_repeat(kShort, SignalType::Short, keeps_repeats);
          }
          break;
      }
    }
  }

 private:
  static constexpr std::size_t kBuy = 0;
  static constexpr std::size_t kSell = 1;
  static constexpr std::size_t kShort = 2;
  static constexpr std::size_t kCover = 3;

  // The code of `name` at the current bar, as the reader reads it.
  std::uint8_t code(std::size_t name) const {
    const RawSignalReader::InPlace::Name& in = in_.names[name];
    if (bar_ < in.delay) return 0;
    const std::size_t source = bar_ - static_cast<std::size_t>(in.delay);
    if (in.flags != nullptr) return in.flags[source];
    if (in.codes == nullptr) return 0;
    const double x = in.codes[source];
    if (x == 0 || !std::isfinite(x)) return 0;
    const double rounded = std::round(x);
    if (rounded < 1) return 1;
    return rounded > 255 ? 255 : static_cast<std::uint8_t>(rounded);
  }

  // The signal the reader gives `name` at the current bar, of `type`.
  TradeSignal signal(std::size_t name, SignalType type) const {
    const RawSignalReader::InPlace::Name& in = in_.names[name];
    const std::size_t payload_bar = in_.causal ? bar_ - static_cast<std::size_t>(in.delay) : bar_;
    TradeSignal out;
    out.date = bars_.dates[bar_];
    out.signal_type = type;
    out.status = SignalStatus::Pending;
    out.is_long = name == kBuy || name == kSell;
    out.price = in.price != nullptr ? in.price[bar_] : bars_.close_prices[bar_];
    out.position_score = in_.score != nullptr ? in_.score[payload_bar] : 0.0;
    if (in_.size != nullptr) {
      out.position_size = in_.size[payload_bar];
      out.position_size_method = in_.method[payload_bar];
    }
    out.shares = 0;
    return out;
  }

  // A held position's entry name without its exit: a scale-out (2) or in
  // (4), or a repeated entry where the mode keeps repeats.
  void scale_or_repeat(std::size_t name, SignalType entry, bool keeps_repeats) {
    const std::uint8_t c = code(name);
    if (c == 2) {
      out_.signals.insert(bars_.dates[bar_], signal(name, SignalType::ScaleOut));
    } else if (c == 4) {
      out_.signals.insert(bars_.dates[bar_], signal(name, SignalType::ScaleIn));
    } else if (c == 1 && keeps_repeats) {
      out_.signals.insert(bars_.dates[bar_], signal(name, entry));
    }
  }

  const RawSignalReader::InPlace in_;
  const GeneratorBars& bars_;
  TickerSignals& out_;
  std::size_t bar_ = 0;
};

}  // namespace state_machine_detail

namespace smd = state_machine_detail;

void TickerSignals::run_state_machine(std::size_t first_bar) {
  if (!generator) throw InterpreterError::runtime("ticker signals carry no generator inputs");
  const std::shared_ptr<const SignalGeneratorInputs> held = generator;  // kept for the whole walk
  run_state_machine(first_bar, RawSignalReader(held->raw_signals));
}

void TickerSignals::run_state_machine(std::size_t first_bar, const RawSignalReader& raw) {
  if (!generator) throw InterpreterError::runtime("ticker signals carry no generator inputs");
  const std::shared_ptr<const SignalGeneratorInputs> held = generator;  // kept for the whole walk
  const SignalGeneratorInputs& in = *held;
  const GeneratorBars& bars = *in.bars;
  const std::size_t n = bars.dates.size();
  const BacktestMode mode = in.mode;
  const bool stops_apply = !is_multi_mode(mode);
  const bool keeps_repeats = mode != BacktestMode::Regular;
  const bool exits_when_flat = mode == BacktestMode::RegularRaw2 || mode == BacktestMode::RegularRaw2Multi;
  const bool sell_at_open = raw.at_open(SignalName::Sell);
  const bool cover_at_open = raw.at_open(SignalName::Cover);

  smd::OpenPosition position;
  position.levels.resize(in.stop_settings.size());
  std::optional<std::size_t> skip_bar;
  std::vector<FiredStop> fired;
  fired.reserve(in.stop_settings.size());
  std::vector<smd::Amounts> amounts;
  amounts.reserve(in.stop_settings.size());
  for (const StopSettings& stop : in.stop_settings) amounts.emplace_back(stop.amount);

  // The stops of bar i; true when one fired and the bar is done.
  auto check_stops = [&](std::size_t i, SignalName exit_name, bool exit_at_open) {
    const bool is_long = position.is_long();
    StopBar bar;
    bar.close = bars.close_prices[i];
    bar.high = bars.high_prices[i];
    bar.low = bars.low_prices[i];
    const double next_close = i + 1 < n ? bars.close_prices[i + 1] : bar.close;
    bar.next_price = i + 1 < n ? raw.price(exit_name, i + 1, next_close) : bar.close;
    if (bars.open_prices) bar.open = (*bars.open_prices)[i];
    // A NaN high or low leaves the extreme as it was.
    if (bar.high > position.highest) position.highest = bar.high;
    if (bar.low < position.lowest) position.lowest = bar.low;
    const std::size_t held_bars = i - position.entry_bar;
    const double entry_price = position.entry.price;

    fired.clear();
    for (std::size_t k = 0; k < in.stop_settings.size(); ++k) {
      const StopSettings& stop = in.stop_settings[k];
      const bool next_bar_rule = stop.exit_at_stop == ExitAtStop::CheckHLAndExitNextRegularTrade;
      if (i + 1 == n && next_bar_rule) continue;  // no next bar to exit on
      if (static_cast<std::int64_t>(held_bars) < stop.valid_from) continue;
      if (static_cast<std::uint64_t>(held_bars) > static_cast<std::uint64_t>(stop.valid_to)) continue;
      const double amount = amounts[k].at(stop.volatile_ ? i : position.entry_bar);

      if (stop.stop_type == StopType::StopTypeNBar) {
        if (stop.mode != StopMode::StopModeBars || !(amount <= static_cast<double>(held_bars))) continue;
        fired.push_back(
            {stop.stop_type, bar.close, n_bar_fill(stop.exit_at_stop, bar), std::fabs(bar.close - entry_price)});
        continue;
      }
      const double extreme = is_long ? position.highest : position.lowest;
      std::optional<double> level = stop_level(stop.stop_type, stop.mode, is_long, entry_price, amount, extreme);
      if (!level) continue;
      if (stop_level_is_kept(stop.stop_type)) {
        std::optional<double>& kept = position.levels[k];
        if (kept) *level = is_long ? std::max(*kept, *level) : std::min(*kept, *level);
        kept = level;
      }
      const std::optional<StopFill> fill =
          stop_fill(stop.exit_at_stop, stop_direction(stop.stop_type, is_long), *level, bar);
      if (fill) fired.push_back({stop.stop_type, *level, *fill, std::fabs(*level - entry_price)});
    }
    if (fired.empty()) return false;

    order_fired_stops(fired, in.stop_precedence);
    const FiredStop& winner = fired.front();
    TradeSignal exit = position.entry;
    exit.signal_type = is_long ? SignalType::StopSell : SignalType::StopCover;
    exit.status = SignalStatus::Pending;
    exit.from_stop = winner.type;
    exit.is_long = is_long;
    exit.price = winner.fill.price;
    std::size_t exit_bar = i;
    if (winner.fill.next_bar) {
      exit_bar = i + 1;
      skip_bar = exit_bar;
      if (exit_at_open) open_exits.insert(bars.dates[exit_bar]);
    }
    exit.date = bars.dates[exit_bar];
    signals.insert(exit.date, exit);
    position.close();
    return true;
  };

  // Without a stop that can fire, a bar on which no name has a code leaves
  // everything as it was: most bars of most scripts.
  const bool stops_can_fire = stops_apply && !in.stop_settings.empty();
  // Where no read of the raw signals can fail, a bar reads only the signals
  // that decide it, and a held position without stops is not checked for
  // them (nothing would fire; the extremes it follows serve only stops).
  // Otherwise every read is made, in the order its errors surface in.
  const bool reads_cannot_fail = raw.reads_in_place(n);
  const bool checks_stops = stops_apply && !(reads_cannot_fail && in.stop_settings.empty());
  if (reads_cannot_fail && !checks_stops) {
    smd::InPlaceWalk(raw, bars, *this).run(raw.code_bars_from(first_bar), mode, in.allow_same_bar_exit);
  }
  for (std::size_t i = reads_cannot_fail && !checks_stops ? n : first_bar; i < n; ++i) {
    if (skip_bar && *skip_bar == i) continue;
    if (position.holding == smd::Holding::Flat || !stops_can_fire) {
      bool known = false;
      if (const std::size_t next = raw.next_not_quiet(i, n, &known); next > i) {
        if (next == n) break;
        i = next;
        if (skip_bar && *skip_bar == i) continue;
      }
      if (!known) {
        std::optional<SignalName> first;
        if (position.holding != smd::Holding::Flat && (position.is_long() ? sell_at_open : cover_at_open)) {
          first = position.is_long() ? SignalName::Sell : SignalName::Cover;
        }
        if (raw.quiet(i, first)) continue;
      }
    }
    const UtcDateTime time = bars.dates[i];
    const double close = bars.close_prices[i];

    if (position.holding != smd::Holding::Flat) {
      const SignalName exit_name = position.is_long() ? SignalName::Sell : SignalName::Cover;
      const bool exit_at_open = position.is_long() ? sell_at_open : cover_at_open;
      if (exit_at_open) {
        if (std::optional<TradeSignal> exit = raw.signal(exit_name, i, time, close)) {
          signals.insert(time, *exit);
          open_exits.insert(time);
          position.close();
          continue;
        }
      }
      if (checks_stops && check_stops(i, exit_name, exit_at_open)) continue;
    }

    // The bar's signal of each name, read when first asked for.
    std::optional<TradeSignal> read_signals[4];
    bool signal_read[4] = {false, false, false, false};
    auto signal_of = [&](SignalName name) -> const std::optional<TradeSignal>& {
      const auto k = static_cast<std::size_t>(name);
      if (!signal_read[k]) {
        read_signals[k] = raw.signal(name, i, time, close);
        signal_read[k] = true;
      }
      return read_signals[k];
    };
    if (!reads_cannot_fail) {
      for (const SignalName name : {SignalName::Buy, SignalName::Sell, SignalName::Short, SignalName::Cover}) {
        signal_of(name);
      }
    }

    auto enter = [&](const TradeSignal& entry, smd::Holding side, SignalName exit_name, SignalType exit_type) {
      signals.insert(time, entry);
      if (in.allow_same_bar_exit) {
        const std::optional<TradeSignal>& exit = signal_of(exit_name);
        if (smd::is_type(exit, exit_type)) {
          same_bar_exits.insert(time, *exit);  // in and out within the bar: still flat
          return;
        }
      }
      position.open(side, i, entry);
    };

    switch (position.holding) {
      case smd::Holding::Flat:
        if (const auto& buy = signal_of(SignalName::Buy); smd::is_type(buy, SignalType::Buy)) {
          enter(*buy, smd::Holding::Long, SignalName::Sell, SignalType::Sell);
        } else if (const auto& short_ = signal_of(SignalName::Short); smd::is_type(short_, SignalType::Short)) {
          enter(*short_, smd::Holding::Short, SignalName::Cover, SignalType::Cover);
        } else if (exits_when_flat && smd::is_type(signal_of(SignalName::Sell), SignalType::Sell)) {
          signals.insert(time, *signal_of(SignalName::Sell));
        } else if (exits_when_flat && smd::is_type(signal_of(SignalName::Cover), SignalType::Cover)) {
          signals.insert(time, *signal_of(SignalName::Cover));
        }
        break;
      case smd::Holding::Long:
        if (const auto& sell = signal_of(SignalName::Sell); smd::is_type(sell, SignalType::Sell)) {
          signals.insert(time, *sell);
          position.close();
        } else if (const auto& buy = signal_of(SignalName::Buy);
                   smd::is_type(buy, SignalType::ScaleOut) || smd::is_type(buy, SignalType::ScaleIn)) {
          signals.insert(time, *buy);
        } else if (smd::is_type(buy, SignalType::Buy) && keeps_repeats) {
          signals.insert(time, *buy);
        }
        break;
      case smd::Holding::Short:
        if (const auto& cover = signal_of(SignalName::Cover); smd::is_type(cover, SignalType::Cover)) {
          signals.insert(time, *cover);
          position.close();
        } else if (const auto& short_ = signal_of(SignalName::Short);
                   smd::is_type(short_, SignalType::ScaleOut) || smd::is_type(short_, SignalType::ScaleIn)) {
          signals.insert(time, *short_);
        } else if (smd::is_type(short_, SignalType::Short) && keeps_repeats) {
          signals.insert(time, *short_);
        }
        break;
    }
  }

  // Exits that the script fills at the open, wherever they came from.
  if (!sell_at_open && !cover_at_open) return;
  for (const auto& [time, signal] : signals) {
    if ((signal.signal_type == SignalType::Sell && sell_at_open) ||
        (signal.signal_type == SignalType::Cover && cover_at_open)) {
      open_exits.insert(time);
    }
  }
}

}  // namespace zir
