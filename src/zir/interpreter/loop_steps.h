#pragma once
// A loop program's statements laid out as one list of steps with jumps, the
// form the loop runner runs: a block's, an if's and a loop's statements in
// order, break and continue as jumps. Each step still stands for its
// statement node, whose work and value it gives.
#include <cstdint>
#include <optional>
#include <vector>

#include "zir/interpreter/loop_program.h"

namespace zir::loop {

enum class StepKind : std::uint8_t {
  Statement,   // a leaf statement: assignment, element store, ++ / --
  BlockStart,  // a block's own step (an empty block's value is none)
  IfStart,     // the condition; on to the else branch or past the if
  Jump,        // from the end of a then branch past the else branch
  ForStart,    // a nested loop's own step, before its init
  Round,       // a loop's round: its step and condition; past the loop when false
  Update,      // the loop's ++ / -- update, then the next round
  Break,
  Continue,
};

struct Step {
  StepKind kind;
  bool gives_value = true;
  std::uint32_t node = 0;
  std::uint32_t target = 0;  // IfStart: the else branch or past the if; Jump, Break, Continue: where to
  // Round: the work of the body block's own step, charged with the round's
  // (nothing runs between them), and the steps to go on by when the round
  // is taken: 1, or 2 past the body block's step.
  std::uint32_t body_work = 0;
  std::uint32_t into_body = 1;
};

struct StepLayout {
  // The root loop's rounds, from its first round step; the list ends where
  // the loop is done.
  std::vector<Step> steps;
  // Per node: the step after its statement, and the node holding it.
  std::vector<std::uint32_t> end;
  std::vector<std::uint32_t> parent;
};

// The layout, or nothing where the loop has a shape the runner does not
// take (a loop's init or update other than one simple statement, a loop in
// an update).
std::optional<StepLayout> lay_out_steps(const LoopProgram& program);

}  // namespace zir::loop
