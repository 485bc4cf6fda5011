#pragma once
// End-of-day refresh of an explorer or scanner dashboard: the service runs
// the dashboard's script over its tickers on weekdays at 18:MM of its
// market's zone, MM = 10 + FNV-1a 64 of the id mod 46 (23 for an empty id),
// recorded on the dashboard as "schedule" {taskId, skill, outputSchemaId,
// outputSchemaVer, scheduleCron, timezone, configKey, updatedAt}.
//
// Market: "hongkong" / "Asia/Hong_Kong" when there is a ticker and every
// one, ASCII upper-cased, is 3 or more long and ends in ".HK"; else "us" /
// "America/New_York". Time frame: the data settings' "timeframe" (else
// "daily"), trimmed, ASCII lower-cased and mapped onto 1min, 5min, 15min,
// 30min, 1h, 4h, weekly, monthly or daily. Data settings: dataSourceConfig
// when an object, else defaultParams, else {}.
//
// dashboard_register (the command's flow once the tickers are resolved):
// no tickers: the known task deleted (404 counts) and "schedule" removed,
// or unchanged without one; tickers: unchanged when the recorded taskId
// and configKey are current, else create or update and attach. The known
// task is schedule.taskId, else the listing's entry for the dashboard id.
//
// Errors: AppError: the client's texts, "vesko-cron task response missing
// id", "dashboard must be an object".

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/schedule/client.h"

namespace quenlor::app::schedule {

inline constexpr std::string_view kDashboardSchemaId = "quenlor.cron.dashboard_eod_refresh";
inline constexpr std::size_t kMaxDashboardTickers = 500;

bool is_schedulable_dashboard(const JsonValue& dashboard);
// (market, time zone)
std::pair<std::string, std::string> dashboard_market(const std::vector<std::string>& tickers);
JsonValue dashboard_data_source_config(const JsonValue& dashboard);
std::string normalize_timeframe(std::string_view timeframe);
// 10..55, or 23 for the empty id.
unsigned dashboard_minute(std::string_view id);
ScheduledAgentTaskSpec dashboard_task_spec(const JsonValue& dashboard, const std::vector<std::string>& tickers,
                                           const std::string& market, const std::string& timezone);
std::optional<std::string> existing_dashboard_task_id(const JsonValue& dashboard);
JsonValue attach_dashboard_schedule_metadata(JsonValue dashboard, const JsonValue& task, const std::string& key,
                                             const std::string& timezone, const std::string& cron);

// `listing`: the dashboard tasks by dashboard id (nullptr: none); consulted
// only when the dashboard records no task.
JsonValue dashboard_register(const CronSession& cron, JsonValue dashboard, const std::vector<std::string>& tickers,
                             const JsonValue* listing);

}  // namespace quenlor::app::schedule
