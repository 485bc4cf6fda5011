/*
 * Judges which service tasks have lost their local owner and which no longer match what their
 * watchlist wants. The orphan side collects local ids, tests a task's config_args against them and
 * deletes through the cron client; the drift side compares a listed task with a wanted spec and
 * only reports. No state is kept between calls: device id, live workspaces and local ids come from
 * the caller and must be gathered before a sweep, which deletes on their word.
 */
#include "app/schedule/orphans.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/dashboard_store/dashboard_store.h"
#include "app/watchlists/store.h"
#include "common/log/log.h"

namespace quenlor::app::schedule {
namespace orphans_detail {

void add_id(IdSet& ids, const JsonValue& record) {
  if (auto id = string_at(record, "id")) ids.insert(std::move(*id));
}

// Returns the text exactly as stored, even when empty, and treats a wrong type like a missing
// member, so callers can probe service data without type checks of their own.
std::optional<std::string> string_member(const JsonValue& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace orphans_detail

std::optional<IdSet> local_record_ids_of(const std::optional<JsonValue>& dashboards,
                                         const std::optional<JsonValue>& watchlists) {
  // No set and an empty set mean different things to task_is_orphaned: without a set, tasks
  // lacking a workspace are kept, while an empty set makes those that name a record orphans. One
  // present document is enough to give a set.
  if (!dashboards && !watchlists) return std::nullopt;
  IdSet ids;
  if (dashboards && dashboards->is_object()) {
    const auto collections = dashboards->find("collections");
    if (collections != dashboards->end() && collections->is_object()) {
      // Dashboards sit two levels down: each collection is an object whose array members hold the
      // records. Iterating a JSON object yields its values, so the member names play no part.
      for (const JsonValue& collection : *collections) {
        if (!collection.is_object()) continue;
        for (const JsonValue& list : collection) {
          if (!list.is_array()) continue;
          for (const JsonValue& dashboard : list) orphans_detail::add_id(ids, dashboard);
        }
      }
    }
  }
  if (watchlists && watchlists->is_object()) {
    const auto lists = watchlists->find("watchlists");
    if (lists != watchlists->end() && lists->is_array()) {
      for (const JsonValue& watchlist : *lists) orphans_detail::add_id(ids, watchlist);
    }
  }
  return ids;
}

std::optional<IdSet> local_record_ids(const App& app) {
  const std::optional<JsonValue> dashboards = read_dashboards_json(app);
  const std::optional<JsonValue> lists = watchlists::read_watchlists_json(app);
  return local_record_ids_of(dashboards, lists);
}

// For device "d1", a task with device "d2" is kept whatever else it says. One with device "d1" and
// workspace "w1" depends only on whether w1 is live. One with device "d1" and just watchlist_id
// "x" is an orphan when a local set exists and lacks x.
bool task_is_orphaned(const JsonValue& config_args, const std::optional<std::string>& device, const IdSet& live,
                      const std::optional<IdSet>& local) {
  const auto owner = orphans_detail::string_member(config_args, "device");
  // An unknown owner or an unknown own device counts as not ours, so a missing id can never lead
  // to a deletion.
  if (!owner || !device || *owner != *device) return false;
  if (const auto workspace = orphans_detail::string_member(config_args, "workspace")) {
    return !live.contains(*workspace);
  }
  if (!local) return false;
  // One missing id is enough, even if the other names a record that exists.
  for (const char* member : {"dashboard_id", "watchlist_id"}) {
    const auto id = orphans_detail::string_member(config_args, member);
    if (id && !local->contains(*id)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> orphaned_eod_tasks(const JsonValue& listing,
                                                                    const std::vector<std::string>& visited,
                                                                    const std::optional<std::string>& device) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!device || !listing.is_object()) return out;
  // The listing is an object keyed by watchlist id, so the key itself is compared with the visited
  // ids; the task's own watchlist_id is not read.
  for (const auto& [watchlist_id, task] : listing.items()) {
    if (std::find(visited.begin(), visited.end(), watchlist_id) != visited.end()) continue;
    const std::optional<JsonValue> args = task_config_args(task);
    if (!args) continue;
    const auto owner = orphans_detail::string_member(*args, "device");
    if (!owner || *owner != *device) continue;
    const auto task_id = orphans_detail::string_member(task, "id");
    if (!task_id) continue;
    out.emplace_back(watchlist_id, *task_id);
  }
  return out;
}

bool json_equal(const JsonValue& a, const JsonValue& b) {
  using Kind = JsonValue::value_t;
  const auto integral = [](const JsonValue& v) {
    return v.type() == Kind::number_integer || v.type() == Kind::number_unsigned;
  };
  if (integral(a) && integral(b)) {
    // One signed, one unsigned: equal only when both are the same count.
    if (a.type() == b.type()) return a == b;
    const JsonValue& s = a.type() == Kind::number_integer ? a : b;
    const JsonValue& u = a.type() == Kind::number_integer ? b : a;
    const auto signed_value = s.get<std::int64_t>();
    // The sign is tested before the cast: -1 would otherwise become 18446744073709551615 and match
    // that unsigned value.
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Kind::object: {
      // Keys are unique within an object, so equal sizes plus every key of a found in b proves the
      // same key set; no second pass over b is needed.
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        const auto other = b.find(key);
        if (other == b.end() || !json_equal(value, *other)) return false;
      }
      return true;
    }
    case Kind::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

std::vector<DriftFinding> drift_findings(const JsonValue& task, const ScheduledAgentTaskSpec& spec) {
  std::vector<DriftFinding> out;
  const std::string label = orphans_detail::string_member(task, "id").value_or("?");
  const std::pair<const char*, const std::string*> fields[] = {
      {"name", &spec.name}, {"timezone", &spec.timezone}, {"schedule_cron", &spec.schedule_cron}};
  for (const auto& [field, expected] : fields) {
    // A field that is absent or not a string on the service is no finding, unlike a missing
    // config_args member below.
    const auto cloud = orphans_detail::string_member(task, field);
    if (cloud && *cloud != *expected) out.push_back({label, field, *cloud, *expected});
  }
  const std::optional<JsonValue> args = task_config_args(task);
  // With unreadable config_args the findings made so far are still returned, so a changed name is
  // reported even then.
  if (!args || !args->is_object() || !spec.config_args.is_object()) return out;
  for (const auto& [member, expected] : spec.config_args.items()) {
    const auto cloud = args->find(member);
    if (cloud == args->end()) {
      out.push_back({label, "config_args." + member, "(absent)", compact_json(expected)});
    } else if (!json_equal(*cloud, expected)) {
      out.push_back({label, "config_args." + member, compact_json(*cloud), compact_json(expected)});
    }
  }
  return out;
}

bool cloud_task_diverges_from_spec(const JsonValue& task, const ScheduledAgentTaskSpec& spec) {
  const std::vector<DriftFinding> findings = drift_findings(task, spec);
  for (const DriftFinding& f : findings) {
    log::warn("cloud task has drifted from its watchlist; forcing an update",
              {{"task_id", f.task}, {"field", f.field}, {"cloud", f.cloud}, {"expected", f.expected}});
  }
  return !findings.empty();
}

std::size_t sweep_orphan_tasks(const CronSession& cron, const JsonValue& listing,
                               const std::optional<std::string>& device, const IdSet& live,
                               const std::optional<IdSet>& local) {
  std::size_t deleted = 0;
  if (!listing.is_object()) return deleted;
  const auto tasks = listing.find("tasks");
  if (tasks == listing.end() || !tasks->is_array()) return deleted;
  for (const JsonValue& task : *tasks) {
    const auto id = orphans_detail::string_member(task, "id");
    const auto skill = orphans_detail::string_member(task, "skill");
    // Tasks of other skills are passed over before their arguments are read, even if they carry
    // this device's id.
    if (!id || !skill || (*skill != kEodSkill && *skill != kDashboardSkill && *skill != kDayTradingSkill)) continue;
    const std::optional<JsonValue> args = task_config_args(task);
    if (!args || !task_is_orphaned(*args, device, live, local)) continue;
    log::info("deleting cloud task with no local owner", {{"task_id", *id}, {"skill", *skill}});
    // A throw here leaves the loop and the count is lost with it, but earlier deletions stand; a
    // later sweep over a fresh listing picks up the rest.
    delete_scheduled_agent_task(cron, *id);
    ++deleted;
  }
  return deleted;
}

}  // namespace quenlor::app::schedule
