// The misc family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/misc/misc_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kMiscRows[] = {
    {.name = "STATUS", .shape = ResultShape::Single},
    {.name = "NAME"},
    {.name = "FULLNAME"},
    {.name = "GETFNDATA"},
    {.name = "GETFNDATAFOREIGN"},
    {.name = "NZ"},
    {.name = "FIR"},
    {.name = "IIR"},
};

}  // namespace

std::span<const BuiltinSpec> misc_functions() { return kMiscRows; }

}  // namespace zir
