// The patterns family's table: each built-in with its handler, its
// arguments and the facts the analyses read.
#include "zir/functions/patterns/patterns_family.h"
#include "zir/functions/patterns/patterns_handlers.h"

namespace zir {
namespace {

constexpr std::uint8_t kSeries[] = {kArgArray};
constexpr std::uint8_t kWindow[] = {kArgArray, kArgNumber | kArgArray};
constexpr std::uint8_t kSince[] = {kArgArray, kArgArray, kArgNumber};
constexpr std::uint8_t kPivots[] = {kArgArray, kArgNumber, kArgNumber};

constexpr BuiltinSpec kPatternsRows[] = {
    {.name = "ZIG", .handler = patterns::handle_zig, .signature = {2, 2, kPivots}, .look_ahead = LookAhead::Repaint},
    {.name = "HHV", .handler = patterns::handle_hhv, .signature = {2, 2, kWindow}, .look_back = LookBack::SecondArgument},
    {.name = "LLV", .handler = patterns::handle_llv, .signature = {2, 2, kWindow}, .look_back = LookBack::SecondArgument},
    {.name = "HHVBARS", .handler = patterns::handle_hhvbars, .signature = {2, 2, kWindow},
     .look_back = LookBack::SecondArgument},
    {.name = "LLVBARS", .handler = patterns::handle_llvbars, .signature = {2, 2, kWindow},
     .look_back = LookBack::SecondArgument},
    {.name = "HIGHEST", .handler = patterns::handle_highest, .signature = {1, 1, kSeries}},
    {.name = "LOWEST", .handler = patterns::handle_lowest, .signature = {1, 1, kSeries}},
    {.name = "HIGHESTBARS", .handler = patterns::handle_highestbars, .signature = {1, 1, kSeries}},
    {.name = "LOWESTBARS", .handler = patterns::handle_lowestbars, .signature = {1, 1, kSeries}},
    {.name = "HIGHESTSINCE", .handler = patterns::handle_highestsince, .signature = {2, 3, kSince}},
    {.name = "LOWESTSINCE", .handler = patterns::handle_lowestsince, .signature = {2, 3, kSince}},
    {.name = "HIGHESTSINCEBARS", .handler = patterns::handle_highestsincebars, .signature = {2, 3, kSince}},
    {.name = "LOWESTSINCEBARS", .handler = patterns::handle_lowestsincebars, .signature = {2, 3, kSince}},
    {.name = "PEAK", .handler = patterns::handle_peak, .signature = {2, 3, kPivots}, .look_ahead = LookAhead::Repaint},
    {.name = "PEAKBARS", .handler = patterns::handle_peakbars, .signature = {2, 3, kPivots},
     .look_ahead = LookAhead::Repaint},
    {.name = "TROUGH", .handler = patterns::handle_trough, .signature = {2, 3, kPivots},
     .look_ahead = LookAhead::Repaint},
    {.name = "TROUGHBARS", .handler = patterns::handle_troughbars, .signature = {2, 3, kPivots},
     .look_ahead = LookAhead::Repaint},
    {.name = "INSIDE", .handler = patterns::handle_inside, .signature = {0, 0, {}}},
    {.name = "OUTSIDE", .handler = patterns::handle_outside, .signature = {0, 0, {}}},
    {.name = "GAPUP", .handler = patterns::handle_gapup, .signature = {0, 0, {}}},
    {.name = "GAPDOWN", .handler = patterns::handle_gapdown, .signature = {0, 0, {}}},
};

}  // namespace

std::span<const BuiltinSpec> pattern_functions() { return kPatternsRows; }

}  // namespace zir
