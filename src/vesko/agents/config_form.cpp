/*
 * Converts between a JSON object and an AgentConfig. Reading is driven by a table: each key of the
 * input selects a function that checks the value and stores it in one member, and keys that are
 * absent leave the default. The checks throw FieldError, which read_agent_config turns into a
 * returned text naming the field, so bad values do not surface as exceptions of that type. Writing
 * spells out the same fields one by one, so a new setting needs both a table row and a line in
 * agent_config_json.
 */
#include "vesko/agents/config_form.h"

#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

#include "common/codec/json_text_reader.h"
#include "common/codec/utf8.h"
#include "common/codec/record.h"
#include "ordano/config/config_json.h"
#include "ordano/config/toml_reader.h"
#include "ordano/tools/tools_config.h"

namespace vesko {

namespace {

using Json = nlohmann::ordered_json;

// A type of its own lets read_agent_config catch faulty input and nothing else. Errors from the
// codec and the TOML reader are converted to it where they arise.
struct FieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn, it can end a function that returns a value, as in role_of and toml_of, without a
// return statement after it.
[[noreturn]] void wrong(const std::string& expected) { throw FieldError("expected " + expected); }

std::string text_of(const Json& v) {
  if (!v.is_string()) wrong("a string");
  return v.get<std::string>();
}

std::uint64_t count_of(const Json& v) {
  // The parser stores non-negative integers as unsigned, but a value built in code may be signed,
  // so both are accepted. 3 passes; -1 fails on its sign and 3.0 because it is a floating-point
  // number.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) wrong("an unsigned number");
  return v.get<std::uint64_t>();
}

bool switch_of(const Json& v) {
  if (!v.is_boolean()) wrong("true or false");
  return v.get<bool>();
}

std::vector<std::string> texts_of(const Json& v) {
  if (!v.is_array()) wrong("an array of strings");
  std::vector<std::string> out;
  // One item that is not a string fails the whole list; an empty array is valid and gives an empty
  // list.
  for (const Json& item : v) out.push_back(text_of(item));
  return out;
}

std::map<std::string, std::string> text_map_of(const Json& v) {
  if (!v.is_object()) wrong("an object of strings");
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : v.items()) out[key] = text_of(item);
  return out;
}

// A JSON value as the TOML tree the core's readers take.
ordano::TomlValue toml_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return ordano::TomlValue(v.get<std::string>());
    case Json::value_t::boolean: return ordano::TomlValue(v.get<bool>());
    case Json::value_t::number_integer: return ordano::TomlValue(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      // TOML integers are signed 64-bit: 9223372036854775807 still passes, while one more is
      // refused rather than wrapped to a negative number.
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        wrong("integers that TOML holds");
      }
      return ordano::TomlValue(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    case Json::value_t::number_float: return ordano::TomlValue(v.get<double>());
    case Json::value_t::array: {
      ordano::TomlValue::Array out;
      for (const Json& item : v) out.push_back(toml_of(item));
      return ordano::TomlValue(std::move(out));
    }
    case Json::value_t::object: {
      ordano::TomlValue::Table out;
      for (const auto& [key, item] : v.items()) out.emplace(key, toml_of(item));
      return ordano::TomlValue(std::move(out));
    }
    // Null has no TOML counterpart. Because arrays and objects recurse through this function, a
    // null at any depth fails the whole value.
    default: wrong("values that TOML holds (no null)");
  }
}

template <class T>
T record_of(const Json& v) {
  // The codec reads from text, so the value is written out and parsed again as T. Its error is
  // rethrown as FieldError so that the caller can add the field name.
  try {
    return quenlor::codec::read_json_text<T>(v.dump());
  } catch (const quenlor::codec::CodecError& error) {
    throw FieldError(error.message());
  }
}

AgentRole role_of(const Json& v) {
  // Comparing a value of another type with a string gives false rather than an error, so objects
  // fall through to the custom form.
  if (v == "coordinator") return AgentRole::coordinator();
  if (v == "worker") return AgentRole::worker();
  // Exactly one key is allowed: {"custom": "scout"} gives a custom role named "scout", while an
  // extra key beside it is refused.
  if (v.is_object() && v.size() == 1 && v.contains("custom")) return AgentRole::custom(text_of(v["custom"]));
  wrong("\"coordinator\", \"worker\" or {\"custom\": NAME}");
}

