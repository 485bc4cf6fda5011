// The indicators family's table and the forms in which `zir ta` runs the
// indicators. Handlers and their messages: indicator_handlers.h.
#include <array>
#include <cmath>
#include <cstdint>

#include "zir/functions/indicators/indicator_handlers.h"
#include "zir/functions/indicators/indicators_family.h"
#include "zir/ta/ta_lib.h"

namespace zir {
namespace indicators_table_detail {

using ta::TaLib;
using Params = std::span<const double>;
using Outputs = std::vector<Array>;

// NaN compares unequal even to itself, so a test such as fallback == kNone is false for a required
// parameter too. IndicatorParam::required() uses isnan and is the way to ask.
constexpr double kNone = kRequiredParam;

// Leaving out the fallback makes the parameter required: period("period") carries NaN, while
// period("period", 14) falls back to 14 bars. The count is held as a double because the runners
// receive all their parameters as one span of double.
constexpr IndicatorParam period(std::string_view name, double fallback = kNone) {
  return {name, IndicatorParamKind::Period, fallback};
}
// Same rule for the fallback as in period(). The kind matters to the runners below: a Number is
// handed to the engine as the double it is, whereas a Period goes through bars().
constexpr IndicatorParam number(std::string_view name, double fallback = kNone) {
  return {name, IndicatorParamKind::Number, fallback};
}

// The cast checks nothing. It drops a fraction (14.9 becomes 14), and for a NaN, a negative or a
// too large value the conversion to an unsigned integer is undefined in C++. Whoever calls a
// runner must therefore have held the value to the Period rule, a whole number of 1 or more,
// beforehand.
std::uint64_t bars(double value) { return static_cast<std::uint64_t>(value); }

// Turns the fixed-size result of a multi-output engine call into the vector an IndicatorRunner
// returns, keeping the order. N comes from the engine's return type and is not compared with the
// form's list of output names, so the two must be kept equal in length and order by hand.
template <std::size_t N>
Outputs all_of(std::array<Array, N> results) {
  return {results.begin(), results.end()};
}

// --- Parameter lists and output names ----------------------------------------------

constexpr IndicatorParam kPeriod[] = {period("period")};
// The position in a parameter list is the index the runner reads: entry 0 arrives as a[0], entry 1
// as a[1]. Reordering a list without changing its runner would swap the values silently, since
// they are all doubles.
constexpr IndicatorParam kPeriod14[] = {period("period", 14)};
constexpr IndicatorParam kPeriod9[] = {period("period", 9)};
// The flag travels as a double like the rest, and the runner turns it into a bool with a[1] != 0,
// so the default 0 means false.
constexpr IndicatorParam kRocParams[] = {period("period", 12), {"absolute", IndicatorParamKind::Flag, 0}};
constexpr IndicatorParam kRmiParams[] = {period("period", 20), period("momentum", 5)};
// Listed in the order in which the runner passes them to macd(): with no values given, a[0] = 12,
// a[1] = 26 and a[2] = 9.
constexpr IndicatorParam kMacdParams[] = {period("fast", 12), period("slow", 26), period("signal", 9)};
constexpr IndicatorParam kStochParams[] = {period("fast_k", 14), period("slow_k", 3), period("slow_d", 3)};
constexpr IndicatorParam kUltimateParams[] = {period("first", 7), period("second", 14), period("third", 28)};
// The width is a Number, so 2.5 reaches the engine as 2.5; declared and read as a period it would
// be cut to 2.
constexpr IndicatorParam kBandParams[] = {period("period", 15), number("width", 2)};
constexpr IndicatorParam kSarParams[] = {number("acceleration", 0.02), number("maximum", 0.2)};
// Neither this list nor the next gives a fallback, so the adaptive averages cannot run without
// explicit factors.
constexpr IndicatorParam kAmaParams[] = {number("factor")};
constexpr IndicatorParam kAma2Params[] = {number("smoothing"), number("feedback")};

constexpr std::string_view kSmaOut[] = {"sma"};
constexpr std::string_view kEmaOut[] = {"ema"};
constexpr std::string_view kWmaOut[] = {"wma"};
constexpr std::string_view kDemaOut[] = {"dema"};
constexpr std::string_view kTemaOut[] = {"tema"};
constexpr std::string_view kHmaOut[] = {"hma"};
constexpr std::string_view kSumOut[] = {"sum"};
constexpr std::string_view kProdOut[] = {"prod"};
constexpr std::string_view kWildersOut[] = {"wilders"};
constexpr std::string_view kRsiOut[] = {"rsi"};
constexpr std::string_view kTrixOut[] = {"trix"};
constexpr std::string_view kRocOut[] = {"roc"};
constexpr std::string_view kRmiOut[] = {"rmi"};
// These names label the arrays of macd() by position, so they must stand in the order in which the
// engine returns them. The same holds for the names of the stochastics and the bands.
constexpr std::string_view kMacdOut[] = {"macd", "signal", "histogram"};
constexpr std::string_view kStochOut[] = {"k", "d"};
constexpr std::string_view kUltimateOut[] = {"ultimate"};
constexpr std::string_view kAdxOut[] = {"adx"};
constexpr std::string_view kCciOut[] = {"cci"};
constexpr std::string_view kPdiOut[] = {"pdi"};
constexpr std::string_view kMdiOut[] = {"mdi"};
constexpr std::string_view kMfiOut[] = {"mfi"};
constexpr std::string_view kBandOut[] = {"upper", "middle", "lower"};
constexpr std::string_view kAtrOut[] = {"atr"};
constexpr std::string_view kSarOut[] = {"sar"};
constexpr std::string_view kObvOut[] = {"obv"};
constexpr std::string_view kNviOut[] = {"nvi"};
constexpr std::string_view kPviOut[] = {"pvi"};
constexpr std::string_view kAccDistOut[] = {"accdist"};
constexpr std::string_view kAmaOut[] = {"ama"};
constexpr std::string_view kAma2Out[] = {"ama2"};

// --- Forms ------------------------------------------------------------------------------

// One-input indicators of the closes with one period.
template <Array (TaLib::*Method)(const Array&, std::uint64_t) const>
Outputs over_close(const TaLib& ta, const IndicatorPrices& p, Params a) {
  // The engine method is a template argument, so each instantiation is an ordinary function whose
  // address fits IndicatorRunner, with nothing to capture. It reads a[0] unconditionally: the span
  // must hold the period, with any default already filled in.
  return {(ta.*Method)(p.close, bars(a[0]))};
}

// Indicators of high, low and close with one period.
template <Array (TaLib::*Method)(const Array&, const Array&, const Array&, std::uint64_t) const>
Outputs over_hlc(const TaLib& ta, const IndicatorPrices& p, Params a) {
  // All three series have the same type, so the compiler would not notice a swap. A method used
  // here must take high, low, close in exactly this order.
  return {(ta.*Method)(p.high, p.low, p.close, bars(a[0]))};
}

// The initialisers are positional: name, parameters, outputs, runner. The form only views the
// lists above, which works because they are constants that live as long as the program. An
// indicator that reads just the closes and one period needs no runner of its own, only another
// instantiation of over_close.
constexpr IndicatorForm kSma{"sma", kPeriod, kSmaOut, over_close<&TaLib::sma>};
constexpr IndicatorForm kEma{"ema", kPeriod, kEmaOut, over_close<&TaLib::ema>};
constexpr IndicatorForm kWma{"wma", kPeriod, kWmaOut, over_close<&TaLib::wma>};
constexpr IndicatorForm kDema{"dema", kPeriod, kDemaOut, over_close<&TaLib::dema>};
constexpr IndicatorForm kTema{"tema", kPeriod, kTemaOut, over_close<&TaLib::tema>};
constexpr IndicatorForm kHma{"hma", kPeriod, kHmaOut, over_close<&TaLib::hma>};
constexpr IndicatorForm kSum{"sum", kPeriod, kSumOut, over_close<&TaLib::sum>};
constexpr IndicatorForm kProd{"prod", kPeriod, kProdOut, over_close<&TaLib::prod>};
constexpr IndicatorForm kWilders{"wilders", kPeriod, kWildersOut, over_close<&TaLib::wilders>};
constexpr IndicatorForm kRsi{"rsi", kPeriod14, kRsiOut, over_close<&TaLib::rsi>};
constexpr IndicatorForm kTrix{"trix", kPeriod9, kTrixOut, over_close<&TaLib::trix>};
// The second parameter rules out over_close, so the form brings its own lambda. It must stay
// without captures, because only such a lambda converts to the plain function pointer in
// IndicatorForm::run.
constexpr IndicatorForm kRoc{"roc", kRocParams, kRocOut, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                               return Outputs{ta.roc(p.close, bars(a[0]), a[1] != 0)};
                             }};
constexpr IndicatorForm kRmi{"rmi", kRmiParams, kRmiOut, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                               return Outputs{ta.rmi(p.close, bars(a[0]), bars(a[1]))};
                             }};
