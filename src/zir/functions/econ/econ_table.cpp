// The econ family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/econ/econ_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kEconRows[] = {
    {.name = "ECONEVENT"},
};

}  // namespace

std::span<const BuiltinSpec> econ_functions() { return kEconRows; }

}  // namespace zir
