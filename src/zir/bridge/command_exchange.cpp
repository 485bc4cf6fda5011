#include "zir/bridge/command_exchange.h"

#include <vector>

#include "zir/bridge/text_frames.h"

namespace zir::bridge {

AckOutcome exchange_command(const std::string& endpoint, std::span<const std::byte> command,
                            std::chrono::milliseconds timeout) {
  AckOutcome outcome;
  auto fail = [&](AckStep step, ZmqStatus status) {
    outcome.failed = step;
    outcome.status = status;
    return outcome;
  };
  ZmqStatus status;
  Socket socket = Socket::open(SocketKind::Request, status);
  if (!status.ok()) return fail(AckStep::Create, status);
  for (ZmqStatus option : {socket.set_connect_timeout(timeout), socket.set_receive_timeout(timeout),
                           socket.set_send_timeout(timeout)}) {
    if (!option.ok()) return fail(AckStep::Option, option);
  }
  if (status = socket.connect(endpoint); !status.ok()) return fail(AckStep::Connect, status);
  if (status = socket.send_frame(command); !status.ok()) return fail(AckStep::Send, status);
  std::vector<std::string> frames;
  if (status = socket.receive_message(frames); !status.ok()) return fail(AckStep::Receive, status);
  if (!frames.empty()) outcome.frame = std::move(frames.front());
  outcome.ack = decode_ack(outcome.frame);
  return outcome;
}

}  // namespace zir::bridge
