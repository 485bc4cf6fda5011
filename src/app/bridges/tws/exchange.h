#pragma once
// The application's synchronous TWS exchange: one command on the command
// socket of the running twslink, its text acknowledgement, then the next
// message twslink publishes on "ibtws:sync", returned as it came.
//
// In order: the activity "sync_cmd" of "tws" for the whole call; the
// sync-command lock (AppState::tws_lock: one exchange at a time in the
// application); the check (bridge_commands.h): a refusal logs
// "REQUEST_DECODE_ERROR {text}" and fails with the text; a command that can
// move money (PlaceOrder, CancelOrder, ReqFuturesMarginPreview) is refused
// after the check, "ERROR {text}", with
//   "TWS command type {type} is not allowed through run_tws_sync_cmd; orders go through live sessions"
// since orders pass only through the live sessions' gates (and this
// socket never carries the launch token); then "REQUEST type={type}
// timeout_ms={Some(n)|None} {preview}"; a subscriber on
// "tcp://localhost:{publish port}" (8001 while none is recorded) to
// "ibtws:sync", 80 ms for the subscription to reach twslink; under the
// command-socket lock the command and its acknowledgement ("ACK {text}",
// trimmed; anything but "OK" fails "TWS command rejected by sidecar:
// {text}"); then the reply ("RESPONSE topic={t} bytes={n} body={payload}").
//
// Waits: the acknowledgement the time-out given, else 8000 ms; the reply
// the time-out given, else 15000 ms; a time-out above kMaxSyncTimeoutMs
// waits that long (a time-out is a bound, never a wait without end).
//
// The engine's TWS client speaks to the same bridge on the same topic, and
// the replies carry no request id: the exchange takes the client's sync
// turn too (tws_link.h), from the subscription to the reply, so neither can
// take the other's reply.
//
// A command socket whose send or receive failed is left in a state that
// refuses the next send: it is replaced by a fresh one (same port, same
// time-outs) before the error is returned.
//
// Failure texts (the event-log line in brackets, phase ERROR):
//   the check's text                                   [REQUEST_DECODE_ERROR]
//   the money refusal above                            [its text]
//   "{zmq}"  [create SUB socket failed: | connect SUB socket pub_port=P failed: |
//             subscribe ibtws:sync failed: | set timeout failed: | set cmd rcv timeout failed: |
//             set cmd snd timeout failed: | send command failed: ]
//   "TWS cmd socket is not initialized (service not connected?)"   [none]
//   "{recv}" [recv ack failed: | recv topic failed: | recv payload failed: ]
//       recv: "Operation timed out" for a wait that ran out, else ZeroMQ's text
//   "TWS command rejected by sidecar: {ack}"           [the same]
//   "TWS topic was not valid UTF-8: {e}", "TWS message was not valid UTF-8: {e}"   [the same]
// Event-log lines go to the TWS event log (the twslink sidecar log) and are
// skipped while no path is recorded; they never fail the exchange.
//
// Errors: AppError with the texts above. This header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/bridges/bridge_commands.h"
#include "common/result.h"
#include "zir/bridge/zmq_socket.h"

namespace quenlor::app {

class App;
struct AppState;

inline constexpr std::uint16_t kTwsDefaultPubPort = 8001;
inline constexpr std::chrono::milliseconds kTwsAckWait{8000};
inline constexpr std::chrono::milliseconds kTwsReplyWait{15000};
inline constexpr std::chrono::milliseconds kSubscriptionSettle{80};
inline constexpr std::uint64_t kMaxSyncTimeoutMs = 300000;

// The acknowledgement's and the reply's waits of a time-out (see above).
struct TwsSyncWaits {
  std::chrono::milliseconds ack;
  std::chrono::milliseconds reply;
};
TwsSyncWaits tws_sync_waits(std::optional<std::uint64_t> timeout_ms);

boost::asio::awaitable<std::string> run_tws_sync_cmd(App& app, std::shared_ptr<AppState> state, CommandBytes command,
                                                     std::optional<std::uint64_t> timeout_ms);

// "{phase} {message}" to the TWS event log, when its path is recorded.
boost::asio::awaitable<void> log_tws_event(AppState& state, std::string_view phase, std::string_view message);

// A request socket on "tcp://localhost:{port}" with the command socket's
// time-outs (kTwsAckWait both ways); the ZeroMQ text of the step that failed.
Result<zir::bridge::Socket, std::string> open_tws_command_socket(std::uint16_t cmd_port);

// The slot's socket (its lock held by the caller) replaced by a fresh one
// on the recorded command port, or emptied when none is recorded or the
// fresh one cannot be made ("TWS command socket could not be replaced: {e}"
// logged): a request socket whose send or receive failed refuses every
// later send.
boost::asio::awaitable<void> replace_tws_command_socket(AppState& state, std::optional<zir::bridge::Socket>& slot);

}  // namespace quenlor::app
