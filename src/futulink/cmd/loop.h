#pragma once
// The command loop: the one consumer of the command channel. It takes the
// verified command buffers one at a time in arrival order and runs each to
// its end before it takes the next:
//   1. copies the current client's handle out of the shared client (shared
//      access, released at once: the command runs on that connection even if
//      a reconnection replaces it meanwhile);
//   2. reads req_id and the type (command_reader.h) and logs at info "futu
//      command received" with req_id, cmd_type, bytes and details
//      (command_details, built only when info is logged);
//   3. dispatches (dispatch.cpp) to the command's handler, which publishes
//      exactly one reply on "futu:sync" (reply.h);
//   4. logs at info "futu command finished" with req_id, cmd_type and
//      elapsed_ms.
// Ping replies {"ok":true,"req_id","type":"Ping"} (also for a type byte
// outside 0 to 32); GetBasicQot, GetOrderBook and GetMarketState, and the
// commands whose handlers are not built yet, reply "unimplemented". A handler
// that throws (out of memory) gets the reply {"ok":false, ..., "error":
// "internal error: {what}"} and the loop goes on. The loop ends when the
// channel is closed and empty.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "futu_opend/client.h"
#include "futulink/cmd/details.h"
#include "futulink/command_reader.h"
#include "futulink/publish.h"
#include "futulink/service.h"
#include "futulink/shared_state.h"

namespace futulink::cmd {

// What the loop is started with; it owns these until it ends.
struct CmdLoopParts {
  PublishSender publisher;
  CommandReceiver commands;
  SharedClientHandle client;
  SubRegistryHandle subscriptions;
  BracketRegistryHandle brackets;
  TimedRegistryHandle timed;
};

// What one command's handler gets.
struct CommandContext {
  const futu_cmd::Command& command;
  std::int32_t req_id;
  CmdType type;
  futu_opend::FutuClient client;
  CmdLoopParts& parts;

  std::string_view reply_type() const { return reply_type_name(type); }
  // Publishes the command's reply on "futu:sync".
  void reply(const quenlor::codec::JsonValue& reply) const;
};

boost::asio::awaitable<void> run_cmd_loop(CmdLoopParts parts);

// Runs one verified command: everything but the channel (steps 1 to 4).
boost::asio::awaitable<void> run_command(CmdLoopParts& parts, std::string_view verified);

}  // namespace futulink::cmd
