#pragma once
// The client of the maker's scheduled-task service ("vesko-cron"): agent
// tasks that the service runs on a cron schedule. This application keeps
// three kinds there (eod.h, day_trading.h, dashboard.h); this header is the
// layer they share: the base address, one authenticated request, replies,
// create-or-update, delete, listings keyed by a member of the task's
// arguments, the task definition with its request body and change key, the owner
// stamp, and the small JSON readers used throughout.
//
//   CronSession cron{make_cron_client(), {token, email}};
//   JsonValue record = upsert_scheduled_agent_task(cron, existing_id, wanted);
//   delete_scheduled_agent_task(cron, record["id"]);
//
// Wire: POST /api/v1/tasks, PATCH and DELETE /api/v1/tasks/{id}, GET
// /api/v1/tasks, POST /api/v1/tasks/{id}/run-now; every id is one path
// segment, percent-encoded. Headers: Authorization "Bearer <token>",
// X-Quenlor-Email, and Content-Type "application/json" on every request,
// body or not. The base address is read for every request:
// QUENLOR_VESKO_CRON_API_BASE_URL, else NEXT_PUBLIC_VESKO_CRON_API_BASE_URL
// (either used as set, also when empty), else the built-in default; every
// trailing "/" is dropped. Credentials go only to https or loopback
// addresses (HttpClient refuses anything else before connecting).
//
// Errors: AppError with these texts, nothing retried:
//   "failed to build vesko-cron HTTP client: <cause>"
//   "failed to send vesko-cron <METHOD> <url>: <cause>; timeout=<b>,
//    connect=<b>, request=<b>, status=none"            (logged at ERROR)
//   "vesko-cron returned HTTP <code> <reason>: <body>"
//   "vesko-cron returned invalid JSON: <reader's message>"
// Every request is logged at INFO as "sending vesko-cron request: <METHOD>
// <url>".
//
// Threads: the operations block (run them on the blocking pool); a session
// may be used by one thread at a time, and the commands make one each.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/codec/json_text_writer.h"
#include "common/http/http_client.h"

