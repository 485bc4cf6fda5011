#pragma once
// The realtime tick streams of the views: subscribe and unsubscribe, the
// registry under management, and its part in a bridge's take-down and the
// application's exit.
//
//   subscribe_realtime_bars {args}              -> null   (args: subscribe_args.h)
//   unsubscribe_realtime_bars {subscriptionId}  -> null
//   events "realtime:tick" (tick_events.h)
//
// Subscribe, in order; a failure registers nothing and leaves no reader:
//   1. the id held (stream_state.h: "Subscription '{id}' already active",
//      "too many realtime subscriptions (64); unsubscribe one first");
//   2. a live request id (zir/market/request_ids.h) and a stop flag;
//   3. "tws": the canonical arguments and the tick-by-tick command
//      (subscribe_args.h, their texts); on the TWS command socket ("TWS cmd
//      socket is not initialized (service not connected?)" without one) the
//      command and one reply within 8000 ms each way, which must be "OK"
//      trimmed ("TWS realtime subscription command rejected by sidecar:
//      {reply}"); the publish port ("TWS pub port not available"); the TWS
//      reader;
//      "futu": the quote subscription command ("futu_code is required for
//      Futu subscriptions"); on the Futu command socket ("Futu service not
//      connected") the same within 5000 ms ("Futu realtime subscription
//      command rejected by sidecar: {reply}"); the publish port ("Futu pub
//      port not available"); the Futu reader;
//      anything else: "Unknown provider: {provider}";
//   4. the handle registered under the id.
// A reader thread that cannot start fails "failed to start realtime
// reader: {reason}", the TWS subscription cancelled at the bridge first. A
// subscription the bridge accepted is not withdrawn when a later step
// fails otherwise. A failed send or receive fails with ZeroMQ's text, and
// the command socket is replaced by a fresh one.
//
// Unsubscribe: the handle taken out (an unknown id: null, nothing sent) and
// its reader told to stop; "futu": "Futu subscription '{id}' cancelled
// (listener stopped)" (info), nothing sent (the bridge's own quote
// subscription stays); "tws": CancelTickByTickData of its request id on the
// TWS command socket (none: null, nothing sent), the reply "OK" trimmed or
// "TWS realtime cancel command rejected by sidecar: {reply}". The
// subscription is gone in every case.
//
// install_realtime: the registry managed at set-up, its readers' events to
// the views; AppServices::cancel_realtime_subscriptions (a bridge stopped
// or ended); at exit (ExitPhase::realtime_streams) every subscription
// stopped and the readers waited for, at most kReaderExitWait; once the
// runtime stops no reader emits again.
//
// `quenlor dev bridge-commands` gains (realtime_bridge_commands_dev_op):
//   {"op":"tick_payload","reqId":N,"args":ARGS,"meta"?:TERMS} -> {"bytes":[...],"text":T} or {"error":E}
//   {"op":"canonical","args":ARGS} -> {"args":ARGS,"meta":TERMS|null} or {"error":E}
// ARGS as subscribe_realtime_bars takes them, TERMS the futures terms
// (subscribe_args.h, TickFuturesTerms), T the command's flatc JSON; the
// canonical form reads the current symbol index.
//
// Errors: AppError with the texts above. This header brings in Boost.Asio.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/realtime/subscribe_args.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;
struct AppState;
struct AppServices;
class CommandRegistry;
class RealtimeStreamState;

inline constexpr std::chrono::milliseconds kReaderExitWait{2500};

boost::asio::awaitable<void> subscribe_realtime_bars(App& app, std::shared_ptr<AppState> state,
                                                     std::shared_ptr<RealtimeStreamState> registry, SubscribeArgs args);
boost::asio::awaitable<void> unsubscribe_realtime_bars(App& app, std::shared_ptr<AppState> state,
                                                       std::shared_ptr<RealtimeStreamState> registry,
                                                       std::string subscription_id);

void install_realtime(AppServices& services, CommandRegistry& commands);

// The bridge-commands developer operations with the two above added.
codec::JsonValue realtime_bridge_commands_dev_op(const codec::JsonValue& line);

}  // namespace quenlor::app
