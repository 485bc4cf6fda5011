// The math family's table: element-wise mathematics, the running sum,
// rounding to places, safe division, tolerant comparison and rescaling.
#include "zir/functions/math/math_family.h"
#include "zir/functions/math/math_handlers.h"

namespace zir {
namespace {

constexpr std::uint8_t kMathValue[] = {kArgNumber | kArgArray, kArgAny};
constexpr std::uint8_t kMathTwoValues[] = {kArgNumber | kArgArray, kArgNumber | kArgArray};
constexpr std::uint8_t kMathOneValue[] = {kArgNumber | kArgArray};
constexpr std::uint8_t kMathPrec[] = {kArgNumber | kArgArray, kArgNumber};
constexpr std::uint8_t kMathSafeDivide[] = {kArgNumber | kArgArray, kArgNumber | kArgArray, kArgNumber};
constexpr std::uint8_t kMathNumbers[] = {kArgNumber};
constexpr std::uint8_t kMathRemap[] = {kArgNumber | kArgArray, kArgNumber};

// Only the first argument is read; further ones are ignored.
constexpr Signature kMathElementwise{1, kVariadic, kMathValue};

constexpr BuiltinSpec kMathRows[] = {
    {.name = "MAX", .handler = builtins_math::handle_max, .signature = {2, 2, kMathTwoValues}},
    {.name = "MIN", .handler = builtins_math::handle_min, .signature = {2, 2, kMathTwoValues}},
    {.name = "ABS",
     .handler = builtins_math::handle_abs,
     .signature = kMathElementwise,
     .range = ResultRange::NonNegative},
    {.name = "COS", .handler = builtins_math::handle_cos, .signature = kMathElementwise},
    {.name = "CEIL", .handler = builtins_math::handle_ceil, .signature = kMathElementwise},
    {.name = "CUM",
     .handler = builtins_math::handle_cum,
     .signature = {1, 1, kMathOneValue},
     .shape = ResultShape::PerBar},
    {.name = "SIN", .handler = builtins_math::handle_sin, .signature = kMathElementwise},
    {.name = "TAN", .handler = builtins_math::handle_tan, .signature = kMathElementwise},
    {.name = "ASIN", .handler = builtins_math::handle_asin, .signature = kMathElementwise},
    {.name = "ACOS", .handler = builtins_math::handle_acos, .signature = kMathElementwise},
    {.name = "ATAN", .handler = builtins_math::handle_atan, .signature = kMathElementwise},
    {.name = "ATAN2", .handler = builtins_math::handle_atan2, .signature = {2, 2, kMathTwoValues}},
    {.name = "SINH", .handler = builtins_math::handle_sinh, .signature = kMathElementwise},
    {.name = "COSH", .handler = builtins_math::handle_cosh, .signature = kMathElementwise},
    {.name = "TANH", .handler = builtins_math::handle_tanh, .signature = kMathElementwise},
    {.name = "EXP", .handler = builtins_math::handle_exp, .signature = kMathElementwise},
    {.name = "LOG", .handler = builtins_math::handle_log, .signature = kMathElementwise},
    {.name = "LN", .handler = builtins_math::handle_log, .signature = kMathElementwise},
    {.name = "LOG10", .handler = builtins_math::handle_log10, .signature = kMathElementwise},
    {.name = "SQRT", .handler = builtins_math::handle_sqrt, .signature = kMathElementwise},
    {.name = "FLOOR", .handler = builtins_math::handle_floor, .signature = kMathElementwise},
    {.name = "ROUND", .handler = builtins_math::handle_round, .signature = kMathElementwise},
    {.name = "INT", .handler = builtins_math::handle_int, .signature = kMathElementwise},
    {.name = "FRAC", .handler = builtins_math::handle_frac, .signature = kMathElementwise},
    {.name = "SIGN", .handler = builtins_math::handle_sign, .signature = kMathElementwise},
    {.name = "SAFEDIVIDE", .handler = builtins_math::handle_safedivide, .signature = {2, 3, kMathSafeDivide}},
    {.name = "ALMOSTEQUAL", .handler = builtins_math::handle_almostequal, .signature = {2, 3, kMathNumbers}},
    {.name = "REMAP", .handler = builtins_math::handle_remap, .signature = {5, 5, kMathRemap}},
    {.name = "PREC", .handler = builtins_math::handle_prec, .signature = {2, 2, kMathPrec}},
};

}  // namespace

std::span<const BuiltinSpec> math_functions() { return kMathRows; }

}  // namespace zir
