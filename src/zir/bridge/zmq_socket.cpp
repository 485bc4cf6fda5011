/*
 * Wraps ZeroMQ sockets so that failures come back as a ZmqStatus holding the error number instead
 * of as zmq::error_t exceptions. Opening a socket ties it to one context shared by the process and
 * sets its limits; connecting, binding, sending and receiving then act on that held socket. Apart
 * from closing and reading the last endpoint, the operations use the held socket without a check,
 * so they need one that was opened successfully and not closed or moved from since.
 */
#include "zir/bridge/zmq_socket.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <zmq.hpp>

namespace zir::bridge {
namespace {

std::shared_ptr<zmq::context_t> process_context() {
  // Made once; each socket holds a share, the last holder terminates it.
  static const std::shared_ptr<zmq::context_t> context = std::make_shared<zmq::context_t>();
  return context;
}

zmq::socket_type zmq_kind(SocketKind kind) {
  switch (kind) {
    case SocketKind::Request: return zmq::socket_type::req;
    case SocketKind::Subscriber: return zmq::socket_type::sub;
    case SocketKind::Router: return zmq::socket_type::router;
    case SocketKind::Publisher: return zmq::socket_type::pub;
  }
  return zmq::socket_type::req;
}

// ZeroMQ takes these options as an int in which -1 means wait without limit. So -250 ms becomes
// -1, 0 stays 0 (do not wait), and 3000000000 ms is cut to 2147483647.
int clamp_ms(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) return -1;
  return static_cast<int>(std::min<std::int64_t>(timeout.count(), INT_MAX));
}

// Only zmq::error_t is turned into a status; other exceptions, such as a failed allocation, pass
// through to the caller.
template <class F>
ZmqStatus guarded(F&& step) {
  try {
    step();
    return {};
  } catch (const zmq::error_t& error) {
    return ZmqStatus{error.num()};
  }
}

}  // namespace

bool ZmqStatus::timed_out() const noexcept { return code == EAGAIN; }

std::string ZmqStatus::text() const { return zmq_strerror(code); }

struct Socket::Impl {
  // Declared before the socket so that it is destroyed after it: terminating a context blocks
  // while one of its sockets is still open.
  std::shared_ptr<zmq::context_t> context;
  zmq::socket_t socket;
  std::string last_endpoint;
};

Socket::Socket() noexcept = default;
Socket::Socket(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Socket::Socket(Socket&& other) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept = default;
Socket::~Socket() { close(); }

void Socket::close() noexcept {
  if (!impl_) return;
  impl_->socket.close();
  impl_.reset();
}

Socket Socket::open(SocketKind kind, ZmqStatus& status) {
  auto impl = std::make_unique<Impl>();
  impl->context = process_context();
  status = guarded([&] {
    impl->socket = zmq::socket_t(*impl->context, zmq_kind(kind));
    // Unsent messages are dropped at close, so neither closing nor ending the context waits for an
    // absent peer.
    impl->socket.set(zmq::sockopt::linger, 0);
    if (kind != SocketKind::Publisher) impl->socket.set(zmq::sockopt::maxmsgsize, kMaxFrameBytes);
  });
  if (!status.ok()) return Socket();
  return Socket(std::move(impl));
}

ZmqStatus Socket::set_connect_timeout(std::chrono::milliseconds timeout) {
  // This option has no -1 form, so a negative timeout becomes 0, which leaves the limit to the
  // operating system.
  return guarded([&] { impl_->socket.set(zmq::sockopt::connect_timeout, std::max(0, clamp_ms(timeout))); });
}

ZmqStatus Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
  return guarded([&] { impl_->socket.set(zmq::sockopt::rcvtimeo, clamp_ms(timeout)); });
}

ZmqStatus Socket::set_send_timeout(std::chrono::milliseconds timeout) {
  return guarded([&] { impl_->socket.set(zmq::sockopt::sndtimeo, clamp_ms(timeout)); });
}

ZmqStatus Socket::connect(const std::string& endpoint) {
  return guarded([&] { impl_->socket.connect(endpoint); });
}

ZmqStatus Socket::disconnect(const std::string& endpoint) {
  return guarded([&] { impl_->socket.disconnect(endpoint); });
}

