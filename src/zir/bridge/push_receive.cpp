/*
 * Opens subscriber sockets and waits on them for two-frame publications. Each set-up step runs
 * only if the one before it succeeded, and a failed one hands back an empty Socket in place of the
 * half-prepared one.
 */
#include "zir/bridge/push_receive.h"

namespace zir::bridge {

Socket open_subscriber(const std::string& endpoint, const std::vector<std::string>& topics,
                       std::chrono::milliseconds receive_timeout, ZmqStatus& status) {
  Socket socket = Socket::open(SocketKind::Subscriber, status);
  if (!status.ok()) return socket;
  if (status = socket.connect(endpoint); !status.ok()) return Socket();
  for (const std::string& topic : topics) {
    if (status = socket.subscribe(topic); !status.ok()) return Socket();
  }
  if (status = socket.set_receive_timeout(receive_timeout); !status.ok()) return Socket();
  return socket;
}

PushOutcome receive_push_until(Socket& subscriber, std::chrono::steady_clock::time_point deadline) {
  PushOutcome outcome;
  std::vector<std::string> frames;
  for (;;) {
    outcome.status = subscriber.receive_message_until(frames, deadline);
    if (!outcome.status.ok()) return outcome;
    // The deadline is a fixed point in time, so skipped messages do not lengthen the wait.
    if (frames.size() == 2) break;
  }
  outcome.message = PushMessage{std::move(frames[0]), std::move(frames[1])};
  return outcome;
}

}  // namespace zir::bridge
