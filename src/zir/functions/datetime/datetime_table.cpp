// The datetime family's table: every built-in of the family in insert order,
// with its handler (datetime_handlers.h) and facts.
#include "zir/functions/datetime/datetime_family.h"
#include "zir/functions/datetime/datetime_handlers.h"

namespace zir {
namespace {

// Each entry is a mask of the kinds accepted at one argument position. This single entry serves
// both NOW and LOOKUP.
constexpr std::uint8_t kDatetimeNumberArg[] = {kArgNumber};
constexpr std::uint8_t kDatetimeAnyArgs[] = {kArgAny};
constexpr std::uint8_t kDatetimeEdgeArg[] = {kArgArray | kArgNumber};
// Only the datetime may be an array; the handler takes one amount and one interval for all its
// elements.
constexpr std::uint8_t kDatetimeAddArgs[] = {kArgNumber | kArgArray, kArgNumber, kArgNumber};
constexpr std::uint8_t kDatetimeDiffArgs[] = {kArgNumber | kArgArray, kArgNumber | kArgArray};
// The mode comes first, so the position that admits an array is the second, the reverse of
// DATETIMEADD.
constexpr std::uint8_t kDatetimeConvertArgs[] = {kArgNumber, kArgNumber | kArgArray};

constexpr Signature kDatetimeNoArgs{0, 0};
// A calendar field of every bar: one value per bar, never negative.
constexpr BuiltinSpec datetime_field_row(std::string_view name, BuiltinHandler handler) {
  return {.name = name, .handler = handler, .signature = kDatetimeNoArgs, .shape = ResultShape::PerBar,
          .range = ResultRange::NonNegative};
}

// The order of the rows is the insert order handed out below. DATETIME, YEAR and DAYSSINCE1900 are
// spelt out without a range because early dates make them negative: before 1970, before year 0 and
// before 1900. The three DATETIME arithmetic rows name no shape, as their result is a scalar or an
// array depending on the arguments. ENDVALUE is marked WholeSeries because the last value of a
// series lies ahead of its earlier bars.
constexpr BuiltinSpec kDatetimeRows[] = {
    datetime_field_row("BARINDEX", datetime_fns::handle_barindex),
    {.name = "DATETIME", .handler = datetime_fns::handle_datetime, .signature = kDatetimeNoArgs, .shape = ResultShape::PerBar},
    datetime_field_row("DATE", datetime_fns::handle_date),
    datetime_field_row("DATENUM", datetime_fns::handle_datenum),
    {.name = "YEAR", .handler = datetime_fns::handle_year, .signature = kDatetimeNoArgs, .shape = ResultShape::PerBar},
    datetime_field_row("MONTH", datetime_fns::handle_month),
    datetime_field_row("DAY", datetime_fns::handle_day),
    datetime_field_row("DAYOFWEEK", datetime_fns::handle_dayofweek),
    datetime_field_row("DAYOFYEAR", datetime_fns::handle_dayofyear),
    {.name = "DAYSSINCE1900", .handler = datetime_fns::handle_dayssince1900, .signature = kDatetimeNoArgs, .shape = ResultShape::PerBar},
    datetime_field_row("HOUR", datetime_fns::handle_hour),
    datetime_field_row("MINUTE", datetime_fns::handle_minute),
    datetime_field_row("SECOND", datetime_fns::handle_second),
    datetime_field_row("MILLISEC", datetime_fns::handle_millisec),
    datetime_field_row("MICROSEC", datetime_fns::handle_microsec),
    datetime_field_row("TIMENUM", datetime_fns::handle_timenum),
    {.name = "NOW", .handler = datetime_fns::handle_now, .signature = {0, kVariadic, kDatetimeNumberArg}, .shape = ResultShape::Single},
    {.name = "INTERVAL", .handler = datetime_fns::handle_interval, .signature = {0, kVariadic, kDatetimeAnyArgs},
     .shape = ResultShape::Single, .range = ResultRange::NonNegative},
    {.name = "BEGINVALUE", .handler = datetime_fns::handle_beginvalue, .signature = {1, 1, kDatetimeEdgeArg},
     .shape = ResultShape::Single},
    {.name = "ENDVALUE", .handler = datetime_fns::handle_endvalue, .signature = {1, 1, kDatetimeEdgeArg},
     .look_ahead = LookAhead::WholeSeries, .shape = ResultShape::Single},
    {.name = "DATETIMEADD", .handler = datetime_fns::handle_datetimeadd, .signature = {3, 3, kDatetimeAddArgs}},
    {.name = "DATETIMEDIFF", .handler = datetime_fns::handle_datetimediff, .signature = {2, 2, kDatetimeDiffArgs}},
    {.name = "DATETIMECONVERT", .handler = datetime_fns::handle_datetimeconvert, .signature = {2, 2, kDatetimeConvertArgs}},
    {.name = "LOOKUP", .handler = datetime_fns::handle_lookup, .signature = {1, 2, kDatetimeNumberArg}, .shape = ResultShape::Single},
};

}  // namespace

// The span views a constant array with static lifetime, so callers may keep it for the whole run.
std::span<const BuiltinSpec> datetime_functions() { return kDatetimeRows; }

}  // namespace zir
