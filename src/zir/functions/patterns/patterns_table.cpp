// The patterns family's table: each built-in with its handler, its
// arguments and the facts the analyses read.
#include "zir/functions/patterns/patterns_family.h"
#include "zir/functions/patterns/patterns_handlers.h"

namespace zir {
namespace {

// Each signature list holds one entry per argument position, and the rows below share these lists.
// Two numbers before the list give the fewest and most arguments, the same counts the handlers
// here check for themselves.
constexpr std::uint8_t kSeries[] = {kArgArray};
// The second position accepts either kind, because a window period may be one number or an array
// with a period for each bar.
constexpr std::uint8_t kWindow[] = {kArgArray, kArgNumber | kArgArray};
// The third entry is optional: the rows using it accept two or three arguments, and
// since_arguments takes n as 1 when it is left out.
constexpr std::uint8_t kSince[] = {kArgArray, kArgArray, kArgNumber};
constexpr std::uint8_t kPivots[] = {kArgArray, kArgNumber, kArgNumber};

// Row order is the insert order that pattern_functions hands out. ZIG stops at two arguments
// although kPivots lists three, so its third entry goes unused there. Only the four window
// functions name their second argument as look-back, since their period bounds the range; the
// since forms reach back to an event, whatever their arguments say.
constexpr BuiltinSpec kPatternsRows[] = {
    {.name = "ZIG", .handler = patterns::handle_zig, .signature = {2, 2, kPivots}, .look_ahead = LookAhead::Repaint, .pure = true},
    {.name = "HHV", .handler = patterns::handle_hhv, .signature = {2, 2, kWindow}, .look_back = LookBack::SecondArgument, .pure = true},
    {.name = "LLV", .handler = patterns::handle_llv, .signature = {2, 2, kWindow}, .look_back = LookBack::SecondArgument, .pure = true},
    {.name = "HHVBARS", .handler = patterns::handle_hhvbars, .signature = {2, 2, kWindow},
     .look_back = LookBack::SecondArgument, .pure = true},
    {.name = "LLVBARS", .handler = patterns::handle_llvbars, .signature = {2, 2, kWindow},
     .look_back = LookBack::SecondArgument, .pure = true},
    {.name = "HIGHEST", .handler = patterns::handle_highest, .signature = {1, 1, kSeries}, .pure = true},
    {.name = "LOWEST", .handler = patterns::handle_lowest, .signature = {1, 1, kSeries}, .pure = true},
    {.name = "HIGHESTBARS", .handler = patterns::handle_highestbars, .signature = {1, 1, kSeries}, .pure = true},
    {.name = "LOWESTBARS", .handler = patterns::handle_lowestbars, .signature = {1, 1, kSeries}, .pure = true},
    {.name = "HIGHESTSINCE", .handler = patterns::handle_highestsince, .signature = {2, 3, kSince}, .pure = true},
    {.name = "LOWESTSINCE", .handler = patterns::handle_lowestsince, .signature = {2, 3, kSince}, .pure = true},
    {.name = "HIGHESTSINCEBARS", .handler = patterns::handle_highestsincebars, .signature = {2, 3, kSince}, .pure = true},
    {.name = "LOWESTSINCEBARS", .handler = patterns::handle_lowestsincebars, .signature = {2, 3, kSince}, .pure = true},
    {.name = "PEAK", .handler = patterns::handle_peak, .signature = {2, 3, kPivots}, .look_ahead = LookAhead::Repaint, .pure = true},
    {.name = "PEAKBARS", .handler = patterns::handle_peakbars, .signature = {2, 3, kPivots},
     .look_ahead = LookAhead::Repaint, .pure = true},
    {.name = "TROUGH", .handler = patterns::handle_trough, .signature = {2, 3, kPivots},
     .look_ahead = LookAhead::Repaint, .pure = true},
    {.name = "TROUGHBARS", .handler = patterns::handle_troughbars, .signature = {2, 3, kPivots},
     .look_ahead = LookAhead::Repaint, .pure = true},
    {.name = "INSIDE", .handler = patterns::handle_inside, .signature = {0, 0, {}}, .pure = true},
    {.name = "OUTSIDE", .handler = patterns::handle_outside, .signature = {0, 0, {}}, .pure = true},
    {.name = "GAPUP", .handler = patterns::handle_gapup, .signature = {0, 0, {}}, .pure = true},
    {.name = "GAPDOWN", .handler = patterns::handle_gapdown, .signature = {0, 0, {}}, .pure = true},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed, and the array's
// static storage keeps the span valid after the return.
std::span<const BuiltinSpec> pattern_functions() { return kPatternsRows; }

}  // namespace zir
