#pragma once
// What a script decided at the last bar of a live evaluation, condensed per
// instrument (LiveSignals: the four trade signals, stops, trade timing and
// prices, commission, sizing and the close), the one live action those
// signals name (derive_live_action, which the execution handler calls again
// when it plans orders, so the action names are shared vocabulary), how an
// action moves the runner's position direction, and the portfolio limits
// that withdraw entry signals beyond the allowed number of open positions.
//
// Arrays read here come from the evaluation's aligned portfolio data: a
// one-dimensional array belongs to one instrument and is taken whole; one of
// two or more dimensions holds a row per evaluated instrument.
//
// Errors: nothing here fails; values that cannot be read count as absent.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/codec/enum_text.h"
#include "zir/accounting/accounting_records.h"
#include "zir/array/array.h"
#include "zir/context/bar_columns.h"
#include "zir/context/signals_and_trace.h"
#include "zir/market/ticker.h"
#include "zir/records/stop_records.h"

namespace zir {

class ZirContext;

enum class LiveAction : std::uint8_t {
  Buy,
  Sell,
  Short,
  Cover,
  CoverBuy,
  SellShort,
  Exit,
  Hold,
  ScaleInLong,
  ScaleInShort,
  ScaleOutLong,
  ScaleOutShort,
};

// "buy", "sell", "short", "cover", "cover_buy", "sell_short", "exit", "hold",
// "scale_in_long", "scale_in_short", "scale_out_long", "scale_out_short":
// the names the views, reports and JSON forms use.
std::string_view to_string(LiveAction action) noexcept;

constexpr auto enum_table(LiveAction) {
  using A = LiveAction;
  return quenlor::codec::enumeration<A>("LiveAction", {{A::Buy, "Buy", "buy"},
                                                       {A::Sell, "Sell", "sell"},
                                                       {A::Short, "Short", "short"},
                                                       {A::Cover, "Cover", "cover"},
                                                       {A::CoverBuy, "CoverBuy", "cover_buy"},
                                                       {A::SellShort, "SellShort", "sell_short"},
                                                       {A::Exit, "Exit", "exit"},
                                                       {A::Hold, "Hold", "hold"},
                                                       {A::ScaleInLong, "ScaleInLong", "scale_in_long"},
                                                       {A::ScaleInShort, "ScaleInShort", "scale_in_short"},
                                                       {A::ScaleOutLong, "ScaleOutLong", "scale_out_long"},
                                                       {A::ScaleOutShort, "ScaleOutShort", "scale_out_short"}});
}

// Which price a script assigned to a side's trade-price array.
inline constexpr std::uint8_t kPriceClose = 0;
inline constexpr std::uint8_t kPriceOpen = 1;
inline constexpr std::uint8_t kPriceHigh = 2;
inline constexpr std::uint8_t kPriceLow = 3;
inline constexpr std::uint8_t kPriceAverage = 4;  // the data's fifth price column
inline constexpr std::uint8_t kPriceOther = 5;    // any other array
inline constexpr std::uint8_t kPriceNoArray = 255;

// The delay and price type of one side.
struct TradeSideSpec {
  std::int64_t delay = 0;
  std::uint8_t price_type = 0;
  bool operator==(const TradeSideSpec&) const = default;
};

// Buy, sell, short and cover, in that order.
struct TradeSpec {
  std::array<TradeSideSpec, 4> sides{};
  bool operator==(const TradeSpec&) const = default;

  // The delays of the context's trade settings; each side's price type is
  // assigned_price_type of its trade-price array (BuyPrice, SellPrice,
  // ShortPrice, CoverPrice) for the row, the settings' default price type
  // of the side where the script set no array.
  static TradeSpec for_ticker(const SignalsAndTrace& settings, const BarColumns& data, std::size_t row);
};

// One instrument at the last evaluated bar.
struct LiveSignals {
  std::vector<StopSpec> stops;  // in the order of the context's stop settings
  TradeSpec trade;
  LiveCommissionModel commission;
  double buy_value = 0;  // the last values of Buy, Sell, Short, Cover; 0 when absent
  double sell_value = 0;
  double short_value = 0;
  double cover_value = 0;
  double close = 0;             // 0 when unreadable
  double position_size = 100;   // the last position size; 100 when none
  double margin_deposit = 0;    // the "MarginDeposit" option
  double position_size_multiplier = 1;  // the "PositionSizeMultiplier" option when positive
  bool buy = false;  // fired: last value present, finite, magnitude above 2^-52
  bool sell = false;
  bool short_ = false;
  bool cover = false;
  std::uint8_t position_size_kind = 2;  // the last position-size kind, 0..255; 2 when none

