/*
 * Turns task definitions into authenticated HTTP calls to the vesko-cron service and its replies
 * back into JSON. A definition goes through to_request_body and compact_json into
 * send_cron_request, which hands back a response of whatever status. The caller then passes it to
 * response_json, which throws on a status outside 2xx, or looks at the status first where a 404
 * has a meaning of its own. Listings are reduced to an object keyed by one config_args value,
 * which the cloud_task lookups then search. The small readers at the end report a missing or
 * wrongly typed member as absent instead of throwing.
 */
#include "app/schedule/client.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "app/shell/device_id.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/utf8.h"
#include "common/fnv1a.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "common/utc_text.h"

namespace quenlor::app::schedule {
namespace client_detail {

// A variable that is set but empty comes back as an empty string, not as nothing, so it still
// takes precedence over the fallbacks in cron_api_base_url. Text that is not valid UTF-8 counts as
// unset.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!codec::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Exactly one of the three flags comes out true: a time-out, a failure to reach the host, or
// anything else as "request". A TLS failure, for example, gives "timeout=false, connect=true,
// request=false". The status is fixed text because the caller gets here just when there is no
// response to take one from.
std::string failure_facts(const http::HttpError& error) {
  const bool timeout = error.kind == http::HttpErrorKind::timed_out;
  const bool connect = error.kind == http::HttpErrorKind::connect_failed ||
                       error.kind == http::HttpErrorKind::resolve_failed ||
                       error.kind == http::HttpErrorKind::tls_failed;
  const auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("timeout=") + b(timeout) + ", connect=" + b(connect) + ", request=" + b(!timeout && !connect) +
         ", status=none";
}

}  // namespace client_detail

std::string cron_api_base_url() {
  // value_or evaluates its argument first, so both variables are read on each call even when the
  // first one decides. The slashes are cut because kTasksPath starts with one: a base ending in
  // "/" would otherwise give "//api/v1/tasks".
  std::string base = client_detail::env_text("QUENLOR_VESKO_CRON_API_BASE_URL")
                         .value_or(client_detail::env_text("NEXT_PUBLIC_VESKO_CRON_API_BASE_URL")
                                       .value_or(std::string(kDefaultCronBaseUrl)));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A failure is rethrown as AppError because that is the type callers of this layer catch and
// report.
std::unique_ptr<http::HttpClient> make_cron_client() {
  try {
    http::HttpSettings settings;
    settings.connect_timeout = std::chrono::seconds(8);
    settings.request_timeout = std::chrono::seconds(20);
    return std::make_unique<http::HttpClient>(settings);
  } catch (const std::exception& e) {
    throw AppError(std::string("failed to build vesko-cron HTTP client: ") + e.what());
  }
}

http::HttpResponse send_cron_request(const CronSession& cron, http::Method method, std::string_view path,
                                     const std::optional<JsonValue>& body) {
  // The path must start with "/", since the base never ends in one.
  const std::string url = cron_api_base_url() + std::string(path);
  const std::string_view name = http::method_name(method);
  log::info("sending vesko-cron request: " + std::string(name) + " " + url);
  http::HttpRequest request;
  request.method = method;
  request.url = url;
  request.bearer(cron.credentials.access_token);
  request.header("X-Quenlor-Email", cron.credentials.email);
  request.header("Content-Type", "application/json");
  if (body) request.body = compact_json(*body);
  http::HttpResult result = cron.client->send(request);
  // Just a missing response throws here. An HTTP error status is an ordinary result, which is what
  // lets upsert and delete give 404 their own meaning.
  if (!result) {
    const http::HttpError& error = result.error();
    const std::string facts = client_detail::failure_facts(error);
    log::error("vesko-cron request failed: " + std::string(name) + " " + url + ": " + error.message + "; " + facts);
    throw AppError("failed to send vesko-cron " + std::string(name) + " " + url + ": " + error.message + "; " + facts);
  }
  return std::move(result).value();
}

JsonValue response_json(const http::HttpResponse& response) {
  if (!response.success()) {
    throw AppError("vesko-cron returned HTTP " + http::status_code_text(response.status) + ": " + response.body);
  }
  try {
    codec::JsonTextReader reader(response.body);
    JsonValue value;
    reader.read_value(value);
    // Demands that the reply holds one value and nothing after it, so a body such as "{} {}" is an
    // error and is not read as "{}".
    reader.expect_end();
    return value;
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("vesko-cron returned invalid JSON: ") + e.what());
  }
}

std::string task_path(std::string_view task_id) {
  // Encoding keeps an id that contains a slash from adding path segments: "a/b" is sent as
  // "a%2Fb".
  return std::string(kTasksPath) + "/" + http::encode_path_segment(task_id);
}

// The order and the names of the members are part of config_key, which hashes this object's text.
// Adding, renaming or moving a member here changes the key of definitions that have not changed
// themselves.
JsonValue to_request_body(const ScheduledAgentTaskSpec& spec) {
  JsonValue body = JsonValue::object();
  body["name"] = spec.name;
  body["skill"] = spec.skill;
  // Arguments that are not an object are sent as {}, so the service gets an object here in each
  // case.
  body["config_args"] = spec.config_args.is_object() ? spec.config_args : JsonValue::object();
  // A missing prompt is written as an explicit null, not left out, so the body has the same ten
  // members for each definition.
  body["prompt"] = spec.prompt ? JsonValue(*spec.prompt) : JsonValue(nullptr);
  body["output_schema_id"] = spec.output_schema_id;
  body["output_schema_ver"] = spec.output_schema_ver;
  body["schedule_cron"] = spec.schedule_cron;
  body["timezone"] = spec.timezone;
  body["market_hours_only"] = spec.market_hours_only;
  body["max_runtime_secs"] = spec.max_runtime_secs;
  return body;
}

std::string compact_json(const JsonValue& value) {
  std::string out;
  codec::JsonTextWriter writer(out);
  writer.json_value(value);
  return out;
}

// The text "null" reads well and gives a filled optional holding JSON null, so a caller that needs
// an object must still check the type, as index_tasks_by_config_key does.
std::optional<JsonValue> parse_json(std::string_view text) {
  try {
    codec::JsonTextReader reader(text);
    JsonValue value;
    reader.read_value(value);
    reader.expect_end();
    return value;
  } catch (const codec::CodecError&) {
    return std::nullopt;
  }
}

std::string config_key(const ScheduledAgentTaskSpec& spec) {
  std::string out;
  append_hex16(out, fnv1a64(compact_json(to_request_body(spec))));
  return out;
}

std::string utc_now_text() { return rfc3339_now_with_offset(); }

JsonValue upsert_scheduled_agent_task(const CronSession& cron, const std::optional<std::string>& task_id,
                                      const ScheduledAgentTaskSpec& spec) {
  const JsonValue body = to_request_body(spec);
  if (task_id) {
    // Any status but 404 ends here: a 500 throws from response_json and no second task is created.
    // After a 404 the record returned comes from the POST, so callers should take the id from it
    // and not from task_id.
    http::HttpResponse patched = send_cron_request(cron, http::Method::patch, task_path(*task_id), body);
    // The service lost the task: make it anew.
    if (patched.status != 404) return response_json(patched);
  }
  return response_json(send_cron_request(cron, http::Method::post, kTasksPath, body));
}

void delete_scheduled_agent_task(const CronSession& cron, std::string_view task_id) {
  const http::HttpResponse response = send_cron_request(cron, http::Method::delete_, task_path(task_id));
  // Treating 404 as done makes a repeated delete harmless. The body of a success is never parsed,
  // so an empty one is fine.
  if (response.success() || response.status == 404) return;
  throw AppError("vesko-cron returned HTTP " + http::status_code_text(response.status) + ": " + response.body);
}

JsonValue run_scheduled_agent_task_now(const CronSession& cron, std::string_view task_id) {
  return response_json(send_cron_request(cron, http::Method::post, task_path(task_id) + "/run-now"));
}

JsonValue list_cloud_tasks(const CronSession& cron) {
  return response_json(send_cron_request(cron, http::Method::get, kTasksPath));
}

// A reply without a "tasks" array gives an empty object, not an error. With member "watchlist_id",
// a task whose config_args is the string {"watchlist_id":"w1"} ends up as out["w1"]. Tasks of
// another skill, or whose text does not parse to an object with that string member, are passed
// over one by one without spoiling the rest.
JsonValue index_tasks_by_config_key(const JsonValue& listing, std::string_view skill, std::string_view member) {
  JsonValue out = JsonValue::object();
  if (!listing.is_object()) return out;
  const auto tasks = listing.find("tasks");
  if (tasks == listing.end() || !tasks->is_array()) return out;
  for (const JsonValue& task : *tasks) {
    if (!task.is_object()) continue;
    const auto task_skill = task.find("skill");
    if (task_skill == task.end() || !task_skill->is_string() || task_skill->get_ref<const std::string&>() != skill) {
      continue;
    }
    // Only the string form is indexed: the service writes it so.
    const auto args = task.find("config_args");
    if (args == task.end() || !args->is_string()) continue;
    const std::optional<JsonValue> parsed = parse_json(args->get_ref<const std::string&>());
    if (!parsed || !parsed->is_object()) continue;
    const auto key = parsed->find(member);
    if (key == parsed->end() || !key->is_string()) continue;
    // The whole record is copied, so the index stays valid after the listing is gone.
    out[key->get<std::string>()] = task;
  }
  return out;
}

JsonValue list_cloud_tasks_by_config_key(const CronSession& cron, std::string_view skill, std::string_view member) {
  return index_tasks_by_config_key(list_cloud_tasks(cron), skill, member);
}

void stamp_owner(JsonValue& config_args, const std::optional<std::string>& workspace,
                 const std::optional<std::string>& device) {
  // Anything but an object is left untouched. An absent workspace or device leaves an existing
  // member as it is; nothing is erased.
  if (!config_args.is_object()) return;
  if (workspace) config_args["workspace"] = *workspace;
  if (device) config_args["device"] = *device;
}

void stamp_owner(JsonValue& config_args, const std::optional<std::string>& workspace) {
  stamp_owner(config_args, workspace, device_id());
}

std::optional<JsonValue> task_config_args(const JsonValue& task) {
  if (!task.is_object()) return std::nullopt;
  const auto args = task.find("config_args");
  if (args == task.end()) return std::nullopt;
  if (args->is_object()) return *args;
  // The text may hold any JSON type, so "[1]" gives an array. Callers check for an object
  // themselves.
  if (args->is_string()) return parse_json(args->get_ref<const std::string&>());
  return std::nullopt;
}

// The pointer leads into the listing and is good just as long as the listing lives unchanged. A
// null listing means no match, so callers can pass on a listing that could not be fetched.
const JsonValue* cloud_task_for(const JsonValue* listing, std::string_view key) {
  return listing ? member_of(*listing, key) : nullptr;
}

std::optional<std::string> cloud_task_id_for(const JsonValue* listing, std::string_view key) {
  const JsonValue* task = cloud_task_for(listing, key);
  if (task == nullptr || !task->is_object()) return std::nullopt;
  const auto id = task->find("id");
  if (id == task->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<std::string> string_at(const JsonValue& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  if (codec::trim_unicode_white_space(text).empty()) return std::nullopt;
  return text;
}

const JsonValue* member_of(const JsonValue& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  // A member that is present with the value null gives a pointer to that null; nullptr means the
  // member is absent.
  return found == object.end() ? nullptr : &*found;
}

const JsonValue* metadata_member(const JsonValue& watchlist, std::string_view name) {
  const JsonValue* metadata = member_of(watchlist, "metadata");
  return metadata ? member_of(*metadata, name) : nullptr;
}

std::optional<std::string> nested_string_at(const JsonValue& object, std::string_view outer, std::string_view inner) {
  const JsonValue* found = member_of(object, outer);
  return found ? string_at(*found, inner) : std::nullopt;
}

}  // namespace quenlor::app::schedule
