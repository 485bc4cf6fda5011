#pragma once
// The records that cross between the UI-control server, its plugin commands
// and the web view: server control and execution (McpServerConfig,
// ToolCall, the start, execute, prompt and resource requests and replies)
// and the registrations (UI actions, prompts, resources) with their listed
// forms; the group filter and order of the UI action listing.
//
// Request records read from an object (exact camelCase keys, unknown keys
// skipped, null the same as absent for an optional field) or from an array
// of every field in declaration order ("invalid length 1, expected struct
// McpServerConfig with 5 elements"). Replies are written compact with every
// key, null where there is no value. ToolCall is the one record with snake
// case keys ("thread_id", "run_id").
//
// Errors: readers throw quenlor::codec::CodecError with the reader's text
// ("missing field `transport`", "invalid value: integer `70000`, expected
// u16", "unknown variant `SSE`, expected one of `sse`, `stdio`,
// `streamableHttp`").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::uimcp {

using codec::JsonValue;

// Reads an object of values ("invalid type: ..., expected a map" for
// anything else), keeping its members in the order given.
void read_object_of_values(codec::Content& content, JsonValue& out, const codec::ReadContext& context);
void read_optional_object_of_values(codec::Content& content, std::optional<JsonValue>& out,
                                    const codec::ReadContext& context);

// ---- server control and execution

enum class TransportType { sse, stdio, streamable_http };
constexpr auto enum_table(TransportType) {
  return codec::enumeration<TransportType>("TransportType", {{TransportType::sse, "Sse", "sse"},
                                                             {TransportType::stdio, "Stdio", "stdio"},
                                                             {TransportType::streamable_http, "StreamableHttp",
                                                              "streamableHttp"}});
}
std::string_view transport_type_text(TransportType type);

struct McpServerConfig {
  TransportType transport = TransportType::sse;
  std::optional<std::uint16_t> port;
  std::optional<std::string> bind_address;
  std::optional<std::string> sse_path;
  std::optional<std::string> post_path;

  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(McpServerConfig, QUENLOR_FIELD(transport, "transport"), QUENLOR_FIELD(port, "port"),
                 QUENLOR_FIELD(bind_address, "bindAddress"), QUENLOR_FIELD(sse_path, "ssePath"),
                 QUENLOR_FIELD(post_path, "postPath"))
  bool operator==(const McpServerConfig&) const = default;

  // The defaults a field takes when it is not given.
  static constexpr std::uint16_t kDefaultPort = 8000;
  static constexpr std::string_view kDefaultBindAddress = "127.0.0.1";
  static constexpr std::string_view kDefaultSsePath = "/sse";
  static constexpr std::string_view kDefaultPostPath = "/message";
  // Every field set to its default, transport "sse".
  static McpServerConfig defaults();
  std::uint16_t port_or_default() const { return port.value_or(kDefaultPort); }
  std::string bind_address_or_default() const { return bind_address.value_or(std::string(kDefaultBindAddress)); }
  std::string sse_path_or_default() const { return sse_path.value_or(std::string(kDefaultSsePath)); }
  std::string post_path_or_default() const { return post_path.value_or(std::string(kDefaultPostPath)); }
};

struct McpServerStartRequest {
  std::optional<McpServerConfig> config;
  static constexpr std::size_t positional_minimum = 1;
  QUENLOR_RECORD(McpServerStartRequest, QUENLOR_FIELD(config, "config"))
};

struct ExecuteActionRequest {
  std::string action_name;
  JsonValue parameters = JsonValue::object();
  std::string execution_id;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(ExecuteActionRequest, QUENLOR_FIELD(action_name, "actionName"),
                 QUENLOR_FIELD(parameters, "parameters").read_with(&read_object_of_values),
                 QUENLOR_FIELD(execution_id, "executionId"))
};

struct ReadResourceRequest {
  std::string uri;
  static constexpr std::size_t positional_minimum = 1;
  QUENLOR_RECORD(ReadResourceRequest, QUENLOR_FIELD(uri, "uri"))
};

struct GetPromptRequest {
  std::string name;
  std::optional<JsonValue> arguments;
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(GetPromptRequest, QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(arguments, "arguments").read_with(&read_optional_object_of_values))
};

