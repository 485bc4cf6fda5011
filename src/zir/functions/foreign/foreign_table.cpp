// The foreign family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/foreign/foreign_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kForeignRows[] = {
    {.name = "FOREIGN", .effects = kReadsOtherSymbols},
    {.name = "GETBASEINDEX", .effects = kReadsOtherSymbols},
    {.name = "PLOTFOREIGN"},
    {.name = "RELSTRENGTH", .effects = kReadsOtherSymbols},
    {.name = "RESTOREPRICEARRAYS"},
    {.name = "SETFOREIGN", .effects = kReadsOtherSymbols},
    {.name = "STATICVARSET", .effects = kReadsOtherSymbols},
    {.name = "STATICVARSETTEXT", .effects = kReadsOtherSymbols},
    {.name = "STATICVARGET", .effects = kReadsOtherSymbols},
    {.name = "STATICVARGETTEXT", .effects = kReadsOtherSymbols},
    {.name = "STATICVARREMOVE", .effects = kReadsOtherSymbols},
    {.name = "VARSET"},
    {.name = "VARSETTEXT"},
    {.name = "VARGET"},
    {.name = "VARGETTEXT"},
};

}  // namespace

std::span<const BuiltinSpec> foreign_functions() { return kForeignRows; }

}  // namespace zir