std::shared_ptr<ordano::ToolCallBudget> budget_of(const Json& v) {
  if (!v.is_object()) wrong("{\"admitted_tools\", \"call_limit\"}");
  // Unknown keys are refused before the missing-field check, so a misspelt "call_limit" is
  // reported as unknown rather than as missing.
  for (const auto& [key, item] : v.items()) {
    if (key != "admitted_tools" && key != "call_limit") throw FieldError("unknown field `" + key + "`");
  }
  if (!v.contains("call_limit")) throw FieldError("missing field `call_limit`");
  std::optional<std::set<std::string>> admitted;
  // An absent or null list leaves `admitted` without a value, whereas [] gives an empty set; the
  // budget receives these as two different cases. Repeated names collapse in the set.
  if (v.contains("admitted_tools") && !v["admitted_tools"].is_null()) {
    const auto names = texts_of(v["admitted_tools"]);
    admitted.emplace(names.begin(), names.end());
  }
  // Each read makes a new budget, so two configurations read from the same text do not share one.
  return std::make_shared<ordano::ToolCallBudget>(std::move(admitted), count_of(v["call_limit"]));
}

using Reader = std::function<void(AgentConfig&, const Json&)>;

// Null means unset and is handled here, so `read` is not called for it. Rows name M explicitly
// because it cannot be deduced from a plain function passed as std::function.
template <class M>
Reader optional_field(std::optional<M> AgentConfig::*member, std::function<M(const Json&)> read) {
  return [member, read](AgentConfig& c, const Json& v) {
    if (v.is_null()) (c.*member).reset();
    else c.*member = read(v);
  };
}

// Null gets no special treatment and goes to `read`, which makes it an error for text, count and
// switch members. The member is assigned only after `read` returns, so a throw leaves it as it
// was.
template <class M>
Reader plain_field(M AgentConfig::*member, std::function<M(const Json&)> read) {
  return [member, read](AgentConfig& c, const Json& v) { c.*member = read(v); };
}

Reader switch_field(bool AgentConfig::*member) { return plain_field<bool>(member, switch_of); }

