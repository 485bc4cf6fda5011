// The handlers of the quote, screening and reference queries: each builds
// its request (quote_queries.h, stock_filter.h, reference_queries.h), sends
// it and publishes the one reply.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "futu_opend/messages.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/quote_queries.h"
#include "futulink/cmd/reference_queries.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/stock_filter.h"

namespace futulink::cmd {

namespace {

namespace pb = futu_opend::pb;
namespace filter = pb::qot_stock_filter;
namespace plate_set = pb::qot_get_plate_set;
namespace plate_security = pb::qot_get_plate_security;

// Sends the built request and publishes the reply; a build failure is the
// reply's error and nothing is sent.
template <class Response, class Request>
boost::asio::awaitable<void> relay(CommandContext& context, std::uint32_t proto_id, const Built<Request>& built) {
  // The built value is held by reference across the await below. That works because the caller
  // keeps it as a named local in its own coroutine frame, which stays suspended until this one
  // ends.
  if (!built) {
    context.reply(error_reply(context.req_id, context.reply_type(), built.error()));
    co_return;
  }
  // The result may be the client's error instead of a response. It goes to response_reply
  // unexamined, so both outcomes end in the one reply.
  auto reply = co_await context.client.request<Response>(proto_id, built.value());
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

// Shared by the three ends of a screening that count as success: nothing requested, finished, and
// cut short by an empty page. All of them say ok, so a client can tell a partial result only by
// the warning key, which is left out when warning is null.
JsonValue screen_reply(const CommandContext& context, const char* warning, std::int32_t pages,
                       const filter::Response& merged) {
  JsonValue reply = reply_head(true, context.req_id, context.reply_type());
  if (warning != nullptr) reply["warning"] = warning;
  reply["pages"] = pages;
  reply["data"] = futu_opend::json_form(merged);
  return reply;
}

}  // namespace

// Each built request is named before it is awaited on: a temporary with a
// destructor inside a co_await expression is destroyed twice by g++ 12.
boost::asio::awaitable<void> handle_get_ticker(CommandContext& context) {
  // The builder gets the whole command because the security may stand in the get_ticker table or
  // in the command's securities list.
  const auto built = build_get_ticker_request(context.command);
  co_await relay<pb::qot_get_ticker::Response>(context, futu_opend::proto_id::kQotGetTicker, built);
}

boost::asio::awaitable<void> handle_get_rt(CommandContext& context) {
  const auto built = build_get_rt_request(context.command);
  co_await relay<pb::qot_get_rt::Response>(context, futu_opend::proto_id::kQotGetRT, built);
}

boost::asio::awaitable<void> handle_get_security_snapshot(CommandContext& context) {
  // An empty list is not checked here: the builder turns it into an error, which relay replies
  // without sending.
  const auto built = build_security_snapshot_request(command_security_list(context.command));
  co_await relay<pb::qot_get_security_snapshot::Response>(context, futu_opend::proto_id::kQotGetSecuritySnapshot,
                                                          built);
}

boost::asio::awaitable<void> handle_get_future_info(CommandContext& context) {
  const auto built = build_future_info_request(context.command);
  co_await relay<pb::qot_get_future_info::Response>(context, futu_opend::proto_id::kQotGetFutureInfo, built);
}

// Collects up to num rows page by page and replies once, on whichever exit is reached first. The
// argument checks come before any request, and the paging object decides when to wait, what to ask
// next and when to stop.
boost::asio::awaitable<void> handle_stock_filter(CommandContext& context) {
  const futu_cmd::StockFilterArg* arg = context.command.stock_filter();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "stock_filter"));
    co_return;
  }
  const std::int32_t num = arg->num();
  // Too large a num is an error, while one below 1 is answered as an empty success: 1000 goes on
  // to the paging, 1001 is refused, and 0 or -5 gets the warning with pages 0. Neither case sends
  // a request.
  if (num > kMaxStockFilterNum) {
    context.reply(error_reply(context.req_id, context.reply_type(),
                              "stock_filter.num must be at most 1000, got " + std::to_string(num)));
    co_return;
  }
  if (num < 1) {
    context.reply(screen_reply(context, "requested num <= 0; returning empty result", 0, empty_stock_filter_result()));
    co_return;
  }
  // One object serves the whole loop, since it carries the merged rows and the page count from one
  // page to the next.
  StockFilterPaging paging(*arg);
  // The wait is on the loop's own task: no other command runs meanwhile.
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  // Left only by co_return, and each exit publishes its reply just before.
  for (;;) {
    if (paging.waits_before_next_page()) {
      // The timer is reused, so its expiry must be set anew before each wait; a wait on an expiry
      // already past would complete at once and drop the pause.
      pause.expires_after(kStockFilterPageWait);
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
    const filter::Request request = paging.next_request();
    auto reply = co_await context.client.request<filter::Response>(futu_opend::proto_id::kQotStockFilter, request);
    // A failure on a later page discards what was merged so far: if the third request fails, the
    // reply holds only the error and not the rows of the first two.
    if (!reply) {
      context.reply(error_reply(context.req_id, context.reply_type(), reply.error().display()));
      co_return;
    }
    // OpenD's refusal is passed on as the data of a failed reply, again without the earlier pages.
    if (reply->ret_type() != 0) {
      context.reply(data_reply(false, context.req_id, context.reply_type(), futu_opend::json_form(*reply)));
      co_return;
    }
    // Must precede mutable_s2c below, which would create an empty s2c when there is none and so
    // pass a malformed response off as a page without rows.
    if (!reply->has_s2c()) {
      context.reply(error_reply(context.req_id, context.reply_type(), "missing s2c in StockFilter response"));
      co_return;
    }
    // The page is handed over as mutable, so the response should not be read after this call. The
    // break of NextPage leaves only the switch, and the loop then asks for the next page.
    switch (paging.take_page(*reply->mutable_s2c())) {
      case StockFilterPaging::Step::NextPage: break;
      case StockFilterPaging::Step::Finished:
        context.reply(screen_reply(context, nullptr, paging.pages(), paging.merged()));
        co_return;
      case StockFilterPaging::Step::EmptyPage:
        // Still a success: the rows gathered before the empty page are returned, with the warning
        // to mark them as incomplete.
        context.reply(screen_reply(context, "server returned empty page; returning partial results", paging.pages(),
                                   paging.merged()));
        co_return;
    }
  }
}

