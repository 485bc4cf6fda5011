// A paper run's order side of its venue: queueing, the broker-shaped view,
// intents kept in step with their paper orders, flattening, and entries
// cancelled while the risk gate blocks them.
#include <cmath>

#include "common/codec/record.h"
#include "common/float_text.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "common/codec/json_value_codec.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/paper/paper_queue.h"

namespace zir {

namespace {

// The broker view is coarser than the intent view below: a pending cancel already shows as
// Cancelled, and a missed order shows as Rejected.
BrokerOrderStatus broker_status_of(PaperOrderState state) {
  switch (state) {
    case PaperOrderState::Planned:
    case PaperOrderState::AwaitingMarketData: return BrokerOrderStatus::PendingSubmit;
    case PaperOrderState::Submitted: return BrokerOrderStatus::Submitted;
    case PaperOrderState::PartiallyFilled: return BrokerOrderStatus::PartiallyFilled;
    case PaperOrderState::Filled: return BrokerOrderStatus::Filled;
    case PaperOrderState::CancelPending:
    case PaperOrderState::Cancelled: return BrokerOrderStatus::Cancelled;
    case PaperOrderState::RejectedDataUnavailable:
    case PaperOrderState::Missed: return BrokerOrderStatus::Rejected;
  }
  // Reached only by a value outside the listed states. The switch has no default, so compilers
  // that check enum coverage can point out a newly added state.
  return BrokerOrderStatus::Unknown;
}

// Intents keep apart what the broker view merges: CancelPending differs from Cancelled, and Missed
// from Rejected.
LiveIntentStatus intent_status_of(PaperOrderState state) {
  switch (state) {
    case PaperOrderState::Planned:
    case PaperOrderState::AwaitingMarketData: return LiveIntentStatus::Dispatching;
    case PaperOrderState::Submitted: return LiveIntentStatus::Acknowledged;
    case PaperOrderState::PartiallyFilled: return LiveIntentStatus::PartFilled;
    case PaperOrderState::Filled: return LiveIntentStatus::Filled;
    case PaperOrderState::CancelPending: return LiveIntentStatus::CancelPending;
    case PaperOrderState::Cancelled: return LiveIntentStatus::Cancelled;
    case PaperOrderState::RejectedDataUnavailable: return LiveIntentStatus::Rejected;
    case PaperOrderState::Missed: return LiveIntentStatus::Missed;
  }
  return LiveIntentStatus::Dispatching;
}

// The venue's own record of an order, as the raw member of its broker view.
struct PaperOrderRaw {
  std::string paper_state;
  bool data_ready = false;
  BrokerOrderType order_type = BrokerOrderType::Market;
  // raw_view fills this struct by position, and these three neighbours share one type. Reordering
  // them here without changing the initializer there would still compile and would put prices
  // under the wrong keys.
  std::optional<double> current_limit_price;
  std::optional<double> current_stop_price;
  std::optional<double> trailing_anchor;
  UtcDateTime created_at{};
  std::optional<UtcDateTime> activated_at;
  std::optional<UtcDateTime> last_fill_at;
  std::optional<std::uint64_t> activation_ordinal;
  std::optional<std::string> rejection_reason;
  std::optional<std::string> parent_order_id;
  // The written keys are spelled out apart from the member names, so renaming a member does not
  // change the stored form.
  QUENLOR_RECORD(PaperOrderRaw,
                 QUENLOR_FIELD(paper_state, "paperState"),
                 QUENLOR_FIELD(data_ready, "dataReady"),
                 QUENLOR_FIELD(order_type, "orderType"),
                 QUENLOR_FIELD(current_limit_price, "currentLimitPrice").null_when_absent(),
                 QUENLOR_FIELD(current_stop_price, "currentStopPrice").null_when_absent(),
                 QUENLOR_FIELD(trailing_anchor, "trailingAnchor").null_when_absent(),
                 QUENLOR_FIELD(created_at, "createdAt"),
                 QUENLOR_FIELD(activated_at, "activatedAt").null_when_absent(),
                 QUENLOR_FIELD(last_fill_at, "lastFillAt").null_when_absent(),
                 QUENLOR_FIELD(activation_ordinal, "activationOrdinal").null_when_absent(),
                 QUENLOR_FIELD(rejection_reason, "rejectionReason").null_when_absent(),
                 QUENLOR_FIELD(parent_order_id, "parentOrderId").null_when_absent())
};

RawJson raw_view(const PaperOrder& order) {
  const PaperOrderRaw raw{std::string(to_string(order.state)), order.data_ready, order.request.order_type,
                          order.current_limit_price, order.current_stop_price, order.trailing_anchor,
                          order.created_at, order.activated_at, order.last_fill_at, order.activation_ordinal,
                          order.rejection_reason, order.parent_order_id};
  return RawJson(quenlor::codec::to_json_value(raw));
}

bool trailing_type(BrokerOrderType type) {
  return type == BrokerOrderType::Trailing || type == BrokerOrderType::TrailingLimit;
}

// A positive quantity gets an explicit plus, so 5 becomes +5; a negative one brings its own minus.
// Zero counts as positive.
std::string signed_qty_text(double qty) {
  std::string text = qty >= 0 ? "+" : "";
  quenlor::append_plain_float_text(text, qty);
  return text;
}

// Cancels the listed working orders in place ("paper order not found: {id}"
// for one that has gone).
void cancel_working(PaperLiveVenue& venue, const std::vector<std::string>& ids) {
  // Changes the venue's orders only; intents keep their old status until sync_paper_intents runs.
  for (const std::string& id : ids) {
    PaperOrder& order = venue.order_mut(id);
    // An order that has finished keeps its final state, so a filled order is never rewritten as
    // cancelled.
    if (!!is_terminal(order.state)) continue;
    order.state = PaperOrderState::Cancelled;
    // Dropped along with the order, so nothing held for an auction outlives the cancel.
    order.pending_auction_candidate.reset();
  }
}

}  // namespace

std::string LiveExecutionHandler::queue_paper_order(const OrderRequest& request, UtcDateTime created_at) {
  return queue_paper_order_with_carried_anchor(request, created_at, std::nullopt);
}

// Only trailing orders take an anchor. A carried anchor wins over the last mark, so a replacement
// can go on from the reference its predecessor had reached; with neither, the order is queued
// without one.
std::string LiveExecutionHandler::queue_paper_order_with_carried_anchor(const OrderRequest& request,
                                                                        UtcDateTime created_at,
                                                                        std::optional<double> carried_anchor) {
  std::optional<double> anchor;
  if (trailing_type(request.order_type)) {
    if (carried_anchor) {
      anchor = carried_anchor;
    } else if (const auto mark = last_marks.find(request.ticker.to_string()); mark != last_marks.end()) {
      anchor = mark->second;
    }
  }
  const bool usable = anchor && std::isfinite(*anchor) && *anchor > 0;
  // The zir:: qualifier is needed because the member function of the same name hides the free one
  // inside this class. The free function receives an anchor only when it is finite and above zero.
  std::string id = zir::queue_paper_order(paper_venue, request, created_at, usable ? anchor : std::nullopt);
  // An anchor that derives no stop (0 or below) is still the order's
  // reference; one that is not finite is never stored in the book.
  if (anchor && !usable && std::isfinite(*anchor) && request.trail) {
    // With a last mark of 0, which a bar with a NaN or negative close leaves behind, the order is
    // queued without an anchor and then gets 0 written in here. A NaN anchor never reaches this
    // line.
    paper_venue.order_mut(id).trailing_anchor = *anchor;
  }
  return id;
}

// Though const, this updates the cached views and the copy of the book they were built from, so
// the two must always be changed together.
quenlor::CowList<BrokerOrder> LiveExecutionHandler::paper_orders() const {
  const auto view_of = [](const PaperOrder& order) {
    BrokerOrder view;
    view.order_id = order.order_id;
    view.ticker = order.request.ticker;
    view.account = order.request.account;
    view.side = order.request.side;
    view.qty = order.request.qty;
    view.filled_qty = order.filled_qty;
    // An order without a limit shows its stop price here, so a stop at 95 reads as 95. The raw
    // member keeps the two prices apart.
    view.limit_price = order.current_limit_price ? order.current_limit_price : order.current_stop_price;
    view.status = broker_status_of(order.state);
    view.order_ref = order.request.order_tag();
    view.reason = order.request.reason;
    view.rejection_reason = order.rejection_reason;
    view.raw = raw_view(order);
    return view;
  };
  // Every frontier's report lists every order the venue ever held. The
  // views of the last call stand where their orders are the same nodes
  // (the venue only ever adds orders, so they keep their places); a changed
  // order gets a new view, an added one a view of its own. Should the ids
  // ever not line up, the views are built afresh.
  const PaperOrders& orders = paper_venue.orders();
  const PaperOrders& sources = paper_order_view_sources;
  // The cache is usable only if it has one view per remembered order and the remembered ids are a
  // prefix of the current ones. Remembered a, c against current a, b, c fails at the second place
  // and forces a rebuild.
  bool aligned = sources.size() <= orders.size() && paper_order_views.size() == sources.size();
  for (auto now = orders.begin(), then = sources.begin(); aligned && then != sources.end(); ++now, ++then) {
    // Sharing a node proves the ids equal without comparing strings; the comparison is left for
    // orders that have changed since.
    aligned = now.shares_node_with(then) || now->first == then->first;
  }
  if (!aligned) paper_order_views.clear();
  std::size_t at = 0;
  auto then = sources.begin();
  for (auto now = orders.begin(); now != orders.end(); ++now, ++at) {
    // After a rebuild the list starts empty and grows by one per pass, so this stays false and
    // each order is appended. Otherwise it holds for exactly the remembered orders, and the second
    // iterator keeps pace with them.
    if (at < paper_order_views.size()) {
      // A node that is no longer shared means the order was written to since the last call, so
      // just this view is replaced.
      if (!now.shares_node_with(then)) paper_order_views.replace(at, view_of(now->second));
      ++then;
    } else {
      paper_order_views.push_back(view_of(now->second));
    }
  }
  // Has to come after the loop, because sources refers to this same member and the loop compares
  // against its old content. Holding the copy is what lets the next call recognise untouched
  // nodes.
  paper_order_view_sources = orders;
  return paper_order_views;
}

// Pulls state from the venue into the intents, so it can be repeated freely and must follow any
// change to paper orders. The first broker order id speaks for the whole intent; intents without
// one, or whose order the venue does not hold, stay as they are.
void LiveExecutionHandler::sync_paper_intents() {
  for (auto& [id, intent] : intents) {
    if (intent.broker_order_ids.empty()) continue;
    const PaperOrder* order = paper_venue.order(intent.broker_order_ids.front());
    if (!order) continue;
    intent.filled_qty = order->filled_qty;
    intent.status = intent_status_of(order->state);
    if (order->state == PaperOrderState::RejectedDataUnavailable || order->state == PaperOrderState::Missed) {
      // Written only for these two states; an earlier error is not cleared when an order is in any
      // other state.
      intent.last_error = order->rejection_reason;
    }
  }
}

// Throws rather than falling back to the wall clock, so that a replayed run gets the same times.
UtcDateTime LiveExecutionHandler::paper_transition_time() const {
  if (!last_market_time) {
    throw InterpreterError::runtime("paper execution transition requires a deterministic market-time cursor");
  }
  return *last_market_time;
}

// Cancels every working order first, so no resting exit can fill beside the flattening order and
// turn the position around. The returned actions list the cancels, then the new orders.
std::vector<std::string> LiveExecutionHandler::flatten_paper(const LiveFrontier& frontier, OrderReason reason) {
  std::vector<std::string> actions;
  std::vector<std::string> working;
  // Ids are gathered before cancelling, so the book is not modified while it is being walked.
  for (const auto& [id, order] : paper_venue.orders()) {
    if (!is_terminal(order.state)) working.push_back(id);
  }
  cancel_working(paper_venue, working);
  for (const std::string& id : working) actions.push_back("paper-cancel:" + id);
  std::vector<std::pair<Ticker, double>> open;
  // Sorted, so orders are queued and reported in a repeatable sequence that does not depend on how
  // the map stores its entries.
  for (const auto* entry : quenlor::codec::ValueCodec<PaperPositionMap>::sorted(paper_positions)) {
    // A rounding remainder within the epsilon counts as flat and gets no order.
    if (std::fabs(entry->second.qty) > kQtyEpsilon) open.emplace_back(entry->first, entry->second.qty);
  }
  for (const auto& [ticker, qty] : open) {
    OrderRequest request;
    request.ticker = ticker;
    // Holding 5 sends a Sell of 5, and holding -3 a Cover of 3. The size is always positive
    // because the side carries the direction.
    request.side = qty > 0 ? BrokerSide::Sell : BrokerSide::Cover;
    request.qty = std::fabs(qty);
    request.order_type = BrokerOrderType::Market;
    request.time_in_force = config.time_in_force;
    request.account = config.account;
    request.outside_rth = config.outside_rth;
    request.execution_mode = config.execution_mode;
    request.allow_live = config.allow_live;
    request.run_id = config.run_id;
    request.transmit = true;
    request.role = OrderRole::Exit;
    request.reason = reason;
    request.oca_group = oca_group(ticker);
    request.oca_type = 2;
    // This only queues. The frontier's time becomes the creation time, which
    // mark_paper_orders_ready_through later compares with its cut-off.
    const std::string id = queue_paper_order(request, frontier.timestamp);
    // The signed quantity is that of the position being closed, so a Sell of 5 is reported as +5.
    actions.push_back("paper-flatten-order:" + id + ":" + ticker.to_string() + ":" + signed_qty_text(qty));
  }
  return actions;
}

bool LiveExecutionHandler::entries_blocked() const {
  const RiskGateRuntime& runtime = risk_gate.runtime();
  // A halt blocks entries even when no daily loss limit is set, so it is tested before the limit.
  if (runtime.daily_halted) return true;
  if (!(risk_gate.limits().max_daily_loss_pct > 0)) return false;  // NaN: no daily rule
  // With a daily limit in force, entries also wait while the day's baseline is in doubt: an
  // untrusted boundary, history still to be verified, or a session that has begun without a
  // starting P&L.
  return runtime.boundary_untrusted || runtime.awaiting_history_verification ||
         (runtime.session_key.has_value() && !runtime.session_start_pnl.has_value());
}

// Force skips the risk gate but not the live-broker test. Only orders in the entry role are
// cancelled, so stops and targets keep protecting open positions, and the ids returned are those
// cancelled.
std::vector<std::string> LiveExecutionHandler::cancel_local_entries_while_blocked(bool force) {
  if (broker_live()) return {};
  if (!force && !entries_blocked()) return {};
  std::vector<std::string> entries;
  for (const auto& [id, order] : paper_venue.orders()) {
    if (!is_terminal(order.state) && order.request.role == OrderRole::Entry) entries.push_back(id);
  }
  if (entries.empty()) return {};
  cancel_working(paper_venue, entries);
  sync_paper_intents();
  return entries;
}

// Finds stop-loss and take-profit legs that the reconciler still believes are resting although the
// venue refused or missed them, and makes it forget them so that they can be placed again.
void LiveExecutionHandler::forget_dead_paper_protectives(const Ticker& ticker) {
  if (broker_live()) return;
  const PositionLedger* ledger = reconciler.ledger(config.run_id, ticker);
  if (!ledger) return;
  // Holds copies, so the loop that makes the reconciler forget orders no longer reads legs through
  // the ledger pointer.
  struct Dead {
    std::string order_id;
    std::string role;
    std::optional<double> price;
    std::string reason;
  };
  std::vector<Dead> dead;
  const auto check = [&](const std::optional<RestingLeg>& leg, const char* role) {
    if (!leg || !leg->order_id) return;
    const PaperOrder* order = paper_venue.order(*leg->order_id);
    if (!order) return;
    // Filled and cancelled legs are left to the reconciler; only these two states mean the order
    // never became executable.
    if (order->state != PaperOrderState::RejectedDataUnavailable && order->state != PaperOrderState::Missed) return;
    dead.push_back({*leg->order_id, role, leg->price, order->rejection_reason.value_or("no reason recorded")});
  };
  check(ledger->sl, "sl");
  check(ledger->tp, "tp");
  const std::string text = ticker.to_string();
  for (const Dead& leg : dead) {
    reconciler.forget_resting_order(leg.order_id);
    // Stays empty in the log when the leg has no price.
    std::string price;
    if (leg.price) quenlor::append_plain_float_text(price, *leg.price);
    quenlor::log::warn("paper protective order was not executable (" + leg.reason + "); re-placing it",
                       {{"run_id", config.run_id},
                        {"ticker", text},
                        {"role", leg.role},
                        {"order_id", leg.order_id},
                        {"price", price}});
    protective_refusals.push_back(text + " protective " + leg.role + " order " + leg.order_id +
                                  " was rejected by the paper venue (" + leg.reason + "); it is being re-placed");
  }
}

}  // namespace zir
