#pragma once
// The process-wide ZeroMQ context and Socket, one socket on it.
//
// The context is made on first use and lives as long as anything holds it:
// every Socket keeps a share, so a socket still open on some thread at exit
// keeps the context (whose termination would wait for it) alive.
//
// Every socket has linger 0 (closing drops what is still queued; a bridge
// that has gone away never holds a close). Receiving sockets refuse frames
// above kMaxFrameBytes (the peer's connection is dropped), and
// receive_message reads at most kMaxMessageFrames frames of a message,
// discarding the rest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zir::bridge {

inline constexpr std::int64_t kMaxFrameBytes = 64LL << 20;
inline constexpr std::size_t kMaxMessageFrames = 16;

// The outcome of one socket step: 0 on success, else the ZeroMQ error
// number (EAGAIN: the step's time-out passed).
struct ZmqStatus {
  int code = 0;

  bool ok() const noexcept { return code == 0; }
  bool timed_out() const noexcept;
  // The ZeroMQ library's description of the error (zmq_strerror).
  std::string text() const;
};

enum class SocketKind : std::uint8_t { Request, Subscriber, Router, Publisher };

class Socket {
 public:
  // A closed socket.
  Socket() noexcept;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // A new socket on the process-wide context; closed on failure, with the
  // error in `status`. Linger and the frame cap are set here.
  static Socket open(SocketKind kind, ZmqStatus& status);

  bool is_open() const noexcept { return impl_ != nullptr; }
  void close() noexcept;

  ZmqStatus set_connect_timeout(std::chrono::milliseconds timeout);
  // Negative: wait without end; 0: only what is already queued.
  ZmqStatus set_receive_timeout(std::chrono::milliseconds timeout);
  ZmqStatus set_send_timeout(std::chrono::milliseconds timeout);
  ZmqStatus connect(const std::string& endpoint);
  ZmqStatus disconnect(const std::string& endpoint);
  ZmqStatus bind(const std::string& endpoint);
  // A subscriber's topic prefix (empty: everything).
  ZmqStatus subscribe(std::string_view prefix);

  // The endpoint of the last bind ("tcp://127.0.0.1:40123").
  std::string last_endpoint() const;

  // One message of the given frames (at least one).
  ZmqStatus send_message(std::span<const std::string> frames);
  // The same without copying the frames' bytes first.
  ZmqStatus send_views(std::span<const std::string_view> frames);
  ZmqStatus send_frame(std::span<const std::byte> frame);
  // A bridge command: [token, command] when the bridge's launch token is
  // given, else [command] (a bridge takes commands that move no money
  // without it).
  ZmqStatus send_command(std::span<const std::byte> command, std::string_view token);

  // One whole message; `frames` receives its first kMaxMessageFrames frames.
  // A time-out before the first frame gives EAGAIN with `frames` empty.
  ZmqStatus receive_message(std::vector<std::string>& frames);
  // The same with the receive time-out set to what is left until `deadline`
  // (0 once it has passed, so only a queued message is read).
  ZmqStatus receive_message_until(std::vector<std::string>& frames, std::chrono::steady_clock::time_point deadline);

  // Whether a message is ready within `timeout` (false after an error).
  bool wait_readable(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  explicit Socket(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

// Milliseconds left until `deadline`, at least 0 and at most INT32_MAX.
std::chrono::milliseconds milliseconds_until(std::chrono::steady_clock::time_point deadline) noexcept;

// "tcp://{host}:{port}".
std::string tcp_endpoint(std::string_view host, std::uint16_t port);

// Where a bridge listens: its host, the port it publishes on and the port
// it takes commands on; and the bridge's launch token when the caller holds
// it (empty otherwise), which goes with every command and is never printed
// or logged.
struct BridgeEndpoint {
  std::string host;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
  std::string token;

  std::string pub_endpoint() const { return tcp_endpoint(host, pub_port); }
  std::string cmd_endpoint() const { return tcp_endpoint(host, cmd_port); }
  bool operator==(const BridgeEndpoint&) const = default;
};

}  // namespace zir::bridge
