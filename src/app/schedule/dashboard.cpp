/*
 * Keeps one scheduled task per dashboard in step with its tickers and settings. Control enters at
 * dashboard_register, which finds the known task, picks the market from the tickers, builds the
 * task spec, and compares a key made from that spec with the recorded one before calling the
 * service. The helpers above it only read JSON and return new values. Nothing is stored here: the
 * caller gets the dashboard back with its "schedule" member set, removed or untouched.
 */
#include "app/schedule/dashboard.h"

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/codec/utf8.h"
#include "common/fnv1a.h"

namespace quenlor::app::schedule {
namespace dashboard_detail {

// Touches only the bytes A to Z, whatever the locale, so multi-byte UTF-8 characters pass through
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An initializer_list does not own its elements. The rows work because they are initialised in
// place at namespace scope, which keeps the element arrays alive as long as the table.
struct Timeframe {
  const char* result;
  std::initializer_list<const char*> inputs;
};

// Inputs must be written in lower case, since the key is lower-cased before it is compared. "1m"
// is a minute, while a month needs "1mo".
const Timeframe kTimeframes[] = {
    {"1min", {"1m", "1mn", "1min", "1-min", "minute", "1minute", "1-minute"}},
    {"5min", {"5m", "5mn", "5min", "5-min", "5minute", "5-minute"}},
    {"15min", {"15m", "15mn", "15min", "15-min", "15minute", "15-minute"}},
    {"30min", {"30m", "30mn", "30min", "30-min", "30minute", "30-minute"}},
    {"1h", {"1h", "1hr", "hour", "1hour", "1-hour"}},
    {"4h", {"4h", "4hr", "4hour", "4-hour"}},
    {"weekly", {"1w", "week", "1week", "1 week", "weekly"}},
    {"monthly", {"1mo", "month", "1month", "1 month", "monthly"}},
};

}  // namespace dashboard_detail

namespace dd = dashboard_detail;

// A missing or non-string "type" answers false instead of throwing, and the match is
// case-sensitive.
bool is_schedulable_dashboard(const JsonValue& dashboard) {
  if (!dashboard.is_object()) return false;
  const auto type = dashboard.find("type");
  if (type == dashboard.end() || !type->is_string()) return false;
  const std::string& text = type->get_ref<const std::string&>();
  return text == "explorer" || text == "scanner";
}

// One foreign ticker decides for the whole dashboard: {"0700.HK", "AAPL"} gives "us".
std::pair<std::string, std::string> dashboard_market(const std::vector<std::string>& tickers) {
  bool hongkong = !tickers.empty();
  for (const std::string& ticker : tickers) {
    const std::string upper = dd::ascii_upper(ticker);
    // The length test must come first: for "HK", size() - 3 would wrap around and compare would
    // throw out_of_range.
    if (upper.size() < 3 || upper.compare(upper.size() - 3, 3, ".HK") != 0) {
      hongkong = false;
      break;
    }
  }
  if (hongkong) return {"hongkong", "Asia/Hong_Kong"};
  return {"us", "America/New_York"};
}

JsonValue dashboard_data_source_config(const JsonValue& dashboard) {
  if (dashboard.is_object()) {
    for (const char* member : {"dataSourceConfig", "defaultParams"}) {
      const auto found = dashboard.find(member);
      // An empty object also ends the search, so a dataSourceConfig of {} hides defaultParams. A
      // null one does not.
      if (found != dashboard.end() && found->is_object()) return *found;
    }
  }
  return JsonValue::object();
}

// Only the ends are trimmed: " 1 Week " becomes "1 week" and gives "weekly". What the table lacks,
// such as "2h", falls through to "daily".
std::string normalize_timeframe(std::string_view timeframe) {
  const std::string key = dd::ascii_lower(codec::trim_unicode_white_space(timeframe));
  for (const dd::Timeframe& row : dd::kTimeframes) {
    for (const char* input : row.inputs) {
      if (key == input) return row.result;
    }
  }
  return "daily";
}

unsigned dashboard_minute(std::string_view id) {
  if (id.empty()) return 23;
  // The remainder is 0 to 45. Hashing the id spreads dashboards over the hour, yet gives the same
  // dashboard the same minute on each register, so its cron text stays stable.
  return static_cast<unsigned>(10 + fnv1a64(id) % 46);
}

// The market and timezone must be the pair dashboard_market returned for these same tickers;
// nothing here checks that they agree.
ScheduledAgentTaskSpec dashboard_task_spec(const JsonValue& dashboard, const std::vector<std::string>& tickers,
                                           const std::string& market, const std::string& timezone) {
  const std::string id = string_at(dashboard, "id").value_or("");
  const std::string title = string_at(dashboard, "name").value_or("Dashboard");
  const std::string type = string_at(dashboard, "type").value_or("explorer");
  const std::string script = string_at(dashboard, "scriptSource").value_or("");
  const JsonValue settings = dashboard_data_source_config(dashboard);

  ScheduledAgentTaskSpec spec;
  spec.name = title + " daily refresh";
  spec.skill = kDashboardSkill;
  spec.config_args["dashboard_id"] = id;
  spec.config_args["dashboard_type"] = type;
  spec.config_args["dashboard_title"] = title;
  spec.config_args["script_source"] = script;
  spec.config_args["tickers"] = tickers;
  spec.config_args["timeframe"] = normalize_timeframe(string_at(settings, "timeframe").value_or("daily"));
  spec.config_args["provider"] = string_at(settings, "provider").value_or("vesko");
  spec.config_args["lookback_days"] = 500;
  spec.config_args["market"] = market;
  stamp_owner(spec.config_args, string_at(dashboard, "workspace"));
  spec.output_schema_id = kDashboardSchemaId;
  spec.output_schema_ver = 1;
  spec.schedule_cron = std::to_string(dashboard_minute(id)) + " 18 * * 1-5";
  spec.timezone = timezone;
  spec.market_hours_only = true;
  spec.max_runtime_secs = 900;
  return spec;
}

std::optional<std::string> existing_dashboard_task_id(const JsonValue& dashboard) {
  return nested_string_at(dashboard, "schedule", "taskId");
}

// Both checks run before the dashboard is changed. The new record replaces the old one whole, so
// no member of an earlier schedule survives.
JsonValue attach_dashboard_schedule_metadata(JsonValue dashboard, const JsonValue& task, const std::string& key,
                                             const std::string& timezone, const std::string& cron) {
  std::string task_id;
  if (task.is_object()) {
    const auto id = task.find("id");
    if (id != task.end() && id->is_string()) task_id = id->get<std::string>();
    else throw AppError("vesko-cron task response missing id");
  } else {
    throw AppError("vesko-cron task response missing id");
  }
  // Without this test a null dashboard would silently turn into an object at the assignment below.
  if (!dashboard.is_object()) throw AppError("dashboard must be an object");
  JsonValue schedule = JsonValue::object();
  schedule["taskId"] = task_id;
  schedule["skill"] = kDashboardSkill;
  schedule["outputSchemaId"] = kDashboardSchemaId;
  schedule["outputSchemaVer"] = 1;
  schedule["scheduleCron"] = cron;
  schedule["timezone"] = timezone;
  schedule["configKey"] = key;
  schedule["updatedAt"] = utc_now_text();
  dashboard["schedule"] = std::move(schedule);
  return dashboard;
}

JsonValue dashboard_register(const CronSession& cron, JsonValue dashboard, const std::vector<std::string>& tickers,
                             const JsonValue* listing) {
  const std::string id = string_at(dashboard, "id").value_or("");
  const std::optional<std::string> recorded = existing_dashboard_task_id(dashboard);
  // The recorded and the known id are kept apart on purpose. A task found only in the listing can
  // be updated or deleted, but it must not count as current below, because the dashboard still
  // lacks its record.
  const std::optional<std::string> known = recorded ? recorded : cloud_task_id_for(listing, id);
  if (tickers.empty()) {
    if (!known) return dashboard;
    // The delete comes before the erase, so when it throws, no dashboard without its record is
    // handed back.
    delete_scheduled_agent_task(cron, *known);
    // erase by key throws on JSON that is not an object, hence the test.
    if (dashboard.is_object()) dashboard.erase("schedule");
    return dashboard;
  }
  const auto [market, timezone] = dashboard_market(tickers);
  const ScheduledAgentTaskSpec spec = dashboard_task_spec(dashboard, tickers, market, timezone);
  const std::string key = dashboard_config_key(spec);
  // A record without a configKey yields an empty optional, which equals no key, so the task is
  // updated.
  if (recorded && nested_string_at(dashboard, "schedule", "configKey") == key) return dashboard;
  const JsonValue task = upsert_scheduled_agent_task(cron, known, spec);
  return attach_dashboard_schedule_metadata(std::move(dashboard), task, key, timezone, spec.schedule_cron);
}

}  // namespace quenlor::app::schedule
