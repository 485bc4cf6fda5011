// Protective orders carried out at the broker or in the paper venue,
// confirmed against the broker's open orders, duplicates cancelled,
// refusals noted, bracket children taken over and stop settings cached.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_broker_side.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;

// An absolute bound, used for quantities (inclusive) and for limit prices (exclusive): 10 and
// 10.0000005 match, 10 and 10.01 do not.
constexpr double kMatchTolerance = 1e-6;

// The words follow the order of the alternatives inside the action variant, so reordering those
// alternatives would mislabel refusals without a compile error.
std::string_view kind_word(const ProtectiveAction& action) {
  switch (action.value.index()) {
    case 0: return "place";
    case 1: return "amend";
    default: return "cancel";
  }
}

// Being noreturn lets confirm_protective_action end its switch cases in a call to this without a
// break or a return.
[[noreturn]] void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// The order type text of a vendor record's member, when it is a string.
std::optional<std::string> order_type_text(const JsonValue& record) {
  if (!record.is_object()) return std::nullopt;
  // The camel-case spelling is tried first. A value under it that is not a string does not end the
  // search; the snake-case key is still looked at.
  for (const char* key : {"orderType", "order_type"}) {
    if (const auto value = record.find(key); value != record.end()) {
      if (value->is_string()) return value->get<std::string>();
    }
  }
  return std::nullopt;
}

// Ignores case and accepts the word anywhere in the text, so "Trailing Stop" and "TRAIL LIMIT"
// both count. A missing text counts as not trailing.
bool names_trail(const std::optional<std::string>& text) {
  if (!text) return false;
  std::string upper = *text;
  // The cast to unsigned char is needed because toupper has undefined behaviour for negative
  // values, which a plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("TRAIL") != std::string::npos;
}

}  // namespace

// Turns one protective leg into a full order request, taking account, run, session and mode
// settings from the handler's configuration. Place and amend share it, so both send the same
// settings for the same leg.
OrderRequest build_protective_order(const LiveExecutionHandler& handler, const Ticker& ticker, OrderRole role,
                                    std::optional<OrderReason> reason, BrokerSide side, BrokerOrderType order_type,
                                    std::optional<double> price, std::optional<TrailSpec> trail, double qty) {
  const LiveExecutionConfig& config = handler.config;
  OrderRequest request;
  request.ticker = ticker;
  request.side = side;
  request.qty = qty;
  request.order_type = order_type;
  // The single price goes where the order type needs it: a limit at 105 sets only limit_price, a
  // stop at 95 only stop_price, and a stop-limit gets the same number in both. Other types leave
  // both unset, even when a price was passed.
  if (order_type == BrokerOrderType::Limit || order_type == BrokerOrderType::StopLimit) request.limit_price = price;
  if (order_type == BrokerOrderType::Stop || order_type == BrokerOrderType::StopLimit) request.stop_price = price;
  request.trail = std::move(trail);
  request.time_in_force = config.time_in_force;
  request.outside_rth = config.outside_rth;
  request.account = config.account;
  request.run_id = config.run_id;
  request.transmit = true;
  request.execution_mode = config.execution_mode;
  request.allow_live = config.allow_live;
  request.role = role;
  request.reason = reason;
  // The group is asked for by ticker alone, without the role, so this call makes no difference
  // between take-profit and stop-loss.
  request.oca_group = handler.oca_group(ticker);
  request.oca_type = 2;
  return request;
}

