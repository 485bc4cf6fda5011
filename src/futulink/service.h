#pragma once
// The ZeroMQ service: futulink's one link to the application. One thread
// owns a context and two sockets, both bound to the bind address
// (127.0.0.1 unless --bind says otherwise):
//   PUB  on pub_port: sends every queued PubMsg as two frames [topic, JSON]
//   REP  on cmd_port: answers every request at once by the intake rule of
//        common/bridge_intake/command_intake.h ("OK", "ERR:EMPTY_CMD",
//        "ERR:INVALID_CMD", "ERR:UNAUTHORIZED", "ERR:BUSY") and puts each
//        accepted command on the command channel (1,024 commands; beyond
//        that "ERR:BUSY")
// Every inbound frame is capped at 64 MiB (ZMQ_MAXMSGSIZE: the peer's
// connection is dropped). A command is verified once, here (depth 64,
// 1,000,000 tables); the command loop reads it without checking again.
// Money-moving commands (UnlockTrade, PlaceOrder, ModifyOrder, CancelOrder,
// PlaceBracket, PlaceTimedMarket, PlaceTimedBracket) need the launch token.
//
// The thread empties the publish queue before it looks at the command
// socket again, so a burst of messages leaves back to back; it waits in one
// poll on the command socket and the queue's wake descriptor, and ends once
// the publish queue has finished (every sender gone) or stop() is called.
//
// Start-up errors (FutuResult), in this order:
//   "ZMQ PUB and command ports must be distinct (both were {port})"
//   "failed to create PUB socket: {e}"   "failed to bind PUB socket on {port}: {e}"
//   "failed to create REP socket: {e}"   "failed to bind REP socket on {port}: {e}"
// Log events: error "PUB send topic error: {e}", "PUB send payload error: {e}",
// "REP recv error: {e}"; info "ZMQ command received" (bytes) and "ZMQ command
// ack sent" (bytes, ack). The token is never logged.
#include <cstdint>
#include <memory>
#include <string>

#include "common/async/channel.h"
#include "futulink/bracket/result.h"
#include "futulink/publish.h"

namespace futulink {

inline constexpr std::size_t kCommandChannelCapacity = 1024;
inline constexpr std::string_view kDefaultBindAddress = "127.0.0.1";

using CommandChannel = quenlor::async::Channel<std::string>;
using CommandSender = CommandChannel::Sender;
using CommandReceiver = CommandChannel::Receiver;

struct ServiceConfig {
  std::string bind_address{kDefaultBindAddress};
  std::uint16_t pub_port = 8003;
  std::uint16_t cmd_port = 8004;
  std::string launch_token;
};

class ZmqService {
 public:
  ~ZmqService();
  ZmqService(const ZmqService&) = delete;
  ZmqService& operator=(const ZmqService&) = delete;

  // The ports bound (the given ones; with 0 the ones the system chose).
  std::uint16_t pub_port() const noexcept { return pub_port_; }
  std::uint16_t cmd_port() const noexcept { return cmd_port_; }

  // Ends the thread (after the message in hand) and waits for it.
  void stop();

 private:
  struct Impl;
  friend FutuResult<std::unique_ptr<ZmqService>> spawn_zmq_thread(ServiceConfig, CommandSender,
                                                                   std::shared_ptr<PublishQueue>);
  explicit ZmqService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::uint16_t pub_port_ = 0;
  std::uint16_t cmd_port_ = 0;
};

// Binds both sockets and starts the thread; the sockets are bound when it
// returns. A bind address that is not a loopback address logs a warning.
FutuResult<std::unique_ptr<ZmqService>> spawn_zmq_thread(ServiceConfig config, CommandSender commands,
                                                         std::shared_ptr<PublishQueue> publish);

}  // namespace futulink
