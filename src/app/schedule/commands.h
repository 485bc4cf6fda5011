#pragma once
// The command rows of the cloud-scheduled tasks, and `quenlor dev schedule`.
//
//   eod_register_watchlist_schedule {watchlist}          -> the watchlist
//   day_trading_register_watchlist_schedule {watchlist}  -> the watchlist
//   eod_unregister_watchlist_schedule {watchlist}        -> null
//   day_trading_unregister_watchlist_schedule {watchlist}-> null
//   eod_sync_watchlist_schedules {}         -> {"synced","skipped","failed","removed"}
//   day_trading_sync_watchlist_schedules {} -> {"synced","skipped","failed"}
//   dashboard_register_eod_schedule {dashboard}   -> the dashboard
//   dashboard_unregister_eod_schedule {dashboard} -> null
//   schedule_run_task_now {taskId}                -> the service's JSON
//   cleanup_orphan_cron_tasks {liveWorkspaceIds}  -> how many were deleted
//
// The register commands answer the record they were given (unchanged, or
// with its schedule record set or removed) and write no store; what does
// not qualify (another type, not an object, a list a scheduled run made)
// comes back as it came, before any sign-in. An unregister without a
// recorded task id answers null before any sign-in. The syncs read the
// watchlist store once, answer zeros for an empty one before any sign-in,
// and at the end merge only the schedule records of the watchlists they
// changed into the store as it is then, so edits made meanwhile survive.
// A failed listing is dropped (no drift check; the EOD sync then removes
// no orphan). The EOD sync deletes this install's EOD tasks whose
// watchlist is no stored financial one; the day-trading sync deletes
// nothing. One mutation lock per family is held across each register and
// sync; unregisters, the dashboard commands, run-now and the clean-up take
// none. Per-watchlist failures of a sync are logged at WARN and counted.
//
// Errors: the reply is the failing step's text unchanged: require_context
// ("Unauthenticated: no access token", ...), the stores', the client's
// (client.h), the flows' (eod.h, day_trading.h, dashboard.h), and
// "task_id is required" for a blank taskId.
//
// `quenlor dev schedule`, one JSON line each:
//   {"op":"eod_spec","watchlist"}               -> {"body","symbolsKey"}
//   {"op":"day_trading_spec","watchlist"}       -> {"body","configKey"} | {"error"}
//   {"op":"dashboard_spec","dashboard","tickers"} -> {"body","configKey"}
//   {"op":"orphan","configArgs","device","live","local"} -> {"orphan"}
//   {"op":"diverges","task","body"}             -> {"diverges","findings"}
// A "device" member on a line that builds a task stands for this
// install's device id.

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "app/schedule/orphans.h"

namespace quenlor::app {

class App;
class AuthManager;
class CommandRegistry;

void install_schedule(CommandRegistry& commands);

// The clean-up of this install's tasks whose owner is gone, as the command
// does it (for the workspace clean-up): how many were deleted.
boost::asio::awaitable<std::size_t> reclaim_orphan_cron_tasks(App& app, AuthManager& auth, schedule::IdSet live);

namespace schedule {
// One line of `quenlor dev schedule`.
JsonValue schedule_dev_op(const JsonValue& line);
}  // namespace schedule

}  // namespace quenlor::app
