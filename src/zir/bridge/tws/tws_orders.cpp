/*
 * Carries orders to the broker over the bridge and reads orders, executions and account values
 * back. Placing, amending and cancelling all end in one command routine, which subscribes, sends,
 * and waits for the answer bearing its request id; a bracket is a chain of single placements.
 * Execution and account queries also subscribe before they send, then read pushed events until an
 * end marker or a complete payload. The acknowledgement poll and the account snapshot build on
 * these queries.
 */
#include "zir/bridge/tws/tws_orders.h"

#include <thread>
#include <unordered_map>

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "zir/bridge/tws/tws_broker_replies.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/bridge/tws/tws_provider_state.h"
#include "zir/broker/broker_record_rules.h"
#include "zir/market/request_ids.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kOrderRequestTopic = "ibtws:orders:request";
constexpr std::int32_t kOrderTimeoutMs = 5000;
// A placement or amendment that draws no rejection waits this long before it returns, so a bracket
// of three legs spends about 2.25 s here.
constexpr auto kRejectionWatch = 750ms;
constexpr std::int32_t kQueryTimeoutMs = 8000;
constexpr std::int32_t kAccountTimeoutMs = 10000;
constexpr auto kAckPoll = 250ms;

// Wall clock, for the caller's UTC deadline in await_order_ack. Socket deadlines use the steady
// Clock, so a change of system time does not move them.
UtcDateTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Checks only that the text is a number. The range is left to the callers, which refuse ids below
// 1 themselves.
std::int64_t order_id_or_throw(const std::string& order_id, const char* operation) {
  const std::optional<std::int64_t> id = parse_decimal_i64(order_id);
  if (!id) tws_runtime(std::string("TWS ") + operation + " requires numeric order id: " + order_id);
  return *id;
}

std::vector<BridgeMessage> bridge_messages(std::vector<TwsPushEvent> events) {
  std::vector<BridgeMessage> out;
  out.reserve(events.size());
  for (TwsPushEvent& event : events) out.push_back({std::move(event.topic), RawJson(std::move(event.payload))});
  return out;
}

}  // namespace

// ---- the correlated order command

std::string TWSDataProvider::send_correlated_order_command(const TwsCommandBytes& command, std::string_view event,
                                                           std::optional<std::int64_t> expected_order_id) const {
  // The request id is read back from the command bytes, so the answer is matched against what is
  // really sent. A command that does not verify fails here, before any traffic.
  const std::optional<TwsCommandIds> ids = tws_command_ids(command);
  if (!ids) tws_runtime("TWS order command does not verify as a command");
  TwsBridgeLink& link = state_->link;
  // Both subscriptions stand before the command leaves, so that an answer
  // published right after the acknowledgement is queued, not lost.
  bridge::Socket replies = link.subscribe_tws_push_topic(kOrderRequestTopic, kOrderTimeoutMs);
  bridge::Socket errors = link.subscribe_tws_push_topic(kTwsErrorTopic, kOrderTimeoutMs);
  // Wraps errors from the send onwards, when the command may already be with the broker. A failed
  // subscription above is thrown as it is, because nothing has left yet.
  auto unknown = [&](const InterpreterError& error) {
    return InterpreterError::runtime("TWS " + std::string(event) + " outcome unknown for request " +
                                     std::to_string(ids->req_id) +
                                     "; reconcile the broker order before retrying: " + error.text());
  };
  try {
    link.send_tws_cmd_ack(command, kOrderTimeoutMs);
  } catch (const InterpreterError& error) {
    throw unknown(error);
  }
  // One deadline for the whole wait, started after the acknowledgement. Records of other requests
  // use it up and do not extend it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kOrderTimeoutMs);
  std::int64_t order_id = 0;
  for (;;) {
    TwsPushEvent reply;
    try {
      reply = link.recv_tws_push_event(replies, kOrderRequestTopic, deadline);
    } catch (const InterpreterError& error) {
      throw unknown(error);
    }
    // A record that does not match is dropped and the wait goes on. Amend and cancel also pass the
    // order id they expect; a new placement passes none and learns its id from this record.
    if (const std::optional<std::int64_t> matched =
            correlated_order_id(reply.payload, event, ids->req_id, expected_order_id)) {
      order_id = *matched;
      break;
    }
  }
  // A cancel is done once answered. An amendment is sent as placeOrder too, so it goes through the
  // rejection watch like a new order.
  if (event != "placeOrder") return std::to_string(order_id);
  const Clock::time_point watch_end = Clock::now() + kRejectionWatch;
  for (;;) {
    TwsPushEvent error_event;
    try {
      error_event = link.recv_tws_push_event(errors, kTwsErrorTopic, watch_end);
    } catch (const InterpreterError&) {
      // The time-out is the good outcome here: no rejection of this order arrived. Other receive
      // errors end the watch the same way, since the order is already answered and its id is
      // known.
      return std::to_string(order_id);
    }
    // Errors about other orders are skipped. The subscription is older than the command, so a
    // rejection published before the answer is still queued and found here.
    if (std::optional<std::string> rejection = order_rejection(error_event.payload, order_id)) {
      throw InterpreterError(InterpreterError::BrokerOrderRejected{std::move(*rejection)});
    }
  }
}

