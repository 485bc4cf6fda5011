#include <utility>

#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"
#include "common/jsonrpc/jsonrpc.h"

namespace quenlor::jsonrpc {

Json parse_message(std::string_view text) {
  try {
    codec::JsonTextReader reader(text);
    codec::Content content = reader.read_value();
    reader.expect_end();
    return codec::content_to_json_value(content, true);
  } catch (const codec::CodecError& error) {
    throw MessageParseError(error.message());
  }
}

bool is_notification(const Json& message) {
  if (!message.is_object()) return false;
  const auto id = message.find("id");
  return id == message.end() || id->is_null();
}

Json id_of(const Json& message) {
  if (!message.is_object()) return nullptr;
  const auto id = message.find("id");
  return id == message.end() ? Json(nullptr) : *id;
}

std::optional<std::string> method_of(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  return method->get<std::string>();
}

Json success_reply(Json id, Json result) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  reply["result"] = std::move(result);
  return reply;
}

Json error_reply(Json id, std::int64_t code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  reply["error"] = std::move(error);
  return reply;
}

std::optional<Json> error_reply_unless_notification(const Json* id, std::int64_t code, std::string_view message) {
  if (id == nullptr || id->is_null()) return std::nullopt;
  return error_reply(*id, code, message);
}

Json notification(std::string_view method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

bool is_error_reply(const Json& reply) { return reply.is_object() && reply.contains("error"); }

std::string to_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace quenlor::jsonrpc