// Carries out one action and returns the id of the order that now stands for the leg, or nothing
// for a cancel. It neither confirms nor updates the reconciler; the caller does both afterwards.
// Broker errors pass through, since the caller must tell a refusal from an unknown outcome.
std::optional<std::string> realize_protective_action(LiveExecutionHandler& handler, const Brokerage& broker,
                                                     const Ticker& ticker, const ProtectiveAction& action) {
  const bool live = handler.broker_live();
  if (const auto* place = std::get_if<PlaceProtective>(&action.value)) {
    const OrderRequest request = build_protective_order(handler, ticker, place->role, place->reason, place->side,
                                                        place->order_type, place->price, place->trail, place->qty);
    if (live) return broker.place_order(request);
    return handler.queue_paper_order(request, handler.paper_transition_time());
  }
  if (const auto* amend = std::get_if<AmendProtective>(&action.value)) {
    if (live) {
      const OrderRequest request = build_protective_order(handler, ticker, amend->role, amend->reason, amend->side,
                                                          amend->order_type, amend->price, amend->trail, amend->qty);
      // The caller must go on with the id returned here, not with the id that was amended.
      return broker.amend_order(amend->order_id, request);
    }
    // The trailing anchor has to be read before the cancel below, while the old order can still be
    // looked up. The replacement is queued with it, so a trailing stop does not start over from
    // the current price.
    std::optional<double> anchor;
    if (const PaperOrder* held = handler.paper_venue.order(amend->order_id)) anchor = held->trailing_anchor;
    const OrderRequest request = build_protective_order(handler, ticker, amend->role, amend->reason, amend->side,
                                                        amend->order_type, amend->price, amend->trail, amend->qty);
    // Changed in place, the paper order keeps its id, and the paper intents are brought in line
    // with it.
    if (handler.paper_venue.modify_order(amend->order_id, request)) {
      handler.sync_paper_intents();
      return amend->order_id;
    }
    // When the venue cannot modify the order, it is cancelled before the replacement is queued, so
    // the two never rest together. The leg then has a new id.
    handler.paper_venue.cancel_order(amend->order_id);
    return handler.queue_paper_order_with_carried_anchor(request, handler.paper_transition_time(), anchor);
  }
  const auto& cancel = std::get<CancelProtective>(action.value);
  if (live) {
    broker.cancel_order(cancel.order_id);
  } else {
    handler.paper_venue.cancel_order(cancel.order_id);
  }
  return std::nullopt;
}

// Decides whether a broker order is the one an action stands for. Status, instrument, run and role
// must agree for every kind of action; side, quantity and price are compared only for a place or
// an amend, because a cancel carries none of them.
bool broker_order_matches_protective_action(const BrokerOrder& order, std::string_view run_id, const Ticker& ticker,
                                            const ProtectiveAction& action) {
  if (!is_working_status(order.status) || !order.ticker || !same_broker_instrument(*order.ticker, ticker)) return false;
  BrokerSide side = BrokerSide::Buy;
  double qty = 0;
  std::optional<double> price;
  const bool sized = !std::holds_alternative<CancelProtective>(action.value);
  if (const auto* place = std::get_if<PlaceProtective>(&action.value)) {
    side = place->side;
    qty = place->qty;
    price = place->price;
  } else if (const auto* amend = std::get_if<AmendProtective>(&action.value)) {
    side = amend->side;
    qty = amend->qty;
    price = amend->price;
  }
  if (sized) {
    // Sides are compared by sign, so two different sides with the same direction count as equal.
    if (!order.side || side_sign(*order.side) != side_sign(side)) return false;
    // Written as a negated comparison so that a NaN quantity fails the match instead of slipping
    // through.
    if (!(std::abs(order.qty - qty) <= kMatchTolerance)) return false;
  }
  // The tag in the order reference ties an order to this run and role. Orders without a readable
  // tag, such as ones entered by hand, never match.
  if (!order.order_ref) return false;
  const std::optional<OrderTag> tag = parse_order_tag(*order.order_ref);
  if (!tag || tag->run_id != run_id || tag->role != action.role()) return false;
  if (sized && price) {
    if (!order.limit_price || !(std::abs(*order.limit_price - *price) < kMatchTolerance)) return false;
  }
  return true;
}

