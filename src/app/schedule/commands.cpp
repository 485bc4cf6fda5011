/*
 * Binds the commands that create, remove, run and reconcile scheduled tasks in the cloud service,
 * and offers a JSON-driven development operation over the definition builders, the orphan test and
 * the drift check. A typical row checks its input, opens a session from the login, and moves a
 * small function object with its inputs to the blocking pool, where the requests and file work
 * run. Watchlist registers and syncs also hold their family's lock until that pool run ends.
 * Register rows return the resulting record to the caller, while a sync merges changed schedule
 * metadata into the watchlist store itself.
 */
#include "app/schedule/commands.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/account_commands.h"
#include "app/account/auth_manager.h"
#include "app/commands/binder.h"
#include "app/schedule/dashboard.h"
#include "app/schedule/day_trading.h"
#include "app/schedule/eod.h"
#include "app/schedule/orphans.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/device_id.h"
#include "app/shell/runtime.h"
#include "app/watchlists/store.h"
#include "common/async/async_mutex.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"

namespace quenlor::app {

// The blocking parts of the rows as named types: coroutine frames that hold
// a callable want a type with linkage.
namespace schedule_commands_detail {

using codec::JsonValue;
using schedule::CronSession;

// One lock per family, across whole registers and syncs.
const async::AsyncMutex& eod_mutation_lock() {
  // A function-local static is built on first use, with thread-safe initialisation, and is shared
  // by the whole process. Keeping it apart from the day-trading lock lets the two families run
  // side by side.
  static const async::AsyncMutex lock;
  return lock;
}
const async::AsyncMutex& day_trading_mutation_lock() {
  static const async::AsyncMutex lock;
  return lock;
}

// The comparison is exact, so "Financial" does not match "financial". A record that is no object,
// or whose type is missing or not a string, is simply not of the type.
bool has_type(const JsonValue& record, std::string_view type) {
  if (!record.is_object()) return false;
  const auto found = record.find("type");
  return found != record.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

boost::asio::awaitable<std::shared_ptr<CronSession>> open_session(AuthManager& auth) {
  const AuthContext context = co_await auth.require_context();
  // Shared ownership is needed because CronSession holds a unique_ptr and cannot be copied: the
  // work object keeps the session alive on its own while it runs in the pool.
  auto session = std::make_shared<CronSession>();
  session->client = schedule::make_cron_client();
  session->credentials = {context.access_token, context.email};
  co_return session;
}

// The branches on this type test for eod and treat anything else as day_trading, so a third value
// would take the day-trading path until each of them is extended. Dashboards do not use it; they
// have their own work type.
enum class Family { eod, day_trading };

std::optional<std::string> recorded_task(Family family, const JsonValue& watchlist) {
  return family == Family::eod ? schedule::existing_eod_task_id(watchlist) : schedule::existing_task_id(watchlist);
}

// Nothing here means that the listing could not be fetched, which differs from an empty object, a
// listing without matching tasks. Callers go on in both cases, but a sync removes orphans just in
// the second.
std::optional<JsonValue> listing_or_none(Family family, const CronSession& cron) {
  try {
    return family == Family::eod ? schedule::list_cloud_eod_tasks(cron) : schedule::list_cloud_day_trading_tasks(cron);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

schedule::Upserted upsert(Family family, const CronSession& cron, JsonValue watchlist, const JsonValue* listing) {
  return family == Family::eod ? schedule::eod_upsert_for_watchlist(cron, std::move(watchlist), listing)
                               : schedule::day_trading_upsert_for_watchlist(cron, std::move(watchlist), listing);
}

// Work for one watchlist, run in the blocking pool with the family's lock held by
// register_watchlist.
struct Register {
  Family family;
  std::shared_ptr<CronSession> cron;
  JsonValue watchlist;
  JsonValue operator()() const {
    std::optional<JsonValue> listing;
    // The extra request is made just when the watchlist records no task id, so that the upsert can
    // look for a task already in the cloud. With a recorded id the upsert gets no listing.
    if (!recorded_task(family, watchlist)) listing = listing_or_none(family, *cron);
    // The change flag is dropped: the caller gets the record whether or not anything changed, and
    // storing it is left to the caller.
    return upsert(family, *cron, watchlist, listing ? &*listing : nullptr).record;
  }
};

struct Delete {
  std::shared_ptr<CronSession> cron;
  std::string task_id;
  void operator()() const { schedule::delete_scheduled_agent_task(*cron, task_id); }
};

struct ReadWatchlists {
  // A borrowed pointer, so the App must outlive the pool run.
  const App* app;
  watchlists::Document operator()() const { return watchlists::read_watchlists_json(*app); }
};

// The result points into the document and lasts no longer than it. An empty array still gives a
// pointer, so sync_watchlists tests for emptiness separately.
const JsonValue* watchlist_array(const watchlists::Document& document) {
  if (!document || !document->is_object()) return nullptr;
  const auto found = document->find("watchlists");
  return found != document->end() && found->is_array() ? &*found : nullptr;
}

// The schedule record of an updated watchlist merged into a stored one.
struct MergeSchedule {
  Family family;
  // Borrowed from the running Sync and keyed by watchlist id; the map must stay alive until
  // update_each_watchlist returns.
  const std::map<std::string, JsonValue>* updates;
  // Takes one stored watchlist and gives it back with just its schedule member replaced, the other
  // members staying as handed in. A watchlist with no usable id or no update comes back unchanged.
  JsonValue operator()(JsonValue stored) const {
    const auto id = schedule::string_at(stored, "id");
    if (!id) return stored;
    const auto update = updates->find(*id);
    if (update == updates->end()) return stored;
    // Missing metadata is created so the record has a place to go. Metadata that exists but is no
    // object is kept as it is, and the record is not merged.
    if (!stored.contains("metadata")) stored["metadata"] = JsonValue::object();
    JsonValue& metadata = stored["metadata"];
    if (!metadata.is_object()) return stored;
    const char* member = family == Family::eod ? "eodSchedule" : "dayTradingSchedule";
    const JsonValue* record = family == Family::eod ? schedule::eod_schedule_metadata(update->second)
                                                    : schedule::schedule_metadata(update->second);
    if (record != nullptr) {
      metadata[member] = *record;
    } else if (family == Family::eod) {
      // For EOD, an updated watchlist without a schedule record removes the stored "eodSchedule".
      // For day trading, a missing record leaves the stored one in place.
      metadata.erase(member);
    }
    return stored;
  }
};

// One pass over the watchlists of a family, which must run with that family's lock held. A
// watchlist that fails with an AppError is logged and counted, and the pass goes on. Example for
// EOD: of five watchlists two change, two do not and one fails, and one orphaned task is deleted;
// the counts are synced 2, skipped 2, failed 1, removed 1.
struct Sync {
  Family family;
  const App* app;
  std::shared_ptr<CronSession> cron;
  watchlists::Document document;
  JsonValue operator()() const {
    // Fetched once and shared by the upserts, which saves a request for each watchlist. When it
    // fails they run with a null listing.
    const std::optional<JsonValue> listing = listing_or_none(family, *cron);
    const JsonValue* map = listing ? &*listing : nullptr;
    std::map<std::string, JsonValue> updates;
    std::vector<std::string> visited;
    std::uint64_t synced = 0, skipped = 0, failed = 0, removed = 0;
    const std::string_view type = family == Family::eod ? "financial" : "day_trading";
    // The dereference relies on sync_watchlists having checked that the document holds a watchlist
    // array.
    for (const JsonValue& watchlist : *watchlist_array(document)) {
      if (!has_type(watchlist, type)) continue;
      if (family == Family::day_trading && schedule::is_unscheduled_remote_outcome_watchlist(watchlist)) continue;
      const auto id = schedule::string_at(watchlist, "id");
      // A watchlist without a non-blank id is left out of the counts altogether, since neither its
      // update nor its task could be tied to it.
      if (!id) continue;
      // Noted before the upsert is tried, so a watchlist whose upsert fails still counts as
      // present when orphans are worked out below, and a passing error does not make its task look
      // abandoned.
      if (family == Family::eod) visited.push_back(*id);
      try {
        schedule::Upserted done = upsert(family, *cron, watchlist, map);
        if (done.changed) {
          // Kept for one merge after the loop, so the store is not written once per watchlist.
          updates[*id] = std::move(done.record);
          ++synced;
        } else {
          ++skipped;
        }
      } catch (const AppError& e) {
        ++failed;
        log::warn(std::string(family == Family::eod ? "EOD" : "Day-trading") + " schedule sync failed for watchlist " +
                  *id + ": " + e.what());
      }
    }
    // Without a listing there is nothing to compare with, so no task is deleted. The listing dates
    // from before the upserts, so a task created in this pass is not in it and cannot be mistaken
    // for an orphan.
    if (family == Family::eod && map != nullptr) {
      for (const auto& [watchlist_id, task_id] : schedule::orphaned_eod_tasks(*map, visited, device_id())) {
        try {
          schedule::delete_scheduled_agent_task(*cron, task_id);
          ++removed;
        } catch (const AppError& e) {
          // Failed orphan deletions share the counter with failed upserts, so "failed" can exceed
          // the number of watchlists that failed.
          ++failed;
          log::warn("EOD schedule sync failed to remove orphaned task " + task_id + " (watchlist " + watchlist_id +
                    "): " + e.what());
        }
      }
    }
    // An unchanged pass leaves the store alone. Orphan removals need no write, as they concern
    // just the cloud.
    if (!updates.empty()) {
      watchlists::update_each_watchlist(*app, MergeSchedule{family, &updates}, document);
    }
    JsonValue counts = JsonValue::object();
    counts["synced"] = synced;
    counts["skipped"] = skipped;
    counts["failed"] = failed;
    if (family == Family::eod) counts["removed"] = removed;
    return counts;
  }
};

// The reply when there is nothing to sync. It has no "removed" member for either family, because
// no orphan pass has run.
JsonValue zero_counts() {
  JsonValue counts = JsonValue::object();
  counts["synced"] = 0;
  counts["skipped"] = 0;
  counts["failed"] = 0;
  return counts;
}

struct ResolveTickers {
  const App* app;
  JsonValue settings;
  std::vector<std::string> operator()() const {
    std::vector<std::string> tickers = resolve_ticker_symbols_from_ds_cfg(*app, settings);
    // Keeps the first tickers in the resolver's order and drops the rest without an error, so the
    // order decides which ones the task covers.
    if (tickers.size() > schedule::kMaxDashboardTickers) tickers.resize(schedule::kMaxDashboardTickers);
    return tickers;
  }
};

struct RegisterDashboard {
  std::shared_ptr<CronSession> cron;
  JsonValue dashboard;
  std::vector<std::string> tickers;
  JsonValue operator()() const {
    std::optional<JsonValue> listing;
    // As with watchlists, the listing is fetched just when the dashboard records no task of its
    // own; here it is keyed by "dashboard_id".
    if (!schedule::existing_dashboard_task_id(dashboard)) {
      try {
        listing = schedule::list_cloud_tasks_by_config_key(*cron, schedule::kDashboardSkill, "dashboard_id");
      } catch (const AppError&) {
        // A listing that fails counts as finding no task.
      }
    }
    return schedule::dashboard_register(*cron, dashboard, tickers, listing ? &*listing : nullptr);
  }
};

struct RunNow {
  std::shared_ptr<CronSession> cron;
  std::string task_id;
  JsonValue operator()() const { return schedule::run_scheduled_agent_task_now(*cron, task_id); }
};

struct LocalIds {
  const App* app;
  std::optional<schedule::IdSet> operator()() const { return schedule::local_record_ids(*app); }
};

// Compares the cloud's tasks with the ids known to be in use, and returns the count from
// sweep_orphan_tasks.
struct Sweep {
  std::shared_ptr<CronSession> cron;
  schedule::IdSet live;
  std::optional<schedule::IdSet> local;
  std::size_t operator()() const {
    // The unfiltered listing is used, so tasks of every skill reach the sweep. Its failure is not
    // caught here: without a listing the command fails instead of reporting zero.
    const JsonValue listing = schedule::list_cloud_tasks(*cron);
    return schedule::sweep_orphan_tasks(*cron, listing, device_id(), live, local);
  }
};

boost::asio::awaitable<JsonValue> register_watchlist(Family family, CommandContext& call, JsonValue watchlist) {
  const bool qualifies = has_type(watchlist, family == Family::eod ? "financial" : "day_trading") &&
                         !(family == Family::day_trading && schedule::is_unscheduled_remote_outcome_watchlist(watchlist));
  // A watchlist that does not qualify goes back unchanged, before any login or request, so callers
  // may pass any watchlist.
  if (!qualifies) co_return watchlist;
  auto auth = auth_manager_of(call);
  auto cron = co_await open_session(*auth);
  // Taken after the session is open, so waiting for the login does not block others. The guard
  // lives until the coroutine ends and so covers the pool run. A sync takes the same lock, which
  // keeps the two from both finding no task for a watchlist and creating one each.
  const auto guard =
      co_await (family == Family::eod ? eod_mutation_lock() : day_trading_mutation_lock()).lock();
  Register work{family, cron, std::move(watchlist)};
  co_return co_await call.app().runtime().blocking().run(std::move(work));
}

boost::asio::awaitable<void> unregister_watchlist(Family family, CommandContext& call, JsonValue watchlist) {
  // Without a recorded task there is nothing to delete, and the command succeeds without a login.
  // The watchlist's own metadata is not edited here; just the cloud task is removed.
  const auto task_id = recorded_task(family, watchlist);
  if (!task_id) co_return;
  auto auth = auth_manager_of(call);
  auto cron = co_await open_session(*auth);
  Delete work{cron, *task_id};
  co_await call.app().runtime().blocking().run(std::move(work));
}

boost::asio::awaitable<JsonValue> sync_watchlists(Family family, CommandContext& call) {
  App& app = call.app();
  ReadWatchlists read{&app};
  watchlists::Document document = co_await app.runtime().blocking().run(std::move(read));
  const JsonValue* lists = watchlist_array(document);
  // Checked before the login, so an empty or unreadable store needs no session.
  if (lists == nullptr || lists->empty()) co_return zero_counts();
  auto auth = auth_manager_of(call);
  auto cron = co_await open_session(*auth);
  const auto guard =
      co_await (family == Family::eod ? eod_mutation_lock() : day_trading_mutation_lock()).lock();
  // The document is moved into the work object here, so lists, which points into it, must not be
  // used from this line on.
  Sync work{family, &app, cron, std::move(document)};
  co_return co_await app.runtime().blocking().run(std::move(work));
}

boost::asio::awaitable<JsonValue> register_dashboard(CommandContext& call, JsonValue dashboard) {
  // This test and the next one hand an unsuitable dashboard back unchanged, before any file work
  // or login.
  if (!schedule::is_schedulable_dashboard(dashboard)) co_return dashboard;
  if (!schedule::string_at(dashboard, "id") || !schedule::string_at(dashboard, "scriptSource")) co_return dashboard;
  App& app = call.app();
  // Read from the dashboard before it is moved into the register work below; the order of the two
  // must stay.
  ResolveTickers resolve{&app, schedule::dashboard_data_source_config(dashboard)};
  std::vector<std::string> tickers = co_await app.runtime().blocking().run(std::move(resolve));
  auto auth = auth_manager_of(call);
  auto cron = co_await open_session(*auth);
  RegisterDashboard work{cron, std::move(dashboard), std::move(tickers)};
  co_return co_await app.runtime().blocking().run(std::move(work));
}

boost::asio::awaitable<void> unregister_dashboard(CommandContext& call, JsonValue dashboard) {
  // Read as in unregister_watchlist: no recorded task means success with no request sent.
  const auto task_id = schedule::existing_dashboard_task_id(dashboard);
  if (!task_id) co_return;
  auto auth = auth_manager_of(call);
  auto cron = co_await open_session(*auth);
  Delete work{cron, *task_id};
  co_await call.app().runtime().blocking().run(std::move(work));
}

boost::asio::awaitable<JsonValue> run_task_now(CommandContext& call, std::string task_id) {
  // The trimmed text is what gets sent, so " t1 " runs task "t1". Blank text is refused before the
  // login is asked for.
  const std::string trimmed(codec::trim_unicode_white_space(task_id));
  if (trimmed.empty()) throw AppError("task_id is required");
  auto auth = auth_manager_of(call);
  auto cron = co_await open_session(*auth);
  RunNow work{cron, trimmed};
  co_return co_await call.app().runtime().blocking().run(std::move(work));
}

}  // namespace schedule_commands_detail

namespace scd = schedule_commands_detail;

// Both references must stay valid until the coroutine ends. The local ids are read before the
// session is opened, and they travel to the sweep together with the live ids.
boost::asio::awaitable<std::size_t> reclaim_orphan_cron_tasks(App& app, AuthManager& auth, schedule::IdSet live) {
  scd::LocalIds read{&app};
  std::optional<schedule::IdSet> local = co_await app.runtime().blocking().run(std::move(read));
  auto cron = co_await scd::open_session(auth);
  scd::Sweep work{cron, std::move(live), std::move(local)};
  co_return co_await app.runtime().blocking().run(std::move(work));
}

void install_schedule(CommandRegistry& commands) {
  using codec::JsonValue;
  // The two families differ just in these names and the enum value, so one loop binds both. The
  // names are what callers invoke, so changing one breaks its callers.
  const struct {
    scd::Family family;
    const char* register_row;
    const char* unregister_row;
  } families[] = {
      {scd::Family::eod, "eod_register_watchlist_schedule", "eod_unregister_watchlist_schedule"},
      {scd::Family::day_trading, "day_trading_register_watchlist_schedule", "day_trading_unregister_watchlist_schedule"},
  };
  for (const auto& f : families) {
    // The family is captured by value because f and the table are gone by the time a command runs.
    // The lambda is no coroutine itself: it passes the family on as an argument, so the coroutine
    // it returns does not depend on the closure.
    bind_async(
        commands, f.register_row,
        [family = f.family](CommandContext& call, JsonValue watchlist) {
          return scd::register_watchlist(family, call, std::move(watchlist));
        },
        arg<JsonValue>("watchlist"));
    bind_async(
        commands, f.unregister_row,
        [family = f.family](CommandContext& call, JsonValue watchlist) {
          return scd::unregister_watchlist(family, call, std::move(watchlist));
        },
        arg<JsonValue>("watchlist"));
  }
  bind_async(commands, "eod_sync_watchlist_schedules",
             [](CommandContext& call) { return scd::sync_watchlists(scd::Family::eod, call); });
  bind_async(commands, "day_trading_sync_watchlist_schedules",
             [](CommandContext& call) { return scd::sync_watchlists(scd::Family::day_trading, call); });
  bind_async(
      commands, "dashboard_register_eod_schedule",
      [](CommandContext& call, JsonValue dashboard) { return scd::register_dashboard(call, std::move(dashboard)); },
      arg<JsonValue>("dashboard"));
  bind_async(
      commands, "dashboard_unregister_eod_schedule",
      [](CommandContext& call, JsonValue dashboard) { return scd::unregister_dashboard(call, std::move(dashboard)); },
      arg<JsonValue>("dashboard"));
  bind_async(
      commands, "schedule_run_task_now",
      [](CommandContext& call, std::string task_id) { return scd::run_task_now(call, std::move(task_id)); },
      arg<std::string>("taskId"));
  bind_async(
      commands, "cleanup_orphan_cron_tasks",
      [](CommandContext& call, std::vector<std::string> live) -> boost::asio::awaitable<std::uint64_t> {
        // Kept in this frame because reclaim_orphan_cron_tasks gets a plain reference to the
        // manager and uses it across suspensions.
        auto auth = auth_manager_of(call);
        schedule::IdSet set(live.begin(), live.end());
        co_return co_await reclaim_orphan_cron_tasks(call.app(), *auth, std::move(set));
      },
      arg<std::vector<std::string>>("liveWorkspaceIds"));
}

namespace schedule {
namespace dev_detail {

const JsonValue& member(const JsonValue& line, const char* key) {
  // One shared null stands in for a missing key, so callers can test the type at once. A missing
  // key and an explicit null therefore look the same to them.
  static const JsonValue kNull;
  const auto found = line.find(key);
  return found == line.end() ? kNull : *found;
}

std::vector<std::string> strings(const JsonValue& value, const char* what) {
  std::vector<std::string> out;
  // Null, and so a missing key too, means an empty list. One element of another type refuses the
  // whole list: ["a", 1] throws and does not give ["a"].
  if (value.is_null()) return out;
  if (!value.is_array()) throw AppError(std::string("`") + what + "` must be an array of strings");
  for (const JsonValue& v : value) {
    if (!v.is_string()) throw AppError(std::string("`") + what + "` must be an array of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The device id outlives the call: a line without a string "device" leaves the one set by an
// earlier line in force.
void take_device(const JsonValue& line) {
  const JsonValue& device = member(line, "device");
  if (device.is_string()) set_device_id(device.get<std::string>());
}

// A request body read back as the task definition it was written from.
ScheduledAgentTaskSpec spec_of_body(const JsonValue& body) {
  // Four members are carried over and the rest keep the struct's defaults, so max_runtime_secs is
  // 600 whatever the body says. A blank text reads as empty.
  ScheduledAgentTaskSpec spec;
  spec.name = string_at(body, "name").value_or("");
  spec.timezone = string_at(body, "timezone").value_or("");
  spec.schedule_cron = string_at(body, "schedule_cron").value_or("");
  const JsonValue& args = member(body, "config_args");
  if (args.is_object()) spec.config_args = args;
  return spec;
}

}  // namespace dev_detail

// Runs the one operation named by "op" and returns its result object. A missing, non-text or
// unknown name throws AppError, as does a badly typed list, while day_trading_spec reports its own
// AppErrors inside the result.
JsonValue schedule_dev_op(const JsonValue& line) {
  namespace dd = dev_detail;
  const JsonValue& op = dd::member(line, "op");
  if (!op.is_string()) throw AppError("`op` must be a string");
  const std::string& name = op.get_ref<const std::string&>();
  JsonValue out = JsonValue::object();
  if (name == "eod_spec") {
    dd::take_device(line);
    const JsonValue& watchlist = dd::member(line, "watchlist");
    // A missing or blank title becomes "Watchlist". The same title and symbols go into the body
    // and the symbols key, so the two describe one definition.
    const std::string title = string_at(watchlist, "title").value_or("Watchlist");
    const std::string id = string_at(watchlist, "id").value_or("");
    const std::vector<std::string> symbols = watchlist_symbols(watchlist);
    out["body"] = to_request_body(eod_task_spec(watchlist, title, id, symbols));
    out["symbolsKey"] = eod_symbols_key(string_at(watchlist, "workspace"), title, symbols);
    return out;
  }
  if (name == "day_trading_spec") {
    dd::take_device(line);
    const JsonValue& watchlist = dd::member(line, "watchlist");
    try {
      const std::string time = schedule_time_from_watchlist(watchlist);
      const ScheduledAgentTaskSpec spec = day_trading_task_spec(watchlist, time, schedule_cron_for_time(time));
      out["body"] = to_request_body(spec);
      out["configKey"] = day_trading_config_key(spec);
    } catch (const AppError& e) {
      // Starts the result afresh, so that it holds either body and configKey or just the error,
      // even if the failure came after body was set.
      out = JsonValue::object();
      out["error"] = e.what();
    }
    return out;
  }
  if (name == "dashboard_spec") {
    dd::take_device(line);
    const std::vector<std::string> tickers = dd::strings(dd::member(line, "tickers"), "tickers");
    // The market and time zone are derived from the tickers, so the list must be read before the
    // definition is built.
    const auto [market, timezone] = dashboard_market(tickers);
    const ScheduledAgentTaskSpec spec = dashboard_task_spec(dd::member(line, "dashboard"), tickers, market, timezone);
    out["body"] = to_request_body(spec);
    out["configKey"] = dashboard_config_key(spec);
    return out;
  }
  if (name == "orphan") {
    const JsonValue& device = dd::member(line, "device");
    const std::vector<std::string> live = dd::strings(dd::member(line, "live"), "live");
    const JsonValue& local = dd::member(line, "local");
    // Stays empty when "local" is null or missing, meaning the local ids are unknown. An empty
    // array gives a filled optional with an empty set, meaning that there are none;
    // task_is_orphaned receives the two as different inputs.
    std::optional<IdSet> local_set;
    if (!local.is_null()) {
      const std::vector<std::string> ids = dd::strings(local, "local");
      local_set.emplace(ids.begin(), ids.end());
    }
    out["orphan"] = task_is_orphaned(dd::member(line, "configArgs"),
                                     device.is_string() ? std::optional<std::string>(device.get<std::string>())
                                                        : std::nullopt,
                                     IdSet(live.begin(), live.end()), local_set);
    return out;
  }
  if (name == "diverges") {
    // The body is first turned back into a definition, because the drift check compares a cloud
    // task with a definition and not with a body. No findings gives diverges false and an empty
    // list.
    const std::vector<DriftFinding> findings =
        drift_findings(dd::member(line, "task"), dd::spec_of_body(dd::member(line, "body")));
    out["diverges"] = !findings.empty();
    JsonValue list = JsonValue::array();
    for (const DriftFinding& f : findings) {
      JsonValue one = JsonValue::object();
      one["task_id"] = f.task;
      one["field"] = f.field;
      one["cloud"] = f.cloud;
      one["expected"] = f.expected;
      list.push_back(std::move(one));
    }
    out["findings"] = std::move(list);
    return out;
  }
  throw AppError("unknown op `" + name + "`");
}

}  // namespace schedule

}  // namespace quenlor::app
