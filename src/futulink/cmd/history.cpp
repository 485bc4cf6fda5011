// GetKl, the handler: one history request and, when composing, the bars
// of kline.h in the reply's place of OpenD's one-minute bars.
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "futu_opend/messages.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/kline.h"
#include "futulink/cmd/reply.h"
#include "futulink/command_convert.h"

namespace futulink::cmd {

namespace {

namespace history = futu_opend::pb::qot_request_history_kl;
using quenlor::codec::JsonValue;

// The bars of kl_list, or none when one of them cannot be read.
std::optional<std::vector<QotKLine>> read_bars(const JsonValue& list) {
  // One unreadable element discards the whole list, so bars are never composed from a list with a
  // hole in it. An empty list still gives an empty vector, not none.
  std::vector<QotKLine> bars;
  bars.reserve(list.size());
  for (const JsonValue& element : list) {
    try {
      bars.push_back(quenlor::codec::read_json_value<QotKLine>(JsonValue(element)));
    } catch (const quenlor::codec::CodecError&) {
      return std::nullopt;
    }
  }
  return bars;
}

}  // namespace

// The argument and its security are checked before anything is sent, so a refusal costs no request
// to OpenD.
boost::asio::awaitable<void> handle_get_kl(CommandContext& context) {
  const futu_cmd::GetKLArg* arg = context.command.get_kl();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "get_kl"));
    co_return;
  }
  if (!pb_security_from_fb(arg->security())) {
    context.reply(error_reply(context.req_id, context.reply_type(), "missing security"));
    co_return;
  }
  // build_history_kl_request derives the same value from the same req_num, so one-minute bars are
  // asked for exactly when they are composed below.
  const std::optional<std::int64_t> compose = composed_minutes(arg->req_num());
  auto reply = co_await context.client.request<history::Response>(futu_opend::proto_id::kQotRequestHistoryKL,
                                                                   build_history_kl_request(*arg));
  // A failed request, a refusal by OpenD and an ordinary query share this path: the answer goes
  // out with its k-lines untouched.
  if (!reply || reply->ret_type() != 0 || !compose) {
    context.reply(response_reply(context.req_id, context.reply_type(), reply));
    co_return;
  }
  JsonValue data = futu_opend::json_form(*reply);
  // A reply without s2c, or whose kl_list is not an array, keeps its data as it came.
  if (auto s2c = data.find("s2c"); s2c != data.end() && s2c->is_object()) {
    if (auto list = s2c->find("kl_list"); list != s2c->end() && list->is_array()) {
      // Unreadable bars become an empty vector, which composes to an empty array in the reply.
      std::vector<QotKLine> composed =
          compose_kline_minutes(read_bars(*list).value_or(std::vector<QotKLine>{}), *compose);
      JsonValue bars = JsonValue::array();
      for (const QotKLine& bar : composed) bars.push_back(quenlor::codec::to_json_value(bar));
      *list = std::move(bars);
    }
  }
  context.reply(data_reply(true, context.req_id, context.reply_type(), std::move(data)));
}

}  // namespace futulink::cmd