// Looks for the effect of an action in one snapshot of open orders. The result carries the id the
// broker reports, which may differ from the one the caller passed in.
ProtectiveObservation protective_action_observed_in(std::string_view run_id, std::span<const BrokerOrder> open_orders,
                                                    const Ticker& ticker, const ProtectiveAction& action,
                                                    const std::optional<std::string>& order_id) {
  // A cancel is proved by absence: it counts as seen unless the id is still listed with a working
  // status. An empty snapshot therefore confirms a cancel.
  if (const auto* cancel = std::get_if<CancelProtective>(&action.value)) {
    for (const BrokerOrder& order : open_orders) {
      if (order.order_id == cancel->order_id && is_working_status(order.status)) return {};
    }
    return {true, std::nullopt};
  }
  // For a place or an amend an empty snapshot proves nothing, and the caller may look again.
  if (open_orders.empty()) return {};
  // The known id is tried first, so a second matching order does not make the result ambiguous. If
  // the id is not found, the search below goes by content alone.
  if (order_id) {
    for (const BrokerOrder& order : open_orders) {
      if (order.order_id == *order_id && broker_order_matches_protective_action(order, run_id, ticker, action)) {
        return {true, order.order_id};
      }
    }
  }
  const BrokerOrder* found = nullptr;
  for (const BrokerOrder& order : open_orders) {
    if (!broker_order_matches_protective_action(order, run_id, ticker, action)) continue;
    // With two matches and no id to choose by, either pick could leave the other order unmanaged,
    // so this throws.
    if (found != nullptr) {
      fail("broker reports multiple matching " + std::string(order_role_code(action.role())) +
           " protective orders for " + ticker.to_string());
    }
    found = &order;
  }
  if (found == nullptr) return {};
  return {true, found->order_id};
}

// Waits until the broker's open orders show the action, then falls back to the order's
// acknowledgement. It returns the resting order's id, or nothing when a cancel took effect or the
// order has already filled. Everything else throws, and the caller must then treat the outcome as
// unknown.
std::optional<std::string> confirm_protective_action(std::string_view run_id, const Brokerage& broker,
                                                     const Ticker& ticker, const ProtectiveAction& action,
                                                     const std::optional<std::string>& order_id,
                                                     const ExecutionTimings& timings) {
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The pause comes only between attempts, so five snapshots cost at most four pauses and a
    // prompt broker costs none.
    if (attempt > 0) std::this_thread::sleep_for(timings.confirm_pause);
    const std::vector<BrokerOrder> open = broker.get_open_orders();
    // An ambiguous match throws out of the loop at once; the remaining attempts are not used.
    const ProtectiveObservation seen = protective_action_observed_in(run_id, open, ticker, action, order_id);
    if (seen.observed) return seen.order_id;
  }
  const std::string role(order_role_code(action.role()));
  const std::string unconfirmed =
      "broker open-order snapshot did not confirm " + role + " protective action for " + ticker.to_string();
  if (const auto* cancel = std::get_if<CancelProtective>(&action.value)) {
    fail("broker still reports protective order " + cancel->order_id + " active after cancel");
  }
  // Without an id there is no order whose acknowledgement could be awaited.
  if (!order_id) fail(unconfirmed);
  // The window starts now, after all the snapshots, so it adds to the time already spent. The cast
  // brings the system clock's own tick to nanoseconds.
  const UtcDateTime deadline =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
      timings.ack_window;
  switch (broker.await_order_ack(*order_id, deadline)) {
    case BrokerOrderStatus::Cancelled:
    case BrokerOrderStatus::Inactive:
    case BrokerOrderStatus::Rejected:
      fail("broker did not accept protective order " + *order_id);
    case BrokerOrderStatus::Filled:
      // A filled order no longer rests and so need not appear among the open orders. It counts as
      // success without a resting id.
      return std::nullopt;
    default:
      // Even a working status fails here, because none of the snapshots showed the order as
      // expected.
      fail(unconfirmed);
  }
}

// Reads the vendor's raw record: first the nested "order" object, then the record itself. Without
// a raw record, or with one that is not an object, the answer is false.
bool broker_order_is_native_trailing(const BrokerOrder& order) {
  if (!order.raw) return false;
  const JsonValue& record = order.raw->value();
  if (!record.is_object()) return false;
  if (const auto inner = record.find("order"); inner != record.end() && names_trail(order_type_text(*inner))) {
    return true;
  }
  return names_trail(order_type_text(record));
}