  bool operator==(const LiveSignals&) const = default;
};

// The row of an array as 64-bit floats (a one-dimensional array whole);
// nothing for a row out of range or a conversion that fails.
std::optional<std::vector<double>> tensor_row_values(const Array& array, std::size_t row);
// The last value of that row; nothing without an array or for an empty row.
std::optional<double> per_ticker_last(const std::optional<Array>& array, std::size_t row);

// The price the array's row equals (bit for bit, or both NaN), looked for
// in the order open, close, high, low, the fifth price column (when the
// data has one); kPriceOther when none, kPriceNoArray without an array.
std::uint8_t assigned_price_type(const std::optional<Array>& array, const BarColumns& data, std::size_t row);

// One stop rule at the last bar: the amount's row (a one-dimensional amount
// whole), its last element; nothing for an amount without dimensions or
// elements.
std::optional<StopSpec> stop_spec_from_settings(const StopSettings& settings, std::size_t row);

// The signals of evaluated row `row` and its position score (0 when the
// script set none), from the context after a portfolio evaluation and its
// aligned data.
struct RowSignals {
  LiveSignals signals;
  double score = 0;
};
RowSignals read_live_signals(const ZirContext& context, const BarColumns& data, std::size_t row);

// The first rule that holds, after scale codes (for a finite value above 0:
// rounded half away from zero, then raised to 1 and capped at 255): Buy 4
// scale_in_long, Short 4 scale_in_short, Buy 2 scale_out_long, Short 2
// scale_out_short, Sell 2 scale_out_long, Cover 2 scale_out_short; then by
// the flags: buy+cover cover_buy, buy+sell+short sell_short, buy buy,
// sell+short sell_short, sell+cover exit, sell sell, short short, cover
// cover; otherwise hold.
LiveAction derive_live_action(const LiveSignals& signals);

// The direction (1 long, -1 short, 0 flat) after the action: buy and
// cover_buy 1, short and sell_short -1, exit 0, sell flattens a long, cover
// a short; everything else keeps it.
std::int64_t apply_action_to_position(std::int64_t direction, LiveAction action);

// Counts 0: no limit.
struct LivePortfolioLimits {
  std::uint64_t max_open_positions = 0;
  std::uint64_t max_open_long = 0;
  std::uint64_t max_open_short = 0;
  bool separate_long_short_rank = false;

  // "MaxOpenPositions", "MaxOpenLong", "MaxOpenShort" (an integer, negative
  // read as 0; a float truncated toward zero, 0 when not above 0; anything
  // else 0) and "SeparateLongShortRank" (a boolean true only).
  static LivePortfolioLimits from_context(const ZirContext& context);
  bool any() const noexcept { return max_open_positions != 0 || max_open_long != 0 || max_open_short != 0; }
};

// Withdraws the entry signals of flat instruments beyond the limits: the
// candidates (flat, whose action enters long or short) are admitted by the
// magnitude of their score, larger first (ties and NaN by display text;
// with separate ranking long and short lists interleaved), while the open
// positions plus those admitted stay within the limits. A refused long
// loses its Buy (flag and value), a refused short its Short; its other
// signals stay.
void apply_live_portfolio_limits(std::unordered_map<Ticker, LiveSignals>& signals,
                                 const std::unordered_map<Ticker, double>& scores,
                                 const std::unordered_map<Ticker, std::int64_t>& positions,
                                 const LivePortfolioLimits& limits);

}  // namespace zir
