// The misc family's table: every built-in of the family in insert order, with
// its handler (misc_handlers.h) and facts.
#include "zir/functions/misc/misc_family.h"
#include "zir/functions/misc/misc_handlers.h"

namespace zir {
namespace {

// Ties each script-visible name to its handler as constant data, with argument limits and result
// facts beside it. A signature gives the least and greatest argument count, then the kinds
// accepted by position; the kind list may be shorter than the count, as for IIR with ten arguments
// and two entries.
constexpr std::uint8_t kMiscText[] = {kArgString};
constexpr std::uint8_t kMiscTexts[] = {kArgString, kArgString};
// Kinds are bit flags joined with |, so either a number or an array passes in each position.
constexpr std::uint8_t kMiscNz[] = {kArgNumber | kArgArray, kArgNumber | kArgArray};
constexpr std::uint8_t kMiscFir[] = {kArgArray, kArgArray, kArgNumber};
constexpr std::uint8_t kMiscIir[] = {kArgArray, kArgNumber};

// NZ declares no shape because its result follows x: one value for a number, an array for an
// array.
constexpr BuiltinSpec kMiscRows[] = {
    {.name = "STATUS", .handler = misc_fns::handle_status, .signature = {1, kVariadic, kMiscText},
     .shape = ResultShape::Single},
    {.name = "NAME", .handler = misc_fns::handle_name, .signature = {0, 0}, .shape = ResultShape::Single},
    {.name = "FULLNAME", .handler = misc_fns::handle_full_name, .signature = {0, 0}, .shape = ResultShape::Single},
    {.name = "GETFNDATA", .handler = misc_fns::handle_get_fn_data, .signature = {1, 1, kMiscText},
     .shape = ResultShape::Single},
    {.name = "GETFNDATAFOREIGN", .handler = misc_fns::handle_get_fn_data_foreign, .signature = {2, 2, kMiscTexts},
     .shape = ResultShape::Single},
    {.name = "NZ", .handler = misc_fns::handle_nz, .signature = {1, 2, kMiscNz}, .pure = true},
    {.name = "FIR", .handler = misc_fns::handle_fir, .signature = {3, 3, kMiscFir}, .shape = ResultShape::PerBar, .pure = true},
    {.name = "IIR", .handler = misc_fns::handle_iir, .signature = {1, 10, kMiscIir}, .shape = ResultShape::PerBar, .pure = true},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the whole program.
std::span<const BuiltinSpec> misc_functions() { return kMiscRows; }

}  // namespace zir
