#pragma once
// The Futu account request: the application's own synchronous exchange
// with futulink (GetAccList on the command socket, the reply on
// "futu:sync"), the rewriting of its account ids, and what follows a reply.
//
// request_futu_account, in order, every step a line of the Futu log
// (log_futu_event; none while no log path is recorded):
//   1. GetAccList with request id 0; the activity "sync_cmd" of "futu" from
//      here on, ended once whatever way the call ends, after its
//      subscriber has closed;
//   2. the command check (bridge_commands.h): a refusal logs
//      "REQUEST_DECODE_ERROR {text}" and fails with the text;
//   3. "REQUEST type=GetAccList timeout_ms=Some(5000) {preview}";
//   4. a subscriber on "tcp://localhost:{publish port}" (8003 while none is
//      recorded) to "futu:sync", 80 ms for the subscription to reach
//      futulink, a receive time-out of 5000 ms;
//   5. under the command-socket lock (none: "Futu service not connected"),
//      the command and futulink's acknowledgement, each within the socket's
//      5000 ms ("ACK {preview}"); an acknowledgement other than "OK"
//      (trimmed) fails "Futu command rejected by sidecar: {ack}" at once
//      rather than waiting out a reply that will not come;
//   6. the reply: the first message on "futu:sync" within 5000 ms of the
//      subscription's time-out that is not plainly another request's (a
//      JSON object whose "req_id" is a number other than 0 is passed over:
//      the engine's client replies on the same topic); fewer than two
//      frames fail "Invalid message format"; "RESPONSE topic={t}
//      bytes={n} body={payload}" (both decoded as UTF-8, bad bytes
//      replaced);
//   7. the payload rewritten by futu_account_ids_as_strings (its failure
//      is the command's, and nothing more happens);
//   8. "app-status:futu" "connected", the follow-up started (not waited
//      for), and the rewritten text as the reply.
// ZeroMQ failures fail with ZeroMQ's own text ("Resource temporarily
// unavailable" for a wait that ran out), each after an "ERROR" line:
// "create SUB socket failed: {e}", "connect SUB socket pub_port={p} failed:
// {e}", "subscribe futu:sync failed: {e}", "set timeout failed: {e}",
// "send command failed: {e}", "recv ack failed: {e}", "recv response
// failed: {e}". A command socket whose send or receive failed is replaced
// by a fresh one.
//
// futu_account_ids_as_strings: the reply read as one JSON document (the
// reader's text on failure, "... at line L column C"); in each of
// /data/s2c/acc_list, /data/s2c/accList, /data/s_2c/acc_list and
// /data/s_2c/accList that is an array, every object's "acc_id" and "accID"
// that is a non-negative integer becomes a string of its digits (ids above
// 2^53 would lose digits in the web view's numbers); the document written
// back as compact JSON, members in their order.
//
// futu_account_followup: live_session_rehydrate once; its failure logged
// (warning) "live_session_rehydrate after Futu connect failed: {e}".
//
// Errors: AppError with the texts above. This header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quenlor::app {

class App;
struct AppState;

inline constexpr std::uint16_t kFutuDefaultPubPort = 8003;
inline constexpr std::chrono::milliseconds kFutuReplyWait{5000};
inline constexpr std::chrono::milliseconds kFutuSubscriptionSettle{80};

boost::asio::awaitable<std::string> request_futu_account(App& app, std::shared_ptr<AppState> state);

// Throws AppError with the reader's text.
std::string futu_account_ids_as_strings(std::string_view reply);

// "{phase} {message}" to the Futu log, when its path is recorded.
boost::asio::awaitable<void> log_futu_event(AppState& state, std::string_view phase, std::string_view message);

boost::asio::awaitable<void> futu_account_followup(App& app);

}  // namespace quenlor::app
