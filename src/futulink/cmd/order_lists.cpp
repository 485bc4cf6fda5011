// GetOrderList, GetOrderFillList, GetHistoryOrderList and
// GetHistoryOrderFillList. GetOrderList also lists the account's timed
// orders under "timed_orders" in "data": orders futulink holds itself until
// a session edge, which the broker cannot know of yet.
#include "futu_opend/messages.h"
#include "futu_opend/proto/trd_get_history_order_fill_list.pb.h"
#include "futu_opend/proto/trd_get_history_order_list.pb.h"
#include "futu_opend/proto/trd_get_order_fill_list.pb.h"
#include "futu_opend/proto/trd_get_order_list.pb.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/cmd/trade_checks.h"
#include "futulink/cmd/trade_handlers.h"
#include "futulink/timed/listing.h"

namespace futulink::cmd {

namespace {

namespace pb = futu_opend::pb;
namespace ids = futu_opend::proto_id;

constexpr std::string_view kHistoryNeedsTimes = "history queries require filter.begin_time and filter.end_time";

// Checks the arguments of `field` (a history query needs both times), builds
// the request with `fill` (given the C2s and the argument table), sends it
// and returns OpenD's outcome; none once a refusal has been published.
template <class Request, class Response, class Arg, class Fill>
boost::asio::awaitable<std::optional<futu_opend::Result<Response>>> run_list_query(
    CommandContext& context, const Arg* arg, std::string_view field, std::uint32_t proto_id, bool history,
    Fill fill) {
  const std::optional<trd_common::TrdHeader> header = checked_trade_header(context, arg, field);
  if (!header) co_return std::nullopt;
  std::optional<trd_common::TrdFilterConditions> filter = pb_trd_filter_from_fb(arg->filter());
  if (history && (!filter || !filter->has_begin_time() || !filter->has_end_time())) {
    context.reply(error_reply(context.req_id, context.reply_type(), kHistoryNeedsTimes));
    co_return std::nullopt;
  }
  Request request;
  auto& c2s = *request.mutable_c2s();
  *c2s.mutable_header() = *header;
  if (filter) *c2s.mutable_filter_conditions() = std::move(*filter);
  fill(c2s, *arg);
  co_return co_await context.client.request<Response>(proto_id, request);
}

template <class C2s>
void add_statuses(C2s& c2s, const flatbuffers::Vector<std::int32_t>* statuses) {
  for (const std::int32_t status : status_list_from_fb(statuses)) c2s.add_filter_status_list(status);
}

JsonValue timed_orders_of(TimedOrderRegistry& timed, const trd_common::TrdHeader& header) {
  JsonValue out = JsonValue::array();
  for (PendingTimedOrder& order : timed.snapshot_for_account(header.trd_env(), header.acc_id(), header.trd_market())) {
    out.push_back(pending_timed_order_to_json(std::move(order)));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<void> handle_get_order_list(CommandContext& context) {
  const futu_cmd::GetOrderListArg* arg = context.command.get_order_list();
  auto reply = co_await run_list_query<pb::trd_get_order_list::Request, pb::trd_get_order_list::Response>(
      context, arg, "get_order_list", ids::kTrdGetOrderList, false, [](auto& c2s, const futu_cmd::GetOrderListArg& a) {
        add_statuses(c2s, a.filter_status_list());
        if (a.refresh_cache()) c2s.set_refresh_cache(true);
      });
  if (!reply) co_return;
  if (!*reply) {
    context.reply(error_reply(context.req_id, context.reply_type(), reply->error().display()));
    co_return;
  }
  JsonValue data = futu_opend::json_form(**reply);
  {
    auto held = co_await context.parts.timed->mutex.lock();
    // The header that was sent, converted again from the same table.
    data["timed_orders"] = timed_orders_of(context.parts.timed->value, pb_trd_header_from_fb(*arg->header()).value());
  }
  context.reply(data_reply((*reply)->ret_type() == 0, context.req_id, context.reply_type(), std::move(data)));
}

boost::asio::awaitable<void> handle_get_order_fill_list(CommandContext& context) {
  auto reply = co_await run_list_query<pb::trd_get_order_fill_list::Request, pb::trd_get_order_fill_list::Response>(
      context, context.command.get_order_fill_list(), "get_order_fill_list", ids::kTrdGetOrderFillList, false,
      [](auto& c2s, const futu_cmd::GetOrderFillListArg& a) {
        if (a.refresh_cache()) c2s.set_refresh_cache(true);
      });
  if (reply) context.reply(response_reply(context.req_id, context.reply_type(), *reply));
}

boost::asio::awaitable<void> handle_get_history_order_list(CommandContext& context) {
  auto reply = co_await run_list_query<pb::trd_get_history_order_list::Request, pb::trd_get_history_order_list::Response>(
      context, context.command.get_history_order_list(), "get_history_order_list", ids::kTrdGetHistoryOrderList,
      true, [](auto& c2s, const futu_cmd::GetHistoryOrderListArg& a) { add_statuses(c2s, a.filter_status_list()); });
  if (reply) context.reply(response_reply(context.req_id, context.reply_type(), *reply));
}

boost::asio::awaitable<void> handle_get_history_order_fill_list(CommandContext& context) {
  auto reply = co_await run_list_query<pb::trd_get_history_order_fill_list::Request, pb::trd_get_history_order_fill_list::Response>(
      context, context.command.get_history_order_fill_list(), "get_history_order_fill_list",
      ids::kTrdGetHistoryOrderFillList, true, [](auto&, const futu_cmd::GetHistoryOrderFillListArg&) {});
  if (reply) context.reply(response_reply(context.req_id, context.reply_type(), *reply));
}

}  // namespace futulink::cmd
