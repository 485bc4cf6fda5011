#pragma once
// What the two recorders share: the thread their writer runs on and the
// acknowledgements the writer sends back.
//
// A WriterThread runs one coroutine on an event loop of its own thread, so
// the writer's blocking work (files, the database, git) never holds up the
// callers' executors. The thread ends when the coroutine does; the
// destructor waits for that, so whatever was queued before the last sender
// went still reaches the disk before the recorder is gone. Let go on that
// thread itself (its last holder dropped inside a wake-up the writer sends,
// when the waiter's loop has ended and drops what is posted to it), it does
// not wait: the thread keeps the loop it runs and finishes the writer alone.
//
// An Ack is the writer's side of one acknowledgement: send() answers the
// waiter with success; an Ack dropped unsent answers it with failure, which
// the waiter reports as "channel closed".

#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/shared_one_shot.h"

namespace ordano::rollout_detail {

class WriterThread {
 public:
  // `on_end` runs on the writer thread with the coroutine's failure (or
  // nothing) once it has ended.
  WriterThread(boost::asio::awaitable<void> body, std::function<void(std::exception_ptr)> on_end);
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

 private:
  std::shared_ptr<boost::asio::io_context> context_ = std::make_shared<boost::asio::io_context>();
  std::thread thread_;
};

using AckSlot = quenlor::async::SharedOneShot<bool>;

class Ack {
 public:
  Ack() = default;
  explicit Ack(std::shared_ptr<const AckSlot> slot) : slot_(std::move(slot)) {}
  Ack(Ack&&) noexcept = default;
  Ack& operator=(Ack&& other) noexcept {
    if (this != &other) {
      fail();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  Ack(const Ack&) = delete;
  Ack& operator=(const Ack&) = delete;
  ~Ack() { fail(); }

  void send() {
    if (slot_) slot_->set(true);
    slot_.reset();
  }

 private:
  void fail() noexcept {
    if (slot_) slot_->set(false);
    slot_.reset();
  }
  std::shared_ptr<const AckSlot> slot_;
};

// A fresh acknowledgement: the slot to wait on and the Ack to queue.
inline std::pair<std::shared_ptr<const AckSlot>, Ack> make_ack() {
  auto slot = std::make_shared<const AckSlot>();
  return {slot, Ack(slot)};
}

}  // namespace ordano::rollout_detail
