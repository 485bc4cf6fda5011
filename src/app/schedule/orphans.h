#pragma once
// Keeping the service's tasks and the local records together.
//
// Orphans: a task is this install's own only when its config_args carry
// "device" equal to this install's device id; only such tasks are ever
// deleted. An own task that names a "workspace" is an orphan exactly when
// that workspace is not live (its record ids are not looked at); one
// without a workspace is an orphan when its "dashboard_id" or
// "watchlist_id" names no local record, and is kept while neither local
// store has a document.
//
// Drift: a listed task differs from the wanted task when its string
// "name", "timezone" or "schedule_cron" differs, or a member of the wanted
// task's config_args is missing on the service ("(absent)") or not equal there.
// Equality is structural: objects ignore member order, arrays keep it, an
// integer never equals a float (1 versus 1.0 differs). Members only the
// service has are ignored. Each finding is logged at WARN as "cloud task
// has drifted from its watchlist; forcing an update" {task_id, field,
// cloud, expected}.
//
// The sweep (sweep_orphan_tasks): the tasks of the three kinds with a
// string id and readable config_args, in listing order; each orphan is
// logged at INFO "deleting cloud task with no local owner" {task_id,
// skill} and deleted; the first failing delete ends it with its text.
//
// Errors: local_record_ids passes on the stores' AppError texts; the
// judgements never fail.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/schedule/client.h"

namespace quenlor::app {
class App;
}

namespace quenlor::app::schedule {

using IdSet = std::set<std::string, std::less<>>;

// The ids of the stored dashboards and watchlists; nothing when neither
// store has a document.
std::optional<IdSet> local_record_ids(const App& app);
// The same over documents already read.
std::optional<IdSet> local_record_ids_of(const std::optional<JsonValue>& dashboards,
                                         const std::optional<JsonValue>& watchlists);

bool task_is_orphaned(const JsonValue& config_args, const std::optional<std::string>& device, const IdSet& live,
                      const std::optional<IdSet>& local);

// (watchlist id, task id) of the own EOD tasks whose watchlist is not among
// `visited`, in listing order.
std::vector<std::pair<std::string, std::string>> orphaned_eod_tasks(const JsonValue& listing,
                                                                    const std::vector<std::string>& visited,
                                                                    const std::optional<std::string>& device);

struct DriftFinding {
  std::string task;
  std::string field;
  std::string cloud;
  std::string expected;
};
// The findings, without logging.
std::vector<DriftFinding> drift_findings(const JsonValue& task, const ScheduledAgentTaskSpec& spec);
// Logs the findings; true when there is one.
bool cloud_task_diverges_from_spec(const JsonValue& task, const ScheduledAgentTaskSpec& spec);

// Structural JSON equality (see the top).
bool json_equal(const JsonValue& a, const JsonValue& b);

// Deletes the orphans of `listing` (a GET /api/v1/tasks reply); how many.
std::size_t sweep_orphan_tasks(const CronSession& cron, const JsonValue& listing,
                               const std::optional<std::string>& device, const IdSet& live,
                               const std::optional<IdSet>& local);

}  // namespace quenlor::app::schedule
