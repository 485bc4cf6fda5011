#pragma once

// Internal to zir_value: the operator rules with an array operand. The
// dispatch in operators.cpp decides which applies; these compute it. Each
// throws InterpreterError (TensorError for a failing array operation,
// InvalidOperation for an operator the rule does not cover).

#include "zir/array/array.h"
#include "zir/parser/operator.h"
#include "zir/value/value.h"

namespace zir::array_rules {

// Modulo and Power where at least one operand is an Array and both are
// Array, Integer, Double or Boolean: computed in f64.
Value float_rule(const Value& left, Operator op, const Value& right);

// And / Or of a scalar's truth (NaN counts as true here) with an array; the
// array is the left operand of the computation. Result u8.
Value scalar_logic(bool scalar_truth, Operator op, const Array& array);

// s op x and x op s for the arithmetic and comparison operators.
Value scalar_with_array(double scalar, Operator op, const Array& array);
Value array_with_scalar(const Array& array, Operator op, double scalar);

// x op y: arithmetic, comparison, And, Or.
Value array_with_array(const Array& left, Operator op, const Array& right);

// Not: u8 flags of the zero elements. Negate: integer arrays as i64, float
// arrays in their own type.
Value logical_not(const Array& array);
Value negate(const Array& array);

}  // namespace zir::array_rules
