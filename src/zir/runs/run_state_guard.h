#pragma once
// RunStateGuard: releases what a run filed under its run id in process-wide
// stores (the composites it built with AddToComposite, its breadth series)
// when the run fails, on every path out of it, so that a failed run leaves
// nothing behind even while its interpreter lives on. A run that succeeds
// calls keep(); its state then lives until its interpreter is discarded.
//
// The release goes through the evaluator's run clean-up hook
// (interpreter_services.h); without one installed there is nothing to
// release. Never throws.
#include <cstdint>

#include "zir/interpreter/interpreter_services.h"

namespace zir {

class RunStateGuard {
 public:
  explicit RunStateGuard(std::uint64_t run_id, RunCleanup cleanup = run_cleanup()) noexcept
      : run_id_(run_id), cleanup_(cleanup) {}
  ~RunStateGuard() {
    if (armed_ && cleanup_ != nullptr) {
      try {
        cleanup_(run_id_);
      } catch (...) {
        // A clean-up that fails must not hide the run's own error.
      }
    }
  }
  RunStateGuard(const RunStateGuard&) = delete;
  RunStateGuard& operator=(const RunStateGuard&) = delete;

  // The run succeeded: nothing is released.
  void keep() noexcept { armed_ = false; }

 private:
  std::uint64_t run_id_;
  RunCleanup cleanup_;
  bool armed_ = true;
};

}  // namespace zir
