/*
 * Answers what a tool server asks of the client and logs what it announces. A request gets a fixed
 * reply, a refusal or, for an elicitation, the outcome of the stored sender, whose McpError
 * becomes an error reply. A notification is taken apart field by field and written as one log
 * line, and progress is also handed to the progress sender. The small helpers above the class's
 * methods read missing and null fields as absent, so incomplete params lead to placeholders in the
 * text.
 */
#include "ordano/mcp/client_handler.h"

#include "common/float_text.h"
#include "common/jsonrpc/jsonrpc.h"
#include "common/log/log.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano {
namespace {

using quenlor::codec::JsonValue;

// Dumping the text as a JSON string supplies quotes and escapes. The replace handler turns invalid
// UTF-8 into U+FFFD, where the default one would throw.
std::string json_quoted(const std::string& text) { return JsonValue(text).dump(-1, ' ', false, JsonValue::error_handler_t::replace); }

// Looks a key up without inserting it. A value that is no object, a missing key and an explicit
// null all give nullptr; otherwise the pointer goes into `object` and lasts no longer than it.
const JsonValue* member(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// For the log: the string db becomes Some("db"), the number 5 becomes Some(5), and an absent field
// None.
std::string optional_text(const JsonValue& object, const char* key) {
  const JsonValue* value = member(object, key);
  if (value == nullptr) return "None";
  if (value->is_string()) return "Some(" + json_quoted(value->get<std::string>()) + ")";
  return "Some(" + value->dump() + ")";
}

std::string number_text(double value) {
  std::string out;
  quenlor::append_float_text(out, value);
  return out;
}

// Stricter than optional_text(): a value of the wrong type counts as absent, so a total sent as
// the string "9" gives None.
std::string optional_number(const JsonValue& object, const char* key) {
  const JsonValue* value = member(object, key);
  if (value == nullptr || !value->is_number()) return "None";
  return "Some(" + number_text(value->get<double>()) + ")";
}

// One row: the spelling sent by the server, the spelling logged, and the level the line is logged
// at.
struct LevelMapping {
  const char* wire;
  const char* shown;
  quenlor::log::Level level;
};

// handle_notification() takes the second row by index as its fallback, so "info" must stay there
// when rows are added or moved.
constexpr LevelMapping kLevels[] = {
    {"debug", "Debug", quenlor::log::Level::debug},        {"info", "Info", quenlor::log::Level::info},
    {"notice", "Notice", quenlor::log::Level::info},       {"warning", "Warning", quenlor::log::Level::warn},
    {"error", "Error", quenlor::log::Level::error},        {"critical", "Critical", quenlor::log::Level::error},
    {"alert", "Alert", quenlor::log::Level::error},        {"emergency", "Emergency", quenlor::log::Level::error},
};

}  // namespace

LoggingClientHandler::LoggingClientHandler(mcp::InitializeRequestParams client_info,
                                           ElicitationRequestSender send_elicitation,
                                           ToolProgressSender progress_sender)
    : client_info_(std::move(client_info)),
      send_elicitation_(std::move(send_elicitation)),
      progress_sender_(std::move(progress_sender)) {}

// The arguments are taken by value, so they live in the coroutine across its suspension; the
// handler itself is not copied and must outlive the awaitable.
boost::asio::awaitable<McpHandlerReply> LoggingClientHandler::handle_request(JsonValue id, std::string method,
                                                                             JsonValue params) const {
  if (method == "ping") co_return McpHandlerReply{JsonValue::object()};
  if (method == "roots/list") {
    JsonValue roots = JsonValue::object();
    roots["roots"] = JsonValue::array();
    co_return McpHandlerReply{std::move(roots)};
  }
  if (method != "elicitation/create") {
    co_return McpHandlerReply{McpRpcError{quenlor::jsonrpc::kMethodNotFound, method}};
  }
  mcp::RequestId request_id;
  if (id.is_string()) {
    request_id.value = id.get<std::string>();
  } else if (id.is_number_integer()) {
    request_id.value = id.get<std::int64_t>();
  } else {
    // Neither string nor integer, such as null or 1.5: the JSON text stands in as a string id.
    request_id.value = id.dump();
  }
  // A missing or non-string message leaves this empty; the user is asked all the same.
  std::string message;
  if (const JsonValue* text = member(params, "message"); text != nullptr && text->is_string()) {
    message = text->get<std::string>();
  }
  if (!send_elicitation_) {
    co_return McpHandlerReply{McpRpcError{quenlor::jsonrpc::kInternalError, "elicitation is not available"}};
  }
  std::optional<std::string> failure;
  std::optional<ElicitationResponse> answer;
  try {
    auto asking = send_elicitation_(std::move(request_id), std::move(message));
    answer = co_await std::move(asking);
  } catch (const McpError& error) {
    // Only McpError becomes an error reply; other exceptions leave through the awaitable.
    failure = error.message();
  }
  if (failure) co_return McpHandlerReply{McpRpcError{quenlor::jsonrpc::kInternalError, *failure}};
  // Reached only when the await ended normally, so `answer` holds a value.
  co_return McpHandlerReply{answer->to_json().value()};
}

void LoggingClientHandler::handle_notification(const std::string& method, const JsonValue& params) const {
  namespace log = quenlor::log;
  if (method == "notifications/cancelled") {
    std::string request_id = "None";
    if (const JsonValue* id = member(params, "requestId")) request_id = id->is_string() ? id->get<std::string>() : id->dump();
    log::info("MCP server cancelled request (request_id: " + request_id + ", reason: " + optional_text(params, "reason") + ")");
  } else if (method == "notifications/progress") {
    // The token is kept in two forms, plain for the progress sender and wrapped for the log: 7
    // gives "7" and "ProgressToken(Number(7))".
    const JsonValue* token = member(params, "progressToken");
    std::string token_text;
    std::string token_debug = "None";
    if (token != nullptr && token->is_string()) {
      token_text = token->get<std::string>();
      token_debug = "ProgressToken(String(" + json_quoted(token_text) + "))";
    } else if (token != nullptr && token->is_number_integer()) {
      // Read as unsigned where it is stored so: a token above 2^63 - 1 would come out negative as
      // int64.
      token_text = token->is_number_unsigned() ? std::to_string(token->get<std::uint64_t>())
                                               : std::to_string(token->get<std::int64_t>());
      token_debug = "ProgressToken(Number(" + token_text + "))";
    } else if (token != nullptr) {
      token_text = token->dump();
      token_debug = "ProgressToken(" + token_text + ")";
    }
    double progress = 0;
    if (const JsonValue* p = member(params, "progress"); p != nullptr && p->is_number()) progress = p->get<double>();
    if (log::enabled(log::Level::info)) {
      log::info("MCP server progress notification (token: " + token_debug + ", progress: " + number_text(progress) +
                ", total: " + optional_number(params, "total") + ", message: " + optional_text(params, "message") + ")");
    }
    if (progress_sender_) {
      McpProgressUpdate update;
      update.progress_token = std::move(token_text);
      update.progress = progress;
      // Set only when sent with the right type, so a receiver can tell an absent total from a
      // total of 0.
      if (const JsonValue* t = member(params, "total"); t != nullptr && t->is_number()) update.total = t->get<double>();
      if (const JsonValue* m = member(params, "message"); m != nullptr && m->is_string()) update.message = m->get<std::string>();
      progress_sender_(update);
    }
  } else if (method == "notifications/message") {
    std::string wire;
    if (const JsonValue* level = member(params, "level"); level != nullptr && level->is_string()) wire = level->get<std::string>();
    // A missing or unknown level stays at Info. Spellings must match exactly, so "Warning" with a
    // capital is unknown.
    const LevelMapping* mapping = &kLevels[1];
    for (const auto& entry : kLevels) {
      if (wire == entry.wire) mapping = &entry;
    }
    const JsonValue* data = member(params, "data");
    log::write(mapping->level, std::string("MCP server log message (level: ") + mapping->shown +
                                   ", logger: " + optional_text(params, "logger") +
                                   ", data: " + (data != nullptr ? data->dump() : std::string("null")) + ")");
  } else if (method == "notifications/resources/updated") {
    std::string uri;
    if (const JsonValue* u = member(params, "uri"); u != nullptr && u->is_string()) uri = u->get<std::string>();
    log::info("MCP server resource updated (uri: " + uri + ")");
  } else if (method == "notifications/resources/list_changed") {
    log::info("MCP server resource list changed");
  } else if (method == "notifications/tools/list_changed") {
    log::info("MCP server tool list changed");
  } else if (method == "notifications/prompts/list_changed") {
    log::info("MCP server prompt list changed");
  }
}

}  // namespace ordano
