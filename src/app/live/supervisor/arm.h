#pragma once
// live_session_arm: an open chart session turned, in place and without
// restarting its loop, into a paper-live or live trading session ({"run_id"}
// on success, then "live-session-status" {"run_id","status":"running"}).
// It passes the gates of a live session start (account, Live eligibility,
// universe and account exclusivity, buying power) before anything is
// written; the run record is then prepared under the run's LiveRunClaim and
// handed to the session's loop with the armed state (the claim with it).
// Until the loop has acknowledged and the registry record is updated, a
// PendingArmRecord rolls the prepared record back (marks the run completed,
// "Rolled back a prepared live run because the Grafyn monitor was not
// armed"); the session itself is never stopped by a failed arm.
//
// Waits: the monitor's readiness 30 s (polled every 50 ms), the activation
// slot (the arm guard, shared with session starts) 10 s, the account
// snapshot the broker-call limit ("brokerTimeoutSeconds", default 30),
// delivery and acknowledgement of the Arm control together 5 s.
//
// Texts of its own, in the order of the stages that give them ({id} the run
// id; "grafyn monitor unavailable: session {id} ..." for the session's state):
//   "no grafyn session with run_id={id}; open the chart first"
//   "session is already armed for trading"
//   "... is not running"
//   the chart's recorded preparation error
//   "session is not a Grafyn monitor and cannot be armed in place"
//   "arm timeframe does not match the open Grafyn session (requested {a}, chart {b})"
//   "swing live requires a broker data provider; the connected IB TWS or futulink has not attached to this Grafyn yet"
//   "... stopped before it was ready", "... entered {Status}", the chart's market wait reason,
//   "... did not finish initializing within 30 seconds"
//   "live activation is busy with another chart; retry after 10 seconds"
//   "... was replaced while arming", "... changed while arming; retry"
//   "strategy is not live-eligible: {failure | reasons}"                   (Live)
//   "PaperLive and Live require a backtest baseline for confidence scoring"
//   "could not map every chart ticker to the selected execution provider"
//   "daily swing execution requires at least one ticker"
//   "selected execution provider does not match the Grafyn monitor's {Venue} venue; reopen the daily chart with the selected broker so venue deadlines remain safe"
//   "Provider '{p}' does not implement broker account/order commands"
//   "account snapshot failed: {error}", "account snapshot timed out after {n} seconds"
//   "... did not accept the arm within 5 seconds", "... stopped before accepting the arm"
//   "... did not acknowledge the arm within 5 seconds", "... stopped during the arm handshake"
//   "... disappeared after arming"
// and those of the checks it calls, as they are. Ten info lines mark the
// stages ("Live session arm requested" ... "Live session arm completed"),
// each with run_id and, after the first, elapsed_ms.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/live_session_start.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

// The rollback guard of a prepared run record.
class PendingArmRecord {
 public:
  PendingArmRecord(std::filesystem::path store, std::string run_id)
      : store_(std::move(store)), run_id_(std::move(run_id)) {}
  PendingArmRecord(const PendingArmRecord&) = delete;
  PendingArmRecord& operator=(const PendingArmRecord&) = delete;
  // Rolls back unless committed or rolled back already (blocking).
  ~PendingArmRecord();

  void commit() noexcept { committed_ = true; }
  bool committed() const noexcept { return committed_; }
  // Marks the run completed; logged, never thrown. Blocking.
  void roll_back();

 private:
  std::filesystem::path store_;
  std::string run_id_;
  bool committed_ = false;
};

boost::asio::awaitable<codec::JsonValue> live_session_arm(App& app, AppState& state, std::string run_id,
                                                          codec::JsonValue params, LiveProviderResolver resolver = {});

// "live_session_arm" {runId, params}.
void install_live_session_arm(CommandRegistry& commands);

}  // namespace quenlor::app