// ---- orders

std::string TWSDataProvider::place_order(const OrderRequest& request) const {
  OrderRequest sent = request;
  if (!sent.account) sent.account = configured_trade_account();
  if (!sent.account) tws_runtime("TWS live order requires an account");
  return send_correlated_order_command(place_order_command_with_id(sent, std::nullopt), "placeOrder", std::nullopt);
}

std::vector<std::string> TWSDataProvider::place_bracket(const BracketPlan& plan) const {
  plan.validate_for_broker();
  const std::string account = resolve_account();
  const std::vector<const OrderRequest*> children = plan.children();
  OrderRequest entry = plan.parent;
  entry.account = account;
  // Held until the last child transmits the group; alone, it must work.
  entry.transmit = children.empty();
  // The entry goes first because its id becomes the children's parent_ref. If it fails, the error
  // leaves directly, as there is no id to cancel.
  std::vector<std::string> ids{place_order(entry)};
  for (std::size_t i = 0; i < children.size(); ++i) {
    OrderRequest child = *children[i];
    child.account = account;
    child.parent_ref = ids.front();
    // With two children, i = 0 gives 1 == 2, false, and i = 1 gives 2 == 2, true, so the group is
    // released only once every leg is placed.
    child.transmit = i + 1 == children.size();
    try {
      ids.push_back(place_order(child));
    } catch (const InterpreterError& error) {
      // The list holds only legs that returned an id: with 10 and 11 placed, 11 is cancelled, then
      // 10. The failing child is not among them, so an unknown outcome of its own is still the
      // caller's to reconcile.
      for (auto placed = ids.rbegin(); placed != ids.rend(); ++placed) {
        // Each cancel has its own try, so one failure neither stops the remaining cancels nor
        // replaces the child's error, which is rethrown below.
        try {
          cancel_order(*placed);
        } catch (const InterpreterError& cancel_error) {
          quenlor::log::warn("TWS bracket rollback cancel failed",
                             {{"order_id", *placed}, {"error", cancel_error.text()}});
        }
      }
      throw;
    }
  }
  return ids;
}

std::string TWSDataProvider::amend_order(const std::string& order_id, const OrderRequest& request) const {
  const std::int64_t id = order_id_or_throw(order_id, "amend_order");
  OrderRequest sent = request;
  if (!sent.account) sent.account = configured_trade_account();
  if (!sent.account) tws_runtime("TWS live order amend requires an account");
  // The amendment goes out as a whole order under the old id, so links the request leaves out are
  // copied from the working order. If the order is not listed, the request is sent with just what
  // it holds.
  for (const BrokerOrder& open : get_open_orders()) {
    if (open.order_id != order_id) continue;
    if (open.raw) {
      const JsonValue& record = open.raw->value();
      // A record that is not an object yields end() without a lookup, and its type is tested again
      // before the result is used.
      const auto found = record.is_object() ? record.find("order") : record.end();
      if (record.is_object() && found != record.end() && found->is_object()) {
        const JsonValue& working = *found;
        if (!sent.parent_ref) {
          // A parentId of 0 counts as no parent and is not copied.
          if (const std::optional<std::int64_t> parent = json_i64(working, {"parentId"}); parent && *parent > 0) {
            sent.parent_ref = std::to_string(*parent);
          }
        }
        if (!sent.oca_group) {
          if (std::optional<std::string> group = json_string(working, {"ocaGroup"}); group && !group->empty()) {
            sent.oca_group = std::move(group);
          }
        }
        const bool trailing = sent.order_type == BrokerOrderType::Trailing ||
                              sent.order_type == BrokerOrderType::TrailingLimit;
        if (trailing && !sent.stop_price) sent.stop_price = tws_price(working);
      }
    }
    break;
  }
  if (id < 1) tws_runtime("TWS modify_order requires a positive numeric order id");
  return send_correlated_order_command(place_order_command_with_id(sent, id), "placeOrder", id);
}

