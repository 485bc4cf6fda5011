#pragma once
// Shared by the OpenD client tests: running a coroutine to its end on an
// io_context of a few threads, connecting to a local port, and a raw peer
// that plays the gateway byte by byte where the scriptable fake cannot.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "futu_opend/client.h"
#include "futu_opend/frame.h"

namespace opend_test {

namespace asio = boost::asio;

// Runs the coroutine `make()` returns on a strand of an io_context of
// `threads` threads and returns its value; whatever it left running (reader
// tasks) is stopped with the context. The strand keeps the test's own races
// (a task against a timer) on one thread at a time, as futulink's tasks are.
template <class Make>
auto run_async(Make make, int threads = 2) {
  using Awaitable = decltype(make());
  using T = typename Awaitable::value_type;
  asio::io_context io;
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(asio::make_strand(io), make(), [&](std::exception_ptr failure, auto... value) {
    if (failure) {
      promise.set_exception(failure);
    } else {
      promise.set_value(std::move(value)...);
    }
  });
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  future.wait();
  io.stop();
  for (auto& thread : pool) thread.join();
  return future.get();
}

inline asio::awaitable<asio::ip::tcp::socket> connect_to(std::uint16_t port) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  co_return socket;
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::use_awaitable);
}

inline asio::awaitable<std::pair<futu_opend::FutuClient, futu_opend::PushReceiver>> client_to(
    std::uint16_t port, futu_opend::ClientOptions options = {}) {
  auto socket = co_await connect_to(port);
  co_return futu_opend::FutuClient::start(std::move(socket), options);
}

// A gateway played by hand: accepts one connection and runs `script` on it
// (blocking socket calls) on a thread of its own.
class RawPeer {
 public:
  using Socket = asio::ip::tcp::socket;

  explicit RawPeer(std::function<void(Socket&)> script)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), script_(std::move(script)) {
    thread_ = std::thread([this] {
      try {
        Socket socket(io_);
        acceptor_.accept(socket);
        script_(socket);
      } catch (const std::exception&) {
        // The client went away first; the test checks what it saw.
      }
    });
  }
  ~RawPeer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Reads one whole frame of the client.
  static futu_opend::RawFrame read_frame(Socket& socket) {
    std::string header(futu_opend::kFrameHeaderSize, '\0');
    asio::read(socket, asio::buffer(header));
    auto parsed = futu_opend::FrameHeader::decode_from(header);
    futu_opend::RawFrame frame;
    frame.header = *parsed;
    auto body = std::make_shared<std::string>(frame.header.body_len, '\0');
    if (!body->empty()) asio::read(socket, asio::buffer(*body));
    frame.body_bytes = std::move(body);
    return frame;
  }
  static void write(Socket& socket, const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::function<void(Socket&)> script_;
  std::thread thread_;
};

}  // namespace opend_test
