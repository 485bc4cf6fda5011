#pragma once
// Typing a loop program (loop_program.h) for what its variables and series
// hold when the loop runner starts, so that most instructions run without
// looking at the kinds of their operands.
#include <cstdint>
#include <span>
#include <vector>

#include "zir/interpreter/loop_program.h"
#include "zir/value/operators.h"

namespace zir::loop {

// What a series operand holds: nothing readable, float or integer elements,
// or elements of another type (read through the general path).
// Byte: a series of bytes (the truths comparisons give), read as integers.
enum class ElementKind : std::uint8_t { None, Float, Integer, Byte, Other };

// The kind of number a register holds at every point of the loop (Any where
// a statement may give it another kind, or it holds no number).
enum class RegisterKind : std::uint8_t { Integer, Double, Boolean, Any };

// Sets each instruction's Typed form. `registers` holds the variables'
// values (and the constants); the registers of typed results get their kind
// here, as typed instructions write only the number. An instruction is only
// typed for kinds its operands hold at every run of it. The kind of every
// register.
std::vector<RegisterKind> type_program(const LoopProgram& program, std::vector<Scalar>& registers,
                                       std::span<const ElementKind> arrays);

}  // namespace zir::loop