void TWSDataProvider::cancel_order(const std::string& order_id) const {
  const std::int64_t id = order_id_or_throw(order_id, "cancel_order");
  // TWS gives no order an id below 1: sent, such a cancel would only time
  // out and leave the caller an outcome to reconcile.
  if (id < 1) tws_runtime("TWS cancel_order requires a positive numeric order id");
  (void)send_correlated_order_command(build_cancel_order_command(id, next_live_req_id()), "cancelOrder", id);
}

BrokerOrderStatus TWSDataProvider::await_order_ack(const std::string& order_id, UtcDateTime deadline) const {
  if (utc_now() > deadline) return BrokerOrderStatus::Unknown;
  for (;;) {
    std::optional<std::vector<BrokerOrder>> open;
    try {
      // A failed query is not final: the list stays unset, and the loop tries again until the
      // deadline.
      open = get_open_orders();
    } catch (const InterpreterError& error) {
      quenlor::log::warn("TWS ACK reconciliation failed: " + error.text(), {{"order_id", order_id}});
    }
    if (open) {
      const BrokerOrder* listed = nullptr;
      for (const BrokerOrder& order : *open) {
        if (order.order_id == order_id) {
          listed = &order;
          break;
        }
      }
      if (listed != nullptr) {
        // These two statuses do not yet settle the order, so polling goes on; any other status is
        // the answer.
        if (listed->status != BrokerOrderStatus::Unknown && listed->status != BrokerOrderStatus::PendingSubmit) {
          return listed->status;
        }
      } else {
        // A filled order may have left the open list, so a single execution with its id counts as
        // Filled. Unlike the query above, an error here goes to the caller.
        for (const BrokerExecution& execution : get_executions()) {
          if (execution.order_id == order_id) return BrokerOrderStatus::Filled;
        }
      }
    }
    // Tested after a full poll, so the return can come later than the deadline by the time the
    // queries take.
    if (utc_now() > deadline) return BrokerOrderStatus::Unknown;
    std::this_thread::sleep_for(kAckPoll);
  }
}

double TWSDataProvider::price_increment(const Ticker& ticker, double /*price*/) const {
  const TwsCommand command = build_contract_details_command(ticker);
  const ContractFields fields = contract_fields(ticker);
  // The lambda picks the reply for this contract by symbol and conid. It captures the fields by
  // reference, so they must live until the blocking call returns.
  const std::string reply = state_->link.run_tws_sync_cmd_blocking(
      command, 8000, TwsSyncReply::ContractDetails,
      [&](std::string_view text) { return contract_details_for(text, fields.symbol, fields.conid); });
  if (const std::optional<double> tick = parse_min_tick(reply)) return *tick;
  tws_runtime("TWS contract details did not include a positive MinTick for " + ticker.to_string());
}

// ---- order and execution queries

std::vector<BrokerOrder> TWSDataProvider::get_open_orders() const {
  // Held for the whole collection: a second caller waits for the first query to finish, then runs
  // its own.
  std::lock_guard guard(state_->open_orders_mutex);
  std::vector<TwsPushEvent> events =
      state_->link.collect_tws_push_events(open_orders_command(), "ibtws:orders:open", "ibtws:orders:openEnd",
                                           kQueryTimeoutMs);
  return select_open_orders(bridge_messages(std::move(events)), parse_tws_order);
}

std::vector<BrokerOrder> TWSDataProvider::get_completed_orders() const {
  // A mutex apart from the open-order one, so the two kinds of query do not block each other.
  std::lock_guard guard(state_->completed_orders_mutex);
  std::vector<TwsPushEvent> events = state_->link.collect_tws_push_events(
      completed_orders_command(), "ibtws:orders:completed", "ibtws:orders:completedEnd", kQueryTimeoutMs);
  return select_completed_orders(bridge_messages(std::move(events)), parse_tws_completed_order);
}