constexpr IndicatorForm kMacd{"macd", kMacdParams, kMacdOut, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                                // One engine call yields all three series, and all_of passes them
                                // on in the engine's order to match kMacdOut.
                                return all_of(ta.macd(p.close, bars(a[0]), bars(a[1]), bars(a[2])));
                              }};
constexpr IndicatorForm kStoch{"stoch", kStochParams, kStochOut,
                               [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                                 return all_of(ta.stoch(p.high, p.low, p.close, bars(a[0]), bars(a[1]), bars(a[2])));
                               }};
constexpr IndicatorForm kUltimate{"ultimate", kUltimateParams, kUltimateOut,
                                  [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                                    // Although it takes three windows, this indicator has a single
                                    // result, so it is wrapped directly instead of going through
                                    // all_of.
                                    return Outputs{
                                        ta.ultimate(p.high, p.low, p.close, bars(a[0]), bars(a[1]), bars(a[2]))};
                                  }};
constexpr IndicatorForm kAdx{"adx", kPeriod14, kAdxOut, over_hlc<&TaLib::adx>};
constexpr IndicatorForm kCci{"cci", kPeriod14, kCciOut, over_hlc<&TaLib::cci>};
constexpr IndicatorForm kPdi{"pdi", kPeriod14, kPdiOut, over_hlc<&TaLib::pdi>};
constexpr IndicatorForm kMdi{"mdi", kPeriod14, kMdiOut, over_hlc<&TaLib::mdi>};
// The volume series makes the engine method's signature differ from the one over_hlc accepts,
// hence the separate lambda.
constexpr IndicatorForm kMfi{"mfi", kPeriod14, kMfiOut, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                               return Outputs{ta.mfi(p.high, p.low, p.close, p.volume, bars(a[0]))};
                             }};
