// The econ family's table: EconEvent (econ_event.h).
#include "zir/functions/econ/econ_event.h"
#include "zir/functions/econ/econ_family.h"

namespace zir {
namespace {

constexpr std::uint8_t kEconArgs[] = {kArgString, kArgNumber, kArgNumber};

// The handler takes both numbers as optional, so the signature's 1 and 3 agree with the argument
// counts it accepts.
constexpr BuiltinSpec kEconRows[] = {
    {.name = "ECONEVENT", .handler = econ_fns::handle_econ_event, .signature = {1, 3, kEconArgs},
     .shape = ResultShape::PerBar, .range = ResultRange::NonNegative},
};

}  // namespace

// The rows have static storage, so the returned span stays valid.
std::span<const BuiltinSpec> econ_functions() { return kEconRows; }

}  // namespace zir
