// SETOPTION and GETOPTION: the run's backtest options, by the option table
// below (names are case-sensitive).
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/float_text.h"
#include "zir/context/signals_and_trace.h"
#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"
#include "zir/records/opportunity_levels.h"

namespace zir::trading {
namespace option_detail {

// How SETOPTION checks a value and what GETOPTION reports without one.
enum class OptionClass : std::uint8_t {
  Boolean,             // Boolean; Integer 0/1; Double 0.0/1.0 -> stored as Boolean
  Number,              // any Integer or Double, stored as passed
  NonNegativeInteger,  // Integer >= 0, stored as passed
  Bounded,             // finite Integer or Double inside the option's bounds
  Free,                // anything; GETOPTION never reports it
  TradeScenario,       // sets the trade delays and prices, stores nothing
  OpportunityLevels,   // text of 1 to 5 percents
};

// The range a Bounded option's number must lie in; checked_value consults it for that class alone.
enum class Bound : std::uint8_t {
  None,
  AtLeastZero,            // >= 0
  AboveZeroUpTo100,       // > 0 and <= 100
  AboveZero,              // > 0
  Above100,               // > 100
  ZeroTo100,              // >= 0 and <= 100
  ZeroOrAbove100,         // exactly 0 or > 100
};

// How fallback_of builds the answer when no value is stored. Derived is worked out at the time of
// the call, and None ends in a refusal.
enum class Fallback : std::uint8_t { None, Boolean, Integer, Double, Derived };

// One row serves both directions: option_class and bound decide what SETOPTION accepts, fallback
// and fallback_value what GETOPTION reports before anything is stored.
struct OptionRow {
  std::string_view name;
  OptionClass option_class;
  Fallback fallback = Fallback::None;
  double fallback_value = 0.0;  // Boolean: 0/1; Integer and Double: the value
  Bound bound = Bound::None;
};

using C = OptionClass;
using F = Fallback;

// Rows of class Free carry no fallback, and every other row names one. Fallbacks are reported
// without passing checked_value: ExtraColumnsLocation reports -1, although SETOPTION takes no
// negative number for it. The fallback also fixes the reported type, so
// IntradaySessionGapFloorSeconds gives an Integer although it accepts a Double.
constexpr OptionRow kOptions[] = {
    {"NoDefaultColumns", C::Free},
    {"InitialEquity", C::Number, F::Double, 100000.0},
    {"AllowSameBarExit", C::Boolean, F::Boolean, 0},
    {"ActivateStopsImmediately", C::Boolean, F::Boolean, 0},
    {"AllowPositionShrinking", C::Boolean, F::Boolean, 1},
    {"FuturesMode", C::Boolean, F::Boolean, 0},
    {"InterestRate", C::Number, F::Double, 0.0},
    {"MarginRate", C::Bounded, F::Double, 0.0, Bound::AtLeastZero},
    {"ShortBorrowRate", C::Bounded, F::Double, 0.0, Bound::AtLeastZero},
    {"WorstRankHeld", C::NonNegativeInteger, F::Integer, 0},
    {"MinShares", C::NonNegativeInteger, F::Integer, 1},
    {"MinPosValue", C::Number, F::Double, 0.0},
    {"PriceBoundChecking", C::Boolean, F::Boolean, 1},
    {"CommissionMode", C::NonNegativeInteger, F::Integer, 0},
    {"CommissionAmount", C::Number, F::Double, 0.0},
    {"AccountMargin", C::Bounded, F::Double, 100.0, Bound::AboveZeroUpTo100},
    {"PositionSizeMultiplier", C::Bounded, F::Double, 1.0, Bound::AboveZero},
    {"ShortMargin", C::Bounded, F::Double, 200.0, Bound::Above100},
    {"LongMaintenanceMargin", C::Bounded, F::Double, 0.0, Bound::ZeroTo100},
    {"ShortMaintenanceMargin", C::Bounded, F::Double, 0.0, Bound::ZeroOrAbove100},
    {"ReverseSignalForcesExit", C::Boolean, F::Boolean, 1},
    {"UsePrevBarEquityForPosSizing", C::Boolean, F::Boolean, 0},
    {"PortfolioReportMode", C::NonNegativeInteger, F::Integer, 0},
    {"UseCustomBacktestProc", C::Free},
    {"EveryBarNullCheck", C::Free},
    {"HoldMinBars", C::NonNegativeInteger, F::Integer, 0},
    {"EarlyExitBars", C::NonNegativeInteger, F::Integer, 0},
    {"EarlyExitFee", C::Number, F::Double, 0.0},
    {"HoldMinDays", C::NonNegativeInteger, F::Integer, 0},
    {"EarlyExitDays", C::NonNegativeInteger, F::Integer, 0},
    {"DisableRuinStop", C::Boolean, F::Boolean, 0},
    {"GenerateReport", C::Free},
    {"SeparateLongShortRank", C::Boolean, F::Boolean, 0},
    {"MaxOpenPositions", C::NonNegativeInteger, F::Integer, 0},
    {"MaxOpenLong", C::NonNegativeInteger, F::Integer, 0},
    {"MaxOpenShort", C::NonNegativeInteger, F::Integer, 0},
    {"SameSymbolReentryDelayBars", C::NonNegativeInteger, F::Integer, 0},
    {"RefreshWhenCompleted", C::Boolean, F::Boolean, 0},
    {"RequireDeclarations", C::Boolean, F::Boolean, 0},
    {"ExtraColumnsLocation", C::NonNegativeInteger, F::Integer, -1},
    {"SettlementDelay", C::NonNegativeInteger, F::Integer, 0},
    {"StaticVarAutoSave", C::NonNegativeInteger, F::Integer, 0},
    {"MCEnable", C::NonNegativeInteger, F::Integer, 0},
    {"MCRuns", C::NonNegativeInteger, F::Integer, 1000},
    {"MCPosSizeMethod", C::NonNegativeInteger, F::Integer, 0},
    {"MCPosSizeShares", C::Free},
    {"MCPosSizeValue", C::Free},
    {"MCPosSizePctEquity", C::Free},
    {"MCChartEquityCurves", C::Boolean, F::Boolean, 0},
    {"MCStrawBroomLines", C::Free},
    {"WarningLevel", C::NonNegativeInteger, F::Integer, 1},
    {"TradeScenario", C::TradeScenario, F::Derived},
    {"IntradaySessionReset", C::Boolean, F::Boolean, 1},
    {"IntradaySessionGapFactor", C::Number, F::Double, 3.0},
    {"IntradaySessionGapFloorSeconds", C::Number, F::Integer, 1800},
    {"IntradayLookbackDays", C::NonNegativeInteger, F::Integer, 0},
    {"IntradayPriceGapReset", C::Boolean, F::Boolean, 0},
    {"IntradayPriceGapPct", C::Number, F::Double, 0.02},
    {"IntradayForceDirection", C::Boolean, F::Boolean, 0},
    {"IntradayForceExitAtClose", C::Boolean, F::Boolean, 0},
    {"IntradayForceExitMinutesBefore", C::Number, F::Integer, 0},
    {"IntradayForceRTH", C::Boolean, F::Boolean, 1},
    {"MaxDailyLossPercent", C::Number, F::Double, 0.0},
    {"OpportunityLevels", C::OpportunityLevels, F::Derived},
    {"InferSplitsFromPriceGaps", C::Boolean, F::Boolean, 0},
};

// Adding or removing a row means changing this number as well, or the build stops.
static_assert(std::size(kOptions) == 65);

// Compares whole names and returns null for an unknown one. The pointer leads into the constant
// table, so it stays valid after the call.
const OptionRow* find_option(std::string_view name) {
  for (const OptionRow& row : kOptions)
    if (row.name == name) return &row;
  return nullptr;
}

// Every bound but None is false for NaN, since NaN fails each comparison. Infinity would pass the
// bounds without an upper limit, so checked_value tests for finite numbers first.
bool within(Bound bound, double x) {
  switch (bound) {
    case Bound::None: return true;
    case Bound::AtLeastZero: return x >= 0.0;
    case Bound::AboveZeroUpTo100: return x > 0.0 && x <= 100.0;
    case Bound::AboveZero: return x > 0.0;
    case Bound::Above100: return x > 100.0;
    case Bound::ZeroTo100: return x >= 0.0 && x <= 100.0;
    // 0 passes and so does 100.5, while 50 and exactly 100 are refused.
    case Bound::ZeroOrAbove100: return x == 0.0 || x > 100.0;
  }
  return false;
}

// The position is the scenario's index, so the order matters: the third name and the Integer 2
// mean the same scenario.
constexpr std::string_view kScenarioNames[] = {
    "tradeCurrentBarCloseAndStopsIntraday", "tradeCurrentBarCloseAndStopsClose",
    "tradeNextBarOpenAndStopsIntraday", "tradeNextBarOpenAndStopsNextOpen"};

// Scenarios 0 and 1 trade on the signal bar's close, 2 and 3 on the next
// bar's open; the stop part of the name makes no difference here.
void set_trade_scenario(CallContext& call, const Value& value) {
  // Stays -1 until a name matches, which is how an unknown text is noticed below.
  std::int64_t index = -1;
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) {
    if (*integer < 0 || *integer > 3) refuse_arguments("SETOPTION", "Invalid TradeScenario index (0..3)");
    index = *integer;
  } else if (const std::string* text = value.get_if<std::string>()) {
    for (std::size_t i = 0; i < std::size(kScenarioNames); ++i)
      if (*text == kScenarioNames[i]) index = static_cast<std::int64_t>(i);
    if (index < 0) refuse_arguments("SETOPTION", "Invalid TradeScenario value");
  } else {
    refuse_arguments("SETOPTION", "TradeScenario expects string or integer");
  }
  const bool next_open = index >= 2;
  // The four delays change together, and fallback_of recognises the next-bar scenarios by all four
  // being 1. Scenarios 2 and 3 thus leave the same state, as do 0 and 1.
  call.signals().set_trade_delays(next_open ? TradeDelays{1, 1, 1, 1} : TradeDelays{0, 0, 0, 0});
  call.signals().set_trade_price_fields(next_open ? TradePriceFields{1, 1, 1, 1} : TradePriceFields{0, 0, 0, 0});
}

// Brings a lone number into text form, so that the Integer 5 takes the same way through the parser
// as the text "5".
std::string levels_text(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return std::to_string(*integer);
  if (const double* number = value.get_if<double>()) {
    std::string text;
    quenlor::append_plain_float_text(text, *number);
    return text;
  }
  if (const std::string* text = value.get_if<std::string>()) return *text;
  return {};
}

// The value SETOPTION stores for the row, or the refusal.
Value checked_value(const OptionRow& row, const Value& value) {
  // Only the classes that need a number look at this; an empty result is a refusal for Number and
  // Bounded, but not for a Boolean passed as such.
  const std::optional<double> number = number_argument(value);
  switch (row.option_class) {
    case OptionClass::Boolean:
      if (const bool* flag = value.get_if<bool>()) return Value(*flag);
      // 1 and 1.0 become true, 0 and 0.0 false, and 2 is refused. This is the one class whose
      // stored value can differ in type from the one passed.
      if (number && (*number == 0.0 || *number == 1.0)) return Value(*number == 1.0);
      refuse_arguments("SETOPTION", "Expected boolean value");
    case OptionClass::Number:
      if (!number) refuse_arguments("SETOPTION", "Expected numeric value");
      return value;
    case OptionClass::NonNegativeInteger: {
      const std::optional<std::int64_t> integer =
          whole_number_argument(value, "SETOPTION", "the value of " + std::string(row.name));
      // Zero is accepted. A value that gives no whole number is refused in the same way as a
      // negative one.
      if (!integer || *integer < 0) refuse_arguments("SETOPTION", "Expected non-negative integer value");
      return value;
    }
    case OptionClass::Bounded:
      if (!number || !std::isfinite(*number) || !within(row.bound, *number))
        refuse_arguments("SETOPTION", "Invalid numeric value for " + std::string(row.name));
      return value;
    case OptionClass::OpportunityLevels: {
      const auto parsed = parse_opportunity_levels(levels_text(value));
      // The parser answers with either the levels or an error text. The levels are dropped here,
      // because this call only checks the input and the value is stored as passed.
      if (const std::string* message = std::get_if<std::string>(&parsed)) refuse_arguments("SETOPTION", *message);
      return value;
    }
    case OptionClass::Free:
    // handle_set_option deals with TradeScenario before it gets here, so this case serves Free in
    // practice.
    case OptionClass::TradeScenario: return value;
  }
  return value;
}

Value fallback_of(CallContext& call, const OptionRow& row) {
  switch (row.fallback) {
    case Fallback::Boolean: return Value(row.fallback_value != 0.0);
    case Fallback::Integer: return Value(static_cast<std::int64_t>(row.fallback_value));
    case Fallback::Double: return Value(row.fallback_value);
    case Fallback::Derived:
      if (row.option_class == OptionClass::TradeScenario) {
        const TradeDelays& delays = call.signals().trade_delays();
        // Read back from the signals, since no scenario is ever stored by SETOPTION. Delays that
        // are not all 1 are reported as the current-bar scenario.
        const bool next_open = delays[0] == 1 && delays[1] == 1 && delays[2] == 1 && delays[3] == 1;
        return Value(next_open ? "TradeNextBarOpen_StopsIntraday" : "TradeCurrentBarClose_StopsIntraday");
      } else {
        std::string text;
        for (const double level : default_opportunity_levels()) {
          // The comma goes in front of every level but the first, so none is left at the end.
          if (!text.empty()) text += ',';
          text += opportunity_level_label(level);
        }
        return Value(std::move(text));
      }
    case Fallback::None: break;
  }
  // Refusing ends the call, which is why no return follows.
  refuse_arguments("GETOPTION", "No value defined for option: " + std::string(row.name));
}

}  // namespace option_detail