std::vector<BrokerExecution> TWSDataProvider::get_executions() const {
  constexpr std::string_view kPrefix = "ibtws:exec:";
  TwsBridgeLink& link = state_->link;
  const std::optional<std::string> account = configured_trade_account();
  const std::int32_t req_id = next_live_req_id();
  bridge::Socket subscriber = link.subscribe_tws_push_topic(kPrefix, kQueryTimeoutMs);
  link.send_tws_cmd_ack(executions_command(account, req_id), kQueryTimeoutMs);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
  std::vector<BrokerExecution> executions;
  // Keyed by execution id and joined after the loop, because a commission can be read before or
  // after its execution.
  std::unordered_map<std::string, JsonValue> commissions;
  bool ended = false;
  std::size_t events = 0;
  for (;;) {
    TwsPushEvent event;
    try {
      event = link.recv_tws_push_event(subscriber, kPrefix, deadline);
    } catch (const InterpreterError&) {
      // After the end marker a time-out only means that commissions are late, and the executions
      // are returned without them. Before it the list is incomplete, so the error goes on.
      if (ended) break;
      throw;
    }
    if (++events > TwsBridgeLink::kMaxCollectedEvents) {
      tws_runtime("TWS " + std::string(kPrefix) + " collection exceeded " +
                  std::to_string(TwsBridgeLink::kMaxCollectedEvents) + " events");
    }
    // A payload without reqId gives an empty optional, which never equals a set one. Commissions
    // are stored without this test and matter only if their execId is in the list.
    const bool own = json_i64(event.payload, {"reqId"}) == std::optional<std::int64_t>(req_id);
    if (event.topic == "ibtws:exec:commission") {
      if (std::optional<std::string> exec_id = json_string(event.payload, {"execId"})) {
        commissions.insert_or_assign(std::move(*exec_id), std::move(event.payload));
      }
    } else if (event.topic == "ibtws:exec:details" && own) {
      if (std::optional<BrokerExecution> execution = parse_tws_execution(event.payload)) {
        executions.push_back(std::move(*execution));
      }
    } else if (event.topic == "ibtws:exec:detailsEnd" && own && !ended) {
      // The deadline is replaced, not shortened: a marker at 7.9 s moves it to 8.9 s. A repeated
      // marker does not move it again.
      ended = true;
      deadline = Clock::now() + 1s;
    }
    if (ended) {
      bool all = true;
      // With no executions this stays true, so an empty list returns at once on the end marker.
      for (const BrokerExecution& execution : executions) all = all && commissions.contains(execution.execution_id);
      if (all) break;
    }
  }
  for (BrokerExecution& execution : executions) {
    if (const auto found = commissions.find(execution.execution_id); found != commissions.end()) {
      execution.commission = parse_tws_commission(found->second);
    }
  }
  return executions;
}

// ---- account values

JsonValue TWSDataProvider::read_account_updates(const std::string& account) const {
  constexpr std::string_view kTopic = "ibtws:acct:updates";
  TwsBridgeLink& link = state_->link;
  bridge::Socket subscriber = link.subscribe_tws_push_topic(kTopic, kAccountTimeoutMs);
  link.send_tws_cmd_ack(build_sub_account_updates_command(account), kAccountTimeoutMs);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAccountTimeoutMs);
  std::size_t skipped = 0;
  std::string last = "no account update payload was published";
  for (;;) {
    TwsPushEvent event;
    try {
      event = link.recv_tws_push_event(subscriber, kTopic, deadline);
    } catch (const InterpreterError& error) {
      tws_runtime("TWS account snapshot for " + account + " did not complete within " +
                  std::to_string(kAccountTimeoutMs / 1000) + "s (" + std::to_string(skipped) +
                  " partial payload(s) skipped; last: " + last + "): " + error.text());
    }
    std::optional<std::string> reason = account_update_skip_reason(event.payload, account);
    // The first payload with no reason to skip ends the wait; the skipped ones only feed the
    // time-out message.
    if (!reason) return std::move(event.payload);
    ++skipped;
    last = std::move(*reason);
  }
}

double TWSDataProvider::get_cash_balance() const {
  const std::string account = resolve_account();
  const JsonValue payload = read_account_updates(account);
  if (const std::optional<double> cash = parse_tws_cash_balance(payload)) return *cash;
  tws_runtime("TWS account update for " + account + " did not include a cash balance");
}

std::vector<BrokerPosition> TWSDataProvider::get_account_holdings() const {
  const std::string account = resolve_account();
  return parse_tws_positions(read_account_updates(account), account);
}

BrokerAccountSnapshot TWSDataProvider::account_snapshot() const {
  const std::string account = resolve_account();
  const JsonValue payload = read_account_updates(account);
  std::vector<BrokerPosition> positions = parse_tws_positions(payload, account);
  // Positions and account values come from one payload, while the orders come from a later query
  // and may show a slightly newer state.
  std::vector<BrokerOrder> open_orders = get_open_orders();
  BrokerAccountSnapshot snapshot = account_snapshot_values(payload);
  snapshot.account = account;
  snapshot.positions = std::move(positions);
  snapshot.open_orders = std::move(open_orders);
  return snapshot;
}

}  // namespace zir
