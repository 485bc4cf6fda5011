// The array family's table: windows, tests and counts over bars, ordering
// and cutting bar arrays, and the conversion between a ticker batch and its
// rows. BEGINVALUE and ENDVALUE are declared here for the analyses; the
// date and time family's handlers answer them.
#include "zir/functions/array/array_family.h"
#include "zir/functions/array/array_handlers.h"

namespace zir {
namespace {

// Each list holds one mask of accepted kinds per argument position. A list may be shorter than the
// maximum count beside it: SORT takes up to four arguments with a two-entry list, and CONCAT any
// number with a single entry.
constexpr std::uint8_t kArrayArrays[] = {kArgArray};
constexpr std::uint8_t kArrayWindow[] = {kArgArray, kArgNumber};
constexpr std::uint8_t kArrayValue[] = {kArgNumber | kArgArray | kArgBoolean | kArgString | kArgObject};
constexpr std::uint8_t kArrayAny[] = {kArgAny};
constexpr std::uint8_t kArrayWithNumbers[] = {kArgArray, kArgNumber};
// The target may be a Boolean because the handler reads true as 1.0 and false as 0.0. The third
// mask is the last one, though start_from and dir are both numbers.
constexpr std::uint8_t kArrayFind[] = {kArgArray, kArgNumber | kArgBoolean, kArgNumber};

// Fields left out of a row keep the defaults of BuiltinSpec, so BEGINVALUE and ENDVALUE carry no
// handler here. ISEMPTY shares handle_is_null, so its argument errors carry the name ISNULL.
// PERCENTRANK can promise a percent range because its count of lower bars cannot exceed its
// divisor.
constexpr BuiltinSpec kArrayRows[] = {
    {.name = "CONCAT", .handler = builtins_array::handle_concat, .signature = {1, kVariadic, kArrayArrays}},
    {.name = "SPLIT", .handler = builtins_array::handle_split, .signature = {1, 1, kArrayArrays}},
    {.name = "ARRAYSLICE", .handler = builtins_array::handle_array_slice, .signature = {3, 3, kArrayWithNumbers}},
    {.name = "REVERSE", .handler = builtins_array::handle_reverse, .signature = {1, 3, kArrayWithNumbers}},
    {.name = "SORT", .handler = builtins_array::handle_sort, .signature = {1, 4, kArrayWithNumbers}},
    {.name = "FINDINDEX", .handler = builtins_array::handle_find_index, .signature = {2, 4, kArrayFind}},
    {.name = "ISNULL", .handler = builtins_array::handle_is_null, .signature = {1, 1, kArrayValue}, .pure = true},
    {.name = "HOLD", .handler = builtins_array::handle_hold, .signature = {2, 2, kArrayWindow}, .pure = true},
    {.name = "PERCENTRANK",
     .handler = builtins_array::handle_percent_rank,
     .signature = {2, 2, kArrayWindow},
     .range = ResultRange::Percent, .pure = true},
    {.name = "TYPEOF", .handler = builtins_array::handle_typeof, .signature = {0, kVariadic, kArrayAny}},
    {.name = "ISEMPTY", .handler = builtins_array::handle_is_null, .signature = {1, 1, kArrayValue}},
    {.name = "ISNAN", .handler = builtins_array::handle_is_nan, .signature = {1, 1, kArrayValue}, .pure = true},
    {.name = "ISFINITE", .handler = builtins_array::handle_is_finite, .signature = {1, 1, kArrayValue}, .pure = true},
    {.name = "ISTRUE", .handler = builtins_array::handle_is_true, .signature = {1, 1, kArrayValue}, .pure = true},
    {.name = "BEGINVALUE", .shape = ResultShape::Single},
    {.name = "ENDVALUE", .look_ahead = LookAhead::WholeSeries, .shape = ResultShape::Single},
    {.name = "NULLCOUNT", .handler = builtins_array::handle_null_count, .signature = {1, 2, kArrayWithNumbers}, .pure = true},
};

}  // namespace

// The rows have static storage, so the span stays valid after the call.
std::span<const BuiltinSpec> array_functions() { return kArrayRows; }

}  // namespace zir
