#include "futulink/keep_alive.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log/log.h"
#include "futu_opend/api/init.h"

namespace futulink {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

void log_stopped() { quenlor::log::info("keep_alive stopped: connection closed"); }

}  // namespace

std::chrono::seconds keep_alive_period(std::int32_t interval_seconds) {
  return std::chrono::seconds(interval_seconds < 1 ? 1 : interval_seconds);
}

namespace {

// Whether whoever awaits the task has cancelled it: it then ends without a
// word (a cycle it cut short is no failure of the connection).
asio::awaitable<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> keep_alive_cycles(futu_opend::FutuClient client, std::chrono::seconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (client.reader_ended()) {
      log_stopped();
      co_return;
    }
    timer.expires_after(interval);
    auto waited = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || client.wait_reader_ended());
    if (co_await cancelled()) co_return;
    if (waited.index() == 1) {
      log_stopped();
      co_return;
    }
    auto cycle = co_await (futu_opend::api::keep_alive(client) || client.wait_reader_ended());
    if (co_await cancelled()) co_return;
    if (cycle.index() == 1) {
      log_stopped();
      co_return;
    }
    const auto& outcome = std::get<0>(cycle);
    if (!outcome) quenlor::log::warn("keep_alive failed: " + outcome.error().display());
  }
}

}  // namespace

asio::awaitable<void> keep_alive_task(futu_opend::FutuClient client, std::chrono::seconds interval) {
  // On a strand of its own: each wait races the reader's end, and those
  // races must not complete on two threads at once.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, keep_alive_cycles(std::move(client), interval), asio::use_awaitable);
}

void spawn_keepalive(const asio::any_io_executor& executor, futu_opend::FutuClient client, std::chrono::seconds interval) {
  asio::co_spawn(executor, keep_alive_task(std::move(client), interval), asio::detached);
}

}  // namespace futulink
