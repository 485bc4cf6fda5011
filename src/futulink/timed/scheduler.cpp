/*
 * Turns held orders into broker orders with one endless coroutine that waits on a timer and runs a
 * tick. A tick claims work from the timed registry under its lock, then handles expired,
 * quarantined and due orders in turn with the lock released. A due order passes through account
 * subscription, bracket staging, exit preparation, a durable quarantine record, the send and the
 * bookkeeping, and that order matters: what precedes the record can be retried, what follows it
 * can only be settled or reconciled. Both registries are shared with other holders of their
 * handles, so state may change between two locked calls.
 */
#include "futulink/timed/scheduler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/crash/crash_point.h"
#include "common/log/log.h"
#include "futu_opend/json_form.h"
#include "futulink/cmd/account_push.h"
#include "futulink/cmd/order_request.h"
#include "futulink/engine_tasks.h"
#include "futulink/push/push_hooks.h"

namespace futulink {

namespace {

namespace asio = boost::asio;
using quenlor::codec::JsonValue;

constexpr quenlor::log::Target kTimedLog{"futulink::timed"};
constexpr std::string_view kAwaitingReconciliation = "AwaitingReconciliation";
// The wording repeats the value of TIMED_MISFIRE_LIMIT_MS (30000 ms), so a change of that limit
// needs a change here too.
constexpr std::string_view kMisfire =
    "timed release is more than 30 seconds late after sidecar recovery; refusing to misfire";

JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }
std::string_view edge_name(TimedSessionEdge edge) { return edge == TimedSessionEdge::Open ? "Open" : "Close"; }
// Joins prefix, kind and outcome: an order with a bracket and "Expired" gives
// "TimedBracketExpired", one without gives "TimedMarketExpired".
std::string event_type(const PendingTimedOrder& order, std::string_view what) {
  return std::string("Timed") + (order.bracket ? "Bracket" : "Market") + std::string(what);
}

// Builds the keys shared by several events; callers append their own afterwards, which yields the
// key order the header documents.
JsonValue event_head(bool ok, std::string_view type, const PendingTimedOrder& order, bool with_time) {
  JsonValue event = JsonValue::object();
  event["ok"] = ok;
  event["type"] = type;
  event["pending_id"] = order.pending_id;
  if (with_time) {
    event["session_edge"] = edge_name(order.session_edge);
    event["fire_at_utc_ms"] = order.fire_at_utc_ms;
  }
  return event;
}

void publish(const TimedSchedulerParts& parts, const JsonValue& event) {
  publish_json(parts.publisher, kTopicTimed, event);
}

// One call on the locked registry of `handle`.
template <class Handle, class Call>
asio::awaitable<std::invoke_result_t<Call, decltype(std::declval<Handle&>()->value)&>> locked(Handle& handle,
                                                                                               Call call) {
  // `held` lives until the coroutine ends, and `call` is an ordinary function that cannot suspend,
  // so no other task waits on a network request behind this lock. The result is stored before
  // `held` is destroyed.
  auto held = co_await handle->mutex.lock();
  co_return call(handle->value);
}

// Collects an error text of a registry result.
template <class T>
void collect(JsonValue& errors, const FutuResult<T>& result) {
  // Successes add nothing, so an empty array in the event means that every cleanup step worked.
  if (!result.ok()) errors.push_back(result.error());
}

// Cleans up the bracket registry for an order that will not be sent. A failed step is collected
// rather than returned, so the second cleanup and the event still happen.
asio::awaitable<void> handle_expired(TimedSchedulerParts& parts, const PendingTimedOrder& order) {
  JsonValue state_errors = JsonValue::array();
  // An earlier attempt may have staged the children and then returned for a retry, so they are
  // removed along with their parent.
  if (order.bracket) {
    collect(state_errors, co_await locked(parts.brackets, [&](LiveBracketRegistry& b) {
              return b.remove(order.bracket->run_key);
            }));
  }
  // Whether the order was an exit is not known here, as prepare_exit has not run in this tick; any
  // order with a remark is therefore offered to the registry.
  if (order.order.remark) {
    collect(state_errors, co_await locked(parts.brackets, [&](LiveBracketRegistry& b) {
              return b.reject_exit_place(*order.order.remark);
            }));
  }
  JsonValue event = event_head(false, event_type(order, "Expired"), order, true);
  event["error"] = kMisfire;
  event["state_errors"] = std::move(state_errors);
  publish(parts, event);
}

// Releases one claimed order. Returning before the quarantine record without calling complete()
// keeps the order in the registry, to be claimed again once its lease ends. `now` is the tick's
// clock reading, not a fresh one, even when earlier orders took long.
asio::awaitable<void> handle_due(TimedSchedulerParts& parts, const PendingTimedOrder& order, std::int64_t now) {
  // One client is taken for the whole release, so the subscription and the order go through the
  // same one.
  const futu_opend::FutuClient client = co_await parts.client->current();
  if (order.bracket) {
    if (std::optional<std::string> failed = co_await cmd::ensure_account_push(client, order.order.header.acc_id)) {
      kTimedLog.warn("failed to subscribe account pushes before timed bracket release; retaining for retry",
                     {{"pending_id", order.pending_id}, {"error", *failed}});
      // Nothing is staged or sent yet. An order with fire time T claimed at T+40 ms becomes
      // claimable again at T+5040 ms, and this repeats until it is more than 30000 ms late and
      // expires.
      co_return;
    }
    // The children must be registered before the parent goes out, since the parent could fill
    // before a later registration was done.
    auto staged = co_await locked(parts.brackets, [&](LiveBracketRegistry& b) { return stage_timed_bracket(order, b); });
    // Only an error stops the release. A value of false means that an earlier attempt already
    // staged the same children, which is the normal case on a retry.
    if (!staged.ok()) {
      JsonValue event = event_head(false, "TimedBracketStagePersistenceFailed", order, false);
      event["error"] = staged.error();
      publish(parts, event);
      co_return;
    }
    kTimedLog.info("staged timed bracket in software OCA registry before parent release",
                   {{"pending_id", order.pending_id}, {"run_key", order.bracket->run_key}});
  }
  // Runs for every order, not just exits: an error means the exit is refused, otherwise the value
  // tells whether the order is an exit at all.
  auto exit = co_await locked(parts.brackets, [&](LiveBracketRegistry& b) { return b.prepare_exit(order.order); });
  if (!exit.ok()) {
    // A refused exit is completed, not left to its lease, so it is not tried again.
    auto completed = co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.complete(order.pending_id); });
    JsonValue event = event_head(false, "TimedExitReleaseRejected", order, true);
    event["error"] = exit.error();
    event["completion_error"] = completed.ok() ? JsonValue() : JsonValue(completed.error());
    publish(parts, event);
    co_return;
  }
  const bool is_exit = exit.value();
  if (is_exit) {
    if (std::optional<std::string> failed = co_await cmd::ensure_account_push(client, order.order.header.acc_id)) {
      kTimedLog.warn("failed to subscribe account pushes before timed exit release; retaining for retry",
                     {{"pending_id", order.pending_id}, {"error", *failed}});
      co_return;
    }
  }

  // The release may reach the broker from here on: it is quarantined
  // durably first, so a process that ends before its outcome is settled
  // reconciles the order on its restart instead of placing it again once
  // the claim's lease has run out. Without that record nothing is sent.
  auto held_back =
      co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.mark_ambiguous(order.pending_id, now); });
  if (!held_back.ok() || !held_back.value()) {
    // Gone meanwhile (cancelled, or settled by a push), or the record could
    // not be written: nothing goes out.
    if (!held_back.ok()) {
      JsonValue event = JsonValue::object();
      event["ok"] = false;
      event["type"] = "TimedRegistryPersistenceFailed";
      event["error"] = held_back.error();
      publish(parts, event);
    }
    co_return;
  }
  // At either crash point the quarantine record is already written, so a process that ends here
  // restarts with the order awaiting reconciliation, not due.
  QUENLOR_CRASH_POINT("futu.timed.before_send");
  auto outcome = co_await cmd::submit_place_order(client, order.order, order.order.qty);
  QUENLOR_CRASH_POINT("futu.timed.after_send");

  // No answer does not prove that the order failed to arrive. The staged bracket is therefore
  // kept, and the order stays quarantined until its fate is known.
  if (!outcome) {
    auto quarantined =
        co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.mark_ambiguous(order.pending_id, now); });
    kTimedLog.warn("timed release transport result is ambiguous; quarantining until broker reconciliation",
                   {{"pending_id", order.pending_id}, {"error", outcome.error()}});
    JsonValue event = JsonValue::object();
    event["ok"] = false;
    event["ambiguous"] = true;
    event["state"] = kAwaitingReconciliation;
    event["type"] = event_type(order, "ReleaseAmbiguous");
    event["pending_id"] = order.pending_id;
    event["error"] = outcome.error();
    event["persistence_error"] = quarantined.ok() ? JsonValue() : JsonValue(quarantined.error());
    publish(parts, event);
    co_return;
  }
  const auto& response = outcome.value();

  // A nonzero return type is a definite refusal by the broker, so unlike the transport failure
  // above it allows the bracket state to be undone and the order completed.
  if (response.ret_type() != 0) {
    JsonValue state_errors = JsonValue::array();
    if (order.bracket) {
      collect(state_errors, co_await locked(parts.brackets, [&](LiveBracketRegistry& b) {
                return b.remove(order.bracket->run_key);
              }));
    }
    if (is_exit && order.order.remark) {
      collect(state_errors, co_await locked(parts.brackets, [&](LiveBracketRegistry& b) {
                return b.reject_exit_place(*order.order.remark);
              }));
    }
    std::optional<std::string> completion_error;
    std::optional<std::string> quarantine_error;
    auto completed = co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.complete(order.pending_id); });
    if (!completed.ok()) {
      completion_error = completed.error();
      // If completion could not be recorded, the order is marked again so that it is not released
      // a second time.
      auto quarantined =
          co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.mark_ambiguous(order.pending_id, now); });
      if (!quarantined.ok()) quarantine_error = quarantined.error();
    }
    JsonValue event = event_head(false, event_type(order, "ReleaseRejected"), order, true);
    event["error"] = response.has_ret_msg() ? JsonValue(response.ret_msg()) : JsonValue();
    event["state_errors"] = std::move(state_errors);
    event["completion_error"] = text_or_null(completion_error);
    event["quarantine_error"] = text_or_null(quarantine_error);
    event["data"] = futu_opend::json_form(response);
    publish(parts, event);
    co_return;
  }

  // The broker can accept an order without returning an id; that case counts as ambiguous below,
  // since there is nothing to record in the bracket registry.
  const std::optional<FutuOrderId> ids = cmd::order_id_from_place_response(response);
  std::optional<std::string> state_error;
  std::optional<std::string> completion_error;
  std::optional<std::string> quarantine_error;
  LiveBracketActions actions;
  if (ids && order.bracket) {
    auto recorded = co_await locked(parts.brackets, [&](LiveBracketRegistry& b) {
      return b.record_parent_order(order.bracket->run_key, *ids);
    });
    if (!recorded.ok()) state_error = recorded.error();
  }
  // Skipped once recording the parent failed, so the first error is the one reported.
  if (ids && is_exit && order.order.remark && !state_error) {
    auto recorded = co_await locked(parts.brackets, [&](LiveBracketRegistry& b) {
      return b.record_exit_order(*order.order.remark, *ids);
    });
    if (recorded.ok()) {
      // The actions are only kept here; they are carried out after the timed order has been
      // completed.
      actions = std::move(recorded.value());
    } else {
      state_error = recorded.error();
    }
  }
  bool ambiguous = false;
  // The broker holds the order, but its id is unknown or could not be recorded. Completing it now
  // would drop the entry that reconciliation needs.
  if (state_error || !ids) {
    ambiguous = true;
    auto quarantined =
        co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.mark_ambiguous(order.pending_id, now); });
    if (!quarantined.ok()) quarantine_error = quarantined.error();
  } else {
    auto completed = co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.complete(order.pending_id); });
    if (!completed.ok()) {
      completion_error = completed.error();
      ambiguous = true;
      auto quarantined =
          co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return t.mark_ambiguous(order.pending_id, now); });
      if (!quarantined.ok()) quarantine_error = quarantined.error();
    }
  }
  // Each of the three errors is set only on paths that also set `ambiguous`, so `settled` is its
  // exact opposite.
  const bool settled = !state_error && !completion_error && !quarantine_error && !ambiguous;
  // For a release that was no exit, `actions` is still default-constructed.
  if (settled) co_await drive_bracket_actions(parts.publisher, std::move(actions), parts.client, parts.brackets);
  JsonValue event = JsonValue::object();
  // "ok" speaks of the bookkeeping and "broker_accepted" of the order. Acceptance without an id
  // gives ok false, broker_accepted true, ambiguous true and null broker ids.
  event["ok"] = settled;
  event["broker_accepted"] = true;
  event["ambiguous"] = ambiguous;
  event["state"] = ambiguous ? JsonValue(kAwaitingReconciliation) : JsonValue();
  event["type"] = event_type(order, "Released");
  event["pending_id"] = order.pending_id;
  event["session_edge"] = edge_name(order.session_edge);
  event["fire_at_utc_ms"] = order.fire_at_utc_ms;
  event["run_key"] = order.bracket ? JsonValue(order.bracket->run_key) : JsonValue();
  event["broker_order_id"] = ids ? JsonValue(ids->order_id) : JsonValue();
  event["broker_order_id_ex"] = ids ? text_or_null(ids->order_id_ex) : JsonValue();
  event["state_error"] = text_or_null(state_error);
  event["completion_error"] = text_or_null(completion_error);
  event["quarantine_error"] = text_or_null(quarantine_error);
  event["data"] = futu_opend::json_form(response);
  publish(parts, event);
}

