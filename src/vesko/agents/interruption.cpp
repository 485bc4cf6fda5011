/*
 * Keeps the state of one turn behind an async lock and lets other coroutines wait for its end. A
 * turn runs through begin_turn, record for its events, and set_complete; meanwhile
 * request_interrupt may cancel the token, and wait_graceful or wait_graceful_for sleeps until the
 * turn is over. The getters return copies, usable after the lock is released.
 */
#include "vesko/agents/interruption.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesko {

boost::asio::awaitable<void> InterruptController::begin_turn() {
  auto inner = co_await inner_.lock();
  inner->state = TurnState::Running;
  inner->events.clear();
  // Without a new token, a turn that follows an interrupted one would start out cancelled.
  inner->token = quenlor::async::CancellationToken();
}

boost::asio::awaitable<void> InterruptController::request_interrupt() {
  auto inner = co_await inner_.lock();
  inner->state = TurnState::InterruptRequested;
  inner->token.cancel();
}

boost::asio::awaitable<void> InterruptController::record(ordano::Event event) {
  auto inner = co_await inner_.lock();
  // Bounded like the turn's output: a streamed answer is many deltas.
  if (inner->events.size() < kMaxRecordedTurnEvents) inner->events.push_back(std::move(event));
}

boost::asio::awaitable<void> InterruptController::set_complete() {
  {
    auto inner = co_await inner_.lock();
    inner->state = inner->state == TurnState::InterruptRequested ? TurnState::Interrupted : TurnState::Completed;
  }
  // Signalled after the lock's block has ended, so a woken waiter can take the lock and finds the
  // final state already set.
  completed_.notify_waiters();
}

boost::asio::awaitable<void> InterruptController::wait_graceful() {
  const auto ticket = completed_.prepare();
  co_await completed_.wait(ticket);
}

boost::asio::awaitable<bool> InterruptController::wait_graceful_for(std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Taken before the timer is set up, so that a completion in between still counts.
  const auto ticket = completed_.prepare();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // Made apart so that no temporary lives in the awaited expression (g++ 12
  // destroys those twice).
  auto woken = completed_.wait(ticket);
  auto waited = timer.async_wait(boost::asio::use_awaitable);
  auto race = std::move(woken) || std::move(waited);
  const auto first = co_await std::move(race);
  // Index 0 is the left operand, the completion; the timer winning gives 1, hence false. The loser
  // of the race is cancelled.
  co_return first.index() == 0;
}

boost::asio::awaitable<TurnState> InterruptController::state() {
  auto inner = co_await inner_.lock();
  co_return inner->state;
}

boost::asio::awaitable<quenlor::async::CancellationToken> InterruptController::token() {
  auto inner = co_await inner_.lock();
  co_return inner->token;
}

boost::asio::awaitable<std::vector<ordano::Event>> InterruptController::events() {
  auto inner = co_await inner_.lock();
  co_return inner->events;
}

}  // namespace vesko