void cancel_surplus_protectives(LiveExecutionHandler& handler, const Brokerage& broker) {
  // The list is taken out before the first cancel, so the handler starts with an empty one. An
  // entry whose cancel fails is not put back here; it is tried again only once it is listed again.
  const std::vector<SurplusProtectiveOrder> surplus = std::exchange(handler.surplus_protectives, {});
  for (const SurplusProtectiveOrder& entry : surplus) {
    const std::string_view role = order_role_code(entry.role);
    const std::string what =
        entry.wrong_side ? "a protective order on the wrong side of the position" : "a duplicate protective order";
    // The try block sits inside the loop so that one failing cancel does not keep the remaining
    // surplus orders alive.
    try {
      broker.cancel_order(entry.order_id);
      quenlor::log::warn(
          "cancelled " + what,
          {{"run_id", handler.config.run_id}, {"ticker", entry.ticker}, {"role", role}, {"order_id", entry.order_id}});
    } catch (const std::exception& error) {
      const std::string text = "could not cancel " + what + "; retrying next frontier: " + error.what();
      quenlor::log::warn(text, {{"run_id", handler.config.run_id},
                                {"ticker", entry.ticker},
                                {"role", role},
                                {"order_id", entry.order_id}});
    }
  }
}

// Logs the refusal and keeps its text on the handler instead of throwing, so the caller can go on
// with the ticker's other actions.
void record_protective_refusal(LiveExecutionHandler& handler, const Ticker& ticker, const ProtectiveAction& action,
                               const InterpreterError& error) {
  const std::string role(order_role_code(action.role()));
  const std::string_view kind = kind_word(action);
  const std::string key = ticker.to_string();
  quenlor::log::error("protective order refused by broker; position may be unprotected: " + error.text(),
                      {{"run_id", handler.config.run_id}, {"ticker", key}, {"role", role}, {"kind", kind}});
  handler.protective_refusals.push_back(key + " protective " + role + " " + std::string(kind) +
                                        " refused by broker; the position may be unprotected until the next "
                                        "frontier retries it: " +
                                        error.text());
}

// Hands over the children of brackets whose entry has filled. A ticker is passed over unless it
// has both cached stop settings and a pending bracket.
void activate_filled_brackets(LiveExecutionHandler& handler, const std::set<std::string>& ticker_keys) {
  for (const std::string& key : ticker_keys) {
    const auto spec = handler.cached_protectives.find(key);
    if (spec == handler.cached_protectives.end()) continue;
    const auto bracket = handler.pending_brackets.find(key);
    if (bracket == handler.pending_brackets.end()) continue;
    const PositionLedger* ledger = handler.reconciler.ledger(handler.config.run_id, spec->second.ticker);
    if (ledger == nullptr || !(std::abs(ledger->filled_position) > kQtyEpsilon)) {
      // Flat again after the entry filled: its children closed the position
      // in the same bar (or it was closed otherwise). The bracket is over;
      // kept pending it would send the next entry out without protection.
      const std::string& parent = bracket->second.parent_order_id;
      const auto& executions = handler.accounting.executions;
      // If no execution carries the parent's id, the entry is still waiting to fill and the
      // bracket stays pending.
      if (std::any_of(executions.begin(), executions.end(),
                      [&](const BrokerExecution& execution) { return execution.order_id == parent; })) {
        handler.pending_brackets.erase(bracket);
      }
      continue;
    }
    // The broker runs these children itself, so the bracket is only flagged and stays in the map,
    // where reconciling reads the flag and leaves the position to them.
    if (bracket->second.broker_managed_children) {
      bracket->second.activated = true;
      continue;
    }
    // Copied first, because the erase below destroys the bracket the iterator points to.
    const PendingBracket taken = bracket->second;
    handler.pending_brackets.erase(bracket);
    const Ticker ticker = spec->second.ticker;
    // Each child is registered with the bracket's initial quantity, not with what the ledger shows
    // as filled. A child without an id is skipped.
    if (taken.take_profit_order_id) {
      handler.reconciler.register_resting_order(*taken.take_profit_order_id, handler.config.run_id, ticker,
                                                OrderRole::TakeProfit, taken.initial_qty, taken.take_profit_price);
    }
    if (taken.stop_loss_order_id) {
      handler.reconciler.register_resting_order(*taken.stop_loss_order_id, handler.config.run_id, ticker,
                                                OrderRole::StopLoss, taken.initial_qty, taken.stop_loss_price);
    }
  }
}

