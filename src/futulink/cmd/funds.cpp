// GetFunds, GetPositionList and GetMaxTrdQtys: the read-only account
// queries. GetFunds and GetPositionList repeat beside OpenD's answer what
// they asked for ("sent"); a request that got no answer has no "sent".
#include "futu_opend/messages.h"
#include "futu_opend/proto/trd_get_funds.pb.h"
#include "futu_opend/proto/trd_get_max_trd_qtys.pb.h"
#include "futu_opend/proto/trd_get_position_list.pb.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/cmd/trade_checks.h"
#include "futulink/cmd/trade_handlers.h"

namespace futulink::cmd {

namespace {

namespace pb = futu_opend::pb;
namespace ids = futu_opend::proto_id;

// Marks a profit ratio bound as not given. It is compared for exact equality, so 1e307 is an
// ordinary bound and is sent, and so is -1e308.
constexpr double kNoBound = 1e308;
constexpr std::string_view kMaxQtySecMarketRequired =
    "get_max_trd_qtys.sec_market is required for this trd_market; see Trd_Common.TrdSecMarket (e.g. HK=1, "
    "US=2, CN_SH=31, CN_SZ=32)";

// Shows a bound that was not sent as null, so that the marker value does not appear in the reply.
JsonValue bound_or_null(double bound) { return bound == kNoBound ? JsonValue() : JsonValue(bound); }

// The reply of a query with its "sent" before "data".
template <class Response>
JsonValue sent_reply(const CommandContext& context, const futu_opend::Result<Response>& reply, JsonValue sent) {
  // Without an answer there is nothing to dereference, and `sent` is dropped. A refusal by OpenD
  // takes the path below instead: "ok" is false, yet both "sent" and "data" are there.
  if (!reply) return error_reply(context.req_id, context.reply_type(), reply.error().display());
  JsonValue out = reply_head(reply->ret_type() == 0, context.req_id, context.reply_type());
  out["sent"] = std::move(sent);
  out["data"] = futu_opend::json_form(*reply);
  return out;
}

}  // namespace

boost::asio::awaitable<void> handle_get_funds(CommandContext& context) {
  const futu_cmd::GetFundsArg* arg = context.command.get_funds();
  const std::optional<trd_common::TrdHeader> header = checked_trade_header(context, arg, "get_funds");
  // Ends without a reply of its own, as checked_trade_header was handed the context for that.
  // `arg` is dereferenced only after this test; keep that order.
  if (!header) co_return;
  const std::int32_t currency = arg->currency();
  const bool refresh = arg->refresh_cache();
  const trd_common::TrdHeader& h = *header;
  kTradeLog.info("TrdGetFunds request", {{"req_id", context.req_id},
                                         {"trd_env", h.trd_env()},
                                         {"acc_id", h.acc_id()},
                                         {"trd_market", h.trd_market()},
                                         {"refresh_cache", refresh},
                                         {"currency", currency}});
  pb::trd_get_funds::Request request;
  pb::trd_get_funds::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_header() = h;
  // False and 0 are left unset in the request, while "sent" below lists them all the same. With
  // refresh false and currency 0 the request holds just the header, and "sent" shows false and 0.
  if (refresh) c2s.set_refresh_cache(true);
  if (currency != 0) c2s.set_currency(currency);
  const auto reply = co_await context.client.request<pb::trd_get_funds::Response>(ids::kTrdGetFunds, request);
  JsonValue sent = JsonValue::object();
  sent["proto_id"] = ids::kTrdGetFunds;
  sent["header"] = futu_opend::json_form(h);
  sent["refresh_cache"] = refresh;
  sent["currency"] = currency;
  context.reply(sent_reply(context, reply, std::move(sent)));
}

// Same course as handle_get_funds, with an optional filter and two bounds added. Each of these is
// left out of the request on its own when not given, and then appears as null in "sent".
boost::asio::awaitable<void> handle_get_position_list(CommandContext& context) {
  const futu_cmd::GetPositionListArg* arg = context.command.get_position_list();
  const std::optional<trd_common::TrdHeader> header = checked_trade_header(context, arg, "get_position_list");
  if (!header) co_return;
  const trd_common::TrdHeader& h = *header;
  const bool refresh = arg->refresh_cache();
  kTradeLog.info("TrdGetPositionList request", {{"req_id", context.req_id},
                                                {"trd_env", h.trd_env()},
                                                {"acc_id", h.acc_id()},
                                                {"trd_market", h.trd_market()},
                                                {"refresh_cache", refresh}});
  const double min = arg->filter_pl_ratio_min();
  const double max = arg->filter_pl_ratio_max();
  const std::optional<trd_common::TrdFilterConditions> filter = pb_trd_filter_from_fb(arg->filter());
  pb::trd_get_position_list::Request request;
  pb::trd_get_position_list::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_header() = h;
  if (filter) *c2s.mutable_filter_conditions() = *filter;
  // The bounds are independent: with min 5 and max 1e308 only the minimum is sent, and "sent"
  // shows 5 and null. They are not compared with each other, so a minimum above the maximum goes
  // out as it is.
  if (min != kNoBound) c2s.set_filter_pl_ratio_min(min);
  if (max != kNoBound) c2s.set_filter_pl_ratio_max(max);
  if (refresh) c2s.set_refresh_cache(true);
  const auto reply =
      co_await context.client.request<pb::trd_get_position_list::Response>(ids::kTrdGetPositionList, request);
  JsonValue sent = JsonValue::object();
  sent["proto_id"] = ids::kTrdGetPositionList;
  sent["header"] = futu_opend::json_form(h);
  sent["refresh_cache"] = refresh;
  sent["filter_pl_ratio_min"] = bound_or_null(min);
  sent["filter_pl_ratio_max"] = bound_or_null(max);
  // The conversion again, over the same table: what was sent.
  const std::optional<trd_common::TrdFilterConditions> again = pb_trd_filter_from_fb(arg->filter());
  // An absent filter is listed as null, so "sent" has the same keys for every answered request.
  sent["filter"] = again ? futu_opend::json_form(*again) : JsonValue();
  context.reply(sent_reply(context, reply, std::move(sent)));
}

// Checks in turn the header, the code and the security market, and stops at the first that fails,
// so a command with several faults is told of one. OpenD is asked only when all three hold.
boost::asio::awaitable<void> handle_get_max_trd_qtys(CommandContext& context) {
  const futu_cmd::GetMaxTrdQtysArg* arg = context.command.get_max_trd_qtys();
  const std::optional<trd_common::TrdHeader> header = checked_trade_header(context, arg, "get_max_trd_qtys");
  if (!header) co_return;
  const trd_common::TrdHeader& h = *header;
  std::optional<std::string> code = optional_text(arg->code());
  if (!code) {
    context.reply(error_reply(context.req_id, context.reply_type(), "get_max_trd_qtys.code is required"));
    co_return;
  }
  const std::uint64_t order_id = arg->order_id();
  std::int32_t sec_market = arg->sec_market();
  // A market given in the command wins and is not checked against the header's. Only 0 is replaced
  // by the one derived from the trading market.
  if (sec_market == 0) sec_market = default_sec_market_from_trd_market(h.trd_market());
  // Still 0 means that the trading market does not settle the security market, so the caller has
  // to name it.
  if (sec_market == 0) {
    context.reply(error_reply(context.req_id, context.reply_type(), kMaxQtySecMarketRequired));
    co_return;
  }
  std::optional<std::string> order_id_ex = optional_text(arg->order_id_ex());
  const std::int32_t session = arg->session();
  const std::int32_t type = order_type(arg->order_type());
  // Must stay above the building of the request, which moves the text out of `code`.
  kTradeLog.info("TrdGetMaxTrdQtys request", {{"req_id", context.req_id},
                                              {"trd_env", h.trd_env()},
                                              {"acc_id", h.acc_id()},
                                              {"trd_market", h.trd_market()},
                                              {"sec_market", sec_market},
                                              {"code", *code},
                                              {"order_type", type}});
  pb::trd_get_max_trd_qtys::Request request;
  pb::trd_get_max_trd_qtys::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_header() = h;
  c2s.set_order_type(type);
  c2s.set_code(std::move(*code));
  // Sent as it comes, 0 included, unlike the optional fields below.
  c2s.set_price(arg->price());
  if (order_id != 0) c2s.set_order_id(order_id);
  if (arg->adjust_price()) c2s.set_adjust_price(true);
  // Any value other than zero is passed on, negative ones too: -0.01 is sent, 0.0 is left unset.
  if (arg->adjust_side_and_limit() != 0.0) c2s.set_adjust_side_and_limit(arg->adjust_side_and_limit());
  // Set without a test, because the checks above leave no way to get here with 0.
  c2s.set_sec_market(sec_market);
  if (order_id_ex) c2s.set_order_id_ex(std::move(*order_id_ex));
  if (session != 0) c2s.set_session(session);
  const auto reply =
      co_await context.client.request<pb::trd_get_max_trd_qtys::Response>(ids::kTrdGetMaxTrdQtys, request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace futulink::cmd
