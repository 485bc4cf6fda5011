// The string family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/string/string_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kStringRows[] = {
    {.name = "STRLEN"},
    {.name = "STRLEFT"},
    {.name = "STRRIGHT"},
    {.name = "STRMID"},
    {.name = "STRFIND"},
    {.name = "STRREPLACE"},
    {.name = "STREXTRACT"},
    {.name = "STRCOUNT"},
    {.name = "STRMATCH"},
    {.name = "STRTOUPPER"},
    {.name = "STRTOLOWER"},
    {.name = "STRTRIM"},
    {.name = "STRFORMAT"},
    {.name = "PRINTF"},
    {.name = "STRTONUM"},
    {.name = "NUMTOSTR"},
    {.name = "STRSORT"},
    {.name = "ASC"},
    {.name = "CHR"},
};

}  // namespace

std::span<const BuiltinSpec> string_functions() { return kStringRows; }

}  // namespace zir