boost::asio::awaitable<void> handle_get_static_info(CommandContext& context) {
  const auto built = build_static_info_request(context.command);
  co_await relay<pb::qot_get_static_info::Response>(context, futu_opend::proto_id::kQotGetStaticInfo, built);
}

boost::asio::awaitable<void> handle_get_plate_set(CommandContext& context) {
  const futu_cmd::GetPlateSetArg* arg = context.command.get_plate_set();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "get_plate_set"));
    co_return;
  }
  // This builder cannot fail and returns a bare request, so the handler sends it itself instead of
  // going through relay, which expects a Built.
  const plate_set::Request request = build_plate_set_request(*arg);
  auto reply = co_await context.client.request<plate_set::Response>(futu_opend::proto_id::kQotGetPlateSet, request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

boost::asio::awaitable<void> handle_get_plate_security(CommandContext& context) {
  const futu_cmd::GetPlateSecurityArg* arg = context.command.get_plate_security();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "get_plate_security"));
    co_return;
  }
  // An empty optional is the builder's only sign of failure, so the error text is supplied here.
  const std::optional<plate_security::Request> request = build_plate_security_request(*arg);
  if (!request) {
    context.reply(error_reply(context.req_id, context.reply_type(), "missing plate security"));
    co_return;
  }
  auto reply =
      co_await context.client.request<plate_security::Response>(futu_opend::proto_id::kQotGetPlateSecurity, *request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace futulink::cmd
