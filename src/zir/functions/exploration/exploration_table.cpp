// The exploration family's table: the columns, extra rows, summaries and
// sort order of an exploration's result table, the texts its cells show,
// and a few built-ins that only answer a constant.
#include "zir/functions/exploration/exploration_family.h"
#include "zir/functions/exploration/exploration_handlers.h"

namespace zir {
namespace {

// Binds the names scripts call to the handlers that run them, through one constant table of rows.
// A row carries the name, the handler and a signature made of the fewest arguments, the most
// arguments and a list of accepted kinds, where joined bits mean alternatives. The kind lists come
// first because the rows refer to them, and several rows share one list. The accessor at the end
// hands out a view of the table without copying it. The handlers repeat the checks they depend on,
// so a change to a signature has to be matched in the handler's own argument checks.
constexpr std::uint8_t kExploreColumn[] = {kArgArray | kArgNumber | kArgBoolean,
                                           kArgString,
                                           kArgNumber | kArgString,
                                           kArgNumber | kArgArray,
                                           kArgNumber | kArgArray,
                                           kArgNumber,
                                           kArgNumber | kArgArray};
// Unlike kExploreColumn, the first argument may be a String here and may not be a Boolean.
constexpr std::uint8_t kExploreTextColumn[] = {kArgString | kArgNumber | kArgArray,
                                               kArgString,
                                               kArgNumber | kArgString,
                                               kArgNumber | kArgArray,
                                               kArgNumber | kArgArray,
                                               kArgNumber};
// The first argument must be an Array, and a String is required after it where the other column
// lists go on to the format, so the row asks for at least three arguments instead of two.
constexpr std::uint8_t kExploreMultiText[] = {
    kArgArray, kArgString, kArgString, kArgNumber | kArgString, kArgNumber | kArgArray, kArgNumber | kArgArray,
    kArgNumber};
constexpr std::uint8_t kExploreChart[] = {kArgArray, kArgString, kArgNumber | kArgString, kArgNumber, kArgNumber};
constexpr std::uint8_t kExploreAny[] = {kArgAny};
constexpr std::uint8_t kExploreText[] = {kArgString};
constexpr std::uint8_t kExploreNumbers[] = {kArgNumber};
// Flags, format, then a column index. The row's maximum of 12 is these first two plus the ten
// indexes that handle_add_summary_rows accepts, so the two limits must change together.
constexpr std::uint8_t kExploreSummary[] = {kArgNumber, kArgNumber | kArgString, kArgNumber};
constexpr std::uint8_t kExploreColour[] = {kArgNumber | kArgString};
// Separator and roundAndPad, the third and fourth arguments of WRITEVAL, both take a Boolean or a
// Number, and flag_of reads either.
constexpr std::uint8_t kExploreWriteVal[] = {kArgNumber | kArgArray | kArgBoolean, kArgNumber | kArgString,
                                             kArgBoolean | kArgNumber};
// One kind for the condition and one for the texts: WRITEIF takes exactly three arguments, and its
// handler demands a String for the second as well as the third.
constexpr std::uint8_t kExploreWriteIf[] = {kArgAny, kArgString};
// The four coordinates accept arrays and booleans because the handler reduces them to single
// numbers with get_selected_scalar_number. The sixth accepts any kind because it is not read.
constexpr std::uint8_t kExploreLine[] = {kArgNumber | kArgArray | kArgBoolean,
                                         kArgNumber | kArgArray | kArgBoolean,
                                         kArgNumber | kArgArray | kArgBoolean,
                                         kArgNumber | kArgArray | kArgBoolean,
                                         kArgNumber,
                                         kArgAny};

// Two handlers serve two names: GETCHARTID and GETPRICESTYLE both answer 0, XYCHARTADDPOINT and _N
// both answer null. SELECTEDVALUE is the one row that sets look_ahead and shape, since it reduces
// a whole array to its last valid value, which depends on later bars than the one being looked at.
constexpr BuiltinSpec kExplorationRows[] = {
    {.name = "ADDCOLUMN",
     .handler = builtins_exploration::handle_add_column,
     .signature = {2, kVariadic, kExploreColumn}},
    {.name = "ADDCOLUMNCHART",
     .handler = builtins_exploration::handle_add_column_chart,
     .signature = {2, kVariadic, kExploreChart}},
    {.name = "ADDTEXTCOLUMN",
     .handler = builtins_exploration::handle_add_text_column,
     .signature = {2, kVariadic, kExploreTextColumn}},
    {.name = "ADDMULTITEXTCOLUMN",
     .handler = builtins_exploration::handle_add_multi_text_column,
     .signature = {3, kVariadic, kExploreMultiText}},
    {.name = "ADDRANKCOLUMN",
     .handler = builtins_exploration::handle_add_rank_column,
     .signature = {0, kVariadic, kExploreAny}},
    {.name = "ADDROW", .handler = builtins_exploration::handle_add_row, .signature = {1, 1, kExploreText}},
    {.name = "ADDSUMMARYROWS",
     .handler = builtins_exploration::handle_add_summary_rows,
     .signature = {1, 12, kExploreSummary}},
    {.name = "ENCODECOLOR", .handler = builtins_exploration::handle_encode_color, .signature = {1, 1, kExploreColour}},
    {.name = "GETCHARTID",
     .handler = builtins_exploration::handle_get_chart_id,
     .signature = {0, kVariadic, kExploreAny}},
    {.name = "GETPRICESTYLE",
     .handler = builtins_exploration::handle_get_chart_id,
     .signature = {0, kVariadic, kExploreAny}},
    {.name = "LINEARRAY",
     .handler = builtins_exploration::handle_line_array,
     .signature = {4, kVariadic, kExploreLine}},
    {.name = "SELECTEDVALUE",
     .handler = builtins_exploration::handle_selected_value,
     .signature = {1, 1, kExploreAny},
     .look_ahead = LookAhead::WholeSeries,
     .shape = ResultShape::Single},
    {.name = "SETCHARTOPTIONS",
     .handler = builtins_exploration::handle_set_chart_options,
     .signature = {0, kVariadic, kExploreAny}},
    {.name = "SETSORTCOLUMNS",
     .handler = builtins_exploration::handle_set_sort_columns,
     .signature = {0, kVariadic, kExploreNumbers}},
    {.name = "TRIMRESULTROWS",
     .handler = builtins_exploration::handle_trim_result_rows,
     .signature = {1, kVariadic, kExploreNumbers}},
    {.name = "WRITEIF", .handler = builtins_exploration::handle_write_if, .signature = {3, 3, kExploreWriteIf}},
    {.name = "WRITEVAL",
     .handler = builtins_exploration::handle_write_val,
     .signature = {1, kVariadic, kExploreWriteVal}},
    {.name = "XYCHARTADDPOINT",
     .handler = builtins_exploration::handle_xy_chart_add_point,
     .signature = {0, kVariadic, kExploreAny}},
    {.name = "XYCHARTSETAXIS",
     .handler = builtins_exploration::handle_xy_chart_set_axis,
     .signature = {3, kVariadic, kExploreText}},
    {.name = "_N",
     .handler = builtins_exploration::handle_xy_chart_add_point,
     .signature = {0, kVariadic, kExploreAny}},
};

}  // namespace

// The view stays valid for the whole run because the table has static storage; the caller owns
// nothing.
std::span<const BuiltinSpec> exploration_functions() { return kExplorationRows; }

}  // namespace zir
