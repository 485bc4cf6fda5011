// The math family's table. Rows without a handler declare the facts that the
// analyses read before the handler lands.
#include "zir/functions/math/math_family.h"

namespace zir {
namespace {

constexpr BuiltinSpec kMathRows[] = {
    {.name = "MAX"},
    {.name = "MIN"},
    {.name = "ABS", .range = ResultRange::NonNegative},
    {.name = "COS"},
    {.name = "CEIL"},
    {.name = "CUM", .shape = ResultShape::PerBar},
    {.name = "SIN"},
    {.name = "TAN"},
    {.name = "ASIN"},
    {.name = "ACOS"},
    {.name = "ATAN"},
    {.name = "ATAN2"},
    {.name = "SINH"},
    {.name = "COSH"},
    {.name = "TANH"},
    {.name = "EXP"},
    {.name = "LOG"},
    {.name = "LN"},
    {.name = "LOG10"},
    {.name = "SQRT"},
    {.name = "FLOOR"},
    {.name = "ROUND"},
    {.name = "INT"},
    {.name = "FRAC"},
    {.name = "SIGN"},
    {.name = "SAFEDIVIDE"},
    {.name = "ALMOSTEQUAL"},
    {.name = "REMAP"},
    {.name = "PREC"},
};

}  // namespace

std::span<const BuiltinSpec> math_functions() { return kMathRows; }

}  // namespace zir
