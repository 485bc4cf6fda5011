#pragma once
// Whole rounds of a compiled loop run as straight code (loop_fast_rounds.h),
// for the loop runner: while each round fits the work budget whole and the
// counter stays short of its bound. The step of the last round, and
// anything the code cannot finish, is left to the runner's steps, which run
// the statement again from its start (the code changes nothing before a
// statement completes). Each statement charges the work, and gives the
// value, its step would.
#include <cstdint>

#include "zir/interpreter/loop_fast_rounds.h"
#include "zir/interpreter/loop_registers.h"

namespace zir::loop {

class StraightRounds {
 public:
  StraightRounds(Scalar* registers, std::uint32_t* dirty, ArraySlot* arrays, std::uint64_t work_limit,
                 StatementValue& outcome)
      : registers(registers), dirty(dirty), arrays(arrays), work_limit(work_limit), outcome(outcome) {}

  // Runs rounds from the loop's update step (counted) or round step,
  // `charged` the work so far. The step to go on from: that step, or the
  // step of a statement to run again.
  std::uint32_t run(const FastRounds& fast, std::uint64_t& charged);

  // Rounds taken up so far.
  std::uint64_t taken = 0;

 private:
  bool statement(const FastStep& step, FastFrame& frame);
  std::uint64_t rounds_ahead(const FastRounds& fast, std::int64_t counter, FastFrame& frame,
                             std::uint64_t work) const;
  std::uint32_t run_body(const FastRounds& fast, FastFrame& frame, std::uint64_t& work);
  std::uint32_t run_store_rounds(const FastRounds& fast, FastFrame& frame, std::uint64_t& work);

  Scalar* registers;
  std::uint32_t* dirty;  // set for each register written (written back when the loop ends)
  ArraySlot* arrays;
  std::uint64_t work_limit;
  StatementValue& outcome;
};

}  // namespace zir::loop
