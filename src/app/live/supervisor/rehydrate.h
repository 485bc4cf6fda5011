#pragma once
// live_session_rehydrate: the orphaned runs of the live-run file (not a
// session of this process, neither Halted nor Completed), each settled
// against the brokerages the application reaches (the shared TWS, then
// Futu provider). Per run and matching brokerage (no account on either
// side, or the same text), through a freshly restored handler:
//   a Live run with live orders whose book still holds run-owned positions
//   or working run-owned orders is kept for takeover (its checkpoint
//   offered for storing, never flattened);
//   otherwise the run-owned wind-down resolves its pending closes, and a run
//   settled on every matching brokerage is marked Completed.
// A run that cannot be settled stays as it is, its reasons reported, for a
// later call. Reports, in run order:
//   {"run_id","execution_mode","allocated_capital","started_at",
//    "flatten_actions","recovered","awaiting_takeover","errors"}
// Reasons:
//   "live run RUN is in use by another process"    (its claim is held elsewhere)
//   "account snapshot failed: E"                   (limit: "timed out after 30 seconds")
//   "durable execution ownership is missing; manual reconciliation required"
//   "could not read the run's broker book: E"
//   "run-owned close is pending broker confirmation; no duplicate close submitted"
//   "run-owned recovery incomplete: E"
//   "no connected brokerage matched the persisted account"
// Rehydrations run one at a time in the process, each run under its
// LiveRunClaim, so no two restore handlers from one checkpoint. A run with
// wind-down actions emits "broker-book-updated" {"run_id"}. An unreadable
// live-run file, a handler refused, or a Completed mark that cannot be
// written ends the call with that text.
//
// This header brings in Boost.Asio.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_mutex.h"
#include "common/codec/json_value_codec.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

struct RehydrateOptions {
  std::optional<std::filesystem::path> runs_file;  // none: the store's default file
  // None: connected_brokerages of the application state.
  std::optional<std::vector<std::shared_ptr<zir::DataProvider>>> brokerages;
  std::chrono::seconds broker_limit{30};
};

// The TWS, then the Futu provider of the application state, each only when
// a bridge is attached to it (attached_tws_provider, execution_checks.h).
boost::asio::awaitable<std::vector<std::shared_ptr<zir::DataProvider>>> connected_brokerages(AppState& state);

boost::asio::awaitable<codec::JsonValue> live_session_rehydrate(App& app, RehydrateOptions options);
// The same with the default options: a plain function rather than a default argument, as
// g++ 12 destroys an aggregate default argument built inside a co_await
// expression twice.
inline boost::asio::awaitable<codec::JsonValue> live_session_rehydrate(App& app) {
  return live_session_rehydrate(app, RehydrateOptions{});
}

// "live_session_rehydrate" -> the reports.
void install_live_session_rehydrate(CommandRegistry& commands);

// Held by a rehydration from its start to its end. A session start takes it
// around its run's claim, so that it waits for a settling in progress (the
// start-up's own, right after a restart) instead of failing on the claim the
// settling holds for a moment.
async::AsyncMutex& live_rehydration_lock();

}  // namespace quenlor::app
