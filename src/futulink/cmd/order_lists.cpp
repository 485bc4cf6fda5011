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

// Shared by both history queries, whether the filter is absent or lacks one of its times.
constexpr std::string_view kHistoryNeedsTimes = "history queries require filter.begin_time and filter.end_time";

// The request of a list query: its header and filter checked (a history
// query needs both times), the rest added by `fill`; none once a refusal
// has been published.
template <class Request, class Arg, class Fill>
std::optional<Request> list_request(const CommandContext& context, const Arg* arg, std::string_view field,
                                    bool history, Fill fill) {
  // The argument is dereferenced only once this check has passed. A failed check needs no reply
  // here, as the helper has already published the refusal.
  const std::optional<trd_common::TrdHeader> header = checked_trade_header(context, arg, field);
  if (!header) return std::nullopt;
  std::optional<trd_common::TrdFilterConditions> filter = pb_trd_filter_from_fb(arg->filter());
  // A filter with only a begin time is refused just like no filter at all. Other queries may go
  // without one, and the conditions then stay unset.
  if (history && (!filter || !filter->has_begin_time() || !filter->has_end_time())) {
    context.reply(error_reply(context.req_id, context.reply_type(), kHistoryNeedsTimes));
    return std::nullopt;
  }
  Request request;
  auto& c2s = *request.mutable_c2s();
  *c2s.mutable_header() = *header;
  if (filter) *c2s.mutable_filter_conditions() = std::move(*filter);
  // Runs last, so the filler finds header and filter already in place and adds only its own
  // fields.
  fill(c2s, *arg);
  return request;
}

// A template because the order list and the history order list have unrelated C2s types that share
// only the name of this field.
template <class C2s>
void add_statuses(C2s& c2s, const flatbuffers::Vector<std::int32_t>* statuses) {
  for (const std::int32_t status : status_list_from_fb(statuses)) c2s.add_filter_status_list(status);
}

// The caller must hold the registry's mutex. Orders are matched by environment, account and market
// together, taken from the header of the broker query, so both lists describe the same account.
JsonValue timed_orders_of(TimedOrderRegistry& timed, const trd_common::TrdHeader& header) {
  JsonValue out = JsonValue::array();
  for (PendingTimedOrder& order : timed.snapshot_for_account(header.trd_env(), header.acc_id(), header.trd_market())) {
    out.push_back(pending_timed_order_to_json(std::move(order)));
  }
  return out;
}

// What each query adds to its request beyond header and filter.
struct OrderListFill {
  // refresh_cache is set only when true; otherwise the field stays absent from the request.
  void operator()(pb::trd_get_order_list::C2s& c2s, const futu_cmd::GetOrderListArg& arg) const {
    add_statuses(c2s, arg.filter_status_list());
    if (arg.refresh_cache()) c2s.set_refresh_cache(true);
  }
};
struct FillListFill {
  void operator()(pb::trd_get_order_fill_list::C2s& c2s, const futu_cmd::GetOrderFillListArg& arg) const {
    if (arg.refresh_cache()) c2s.set_refresh_cache(true);
  }
};
// Takes the status filter like the current order list, but has no cache flag to pass on.
struct HistoryOrderListFill {
  void operator()(pb::trd_get_history_order_list::C2s& c2s, const futu_cmd::GetHistoryOrderListArg& arg) const {
    add_statuses(c2s, arg.filter_status_list());
  }
};
// Accepts any pair of types, for a query that is complete with header and filter.
struct NothingToFill {
  template <class C2s, class Arg>
  void operator()(C2s&, const Arg&) const {}
};

// Sends a checked request and publishes OpenD's answer as the reply.
template <class Response, class Request>
boost::asio::awaitable<void> answer_list_query(CommandContext& context, std::uint32_t proto_id,
                                               std::optional<Request> request) {
  // None means the refusal has been published already; replying here would answer the command
  // twice.
  if (!request) co_return;
  const auto reply = co_await context.client.request<Response>(proto_id, *request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace

// Does not go through answer_list_query, because the timed orders must be added to the data before
// it is published. The request stays in this frame across the wait, since its header is needed
// again for the registry lookup.
boost::asio::awaitable<void> handle_get_order_list(CommandContext& context) {
  const futu_cmd::GetOrderListArg* arg = context.command.get_order_list();
  const auto request = list_request<pb::trd_get_order_list::Request>(context, arg, "get_order_list", false,
                                                                      OrderListFill{});
  if (!request) co_return;
  const auto reply =
      co_await context.client.request<pb::trd_get_order_list::Response>(ids::kTrdGetOrderList, *request);
  // Without an answer from OpenD the command fails as a whole, and the timed orders are not listed
  // on their own.
  if (!reply) {
    context.reply(error_reply(context.req_id, context.reply_type(), reply.error().display()));
    co_return;
  }
  JsonValue data = futu_opend::json_form(*reply);
  {
    // Locked only after OpenD has answered, so the registry is not blocked during that wait. The
    // inner block releases the mutex before the reply is published. The timed orders are therefore
    // as of now, slightly later than the broker's list.
    auto held = co_await context.parts.timed->mutex.lock();
    data["timed_orders"] = timed_orders_of(context.parts.timed->value, request->c2s().header());
  }
  // An answer that refuses the query (ret_type not 0) still carries its data and the timed orders,
  // but is marked as not ok.
  context.reply(data_reply(reply->ret_type() == 0, context.req_id, context.reply_type(), std::move(data)));
}

// The request is built and checked before the awaited coroutine starts, and is handed over by
// value so that it lives in that coroutine's frame.
boost::asio::awaitable<void> handle_get_order_fill_list(CommandContext& context) {
  co_await answer_list_query<pb::trd_get_order_fill_list::Response>(
      context, ids::kTrdGetOrderFillList,
      list_request<pb::trd_get_order_fill_list::Request>(context, context.command.get_order_fill_list(),
                                                         "get_order_fill_list", false, FillListFill{}));
}

// The true makes both filter times mandatory; a query lacking one is refused before anything is
// sent.
boost::asio::awaitable<void> handle_get_history_order_list(CommandContext& context) {
  co_await answer_list_query<pb::trd_get_history_order_list::Response>(
      context, ids::kTrdGetHistoryOrderList,
      list_request<pb::trd_get_history_order_list::Request>(context, context.command.get_history_order_list(),
                                                            "get_history_order_list", true, HistoryOrderListFill{}));
}

// Needs both times as well, but sends nothing beyond header and filter.
boost::asio::awaitable<void> handle_get_history_order_fill_list(CommandContext& context) {
  co_await answer_list_query<pb::trd_get_history_order_fill_list::Response>(
      context, ids::kTrdGetHistoryOrderFillList,
      list_request<pb::trd_get_history_order_fill_list::Request>(context, context.command.get_history_order_fill_list(),
                                                                 "get_history_order_fill_list", true,
                                                                 NothingToFill{}));
}

}  // namespace futulink::cmd
