#pragma once
// Pre-open in-play refresh of a day-trading watchlist: one task per
// watchlist, on weekdays at its start time (08:00 to 09:20) in its market's
// zone, recorded as metadata.dayTradingSchedule {taskId, skill,
// outputSchemaId, outputSchemaVer, watchlistTitle, scheduleTimeEt,
// scheduleCron, timezone, configKey, updatedAt}.
//
// Start time: dayTrading.config.schedule_time_et, else the recorded
// scheduleTimeEt, else "08:30"; trimmed; exactly "H:M" with unsigned
// decimal numbers ("+" allowed in front), hour < 24, minute < 60; written
// HH:MM and clamped to 08:00..09:20. Anything else: "schedule_time_et must
// be HH:MM". Cron: "MM HH * * 1-5". Zone: "Asia/Hong_Kong" when
// dayTrading.config.market is exactly "hongkong", else "America/New_York".
//
// day_trading_upsert_for_watchlist writes the task when the listing's
// entry drifted from the wanted task or the recorded configKey is not its
// change key; otherwise the watchlist comes back unchanged, no request. It
// leaves alone what is not "day_trading", a list a scheduled run produced
// (metadata.source "scheduled_agent" without a recorded task), and a list
// without a non-blank id.
//
// Errors: AppError: the start-time text, the client's texts, "vesko-cron
// task response missing id", "watchlist must be an object", "watchlist
// metadata must be an object".

#include <optional>
#include <string>

#include "app/schedule/client.h"

namespace quenlor::app::schedule {

inline constexpr std::string_view kDayTradingSchemaId = "quenlor.cron.day_trading_inplay";

std::string schedule_time_from_watchlist(const JsonValue& watchlist);
std::string schedule_cron_for_time(const std::string& time);
std::string day_trading_market_timezone(const JsonValue& watchlist);
ScheduledAgentTaskSpec day_trading_task_spec(const JsonValue& watchlist, const std::string& time,
                                             const std::string& cron);
bool day_trading_schedule_is_current(const JsonValue& watchlist, const std::string& key);
std::optional<std::string> existing_task_id(const JsonValue& watchlist);
const JsonValue* schedule_metadata(const JsonValue& watchlist);
JsonValue attach_schedule_metadata(JsonValue watchlist, const JsonValue& task, const std::string& time,
                                   const std::string& cron, const std::string& key);
bool is_unscheduled_remote_outcome_watchlist(const JsonValue& watchlist);

Upserted day_trading_upsert_for_watchlist(const CronSession& cron, JsonValue watchlist, const JsonValue* listing);

}  // namespace quenlor::app::schedule
