#pragma once
// InterruptController: the running turn's state, its cancellation token and
// the events it accepted, shared by the turn wrapper and the interrupt
// command. The state:
//
//   0 idle (new)   1 running   2 interrupt requested   3 interrupted   4 completed
//
//   begin_turn             any -> 1, a fresh token, no events
//   request_interrupt      any -> 2, the token cancelled
//   set_complete           2 -> 3, else -> 4; then wakes every waiter
//
// wait_graceful waits for the next set_complete: a waiter that begins after
// a signal sleeps on until the one after it (the caller bounds the wait;
// see wait_graceful_for). Locks are held only for these short updates,
// never across a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_locked.h"
#include "common/async/cancel.h"
#include "common/async/notify.h"
#include "ordano/records/event_msg.h"

namespace vesko {

// The events of one turn the controller keeps; later ones are not recorded.
inline constexpr std::size_t kMaxRecordedTurnEvents = 65536;

enum class TurnState : std::uint8_t { Idle = 0, Running = 1, InterruptRequested = 2, Interrupted = 3, Completed = 4 };

struct InterruptControllerInner {
  std::vector<ordano::Event> events;  // of the current turn, in arrival order
  quenlor::async::CancellationToken token;
  TurnState state = TurnState::Idle;
};

class InterruptController {
 public:
  InterruptController() = default;

  boost::asio::awaitable<void> begin_turn();
  boost::asio::awaitable<void> request_interrupt();
  boost::asio::awaitable<void> record(ordano::Event event);
  boost::asio::awaitable<void> set_complete();
  // Until the next set_complete.
  boost::asio::awaitable<void> wait_graceful();
  // The same within `limit`: false when it ran out.
  boost::asio::awaitable<bool> wait_graceful_for(std::chrono::milliseconds limit);

  boost::asio::awaitable<TurnState> state();
  boost::asio::awaitable<quenlor::async::CancellationToken> token();
  // The events of the current turn, copied.
  boost::asio::awaitable<std::vector<ordano::Event>> events();

 private:
  quenlor::async::AsyncLocked<InterruptControllerInner> inner_;
  quenlor::async::Notify completed_;
};

}  // namespace vesko
