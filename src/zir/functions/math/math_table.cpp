// The math family's table: element-wise mathematics, the running sum,
// rounding to places, safe division, tolerant comparison and rescaling.
#include "zir/functions/math/math_family.h"
#include "zir/functions/math/math_handlers.h"

namespace zir {
namespace {

// Ties each built-in name of the family to its handler, argument signature and flags in one
// constant table, and hands that table out as a read-only view. The masks come first because the
// signatures in the rows refer to them; each entry joins the accepted argument kinds with a
// bitwise or. A list may be shorter than the argument count it serves. Masks and rows live at
// namespace scope, so the view stays valid for the whole run.
constexpr std::uint8_t kMathValue[] = {kArgNumber | kArgArray, kArgAny};
// Shared by MAX, MIN and ATAN2, whose handlers take a number or an array on either side.
constexpr std::uint8_t kMathTwoValues[] = {kArgNumber | kArgArray, kArgNumber | kArgArray};
// For CUM, whose signature and handler both insist on exactly one argument.
constexpr std::uint8_t kMathOneValue[] = {kArgNumber | kArgArray};
// PREC takes an array only in first place; its second argument has to be a number.
constexpr std::uint8_t kMathPrec[] = {kArgNumber | kArgArray, kArgNumber};
// The third entry covers SAFEDIVIDE's optional last argument, as its signature allows two or
// three.
constexpr std::uint8_t kMathSafeDivide[] = {kArgNumber | kArgArray, kArgNumber | kArgArray, kArgNumber};
// One entry serves the two or three arguments of ALMOSTEQUAL, which takes no arrays.
constexpr std::uint8_t kMathNumbers[] = {kArgNumber};
// Two entries serve REMAP's five arguments; an array is accepted only in first place.
constexpr std::uint8_t kMathRemap[] = {kArgNumber | kArgArray, kArgNumber};

// Only the first argument is read; further ones are ignored.
constexpr Signature kMathElementwise{1, kVariadic, kMathValue};

// Designated initializers have to follow the order in which BuiltinSpec declares its members, so a
// new row must keep that order; members left out take their defaults. A row sets either
// element_wise or pure, never both. CUM alone sets a shape, in line with its handler, which gives
// one value per bar for a number. Row order matters too, as callers see the rows in this order.
constexpr BuiltinSpec kMathRows[] = {
    {.name = "MAX", .handler = builtins_math::handle_max, .signature = {2, 2, kMathTwoValues}, .element_wise = true},
    {.name = "MIN", .handler = builtins_math::handle_min, .signature = {2, 2, kMathTwoValues}, .element_wise = true},
    {.name = "ABS",
     .handler = builtins_math::handle_abs,
     .signature = kMathElementwise,
     .range = ResultRange::NonNegative, .element_wise = true},
    {.name = "COS", .handler = builtins_math::handle_cos, .signature = kMathElementwise, .element_wise = true},
    {.name = "CEIL", .handler = builtins_math::handle_ceil, .signature = kMathElementwise, .element_wise = true},
    {.name = "CUM",
     .handler = builtins_math::handle_cum,
     .signature = {1, 1, kMathOneValue},
     .shape = ResultShape::PerBar, .pure = true},
    {.name = "SIN", .handler = builtins_math::handle_sin, .signature = kMathElementwise, .element_wise = true},
    {.name = "TAN", .handler = builtins_math::handle_tan, .signature = kMathElementwise, .element_wise = true},
    {.name = "ASIN", .handler = builtins_math::handle_asin, .signature = kMathElementwise, .element_wise = true},
    {.name = "ACOS", .handler = builtins_math::handle_acos, .signature = kMathElementwise, .element_wise = true},
    {.name = "ATAN", .handler = builtins_math::handle_atan, .signature = kMathElementwise, .element_wise = true},
    {.name = "ATAN2", .handler = builtins_math::handle_atan2, .signature = {2, 2, kMathTwoValues}, .element_wise = true},
    {.name = "SINH", .handler = builtins_math::handle_sinh, .signature = kMathElementwise, .element_wise = true},
    {.name = "COSH", .handler = builtins_math::handle_cosh, .signature = kMathElementwise, .element_wise = true},
    {.name = "TANH", .handler = builtins_math::handle_tanh, .signature = kMathElementwise, .element_wise = true},
    {.name = "EXP", .handler = builtins_math::handle_exp, .signature = kMathElementwise, .element_wise = true},
    {.name = "LOG", .handler = builtins_math::handle_log, .signature = kMathElementwise, .element_wise = true},
    {.name = "LN", .handler = builtins_math::handle_log, .signature = kMathElementwise, .element_wise = true},
    {.name = "LOG10", .handler = builtins_math::handle_log10, .signature = kMathElementwise, .element_wise = true},
    {.name = "SQRT", .handler = builtins_math::handle_sqrt, .signature = kMathElementwise, .element_wise = true},
    {.name = "FLOOR", .handler = builtins_math::handle_floor, .signature = kMathElementwise, .element_wise = true},
    {.name = "ROUND", .handler = builtins_math::handle_round, .signature = kMathElementwise, .element_wise = true},
    {.name = "INT", .handler = builtins_math::handle_int, .signature = kMathElementwise, .element_wise = true},
    {.name = "FRAC", .handler = builtins_math::handle_frac, .signature = kMathElementwise, .element_wise = true},
    {.name = "SIGN", .handler = builtins_math::handle_sign, .signature = kMathElementwise, .element_wise = true},
    {.name = "SAFEDIVIDE", .handler = builtins_math::handle_safedivide, .signature = {2, 3, kMathSafeDivide}, .pure = true},
    {.name = "ALMOSTEQUAL", .handler = builtins_math::handle_almostequal, .signature = {2, 3, kMathNumbers}, .pure = true},
    {.name = "REMAP", .handler = builtins_math::handle_remap, .signature = {5, 5, kMathRemap}, .pure = true},
    {.name = "PREC", .handler = builtins_math::handle_prec, .signature = {2, 2, kMathPrec}, .pure = true},
};

}  // namespace

// The span takes its length from the array, so a new row needs no change here, and no rows are
// copied.
std::span<const BuiltinSpec> math_functions() { return kMathRows; }

}  // namespace zir
