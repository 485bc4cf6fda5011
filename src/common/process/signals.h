#pragma once
// Descriptors that become readable on an event, for poll loops that wait on
// a child, its pipes and these at once.
//
// CancelSignal: shared by whoever may cancel a piece of work and the loops
// doing it; cancel() makes fd() readable for good (it is never drained, so
// any number of loops see it). Thread-safe.
//
// InterruptWatch: fd() becomes readable when the process receives SIGINT
// after the watch was made. The first watch installs a handler for SIGINT
// (calling a handler that was installed before it); when SIGINT was
// ignored, or the handler cannot be installed, watches never fire. Each
// watch has its own descriptor, so one interrupt reaches every watch alive.
//
// Errors: constructors throw std::system_error when no descriptor can be made.

#include <atomic>
#include <memory>

#include "common/process/unique_fd.h"

namespace quenlor::process {

class CancelSignal {
 public:
  CancelSignal();
  void cancel() noexcept;
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
  int fd() const noexcept { return fd_.get(); }

 private:
  std::atomic<bool> cancelled_{false};
  UniqueFd fd_;
};

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  int fd() const noexcept { return fd_.get(); }
  bool fired() const noexcept;

 private:
  UniqueFd fd_;
};

}  // namespace quenlor::process
