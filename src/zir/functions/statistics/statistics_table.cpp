// The statistics family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/statistics/statistics_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kStatisticsRows[] = {
    {.name = "CORRELATION", .look_back = LookBack::SecondArgument, .range = ResultRange::Signed},
    {.name = "PERCENTILE", .look_back = LookBack::SecondArgument},
    {.name = "STDEV", .look_back = LookBack::SecondArgument},
    {.name = "STDERR", .look_back = LookBack::SecondArgument},
    {.name = "MEDIAN", .look_back = LookBack::SecondArgument},
    {.name = "LINEARREG", .look_back = LookBack::SecondArgument},
    {.name = "LINREGSLOPE", .look_back = LookBack::SecondArgument, .range = ResultRange::Signed},
    {.name = "LINREGINTERCEPT", .look_back = LookBack::SecondArgument},
    {.name = "TSF", .look_back = LookBack::SecondArgument},
    {.name = "RANDOM"},
    {.name = "MTRANDOMA"},
    {.name = "NORMDIST"},
};

}  // namespace

std::span<const BuiltinSpec> statistics_functions() { return kStatisticsRows; }

}  // namespace zir
