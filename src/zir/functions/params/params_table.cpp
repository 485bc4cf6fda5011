// The params family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/params/params_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kParamsRows[] = {
    {.name = "PARAM", .shape = ResultShape::Single},
    {.name = "PARAMCOLOR"},
    {.name = "PARAMSTR"},
    {.name = "PARAMDATE"},
    {.name = "PARAMTIME"},
    {.name = "PARAMLIST", .shape = ResultShape::Single},
    {.name = "PARAMTOGGLE", .shape = ResultShape::Single},
    {.name = "PARAMTRIGGER"},
    {.name = "PARAMSTYLE"},
    {.name = "PARAMFIELD"},
    {.name = "OPTIMIZE", .shape = ResultShape::Single},
};

}  // namespace

std::span<const BuiltinSpec> params_functions() { return kParamsRows; }

}  // namespace zir
