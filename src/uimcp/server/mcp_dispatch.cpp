/*
 * Turns one parsed JSON-RPC message into its reply, or into nothing for a notification. handle()
 * first settles repeated keys, notifications and a missing method, then passes the request to
 * answer(), which picks a branch by the exact method name. answer() returns only the bare result
 * or throws McpError, and handle() wraps either outcome with the request's id. Reading parameters
 * moves them out of the message, so a branch can read them only once.
 */
#include "uimcp/server/mcp_dispatch.h"

#include <string>

#include "common/log/log.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;
using jsonrpc::Json;

namespace dispatch_detail {

struct ToolCallParams {
  std::string name;
  std::optional<JsonValue> arguments;
  QUENLOR_RECORD(ToolCallParams, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(arguments, "arguments"))
};

struct PromptGetParams {
  std::string name;
  std::optional<JsonValue> arguments;
  QUENLOR_RECORD(PromptGetParams, QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(arguments, "arguments").read_with(&read_optional_object_of_values))
};

struct ResourceReadParams {
  std::string uri;
  QUENLOR_RECORD(ResourceReadParams, QUENLOR_FIELD(uri, "uri"))
};

template <class Params>
Params read_params(Json& message) {
  const auto found = message.find("params");
  // Absent params read as an empty object. A params value that is present, even null, goes to the
  // reader as it stands, and the message is left with a moved-from value.
  JsonValue params = found == message.end() ? JsonValue::object() : std::move(*found);
  try {
    return codec::read_json_value<Params>(std::move(params));
  } catch (const codec::CodecError& error) {
    throw McpError(jsonrpc::kInvalidParams, "Invalid params: " + error.message());
  }
}

// Goes through to_json() so that an error's optional data reaches the client; the error_reply
// calls in handle() carry only a code and a text.
Json error_of(Json id, const McpError& error) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = std::move(id);
  out["error"] = error.to_json();
  return out;
}