// One execution of a UI action, handed to the web view ("execute-ui-action").
struct ToolCall {
  std::string id;
  std::string name;
  JsonValue parameters = JsonValue::object();
  std::optional<std::string> thread_id;
  std::optional<std::string> run_id;
  QUENLOR_RECORD(ToolCall, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(parameters, "parameters").read_with(&read_object_of_values),
                 QUENLOR_FIELD(thread_id, "thread_id").null_when_absent(),
                 QUENLOR_FIELD(run_id, "run_id").null_when_absent())
  bool operator==(const ToolCall&) const = default;
};

struct McpServerStartResponse {
  bool success = false;
  std::optional<std::string> server_url;
  std::optional<TransportType> transport_type;
  std::optional<std::string> error;
  QUENLOR_RECORD(McpServerStartResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(server_url, "serverUrl").null_when_absent(),
                 QUENLOR_FIELD(transport_type, "transportType").null_when_absent(),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct McpServerStopResponse {
  bool success = false;
  std::optional<std::string> error;
  QUENLOR_RECORD(McpServerStopResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct ExecuteActionResponse {
  bool success = false;
  std::optional<JsonValue> result;
  std::optional<std::string> error;
  QUENLOR_RECORD(ExecuteActionResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(result, "result").null_when_absent(), QUENLOR_FIELD(error, "error").null_when_absent())
};

struct GetPromptResponse {
  bool success = false;
  std::optional<std::string> content;
  std::optional<std::string> error;
  QUENLOR_RECORD(GetPromptResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(content, "content").null_when_absent(), QUENLOR_FIELD(error, "error").null_when_absent())
};

struct ReadResourceResponse {
  bool success = false;
  std::optional<std::string> content;
  std::optional<std::string> mime_type;
  std::optional<std::string> error;
  QUENLOR_RECORD(ReadResourceResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(content, "content").null_when_absent(),
                 QUENLOR_FIELD(mime_type, "mimeType").null_when_absent(),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct CompleteToolExecutionResponse {
  bool success = false;
  std::string execution_id;
  bool delivered_to_waiter = false;
  QUENLOR_RECORD(CompleteToolExecutionResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(execution_id, "executionId"), QUENLOR_FIELD(delivered_to_waiter, "deliveredToWaiter"))
};

// ---- registrations

struct ActionParameter {
  std::string name;
  std::string param_type;
  std::optional<std::string> description;
  std::optional<bool> required;
  std::optional<std::vector<std::string>> enum_values;
  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(ActionParameter, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(param_type, "paramType"),
                 QUENLOR_FIELD(description, "description"), QUENLOR_FIELD(required, "required"),
                 QUENLOR_FIELD(enum_values, "enumValues"))
  bool operator==(const ActionParameter&) const = default;
};

struct RegisterActionRequest {
  std::string name;
  std::optional<std::string> description;
  std::vector<ActionParameter> parameters;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(RegisterActionRequest, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(parameters, "parameters"))
};

struct PromptParameter {
  std::string name;
  std::optional<std::string> description;
  std::optional<bool> required;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(PromptParameter, QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(description, "description").null_when_absent(),
                 QUENLOR_FIELD(required, "required").null_when_absent())
  bool operator==(const PromptParameter&) const = default;
};

struct RegisterPromptRequest {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<PromptParameter>> parameters;
  std::string template_text;
  static constexpr std::size_t positional_minimum = 4;
  QUENLOR_RECORD(RegisterPromptRequest, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(parameters, "parameters"), QUENLOR_FIELD(template_text, "template"))
};

struct RegisterResourceRequest {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  std::string content;
  std::optional<std::string> blob;
  std::optional<std::string> blob_mime_type;
  static constexpr std::size_t positional_minimum = 7;
  QUENLOR_RECORD(RegisterResourceRequest, QUENLOR_FIELD(uri, "uri"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(description, "description"), QUENLOR_FIELD(mime_type, "mimeType"),
                 QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(blob, "blob"),
                 QUENLOR_FIELD(blob_mime_type, "blobMimeType"))
  bool operator==(const RegisterResourceRequest&) const = default;
};

// Listed forms.
struct Prompt {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<PromptParameter>> parameters;
  QUENLOR_RECORD(Prompt, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description").null_when_absent(),
                 QUENLOR_FIELD(parameters, "parameters").null_when_absent())
  bool operator==(const Prompt&) const = default;
};

struct Resource {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  QUENLOR_RECORD(Resource, QUENLOR_FIELD(uri, "uri"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(description, "description").null_when_absent(),
                 QUENLOR_FIELD(mime_type, "mimeType").null_when_absent())
  bool operator==(const Resource&) const = default;
};

// A registered UI action; `parameters` is the schema built at registration.
struct AgUiTool {
  std::string name;
  std::optional<std::string> description;
  JsonValue parameters;
  QUENLOR_RECORD(AgUiTool, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description").null_when_absent(),
                 QUENLOR_FIELD(parameters, "parameters"))
  bool operator==(const AgUiTool&) const = default;
};

struct RegisterActionResponse {
  bool success = false;
  std::string action_id;
  QUENLOR_RECORD(RegisterActionResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(action_id, "actionId"))
};

struct RegisterPromptResponse {
  bool success = false;
  std::string prompt_name;
  std::optional<std::string> error;
  QUENLOR_RECORD(RegisterPromptResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(prompt_name, "promptName"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct RegisterResourceResponse {
  bool success = false;
  std::string resource_uri;
  std::optional<std::string> error;
  QUENLOR_RECORD(RegisterResourceResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(resource_uri, "resourceUri"), QUENLOR_FIELD(error, "error").null_when_absent())
  bool operator==(const RegisterResourceResponse&) const = default;
};

struct ListPromptsResponse {
  bool success = false;
  std::vector<Prompt> prompts;
  std::optional<std::string> error;
  QUENLOR_RECORD(ListPromptsResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(prompts, "prompts"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct ListResourcesResponse {
  bool success = false;
  std::vector<Resource> resources;
  std::optional<std::string> error;
  QUENLOR_RECORD(ListResourcesResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(resources, "resources"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct ClearResourcesResponse {
  bool success = false;
  std::uint64_t count = 0;
  std::optional<std::string> error;
  QUENLOR_RECORD(ClearResourcesResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(count, "count"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

// ---- the UI action listing

enum class UiActionGroup { all, vesko_book_document, vesko_book_watchlist, vesko_book_evolve_code, workbench,
                           context_aware };
// The alias "vesko_book_razuruvozo" reads as vesko_book_evolve_code and is
// never written; it stands fifth among the expected names.
constexpr auto enum_table(UiActionGroup) {
  return codec::enumeration<UiActionGroup>(
      "UiActionGroup", {{UiActionGroup::all, "All", "all"},
                        {UiActionGroup::vesko_book_document, "VeskoBookDocument", "vesko_book_document"},
                        {UiActionGroup::vesko_book_watchlist, "VeskoBookWatchlist", "vesko_book_watchlist"},
                        {UiActionGroup::vesko_book_evolve_code, "VeskoBookEvolveCode", "vesko_book_evolve_code"},
                        {UiActionGroup::vesko_book_evolve_code, "VeskoBookEvolveCode", "vesko_book_razuruvozo"},
                        {UiActionGroup::workbench, "Workbench", "workbench"},
                        {UiActionGroup::context_aware, "ContextAware", "context_aware"}});
}

// Whether the action `name` belongs to `group` (exact, case-sensitive).
bool in_ui_action_group(UiActionGroup group, std::string_view name);

// The actions of `group` (none: all) sorted by name, byte by byte.
std::vector<const AgUiTool*> order_ui_actions(std::vector<const AgUiTool*> actions,
                                              std::optional<UiActionGroup> group);

// The JSON array text of the listed forms; "[]" when empty.
std::string ui_action_list_json(const std::vector<const AgUiTool*>& actions);

// The parameter schema of an action: {"type":"object","properties":{...},
// "required":[...]} from its parameters in list order.
JsonValue action_parameter_schema(const std::vector<ActionParameter>& parameters);

}  // namespace quenlor::uimcp
