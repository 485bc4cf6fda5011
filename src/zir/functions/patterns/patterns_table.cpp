// The patterns family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/patterns/patterns_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kPatternsRows[] = {
    {.name = "ZIG", .look_ahead = LookAhead::Repaint},
    {.name = "HHV", .look_back = LookBack::SecondArgument},
    {.name = "LLV", .look_back = LookBack::SecondArgument},
    {.name = "HHVBARS", .look_back = LookBack::SecondArgument},
    {.name = "LLVBARS", .look_back = LookBack::SecondArgument},
    {.name = "HIGHEST"},
    {.name = "LOWEST"},
    {.name = "HIGHESTBARS"},
    {.name = "LOWESTBARS"},
    {.name = "HIGHESTSINCE"},
    {.name = "LOWESTSINCE"},
    {.name = "HIGHESTSINCEBARS"},
    {.name = "LOWESTSINCEBARS"},
    {.name = "PEAK", .look_ahead = LookAhead::Repaint},
    {.name = "PEAKBARS", .look_ahead = LookAhead::Repaint},
    {.name = "TROUGH", .look_ahead = LookAhead::Repaint},
    {.name = "TROUGHBARS", .look_ahead = LookAhead::Repaint},
    {.name = "INSIDE"},
    {.name = "OUTSIDE"},
    {.name = "GAPUP"},
    {.name = "GAPDOWN"},
};

}  // namespace

std::span<const BuiltinSpec> pattern_functions() { return kPatternsRows; }

}  // namespace zir