// The form shows all three bands, including the middle one. The rows BBANDTOP and BBANDBOT both
// point here.
constexpr IndicatorForm kBands{"bbands", kBandParams, kBandOut,
                               [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                                 return all_of(ta.bollinger_bands(p.close, bars(a[0]), a[1]));
                               }};
// Uses kPeriod, not kPeriod14 as its neighbours do, so the period must be given. The engine method
// also takes the opens, which over_hlc does not pass.
constexpr IndicatorForm kAtr{"atr", kPeriod, kAtrOut, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                               return Outputs{ta.atr(p.open, p.high, p.low, p.close, bars(a[0]))};
                             }};
constexpr IndicatorForm kSar{"sar", kSarParams, kSarOut, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                               // The signs of both parameters are dropped before the engine sees
                               // them: an acceleration of -0.02 runs as 0.02.
                               return Outputs{ta.sar(p.high, p.low, std::fabs(a[0]), std::fabs(a[1]))};
                             }};
// An empty parameter list means the runner may be called with an empty span, so the lambda leaves
// that argument unnamed and reads nothing from it.
constexpr IndicatorForm kObv{"obv", {}, kObvOut, [](const TaLib& ta, const IndicatorPrices& p, Params) {
                               return Outputs{ta.obv(p.close, p.volume)};
                             }};
