#include "app/bridge/mcp_messages.h"

#include "app/bridge/bridge.h"

namespace quenlor::app::bridge {

using jsonrpc::Json;

std::optional<std::string> mcp_message_problem(const Json& value) {
  if (!value.is_object()) return "a JSON-RPC message must be an object";
  const auto version = value.find("jsonrpc");
  if (version == value.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return "\"jsonrpc\" must be \"2.0\"";
  }
  const auto id = value.find("id");
  const bool has_id = id != value.end();
  if (has_id && !id->is_string() && !id->is_number_integer()) return "\"id\" must be a string or an integer";
  const auto method = value.find("method");
  const auto result = value.find("result");
  const auto error = value.find("error");
  const bool replies = result != value.end() || error != value.end();
  if (method != value.end()) {
    if (replies) return "a message cannot be both a call and a reply";
    if (!method->is_string()) return "\"method\" must be a string";
    const auto params = value.find("params");
    if (params != value.end() && !params->is_object()) return "\"params\" must be an object";
    return std::nullopt;
  }
  if (!replies) return "a message needs \"method\", \"result\" or \"error\"";
  if (!has_id) return "a reply needs an \"id\"";
  if (result != value.end() && error != value.end()) return "a reply cannot hold both \"result\" and \"error\"";
  if (result != value.end()) {
    if (!result->is_object()) return "\"result\" must be an object";
    return std::nullopt;
  }
  if (!error->is_object()) return "\"error\" must be an object";
  const auto code = error->find("code");
  if (code == error->end() || !code->is_number_integer()) return "\"error.code\" must be an integer";
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return "\"error.message\" must be a string";
  return std::nullopt;
}

void stamp_agent_session(Json& message, const std::optional<std::string>& agent_session) {
  if (!agent_session || !message.is_object()) return;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  const std::string& name = method->get_ref<const std::string&>();
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  if (name == "initialize") {
    if (!params->contains("capabilities")) (*params)["capabilities"] = Json::object();
    Json& capabilities = (*params)["capabilities"];
    if (!capabilities.is_object()) return;
    Json& experimental = capabilities["experimental"];
    if (!experimental.is_object()) experimental = Json::object();
    Json stamp = Json::object();
    stamp["token"] = *agent_session;
    experimental["quenlor/agentSession"] = std::move(stamp);
  } else if (name == "tools/call") {
    const auto tool = params->find("name");
    if (tool == params->end() || !tool->is_string() || tool->get_ref<const std::string&>() != "trigger_ui_action") {
      return;
    }
    if (!params->contains("arguments")) (*params)["arguments"] = Json::object();
    Json& arguments = (*params)["arguments"];
    if (!arguments.is_object()) return;
    arguments["thread_id"] = "agent-session:" + *agent_session;
  }
}

}  // namespace quenlor::app::bridge
