// The datetime family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/datetime/datetime_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kDatetimeRows[] = {
    {.name = "BARINDEX", .shape = ResultShape::PerBar},
    {.name = "DATETIME"},
    {.name = "DATE"},
    {.name = "DATENUM", .shape = ResultShape::PerBar},
    {.name = "YEAR"},
    {.name = "MONTH"},
    {.name = "DAY"},
    {.name = "DAYOFWEEK", .shape = ResultShape::PerBar},
    {.name = "DAYOFYEAR"},
    {.name = "DAYSSINCE1900"},
    {.name = "HOUR"},
    {.name = "MINUTE"},
    {.name = "SECOND"},
    {.name = "MILLISEC"},
    {.name = "MICROSEC"},
    {.name = "TIMENUM", .shape = ResultShape::PerBar},
    {.name = "NOW"},
    {.name = "INTERVAL", .shape = ResultShape::Single},
    {.name = "BEGINVALUE", .shape = ResultShape::Single},
    {.name = "ENDVALUE", .look_ahead = LookAhead::WholeSeries, .shape = ResultShape::Single},
    {.name = "DATETIMEADD"},
    {.name = "DATETIMEDIFF"},
    {.name = "DATETIMECONVERT"},
    {.name = "LOOKUP"},
};

}  // namespace

std::span<const BuiltinSpec> datetime_functions() { return kDatetimeRows; }

}  // namespace zir
