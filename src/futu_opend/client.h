#pragma once
// FutuClient: the client of one TCP connection to a Futu OpenD gateway.
//
// Any task can send a request through it and await the reply that carries
// the request's serial; a reader task started with the client takes every
// frame that arrives, hands replies to their waiting requests and passes
// every other frame (a push) on the push channel.
//
//   auto [client, pushes] = FutuClient::start(std::move(connected_socket));
//   Result<pb::qot_sub::Response> reply =
//       co_await client.request<pb::qot_sub::Response>(proto_id::kQotSub, request);
//   while (auto push = co_await pushes.recv()) { ... push->frame ... }
//
// Errors are values (error.h): the write not done within the time-out is
// Timeout "write request", a failed write Io, no reply within the time-out
// after the write Timeout "await response" (a reply arriving later is
// dropped, neither returned nor pushed), a reply slot dropped without a
// reply ConnectionClosed, a body that does not decode Decode. A reply whose
// ret_type is not 0 is no error here: judging it is the caller's
// (api/init.h has the common check).
//
// Serials come from one atomic counter per client, 1 first; a request's
// reply slot is registered before the first byte of its frame is written,
// and each frame is written whole under the writer lock. A frame is a reply
// exactly when its serial has a waiting slot; the protocol id plays no part.
//
// The reader ends on end of stream (warning "futu reader: connection
// closed"), a read error (error "futu reader IO error: {}") or a bad header
// (error "futu reader: invalid header: {}"); it then closes the push
// channel: the receiver gets what was queued, then the end. Requests still
// waiting then end by their time-out. close() shuts the socket down both
// ways, which ends the reader.
//
// The push channel holds at most `push_capacity` events of the quote
// pushes: beyond that a new quote push is dropped and counted (warning
// "push queue full; dropped {n} quote pushes", at most one a second).
// Order, fill, notice and other pushes are always queued; the reader never
// waits for the consumer.
//
// Thread-safe: handles are cheap copies of one shared connection; the socket
// is used only on the client's strand.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "futu_opend/error.h"
#include "futu_opend/frame.h"
#include "futu_opend/wire_decode.h"

namespace futu_opend {

// A frame that no request claimed.
struct PushEvent {
  RawFrame frame;
};

struct ClientOptions {
  // Bounds the write of each request and, separately, the wait for its reply.
  std::chrono::milliseconds request_timeout{15000};
  // Quote pushes queued at most.
  std::size_t push_capacity = 65536;
};

namespace detail {
struct ClientInner;
struct PushQueue;
}  // namespace detail

// The receiving end of a client's push channel.
class PushReceiver {
 public:
  PushReceiver() = default;
  explicit PushReceiver(std::shared_ptr<detail::PushQueue> queue) : queue_(std::move(queue)) {}
  PushReceiver(PushReceiver&&) noexcept = default;
  PushReceiver& operator=(PushReceiver&& other) noexcept;
  ~PushReceiver();

  // The next push; nothing once the reader has ended and the queue is
  // empty, or when the wait is cancelled.
  boost::asio::awaitable<std::optional<PushEvent>> recv();
  // Without waiting: the next push if one is queued.
  std::optional<PushEvent> try_recv();
  // Quote pushes dropped because the queue was full.
  std::uint64_t dropped() const;
  // Drops what is queued; later pushes are discarded.
  void close() noexcept;

 private:
  std::shared_ptr<detail::PushQueue> queue_;
};

// The sending end of a push channel of one's own (make_push_channel): the
// same bound and drop rule as a client's, for a stage that hands pushes on
// (futulink's push supervisor to its push loop).
class PushSender {
 public:
  PushSender() = default;
  explicit PushSender(std::shared_ptr<detail::PushQueue> queue) : queue_(std::move(queue)) {}
  PushSender(PushSender&&) noexcept = default;
  PushSender& operator=(PushSender&& other) noexcept;
  ~PushSender();

  // Never waits; false once the receiver has closed (the push is dropped).
  // A quote push beyond the capacity is dropped and counted, and true.
  bool push(PushEvent event) const;
  // The receiver gets what is queued, then the end.
  void close() noexcept;

 private:
  std::shared_ptr<detail::PushQueue> queue_;
};

// A push channel holding at most `quote_capacity` quote pushes.
std::pair<PushSender, PushReceiver> make_push_channel(std::size_t quote_capacity);

class FutuClient {
 public:
  // An empty handle (no connection).
  FutuClient() = default;

  // Takes over a connected socket and starts the reader task on the
  // socket's executor. Sets no socket option; cannot fail.
  static std::pair<FutuClient, PushReceiver> start(boost::asio::ip::tcp::socket socket, ClientOptions options = {});

  // Sends `request` (a Request wrapper) under `proto_id` and decodes the
  // reply as Response. The request is encoded before this returns.
  template <class Response, class Request>
  boost::asio::awaitable<Result<Response>> request(std::uint32_t proto_id, const Request& request) const {
    return decode_reply<Response>(exchange(proto_id, encode_request(request)));
  }

  // Sends a frame whose body is `framed` past its first 44 bytes (see
  // encode_request) and returns the reply frame.
  boost::asio::awaitable<Result<RawFrame>> exchange(std::uint32_t proto_id, std::string framed) const;
  // The same for body bytes as they are.
  boost::asio::awaitable<Result<RawFrame>> exchange_body(std::uint32_t proto_id, std::string_view body) const;

  // 44 bytes of room for the header, then the encoded message.
  static std::string encode_request(const google::protobuf::Message& message);

  // Draws a serial from the frame counter (the value before adding 1).
  std::uint32_t next_serial() const;

  std::uint64_t conn_id() const;
  void set_conn_id(std::uint64_t id) const;

  // Shuts the connection down both ways; the reader then ends.
  void close() const;

  bool reader_ended() const;
  // Completes once the reader has ended (true), or when this wait is
  // cancelled (false).
  boost::asio::awaitable<bool> wait_reader_ended() const;

  std::chrono::milliseconds request_timeout() const;

  explicit operator bool() const noexcept { return inner_ != nullptr; }

 private:
  explicit FutuClient(std::shared_ptr<detail::ClientInner> inner) : inner_(std::move(inner)) {}

  template <class Response>
  static boost::asio::awaitable<Result<Response>> decode_reply(boost::asio::awaitable<Result<RawFrame>> pending) {
    Result<RawFrame> frame = co_await std::move(pending);
    if (!frame) co_return std::move(frame).error();
    co_return decode_message<Response>(frame->body());
  }

  std::shared_ptr<detail::ClientInner> inner_;
};

}  // namespace futu_opend
