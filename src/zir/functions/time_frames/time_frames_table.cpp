// The time frames family's table: switching, compressing and expanding time
// frames.
#include "zir/functions/time_frames/time_frame_handlers.h"
#include "zir/functions/time_frames/time_frames_family.h"

namespace zir {
namespace {

// Each of these arrays lists argument kinds by position and is exactly as long as the
// max_arguments of the rows that use it; the optional arguments are the trailing ones. Change both
// together.
constexpr std::uint8_t kInterval[] = {kArgNumber};
constexpr std::uint8_t kArrayIntervalMode[] = {kArgArray, kArgNumber, kArgNumber};
constexpr std::uint8_t kGetPriceArgs[] = {kArgString, kArgNumber, kArgNumber, kArgNumber};

// Rows that work on a series are PerBar, while the three that set, restore or choose a mode are
// Single. TIMEFRAMECOMPRESS and TIMEFRAMEEXPAND share one kinds array, so a change to it affects
// both.
constexpr BuiltinSpec kTimeFramesRows[] = {
    {.name = "TIMEFRAMESET",
     .handler = handle_timeframe_set,
     .signature = {.min_arguments = 1, .max_arguments = 1, .kinds = kInterval},
     .shape = ResultShape::Single},
    {.name = "TIMEFRAMERESTORE",
     .handler = handle_timeframe_restore,
     .signature = {.min_arguments = 0, .max_arguments = 0},
     .shape = ResultShape::Single},
    {.name = "TIMEFRAMEGETPRICE",
     .handler = handle_timeframe_get_price,
     .signature = {.min_arguments = 2, .max_arguments = 4, .kinds = kGetPriceArgs},
     .shape = ResultShape::PerBar},
    {.name = "TIMEFRAMECOMPRESS",
     .handler = handle_timeframe_compress,
     .signature = {.min_arguments = 2, .max_arguments = 3, .kinds = kArrayIntervalMode},
     .shape = ResultShape::PerBar},
    {.name = "TIMEFRAMEEXPAND",
     .handler = handle_timeframe_expand,
     .signature = {.min_arguments = 2, .max_arguments = 3, .kinds = kArrayIntervalMode},
     .shape = ResultShape::PerBar},
    {.name = "TIMEFRAMEMODE",
     .handler = handle_timeframe_mode,
     .signature = {.min_arguments = 1, .max_arguments = 1, .kinds = kInterval},
     .shape = ResultShape::Single},
};

}  // namespace

// The span refers to the constant table itself, which lives as long as the program, so callers may
// keep it.
std::span<const BuiltinSpec> time_frame_functions() { return kTimeFramesRows; }

}  // namespace zir
