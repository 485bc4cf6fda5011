// The array family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/array/array_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kArrayRows[] = {
    {.name = "CONCAT"},
    {.name = "SPLIT"},
    {.name = "ARRAYSLICE"},
    {.name = "REVERSE"},
    {.name = "SORT"},
    {.name = "FINDINDEX"},
    {.name = "ISNULL"},
    {.name = "HOLD"},
    {.name = "PERCENTRANK", .range = ResultRange::Percent},
    {.name = "TYPEOF"},
    {.name = "ISEMPTY"},
    {.name = "ISNAN"},
    {.name = "ISFINITE"},
    {.name = "ISTRUE"},
    {.name = "BEGINVALUE", .shape = ResultShape::Single},
    {.name = "ENDVALUE", .look_ahead = LookAhead::WholeSeries, .shape = ResultShape::Single},
    {.name = "NULLCOUNT"},
};

}  // namespace

std::span<const BuiltinSpec> array_functions() { return kArrayRows; }

}  // namespace zir