const std::vector<std::pair<std::string, Reader>>& readers() {
  // Built once, on the first call, and shared by all later reads. The order of rows has no effect
  // on reading, since fields are applied in the order of the input.
  static const auto table = [] {
    const auto path_of = [](const Json& v) { return std::filesystem::path(text_of(v)); };
    std::vector<std::pair<std::string, Reader>> t = {
        {"context_window", optional_field<std::uint64_t>(&AgentConfig::context_window, count_of)},
        {"max_retries", optional_field<std::uint64_t>(&AgentConfig::max_retries, count_of)},
        {"model", plain_field<std::string>(&AgentConfig::model, text_of)},
        {"skills", plain_field<std::vector<std::string>>(&AgentConfig::skills, texts_of)},
        {"instructions", optional_field<std::string>(&AgentConfig::instructions, text_of)},
        {"workspace_id", optional_field<std::string>(&AgentConfig::workspace_id, text_of)},
        {"project_id", optional_field<std::string>(&AgentConfig::project_id, text_of)},
        {"working_directory", optional_field<std::filesystem::path>(&AgentConfig::working_directory, path_of)},
        {"agent_home", optional_field<std::filesystem::path>(&AgentConfig::agent_home, path_of)},
        {"base_url", optional_field<std::string>(&AgentConfig::base_url, text_of)},
        {"role", plain_field<AgentRole>(&AgentConfig::role, role_of)},
        {"sandbox_policy",
         plain_field<ordano::SandboxPolicy>(&AgentConfig::sandbox_policy, record_of<ordano::SandboxPolicy>)},
        {"mcp_servers",
         [](AgentConfig& c, const Json& v) {
           if (!v.is_object()) wrong("an object of server tables");
           // The given object replaces the whole set of servers; an empty object leaves none.
           c.mcp_servers.clear();
           for (const auto& [name, server] : v.items()) {
             ordano::TomlReader reader;
             try {
               c.mcp_servers.emplace(name, ordano::read_mcp_server_config(reader, toml_of(server)));
             } catch (const ordano::TomlReadError& error) {
               // Puts the server's name in front, so the final text reads "field `mcp_servers`:
               // NAME: cause". A FieldError from toml_of is not caught here and arrives without
               // that name.
               throw FieldError(name + ": " + error.message());
             }
           }
         }},
        {"extra_headers",
         optional_field<std::map<std::string, std::string>>(&AgentConfig::extra_headers, text_map_of)},
        {"tool_call_budget",
         [](AgentConfig& c, const Json& v) { c.tool_call_budget = v.is_null() ? nullptr : budget_of(v); }},
        {"max_queued_messages",
         plain_field<std::size_t>(&AgentConfig::max_queued_messages,
                                  [](const Json& v) { return static_cast<std::size_t>(count_of(v)); })},
        {"interrupt_grace_ms", plain_field<std::uint64_t>(&AgentConfig::interrupt_grace_ms, count_of)},
        {"retry_base_delay_ms", plain_field<std::uint64_t>(&AgentConfig::retry_base_delay_ms, count_of)},
        {"retry_max_delay_ms", plain_field<std::uint64_t>(&AgentConfig::retry_max_delay_ms, count_of)},
        {"retry_jitter_ms", plain_field<std::uint64_t>(&AgentConfig::retry_jitter_ms, count_of)},
        {"max_retry_attempts", plain_field<std::uint32_t>(&AgentConfig::max_retry_attempts,
                                                          [](const Json& v) {
                                                            const auto n = count_of(v);
                                                            // Checked before narrowing: 4294967295 is accepted,
                                                            // while 4294967296 would otherwise become 0.
                                                            if (n > 0xFFFFFFFFull) wrong("a 32-bit count");
                                                            return static_cast<std::uint32_t>(n);
                                                          })},
        {"enable_shell_tool", switch_field(&AgentConfig::enable_shell_tool)},
        {"enable_apply_patch", switch_field(&AgentConfig::enable_apply_patch)},
        {"enable_web_search_request", switch_field(&AgentConfig::enable_web_search_request)},
        {"enable_web_fetch", switch_field(&AgentConfig::enable_web_fetch)},
        {"enable_web_search", switch_field(&AgentConfig::enable_web_search)},
        {"enable_agentic_search", switch_field(&AgentConfig::enable_agentic_search)},
        {"enable_align_tickers_tool", switch_field(&AgentConfig::enable_align_tickers_tool)},
        {"enable_shared_candidates_tool", switch_field(&AgentConfig::enable_shared_candidates_tool)},
        {"enable_view_image", switch_field(&AgentConfig::enable_view_image)},
        {"enable_unified_exec", switch_field(&AgentConfig::enable_unified_exec)},
        {"enable_unified_exec_sessions", switch_field(&AgentConfig::enable_unified_exec_sessions)},
        {"disable_skills", switch_field(&AgentConfig::disable_skills)},
        {"use_kevro_sessions", optional_field<bool>(&AgentConfig::use_kevro_sessions, switch_of)},
        {"approval_policy",
         plain_field<ordano::AskForApproval>(&AgentConfig::approval_policy, record_of<ordano::AskForApproval>)},
    };
    return t;
  }();
  return table;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
  // Writes null for an unset value, the same form that optional_field reads back as unset.
  return value ? Json(*value) : Json(nullptr);
}

Json path_json(const std::optional<std::filesystem::path>& path) {
  // Path bytes need not be valid UTF-8, and the JSON library throws when it serializes text that
  // is not. A path with such bytes therefore does not read back unchanged.
  return path ? Json(quenlor::codec::lossy_utf8(path->native())) : Json(nullptr);
}

}  // namespace

