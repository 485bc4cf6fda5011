#pragma once
// End-of-day refresh of a financial watchlist: one task per watchlist, run
// by the service at 18:00 New York time on weekdays over the watchlist's
// symbols, recorded on the watchlist as metadata.eodSchedule {taskId,
// skill, outputSchemaId, outputSchemaVer, scheduleCron, timezone,
// symbolsKey, updatedAt}.
//
// eod_upsert_for_watchlist decides per watchlist (it does not look at
// "type"; the commands do):
//   no non-blank id                         -> unchanged, no request
//   no symbols, no known task               -> unchanged
//   no symbols, a known task                -> DELETE (404 counts), eodSchedule removed
//   the listing's entry drifted from the wanted task -> create or update
//   recorded taskId and symbolsKey current  -> unchanged, no request
//   otherwise                               -> create or update, eodSchedule written
// The known task is metadata.eodSchedule.taskId, else the listing's entry
// for the watchlist id.
//
// Errors: AppError with the client's texts (client.h), "vesko-cron task
// response missing id", "watchlist must be an object", "watchlist metadata
// must be an object"; the watchlist given is then not returned.

#include <optional>
#include <string>
#include <vector>

#include "app/schedule/client.h"

namespace quenlor::app::schedule {

inline constexpr std::string_view kEodSchemaId = "quenlor.cron.eod_watchlist_refresh";
inline constexpr std::string_view kEodCron = "0 18 * * 1-5";
inline constexpr std::string_view kNewYork = "America/New_York";
inline constexpr std::string_view kHongKong = "Asia/Hong_Kong";

// items[].data.symbol, trimmed and upper-cased, first-seen order, no repeats.
std::vector<std::string> watchlist_symbols(const JsonValue& watchlist);
// workspace|title|0 18 * * 1-5|A,B
std::string eod_symbols_key(const std::optional<std::string>& workspace, const std::string& title,
                            const std::vector<std::string>& symbols);
ScheduledAgentTaskSpec eod_task_spec(const JsonValue& watchlist, const std::string& title, const std::string& id,
                                     const std::vector<std::string>& symbols);
std::optional<std::string> existing_eod_task_id(const JsonValue& watchlist);
const JsonValue* eod_schedule_metadata(const JsonValue& watchlist);
JsonValue attach_eod_schedule_metadata(JsonValue watchlist, const JsonValue& task, const std::string& symbols_key);
JsonValue remove_eod_schedule_metadata(JsonValue watchlist);

// `listing`: the EOD tasks by watchlist id, or nullptr when there is none.
Upserted eod_upsert_for_watchlist(const CronSession& cron, JsonValue watchlist, const JsonValue* listing);

// The "metadata" object of a watchlist, made when missing; the error texts
// above when the watchlist or its metadata is no object.
JsonValue& watchlist_metadata_for_write(JsonValue& watchlist);
// The string "id" of a task record, else "vesko-cron task response missing id".
std::string task_record_id(const JsonValue& task);

}  // namespace quenlor::app::schedule
