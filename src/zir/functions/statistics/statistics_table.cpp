// The statistics family's table: rolling statistics, the least-squares line,
// correlation, random numbers and the normal distribution. Handlers and
// their messages: statistics_handlers.h.
#include "zir/functions/statistics/statistics_family.h"
#include "zir/functions/statistics/statistics_handlers.h"

namespace zir {
namespace statistics_table_detail {

// The table ties each statistics name to its handler and to the facts callers can use without
// running it: argument kinds and counts, look-back, result range, shape and purity. The kind lists
// come first because the signatures refer to them, and the rows are built from those signatures at
// compile time. A single accessor hands the finished table out as a read-only view.
constexpr std::uint8_t kArrayPeriod[] = {kArgArray, kArgNumber};
// OR-ing two kinds accepts either one at that position, matching flag_argument, which reads
// numbers as well as Booleans.
constexpr std::uint8_t kArrayPeriodFlag[] = {kArgArray, kArgNumber, kArgNumber | kArgBoolean};
constexpr std::uint8_t kArrayPeriodRank[] = {kArgArray, kArgNumber, kArgNumber};
constexpr std::uint8_t kTwoArraysPeriod[] = {kArgArray, kArgArray, kArgNumber};
constexpr std::uint8_t kSeed[] = {kArgNumber};
constexpr std::uint8_t kNormal[] = {kArgNumber, kArgNumber, kArgNumber, kArgNumber | kArgBoolean};

constexpr Signature kLineSignature{2, 2, kArrayPeriod};
constexpr auto kSecond = LookBack::SecondArgument;

// A signature gives the fewest arguments, the most, then the kind at each position: STDEV's {2, 3,
// ...} makes only its flag optional. Fields left out keep BuiltinSpec's defaults, so the two
// random rows do not declare themselves pure. Designated initializers must follow the order in
// which the struct declares its fields.
constexpr BuiltinSpec kStatisticsRows[] = {
    {.name = "CORRELATION", .handler = handle_correlation, .signature = {3, 3, kTwoArraysPeriod},
     .look_back = kSecond, .range = ResultRange::Signed, .pure = true},
    {.name = "PERCENTILE", .handler = handle_percentile, .signature = {3, 3, kArrayPeriodRank}, .look_back = kSecond, .pure = true},
    {.name = "STDEV", .handler = handle_stdev, .signature = {2, 3, kArrayPeriodFlag}, .look_back = kSecond,
     .range = ResultRange::NonNegative, .pure = true},
    {.name = "STDERR", .handler = handle_stderr, .signature = kLineSignature, .look_back = kSecond,
     .range = ResultRange::NonNegative, .pure = true},
    {.name = "MEDIAN", .handler = handle_median, .signature = kLineSignature, .look_back = kSecond, .pure = true},
    {.name = "LINEARREG", .handler = handle_linearreg, .signature = kLineSignature, .look_back = kSecond, .pure = true},
    {.name = "LINREGSLOPE", .handler = handle_linregslope, .signature = kLineSignature, .look_back = kSecond,
     .range = ResultRange::Signed, .pure = true},
    {.name = "LINREGINTERCEPT", .handler = handle_linregintercept, .signature = kLineSignature, .look_back = kSecond, .pure = true},
    {.name = "TSF", .handler = handle_tsf, .signature = kLineSignature, .look_back = kSecond, .pure = true},
    {.name = "RANDOM", .handler = handle_random, .signature = {0, 1, kSeed}, .shape = ResultShape::PerBar},
    {.name = "MTRANDOMA", .handler = handle_random, .signature = {0, 1, kSeed}, .shape = ResultShape::PerBar},
    {.name = "NORMDIST", .handler = handle_normdist, .signature = {1, 4, kNormal}, .shape = ResultShape::Single, .pure = true},
};

}  // namespace statistics_table_detail

// The span views a constant with static storage, so it stays valid for the whole run; its length
// follows the array when a row is added.
std::span<const BuiltinSpec> statistics_functions() { return statistics_table_detail::kStatisticsRows; }

}  // namespace zir