// Takes `parts` by value, because the detached coroutine outlives its spawner and must own the
// handles.
asio::awaitable<void> scheduler_task(TimedSchedulerParts parts) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The wait is armed after the previous tick has finished, so ticks cannot overlap: one that
    // takes 250 ms is followed by the next about 350 ms after it began.
    timer.expires_after(std::chrono::milliseconds(TIMED_SCHEDULER_PERIOD_MS));
    co_await timer.async_wait(asio::use_awaitable);
    co_await run_timed_tick(parts, push::now_utc_ms());
  }
}

}  // namespace

// Expiry comes before the due claim so that a late order is taken out first: 30000 ms past its
// fire time it can still be released, at 30001 ms it is stale.
FutuResult<TimedClaims> claim_tick(TimedOrderRegistry& registry, std::int64_t now_utc_ms) {
  TimedClaims claims;
  auto expired = registry.expire_stale(now_utc_ms);
  if (!expired) return FutuError{expired.error()};
  claims.expired = std::move(expired.value());
  auto due = registry.claim_due(now_utc_ms);
  if (!due) return FutuError{due.error()};
  claims.due = std::move(due.value());
  auto ambiguous = registry.claim_ambiguous(now_utc_ms);
  if (!ambiguous) return FutuError{ambiguous.error()};
  claims.ambiguous = std::move(ambiguous.value());
  return claims;
}