// The agent-session token of an initialize request, when it has one.
std::optional<std::string> session_token(const Json& message) {
  // Each level must be present and be an object before the next lookup. A malformed capability
  // therefore counts as no token and does not fail the initialize request.
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::nullopt;
  const auto capabilities = params->find("capabilities");
  if (capabilities == params->end() || !capabilities->is_object()) return std::nullopt;
  const auto experimental = capabilities->find("experimental");
  if (experimental == capabilities->end() || !experimental->is_object()) return std::nullopt;
  const auto session = experimental->find("quenlor/agentSession");
  if (session == experimental->end() || !session->is_object()) return std::nullopt;
  const auto token = session->find("token");
  if (token == session->end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

// Filters the listing only: tools/call hands its name to the server without looking here. The
// names must match the registered ones byte for byte, since a tool renamed at its registration
// would silently drop out of tools/list.
const char* const kListedTools[] = {"register_ui_action", "trigger_ui_action", "send_ag_ui_event",
                                    "update_agent_state", "list_ui_actions"};

bool listed(const std::string& name) {
  for (const char* tool : kListedTools) {
    if (name == tool) return true;
  }
  return false;
}

Json result_list(const char* key, std::vector<JsonValue> items) {
  Json out = Json::object();
  out[key] = std::move(items);
  return out;
}

// Optional members that are unset are left out, not written as null. An empty parameter list is
// treated like an absent one and gives no "arguments".
Json prompt_listing(const Prompt& prompt) {
  Json out = Json::object();
  out["name"] = prompt.name;
  if (prompt.description) out["description"] = *prompt.description;
  if (prompt.parameters && !prompt.parameters->empty()) {
    Json arguments = Json::array();
    for (const PromptParameter& parameter : *prompt.parameters) {
      Json argument = Json::object();
      argument["name"] = parameter.name;
      if (parameter.description) argument["description"] = *parameter.description;
      // Tests whether the flag is set, not its value: an explicit false is still written as
      // "required": false.
      if (parameter.required) argument["required"] = *parameter.required;
      arguments.push_back(std::move(argument));
    }
    out["arguments"] = std::move(arguments);
  }
  return out;
}

// The reference parameters are used across suspensions, so the caller must keep them alive until
// the result is there. handle() does so by awaiting this from its own frame.
asio::awaitable<Json> answer(const AgUiMcpServer& server, const std::string& method, Json& message,
                             const std::vector<jsonrpc::RepeatedKey>& repeated,
                             const jsonrpc::McpRequestContext& context) {
  if (method == "ping") co_return Json::object();
  if (method == "initialize") {
    // An initialize request without a usable token stores nothing and still succeeds.
    if (auto token = session_token(message)) server.store_connection_token(std::move(*token));
    co_return AgUiMcpServer::get_info();
  }
  if (method == "tools/list") {
    std::vector<JsonValue> tools;
    // Walks the router, so tools appear in registration order, not in the order of kListedTools.
    for (const auto& route : server.router().routes()) {
      if (listed(route->name)) tools.push_back(route->definition());
    }
    co_return result_list("tools", std::move(tools));
  }
  if (method == "tools/call") {
    ToolCallParams params = read_params<ToolCallParams>(message);
    // handle() lets repeats inside a tool's arguments through so that they are reported here, in
    // the wording decode_tool_params uses for its own failures.
    if (const jsonrpc::RepeatedKey* key = jsonrpc::first_repeated_within(repeated, "/params/arguments")) {
      throw McpError(jsonrpc::kInvalidParams, "failed to deserialize parameters: duplicate field `" + key->key + "`");
    }
    JsonValue arguments = params.arguments ? std::move(*params.arguments) : JsonValue::object();
    co_return co_await server.call_tool(params.name, std::move(arguments), context);
  }
  if (method == "prompts/list") {
    std::vector<JsonValue> prompts;
    const std::vector<Prompt> all = co_await server.list_all_prompts();
    for (const Prompt& prompt : all) prompts.push_back(prompt_listing(prompt));
    co_return result_list("prompts", std::move(prompts));
  }
  if (method == "prompts/get") {
    PromptGetParams params = read_params<PromptGetParams>(message);
    std::optional<Prompt> listing;
    std::vector<Prompt> all = co_await server.list_all_prompts();
    // The loop runs to the end, so the last prompt of that name wins. The match is moved out, and
    // the list is not used again.
    for (Prompt& prompt : all) {
      if (prompt.name == params.name) listing = std::move(prompt);
    }
    std::optional<std::string> text = co_await server.get_prompt(params.name, params.arguments);
    // The text gives the message and the listing gives the description. Both must exist, and
    // lacking either gives the same error.
    if (!text || !listing) throw McpError(jsonrpc::kInvalidParams, "prompt not found");
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = std::move(*text);
    Json user = Json::object();
    user["role"] = "user";
    user["content"] = std::move(content);
    Json out = Json::object();
    if (listing->description) out["description"] = *listing->description;
    out["messages"] = Json::array({std::move(user)});
    co_return out;
  }
  if (method == "resources/list") {
    std::vector<JsonValue> resources = co_await server.list_protocol_resources();
    co_return result_list("resources", std::move(resources));
  }
  // Answers with an empty array, so a client asking for templates does not see an unknown method.
  if (method == "resources/templates/list") co_return result_list("resourceTemplates", {});
  if (method == "resources/read") {
    ResourceReadParams params = read_params<ResourceReadParams>(message);
    co_return co_await server.read_protocol_resource(params.uri);
  }
  throw McpError(jsonrpc::kMethodNotFound, method);
}

}  // namespace dispatch_detail

using namespace dispatch_detail;

// Message and context are taken by value, so they live in this coroutine's frame while answer()
// refers to them. Only McpError becomes a reply here; other exceptions pass to the caller.
asio::awaitable<std::optional<Json>> AgUiMcpHandler::handle(jsonrpc::Incoming message,
                                                            jsonrpc::McpRequestContext context) {
  Json& value = message.value;
  const bool notification = jsonrpc::is_notification(value);
  for (const jsonrpc::RepeatedKey& key : message.repeated_keys) {
    // An empty object path means the key was repeated in the message itself. Deeper repeats wait
    // for the second loop, once the method is known.
    if (!key.object.empty()) continue;
    if (notification && key.key != "id") co_return std::nullopt;
    // With "id" given twice no single id can be trusted, so the reply carries null. With "method"
    // given twice beside id 7, the reply carries 7.
    co_return jsonrpc::error_reply(key.key == "id" ? Json(nullptr) : jsonrpc::id_of(value), jsonrpc::kInvalidRequest,
                                   "Invalid Request: duplicate key `" + key.key + "`");
  }
  const std::optional<std::string> method = jsonrpc::method_of(value);
  if (notification) {
    // The method may be missing here; an empty optional simply compares unequal to the text.
    if (method == "notifications/initialized") log::info("client initialized");
    co_return std::nullopt;
  }
  Json id = jsonrpc::id_of(value);
  if (!method) co_return jsonrpc::error_reply(std::move(id), jsonrpc::kInvalidRequest, "Invalid Request: missing method");
  // Runs before the method name is looked up, so an unknown method with a repeated key in its
  // params gets invalid params, not method not found.
  for (const jsonrpc::RepeatedKey& key : message.repeated_keys) {
    if (*method == "tools/call" && key.lies_within("/params/arguments")) continue;
    co_return jsonrpc::error_reply(std::move(id), jsonrpc::kInvalidParams,
                                   "Invalid params: duplicate key `" + key.key + "`");
  }
  try {
    Json result = co_await answer(server_, *method, value, message.repeated_keys, context);
    // The id is moved only after answer() has returned, so the catch block still has it when
    // answer() throws.
    co_return jsonrpc::success_reply(std::move(id), std::move(result));
  } catch (const McpError& error) {
    co_return error_of(std::move(id), error);
  }
}

jsonrpc::McpHandlerFactory connection_factory(AgUiMcpServer server) {
  return [server = std::move(server)] { return std::make_shared<AgUiMcpHandler>(server.for_connection()); };
}

}  // namespace quenlor::uimcp
