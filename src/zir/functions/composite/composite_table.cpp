// The composite family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/composite/composite_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kCompositeRows[] = {
    {.name = "ADDTOCOMPOSITE", .effects = kReadsOtherSymbols},
    {.name = "ADLINE"},
    {.name = "TRIN"},
    {.name = "ADVISSUES"},
    {.name = "DECISSUES"},
    {.name = "UNCISSUES"},
    {.name = "ADVVOLUME"},
    {.name = "DECVOLUME"},
    {.name = "UNCVOLUME"},
};

}  // namespace

std::span<const BuiltinSpec> composite_functions() { return kCompositeRows; }

}  // namespace zir