FutuResult<bool> stage_timed_bracket(const PendingTimedOrder& order, LiveBracketRegistry& brackets) {
  if (!order.bracket) return false;
  return brackets.register_bracket(order.bracket->run_key, order.bracket->take_profit, order.bracket->stop_loss);
}

// The claims stay in this coroutine's frame, so the references passed to the handlers remain valid
// across their suspensions. If claiming fails, no order is handled in this tick.
asio::awaitable<void> run_timed_tick(TimedSchedulerParts& parts, std::int64_t now_utc_ms) {
  auto claims = co_await locked(parts.timed, [&](TimedOrderRegistry& t) { return claim_tick(t, now_utc_ms); });
  if (!claims.ok()) {
    JsonValue event = JsonValue::object();
    event["ok"] = false;
    event["type"] = "TimedRegistryPersistenceFailed";
    event["error"] = claims.error();
    publish(parts, event);
    co_return;
  }
  for (const PendingTimedOrder& order : claims.value().expired) co_await handle_expired(parts, order);
  for (const PendingTimedOrder& order : claims.value().ambiguous) co_await reconcile_timed_order(parts, order);
  // Due orders come last, so a slow reconciliation request delays their release.
  for (const PendingTimedOrder& order : claims.value().due) co_await handle_due(parts, order, now_utc_ms);
}

// Returns without waiting for a tick; the first one runs about TIMED_SCHEDULER_PERIOD_MS later on
// `executor`.
void spawn_timed_scheduler(const boost::asio::any_io_executor& executor, PublishSender publisher,
                           TimedRegistryHandle timed, BracketRegistryHandle brackets, SharedClientHandle client) {
  asio::co_spawn(executor,
                 scheduler_task(TimedSchedulerParts{std::move(publisher), std::move(timed), std::move(brackets),
                                                    std::move(client)}),
                 asio::detached);
}

}  // namespace futulink
