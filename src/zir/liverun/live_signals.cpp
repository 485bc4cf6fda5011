/*
 * Condenses the last bar of a script evaluation into one record per instrument, names a single
 * action from it and withdraws entries beyond the portfolio limits. read_live_signals takes the
 * last element of each array row and turns options, trade settings and stops into plain values,
 * with a default for whatever is absent. derive_live_action is a pure function of that record, so
 * apply_live_portfolio_limits can refuse an entry simply by clearing fields and letting the action
 * be derived again. The limits therefore have to be applied before the action that is acted on is
 * derived.
 */
#include "zir/liverun/live_signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/codec/record.h"
#include "zir/capital/option_reading.h"
#include "zir/context/zir_context.h"
#include "zir/market/market_codecs.h"

namespace zir {
namespace {

// The smallest magnitude that counts as a fired signal.
constexpr double kSignalEpsilon = 2.220446049250313e-16;

// Only the magnitude is compared, so -1 fires even though scale_code gives it no code. An absent
// value, NaN or an infinity does not fire.
bool fired(const std::optional<double>& value) {
  return value && std::isfinite(*value) && std::fabs(*value) > kSignalEpsilon;
}

// The scale code of a signal value: defined for a finite value above 0.
std::optional<int> scale_code(double value) {
  // Rejecting non-finite values here and clamping below keep the final cast within the range of
  // int. For example 0.3 rounds to 0 and becomes 1, 3.5 becomes 4, and 1000 becomes 255.
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  const double rounded = std::round(value);
  if (rounded < 1) return 1;
  if (rounded > 255) return 255;
  return static_cast<int>(rounded);
}

// Bytes are compared rather than values, so 0.0 and -0.0 differ, while two NaNs match whatever
// their payload. Two empty rows count as the same.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool both_nan = std::isnan(a[i]) && std::isnan(b[i]);
    if (!both_nan && std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  }
  return true;
}

// A count option as the portfolio limits read it.
std::uint64_t count_option(const ZirContext& context, std::string_view name) {
  const Value* value = context.get_option(name);
  if (value == nullptr) return 0;
  if (const std::int64_t* integer = value->get_if<std::int64_t>()) {
    // A negative integer has to become 0 before the cast, which would otherwise wrap it to a huge
    // limit.
    return *integer > 0 ? static_cast<std::uint64_t>(*integer) : 0;
  }
  if (const double* number = value->get_if<double>()) {
    // Written as a negated comparison so that NaN is caught too. A fraction such as 0.5 gets past
    // this test but truncates to 0 below, which again means no limit.
    if (!(*number > 0)) return 0;
    constexpr double kCountLimit = 18446744073709549568.0;  // the largest double below 2^64
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so large values and
    // infinity saturate instead of being cast.
    return *number >= kCountLimit ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(std::trunc(*number));
  }
  return 0;
}

// Falls back to 1, which leaves a product unchanged, for a missing option, another type, zero, a
// negative number, NaN or infinity.
double multiplier_option(const ZirContext& context) {
  const Value* value = context.get_option("PositionSizeMultiplier");
  if (value == nullptr) return 1.0;
  if (const std::int64_t* integer = value->get_if<std::int64_t>()) {
    return *integer > 0 ? static_cast<double>(*integer) : 1.0;
  }
  if (const double* number = value->get_if<double>()) return std::isfinite(*number) && *number > 0 ? *number : 1.0;
  return 1.0;
}

// The three special cases are kept apart: no value gives 2, NaN or a negative gives 0, and 255 or
// more, infinity included, gives 255. Anything else is truncated, so 3.9 gives 3.
std::uint8_t size_kind(const std::optional<double>& value) {
  if (!value) return 2;
  if (std::isnan(*value) || *value < 0) return 0;
  return *value >= 255 ? 255 : static_cast<std::uint8_t>(std::trunc(*value));
}

// The side on which an action would open or add to a position. None covers exits, scale-outs and
// hold, which the portfolio limits leave alone.
enum class EntrySide : std::uint8_t { None, Long, Short };

EntrySide entry_side(LiveAction action) {
  switch (action) {
    case LiveAction::Buy:
    case LiveAction::CoverBuy:
    case LiveAction::ScaleInLong: return EntrySide::Long;
    case LiveAction::Short:
    case LiveAction::SellShort:
    case LiveAction::ScaleInShort: return EntrySide::Short;
    default: return EntrySide::None;
  }
}

// One flat instrument competing for room under the limits. The ticker pointer refers to a key
// inside the signals map, so that map must not lose the entry while candidates are in use.
struct EntryCandidate {
  const Ticker* ticker = nullptr;
  std::string text;      // display text, the tie-break
  std::string json_key;  // tells apart instruments of one display text
  double score = 0;
  bool is_long = false;
};

// Larger magnitude first; equal magnitudes and NaN by display text. The
// rule is no total order when NaN meets numbers, so the candidates are put
// in text order first and then sorted by a stable insertion sort, which
// stays well defined whatever the comparisons say.
void rank_candidates(std::vector<EntryCandidate>& candidates) {
  // Candidates are collected from a hash map, whose order is unspecified. This full ordering by
  // text and then key makes the final ranking the same on every run.
  std::sort(candidates.begin(), candidates.end(), [](const EntryCandidate& a, const EntryCandidate& b) {
    return a.text != b.text ? a.text < b.text : a.json_key < b.json_key;
  });
  // The sign of a score does not matter, so -5 ranks ahead of 3. If either score is NaN the pair
  // falls back to text order.
  const auto before = [](const EntryCandidate& a, const EntryCandidate& b) {
    const double ma = std::fabs(a.score);
    const double mb = std::fabs(b.score);
    if (!std::isnan(ma) && !std::isnan(mb) && ma != mb) return ma > mb;
    return a.text < b.text;
  };
  // Scores A=1, B=NaN, C=2 form a cycle: A precedes B and B precedes C by text, yet C precedes A
  // by magnitude. std::sort requires a consistent ordering, whereas this loop ends for any answers
  // and leaves these three as A, B, C.
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    for (std::size_t j = i; j > 0 && before(candidates[j], candidates[j - 1]); --j) {
      std::swap(candidates[j], candidates[j - 1]);
    }
  }
}

}  // namespace

