/*
 * Sends one command over a fresh request socket and reports either the acknowledgement or the
 * first step that failed. Each step runs only if the one before it succeeded; a failure is kept as
 * step and status, which ack_failure_text can later put into words. The socket is local to the
 * call, so no return leaves it behind.
 */
#include "zir/bridge/command_exchange.h"

#include <thread>
#include <vector>

#include "zir/bridge/text_frames.h"

namespace zir::bridge {

AckOutcome exchange_command(const BridgeEndpoint& bridge, std::span<const std::byte> command,
                            std::chrono::milliseconds timeout, std::chrono::milliseconds pause_before_send) {
  AckOutcome outcome;
  auto fail = [&](AckStep step, ZmqStatus status) {
    outcome.failed = step;
    outcome.status = status;
    return outcome;
  };
  ZmqStatus status;
  Socket socket = Socket::open(SocketKind::Request, status);
  if (!status.ok()) return fail(AckStep::Create, status);
  // All three options are set before the first result is looked at; the earliest failure in list
  // order is reported. They precede the connect because ZeroMQ applies most options only to later
  // connections.
  for (ZmqStatus option : {socket.set_connect_timeout(timeout), socket.set_receive_timeout(timeout),
                           socket.set_send_timeout(timeout)}) {
    if (!option.ok()) return fail(AckStep::Option, option);
  }
  if (status = socket.connect(bridge.cmd_endpoint()); !status.ok()) return fail(AckStep::Connect, status);
  if (pause_before_send.count() > 0) std::this_thread::sleep_for(pause_before_send);
  if (status = socket.send_command(command, bridge.token); !status.ok()) return fail(AckStep::Send, status);
  std::vector<std::string> frames;
  if (status = socket.receive_message(frames); !status.ok()) return fail(AckStep::Receive, status);
  // A message without frames leaves the frame empty, and decode_ack then judges empty text.
  if (!frames.empty()) outcome.frame = std::move(frames.front());
  outcome.ack = decode_ack(outcome.frame);
  return outcome;
}

std::string ack_failure_text(std::string_view bridge, const AckOutcome& outcome) {
  const std::string lead(bridge);
  switch (outcome.failed) {
    case AckStep::None: return {};
    case AckStep::Create: return lead + " command socket creation failed: " + outcome.status.text();
    case AckStep::Option: return outcome.status.text();
    case AckStep::Connect: return lead + " command connect failed: " + outcome.status.text();
    case AckStep::Send: return lead + " command send failed: " + outcome.status.text();
    case AckStep::Receive: return lead + " command ACK receive failed: " + outcome.status.text();
  }
  return {};
}

}  // namespace zir::bridge
