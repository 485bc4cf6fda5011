/*
 * Opens and closes live tick streams on request. Subscribing reserves the id, has the bridge
 * accept a command, starts a reader thread and commits its handle to the registry; unsubscribing
 * takes the handle out and raises its stop flag. Bridge commands go through command_reply, which
 * holds the lock of the shared command socket for a whole exchange and does the blocking part on
 * the runtime's pool. install_realtime ties the registry to set-up, bridge take-down and exit, and
 * binds both commands.
 */
#include "app/realtime/realtime_commands.h"

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "app/bridges/bridge_commands_dev.h"
#include "app/bridges/futu/service.h"
#include "app/bridges/tws/exchange.h"
#include "app/commands/binder.h"
#include "app/realtime/readers.h"
#include "app/realtime/stream_state.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/zmq_socket.h"
#include "zir/market/request_ids.h"

namespace quenlor::app {
namespace realtime_commands_detail {

using zir::bridge::Socket;
using zir::bridge::ZmqStatus;

using SocketSlot = AsyncLocked<std::optional<Socket>>;
using ReplaceSocket = boost::asio::awaitable<void> (*)(AppState&, std::optional<Socket>&);

// The views, as the readers see them.
class AppTickSink final : public TickSink {
 public:
  // The App is only borrowed, so the registry's outlet must be cut before the App goes away.
  explicit AppTickSink(App& app) : app_(app) {}
  std::optional<std::string> emit(std::string_view event, const codec::JsonValue& payload) override {
    return app_.emit(event, payload);
  }