std::string_view to_string(LiveAction action) noexcept { return quenlor::codec::enum_wire_text(action); }

std::optional<std::vector<double>> tensor_row_values(const Array& array, std::size_t row) {
  try {
    Array selected = array;
    if (array.rank() >= 2) {
      // The row is checked before it is selected. An array of fewer than two dimensions skips this
      // block, so its row number is ignored.
      if (row >= array.dim(0)) return std::nullopt;
      selected = array.row(row);
    }
    return selected.flatten().to_f64_vector();
  } catch (const ArrayError&) {
    return std::nullopt;
  }
}

std::optional<double> per_ticker_last(const std::optional<Array>& array, std::size_t row) {
  if (!array) return std::nullopt;
  // The last element read in place: a row shares its array's buffer.
  try {
    Array selected = *array;
    if (selected.rank() >= 2) {
      if (row >= selected.dim(0)) return std::nullopt;
      selected = selected.row(row);
    }
    const std::size_t count = selected.element_count();
    // The count is unsigned, so without this test an empty row would make the index below wrap
    // around.
    if (count == 0) return std::nullopt;
    return selected.element_f64(count - 1);
  } catch (const ArrayError&) {
    return std::nullopt;
  }
}

// The whole row has to match a column, not just its last bar. The first match wins, so if open and
// close hold identical values throughout, the answer is kPriceOpen. An assigned array whose row
// cannot be read gives kPriceOther, not kPriceNoArray, and a column that cannot be read is passed
// over.
std::uint8_t assigned_price_type(const std::optional<Array>& array, const BarColumns& data, std::size_t row) {
  if (!array) return kPriceNoArray;
  const std::optional<std::vector<double>> assigned = tensor_row_values(*array, row);
  if (!assigned) return kPriceOther;
  const std::pair<const Array*, std::uint8_t> columns[] = {
      {&data.open, kPriceOpen}, {&data.close, kPriceClose}, {&data.high, kPriceHigh}, {&data.low, kPriceLow}};
  for (const auto& [column, code] : columns) {
    const std::optional<std::vector<double>> values = tensor_row_values(*column, row);
    if (values && same_values(*assigned, *values)) return code;
  }
  if (data.average) {
    const std::optional<std::vector<double>> values = tensor_row_values(*data.average, row);
    if (values && same_values(*assigned, *values)) return kPriceAverage;
  }
  return kPriceOther;
}

TradeSpec TradeSpec::for_ticker(const SignalsAndTrace& settings, const BarColumns& data, std::size_t row) {
  // The order buy, sell, short, cover ties this list to the delays, the default price fields and
  // the sides, since one index addresses all four.
  const std::optional<Array>* arrays[] = {&data.buy_price, &data.sell_price, &data.short_price, &data.cover_price};
  TradeSpec spec;
  for (std::size_t side = 0; side < 4; ++side) {
    spec.sides[side].delay = settings.trade_delays()[side];
    const std::uint8_t assigned = assigned_price_type(*arrays[side], data, row);
    // Only a missing array falls back to the settings. kPriceOther is kept, so a custom price
    // array is not mistaken for the default price.
    spec.sides[side].price_type = assigned == kPriceNoArray ? settings.trade_price_fields()[side] : assigned;
  }
  return spec;
}