Value handle_set_option(CallContext& call, std::span<const Value> arguments) {
  using namespace option_detail;
  // The count is tested before the first argument is touched, so a call without arguments is
  // refused rather than read out of bounds.
  const std::string* name = arguments.size() == 2 ? arguments[0].get_if<std::string>() : nullptr;
  if (name == nullptr) refuse_arguments("SETOPTION", "Expected (String, Value)");
  const OptionRow* row = find_option(*name);
  if (row == nullptr) refuse_arguments("SETOPTION", "Invalid option field: " + *name);
  // Takes effect on the signals at once and leaves nothing in the option store, so a later
  // GETOPTION derives its answer from the delays.
  if (row->option_class == OptionClass::TradeScenario) {
    set_trade_scenario(call, arguments[1]);
    return Value(1);
  }
  // The check comes before the store, so a refused value leaves the earlier setting in force.
  Value stored = checked_value(*row, arguments[1]);
  call.set_option(*name, std::move(stored));
  return Value(1);
}

Value handle_get_option(CallContext& call, std::span<const Value> arguments) {
  using namespace option_detail;
  const std::string* name = arguments.size() == 1 ? arguments[0].get_if<std::string>() : nullptr;
  if (name == nullptr) refuse_arguments("GETOPTION", "Expected (String)");
  const OptionRow* row = find_option(*name);
  // Only names in the table can be read. An entry such as "__equity_apply_stops", which Equity
  // puts in the same store, is refused here.
  if (row == nullptr) refuse_arguments("GETOPTION", "Invalid option field: " + *name);
  // Tested before the store is read, so a Free option is refused even after SETOPTION has stored a
  // value for it.
  if (row->option_class == OptionClass::Free)
    refuse_arguments("GETOPTION", "No value defined for option: " + *name);
  // A stored value wins over the fallback: MinShares reports 1 until it is set, then whatever was
  // passed.
  if (const Value* stored = call.option(*name)) return *stored;
  return fallback_of(call, *row);
}

}  // namespace zir::trading
