/*
 * Maps the words a script may use without declaring them to enumerators and integers. Two tables
 * are built on first use and shared for the rest of the run: one for reserved variables, whose
 * keys are upper-case ASCII, and one for named constants in mixed case, each holding an enumerator
 * and a number. Two lookup functions sit on top. The reserved one folds the name to upper case
 * first, and the constant one passes it on as spelled. Both report an unknown name as an empty
 * optional, so a caller can try one and then the other before settling on an ordinary identifier.
 */
#include "zir/parser/name_tables.h"

#include "common/ascii_case.h"
#include "zir/parser/unicode.h"

namespace zir {

// Keys must be upper-case ASCII, because reserved_variable_named folds a name to upper case before
// it searches here. Several keys may share one enumerator: O and OPEN both give Open, OI and
// OPENINT both give OpenInt, so the enumerator alone does not tell which spelling the script used.
// A new key longer than 13 characters also needs a larger kLongestKey in reserved_variable_named,
// or its ASCII spellings would be turned away before the search.
const NameTable<ReservedVariable>& reserved_vars() {
  using R = ReservedVariable;
  // A function-local static is built once, on the first call, and the language makes that safe
  // when several threads arrive together. It also means code running during static initialisation
  // elsewhere can call this without depending on the order of source files.
  static const NameTable<ReservedVariable> table = {
      {"OPEN", R::Open},
      {"O", R::Open},
      {"HIGH", R::High},
      {"H", R::High},
      {"LOW", R::Low},
      {"L", R::Low},
      {"CLOSE", R::Close},
      {"C", R::Close},
      {"VOLUME", R::Volume},
      {"V", R::Volume},
      {"OPENINT", R::OpenInt},
      {"OI", R::OpenInt},
      {"AVG", R::Average},
      {"BUY", R::Buy},
      {"SELL", R::Sell},
      {"SHORT", R::Short},
      {"COVER", R::Cover},
      {"BUYPRICE", R::BuyPrice},
      {"SELLPRICE", R::SellPrice},
      {"SHORTPRICE", R::ShortPrice},
      {"COVERPRICE", R::CoverPrice},
      {"POSITIONSIZE", R::PositionSize},
      {"FILTER", R::Filter},
      {"EXCLUDE", R::Exclude},
      {"POSITIONSCORE", R::PositionScore},
      {"TITLE", R::Title},
      {"GRAPHXSPACE", R::GraphXSpace},
      {"GRAPHZORDER", R::GraphZOrder},
      {"BARCOUNT", R::BarCount},
      {"NUMCOLUMNS", R::NumColumns},
      {"TICKSIZE", R::TickSize},
      {"POINTVALUE", R::PointValue},
      {"MARGINDEPOSIT", R::MarginDeposit},
      {"ROUNDLOTSIZE", R::RoundLotSize},
      {"NULL", R::Null},
  };
  // The reference stays good until static objects are destroyed at exit, so callers can keep it,
  // or iterators into the table, without copying.
  return table;
}

// Each entry pairs an enumerator with its number, and neither is unique. colorDefault carries the
// colorBlack enumerator and colorGray50 carries colorGrey50, while colorTeal and colorDarkTeal are
// separate enumerators with the same 0x008080. A number therefore cannot be turned back into a
// name. Names that never compete may also reuse small numbers, as shapeUpArrow and signalBuy both
// do with 1.
const NameTable<PredefinedConstEntry>& predefined_consts() {
  // The style values are distinct powers of two, from 1 up to 1048576, so a script can combine
  // them without one hiding another: styleThick with styleDashed is 4 + 32 = 36. A new style needs
  // a bit of its own. atcFlagDefaults is a combination already, 7 being 1 + 2 + 4, the delete,
  // composite group and time stamp flags. Colours are written as 0xRRGGBB, as colorRed 0xFF0000
  // and colorBlue 0x0000FF show. scoreNoRotate and scoreExitAll do not fit in 32 bits, so the
  // value has to stay a 64-bit integer wherever it is carried.
  static const NameTable<PredefinedConstEntry> table = {
      {"styleLine", {PredefinedConst::styleLine, 1}},
      {"styleNoDraw", {PredefinedConst::styleNoDraw, 256}},
      {"styleOwnScale", {PredefinedConst::styleOwnScale, 32768}},
      {"styleHistogram", {PredefinedConst::styleHistogram, 2}},
      {"styleSwingDots", {PredefinedConst::styleSwingDots, 512}},
      {"styleLeftAxisScale", {PredefinedConst::styleLeftAxisScale, 65536}},
      {"styleThick", {PredefinedConst::styleThick, 4}},
      {"styleStaircase", {PredefinedConst::styleStaircase, 1024}},
      {"styleNoTitle", {PredefinedConst::styleNoTitle, 131072}},
      {"styleDots", {PredefinedConst::styleDots, 8}},
      {"styleNoRescale", {PredefinedConst::styleNoRescale, 2048}},
      {"styleCloud", {PredefinedConst::styleCloud, 262144}},
      {"styleNoLine", {PredefinedConst::styleNoLine, 16}},
      {"styleNoLabel", {PredefinedConst::styleNoLabel, 4096}},
      {"styleClipMinMax", {PredefinedConst::styleClipMinMax, 524288}},
      {"styleDashed", {PredefinedConst::styleDashed, 32}},
      {"stylePointAndFigure", {PredefinedConst::stylePointAndFigure, 8192}},
      {"styleGradient", {PredefinedConst::styleGradient, 1048576}},
      {"styleCandle", {PredefinedConst::styleCandle, 64}},
      {"styleArea", {PredefinedConst::styleArea, 16384}},
      {"styleBar", {PredefinedConst::styleBar, 128}},
      {"colorBlack", {PredefinedConst::colorBlack, 0x000000}},
      {"colorBlueGrey", {PredefinedConst::colorBlueGrey, 0x708090}},
      {"colorBrightGreen", {PredefinedConst::colorBrightGreen, 0x90EE90}},
      {"colorDefault", {PredefinedConst::colorBlack, 0x000000}},
      {"colorGrey40", {PredefinedConst::colorGrey40, 0x666666}},
      {"colorTurquoise", {PredefinedConst::colorTurquoise, 0x5F9EA0}},
      {"colorBrown", {PredefinedConst::colorBrown, 0x803700}},
      {"colorRed", {PredefinedConst::colorRed, 0xFF0000}},
      {"colorSkyBlue", {PredefinedConst::colorSkyBlue, 0xB0C4DE}},
      {"colorDarkOliveGreen", {PredefinedConst::colorDarkOliveGreen, 0x576B2F}},
      {"colorLightOrange", {PredefinedConst::colorLightOrange, 0xF0E68C}},
      {"colorPlum", {PredefinedConst::colorPlum, 0xDB7093}},
      {"colorDarkGreen", {PredefinedConst::colorDarkGreen, 0x006400}},
      {"colorLime", {PredefinedConst::colorLime, 0x7CFC00}},
      {"colorLightGrey", {PredefinedConst::colorLightGrey, 0xD3D3D3}},
      {"colorDarkTeal", {PredefinedConst::colorDarkTeal, 0x008080}},
      {"colorSeaGreen", {PredefinedConst::colorSeaGreen, 0x2E8B57}},
      {"colorRose", {PredefinedConst::colorRose, 0xFFE4E1}},
      {"colorDarkBlue", {PredefinedConst::colorDarkBlue, 0x00008B}},
      {"colorAqua", {PredefinedConst::colorAqua, 0x00FFFF}},
      {"colorTan", {PredefinedConst::colorTan, 0xD2B48C}},
      {"colorIndigo", {PredefinedConst::colorIndigo, 0x4B0082}},
      {"colorLightBlue", {PredefinedConst::colorLightBlue, 0xADD8E6}},
      {"colorLightYellow", {PredefinedConst::colorLightYellow, 0xFFFFE0}},
      {"colorDarkGray", {PredefinedConst::colorDarkGray, 0xA9A9A9}},
      {"colorViolet", {PredefinedConst::colorViolet, 0xDEADD8}},
      {"colorPaleGreen", {PredefinedConst::colorPaleGreen, 0x98FB98}},
      {"colorDarkRed", {PredefinedConst::colorDarkRed, 0x8B0000}},
      {"colorGrey50", {PredefinedConst::colorGrey50, 0x808080}},
      {"colorPaleTurquoise", {PredefinedConst::colorPaleTurquoise, 0xAFEEEE}},
      {"colorOrange", {PredefinedConst::colorOrange, 0xFFA500}},
      {"colorGray50", {PredefinedConst::colorGrey50, 0x808080}},
      {"colorPaleBlue", {PredefinedConst::colorPaleBlue, 0xB0E0E6}},
      {"colorDarkYellow", {PredefinedConst::colorDarkYellow, 0xC0C000}},
      {"colorPink", {PredefinedConst::colorPink, 0xFFC0CB}},
      {"colorLavender", {PredefinedConst::colorLavender, 0xE6E6FA}},
      {"colorGreen", {PredefinedConst::colorGreen, 0x008000}},
      {"colorGold", {PredefinedConst::colorGold, 0xFFD700}},
      {"colorWhite", {PredefinedConst::colorWhite, 0xFFFFFF}},
      {"colorTeal", {PredefinedConst::colorTeal, 0x008080}},
      {"colorYellow", {PredefinedConst::colorYellow, 0xFFFF00}},
      {"colorBlue", {PredefinedConst::colorBlue, 0x0000FF}},
      {"shapeNone", {PredefinedConst::shapeNone, 0}},
      {"shapeHollowDownTriangle", {PredefinedConst::shapeHollowDownTriangle, 12}},
      {"shapeDigit0", {PredefinedConst::shapeDigit0, 33}},
      {"shapePositionAbove", {PredefinedConst::shapePositionAbove, 1}},
      {"shapeSmallSquare", {PredefinedConst::shapeSmallSquare, 13}},
      {"shapeDigit1", {PredefinedConst::shapeDigit1, 35}},
      {"shapeUpArrow", {PredefinedConst::shapeUpArrow, 1}},
      {"shapeHollowSmallSquare", {PredefinedConst::shapeHollowSmallSquare, 15}},
      {"shapeDigit2", {PredefinedConst::shapeDigit2, 37}},
      {"shapeDownArrow", {PredefinedConst::shapeDownArrow, 2}},
      {"shapeSquare", {PredefinedConst::shapeSquare, 17}},
      {"shapeDigit3", {PredefinedConst::shapeDigit3, 39}},
      {"shapeHollowUpArrow", {PredefinedConst::shapeHollowUpArrow, 3}},
      {"shapeHollowSquare", {PredefinedConst::shapeHollowSquare, 19}},
      {"shapeDigit4", {PredefinedConst::shapeDigit4, 41}},
      {"shapeHollowDownArrow", {PredefinedConst::shapeHollowDownArrow, 4}},
      {"shapeSmallCircle", {PredefinedConst::shapeSmallCircle, 21}},
      {"shapeDigit5", {PredefinedConst::shapeDigit5, 43}},
      {"shapeSmallUpTriangle", {PredefinedConst::shapeSmallUpTriangle, 5}},
      {"shapeHollowSmallCircle", {PredefinedConst::shapeHollowSmallCircle, 23}},
      {"shapeDigit6", {PredefinedConst::shapeDigit6, 45}},
      {"shapeSmallDownTriangle", {PredefinedConst::shapeSmallDownTriangle, 6}},
      {"shapeCircle", {PredefinedConst::shapeCircle, 25}},
      {"shapeDigit7", {PredefinedConst::shapeDigit7, 47}},
      {"shapeHollowSmallUpTriangle", {PredefinedConst::shapeHollowSmallUpTriangle, 7}},
      {"shapeHollowCircle", {PredefinedConst::shapeHollowCircle, 27}},
      {"shapeDigit8", {PredefinedConst::shapeDigit8, 49}},
      {"shapeHollowSmallDownTriangle", {PredefinedConst::shapeHollowSmallDownTriangle, 8}},
      {"shapeStar", {PredefinedConst::shapeStar, 29}},
      {"shapeDigit9", {PredefinedConst::shapeDigit9, 51}},
      {"shapeUpTriangle", {PredefinedConst::shapeUpTriangle, 9}},
      {"shapeHollowStar", {PredefinedConst::shapeHollowStar, 31}},
      {"shapeDownTriangle", {PredefinedConst::shapeDownTriangle, 10}},
      {"shapeHollowUpTriangle", {PredefinedConst::shapeHollowUpTriangle, 11}},
      {"True", {PredefinedConst::True, 1}},
      {"in1Second", {PredefinedConst::in1Second, 1}},
      {"stopTypeLoss", {PredefinedConst::stopTypeLoss, 0}},
      {"False", {PredefinedConst::False, 0}},
      {"in1Minute", {PredefinedConst::in1Minute, 60}},
      {"stopTypeProfit", {PredefinedConst::stopTypeProfit, 1}},
      {"sigScaleOut", {PredefinedConst::sigScaleOut, 2}},
      {"in5Minute", {PredefinedConst::in5Minute, 300}},
      {"stopTypeTrailing", {PredefinedConst::stopTypeTrailing, 2}},
      {"sigScaleIn", {PredefinedConst::sigScaleIn, 4}},
      {"in15Minute", {PredefinedConst::in15Minute, 900}},
      {"stopTypeNBar", {PredefinedConst::stopTypeNBar, 3}},
      {"signalBuy", {PredefinedConst::signalBuy, 1}},
      {"inHourly", {PredefinedConst::inHourly, 3600}},
      {"stopModeDisable", {PredefinedConst::stopModeDisable, 0}},
      {"signalSell", {PredefinedConst::signalSell, 2}},
      {"inDaily", {PredefinedConst::inDaily, 86400}},
      {"stopModePercent", {PredefinedConst::stopModePercent, 1}},
      {"signalShort", {PredefinedConst::signalShort, 3}},
      {"inWeekly", {PredefinedConst::inWeekly, 432001}},
      {"stopModeBars", {PredefinedConst::stopModeBars, 1}},
      {"signalCover", {PredefinedConst::signalCover, 4}},
      {"inMonthly", {PredefinedConst::inMonthly, 2160001}},
      {"stopModePoint", {PredefinedConst::stopModePoint, 2}},
      {"signalScaleIn", {PredefinedConst::signalScaleIn, 5}},
      {"inQuarterly", {PredefinedConst::inQuarterly, 6048001}},
      {"stopModeRisk", {PredefinedConst::stopModeRisk, 3}},
      {"signalScaleOut", {PredefinedConst::signalScaleOut, 6}},
      {"inYearly", {PredefinedConst::inYearly, 22896001}},
      {"checkOnlyTradeAndExitRegularTrade", {PredefinedConst::checkOnlyTradeAndExitRegularTrade, 0}},
      {"backtestRegular", {PredefinedConst::backtestRegular, 0}},
      {"actionIndicator", {PredefinedConst::actionIndicator, 1}},
      {"checkHLAndExitIntradayTrade", {PredefinedConst::checkHLAndExitIntradayTrade, 1}},
      {"backtestRegularRaw", {PredefinedConst::backtestRegularRaw, 1}},
      {"actionCommentary", {PredefinedConst::actionCommentary, 2}},
      {"checkHLAndExitNextRegularTrade", {PredefinedConst::checkHLAndExitNextRegularTrade, 2}},
      {"backtestRegularRawMulti", {PredefinedConst::backtestRegularRawMulti, 2}},
      {"actionScan", {PredefinedConst::actionScan, 3}},
      {"regularExit", {PredefinedConst::regularExit, 1}},
      {"backtestRegularRaw2", {PredefinedConst::backtestRegularRaw2, 3}},
      {"actionExplore", {PredefinedConst::actionExplore, 4}},
      {"maxLossExit", {PredefinedConst::maxLossExit, 2}},
      {"backtestRegularRaw2Multi", {PredefinedConst::backtestRegularRaw2Multi, 4}},
      {"actionBacktest", {PredefinedConst::actionBacktest, 5}},
      {"profitExit", {PredefinedConst::profitExit, 3}},
      {"backtestRotational", {PredefinedConst::backtestRotational, 5}},
      {"actionPortfolio", {PredefinedConst::actionPortfolio, 6}},
      {"trailExit", {PredefinedConst::trailExit, 4}},
      {"scoreNoRotate", {PredefinedConst::scoreNoRotate, 1000000000000}},
      {"spsNoChange", {PredefinedConst::spsNoChange, 0}},
      {"nBarExit", {PredefinedConst::nBarExit, 5}},
      {"scoreExitAll", {PredefinedConst::scoreExitAll, 1000000000001}},
      {"spsValue", {PredefinedConst::spsValue, 1}},
      {"ruinExit", {PredefinedConst::ruinExit, 6}},
      {"graph0", {PredefinedConst::graph0, 0}},
      {"spsPercentOfEquity", {PredefinedConst::spsPercentOfEquity, 2}},
      {"tradeCurrentBarCloseAndStopsIntraday", {PredefinedConst::tradeCurrentBarCloseAndStopsIntraday, 0}},
      {"graph1", {PredefinedConst::graph1, 1}},
      {"spsPercentOfPosition", {PredefinedConst::spsPercentOfPosition, 3}},
      {"tradeCurrentBarCloseAndStopsClose", {PredefinedConst::tradeCurrentBarCloseAndStopsClose, 1}},
      {"graph2", {PredefinedConst::graph2, 2}},
      {"spsShares", {PredefinedConst::spsShares, 4}},
      {"tradeNextBarOpenAndStopsIntraday", {PredefinedConst::tradeNextBarOpenAndStopsIntraday, 2}},
      {"graph3", {PredefinedConst::graph3, 3}},
      {"tradeNextBarOpenAndStopsNextOpen", {PredefinedConst::tradeNextBarOpenAndStopsNextOpen, 3}},
      {"graph4", {PredefinedConst::graph4, 4}},
      {"atcFlagDeleteValues", {PredefinedConst::atcFlagDeleteValues, 1}},
      {"atcFlagResetValues", {PredefinedConst::atcFlagResetValues, 32}},
      {"atcFlagCompositeGroup", {PredefinedConst::atcFlagCompositeGroup, 2}},
      {"atcFlagDefaults", {PredefinedConst::atcFlagDefaults, 7}},
      {"atcFlagTimeStamp", {PredefinedConst::atcFlagTimeStamp, 4}},
      {"atcFlagEnableInPortfolio", {PredefinedConst::atcFlagEnableInPortfolio, 64}},
      {"atcFlagEnableInBacktest", {PredefinedConst::atcFlagEnableInBacktest, 8}},
      {"atcFlagEnableInIndicator", {PredefinedConst::atcFlagEnableInIndicator, 128}},
      {"atcFlagEnableInExplore", {PredefinedConst::atcFlagEnableInExplore, 16}},
      {"atcFlagNormalize", {PredefinedConst::atcFlagNormalize, 256}},
  };
  // As with the reserved table, this hands out the one shared object, never a copy.
  return table;
}

// Finds a reserved variable in any letter case. An ASCII name is folded into a small stack buffer,
// so that path builds no string; other names go through the Unicode conversion. For example
// "openInt" has 7 bytes, becomes OPENINT and gives OpenInt, while "oi" becomes OI and gives the
// same result. An empty name counts as ASCII, is searched as an empty key and finds nothing.
std::optional<ReservedVariable> reserved_variable_named(std::string_view name) {
  const auto& table = reserved_vars();
  // Plain ASCII names (nearly all of them) are upper-cased on the stack; no
  // key is longer than kLongestKey, so a longer ASCII name is no key.
  constexpr std::size_t kLongestKey = 13;
  // Left uninitialised and without room for a terminator: only the first name.size() bytes are
  // written, and only those are read back.
  char buffer[kLongestKey];
  bool ascii = true;
  // The cast matters where plain char is signed: a byte such as 0xC3 would be negative there, pass
  // the test and be taken for ASCII.
  for (const char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    // This must come before the copy, since it is what keeps the loop below inside the buffer. A
    // name of exactly 13 bytes, such as positionScore, still passes; one of 14 is refused without
    // a search.
    if (name.size() > kLongestKey) return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char ch = name[i];
      buffer[i] = quenlor::ascii_upper(ch);
    }
    // The explicit length bounds the key, so leftover bytes in the buffer never take part in the
    // comparison.
    const auto it = table.find(std::string_view(buffer, name.size()));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
  // A byte outside ASCII does not rule a name out by itself, because Unicode gives a few such
  // letters an ASCII capital: U+017F, the long s, has S. No length check is needed here, as the
  // result is a string of its own and not the fixed buffer.
  const std::optional<std::string> upper = unicode::to_ascii_upper(name);
  // Without an upper-case form to search for, the name cannot be a key.
  if (!upper) return std::nullopt;
  // The converted string lives in the optional until the function returns, so it outlasts the
  // search.
  const auto it = table.find(*upper);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Gives just the number of a constant and drops its enumerator, so aliases such as colorGray50 and
// colorGrey50 look identical to the caller.
std::optional<std::int64_t> predefined_const_value(std::string_view name) {
  const auto& table = predefined_consts();
  // The name is searched as written, with no case folding at this point, unlike the reserved
  // lookup. Upper-casing it first would miss, since the keys are stored in mixed case.
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  // Zero is a real result: False, shapeNone and colorBlack all return an optional that holds 0.
  // Callers have to test whether the optional has a value, not whether the number is non-zero, or
  // these names would look unknown.
  return it->second.value;
}

}  // namespace zir
