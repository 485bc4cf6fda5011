#pragma once
// The two process-wide name tables of the lexer, each built once on first use
// (thread-safe) and read-only afterwards:
//   reserved_vars():      upper-case spelling -> ReservedVariable (aliases O, H,
//                         L, C, V, OI, AVG included), 35 entries;
//   predefined_consts():  exact, case-sensitive name -> (PredefinedConst,
//                         value), 173 entries (colorDefault and colorGray50
//                         share the constant of colorBlack and colorGrey50).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zir/parser/syntax_tree.h"

namespace zir {

// One enumerator per distinct predefined constant, named like the constant.
// Only the value reaches the syntax tree; the enumerator is the table's key type.
enum class PredefinedConst : std::uint16_t {
  styleLine,
  styleNoDraw,
  styleOwnScale,
  styleHistogram,
  styleSwingDots,
  styleLeftAxisScale,
  styleThick,
  styleStaircase,
  styleNoTitle,
  styleDots,
  styleNoRescale,
  styleCloud,
  styleNoLine,
  styleNoLabel,
  styleClipMinMax,
  styleDashed,
  stylePointAndFigure,
  styleGradient,
  styleCandle,
  styleArea,
  styleBar,
  colorBlack,
  colorBlueGrey,
  colorBrightGreen,
  colorGrey40,
  colorTurquoise,
  colorBrown,
  colorRed,
  colorSkyBlue,
  colorDarkOliveGreen,
  colorLightOrange,
  colorPlum,
  colorDarkGreen,
  colorLime,
  colorLightGrey,
  colorDarkTeal,
  colorSeaGreen,
  colorRose,
  colorDarkBlue,
  colorAqua,
  colorTan,
  colorIndigo,
  colorLightBlue,
  colorLightYellow,
  colorDarkGray,
  colorViolet,
  colorPaleGreen,
  colorDarkRed,
  colorGrey50,
  colorPaleTurquoise,
  colorOrange,
  colorPaleBlue,
  colorDarkYellow,
  colorPink,
  colorLavender,
  colorGreen,
  colorGold,
  colorWhite,
  colorTeal,
  colorYellow,
  colorBlue,
  shapeNone,
  shapeHollowDownTriangle,
  shapeDigit0,
  shapePositionAbove,
  shapeSmallSquare,
  shapeDigit1,
  shapeUpArrow,
  shapeHollowSmallSquare,
  shapeDigit2,
  shapeDownArrow,
  shapeSquare,
  shapeDigit3,
  shapeHollowUpArrow,
  shapeHollowSquare,
  shapeDigit4,
  shapeHollowDownArrow,
  shapeSmallCircle,
  shapeDigit5,
  shapeSmallUpTriangle,
  shapeHollowSmallCircle,
  shapeDigit6,
  shapeSmallDownTriangle,
  shapeCircle,
  shapeDigit7,
  shapeHollowSmallUpTriangle,
  shapeHollowCircle,
  shapeDigit8,
  shapeHollowSmallDownTriangle,
  shapeStar,
  shapeDigit9,
  shapeUpTriangle,
  shapeHollowStar,
  shapeDownTriangle,
  shapeHollowUpTriangle,
  True,
  in1Second,
  stopTypeLoss,
  False,
  in1Minute,
  stopTypeProfit,
  sigScaleOut,
  in5Minute,
  stopTypeTrailing,
  sigScaleIn,
  in15Minute,
  stopTypeNBar,
  signalBuy,
  inHourly,
  stopModeDisable,
  signalSell,
  inDaily,
  stopModePercent,
  signalShort,
  inWeekly,
  stopModeBars,
  signalCover,
  inMonthly,
  stopModePoint,
  signalScaleIn,
  inQuarterly,
  stopModeRisk,
  signalScaleOut,
  inYearly,
  checkOnlyTradeAndExitRegularTrade,
  backtestRegular,
  actionIndicator,
  checkHLAndExitIntradayTrade,
  backtestRegularRaw,
  actionCommentary,
  checkHLAndExitNextRegularTrade,
  backtestRegularRawMulti,
  actionScan,
  regularExit,
  backtestRegularRaw2,
  actionExplore,
  maxLossExit,
  backtestRegularRaw2Multi,
  actionBacktest,
  profitExit,
  backtestRotational,
  actionPortfolio,
  trailExit,
  scoreNoRotate,
  spsNoChange,
  nBarExit,
  scoreExitAll,
  spsValue,
  ruinExit,
  graph0,
  spsPercentOfEquity,
  tradeCurrentBarCloseAndStopsIntraday,
  graph1,
  spsPercentOfPosition,
  tradeCurrentBarCloseAndStopsClose,
  graph2,
  spsShares,
  tradeNextBarOpenAndStopsIntraday,
  graph3,
  tradeNextBarOpenAndStopsNextOpen,
  graph4,
  atcFlagDeleteValues,
  atcFlagResetValues,
  atcFlagCompositeGroup,
  atcFlagDefaults,
  atcFlagTimeStamp,
  atcFlagEnableInPortfolio,
  atcFlagEnableInBacktest,
  atcFlagEnableInIndicator,
  atcFlagEnableInExplore,
  atcFlagNormalize,
};

inline constexpr std::size_t kPredefinedConstCount = 171;

struct PredefinedConstEntry {
  PredefinedConst constant;
  std::int64_t value;
};

// Hash and equality that let the tables be searched with a string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using NameTable = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

const NameTable<ReservedVariable>& reserved_vars();
const NameTable<PredefinedConstEntry>& predefined_consts();

// The reserved variable whose table key equals the name upper-cased (full
// Unicode upper-casing), or nullopt: "close", "C" and "cLoSe" give Close.
std::optional<ReservedVariable> reserved_variable_named(std::string_view name);

// The value of the predefined constant spelled exactly so, or nullopt.
std::optional<std::int64_t> predefined_const_value(std::string_view name);

}  // namespace zir