std::optional<StopSpec> stop_spec_from_settings(const StopSettings& settings, std::size_t row) {
  // Tested here because per_ticker_last does not turn away an amount without dimensions by itself.
  if (settings.amount.rank() == 0) return std::nullopt;
  const std::optional<double> amount = per_ticker_last(settings.amount, row);
  if (!amount) return std::nullopt;
  return StopSpec{settings.stop_type, settings.mode, *amount, settings.volatile_};
}

RowSignals read_live_signals(const ZirContext& context, const BarColumns& data, std::size_t row) {
  RowSignals out;
  LiveSignals& s = out.signals;
  const std::optional<double> buy = per_ticker_last(data.buy, row);
  const std::optional<double> sell = per_ticker_last(data.sell, row);
  const std::optional<double> short_ = per_ticker_last(data.short_, row);
  const std::optional<double> cover = per_ticker_last(data.cover, row);
  // Flag and raw value are stored side by side because derive_live_action uses both: the value for
  // scale codes, the flag for ordinary signals. A NaN Buy leaves the flag false and the value NaN,
  // which scale_code then ignores.
  s.buy = fired(buy);
  s.sell = fired(sell);
  s.short_ = fired(short_);
  s.cover = fired(cover);
  s.buy_value = buy.value_or(0);
  s.sell_value = sell.value_or(0);
  s.short_value = short_.value_or(0);
  s.cover_value = cover.value_or(0);
  s.close = per_ticker_last(data.close, row).value_or(0);
  // Size and method count only as a pair. If either array is missing, both fields keep their
  // defaults of 100 and 2.
  if (data.position_size && data.position_size_method) {
    s.position_size = per_ticker_last(data.position_size, row).value_or(100);
    s.position_size_kind = size_kind(per_ticker_last(data.position_size_method, row));
  }
  s.margin_deposit = read_real_option(context, "MarginDeposit").value_or(0);
  s.position_size_multiplier = multiplier_option(context);
  s.trade = TradeSpec::for_ticker(context.signals(), data, row);
  const auto& per_ticker = context.signals().per_ticker_stop_settings();
  // A row with its own stop list uses that list alone, even when it is empty, and reads each
  // amount at row 0. Other rows use the shared list at their own row. With two own lists, row 1
  // reads list 1 at row 0, while row 2 reads the shared list at row 2.
  const bool own_list = row < per_ticker.size();
  for (const StopSettings& stop : own_list ? per_ticker[row] : context.signals().stop_settings()) {
    if (std::optional<StopSpec> spec = stop_spec_from_settings(stop, own_list ? 0 : row)) s.stops.push_back(*spec);
  }
  s.commission = LiveCommissionModel::from_context(context);
  out.score = per_ticker_last(data.position_score, row).value_or(0);
  return out;
}

// Scale codes are tested before flags, so Buy 4 together with a fired Cover scales in rather than
// giving CoverBuy. An empty code equals no number, so a zero or negative value falls through to
// the flags. Among the flags, combinations come before the single signals they contain: testing
// buy alone first would hide buy with cover.
LiveAction derive_live_action(const LiveSignals& s) {
  const std::optional<int> buy = scale_code(s.buy_value);
  const std::optional<int> short_ = scale_code(s.short_value);
  const std::optional<int> sell = scale_code(s.sell_value);
  const std::optional<int> cover = scale_code(s.cover_value);
  if (buy == 4) return LiveAction::ScaleInLong;
  if (short_ == 4) return LiveAction::ScaleInShort;
  if (buy == 2) return LiveAction::ScaleOutLong;
  if (short_ == 2) return LiveAction::ScaleOutShort;
  if (sell == 2) return LiveAction::ScaleOutLong;
  if (cover == 2) return LiveAction::ScaleOutShort;
  if (s.buy && s.cover) return LiveAction::CoverBuy;
  if (s.buy && s.sell && s.short_) return LiveAction::SellShort;
  if (s.buy) return LiveAction::Buy;
  if (s.sell && s.short_) return LiveAction::SellShort;
  if (s.sell && s.cover) return LiveAction::Exit;
  if (s.sell) return LiveAction::Sell;
  if (s.short_) return LiveAction::Short;
  if (s.cover) return LiveAction::Cover;
  return LiveAction::Hold;
}