ZmqStatus Socket::bind(const std::string& endpoint) {
  return guarded([&] {
    impl_->socket.bind(endpoint);
    // Read back because a wildcard port is resolved only by binding; a failed bind throws first
    // and leaves the earlier value.
    impl_->last_endpoint = impl_->socket.get(zmq::sockopt::last_endpoint);
  });
}

ZmqStatus Socket::subscribe(std::string_view prefix) {
  return guarded([&] { impl_->socket.set(zmq::sockopt::subscribe, prefix); });
}

std::string Socket::last_endpoint() const { return impl_ ? impl_->last_endpoint : std::string(); }

ZmqStatus Socket::send_message(std::span<const std::string> frames) {
  std::vector<std::string_view> views(frames.begin(), frames.end());
  return send_views(views);
}

ZmqStatus Socket::send_views(std::span<const std::string_view> frames) {
  return guarded([&] {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Each frame but the last is marked as having more to follow: of three, 0 and 1 carry
      // sndmore and 2 ends the message. An empty span sends nothing and succeeds.
      const zmq::send_flags flags = i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
      if (!impl_->socket.send(zmq::const_buffer(frames[i].data(), frames[i].size()), flags)) {
        throw zmq::error_t();  // errno holds EAGAIN
      }
    }
  });
}

ZmqStatus Socket::send_frame(std::span<const std::byte> frame) {
  return guarded([&] {
    if (!impl_->socket.send(zmq::const_buffer(frame.data(), frame.size()), zmq::send_flags::none)) {
      throw zmq::error_t();
    }
  });
}

ZmqStatus Socket::send_command(std::span<const std::byte> command, std::string_view token) {
  if (token.empty()) return send_frame(command);
  return guarded([&] {
    // The token travels as a frame of its own ahead of the command; if it cannot be sent, the
    // command is not tried.
    if (!impl_->socket.send(zmq::const_buffer(token.data(), token.size()), zmq::send_flags::sndmore) ||
        !impl_->socket.send(zmq::const_buffer(command.data(), command.size()), zmq::send_flags::none)) {
      throw zmq::error_t();
    }
  });
}

ZmqStatus Socket::receive_message(std::vector<std::string>& frames) {
  frames.clear();
  return guarded([&] {
    for (;;) {
      zmq::message_t part;
      // ZeroMQ delivers a message whole, so only the first frame can time
      // out (EAGAIN, left in errno by the failed receive).
      if (!impl_->socket.recv(part, zmq::recv_flags::none)) throw zmq::error_t();
      // Frames past the limit are still read, only not kept, because stopping early would make the
      // next receive start in the middle of this message.
      if (frames.size() < kMaxMessageFrames) frames.emplace_back(static_cast<const char*>(part.data()), part.size());
      if (!part.more()) return;
    }
  });
}

ZmqStatus Socket::receive_message_until(std::vector<std::string>& frames,
                                        std::chrono::steady_clock::time_point deadline) {
  frames.clear();
  // The timeout stays set on the socket afterwards. A deadline already past gives 0, which still
  // takes a message that is waiting.
  if (const ZmqStatus status = set_receive_timeout(milliseconds_until(deadline)); !status.ok()) return status;
  return receive_message(frames);
}

bool Socket::wait_readable(std::chrono::milliseconds timeout) {
  zmq::pollitem_t item{impl_->socket.handle(), 0, ZMQ_POLLIN, 0};
  try {
    return zmq::poll(&item, 1, timeout) > 0 && (item.revents & ZMQ_POLLIN) != 0;
  } catch (const zmq::error_t&) {
    return false;
  }
}

std::chrono::milliseconds milliseconds_until(std::chrono::steady_clock::time_point deadline) noexcept {
  const auto now = std::chrono::steady_clock::now();
  // Must not go negative, since clamp_ms would turn that into an endless wait. Fractions are cut
  // off below, so 0.4 ms left also gives 0.
  if (deadline <= now) return std::chrono::milliseconds(0);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  return std::chrono::milliseconds(std::min<std::int64_t>(left.count(), INT_MAX));
}

std::string tcp_endpoint(std::string_view host, std::uint16_t port) {
  std::string out = "tcp://";
  out.append(host);
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace zir::bridge
