// The rehydration: brings the brackets and timed orders loaded from their
// files up to date with the broker's order lists, once at start-up and after
// every reconnection (engine_tasks.h). Per distinct trade header of the
// tracked brackets, in order:
//   1. the account's pushes (ensure_account_push); a failure publishes
//      {"ok":false,"action":"rehydrate","account","error"} and skips it
//   2. Trd_GetOrderList (no filter, no statuses, refresh_cache): no answer
//      publishes {..., "error"}, a refusal {..., "data"}; either skips it
//   3. under the bracket lock: every order with a remark bound to its leg
//      (adopt_order_identity), then, when that raised no error, its state
//      applied (on_order_update) and the actions gathered; the first error
//      ends the pass and becomes the state error
//   4. under the timed lock: every remark completes the timed order of that
//      pending id (it reached the broker); a failed completion quarantines
//      the order (mark_ambiguous), becomes the state error and ends the
//      completion
//   5. without a state error the actions are driven on this client
//   6. {"ok": no state error, "action":"rehydrate", "account", "orders",
//      "state_error"}
// The two locks are never held together nor across a request.
#include <memory>

#include "common/codec/json_value_codec.h"
#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/trd_get_order_list.pb.h"
#include "futulink/cmd/account_push.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/engine_tasks.h"
#include "futulink/push/push_hooks.h"

namespace futulink {

namespace {

namespace asio = boost::asio;
namespace trd_get_order_list = futu_opend::pb::trd_get_order_list;
using quenlor::codec::JsonValue;

JsonValue rehydrate_head(bool ok, std::uint64_t account) {
  JsonValue event = JsonValue::object();
  event["ok"] = ok;
  event["action"] = "rehydrate";
  event["account"] = account;
  return event;
}

// Completes the timed orders the remarks name; the error that ended it.
std::optional<std::string> complete_timed(TimedOrderRegistry& timed, const std::vector<std::string>& remarks) {
  for (const std::string& remark : remarks) {
    auto completed = timed.complete(remark);
    if (completed.ok()) continue;
    std::string error = completed.error();
    auto quarantined = timed.mark_ambiguous(remark, push::now_utc_ms());
    if (!quarantined.ok()) error += "; failed to quarantine accepted timed order: " + quarantined.error();
    return error;
  }
  return std::nullopt;
}

asio::awaitable<void> rehydrate_header(const PublishSender& publisher, const futu_opend::FutuClient& client,
                                       const BracketRegistryHandle& brackets, const TimedRegistryHandle& timed,
                                       const TrdHeader& header) {
  if (std::optional<std::string> failed = co_await cmd::ensure_account_push(client, header.acc_id)) {
    JsonValue event = rehydrate_head(false, header.acc_id);
    event["error"] = *failed;
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  trd_get_order_list::Request request;
  *request.mutable_c2s()->mutable_header() = cmd::pb_header(header);
  request.mutable_c2s()->set_refresh_cache(true);
  const auto reply =
      co_await client.request<trd_get_order_list::Response>(futu_opend::proto_id::kTrdGetOrderList, request);
  if (!reply) {
    JsonValue event = rehydrate_head(false, header.acc_id);
    event["error"] = reply.error().display();
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  if (reply->ret_type() != 0) {
    JsonValue event = rehydrate_head(false, header.acc_id);
    event["data"] = futu_opend::json_form(*reply);
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  std::optional<std::string> state_error;
  LiveBracketActions actions;
  std::size_t count = 0;
  if (reply->has_s2c()) {
    const auto& orders = reply->s2c().order_list();
    count = static_cast<std::size_t>(orders.size());
    // Copied out before the bracket registry is locked.
    std::vector<std::string> remarks;
    for (const auto& order : orders) {
      if (order.has_remark()) remarks.push_back(order.remark());
    }
    {
      auto held = co_await brackets->mutex.lock();
      state_error = push::apply_listed_orders(brackets->value, orders, actions);
    }
    {
      auto held = co_await timed->mutex.lock();
      if (std::optional<std::string> error = complete_timed(timed->value, remarks)) state_error = std::move(error);
    }
    if (!state_error && !actions.empty()) {
      co_await drive_bracket_actions(publisher, std::move(actions), std::make_shared<SharedClient>(client), brackets);
    }
  }
  JsonValue event = rehydrate_head(!state_error, header.acc_id);
  event["orders"] = count;
  event["state_error"] = state_error ? JsonValue(*state_error) : JsonValue();
  publish_json(publisher, kTopicBracket, event);
}

}  // namespace

boost::asio::awaitable<void> rehydrate_brackets_from_client(PublishSender publisher, futu_opend::FutuClient client,
                                                            BracketRegistryHandle brackets,
                                                            TimedRegistryHandle timed) {
  std::vector<TrdHeader> headers;
  {
    auto held = co_await brackets->mutex.lock();
    headers = brackets->value.tracked_headers();
  }
  for (const TrdHeader& header : headers) co_await rehydrate_header(publisher, client, brackets, timed, header);
}

}  // namespace futulink