constexpr IndicatorForm kNvi{"nvi", {}, kNviOut, [](const TaLib& ta, const IndicatorPrices& p, Params) {
                               return Outputs{ta.nvi(p.close, p.volume)};
                             }};
constexpr IndicatorForm kPvi{"pvi", {}, kPviOut, [](const TaLib& ta, const IndicatorPrices& p, Params) {
                               return Outputs{ta.pvi(p.close, p.volume)};
                             }};
constexpr IndicatorForm kAccDist{"accdist", {}, kAccDistOut, [](const TaLib& ta, const IndicatorPrices& p, Params) {
                                   return Outputs{ta.accdist(p.high, p.low, p.close, p.volume)};
                                 }};
// This form takes one factor for the whole series and so calls the scalar method. The signature of
// the AMA row is wider and also admits an array as the factor.
constexpr IndicatorForm kAma{"ama", kAmaParams, kAmaOut, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                               return Outputs{ta.ama_scalar(p.close, a[0])};
                             }};
constexpr IndicatorForm kAma2{"ama2", kAma2Params, kAma2Out, [](const TaLib& ta, const IndicatorPrices& p, Params a) {
                                return Outputs{ta.ama2_scalar(p.close, a[0], a[1])};
                              }};

// --- Rows ---------------------------------------------------------------------------------

constexpr auto kSecond = LookBack::SecondArgument;
// For averages that feed on their own previous value, where a bar's influence fades gradually
// instead of ending after one period. EMA(x, 20) thus declares 60 bars of history, while MA(x,
// 20), a plain window, declares 20 through kSecond.
constexpr auto kThreeTimesSecond = LookBack::ThreeTimesSecond;
constexpr auto kFirst = LookBack::FirstArgument;
// The price indicators whose history adds up over several periods (TRIX's
// three averages, RMI's period and momentum, the stochastics' three
// smoothings, ULTIMATE's longest window) take only periods as arguments:
// three times the largest covers each of them, and their defaults too.
constexpr auto kThreeOfLargest = LookBack::LargestOfAll;
// Rows that leave out .shape, such as HMA or SUM, get whatever default BuiltinSpec gives that
// member.
constexpr auto kPerBar = ResultShape::PerBar;
// For results that stay between 0 and 100, such as RSI or MFI. CCI does not carry it because its
// values are not bounded that way.
constexpr auto kPercent = ResultRange::Percent;

// Argument kinds of the signatures.
constexpr std::uint8_t kNum = kArgNumber;
// The kinds are bits, so kNum | kArr admits either one at that position.
constexpr std::uint8_t kArr = kArgArray;
constexpr std::uint8_t kArrayPeriodKinds[] = {kArr, kNum};
constexpr std::uint8_t kAmaKinds[] = {kArr, kNum | kArr};
constexpr std::uint8_t kAma2Kinds[] = {kArr, kNum | kArr, kNum | kArr};
// The third entry belongs to the optional argument of SUMSINCE, whose signature allows two or
// three arguments.
constexpr std::uint8_t kSinceKinds[] = {kArr, kArr, kNum | kArgBoolean};
constexpr std::uint8_t kTwoArrays[] = {kArr, kArr};
// A kinds list may be shorter than the argument count: this single entry serves signatures of up
// to three arguments, as in STOCHK.
constexpr std::uint8_t kNumbers[] = {kNum};
constexpr std::uint8_t kBandKinds[] = {kArr, kNum, kNum};
// The first position admits a number as well as an array, so both RSI(14) and RSI(x, 14) fit the
// signature. kMacdKinds does the same for MACD and SIGNAL, where four arguments are a series and
// three periods.
constexpr std::uint8_t kRsiKinds[] = {kArr | kNum, kNum};
constexpr std::uint8_t kRocKinds[] = {kArr, kNum, kNum | kArgBoolean};
constexpr std::uint8_t kMacdKinds[] = {kArr | kNum, kNum, kNum, kNum};

// The two counts are the fewest and the most arguments. Equal counts make every argument
// mandatory; kOptionalPeriod below, with 0 and 1, allows a call without any.
constexpr Signature kArrayPeriod{2, 2, kArrayPeriodKinds};
constexpr Signature kNoArguments{0, 0};
constexpr Signature kOptionalPeriod{0, 1, kNumbers};