 private:
  App& app_;
};

// Carries a failure back from the pool as a value, so that the socket can be replaced in the
// coroutine.
struct Exchanged {
  ZmqStatus status;
  std::vector<std::string> frames;
};

// The trimmed reply (bad UTF-8 replaced) to one command on the slot's
// socket, each way within `wait`; nothing when the slot is empty. A failed
// send or receive replaces the socket and fails with ZeroMQ's text.
boost::asio::awaitable<std::optional<std::string>> command_reply(App& app, AppState& state, SocketSlot& slot,
                                                                 const CommandBytes& command,
                                                                 std::chrono::milliseconds wait,
                                                                 ReplaceSocket replace) {
  // The lock lasts until this coroutine ends, across the wait on the pool, so two commands cannot
  // mix their sends and replies on one socket.
  auto socket = co_await slot.lock();
  if (!socket->has_value()) co_return std::nullopt;
  Socket& held = **socket;
  // Named, as every task handed to the pool here: this compiler relocates
  // a lambda made inside the co_await bitwise.
  auto exchange = [&held, &command, wait] {
    // The references stay valid because this coroutine's frame, and the caller's full expression
    // holding the command, outlast the awaited task.
    Exchanged out;
    // Both limits are set on each exchange, so a freshly replaced socket needs no set-up of its
    // own. They apply separately: a wait of 8000 ms can take up to about 16 seconds in all.
    if (out.status = held.set_send_timeout(wait); !out.status.ok()) return out;
    if (out.status = held.set_receive_timeout(wait); !out.status.ok()) return out;
    if (out.status = held.send_frame({command.data(), command.size()}); !out.status.ok()) return out;
    out.status = held.receive_message(out.frames);
    return out;
  };
  Exchanged exchanged = co_await app.runtime().blocking().run(std::move(exchange));
  if (!exchanged.status.ok()) {
    // After a failed exchange, send and reply may be out of step on this socket. It is replaced
    // while the lock is still held, so the next command cannot pick up the old one.
    co_await replace(state, *socket);
    throw AppError(exchanged.status.text());
  }
  // A reply without frames becomes an empty string, not nullopt: callers then report a rejection
  // rather than a missing socket.
  const std::string frame = exchanged.frames.empty() ? std::string() : exchanged.frames.front();
  co_return std::string(zir::bridge::trim_unicode_space(zir::bridge::utf8_lossy(frame)));
}

// Copies the port out and lets the lock go on return, so a reader keeps the port it was started
// with.
boost::asio::awaitable<std::optional<std::uint16_t>> port_of(AsyncLocked<std::optional<std::uint16_t>>& slot) {
  auto held = co_await slot.lock();
  co_return *held;
}

// The TWS cancel of a request id; its failures only logged (the caller
// reports its own).
boost::asio::awaitable<void> withdraw_tws(App& app, AppState& state, std::int32_t req_id) {
  // Failures are gathered here and not thrown, so that the caller's own error is the one reported.
  // An empty socket slot counts as nothing to withdraw.
  std::string failure;
  try {
    const auto reply = co_await command_reply(app, state, state.tws_cmd_socket, tws_tick_cancel_command(req_id),
                                              kTwsAckWait, replace_tws_command_socket);
    if (reply && *reply != "OK") failure = "TWS realtime cancel command rejected by sidecar: " + *reply;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) log::warn("TWS realtime subscription could not be withdrawn: " + failure);
}

codec::JsonValue bytes_json(const CommandBytes& bytes) {
  codec::JsonValue list = codec::JsonValue::array();
  // std::byte converts without a sign, so 0xFF is listed as 255.
  for (const std::byte b : bytes) list.push_back(static_cast<int>(b));
  return list;
}

SubscribeArgs args_of_line(const codec::JsonValue& line) {
  const auto found = line.find("args");
  if (found == line.end()) throw std::invalid_argument("`args` must be the subscription's arguments");
  return codec::read_json_value<SubscribeArgs>(codec::JsonValue(*found));
}

codec::JsonValue error_line(std::string text) {
  codec::JsonValue out = codec::JsonValue::object();
  out["error"] = std::move(text);
  return out;
}

}  // namespace realtime_commands_detail

using namespace realtime_commands_detail;

// Registry and state are taken by value: this frame keeps them alive across every suspension, and
// the reservation points back at the registry without owning it.
boost::asio::awaitable<void> subscribe_realtime_bars(App& app, std::shared_ptr<AppState> state,
                                                     std::shared_ptr<RealtimeStreamState> registry,
                                                     SubscribeArgs args) {
  // Taken before the first suspension, so a second call with the same id fails at once even while
  // this one waits for the bridge. Any throw below destroys the reservation and frees the id.
  RealtimeStreamState::Reservation reservation = registry->reserve(args.subscription_id, args.provider);
  const std::int32_t req_id = zir::next_live_req_id();
  SubscriptionHandle handle;
  handle.provider = args.provider;
  // One flag shared by the handle and the reader's context: raising it through the registry is
  // what ends the thread.
  handle.stop = std::make_shared<std::atomic<bool>>(false);
  handle.req_id = req_id;
  ReaderContext context;
  // Readers get the registry's outlet, not the sink behind it, so one detach cuts them all off.
  context.sink = registry->outlet();
  context.gauge = registry->gauge();
  context.subscription_id = args.subscription_id;
  context.stop = handle.stop;
  context.req_id = req_id;

  if (args.provider == "tws") {
    // The symbol index is read from the disk.
    auto canonicalize = [args] { return canonical_tws_tick_args(args); };
    auto canonical = co_await app.runtime().blocking().run(std::move(canonicalize));
    if (!canonical) throw AppError(canonical.error());
    // The request id sent here is also given to the reader's filter and to the later cancel
    // command, so all three must agree.
    auto payload = tws_tick_subscription_payload(req_id, canonical->args, canonical->meta);
    if (!payload) throw AppError(payload.error());
    const auto reply = co_await command_reply(app, *state, state->tws_cmd_socket, payload.value(), kTwsAckWait,
                                              replace_tws_command_socket);
    if (!reply) throw AppError("TWS cmd socket is not initialized (service not connected?)");
    if (*reply != "OK") throw AppError("TWS realtime subscription command rejected by sidecar: " + *reply);
    // The reader starts only after the bridge's "OK", so a rejected command leaves no thread to
    // stop.
    const auto pub = co_await port_of(state->tws_pub_port);
    if (!pub) throw AppError("TWS pub port not available");
    context.pub_port = *pub;
    auto thread = subscribe_tws(*registry, context);
    if (!thread) {
      // The bridge has already accepted this request id, so it is cancelled there before the error
      // is thrown.
      co_await withdraw_tws(app, *state, req_id);
      throw AppError("failed to start realtime reader: " + thread.error());
    }
    handle.thread = std::move(thread).value();
  } else if (args.provider == "futu") {
    auto command = futu_rt_subscription_command(req_id, args);
    if (!command) throw AppError(command.error());
    const auto reply = co_await command_reply(app, *state, state->futu_cmd_socket, command.value(), kFutuCommandWait,
                                              replace_futu_command_socket);
    if (!reply) throw AppError("Futu service not connected");
    if (*reply != "OK") throw AppError("Futu realtime subscription command rejected by sidecar: " + *reply);
    const auto pub = co_await port_of(state->futu_pub_port);
    if (!pub) throw AppError("Futu pub port not available");
    context.pub_port = *pub;
    // Dereferenced without a check: this relies on futu_rt_subscription_command having refused
    // arguments without a code.
    context.futu_code = *args.futu_code;
    // The market, "US" by default, only appears in the reader's start message; the filter works by
    // code.
    context.futu_market = args.futu_market.value_or("US");
    auto thread = subscribe_futu(*registry, context);
    if (!thread) throw AppError("failed to start realtime reader: " + thread.error());
    handle.thread = std::move(thread).value();
  } else {
    throw AppError("Unknown provider: " + args.provider);
  }
  // Kept apart because commit may move the handle away, and the catch block still needs the flag.
  const StopFlag stop = handle.stop;
  try {
    // Throws when the subscription was cancelled during the waits above, for instance by a bridge
    // stopping before its reply came.
    reservation.commit(handle);
  } catch (...) {
    // The reader already runs but no registry entry leads to it, so this flag is the only way left
    // to end it.
    stop->store(true, std::memory_order_release);
    throw;
  }
}

boost::asio::awaitable<void> unsubscribe_realtime_bars(App& app, std::shared_ptr<AppState> state,
                                                       std::shared_ptr<RealtimeStreamState> registry,
                                                       std::string subscription_id) {
  // Taken out first, so the id is free again even if the cancel below fails. A subscription still
  // being set up has no handle yet and is treated as unknown.
  std::optional<SubscriptionHandle> handle = registry->remove(subscription_id);
  if (!handle) co_return;
  // The reader is not waited for: dropping the handle detaches its thread, which sees the flag
  // after its current receive.
  handle->stop->store(true, std::memory_order_release);
  if (handle->provider == "futu") {
    log::info("Futu subscription '" + subscription_id + "' cancelled (listener stopped)");
    co_return;
  }
  if (handle->provider != "tws") co_return;
  const auto reply = co_await command_reply(app, *state, state->tws_cmd_socket, tws_tick_cancel_command(handle->req_id),
                                            kTwsAckWait, replace_tws_command_socket);
  // A missing reply means there was no command socket, which counts as success.
  if (reply && *reply != "OK") throw AppError("TWS realtime cancel command rejected by sidecar: " + *reply);
}

void install_realtime(AppServices& services, CommandRegistry& commands) {
  services.manage_at_setup.push_back([](App& app) {
    auto registry = std::make_shared<RealtimeStreamState>(std::make_shared<AppTickSink>(app));
    // No reader speaks to the application once its runtime has stopped.
    app.runtime().at_stop([weak = std::weak_ptr(registry)] {
      if (auto held = weak.lock()) {
        held->cancel_all();
        // Waits for an emission in progress; later ones are refused instead of reaching the App.
        held->detach_outlet();
      }
    });
    app.manage(std::move(registry));
  });
  services.cancel_realtime_subscriptions = [](App& app, std::string_view provider) {
    // The registry is looked up at call time, and a bridge stopped before it is managed has
    // nothing to cancel.
    if (auto registry = app.try_state<RealtimeStreamState>()) registry->cancel_all_for_provider(provider);
  };
  services.exit_participants.push_back(
      {ExitPhase::realtime_streams, "realtime streams", [](App& app) -> boost::asio::awaitable<void> {
         auto registry = app.try_state<RealtimeStreamState>();
         if (!registry) co_return;
         // The flags go up before the wait, as the readers would otherwise have no reason to end.
         registry->cancel_all();
         const std::shared_ptr<ReaderGauge> gauge = registry->gauge();
         // wait_idle blocks its thread, hence the pool. The 2500 ms leave room for a reader that
         // has just entered a 1000 ms receive and still has a message to handle.
         auto wait = [gauge] { return gauge->wait_idle(kReaderExitWait); };
         const bool ended = co_await app.runtime().blocking().run(std::move(wait));
         if (!ended) log::warn("realtime readers still running at exit", {{"count", gauge->running()}});
         // Done even when the wait ran out, so a reader still running can no longer emit.
         registry->detach_outlet();
       }});

  // The lambdas capture nothing: a coroutine's captures live in the lambda object, not in its
  // frame, and could be gone after a suspension.
  bind_async(
      commands, "subscribe_realtime_bars",
      [](CommandContext& call, std::shared_ptr<AppState> state, std::shared_ptr<RealtimeStreamState> registry,
         SubscribeArgs args) -> boost::asio::awaitable<void> {
        co_await subscribe_realtime_bars(call.app(), std::move(state), std::move(registry), std::move(args));
      },
      managed<AppState>("state"), managed<RealtimeStreamState>("rtState"), arg<SubscribeArgs>("args"));
  bind_async(
      commands, "unsubscribe_realtime_bars",
      [](CommandContext& call, std::shared_ptr<AppState> state, std::shared_ptr<RealtimeStreamState> registry,
         std::string id) -> boost::asio::awaitable<void> {
        co_await unsubscribe_realtime_bars(call.app(), std::move(state), std::move(registry), std::move(id));
      },
      managed<AppState>("state"), managed<RealtimeStreamState>("rtState"), arg<std::string>("subscriptionId"));
}

// An op that is missing or not a string gives an empty name and, like any other unmatched name,
// goes on to bridge_commands_dev_op.
codec::JsonValue realtime_bridge_commands_dev_op(const codec::JsonValue& line) {
  const auto op = line.find("op");
  const std::string name = op != line.end() && op->is_string() ? op->get<std::string>() : std::string();
  if (name == "tick_payload") {
    const auto id = line.find("reqId");
    // The range is checked in 64 bits before narrowing, so 2147483648 is refused instead of
    // wrapping to a negative id.
    if (id == line.end() || !id->is_number_integer() || id->get<std::int64_t>() < INT32_MIN ||
        id->get<std::int64_t>() > INT32_MAX) {
      throw std::invalid_argument("`reqId` must be a 32-bit integer");
    }
    const SubscribeArgs args = args_of_line(line);
    std::optional<zir::FuturesMeta> meta;
    if (const auto terms = line.find("meta"); terms != line.end() && !terms->is_null()) {
      meta = futures_meta_of(codec::read_json_value<TickFuturesTerms>(codec::JsonValue(*terms)));
    }
    // The arguments are used as given; the canonical step has an op of its own, so each can be
    // tried alone.
    auto payload = tws_tick_subscription_payload(static_cast<std::int32_t>(id->get<std::int64_t>()), args, meta);
    if (!payload) return error_line(payload.error());
    codec::JsonValue out = codec::JsonValue::object();
    out["bytes"] = bytes_json(payload.value());
    out["text"] = command_text(BridgeSchema::Tws, {payload->data(), payload->size()});
    return out;
  }
  if (name == "canonical") {
    auto canonical = canonical_tws_tick_args(args_of_line(line));
    if (!canonical) return error_line(canonical.error());
    codec::JsonValue out = codec::JsonValue::object();
    out["args"] = codec::to_json_value(canonical->args);
    // Missing terms are written as null, so the key is there either way.
    out["meta"] = canonical->meta ? codec::to_json_value(tick_futures_terms(*canonical->meta)) : codec::JsonValue();
    return out;
  }
  return bridge_commands_dev_op(line);
}

}  // namespace quenlor::app