vesko::Result<AgentConfig, std::string> read_agent_config(std::string_view json_text) {
  Json value;
  try {
    value = quenlor::codec::read_json_text<Json>(json_text);
  } catch (const quenlor::codec::CodecError& error) {
    return error.message();
  }
  if (!value.is_object()) return std::string("an agent configuration is a JSON object");
  // Starts from the defaults, so "{}" is a valid input and gives, for example, 10 queued messages
  // and the default model.
  AgentConfig config;
  for (const auto& item : value.items()) {
    // Named, not bound: C++20 lambdas may not capture a structured binding.
    const std::string& key = item.key();
    const Json& member = item.value();
    const auto& table = readers();
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.first == key; });
    // The first problem ends the read, and the partly filled configuration is dropped with it.
    if (found == table.end()) return "unknown field `" + key + "`";
    try {
      found->second(config, member);
    } catch (const FieldError& error) {
      // For {"max_retries": -1}, count_of throws and the result is "field `max_retries`: expected
      // an unsigned number".
      return "field `" + key + "`: " + error.what();
    }
  }
  return config;
}

Json agent_config_json(const AgentConfig& c) {
  Json out = Json::object();
  out["context_window"] = optional_json(c.context_window);
  out["max_retries"] = optional_json(c.max_retries);
  out["model"] = c.model;
  out["skills"] = c.skills;
  out["instructions"] = optional_json(c.instructions);
  out["workspace_id"] = optional_json(c.workspace_id);
  out["project_id"] = optional_json(c.project_id);
  out["working_directory"] = path_json(c.working_directory);
  out["agent_home"] = path_json(c.agent_home);
  out["base_url"] = optional_json(c.base_url);
  // These are the three forms role_of accepts. The double braces make an object with the single
  // key "custom", not an array.
  switch (c.role.kind) {
    case AgentRole::Kind::Coordinator: out["role"] = "coordinator"; break;
    case AgentRole::Kind::Worker: out["role"] = "worker"; break;
    case AgentRole::Kind::Custom: out["role"] = Json{{"custom", c.role.name}}; break;
  }
  // The codec produces JSON text; parsing it nests the policy as a value instead of a quoted
  // string, which is also the shape record_of takes.
  out["sandbox_policy"] = Json::parse(quenlor::codec::to_json_text(c.sandbox_policy));
  Json servers = Json::object();
  for (const auto& [name, server] : c.mcp_servers) servers[name] = ordano::mcp_server_json(server);
  out["mcp_servers"] = std::move(servers);
  // Unlike the other text fields, headers are not copied out directly but go through
  // masked_map_json, so do not count on this output to restore them. Null means that no map was
  // set.
  out["extra_headers"] = c.extra_headers ? ordano::masked_map_json(*c.extra_headers) : Json(nullptr);
  // Passes a plain pointer, null when there is no budget; ownership stays with the configuration.
  out["tool_call_budget"] = ordano::tool_call_budget_json(c.tool_call_budget.get());
  out["max_queued_messages"] = c.max_queued_messages;
  out["interrupt_grace_ms"] = c.interrupt_grace_ms;
  out["retry_base_delay_ms"] = c.retry_base_delay_ms;
  out["retry_max_delay_ms"] = c.retry_max_delay_ms;
  out["retry_jitter_ms"] = c.retry_jitter_ms;
  out["max_retry_attempts"] = c.max_retry_attempts;
  out["enable_shell_tool"] = c.enable_shell_tool;
  out["enable_apply_patch"] = c.enable_apply_patch;
  out["enable_web_search_request"] = c.enable_web_search_request;
  out["enable_web_fetch"] = c.enable_web_fetch;
  out["enable_web_search"] = c.enable_web_search;
  out["enable_agentic_search"] = c.enable_agentic_search;
  out["enable_align_tickers_tool"] = c.enable_align_tickers_tool;
  out["enable_shared_candidates_tool"] = c.enable_shared_candidates_tool;
  out["enable_view_image"] = c.enable_view_image;
  out["enable_unified_exec"] = c.enable_unified_exec;
  out["enable_unified_exec_sessions"] = c.enable_unified_exec_sessions;
  out["disable_skills"] = c.disable_skills;
  // Has three states: null is kept apart from false because try_to_ordano_config turns an unset
  // value into true.
  out["use_kevro_sessions"] = optional_json(c.use_kevro_sessions);
  out["approval_policy"] = Json::parse(quenlor::codec::to_json_text(c.approval_policy));
  return out;
}

}  // namespace vesko
