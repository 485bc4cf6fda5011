#pragma once
// What the scriptable TCP fakes share (fake-opend, fake-tws): a listener on
// 127.0.0.1 with its io thread, connections that queue their writes and can
// be closed once those are out, timers, and the event log the tests wait on
// (also written to a file as JSON lines).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/fake_script.h"

namespace test_support {

// Entries {"at_ms": ms since the fake started, ...}, kept and written out.
class FakeEventLog {
 public:
  // std::runtime_error "{fake}: cannot open log file F".
  FakeEventLog(std::string_view fake, const std::optional<std::filesystem::path>& file);

  std::int64_t at_ms() const;
  void record(ScriptJson entry);
  std::vector<ScriptJson> entries() const;
  bool wait_until(const std::function<bool(const std::vector<ScriptJson>&)>& done,
                  std::chrono::milliseconds timeout) const;
  // The entries whose `key` holds `value`, and a wait for `count` of them.
  std::vector<ScriptJson> matching(std::string_view key, const ScriptJson& value) const;
  bool wait_for_matching(std::string_view key, const ScriptJson& value, std::size_t count,
                         std::chrono::milliseconds timeout) const;

 private:
  std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ScriptJson> entries_;
  std::ofstream file_;
};

// One accepted connection; lives on the io thread only.
class FakeConnection : public std::enable_shared_from_this<FakeConnection> {
 public:
  FakeConnection(boost::asio::io_context& io, FakeEventLog& log, int index, boost::asio::ip::tcp::socket socket);
  virtual ~FakeConnection() = default;

  // Reads until the peer or the fake closes the connection.
  virtual boost::asio::awaitable<void> read_loop() = 0;

  int index() const noexcept { return index_; }
  bool is_closed() const noexcept { return closed_; }
  // Queues bytes; they go out in the order queued.
  void send(std::string bytes);
  // Closes at once (logging {"event":"closed"}), or once what is queued is out.
  void close();
  void close_after_writes();
  // Runs `action` on the io thread after `ms` (at once for 0 or less).
  void after(std::int64_t ms, std::function<void()> action);

 protected:
  boost::asio::io_context& io_;
  FakeEventLog& log_;
  boost::asio::ip::tcp::socket socket_;

 private:
  static boost::asio::awaitable<void> write_loop(std::shared_ptr<FakeConnection> self);

  int index_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closed_ = false;
  bool close_pending_ = false;
};

// A listener on 127.0.0.1 and the thread that runs its io context.
class FakeTcpServer {
 public:
  // The connection for an accepted socket, or null to close it at once.
  using Accept = std::function<std::shared_ptr<FakeConnection>(int index, boost::asio::ip::tcp::socket socket)>;

  // Binds (std::runtime_error "{fake}: cannot listen on 127.0.0.1:P: E").
  FakeTcpServer(std::string_view fake, std::uint16_t port, FakeEventLog& log);
  ~FakeTcpServer();

  // Starts accepting: each connection is logged {"event":"connected"}, made
  // by `accept`, and read.
  void start(Accept accept);
  // Closes the listener and every connection, then ends the io thread.
  void stop();

  std::uint16_t port() const noexcept { return port_; }
  boost::asio::io_context& io() noexcept { return io_; }
  // Runs `action` for every open connection, on the io thread.
  void for_each_connection(std::function<void(FakeConnection&)> action);

 private:
  boost::asio::awaitable<void> accept_loop();

  FakeEventLog& log_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  Accept accept_;
  int count_ = 0;
  std::vector<std::weak_ptr<FakeConnection>> connections_;  // io thread only
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

}  // namespace test_support
