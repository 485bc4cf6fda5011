// The time frames family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/time_frames/time_frames_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kTimeFramesRows[] = {
    {.name = "TIMEFRAMESET"},
    {.name = "TIMEFRAMERESTORE"},
    {.name = "TIMEFRAMEGETPRICE"},
    {.name = "TIMEFRAMECOMPRESS"},
    {.name = "TIMEFRAMEEXPAND"},
    {.name = "TIMEFRAMEMODE"},
};

}  // namespace

std::span<const BuiltinSpec> time_frame_functions() { return kTimeFramesRows; }

}  // namespace zir