// Scale actions and hold fall to the default, so scaling in from flat still leaves 0. A sell
// leaves a short at -1 and a cover leaves a long at 1.
std::int64_t apply_action_to_position(std::int64_t direction, LiveAction action) {
  switch (action) {
    case LiveAction::Buy:
    case LiveAction::CoverBuy: return 1;
    case LiveAction::Short:
    case LiveAction::SellShort: return -1;
    case LiveAction::Exit: return 0;
    case LiveAction::Sell: return direction > 0 ? 0 : direction;
    case LiveAction::Cover: return direction < 0 ? 0 : direction;
    default: return direction;
  }
}

LivePortfolioLimits LivePortfolioLimits::from_context(const ZirContext& context) {
  LivePortfolioLimits limits;
  limits.max_open_positions = count_option(context, "MaxOpenPositions");
  limits.max_open_long = count_option(context, "MaxOpenLong");
  limits.max_open_short = count_option(context, "MaxOpenShort");
  limits.separate_long_short_rank = read_flag_option(context, "SeparateLongShortRank").value_or(false);
  return limits;
}

void apply_live_portfolio_limits(std::unordered_map<Ticker, LiveSignals>& signals,
                                 const std::unordered_map<Ticker, double>& scores,
                                 const std::unordered_map<Ticker, std::int64_t>& positions,
                                 const LivePortfolioLimits& limits) {
  if (!limits.any()) return;
  std::vector<EntryCandidate> longs;
  std::vector<EntryCandidate> shorts;
  for (const auto& [ticker, entry] : signals) {
    const auto held = positions.find(ticker);
    // An instrument that already holds a position is no candidate, so its signals stay as they
    // are, a reversal included. Its position still takes up room in the counts below.
    if (held != positions.end() && held->second != 0) continue;
    const EntrySide side = entry_side(derive_live_action(entry));
    if (side == EntrySide::None) continue;
    const auto score = scores.find(ticker);
    EntryCandidate candidate{&ticker, ticker.to_string(), quenlor::codec::to_json_text(ticker),
                             score == scores.end() ? 0.0 : score->second, side == EntrySide::Long};
    (side == EntrySide::Long ? longs : shorts).push_back(std::move(candidate));
  }
  std::vector<EntryCandidate> ordered;
  if (limits.separate_long_short_rank) {
    rank_candidates(longs);
    rank_candidates(shorts);
    // Takes the best remaining long, then the best remaining short, until both lists run out.
    // Longs A, B, C and short X give A, X, B, C.
    for (std::size_t i = 0; i < std::max(longs.size(), shorts.size()); ++i) {
      if (i < longs.size()) ordered.push_back(std::move(longs[i]));
      if (i < shorts.size()) ordered.push_back(std::move(shorts[i]));
    }
  } else {
    ordered = std::move(longs);
    ordered.insert(ordered.end(), std::make_move_iterator(shorts.begin()), std::make_move_iterator(shorts.end()));
    // Ranked again after joining, so that longs and shorts compete directly on score.
    rank_candidates(ordered);
  }

  std::uint64_t open_long = 0;
  std::uint64_t open_short = 0;
  // Counts the whole positions map, including instruments that have no entry in signals.
  for (const auto& [ticker, direction] : positions) {
    if (direction > 0) ++open_long;
    if (direction < 0) ++open_short;
  }
  for (const EntryCandidate& candidate : ordered) {
    // The counts grow with each admission. With a limit of 3 and two positions open, the first
    // candidate passes (2 < 3) and the next is refused (3 < 3 fails). A refusal does not end the
    // loop, because a later candidate on the other side may still have room.
    const bool room = limits.max_open_positions == 0 || open_long + open_short < limits.max_open_positions;
    const bool side_room = candidate.is_long ? limits.max_open_long == 0 || open_long < limits.max_open_long
                                             : limits.max_open_short == 0 || open_short < limits.max_open_short;
    if (room && side_room) {
      ++(candidate.is_long ? open_long : open_short);
      continue;
    }
    // Flag and value are cleared together because derive_live_action reads the value by itself: a
    // remaining buy_value of 4 would still give ScaleInLong. Other signals survive, so a refused
    // CoverBuy on fired flags becomes Cover.
    LiveSignals& refused = signals.at(*candidate.ticker);
    if (candidate.is_long) {
      refused.buy = false;
      refused.buy_value = 0;
    } else {
      refused.short_ = false;
      refused.short_value = 0;
    }
  }
}

}  // namespace zir
