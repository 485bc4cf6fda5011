/*
 * Brings up a usable OpenD connection in stages: resolve and connect the socket, start the client
 * on it, perform the handshake, then start the keep-alive. Each stage needs the result of the one
 * before, and a failure is returned as a value that names its stage. The retry loop wraps the
 * whole sequence, so each attempt begins with a fresh lookup and a new client, and it logs each
 * failure as it happens.
 */
#include "futulink/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "futu_opend/api/init.h"
#include "futulink/keep_alive.h"

namespace futulink {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using asio::ip::tcp;

namespace {

using TcpResult = quenlor::Result<tcp::socket, std::string>;

// The limit applies to the lookup and to each address separately, not to the whole call: with 10 s
// and two addresses that never answer, it can take 30 s.
asio::awaitable<TcpResult> connect_tcp(OpendAddress address, std::chrono::milliseconds per_address) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor, per_address);
  // Whichever finishes first cancels the other; index 0 is the lookup, 1 the timer. as_tuple
  // matters here: errors arrive as values, so a failed lookup counts as finished and ends the wait
  // at once. As an exception it would leave the operator waiting for the timer.
  auto resolved = co_await (resolver.async_resolve(address.host, std::to_string(address.port),
                                                   asio::as_tuple(asio::use_awaitable)) ||
                            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (resolved.index() == 1) co_return std::string(asio::error::make_error_code(asio::error::timed_out).message());
  auto [resolve_error, endpoints] = std::get<0>(std::move(resolved));
  if (resolve_error) co_return resolve_error.message();
  if (endpoints.empty()) co_return std::string("could not resolve to any address");
  std::string last_error;
  for (const auto& entry : endpoints) {
    // A new socket for each address; one that failed or timed out is closed when the loop moves
    // on.
    tcp::socket socket(executor);
    // Rearms the timer, so time spent on the lookup or an earlier address doesn't shorten this
    // try.
    timer.expires_after(per_address);
    auto connected = co_await (socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable)) ||
                               timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (connected.index() == 1) {
      last_error = asio::error::make_error_code(asio::error::timed_out).message();
      continue;
    }
    if (const auto [ec] = std::get<0>(connected); ec) {
      last_error = ec.message();
      continue;
    }
    co_return std::move(socket);
  }
  // Only the last address's error survives; earlier ones are overwritten.
  co_return last_error;
}

}  // namespace

asio::awaitable<quenlor::Result<Connection, ConnectFailure>> open_connection(OpendAddress address,
                                                                             futu_opend::ClientOptions options,
                                                                             std::chrono::milliseconds per_address) {
  TcpResult socket = co_await connect_tcp(address, per_address);
  if (!socket) co_return ConnectFailure{ConnectFailure::Stage::Connect, std::move(socket).error()};
  auto [client, pushes] = futu_opend::FutuClient::start(std::move(socket).value(), options);
  auto handshake = co_await futu_opend::api::init_connect(client, futu_opend::api::make_init_connect_config());
  if (!handshake) {
    client.close();
    pushes.close();
    co_return ConnectFailure{ConnectFailure::Stage::Handshake, handshake.error().display()};
  }
  // Has to follow the handshake, whose reply supplies the interval, and precede the return, which
  // moves the client away.
  spawn_keepalive(co_await asio::this_coro::executor, client, keep_alive_period(handshake->keep_alive_interval()));
  co_return Connection{std::move(client), std::move(pushes), handshake->conn_id()};
}

asio::awaitable<quenlor::Result<Connection, std::string>> connect_with_retries(OpendAddress address,
                                                                             std::uint32_t max_attempts,
                                                             futu_opend::ClientOptions options) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // The limit is tested after an attempt, so a maximum of 0 still makes one.
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto opened = co_await open_connection(address, options);
    if (opened) {
      quenlor::log::info("connected to opend: conn_id=" + std::to_string(opened->conn_id));
      co_return std::move(opened).value();
    }
    const ConnectFailure& failure = opened.error();
    if (failure.stage == ConnectFailure::Stage::Connect) {
      quenlor::log::error("connect failed: " + failure.text);
    } else {
      quenlor::log::error("InitConnect failed: " + failure.text);
    }
    // Tested before the pause, so the last failure returns at once: three failed attempts include
    // two pauses.
    if (attempt >= max_attempts) co_return "failed to connect after " + std::to_string(attempt) + " attempts";
    pause.expires_after(std::chrono::seconds(1));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace futulink
