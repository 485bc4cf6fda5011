// The composite family's table: composites and market breadth.
#include "zir/functions/composite/composite_family.h"
#include "zir/functions/composite/composite_handlers.h"

namespace zir {
namespace {

// Accepted kinds by argument position, with alternatives combined as bits. The fourth entry
// describes the flags, which may be left out because the row's minimum is 3.
constexpr std::uint8_t kAddToCompositeArgs[] = {kArgArray | kArgNumber | kArgBoolean, kArgString, kArgString,
                                                kArgNumber};
// Shared by the breadth rows; their handlers also refuse any argument themselves.
constexpr Signature kNoArguments{.min_arguments = 0, .max_arguments = 0};

// Fields a row leaves out keep the defaults of BuiltinSpec. ADDTOCOMPOSITE states no shape because
// its handler returns null and works through the composite store. ADLINE is signed because its
// running sum drops below 0 once declines outweigh advances: 2 advancing against 5 declining
// issues on the first bar gives -3. The volume rows declare no range.
constexpr BuiltinSpec kCompositeRows[] = {
    {.name = "ADDTOCOMPOSITE",
     .handler = handle_add_to_composite,
     .signature = {.min_arguments = 3, .max_arguments = 4, .kinds = kAddToCompositeArgs},
     .effects = kReadsOtherSymbols},
    {.name = "ADLINE",
     .handler = handle_adline,
     .signature = kNoArguments,
     .shape = ResultShape::PerBar,
     .range = ResultRange::Signed},
    {.name = "TRIN",
     .handler = handle_trin,
     .signature = kNoArguments,
     .shape = ResultShape::PerBar,
     .range = ResultRange::NonNegative},
    {.name = "ADVISSUES",
     .handler = handle_adv_issues,
     .signature = kNoArguments,
     .shape = ResultShape::PerBar,
     .range = ResultRange::NonNegative},
    {.name = "DECISSUES",
     .handler = handle_dec_issues,
     .signature = kNoArguments,
     .shape = ResultShape::PerBar,
     .range = ResultRange::NonNegative},
    {.name = "UNCISSUES",
     .handler = handle_unc_issues,
     .signature = kNoArguments,
     .shape = ResultShape::PerBar,
     .range = ResultRange::NonNegative},
    {.name = "ADVVOLUME", .handler = handle_adv_volume, .signature = kNoArguments, .shape = ResultShape::PerBar},
    {.name = "DECVOLUME", .handler = handle_dec_volume, .signature = kNoArguments, .shape = ResultShape::PerBar},
    {.name = "UNCVOLUME", .handler = handle_unc_volume, .signature = kNoArguments, .shape = ResultShape::PerBar},
};

}  // namespace

// The span views a constexpr array with static storage, so it stays valid for the whole program
// and the caller owns nothing.
std::span<const BuiltinSpec> composite_functions() { return kCompositeRows; }

}  // namespace zir
