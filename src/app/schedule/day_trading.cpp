/*
 * Keeps the scheduled task of a day-trading watchlist in step with its configuration.
 * day_trading_upsert_for_watchlist drives the rest: it turns away lists that do not qualify,
 * derives run time, cron text, spec and key in that order, and calls the service only when the
 * record is out of date or the service's copy has drifted. The watchlist travels by value and
 * comes back with a flag telling whether its schedule record was rewritten; nothing is stored
 * here.
 */
#include "app/schedule/day_trading.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "app/schedule/eod.h"
#include "app/schedule/orphans.h"
#include "app/shell/app_error.h"
#include "common/codec/utf8.h"
#include "vesko/prompt_template_ref.h"

namespace quenlor::app::schedule {
namespace day_trading_detail {

constexpr const char* kBadTime = "schedule_time_et must be HH:MM";

// The result may be JSON of another type than object, so code that looks up members in it tests
// is_object first.
const JsonValue* day_trading_config(const JsonValue& watchlist) {
  const JsonValue* day = member_of(watchlist, "dayTrading");
  return day ? member_of(*day, "config") : nullptr;
}

// An unsigned decimal number, "+" allowed in front.
std::optional<unsigned> number(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed here. "+8" gives 8, while "+" and "++8"
  // give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not guarantee a value: a number too large for unsigned is reported through ec
  // and refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Needs v below 100, which the callers' limits of 24 hours and 60 minutes ensure; 8 gives "08".
std::string two_digits(unsigned v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

}  // namespace day_trading_detail

namespace dt = day_trading_detail;

const JsonValue* schedule_metadata(const JsonValue& watchlist) { return metadata_member(watchlist, "dayTradingSchedule"); }

// A recorded task id is what marks a watchlist as registered, for the currency test and the source
// test alike.
std::optional<std::string> existing_task_id(const JsonValue& watchlist) {
  const JsonValue* schedule = schedule_metadata(watchlist);
  return schedule ? string_at(*schedule, "taskId") : std::nullopt;
}

// The configured time wins over the recorded one, so an edit takes effect on the next register,
// and the record serves only when the configuration names none. Malformed text throws, but a valid
// time outside 08:00 to 09:20 is moved to the nearer end: " 8:5 " gives "08:05", "7:00" gives
// "08:00" and "16:00" gives "09:20".
std::string schedule_time_from_watchlist(const JsonValue& watchlist) {
  std::optional<std::string> raw;
  if (const JsonValue* config = dt::day_trading_config(watchlist)) raw = string_at(*config, "schedule_time_et");
  if (!raw) {
    if (const JsonValue* schedule = schedule_metadata(watchlist)) raw = string_at(*schedule, "scheduleTimeEt");
  }
  const std::string text(codec::trim_unicode_white_space(raw.value_or("08:30")));
  const auto colon = text.find(':');
  // Exactly one colon is allowed, so "08:30:00" is refused.
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) throw AppError(dt::kBadTime);
  const auto hour = dt::number(std::string_view(text).substr(0, colon));
  const auto minute = dt::number(std::string_view(text).substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) throw AppError(dt::kBadTime);
  // The zero padding makes the text comparisons below follow the clock. Unpadded, "9:00" would
  // sort after "09:20" and be clamped wrongly.
  const std::string time = dt::two_digits(*hour) + ":" + dt::two_digits(*minute);
  if (time < "08:00") return "08:00";
  if (time > "09:20") return "09:20";
  return time;
}

// Expects the normalised time from schedule_time_from_watchlist, as the numbers are not checked
// again. "08:05" gives "05 08 * * 1-5"; text after a second colon would be dropped.
std::string schedule_cron_for_time(const std::string& time) {
  const auto colon = time.find(':');
  if (colon == std::string::npos) throw AppError(dt::kBadTime);
  const std::string hour = time.substr(0, colon);
  const auto next = time.find(':', colon + 1);
  const std::string minute = time.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  return minute + " " + hour + " * * 1-5";
}

// Only the exact text "hongkong" selects Hong Kong; a missing configuration or another market
// gives New York.
std::string day_trading_market_timezone(const JsonValue& watchlist) {
  if (const JsonValue* config = dt::day_trading_config(watchlist); config && config->is_object()) {
    const auto market = config->find("market");
    if (market != config->end() && market->is_string() && market->get_ref<const std::string&>() == "hongkong") {
      return std::string(kHongKong);
    }
  }
  return std::string(kNewYork);
}

// The time and cron must belong together: the time goes into the arguments, while the cron sets
// when the task runs.
ScheduledAgentTaskSpec day_trading_task_spec(const JsonValue& watchlist, const std::string& time,
                                             const std::string& cron) {
  const std::string title = string_at(watchlist, "title").value_or("Day Trading In-Play");
  const std::string id = string_at(watchlist, "id").value_or("");
  ScheduledAgentTaskSpec spec;
  spec.name = title + " scheduled refresh";
  spec.skill = kDayTradingSkill;
  const JsonValue* config = dt::day_trading_config(watchlist);
  // Copies the user's configuration first, so the assignments below override members of the same
  // name and leave the watchlist itself alone. A configured "8:5" is thus sent as "08:05", while
  // members not named below go out as they are.
  spec.config_args = config && config->is_object() ? *config : JsonValue::object();
  spec.config_args["days_requested"] = 1;
  spec.config_args["candidate_source"] = "shared_day_trading_candidates";
  spec.config_args["requires_shared_candidate_universe"] = true;
  spec.config_args["watchlist_id"] = id;
  spec.config_args["watchlist_title"] = title;
  spec.config_args["schedule_time_et"] = time;
  stamp_owner(spec.config_args, string_at(watchlist, "workspace"));
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  vars["watchlist_id"] = id;
  spec.prompt = vesko::prompt_template_ref(vesko::templates::kDayTradingTaskPrompt, std::move(vars));
  spec.output_schema_id = kDayTradingSchemaId;
  spec.output_schema_ver = 1;
  spec.schedule_cron = cron;
  spec.timezone = day_trading_market_timezone(watchlist);
  spec.market_hours_only = true;
  spec.max_runtime_secs = 600;
  return spec;
}

// Needs both a task id and an equal key. A record without a configKey counts as out of date, which
// leads to an update.
bool day_trading_schedule_is_current(const JsonValue& watchlist, const std::string& key) {
  if (!existing_task_id(watchlist)) return false;
  const JsonValue* schedule = schedule_metadata(watchlist);
  const auto stored = schedule ? string_at(*schedule, "configKey") : std::nullopt;
  return stored && *stored == key;
}

// Recognises a list that a scheduled run produced, which must not get a task of its own. Once a
// task id is recorded, the source no longer matters.
bool is_unscheduled_remote_outcome_watchlist(const JsonValue& watchlist) {
  if (existing_task_id(watchlist)) return false;
  const JsonValue* source = metadata_member(watchlist, "source");
  return source != nullptr && source->is_string() && source->get_ref<const std::string&>() == "scheduled_agent";
}

JsonValue attach_schedule_metadata(JsonValue watchlist, const JsonValue& task, const std::string& time,
                                   const std::string& cron, const std::string& key) {
  const std::string task_id = task_record_id(task);
  const std::string title = string_at(watchlist, "title").value_or("Day Trading In-Play");
  const auto zone = task.find("timezone");
  // The zone the service reports is recorded in preference to the one derived from the
  // configuration.
  const std::string timezone = zone != task.end() && zone->is_string() ? zone->get<std::string>()
                                                                      : day_trading_market_timezone(watchlist);
  JsonValue& metadata = watchlist_metadata_for_write(watchlist);
  JsonValue schedule = JsonValue::object();
  schedule["taskId"] = task_id;
  schedule["skill"] = kDayTradingSkill;
  schedule["outputSchemaId"] = kDayTradingSchemaId;
  schedule["outputSchemaVer"] = 1;
  schedule["watchlistTitle"] = title;
  schedule["scheduleTimeEt"] = time;
  schedule["scheduleCron"] = cron;
  schedule["timezone"] = timezone;
  schedule["configKey"] = key;
  schedule["updatedAt"] = utc_now_text();
  metadata["dayTradingSchedule"] = std::move(schedule);
  return watchlist;
}

// Each early return before the time is read hands the watchlist back unchanged with false. A
// malformed time throws before the service is called, even for a list that is already registered.
Upserted day_trading_upsert_for_watchlist(const CronSession& cron, JsonValue watchlist, const JsonValue* listing) {
  if (!watchlist.is_object()) return {std::move(watchlist), false};
  const auto type = watchlist.find("type");
  if (type == watchlist.end() || !type->is_string() || type->get_ref<const std::string&>() != "day_trading") {
    return {std::move(watchlist), false};
  }
  if (is_unscheduled_remote_outcome_watchlist(watchlist)) return {std::move(watchlist), false};
  const auto id = string_at(watchlist, "id");
  if (!id) return {std::move(watchlist), false};
  const std::string time = schedule_time_from_watchlist(watchlist);
  const std::string cron_text = schedule_cron_for_time(time);
  const ScheduledAgentTaskSpec spec = day_trading_task_spec(watchlist, time, cron_text);
  const std::string key = day_trading_config_key(spec);
  const JsonValue* cloud = cloud_task_for(listing, *id);
  // Without a listing, or without an entry for this id, drift cannot be judged and counts as
  // false, so the recorded key alone decides.
  const bool drifted = cloud != nullptr && cloud_task_diverges_from_spec(*cloud, spec);
  if (!drifted && day_trading_schedule_is_current(watchlist, key)) return {std::move(watchlist), false};
  std::optional<std::string> known = existing_task_id(watchlist);
  // Falling back to the listing lets a watchlist that lost its record update the task the service
  // already holds instead of creating a second one.
  if (!known) known = cloud_task_id_for(listing, *id);
  const JsonValue task = upsert_scheduled_agent_task(cron, known, spec);
  // True tells the caller that the schedule record is new and has to be merged into the store.
  return {attach_schedule_metadata(std::move(watchlist), task, time, cron_text, key), true};
}

}  // namespace quenlor::app::schedule
