// The chart family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/chart/chart_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kChartRows[] = {
    {.name = "PLOT"},
    {.name = "PLOTOHLC"},
    {.name = "PLOTSHAPES"},
    {.name = "PLOTTEXT"},
    {.name = "TRACE"},
    {.name = "COLORRGB"},
    {.name = "COLORHSB"},
    {.name = "_SECTION_BEGIN"},
    {.name = "_TRACE"},
    {.name = "_TRACEF"},
    {.name = "_SECTION_END"},
    {.name = "_SECTION_NAME"},
    {.name = "_DEFAULT_NAME"},
    {.name = "_PARAM_VALUES"},
};

}  // namespace

std::span<const BuiltinSpec> chart_functions() { return kChartRows; }

}  // namespace zir