// Refreshes the stop settings that later reconciling works from. On daily bars only the canonical
// close with its session bar may change them; other frontiers leave the cache as it is.
void cache_frontier_protectives(LiveExecutionHandler& handler, const LiveFrontier& frontier) {
  if (handler.config.bar_size.kind() == BarSize::Kind::Daily &&
      (frontier.metadata.edge != SessionEdge::CanonicalClose ||
       frontier.metadata.source_bar_kind != SourceBarKind::CanonicalSessionBar)) {
    return;
  }
  for (const LiveTickerUpdate& update : frontier.updates) {
    // No signals means nothing is known, so the cached stops stay. Signals with an empty stop list
    // mean the strategy wants none, so they are erased.
    if (!update.signals) continue;
    const std::string key = update.ticker.to_string();
    if (update.signals->stops.empty()) {
      handler.cached_protectives.erase(key);
      continue;
    }
    // An amount that is not yet a number (an indicator still warming up)
    // prices no order and cannot be stored: the stop of the same type and
    // mode cached before keeps its amount, and without one the stop waits
    // for a number.
    const auto before = handler.cached_protectives.find(key);
    // Built as a separate list because the kept stops are copied out of the cached entry, which is
    // replaced only at the end.
    std::vector<StopSpec> stops;
    for (const StopSpec& stop : update.signals->stops) {
      if (std::isfinite(stop.amount)) {
        stops.push_back(stop);
        continue;
      }
      if (before == handler.cached_protectives.end()) continue;
      const auto& held = before->second.stops;
      // Type and mode identify a stop, and the first match wins. If the cache holds an amount of 5
      // and the new one is NaN, the 5 is carried over.
      const auto kept = std::find_if(held.begin(), held.end(), [&](const StopSpec& old) {
        return old.stop_type == stop.stop_type && old.mode == stop.mode;
      });
      if (kept != held.end()) stops.push_back(*kept);
    }
    if (stops.empty()) continue;  // nothing priced yet: what is cached stands
    handler.cached_protectives.insert_or_assign(key, CachedProtectiveSpec{update.ticker, std::move(stops)});
  }
}

// Collects stop revisions written but not yet acknowledged, as left by a run that stopped between
// the two. Only tickers with cached stops are looked at, and the pairs carry the ticker key, not
// the revision key.
std::vector<std::pair<std::string, StopRevisionCheckpoint>> pending_stop_revisions(
    const LiveExecutionHandler& handler) {
  std::vector<std::pair<std::string, StopRevisionCheckpoint>> out;
  for (const auto& [key, spec] : handler.cached_protectives) {
    const auto found = handler.stop_revisions.find(stop_revision_key(key));
    if (found != handler.stop_revisions.end() && !found->second.acknowledged) out.emplace_back(key, found->second);
  }
  return out;
}

std::vector<BrokerOrder> stop_revision_broker_orders(const LiveExecutionHandler& handler,
                                                     std::span<const BrokerOrder> open_orders,
                                                     const std::string& ticker_key,
                                                     const StopRevisionCheckpoint& revision) {
  std::vector<BrokerOrder> out;
  const auto spec = handler.cached_protectives.find(ticker_key);
  // A revision that merely recorded a stop already resting has no action to compare with, so the
  // result is empty.
  if (spec == handler.cached_protectives.end() || !revision.action) return out;
  for (const BrokerOrder& order : open_orders) {
    // All matches are returned instead of throwing on a second one, which leaves it to the caller
    // to deal with several.
    if (broker_order_matches_protective_action(order, handler.config.run_id, spec->second.ticker, *revision.action)) {
      out.push_back(order);
    }
  }
  return out;
}

}  // namespace zir
