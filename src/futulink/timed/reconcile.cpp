// The settlement of a quarantined timed release: the broker's order list
// is the truth. A release the broker holds (found by its remark, the
// pending id) is handed to the bracket engine where it belongs to one and
// removed from the registry; one it does not hold, or a list that cannot
// be had, stays quarantined and is asked about again after the reconcile
// lease. Nothing here places an order.
#include "common/log/log.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/trd_get_order_list.pb.h"
#include "futulink/bracket/remark.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/engine_tasks.h"
#include "futulink/push/push_hooks.h"
#include "futulink/timed/scheduler.h"

namespace futulink {

namespace {

namespace asio = boost::asio;
namespace trd_get_order_list = futu_opend::pb::trd_get_order_list;
using quenlor::codec::JsonValue;

constexpr quenlor::log::Target kTimedLog{"futulink::timed"};

JsonValue failure_event(std::string_view type, const PendingTimedOrder& order, const std::string& error) {
  JsonValue event = JsonValue::object();
  event["ok"] = false;
  event["type"] = type;
  event["pending_id"] = order.pending_id;
  event["error"] = error;
  return event;
}

}  // namespace

// Three outcomes are kept apart: an error when the list could not be had, an empty optional when
// the list came without the order, and the order itself. The caller settles the release only on
// the last.
asio::awaitable<FutuResult<std::optional<FoundBrokerOrder>>> find_order_by_remark(
    const futu_opend::FutuClient& client, const PendingTimedOrder& order) {
  trd_get_order_list::Request request;
  trd_get_order_list::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_header() = cmd::pb_header(order.order.header);
  // Asks OpenD to refresh its list, since a cached one could predate the release and make an order
  // that reached the broker look absent.
  c2s.set_refresh_cache(true);
  auto reply =
      co_await client.request<trd_get_order_list::Response>(futu_opend::proto_id::kTrdGetOrderList, request);
  if (!reply) co_return FutuError{reply.error().display()};
  if (reply->ret_type() != 0) {
    co_return FutuError{"GetOrderList reconciliation failed: " +
                        (reply->has_ret_msg() ? reply->ret_msg() : std::string("unknown broker error"))};
  }
  // A successful reply without a body counts as "not found", which leaves the order quarantined.
  if (!reply->has_s2c()) co_return std::optional<FoundBrokerOrder>();
  // Registration overwrote the order's remark with its pending id, so the id is enough to
  // recognise the order here.
  const std::optional<push::OrderFacts> facts = push::first_order_with_remark(reply->s2c().order_list(), order.pending_id);
  if (!facts) co_return std::optional<FoundBrokerOrder>();
  co_return std::optional<FoundBrokerOrder>(FoundBrokerOrder{facts->id.order_id, facts->id.order_id_ex, facts->qty,
                                                             facts->filled, push::is_terminal_status(facts->order_status)});
}

// Returns the follow-up actions for the bracket engine and performs none itself; the caller must
// hold the brackets mutex. An order that has nothing to do with a bracket yields an empty action
// set, which counts as success.
FutuResult<LiveBracketActions> adopt_reconciled_timed_order(const PendingTimedOrder& order,
                                                            const FoundBrokerOrder& found,
                                                            LiveBracketRegistry& brackets) {
  if (!order.order.remark) return LiveBracketActions{};
  const std::string& remark = *order.order.remark;
  const std::optional<BracketRemark> parsed = parse_remark(remark);
  // An exit order carries no bracket of its own, so it is recognised by the leg in its remark. A
  // plain timed order fails both tests and leaves the engine untouched.
  const bool names_exit = parsed && parsed->leg == "exit";
  if (!order.bracket && !names_exit) return LiveBracketActions{};
  // The broker ids are bound to the remark first, then the fill state is applied under the same
  // remark. If the binding is refused, no update is applied.
  auto adopted = brackets.adopt_order_identity(remark, FutuOrderId{found.order_id, found.order_id_ex}, found.dead,
                                               found.qty, found.fill_qty);
  if (!adopted.ok()) return FutuError{adopted.error()};
  return brackets.on_order_update(remark, found.fill_qty, found.dead);
}

// Settles one claimed order in a fixed sequence: look up, adopt into the brackets, remove from the
// registry, drive the actions, publish. Every early return before the removal leaves the record in
// place, so it can be claimed again once its lease runs out.
asio::awaitable<void> reconcile_timed_order(TimedSchedulerParts& parts, const PendingTimedOrder& order) {
  const futu_opend::FutuClient client = co_await parts.client->current();
  auto found = co_await find_order_by_remark(client, order);
  if (!found.ok()) {
    kTimedLog.warn("failed to reconcile ambiguous timed release; remaining fail-closed",
                   {{"pending_id", order.pending_id}, {"error", found.error()}});
    co_return;
  }
  if (!found.value()) {
    kTimedLog.warn("ambiguous timed release not present in refreshed broker order list; remaining fail-closed",
                   {{"pending_id", order.pending_id}});
    co_return;
  }
  const FoundBrokerOrder& broker_order = *found.value();
  // Declared outside the block so that the result outlives the lock. The brackets mutex is
  // released before the timed mutex is taken, so this function never holds both.
  std::optional<FutuResult<LiveBracketActions>> adopted;
  {
    auto held = co_await parts.brackets->mutex.lock();
    adopted.emplace(adopt_reconciled_timed_order(order, broker_order, parts.brackets->value));
  }
  if (!adopted->ok()) {
    publish_json(parts.publisher, kTopicTimed, failure_event("TimedReleaseAdoptionFailed", order, adopted->error()));
    co_return;
  }
  std::optional<FutuResult<bool>> completed;
  {
    // Only a failed write is treated as an error. When the push loop has already completed the
    // same order, complete returns false and the reconciliation still goes on as a success.
    auto held = co_await parts.timed->mutex.lock();
    completed.emplace(parts.timed->value.complete(order.pending_id));
  }
  if (!completed->ok()) {
    publish_json(parts.publisher, kTopicTimed,
                 failure_event("TimedReleaseReconcilePersistenceFailed", order, completed->error()));
    co_return;
  }
  // Runs with neither mutex held, and only after the removal has been written.
  co_await drive_bracket_actions(parts.publisher, std::move(adopted->value()), parts.client, parts.brackets);
  JsonValue event = JsonValue::object();
  event["ok"] = true;
  event["type"] = "TimedReleaseReconciled";
  event["pending_id"] = order.pending_id;
  event["broker_order_id"] = broker_order.order_id;
  event["broker_order_id_ex"] = broker_order.order_id_ex ? JsonValue(*broker_order.order_id_ex) : JsonValue();
  publish_json(parts.publisher, kTopicTimed, event);
}

}  // namespace futulink
