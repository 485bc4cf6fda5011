/*
 * Keeps a watchlist's end-of-day refresh task on the service in step with its symbols.
 * eod_upsert_for_watchlist drives the rest: it gathers the symbols, finds the known task in the
 * metadata or the listing, then deletes, leaves or writes that task. The wanted spec and the
 * change key come from the same title, workspace and symbols, and the key stored in the metadata
 * lets a later call see without a request that nothing changed. The watchlist travels by value, so
 * a caller sees the new metadata only in the returned copy.
 */
#include "app/schedule/eod.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/financial/symbol_search.h"
#include "app/schedule/orphans.h"
#include "app/shell/app_error.h"
#include "common/codec/utf8.h"

namespace quenlor::app::schedule {
// Malformed items are skipped, not reported. First-seen order matters beyond looks: the key and
// the drift check both compare symbols in order, so reordering the items causes an update. Items "
// aapl", "MSFT", "AAPL" give AAPL, MSFT.
std::vector<std::string> watchlist_symbols(const JsonValue& watchlist) {
  std::vector<std::string> out;
  if (!watchlist.is_object()) return out;
  const auto items = watchlist.find("items");
  if (items == watchlist.end() || !items->is_array()) return out;
  for (const JsonValue& item : *items) {
    if (!item.is_object()) continue;
    const auto data = item.find("data");
    if (data == item.end()) continue;
    const auto symbol = string_at(*data, "symbol");
    if (!symbol) continue;
    std::string upper = financial::unicode_upper(codec::trim_unicode_white_space(*symbol));
    if (std::find(out.begin(), out.end(), upper) == out.end()) out.push_back(std::move(upper));
  }
  return out;
}

// Workspace "w1", title "Tech" and two symbols give "w1|Tech|0 18 * * 1-5|AAPL,MSFT"; without a
// workspace the text starts with "|". Any change to this format makes recorded keys stale, so
// those tasks are written again on the next upsert.
std::string eod_symbols_key(const std::optional<std::string>& workspace, const std::string& title,
                            const std::vector<std::string>& symbols) {
  std::string key = workspace.value_or("") + "|" + title + "|" + std::string(kEodCron) + "|";
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0) key += ",";
    key += symbols[i];
  }
  return key;
}

// Drift detection compares only the name, timezone, cron and config_args set here. A new value for
// the runtime limit or market_hours_only alone reaches an existing task only when something else
// forces a write.
ScheduledAgentTaskSpec eod_task_spec(const JsonValue& watchlist, const std::string& title, const std::string& id,
                                     const std::vector<std::string>& symbols) {
  ScheduledAgentTaskSpec spec;
  spec.name = title + " EOD refresh";
  spec.skill = kEodSkill;
  spec.config_args["watchlist_id"] = id;
  spec.config_args["watchlist_title"] = title;
  spec.config_args["symbols"] = symbols;
  stamp_owner(spec.config_args, string_at(watchlist, "workspace"));
  spec.output_schema_id = kEodSchemaId;
  spec.output_schema_ver = 1;
  spec.schedule_cron = kEodCron;
  spec.timezone = kNewYork;
  spec.market_hours_only = true;
  spec.max_runtime_secs = 600;
  return spec;
}

const JsonValue* eod_schedule_metadata(const JsonValue& watchlist) { return metadata_member(watchlist, "eodSchedule"); }

std::optional<std::string> existing_eod_task_id(const JsonValue& watchlist) {
  const JsonValue* schedule = eod_schedule_metadata(watchlist);
  return schedule ? string_at(*schedule, "taskId") : std::nullopt;
}

std::string task_record_id(const JsonValue& task) {
  if (task.is_object()) {
    const auto id = task.find("id");
    if (id != task.end() && id->is_string()) return id->get<std::string>();
  }
  throw AppError("vesko-cron task response missing id");
}

// The returned reference points into the given watchlist, so finish writing before moving it. A
// member that is present but null is not replaced; it fails the object check.
JsonValue& watchlist_metadata_for_write(JsonValue& watchlist) {
  if (!watchlist.is_object()) throw AppError("watchlist must be an object");
  if (!watchlist.contains("metadata")) watchlist["metadata"] = JsonValue::object();
  JsonValue& metadata = watchlist["metadata"];
  if (!metadata.is_object()) throw AppError("watchlist metadata must be an object");
  return metadata;
}

JsonValue attach_eod_schedule_metadata(JsonValue watchlist, const JsonValue& task, const std::string& symbols_key) {
  // Read first, so a reply without an id throws before the metadata is touched.
  const std::string task_id = task_record_id(task);
  JsonValue& metadata = watchlist_metadata_for_write(watchlist);
  JsonValue schedule = JsonValue::object();
  schedule["taskId"] = task_id;
  schedule["skill"] = kEodSkill;
  schedule["outputSchemaId"] = kEodSchemaId;
  schedule["outputSchemaVer"] = 1;
  schedule["scheduleCron"] = kEodCron;
  schedule["timezone"] = kNewYork;
  schedule["symbolsKey"] = symbols_key;
  schedule["updatedAt"] = utc_now_text();
  metadata["eodSchedule"] = std::move(schedule);
  return watchlist;
}

JsonValue remove_eod_schedule_metadata(JsonValue watchlist) {
  if (watchlist.is_object()) {
    const auto metadata = watchlist.find("metadata");
    if (metadata != watchlist.end() && metadata->is_object()) metadata->erase("eodSchedule");
  }
  return watchlist;
}

Upserted eod_upsert_for_watchlist(const CronSession& cron, JsonValue watchlist, const JsonValue* listing) {
  const auto id = string_at(watchlist, "id");
  if (!id) return {std::move(watchlist), false};
  const std::string title = string_at(watchlist, "title").value_or("Watchlist");
  const std::vector<std::string> symbols = watchlist_symbols(watchlist);
  const std::optional<std::string> recorded = existing_eod_task_id(watchlist);
  // The recorded id wins; the listing helps when the local record was lost, so the existing task
  // is updated rather than a second one created.
  const std::optional<std::string> known = recorded ? recorded : cloud_task_id_for(listing, *id);

  if (symbols.empty()) {
    if (!known) return {std::move(watchlist), false};
    // The delete comes before the metadata is dropped: if it throws, the caller's watchlist still
    // holds the task id for another try.
    delete_scheduled_agent_task(cron, *known);
    return {remove_eod_schedule_metadata(std::move(watchlist)), true};
  }

  const std::string key = eod_symbols_key(string_at(watchlist, "workspace"), title, symbols);
  const ScheduledAgentTaskSpec spec = eod_task_spec(watchlist, title, *id, symbols);
  const JsonValue* cloud = cloud_task_for(listing, *id);
  const bool drifted = cloud != nullptr && cloud_task_diverges_from_spec(*cloud, spec);
  // Without a listing entry there is no drift to judge and the key alone decides. A task known
  // only from the listing is still written, which records its id. Testing recorded first also
  // guards the dereference, since that id was read through metadata.
  if (!drifted && recorded && nested_string_at(*member_of(watchlist, "metadata"), "eodSchedule", "symbolsKey") == key) {
    return {std::move(watchlist), false};
  }
  const JsonValue task = upsert_scheduled_agent_task(cron, known, spec);
  return {attach_eod_schedule_metadata(std::move(watchlist), task, key), true};
}

}  // namespace quenlor::app::schedule