// Designated initialisers must follow the order in which BuiltinSpec declares its members, so a
// new field goes into its place and not simply at the end of the row. Every row sets .pure, so a
// handler that touches the run does not fit without changing that. Rows may share a form (MACD and
// SIGNAL, STOCHK and STOCHD), so one form can be met twice when walking the table. SUMSINCE,
// PRODSINCE and RSIA name none; RSIA runs the same handler as RSI, whose row already carries the
// form.
constexpr BuiltinSpec kIndicatorRows[] = {
    {.name = "MA", .handler = handle_ma, .signature = kArrayPeriod, .look_back = kSecond, .shape = kPerBar,
     .pure = true, .indicator = &kSma},
    {.name = "EMA", .handler = handle_ema, .signature = kArrayPeriod, .look_back = kThreeTimesSecond,
     .shape = kPerBar, .pure = true, .indicator = &kEma},
    {.name = "WMA", .handler = handle_wma, .signature = kArrayPeriod, .look_back = kSecond, .shape = kPerBar,
     .pure = true, .indicator = &kWma},
    {.name = "DEMA", .handler = handle_dema, .signature = kArrayPeriod, .look_back = kThreeTimesSecond,
     .shape = kPerBar, .pure = true, .indicator = &kDema},
    {.name = "TEMA", .handler = handle_tema, .signature = kArrayPeriod, .look_back = kThreeTimesSecond,
     .shape = kPerBar, .pure = true, .indicator = &kTema},
    {.name = "HMA", .handler = handle_hma, .signature = kArrayPeriod, .look_back = kSecond, .pure = true, .indicator = &kHma},
    {.name = "WILDERS", .handler = handle_wilders, .signature = kArrayPeriod, .look_back = kThreeTimesSecond,
     .pure = true, .indicator = &kWilders},
    {.name = "AMA", .handler = handle_ama, .signature = {2, 2, kAmaKinds}, .look_back = kThreeTimesSecond,
     .pure = true, .indicator = &kAma},
    {.name = "AMA2", .handler = handle_ama2, .signature = {3, 3, kAma2Kinds}, .look_back = kThreeTimesSecond,
     .pure = true, .indicator = &kAma2},
    {.name = "SUM", .handler = handle_sum, .signature = kArrayPeriod, .look_back = kSecond, .pure = true, .indicator = &kSum},
    {.name = "PROD", .handler = handle_prod, .signature = kArrayPeriod, .pure = true, .indicator = &kProd},
    {.name = "SUMSINCE", .handler = handle_sum_since, .signature = {2, 3, kSinceKinds}, .pure = true},
    {.name = "PRODSINCE", .handler = handle_prod_since, .signature = {2, 2, kTwoArrays}, .pure = true},
    {.name = "ATR", .handler = handle_atr, .signature = {1, 1, kNumbers}, .look_back = kFirst, .shape = kPerBar,
     .pure = true, .indicator = &kAtr},
    {.name = "BBANDTOP", .handler = handle_bband_top, .signature = {1, 3, kBandKinds}, .look_back = kSecond,
     .pure = true, .indicator = &kBands},
    {.name = "BBANDBOT", .handler = handle_bband_bot, .signature = {1, 3, kBandKinds}, .look_back = kSecond,
     .pure = true, .indicator = &kBands},
    {.name = "SAR", .handler = handle_sar, .signature = {0, 2, kNumbers}, .pure = true, .indicator = &kSar},
    // Momentum.
    {.name = "RSI", .handler = handle_rsi, .signature = {0, 2, kRsiKinds}, .look_back = kSecond, .shape = kPerBar,
     .range = kPercent, .pure = true, .indicator = &kRsi},
    {.name = "RSIA", .handler = handle_rsi, .signature = {0, 2, kRsiKinds}, .look_back = kSecond, .shape = kPerBar,
     .range = kPercent, .pure = true},
    {.name = "ROC", .handler = handle_roc, .signature = {1, 3, kRocKinds}, .look_back = kSecond, .shape = kPerBar,
     .range = ResultRange::Signed, .pure = true, .indicator = &kRoc},
    {.name = "MACD", .handler = handle_macd, .signature = {0, 4, kMacdKinds}, .look_back = LookBack::LargestOfAll,
     .shape = kPerBar, .range = ResultRange::Signed, .pure = true, .indicator = &kMacd},
    {.name = "SIGNAL", .handler = handle_signal, .signature = {0, 4, kMacdKinds},
     .look_back = LookBack::LargestOfAll, .shape = kPerBar, .pure = true, .indicator = &kMacd},
    {.name = "TRIX", .handler = handle_trix, .signature = kOptionalPeriod, .look_back = kThreeOfLargest,
     .pure = true, .indicator = &kTrix},
    {.name = "RMI", .handler = handle_rmi, .signature = {0, 2, kNumbers}, .look_back = kThreeOfLargest,
     .pure = true, .indicator = &kRmi},
    {.name = "CCI", .handler = handle_cci, .signature = kOptionalPeriod, .look_back = kFirst, .shape = kPerBar,
     .pure = true, .indicator = &kCci},
    {.name = "MFI", .handler = handle_mfi, .signature = kOptionalPeriod, .look_back = kFirst, .shape = kPerBar,
     .range = kPercent, .pure = true, .indicator = &kMfi},
    {.name = "STOCHK", .handler = handle_stochk, .signature = {0, 3, kNumbers}, .look_back = kThreeOfLargest,
     .shape = kPerBar, .range = kPercent, .pure = true, .indicator = &kStoch},
    {.name = "STOCHD", .handler = handle_stochd, .signature = {0, 3, kNumbers}, .look_back = kThreeOfLargest,
     .shape = kPerBar, .range = kPercent, .pure = true, .indicator = &kStoch},
    {.name = "ULTIMATE", .handler = handle_ultimate, .signature = {0, 3, kNumbers}, .look_back = kThreeOfLargest,
     .pure = true, .indicator = &kUltimate},
    {.name = "ADX", .handler = handle_adx, .signature = kOptionalPeriod, .look_back = kFirst, .shape = kPerBar,
     .range = kPercent, .pure = true, .indicator = &kAdx},
    {.name = "PDI", .handler = handle_pdi, .signature = kOptionalPeriod, .look_back = kFirst, .shape = kPerBar,
     .range = kPercent, .pure = true, .indicator = &kPdi},
    {.name = "MDI", .handler = handle_mdi, .signature = kOptionalPeriod, .look_back = kFirst, .shape = kPerBar,
     .range = kPercent, .pure = true, .indicator = &kMdi},
    // Volume.
    {.name = "OBV", .handler = handle_obv, .signature = kNoArguments, .shape = kPerBar, .pure = true, .indicator = &kObv},
    {.name = "ACCDIST", .handler = handle_accdist, .signature = kNoArguments, .shape = kPerBar,
     .pure = true, .indicator = &kAccDist},
    {.name = "NVI", .handler = handle_nvi, .signature = kNoArguments, .pure = true, .indicator = &kNvi},
    {.name = "PVI", .handler = handle_pvi, .signature = kNoArguments, .pure = true, .indicator = &kPvi},
};

}  // namespace indicators_table_detail

std::string_view indicator_param_kind_name(IndicatorParamKind kind) noexcept {
  // There is no default case, so a compiler that checks switches over enums can warn when a new
  // kind is added but not named here.
  switch (kind) {
    case IndicatorParamKind::Period: return "period";
    case IndicatorParamKind::Number: return "number";
    case IndicatorParamKind::Flag: return "flag";
  }
  // Reached only for a value that is none of the enumerators, for example one made by a cast;
  // without it such a value would run off the end of the function.
  return "number";
}

// The span takes its length from the array, so a new row needs no count to be updated. The table
// is a constant with static storage, which keeps the span valid for the whole run. Row order
// matters where names collide: FunctionRegistry::insert lets the later row replace the earlier.
std::span<const BuiltinSpec> indicator_functions() { return indicators_table_detail::kIndicatorRows; }

}  // namespace zir
