// The handlers of the quote queries (quote_queries.h): resolve, send one
// request, publish OpenD's answer.
#include "futulink/cmd/quote_queries.h"

#include "common/codec/utf8.h"
#include "futu_opend/messages.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/reply.h"

namespace futulink::cmd {

namespace {

namespace ticker = futu_opend::pb::qot_get_ticker;
namespace rt = futu_opend::pb::qot_get_rt;
namespace snapshot = futu_opend::pb::qot_get_security_snapshot;
namespace future_info = futu_opend::pb::qot_get_future_info;

constexpr std::int32_t kMaxTickerCount = 1000;

// Sends the built request and publishes the reply; a build failure is the
// reply's error and nothing is sent.
template <class Response, class Request>
boost::asio::awaitable<void> relay(CommandContext& context, std::uint32_t proto_id, const Built<Request>& built) {
  if (!built) {
    context.reply(error_reply(context.req_id, context.reply_type(), built.error()));
    co_return;
  }
  auto reply = co_await context.client.request<Response>(proto_id, built.value());
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace

Built<ticker::Request> build_get_ticker_request(const futu_cmd::Command& command) {
  const futu_cmd::SecurityArg* security = nullptr;
  std::int32_t max_ret_num = kMaxTickerCount;
  if (const futu_cmd::GetTickerArg* arg = command.get_ticker()) {
    if (arg->security() == nullptr || arg->security()->code() == nullptr) {
      return std::string("missing get_ticker.security");
    }
    security = arg->security();
    max_ret_num = arg->max_ret_num();
  } else {
    security = first_security_arg(command.securities());
    if (security == nullptr || security->code() == nullptr) return std::string("missing get_ticker security");
  }
  const std::string_view code = text_of(security->code());
  if (quenlor::codec::trim_unicode_white_space(code).empty()) return std::string("missing get_ticker security code");
  if (max_ret_num < 1 || max_ret_num > kMaxTickerCount) {
    return "max_ret_num out of range [1,1000]: " + std::to_string(max_ret_num);
  }
  ticker::Request request;
  ticker::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_security() = *pb_security_from_fb(security);
  c2s.set_max_ret_num(max_ret_num);
  return request;
}

Built<rt::Request> build_get_rt_request(const futu_cmd::Command& command) {
  std::optional<Security> security = pb_security_from_fb(first_security_arg(command.securities()));
  if (!security) return std::string("missing securities[0]");
  rt::Request request;
  *request.mutable_c2s()->mutable_security() = std::move(*security);
  return request;
}

Built<snapshot::Request> build_security_snapshot_request(std::vector<Security> securities) {
  if (securities.empty()) return std::string("securities is required");
  snapshot::Request request;
  auto& list = *request.mutable_c2s()->mutable_security_list();
  list.Reserve(static_cast<int>(securities.size()));
  for (Security& security : securities) list.Add(std::move(security));
  return request;
}

Built<future_info::Request> build_future_info_request(const futu_cmd::Command& command) {
  const futu_cmd::GetFutureInfoArg* arg = command.get_future_info();
  const SecurityArgs* chosen = selected_security_args(arg != nullptr ? arg->securities() : nullptr, command);
  std::vector<Security> securities = pb_security_list_from_fb(chosen).value_or(std::vector<Security>{});
  if (securities.empty()) return std::string("missing securities");
  future_info::Request request;
  auto& list = *request.mutable_c2s()->mutable_security_list();
  list.Reserve(static_cast<int>(securities.size()));
  for (Security& security : securities) list.Add(std::move(security));
  return request;
}

// Each built request is named before it is awaited on: a temporary with a
// destructor inside a co_await expression is destroyed twice by g++ 12.
boost::asio::awaitable<void> handle_get_ticker(CommandContext& context) {
  const auto built = build_get_ticker_request(context.command);
  co_await relay<ticker::Response>(context, futu_opend::proto_id::kQotGetTicker, built);
}

boost::asio::awaitable<void> handle_get_rt(CommandContext& context) {
  const auto built = build_get_rt_request(context.command);
  co_await relay<rt::Response>(context, futu_opend::proto_id::kQotGetRT, built);
}

boost::asio::awaitable<void> handle_get_security_snapshot(CommandContext& context) {
  const auto built = build_security_snapshot_request(command_security_list(context.command));
  co_await relay<snapshot::Response>(context, futu_opend::proto_id::kQotGetSecuritySnapshot, built);
}

boost::asio::awaitable<void> handle_get_future_info(CommandContext& context) {
  const auto built = build_future_info_request(context.command);
  co_await relay<future_info::Response>(context, futu_opend::proto_id::kQotGetFutureInfo, built);
}

}  // namespace futulink::cmd
