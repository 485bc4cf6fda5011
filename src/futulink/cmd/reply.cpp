/*
 * Builds the JSON replies in layers: reply_head lays down the common keys, error_reply and
 * data_reply each append one more, and missing_arg_reply words its text and passes it to
 * error_reply.
 */
#include "futulink/cmd/reply.h"

namespace futulink::cmd {

JsonValue reply_head(bool ok, std::int32_t req_id, std::string_view type) {
  JsonValue reply = JsonValue::object();
  reply["ok"] = ok;
  reply["req_id"] = req_id;
  reply["type"] = type;
  return reply;
}

JsonValue error_reply(std::int32_t req_id, std::string_view type, std::string_view error) {
  JsonValue reply = reply_head(false, req_id, type);
  reply["error"] = error;
  return reply;
}

JsonValue data_reply(bool ok, std::int32_t req_id, std::string_view type, JsonValue data) {
  JsonValue reply = reply_head(ok, req_id, type);
  reply["data"] = std::move(data);
  return reply;
}

JsonValue missing_arg_reply(std::int32_t req_id, std::string_view type, std::string_view field) {
  // The view is copied into a string because a literal cannot be added to a string_view;
  // "sub_quote" gives "missing sub_quote arg".
  return error_reply(req_id, type, "missing " + std::string(field) + " arg");
}

}  // namespace futulink::cmd
