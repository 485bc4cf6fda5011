#pragma once
// The reply envelope of every bridge command, published on "futu:sync":
// {"ok", "req_id", "type"} first, then "error" (a refusal or a client
// error; "ok" is then false) or "data" (the result), in that order. A
// command whose OpenD reply arrived replies with "ok" = (ret_type is 0) and
// the whole Response in its JSON form as "data", and no "error" even when
// OpenD refused; a client error (no reply) gives its display text as
// "error". The argument-missing reply's text is "missing {field} arg".
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/codec/json_value_codec.h"
#include "futu_opend/error.h"
#include "futu_opend/json_form.h"

namespace futulink::cmd {

using quenlor::codec::JsonValue;

// {"ok", "req_id", "type"}: further keys are appended in the caller's order.
JsonValue reply_head(bool ok, std::int32_t req_id, std::string_view type);
JsonValue error_reply(std::int32_t req_id, std::string_view type, std::string_view error);
JsonValue data_reply(bool ok, std::int32_t req_id, std::string_view type, JsonValue data);
JsonValue missing_arg_reply(std::int32_t req_id, std::string_view type, std::string_view field);

// The reply of a request whose Response is judged by its ret_type.
template <class Response>
JsonValue response_reply(std::int32_t req_id, std::string_view type, const futu_opend::Result<Response>& reply) {
  if (!reply) return error_reply(req_id, type, reply.error().display());
  return data_reply(reply->ret_type() == 0, req_id, type, futu_opend::json_form(*reply));
}

}  // namespace futulink::cmd
