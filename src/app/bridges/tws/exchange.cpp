/*
 * Runs one command and its reply as a coroutine that hands the waiting ZeroMQ steps to the
 * blocking pool. run_tws_sync_cmd takes its holds in a fixed order: the sync-command lock, the
 * engine's sync turn, then the command-socket lock, which ends once the acknowledgement is read.
 * Small structs carry a status and data back from the pool, and failures are logged and thrown on
 * the coroutine side. The subscription has to stand before the command is sent, since a ZeroMQ
 * publisher drops messages that have no subscriber.
 */
#include "app/bridges/tws/exchange.h"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/logs/sidecar_log.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/log/log.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_link.h"

namespace quenlor::app {
namespace tws_exchange_detail {

using zir::bridge::Socket;
using zir::bridge::SocketKind;
using zir::bridge::ZmqStatus;

// Held from the subscription to the reply; released on whatever thread the
// exchange ends.
struct TurnRelease {
  void operator()(zir::SyncTurn* turn) const noexcept { turn->unlock(); }
};
// Members are destroyed in reverse order, so the turn is unlocked while provider still holds the
// client it came from. Both stay empty when there is no client.
struct EngineTurn {
  std::shared_ptr<zir::TWSDataProvider> provider;  // keeps the turn's owner alive
  std::unique_ptr<zir::SyncTurn, TurnRelease> turn;
};

// The subscriber is declared after the turn and so is destroyed first: the subscription is gone
// before the engine's client can take the turn.
struct Listening {
  EngineTurn turn;
  Socket subscriber;
  ZmqStatus status;
  std::string failed;  // the event-log lead-in of the step that failed
};

// A bad status with sent false means the command did not go out. With sent true only the
// acknowledgement is missing, and the bridge may still act on the command.
struct Acknowledged {
  ZmqStatus status;
  bool sent = false;
  std::vector<std::string> frames;
};

struct Reply {
  ZmqStatus status;
  std::vector<std::string> frames;
};

std::string receive_text(const ZmqStatus& status) {
  return status.timed_out() ? std::string("Operation timed out") : status.text();
}

std::string optional_ms(const std::optional<std::uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

// The limit is applied to the unsigned count before it becomes signed milliseconds, so a huge
// value cannot turn negative. For example 400000 gives 300000 ms, and 2500 stays 2500.
std::chrono::milliseconds applied(const std::optional<std::uint64_t>& timeout_ms, std::chrono::milliseconds fallback) {
  if (!timeout_ms) return fallback;
  return std::chrono::milliseconds(std::min(*timeout_ms, kMaxSyncTimeoutMs));
}

// Suspends on a timer instead of sleeping, which leaves the executor's thread free for other work.
boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::span<const std::byte> bytes_of(const CommandBytes& command) { return {command.data(), command.size()}; }

// Logs "ERROR {lead}{text}" and fails with the text.
boost::asio::awaitable<void> fail_with(AppState& state, std::string lead, std::string text) {
  // Awaiting this function never returns normally, so callers need no return after it. The lead
  // goes to the log alone; the exception carries the bare text.
  co_await log_tws_event(state, "ERROR", lead + text);
  throw AppError(text);
}

}  // namespace tws_exchange_detail

using namespace tws_exchange_detail;

// One time-out bounds each wait separately, not their sum: 5000 allows 5000 ms for the
// acknowledgement and another 5000 ms for the reply.
TwsSyncWaits tws_sync_waits(std::optional<std::uint64_t> timeout_ms) {
  return {applied(timeout_ms, kTwsAckWait), applied(timeout_ms, kTwsReplyWait)};
}

Result<Socket, std::string> open_tws_command_socket(std::uint16_t cmd_port) {
  ZmqStatus status;
  Socket socket = Socket::open(SocketKind::Request, status);
  if (!status.ok()) return status.text();
  if (status = socket.set_receive_timeout(kTwsAckWait); !status.ok()) return status.text();
  if (status = socket.set_send_timeout(kTwsAckWait); !status.ok()) return status.text();
  if (status = socket.connect("tcp://localhost:" + std::to_string(cmd_port)); !status.ok()) return status.text();
  return socket;
}

boost::asio::awaitable<void> replace_tws_command_socket(AppState& state, std::optional<Socket>& slot) {
  std::optional<std::uint16_t> port;
  {
    // The port's lock is taken while the caller holds the slot's lock, so code that needs both
    // must take them in that order.
    auto held = co_await state.tws_cmd_port.lock();
    port = *held;
  }
  // The old socket goes first, so however the function ends, the slot does not keep one that is
  // stuck between send and receive. An empty slot makes the next exchange fail as not initialized.
  slot.reset();
  if (!port) co_return;
  auto fresh = open_tws_command_socket(*port);
  if (!fresh) {
    log::warn("TWS command socket could not be replaced: " + fresh.error());
    co_return;
  }
  slot = std::move(fresh).value();
}

// The views must outlive the suspension at the lock. Awaiting the call in the same expression
// ensures that, even for temporaries.
boost::asio::awaitable<void> log_tws_event(AppState& state, std::string_view phase, std::string_view message) {
  std::optional<std::string> path;
  {
    auto held = co_await state.tws_log_path.lock();
    path = *held;
  }
  if (!path) co_return;
  std::string line;
  line.reserve(phase.size() + 1 + message.size());
  line.append(phase);
  line.push_back(' ');
  line.append(message);
  append_sliding_log_line(*path, line, kLogRetention);
}

boost::asio::awaitable<std::string> run_tws_sync_cmd(App& app, std::shared_ptr<AppState> state, CommandBytes command,
                                                     std::optional<std::uint64_t> timeout_ms) {
  ActivityGuard activity(app, "tws", "sync_cmd");
  // Held until the coroutine ends. A second call waits here before its command is checked or
  // logged, and its activity already counts as running.
  auto one_at_a_time = co_await state->tws_lock.lock();
  AppState& s = *state;

  auto checked = check_bridge_command(BridgeSchema::Tws, bytes_of(command));
  if (!checked) {
    co_await log_tws_event(*state, "REQUEST_DECODE_ERROR", checked.error());
    throw AppError(checked.error());
  }
  // Comes after the check because the command's type is known only from the decoded result.
  if (tws_command_moves_money(checked->type)) {
    co_await fail_with(s, "", "TWS command type " + checked->type_text +
                          " is not allowed through run_tws_sync_cmd; orders go through live sessions");
  }
  co_await log_tws_event(*state, "REQUEST",
                         "type=" + checked->type_text + " timeout_ms=" + optional_ms(timeout_ms) + " " +
                             preview_bytes(bytes_of(command)));

  std::uint16_t pub_port = kTwsDefaultPubPort;
  {
    auto held = co_await state->tws_pub_port.lock();
    if (*held) pub_port = **held;
  }
  std::shared_ptr<zir::TWSDataProvider> provider;
  {
    // The copied pointer keeps the client alive for this exchange even if the slot in the state is
    // changed meanwhile.
    auto held = co_await state->tws_provider.lock();
    provider = *held;
  }
  const TwsSyncWaits waits = tws_sync_waits(timeout_ms);
  const std::chrono::milliseconds reply_wait = waits.reply;
  const std::chrono::milliseconds ack_wait = waits.ack;
  AppRuntime& runtime = app.runtime();

  // Runs on the pool because turn.lock() may wait as long as the engine's client holds the turn.
  // An early return still carries the turn out in the result, so it is released when that result
  // is destroyed.
  auto listen = [provider, pub_port]() {
    Listening out;
    if (provider) {
      zir::SyncTurn& turn = provider->link().sync_turn();
      turn.lock();
      out.turn = EngineTurn{provider, std::unique_ptr<zir::SyncTurn, TurnRelease>(&turn)};
    }
    out.subscriber = Socket::open(SocketKind::Subscriber, out.status);
    if (!out.status.ok()) {
      out.failed = "create SUB socket failed: ";
      return out;
    }
    if (out.status = out.subscriber.connect("tcp://localhost:" + std::to_string(pub_port)); !out.status.ok()) {
      out.failed = "connect SUB socket pub_port=" + std::to_string(pub_port) + " failed: ";
      return out;
    }
    if (out.status = out.subscriber.subscribe("ibtws:sync"); !out.status.ok()) out.failed = "subscribe ibtws:sync failed: ";
    return out;
  };
  Listening listening = co_await runtime.blocking().run(std::move(listen));
  if (!listening.status.ok()) co_await fail_with(s, listening.failed, listening.status.text());

  // ZeroMQ passes subscriptions on asynchronously. A command sent at once could be answered before
  // the publisher knows of the subscriber, and that reply would be lost.
  co_await pause(kSubscriptionSettle);
  if (ZmqStatus set = listening.subscriber.set_receive_timeout(reply_wait); !set.ok()) {
    co_await fail_with(s, "set timeout failed: ", set.text());
  }

  {
    // The lock spans send and receive together, since a request socket must alternate them and
    // another user in between would break the sequence.
    auto socket = co_await state->tws_cmd_socket.lock();
    if (!socket->has_value()) throw AppError("TWS cmd socket is not initialized (service not connected?)");
    Socket& cmd = **socket;
    // Set on every call because the shared socket keeps the last values: after a 2000 ms call, one
    // without a time-out must get its 8000 ms back.
    if (ZmqStatus set = cmd.set_receive_timeout(ack_wait); !set.ok()) co_await fail_with(s, "set cmd rcv timeout failed: ", set.text());
    if (ZmqStatus set = cmd.set_send_timeout(ack_wait); !set.ok()) co_await fail_with(s, "set cmd snd timeout failed: ", set.text());
    // The references stay valid because the coroutine is suspended, with the lock held and command
    // in its frame, until the pool has finished.
    auto exchange = [&cmd, &command]() {
      Acknowledged out;
      out.status = cmd.send_frame(bytes_of(command));
      if (!out.status.ok()) return out;
      out.sent = true;
      out.status = cmd.receive_message(out.frames);
      return out;
    };
    Acknowledged acknowledged = co_await runtime.blocking().run(std::move(exchange));
    if (!acknowledged.status.ok()) {
      const std::string text = acknowledged.sent ? receive_text(acknowledged.status) : acknowledged.status.text();
      // Done before fail_with throws and under the same lock, so the next exchange finds a fresh
      // socket or an empty slot.
      co_await replace_tws_command_socket(*state, *socket);
      co_await fail_with(s, acknowledged.sent ? "recv ack failed: " : "send command failed: ", text);
    }
    // A message without frames counts as empty text and is rejected below, while " OK" trims to
    // "OK" and passes.
    const std::string frame = acknowledged.frames.empty() ? std::string() : acknowledged.frames.front();
    const std::string ack(zir::bridge::trim_unicode_space(zir::bridge::utf8_lossy(frame)));
    co_await log_tws_event(*state, "ACK", ack);
    // The socket is kept after a rejection: send and receive both completed, so it can send again.
    if (ack != "OK") co_await fail_with(s, "", "TWS command rejected by sidecar: " + ack);
  }

  // The command socket is free again by now; the sync-command lock and the engine's turn still
  // guard the wait for the reply.
  auto receive = [&subscriber = listening.subscriber]() {
    Reply out;
    out.status = subscriber.receive_message(out.frames);
    return out;
  };
  Reply reply = co_await runtime.blocking().run(std::move(receive));
  if (!reply.status.ok()) co_await fail_with(s, "recv topic failed: ", receive_text(reply.status));
  const std::string& topic = reply.frames.front();
  if (const std::string bad = zir::bridge::utf8_error(topic); !bad.empty()) {
    co_await fail_with(s, "", "TWS topic was not valid UTF-8: " + bad);
  }
  log::debug("topic: \"" + topic + "\"");
  if (reply.frames.size() < 2) co_await fail_with(s, "recv payload failed: ", "the message has no payload frame");
  // Only the second frame is moved out, so topic, a reference to the first, is still good for the
  // log line below.
  std::string payload = std::move(reply.frames[1]);
  if (const std::string bad = zir::bridge::utf8_error(payload); !bad.empty()) {
    co_await fail_with(s, "", "TWS message was not valid UTF-8: " + bad);
  }
  log::debug("received_msg: \"" + payload + "\"");
  co_await log_tws_event(*state, "RESPONSE",
                         "topic=" + topic + " bytes=" + std::to_string(payload.size()) + " body=" + payload);
  co_return payload;
}

}  // namespace quenlor::app
