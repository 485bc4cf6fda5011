// The foreign family's table: other symbols' bars and the variables by name.
#include "zir/functions/foreign/foreign_family.h"
#include "zir/functions/foreign/foreign_handlers.h"

namespace zir {
namespace {

// One mask of accepted kinds per argument position. Optional arguments have an entry too, so the
// list is as long as the row's max_arguments.
constexpr std::uint8_t kForeignArgs[] = {kArgString, kArgString, kArgNumber};
// Shared by RELSTRENGTH and SETFOREIGN, which differ in their minimum: RELSTRENGTH may be called
// without a symbol, SETFOREIGN may not.
constexpr std::uint8_t kSymbolFixUp[] = {kArgString, kArgNumber};
// Masks combine with |, so the third argument may be a number or an array. The row sets no upper
// limit, so a call can bring more arguments than the four kinds listed here.
constexpr std::uint8_t kPlotForeignArgs[] = {kArgString, kArgString, kArgNumber | kArgArray, kArgAny};
constexpr std::uint8_t kName[] = {kArgString};
constexpr std::uint8_t kNameValue[] = {kArgString, kArgAny};
// Equal minimum and maximum fix the argument count exactly.
constexpr Signature kNoArguments{.min_arguments = 0, .max_arguments = 0};
constexpr Signature kByName{.min_arguments = 1, .max_arguments = 1, .kinds = kName};
constexpr Signature kNameAndValue{.min_arguments = 2, .max_arguments = 2, .kinds = kNameValue};

// A field left out of a row takes the default of BuiltinSpec, so a new row that reads other
// symbols must state its effects itself. The static variable rows carry the same effect flag as
// the foreign readers; the plain variable rows do not. The setters' text forms share a handler
// with the general ones, while the getters' text forms have their own.
constexpr BuiltinSpec kForeignRows[] = {
    {.name = "FOREIGN",
     .handler = handle_foreign,
     .signature = {.min_arguments = 2, .max_arguments = 3, .kinds = kForeignArgs},
     .shape = ResultShape::PerBar,
     .effects = kReadsOtherSymbols},
    {.name = "GETBASEINDEX",
     .handler = handle_get_base_index,
     .signature = kNoArguments,
     .shape = ResultShape::Single,
     .effects = kReadsOtherSymbols},
    {.name = "PLOTFOREIGN",
     .handler = handle_plot_foreign,
     .signature = {.min_arguments = 3, .max_arguments = kVariadic, .kinds = kPlotForeignArgs}},
    {.name = "RELSTRENGTH",
     .handler = handle_rel_strength,
     .signature = {.min_arguments = 0, .max_arguments = 2, .kinds = kSymbolFixUp},
     .shape = ResultShape::PerBar,
     .effects = kReadsOtherSymbols},
    {.name = "RESTOREPRICEARRAYS", .handler = handle_restore_price_arrays, .signature = kNoArguments},
    {.name = "SETFOREIGN",
     .handler = handle_set_foreign,
     .signature = {.min_arguments = 1, .max_arguments = 2, .kinds = kSymbolFixUp},
     .effects = kReadsOtherSymbols},
    {.name = "STATICVARSET", .handler = handle_static_var_set, .signature = kNameAndValue, .effects = kReadsOtherSymbols},
    {.name = "STATICVARSETTEXT",
     .handler = handle_static_var_set,
     .signature = kNameAndValue,
     .effects = kReadsOtherSymbols},
    {.name = "STATICVARGET", .handler = handle_static_var_get, .signature = kByName, .effects = kReadsOtherSymbols},
    {.name = "STATICVARGETTEXT",
     .handler = handle_static_var_get_text,
     .signature = kByName,
     .effects = kReadsOtherSymbols},
    {.name = "STATICVARREMOVE", .handler = handle_static_var_remove, .signature = kByName, .effects = kReadsOtherSymbols},
    {.name = "VARSET", .handler = handle_var_set, .signature = kNameAndValue},
    {.name = "VARSETTEXT", .handler = handle_var_set, .signature = kNameAndValue},
    {.name = "VARGET", .handler = handle_var_get, .signature = kByName},
    {.name = "VARGETTEXT", .handler = handle_var_get_text, .signature = kByName},
};

}  // namespace

// The rows have static storage, so the returned view stays valid for the whole run of the program.
std::span<const BuiltinSpec> foreign_functions() { return kForeignRows; }

}  // namespace zir
