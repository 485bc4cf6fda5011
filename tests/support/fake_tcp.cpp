/*
 * Runs a TCP listener on one background thread and keeps a log that other threads can wait on.
 * accept_loop takes a socket, has the accept function build the connection and starts its
 * read_loop; send queues bytes for a single write_loop. Connections have no lock because they
 * belong to the io thread, so stop and for_each_connection post their work there. The log has its
 * own mutex.
 */
#include "support/fake_tcp.h"

#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace test_support {

namespace asio = boost::asio;
using asio::ip::tcp;

FakeEventLog::FakeEventLog(std::string_view fake, const std::optional<std::filesystem::path>& file)
    : started_(std::chrono::steady_clock::now()) {
  if (file) {
    // Append mode keeps the lines of earlier runs in the same file.
    file_.open(*file, std::ios::app);
    if (!file_) throw std::runtime_error(std::string(fake) + ": cannot open log file " + file->string());
  }
}

std::int64_t FakeEventLog::at_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
}

void FakeEventLog::record(ScriptJson entry) {
  {
    // One lock covers the file and the list, so both hold the entries in the same order; the flush
    // lets another process read a line as soon as it is recorded.
    std::lock_guard held(mutex_);
    if (file_) {
      file_ << entry.dump() << '\n';
      file_.flush();
    }
    entries_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

std::vector<ScriptJson> FakeEventLog::entries() const {
  std::lock_guard held(mutex_);
  return entries_;
}

bool FakeEventLog::wait_until(const std::function<bool(const std::vector<ScriptJson>&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock held(mutex_);
  // done runs with mutex_ held, so it must not call back into this log, or it would deadlock.
  return changed_.wait_for(held, timeout, [&] { return done(entries_); });
}

namespace {

bool holds(const ScriptJson& entry, std::string_view key, const ScriptJson& value) {
  const auto found = entry.find(key);
  return found != entry.end() && *found == value;
}

}  // namespace

std::vector<ScriptJson> FakeEventLog::matching(std::string_view key, const ScriptJson& value) const {
  std::vector<ScriptJson> out;
  std::lock_guard held(mutex_);
  for (const auto& entry : entries_) {
    if (holds(entry, key, value)) out.push_back(entry);
  }
  return out;
}

bool FakeEventLog::wait_for_matching(std::string_view key, const ScriptJson& value, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<ScriptJson>& entries) {
        std::size_t seen = 0;
        for (const auto& entry : entries) seen += holds(entry, key, value) ? 1 : 0;
        return seen >= count;
      },
      timeout);
}

FakeConnection::FakeConnection(asio::io_context& io, FakeEventLog& log, int index, tcp::socket socket)
    : io_(io), log_(log), socket_(std::move(socket)), index_(index) {}

void FakeConnection::close_after_writes() {
  if (closed_) return;
  // With nothing queued or being written, no write_loop is running that could close later, so the
  // close happens here.
  if (!writing_ && out_.empty()) {
    close();
    return;
  }
  close_pending_ = true;
}

void FakeConnection::close() {
  if (closed_) return;
  // Set first, so that a second call returns early and the log gets one closed entry per
  // connection. Clearing the queue drops what has not been sent.
  closed_ = true;
  out_.clear();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  log_.record(ScriptJson{{"at_ms", log_.at_ms()}, {"conn", index_}, {"event", "closed"}});
}

void FakeConnection::send(std::string bytes) {
  if (closed_) return;
  out_.push_back(std::move(bytes));
  if (!writing_) {
    writing_ = true;
    asio::co_spawn(io_, write_loop(shared_from_this()), asio::detached);
  }
}

asio::awaitable<void> FakeConnection::write_loop(std::shared_ptr<FakeConnection> self) {
  while (!self->out_.empty() && !self->closed_) {
    // Moved into the coroutine's frame, so the buffer stays valid during the write even if close
    // empties the queue meanwhile.
    std::string bytes = std::move(self->out_.front());
    self->out_.pop_front();
    auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      self->close();
      break;
    }
  }
  self->writing_ = false;
  if (self->close_pending_) self->close();
}

void FakeConnection::after(std::int64_t ms, std::function<void()> action) {
  if (ms <= 0) {
    action();
    return;
  }
  // The handler holds the timer, since destroying it would cancel the wait.
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(ms));
  timer->async_wait([timer, action = std::move(action)](boost::system::error_code ec) {
    if (!ec) action();
  });
}

FakeTcpServer::FakeTcpServer(std::string_view fake, std::uint16_t port, FakeEventLog& log)
    : log_(log), acceptor_(io_) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error(std::string(fake) + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             ec.message());
  }
  // For port 0 the system picks a free port, so the real number is read back.
  port_ = acceptor_.local_endpoint().port();
}

FakeTcpServer::~FakeTcpServer() { stop(); }

void FakeTcpServer::start(Accept accept) {
  accept_ = std::move(accept);
  // Spawned before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

void FakeTcpServer::stop() {
  // The exchange lets one caller do the shutdown and makes later calls return at once. It must not
  // be called on the io thread, which would then join itself.
  if (stopped_.exchange(true)) return;
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& weak : connections_) {
      if (auto conn = weak.lock()) conn->close();
    }
    io_.stop();
  });
  if (thread_.joinable()) thread_.join();
}

void FakeTcpServer::for_each_connection(std::function<void(FakeConnection&)> action) {
  asio::post(io_, [this, action = std::move(action)] {
    for (const auto& weak : connections_) {
      if (auto conn = weak.lock(); conn && !conn->is_closed()) action(*conn);
    }
  });
}

asio::awaitable<void> FakeTcpServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const int index = ++count_;
    log_.record(ScriptJson{{"at_ms", log_.at_ms()}, {"conn", index}, {"event", "connected"}});
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<FakeConnection> conn = accept_(index, std::move(socket));
    if (!conn) continue;
    // The list holds weak pointers and keeps no connection alive; expired ones are dropped as new
    // ones arrive.
    std::erase_if(connections_, [](const std::weak_ptr<FakeConnection>& weak) { return weak.expired(); });
    connections_.push_back(conn);
    if (conn->is_closed()) continue;
    asio::co_spawn(io_, conn->read_loop(), asio::detached);
  }
}

}  // namespace test_support