namespace quenlor::app::schedule {

using codec::JsonValue;

inline constexpr std::string_view kDefaultCronBaseUrl = "https://cron.quenlor.com";
inline constexpr std::string_view kTasksPath = "/api/v1/tasks";

inline constexpr std::string_view kEodSkill = "eod-watchlist-refresh";
inline constexpr std::string_view kDayTradingSkill = "day-trading-inplay";
inline constexpr std::string_view kDashboardSkill = "dashboard-eod-refresh";

// The base address as the next request uses it.
std::string cron_api_base_url();

// A client with an 8 s connect time-out and 20 s for a whole request.
std::unique_ptr<http::HttpClient> make_cron_client();

struct CronCredentials {
  std::string access_token;
  std::string email;
};

struct CronSession {
  std::unique_ptr<http::HttpClient> client;
  CronCredentials credentials;
};

// One request to base + path; the response whatever its status.
http::HttpResponse send_cron_request(const CronSession& cron, http::Method method, std::string_view path,
                                     const std::optional<JsonValue>& body = std::nullopt);
// The body of a 2xx response as JSON (any type).
JsonValue response_json(const http::HttpResponse& response);

// "/api/v1/tasks/<encoded id>".
std::string task_path(std::string_view task_id);

// The full description of one task as this application wants it.
struct ScheduledAgentTaskSpec {
  std::string name;
  std::string skill;
  JsonValue config_args = JsonValue::object();
  std::optional<std::string> prompt;
  std::string output_schema_id;
  std::int64_t output_schema_ver = 1;
  std::string schedule_cron;
  std::string timezone;
  bool market_hours_only = true;
  std::int64_t max_runtime_secs = 600;
};

// {name, skill, config_args, prompt (null when none), output_schema_id,
// output_schema_ver, schedule_cron, timezone, market_hours_only,
// max_runtime_secs}, in that order.
JsonValue to_request_body(const ScheduledAgentTaskSpec& spec);
// 16 lower-case hex digits of FNV-1a 64 over the body's compact text.
std::string config_key(const ScheduledAgentTaskSpec& spec);
inline std::string day_trading_config_key(const ScheduledAgentTaskSpec& spec) { return config_key(spec); }
inline std::string dashboard_config_key(const ScheduledAgentTaskSpec& spec) { return config_key(spec); }

// Compact JSON text (members in stored order, minimal escaping, integers
// plain, floats in their shortest round-trip form).
std::string compact_json(const JsonValue& value);
// The text as JSON of any type; nothing when it does not read.
std::optional<JsonValue> parse_json(std::string_view text);
// The current UTC time, RFC 3339 with "+00:00".
std::string utc_now_text();

// Create (no id) or update; an update answered 404 becomes one create with
// the same body. The service's task record.
JsonValue upsert_scheduled_agent_task(const CronSession& cron, const std::optional<std::string>& task_id,
                                      const ScheduledAgentTaskSpec& spec);
// 2xx and 404 both count as done.
void delete_scheduled_agent_task(const CronSession& cron, std::string_view task_id);
// POST .../run-now without a body; the service's JSON.
JsonValue run_scheduled_agent_task_now(const CronSession& cron, std::string_view task_id);
// GET /api/v1/tasks read as JSON.
JsonValue list_cloud_tasks(const CronSession& cron);

// The tasks of `skill` whose config_args is a string holding JSON with the
// string member `member`: an object from that value to the task record (a
// later task of the same value replaces the record, keeping the place).
JsonValue list_cloud_tasks_by_config_key(const CronSession& cron, std::string_view skill, std::string_view member);
// The same over a listing reply already read.
JsonValue index_tasks_by_config_key(const JsonValue& listing, std::string_view skill, std::string_view member);
inline JsonValue list_cloud_watchlist_tasks(const CronSession& cron, std::string_view skill) {
  return list_cloud_tasks_by_config_key(cron, skill, "watchlist_id");
}
inline JsonValue list_cloud_eod_tasks(const CronSession& cron) { return list_cloud_watchlist_tasks(cron, kEodSkill); }
inline JsonValue list_cloud_day_trading_tasks(const CronSession& cron) {
  return list_cloud_watchlist_tasks(cron, kDayTradingSkill);
}

// Sets `workspace` (when given) and then `device` (when this install has a
// device id; `device` overrides it, for callers that pass their own) on an
// object: an existing member keeps its place, a new one goes to the end.
void stamp_owner(JsonValue& config_args, const std::optional<std::string>& workspace);
void stamp_owner(JsonValue& config_args, const std::optional<std::string>& workspace,
                 const std::optional<std::string>& device);

// The record's config_args: a copy of an object, or what a string holds
// (any JSON type); nothing otherwise.
std::optional<JsonValue> task_config_args(const JsonValue& task);
// The listing's entry for `key`.
const JsonValue* cloud_task_for(const JsonValue* listing, std::string_view key);
// Its "id" when a string (any content).
std::optional<std::string> cloud_task_id_for(const JsonValue* listing, std::string_view key);
// The member when it is a string with a non-blank character, untrimmed.
std::optional<std::string> string_at(const JsonValue& object, std::string_view name);
// The member `name` of an object, or nullptr.
const JsonValue* member_of(const JsonValue& object, std::string_view name);
// watchlist.metadata.<name> when metadata is an object, or nullptr.
const JsonValue* metadata_member(const JsonValue& watchlist, std::string_view name);
// The member `outer`.`inner` under the same rule.
std::optional<std::string> nested_string_at(const JsonValue& object, std::string_view outer, std::string_view inner);

// A watchlist or dashboard with the change flag of its upsert.
struct Upserted {
  JsonValue record;
  bool changed = false;
};

}  // namespace quenlor::app::schedule
