/*
 * Carries out one account request over two ZeroMQ sockets: the shared command socket takes the
 * request and its acknowledgement, and a subscriber made for this call receives the actual reply.
 * The waits run on the blocking pool, while logging and failing stay in the coroutine. The command
 * socket's lock covers only the send and acknowledgement, so other commands can go out while the
 * reply is awaited. Only a reply whose ids could be rewritten leads to the "connected" status and
 * the follow-up.
 */
#include "app/bridges/futu/account.h"

#include <exception>
#include <span>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/bridges/bridge_commands.h"
#include "app/bridges/futu/service.h"
#include "app/logs/sidecar_log.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/log/log.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/zmq_socket.h"

namespace quenlor::app {
namespace futu_account_detail {

using zir::bridge::Socket;
using zir::bridge::SocketKind;
using zir::bridge::ZmqStatus;

// Carries the outcome back from the pool as a value: the task cannot co_await the log, so it
// reports the failed step and the coroutine logs and throws.
struct Listening {
  Socket subscriber;
  ZmqStatus status;
  std::string failed;  // the log lead-in of the step that failed
};

// `sent` tells a failed send from a failed acknowledgement. A time-out option that could not be
// set also leaves it false and is reported as a send failure.
struct Acknowledged {
  ZmqStatus status;
  bool sent = false;
  std::vector<std::string> frames;
};

struct Reply {
  ZmqStatus status;
  std::vector<std::string> frames;
};

// Suspends the coroutine on a timer, so no thread is blocked meanwhile.
boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Logs "ERROR {lead}{text}" and fails with the text.
boost::asio::awaitable<void> fail_with(AppState& state, std::string lead, std::string text) {
  // Awaiting this always ends in an exception, so callers may treat the code after it as the
  // success path.
  co_await log_futu_event(state, "ERROR", lead + text);
  throw AppError(text);
}

// Whether a reply plainly answers another request: a JSON object whose
// "req_id" is a number other than ours (0).
bool answers_another_request(std::string_view payload) {
  // With exceptions turned off, text that is not JSON gives a discarded value. Such a payload is
  // not passed over but goes on to the caller, where reading it reports the error.
  const nlohmann::json parsed = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const auto id = parsed.find("req_id");
  if (id == parsed.end() || !id->is_number()) return false;
  // Compared as a double so that any JSON number works: 0 and 0.0 count as ours, 7 or -1 as
  // another request's. A payload without a numeric id is accepted as ours.
  return id->get<double>() != 0;
}

// Changes the list in place. Negative numbers, fractions and ids that are already strings stay as
// they are, so a second run changes nothing.
void rewrite_ids(codec::JsonValue& list) {
  if (!list.is_array()) return;
  for (codec::JsonValue& account : list) {
    if (!account.is_object()) continue;
    for (const char* key : {"acc_id", "accID"}) {
      const auto found = account.find(key);
      if (found == account.end()) continue;
      if (found->is_number_unsigned()) {
        *found = std::to_string(found->get<std::uint64_t>());
      } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        *found = std::to_string(found->get<std::int64_t>());
      }
    }
  }
}

// Passes null through, so lookups can be chained and a missing step anywhere gives null. The
// result points into the document itself, which is what lets rewrite_ids edit it.
codec::JsonValue* child(codec::JsonValue* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

}  // namespace futu_account_detail

using namespace futu_account_detail;

// Phase and message are views, so await the call in the expression that makes them; an awaitable
// kept for later could outlive a temporary text.
boost::asio::awaitable<void> log_futu_event(AppState& state, std::string_view phase, std::string_view message) {
  std::optional<std::string> path;
  {
    // The path is copied out so that the lock is not held during the file write.
    auto held = co_await state.futu_log_path.lock();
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

std::string futu_account_ids_as_strings(std::string_view reply) {
  codec::JsonValue document;
  std::string failure;
  try {
    document = codec::read_json_text<codec::JsonValue>(reply);
  } catch (const codec::CodecError& e) {
    failure = e.what();
  }
  if (!failure.empty()) throw AppError(failure);
  // All four spellings of the path are tried and each list found is rewritten; a reply with none
  // of them is returned with its ids unchanged.
  for (const char* s2c : {"s2c", "s_2c"}) {
    for (const char* name : {"acc_list", "accList"}) {
      if (codec::JsonValue* list = child(child(child(&document, "data"), s2c), name)) rewrite_ids(*list);
    }
  }
  return codec::to_json_text(document);
}

boost::asio::awaitable<void> futu_account_followup(App& app) {
  // An unset service means there is nothing to rehydrate. A failure is only logged, because the
  // request has already been given its reply by a separate path.
  if (!app.services().live_session_rehydrate) co_return;
  std::string failure;
  try {
    (void)co_await app.services().live_session_rehydrate(app);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) log::warn("live_session_rehydrate after Futu connect failed: " + failure);
}

boost::asio::awaitable<std::string> request_futu_account(App& app, std::shared_ptr<AppState> state) {
  const CommandBytes command = futu_plain_command(futu_cmd_type::kGetAccList, 0);
  // A view into `command`, which lives in the coroutine's frame and so outlasts the pool task that
  // sends it.
  const std::span<const std::byte> bytes(command.data(), command.size());
  ActivityGuard activity(app, "futu", "sync_cmd");
  AppState& s = *state;
  AppRuntime& runtime = app.runtime();

  auto checked = check_bridge_command(BridgeSchema::Futu, bytes);
  if (!checked) {
    co_await log_futu_event(s, "REQUEST_DECODE_ERROR", checked.error());
    throw AppError(checked.error());
  }
  co_await log_futu_event(s, "REQUEST",
                          "type=" + checked->type_text + " timeout_ms=Some(" + std::to_string(kFutuReplyWait.count()) +
                              ") " + preview_bytes(bytes));

  std::uint16_t pub_port = kFutuDefaultPubPort;
  {
    auto held = co_await state->futu_pub_port.lock();
    if (*held) pub_port = **held;
  }
  // Declared after the activity, so that it closes before the activity ends.
  auto listen = [pub_port] {
    // The subscription is made before the command goes out, because a publisher drops messages for
    // which it has no subscriber yet.
    Listening out;
    out.subscriber = Socket::open(SocketKind::Subscriber, out.status);
    if (!out.status.ok()) {
      out.failed = "create SUB socket failed: ";
      return out;
    }
    if (out.status = out.subscriber.connect("tcp://localhost:" + std::to_string(pub_port)); !out.status.ok()) {
      out.failed = "connect SUB socket pub_port=" + std::to_string(pub_port) + " failed: ";
      return out;
    }
    if (out.status = out.subscriber.subscribe("futu:sync"); !out.status.ok())
      out.failed = "subscribe futu:sync failed: ";
    return out;
  };
  // Named, as every task handed to the pool here: this compiler relocates
  // a lambda made inside the co_await bitwise.
  Listening listening = co_await runtime.blocking().run(std::move(listen));
  if (!listening.status.ok()) co_await fail_with(s, listening.failed, listening.status.text());
  co_await pause(kFutuSubscriptionSettle);
  if (ZmqStatus set = listening.subscriber.set_receive_timeout(kFutuReplyWait); !set.ok()) {
    co_await fail_with(s, "set timeout failed: ", set.text());
  }

  {
    // The lock is held until the acknowledgement is in. A request socket must alternate send and
    // receive, so another command slipping in between would break the exchange.
    auto socket = co_await state->futu_cmd_socket.lock();
    if (!socket->has_value()) throw AppError("Futu service not connected");
    Socket& cmd = **socket;
    auto exchange = [&cmd, bytes] {
      Acknowledged out;
      if (out.status = cmd.set_send_timeout(kFutuCommandWait); !out.status.ok()) return out;
      if (out.status = cmd.set_receive_timeout(kFutuCommandWait); !out.status.ok()) return out;
      out.status = cmd.send_frame(bytes);
      if (!out.status.ok()) return out;
      out.sent = true;
      out.status = cmd.receive_message(out.frames);
      return out;
    };
    Acknowledged acknowledged = co_await runtime.blocking().run(std::move(exchange));
    if (!acknowledged.status.ok()) {
      const std::string text = acknowledged.status.text();
      // A request socket that sent but got no answer refuses the next send, hence the fresh one.
      // This has to come before fail_with, which throws, and the error text is taken first so that
      // the original failure is reported.
      co_await replace_futu_command_socket(s, *socket);
      co_await fail_with(s, acknowledged.sent ? "recv ack failed: " : "send command failed: ", text);
    }
    // A message without frames becomes an empty acknowledgement, which is then rejected as not
    // "OK".
    const std::string frame = acknowledged.frames.empty() ? std::string() : acknowledged.frames.front();
    co_await log_futu_event(s, "ACK", preview_bytes(std::as_bytes(std::span<const char>(frame.data(), frame.size()))));
    const std::string ack(zir::bridge::trim_unicode_space(zir::bridge::utf8_lossy(frame)));
    // The socket is kept here: the rejection completed its send and receive pair, so it can take
    // the next command.
    if (ack != "OK") co_await fail_with(s, "", "Futu command rejected by sidecar: " + ack);
  }

  // One fixed deadline serves the whole loop. If a foreign reply arrives after 3 s, the next
  // receive has 2 s left, not another 5, so busy traffic on the topic cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + kFutuReplyWait;
  Reply reply;
  for (;;) {
    auto receive = [&subscriber = listening.subscriber, deadline] {
      Reply out;
      out.status = subscriber.receive_message_until(out.frames, deadline);
      return out;
    };
    reply = co_await runtime.blocking().run(std::move(receive));
    if (!reply.status.ok()) co_await fail_with(s, "recv response failed: ", reply.status.text());
    // A message that is too short also leaves the loop, to be refused just below rather than
    // skipped.
    if (reply.frames.size() < 2 || !answers_another_request(reply.frames[1])) break;
  }
  if (reply.frames.size() < 2) co_await fail_with(s, "", "Invalid message format");
  const std::string topic = zir::bridge::utf8_lossy(reply.frames[0]);
  const std::string payload = zir::bridge::utf8_lossy(reply.frames[1]);
  co_await log_futu_event(s, "RESPONSE",
                          "topic=" + topic + " bytes=" + std::to_string(payload.size()) + " body=" + payload);
  listening.subscriber.close();

  // Done before the status is emitted, so a payload that cannot be read throws without announcing
  // "connected".
  std::string rewritten = futu_account_ids_as_strings(payload);
  emit_status(app, "futu", "connected");
  app.runtime().spawn("futu account follow-up", futu_account_followup(app));
  co_return rewritten;
}

}  // namespace quenlor::app
