// The parameter family's table: numeric, text, date, time, list, colour,
// style, field, toggle and trigger parameters, and Optimize.
#include "zir/functions/params/params_family.h"
#include "zir/functions/params/params_handlers.h"

namespace zir {
namespace {

// Describes the parameter built-ins as constant rows, each joining a name to its handler and
// argument limits. Several rows share one kind list, and a list may be shorter than the argument
// count: PARAM takes five arguments with two entries, a name and a number. The handlers check
// kinds again and more narrowly, since many of them require an Integer where the table says
// number.
constexpr std::uint8_t kParamsNumeric[] = {kArgString, kArgNumber};
// Serves PARAMSTR and PARAMTRIGGER, which take two texts each, with a single entry.
constexpr std::uint8_t kParamsTexts[] = {kArgString};
constexpr std::uint8_t kParamsTextsAndNumber[] = {kArgString, kArgString, kArgNumber};
// The default colour may be a "#" text or a number, so both flags are set in the second position.
constexpr std::uint8_t kParamsColour[] = {kArgString, kArgString | kArgNumber};
constexpr std::uint8_t kParamsNameAndNumbers[] = {kArgString, kArgNumber};

// PARAMFIELD is the one row with an optional argument; the others fix their count by giving the
// same least and greatest number.
constexpr BuiltinSpec kParamsRows[] = {
    {.name = "PARAM",
     .handler = builtins_params::handle_param,
     .signature = {5, 5, kParamsNumeric},
     .shape = ResultShape::Single},
    {.name = "PARAMCOLOR", .handler = builtins_params::handle_param_color, .signature = {2, 2, kParamsColour}},
    {.name = "PARAMSTR", .handler = builtins_params::handle_param_str, .signature = {2, 2, kParamsTexts}},
    {.name = "PARAMDATE", .handler = builtins_params::handle_param_date, .signature = {3, 3, kParamsTextsAndNumber}},
    {.name = "PARAMTIME", .handler = builtins_params::handle_param_time, .signature = {3, 3, kParamsTextsAndNumber}},
    {.name = "PARAMLIST",
     .handler = builtins_params::handle_param_list,
     .signature = {3, 3, kParamsTextsAndNumber},
     .shape = ResultShape::Single},
    {.name = "PARAMTOGGLE",
     .handler = builtins_params::handle_param_toggle,
     .signature = {3, 3, kParamsTextsAndNumber},
     .shape = ResultShape::Single},
    {.name = "PARAMTRIGGER", .handler = builtins_params::handle_param_trigger, .signature = {2, 2, kParamsTexts}},
    {.name = "PARAMSTYLE", .handler = builtins_params::handle_param_style, .signature = {3, 3, kParamsNameAndNumbers}},
    {.name = "PARAMFIELD", .handler = builtins_params::handle_param_field, .signature = {1, 2, kParamsNameAndNumbers}},
    {.name = "OPTIMIZE",
     .handler = builtins_params::handle_optimize,
     .signature = {5, 5, kParamsNumeric},
     .shape = ResultShape::Single},
};

}  // namespace

// The rows have static storage, so the span never outlives them.
std::span<const BuiltinSpec> params_functions() { return kParamsRows; }

}  // namespace zir
