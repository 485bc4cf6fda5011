// Turning a frontier's signals into planned orders: the action's target,
// its legs, each leg's order type, timing and intent, the order request,
// and the stored intents whose edge has come.
#include <cmath>
#include <map>

#include "common/float_text.h"
#include "common/log/log.h"
#include "zir/accounting/money.h"
#include "zir/broker/order_tag.h"
#include "zir/capital/futures_collateral.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

// Plans orders in two passes that both write into one LivePlan. The first takes each update with
// signals, derives its action, turns that into a target position, splits the move into one or two
// legs, and lets leg_timing decide whether a leg is planned at this frontier and with what intent.
// Legs that pass the capital check become order requests. The second pass runs after it, walks the
// handler's stored intents and releases those that are due, resizing exits against the snapshot.
// The handler is only read: new intents and refusals travel back inside the plan, and the second
// pass relies on the first being finished so that it can skip duplicates.
TradeSideSpec role_trade_timing(ZirOrderRole role, const LiveSignals& signals);
std::optional<BrokerOrderType> configured_order_type(const LiveExecutionConfig& config, ZirOrderRole role);

namespace {

// One order's worth of movement. qty is unsigned, delta carries the direction, and current and
// target bracket this leg only: going from 300 to -200 gives one leg from 300 to 0 and another
// from 0 to -200.
struct Leg {
  double qty = 0;
  double delta = 0;
  double current = 0;
  double target = 0;
  OrderReason reason = OrderReason::SignalEntry;
  ZirOrderRole role = ZirOrderRole::Buy;
  BrokerSide side = BrokerSide::Buy;
};

// When and where a leg is meant to go out. Session, edge and phase together name the slot:
// plan_orders compares them between the two legs of a reversal and builds the intent's id from
// them. A status other than Planned means the leg was refused, with the reason in message.
struct IntentDraft {
  SessionKey target_session;
  SessionEdge edge = SessionEdge::CanonicalClose;
  std::optional<AuctionPhase> phase;
  LiveIntentStatus status = LiveIntentStatus::Planned;
  std::optional<std::string> message;
  std::optional<UtcDateTime> ack_deadline;
};

// A leg's order type and, on daily frontiers, its intent.
struct LegTiming {
  BrokerOrderType type = BrokerOrderType::Market;
  std::optional<IntentDraft> intent;
  // Set when the intent was refused or when its edge lies beyond the current frontier.
  bool deferred = false;
};

BrokerSide side_of(ZirOrderRole role) {
  switch (role) {
    case ZirOrderRole::Buy:
    case ZirOrderRole::ScaleInLong: return BrokerSide::Buy;
    case ZirOrderRole::Sell:
    case ZirOrderRole::ScaleOutLong: return BrokerSide::Sell;
    case ZirOrderRole::Short:
    case ZirOrderRole::ScaleInShort: return BrokerSide::Short;
    case ZirOrderRole::Cover:
    case ZirOrderRole::ScaleOutShort: return BrokerSide::Cover;
  }
  // Reached only by a value outside the listed roles.
  return BrokerSide::Buy;
}

// Decides how an intent is sized when it is released later. A full close carries no quantity,
// because plan_orders reads the position again at that time; a scale-out keeps its quantity as an
// upper bound; entries keep theirs unchanged.
IntentQtyPolicy policy_of(ZirOrderRole role, double qty) {
  switch (role) {
    case ZirOrderRole::Sell:
    case ZirOrderRole::Cover: return IntentQtyPolicy::close_filled_position();
    case ZirOrderRole::ScaleOutLong:
    case ZirOrderRole::ScaleOutShort: return IntentQtyPolicy::reduce_position(qty);
    default: return IntentQtyPolicy::fixed(qty);
  }
}

bool is_scale_out(ZirOrderRole role) { return role == ZirOrderRole::ScaleOutLong || role == ZirOrderRole::ScaleOutShort; }

double signed_by(BrokerSide side, double qty) { return side_sign(side) < 0 ? -qty : qty; }

// Runtime errors give their bare message, since plan_orders puts the ticker in front itself; other
// kinds fall back to their full text.
std::string error_message(const InterpreterError& error) {
  if (const auto* runtime = error.get_if<InterpreterError::Runtime>()) return runtime->message;
  return error.text();
}

// Picks the short side of the margin in sizing_price.
bool is_short_action(LiveAction action) {
  return action == LiveAction::Short || action == LiveAction::SellShort || action == LiveAction::ScaleInShort ||
         action == LiveAction::ScaleOutShort;
}

// The target position an action asks for, or nothing when it plans nothing.
std::optional<double> target_for(LiveAction action, double current, double shares) {
  switch (action) {
    case LiveAction::Buy:
    // Entries name an absolute target, so a Buy of 100 while holding 40 moves by 60, whereas
    // ScaleInLong of 100 from 40 aims at 140.
    case LiveAction::CoverBuy: return shares;
    case LiveAction::Short:
    case LiveAction::SellShort: return -shares;
    // Closing actions apply only to a position on their own side. A Sell while flat or short
    // yields nothing, so it can never open a short.
    case LiveAction::Sell: return current > 0 ? std::optional<double>(0.0) : std::nullopt;
    case LiveAction::Cover: return current < 0 ? std::optional<double>(0.0) : std::nullopt;
    case LiveAction::Exit: return current != 0 ? std::optional<double>(0.0) : std::nullopt;
    case LiveAction::ScaleInLong: return current + shares;
    case LiveAction::ScaleInShort: return current - shares;
    case LiveAction::ScaleOutLong:
      // The clamp at zero keeps a scale-out from crossing to the other side: 300 held less 500
      // gives 0, not -200.
      return current > 0 ? std::optional<double>(std::max(current - shares, 0.0)) : std::nullopt;
    case LiveAction::ScaleOutShort:
      return current < 0 ? std::optional<double>(std::min(current + shares, 0.0)) : std::nullopt;
    case LiveAction::Hold: return std::nullopt;
  }
  return std::nullopt;
}

// Splits the move from current to target into legs, closing leg first. Crossing zero takes two
// orders because each side of zero has its own role and broker side; any other move is a single
// leg. Quantities are rounded to the lot, but target stays as it was asked for.
std::vector<Leg> legs_for(LiveAction action, const Ticker& ticker, double current, double target) {
  std::vector<Leg> legs;
  // A leg that rounds to less than one unit is dropped here, so the result may be empty, and a
  // reversal may come back with only one leg. Callers must not assume that crossing zero gives
  // two.
  const auto keep = [&](Leg leg) {
    if (leg.qty >= 1) legs.push_back(leg);
  };
  if (current > 0 && target < 0) {
    const double close = round_to_lot(ticker, current);
    keep({close, -close, current, 0, OrderReason::ReversalClose, ZirOrderRole::Sell, BrokerSide::Sell});
    const double open = round_to_lot(ticker, std::fabs(target));
    keep({open, -open, 0, target, OrderReason::ReversalOpen, ZirOrderRole::Short, BrokerSide::Short});
    return legs;
  }
  if (current < 0 && target > 0) {
    const double close = round_to_lot(ticker, std::fabs(current));
    keep({close, close, current, 0, OrderReason::ReversalClose, ZirOrderRole::Cover, BrokerSide::Cover});
    const double open = round_to_lot(ticker, target);
    keep({open, open, 0, target, OrderReason::ReversalOpen, ZirOrderRole::Buy, BrokerSide::Buy});
    return legs;
  }
  // From here on the move does not cross zero. When target equals current, the quantity is 0 and
  // keep drops the leg whatever role is chosen below.
  const double qty = round_to_lot(ticker, std::fabs(target - current));
  ZirOrderRole role;
  if (target > current) {
    // The starting side separates adding from closing: rising from 100 to 250 is a Buy of 150,
    // while rising from -100 to -40 is a Cover of 60.
    if (current >= 0) {
      role = action == LiveAction::ScaleInLong ? ZirOrderRole::ScaleInLong : ZirOrderRole::Buy;
    } else {
      role = action == LiveAction::ScaleOutShort ? ZirOrderRole::ScaleOutShort : ZirOrderRole::Cover;
    }
  } else if (current > 0 || action == LiveAction::ScaleOutLong) {
    role = action == LiveAction::ScaleOutLong ? ZirOrderRole::ScaleOutLong : ZirOrderRole::Sell;
  } else {
    role = action == LiveAction::ScaleInShort ? ZirOrderRole::ScaleInShort : ZirOrderRole::Short;
  }
  OrderReason reason;
  // Scale actions are tested before the position, so a scale-in from flat is still reported as a
  // scale-in and not as an entry.
  if (action == LiveAction::ScaleInLong || action == LiveAction::ScaleInShort) {
    reason = OrderReason::SignalScaleIn;
  } else if (action == LiveAction::ScaleOutLong || action == LiveAction::ScaleOutShort) {
    reason = OrderReason::SignalScaleOut;
  } else if (std::fabs(current) <= kQtyEpsilon) {
    reason = OrderReason::SignalEntry;
  } else if (std::fabs(target) <= kQtyEpsilon) {
    reason = OrderReason::SignalExit;
  } else {
    // Neither end is flat, for example a Buy whose target is 250 while 100 are already held.
    reason = OrderReason::TargetRebalance;
  }
  const BrokerSide side = side_of(role);
  keep({qty, signed_by(side, qty), current, target, reason, role, side});
  return legs;
}

// Gate for same-day close orders. Absent metadata counts as incomplete, as does a missing opening
// bar, interval or ticker; after that the state must be one of the three accepted ones.
bool quality_complete(const std::optional<BarQualityMetadata>& quality) {
  if (!quality || !quality->opening_bar_seen || !quality->missing_intervals.empty() ||
      !quality->missing_tickers.empty()) {
    return false;
  }
  return quality->state == DataQualityState::LiveCompleteSoFar || quality->state == DataQualityState::PreviewEligible ||
         quality->state == DataQualityState::CanonicalFinal;
}

}  // namespace

// Orders the edges within one trading day, so that two intents aimed at the same date can be
// compared. AuctionSubmit occurs at both ends of the day and needs its phase: opening ranks first,
// while closing, or no phase at all, ranks after the pre-close decision.
int session_edge_rank(SessionEdge edge, std::optional<AuctionPhase> phase) {
  switch (edge) {
    case SessionEdge::AuctionSubmit: return phase == AuctionPhase::Opening ? 0 : 3;
    case SessionEdge::OpenReconcile: return 1;
    case SessionEdge::PreCloseDecision: return 2;
    case SessionEdge::CanonicalClose: return 4;
  }
  return 4;
}

bool persisted_intent_is_due(const LiveOrderIntent& intent, const LiveSliceMetadata& frontier) {
  // Outside the HkAuction realization, an order for the next open is already due at the close of
  // the session that gave the signal. A signal at Monday's close aimed at Tuesday's open is thus
  // released at Monday's closing frontier, before its target session starts.
  if (intent.target_edge == SessionEdge::OpenReconcile && intent.realization != AuctionRealization::HkAuction &&
      frontier.edge == SessionEdge::CanonicalClose && frontier.session == intent.signal_session) {
    return true;
  }
  // Otherwise session and edge must match exactly. An intent without a phase accepts whatever
  // phase the frontier has.
  return frontier.session == intent.target_session && frontier.edge == intent.target_edge &&
         (!intent.target_auction_phase || intent.target_auction_phase == frontier.auction_phase);
}

namespace {

// The type and timing of one leg; nothing when the leg is not planned at
// this frontier.
std::optional<LegTiming> leg_timing(const LiveExecutionHandler& handler, const Leg& leg, const LiveSignals& signals,
                                    const LiveSliceMetadata& meta, UtcDateTime now, bool sequenced_reversal) {
  const LiveExecutionConfig& config = handler.config;
  const std::optional<BrokerOrderType> configured = configured_order_type(config, leg.role);
  // The frontier's own realization takes precedence over the configured one; plan_orders stores
  // the intent with the same rule.
  const AuctionRealization realization = meta.realization.value_or(config.auction_realization);
  const bool daily = config.bar_size.kind() == BarSize::Kind::Daily;
  // Outside daily bars, or without an edge, there is no session slot to aim at, so the leg gets
  // its role's order type and no intent.
  if (!daily || !meta.edge) return LegTiming{handler.order_type_for_role(leg.role, signals), std::nullopt, false};
  const SessionEdge edge = *meta.edge;
  // On daily bars these two edges plan no fresh legs from signals; they only serve stored intents,
  // which plan_orders releases in its second pass.
  if (edge == SessionEdge::AuctionSubmit || edge == SessionEdge::OpenReconcile) return std::nullopt;
  const bool canonical_close_bar =
      edge == SessionEdge::CanonicalClose && meta.source_bar_kind == SourceBarKind::CanonicalSessionBar;
  const SessionKey session = meta.session.value_or(SessionKey{});
  // Gives the legs of a daily reversal an intent even where their order type needs none, so that
  // plan_orders can tie the opening leg to its close. Both legs drafted this way share session,
  // edge and phase, and plan_orders then refuses the opening leg and keeps the close.
  const auto reversal_intent = [&](SessionEdge target_edge) -> std::optional<IntentDraft> {
    if (!sequenced_reversal) return std::nullopt;
    IntentDraft draft;
    draft.target_session = session;
    draft.edge = target_edge;
    draft.phase = meta.auction_phase;
    return draft;
  };

  std::optional<TradeSideSpec> timing;
  if (configured == BrokerOrderType::MarketOnOpen) {
    // Delay 1 means the next session's open, since only the pre-close and closing edges get this
    // far.
    timing = TradeSideSpec{1, kPriceOpen};
  } else if (configured == BrokerOrderType::MarketOnClose) {
    // At the pre-close decision today's close can still be reached, so the delay is 0; at the
    // canonical close it has passed and the order aims at the next session's.
    timing = TradeSideSpec{edge == SessionEdge::PreCloseDecision ? 0 : 1, kPriceClose};
  } else if (!configured && config.honor_script_trade_timing) {
    // Script timing counts only when no order type is configured for the role. A configured type
    // other than the two above leaves timing empty.
    timing = role_trade_timing(leg.role, signals);
  }
  if (!timing) {
    // Without specific timing a leg waits for the final bar of the session, so a pre-close preview
    // does not plan it.
    if (!canonical_close_bar) return std::nullopt;
    return LegTiming{configured.value_or(config.order_type), reversal_intent(edge), false};
  }

  // Same-day close. The intent is drafted even when it cannot be carried out: the checks below
  // mark it instead of returning nothing, so the plan still shows the leg and why it was refused.
  if (timing->delay == 0 && timing->price_type == kPriceClose && meta.session) {
    LegTiming out{configured.value_or(BrokerOrderType::MarketOnClose), IntentDraft{}, false};
    IntentDraft& draft = *out.intent;
    draft.target_session = *meta.session;
    // With HkAuction the order waits for the closing auction's submit edge; otherwise the
    // pre-close decision is itself the moment to send it.
    if (realization == AuctionRealization::HkAuction) {
      draft.edge = SessionEdge::AuctionSubmit;
      draft.phase = AuctionPhase::Closing;
    } else {
      draft.edge = SessionEdge::PreCloseDecision;
    }
    draft.ack_deadline = meta.ack_deadline;
    const auto refuse = [&](LiveIntentStatus status, const char* message) {
      draft.status = status;
      draft.message = message;
    };
    // The first check that matches gives the reason, so a run that forbids these orders says so
    // before its data or timing is looked at. Missed marks a moment that was not met, Rejected a
    // setting or data that rules the order out.
    if (!config.allow_estimated_same_day_moc) {
      refuse(LiveIntentStatus::Rejected, "estimated same-day MOC is disabled for this run");
    } else if (realization == AuctionRealization::Disabled) {
      refuse(LiveIntentStatus::Rejected, "venue auction realization is disabled");
    } else if (!(meta.source_bar_kind == SourceBarKind::PreClosePreviewBar && edge == SessionEdge::PreCloseDecision)) {
      refuse(LiveIntentStatus::Missed, "same-day close intent was not decided from an eligible pre-close preview");
    } else if (!quality_complete(meta.quality)) {
      refuse(LiveIntentStatus::Rejected, "pre-close session data is incomplete or stale");
    } else if (meta.ack_deadline && *meta.ack_deadline < now) {
      // A deadline exactly equal to the frontier's time still passes.
      refuse(LiveIntentStatus::Missed, "venue MOC acknowledgement deadline has passed");
    }
    out.deferred = draft.status != LiveIntentStatus::Planned || realization == AuctionRealization::HkAuction;
    return out;
  }

  // Everything below needs the canonical close bar, so delayed orders are not decided from a
  // preview.
  if (!canonical_close_bar) return std::nullopt;
  if (timing->delay == 1 && (timing->price_type == kPriceOpen || timing->price_type == kPriceClose)) {
    const bool close = timing->price_type == kPriceClose;
    const bool hk = realization == AuctionRealization::HkAuction;
    LegTiming out;
    out.intent = IntentDraft{};
    IntentDraft& draft = *out.intent;
    // Without a next session there is nothing to aim at. The intent is kept as Rejected under the
    // current session so that the failure has a record.
    if (!meta.next_session) {
      out.type = close ? BrokerOrderType::MarketOnClose : BrokerOrderType::MarketOnOpen;
      draft.target_session = session;
      draft.edge = SessionEdge::OpenReconcile;
      draft.status = LiveIntentStatus::Rejected;
      draft.message = "calendar did not resolve the next actual trading session";
      out.deferred = true;
      return out;
    }
    out.type = configured.value_or(close ? BrokerOrderType::MarketOnClose : BrokerOrderType::MarketOnOpen);
    draft.target_session = *meta.next_session;
    if (hk) {
      draft.edge = SessionEdge::AuctionSubmit;
      draft.phase = close ? AuctionPhase::Closing : AuctionPhase::Opening;
    } else {
      // Outside HkAuction an order for the next close waits for that session's pre-close decision,
      // while one for the next open needs only the open edge.
      draft.edge = close ? SessionEdge::PreCloseDecision : SessionEdge::OpenReconcile;
    }
    if (realization == AuctionRealization::Disabled) {
      draft.status = LiveIntentStatus::Rejected;
      draft.message = "venue auction realization is disabled";
    }
    // An open order outside HkAuction is not held back: it goes out at this closing frontier, in
    // line with the early release in persisted_intent_is_due. Close orders and HkAuction orders
    // wait for a later edge.
    out.deferred = close || hk || draft.status != LiveIntentStatus::Planned;
    return out;
  }
  // Other timings, such as a delay of 2, fall back to the role's order type at the canonical
  // close.
  return LegTiming{handler.order_type_for_role(leg.role, signals), reversal_intent(SessionEdge::CanonicalClose),
                   false};
}

// The price a unit of an instrument is sized at: the close, or for a
// futures contract sized by value or by equity its margin per unit over its
// point value.
double sizing_price(const LiveExecutionConfig& config, const Ticker& ticker, const LiveSignals& signals,
                    LiveAction action) {
  const std::int64_t method = signals.position_size_kind;
  if (!((method == 1 || method == 2) && ticker.is_futures())) return signals.close;
  const std::string key = ticker.to_string();
  FuturesCollateralBasis basis;
  // A previewed margin wins over the full-notional setting when a ticker has both; with neither,
  // the basis keeps its default. The basis points into the config's map, so it must not outlive
  // the config.
  if (const auto it = config.collateral_margins.find(key); it != config.collateral_margins.end()) {
    basis = {FuturesCollateralBasis::Kind::BrokerPreview, &it->second};
  } else if (config.collateral_full_notional.contains(key)) {
    basis.kind = FuturesCollateralBasis::Kind::FullNotional;
  }
  const double margin = required_margin_per_unit(ticker, !is_short_action(action), basis, signals.close, 100.0, 200.0,
                                                 signals.margin_deposit);
  // Dividing by the point value lets callers treat the result like a price: a margin of 12000 with
  // a point value of 50 gives 240, and capital_in_use multiplies by 50 to get 12000 back.
  return margin / contract_point_value(ticker);
}

// What of its allocated capital a run has in use: per instrument, its
// position at what its entries cost (the ledger's average price x point
// value; a futures contract at the capital sizing gives a unit now) and its
// working entries, each unit at the capital sizing gives it (price x point
// value; the last mark for an instrument without an update).
struct CapitalInUse {
  std::map<std::string, double> unit;  // ticker key -> capital of one unit
  std::map<std::string, double> used;  // ticker key -> capital in use
  double total = 0;
};

// Works in two steps: first the capital of one unit for each instrument with signals, then the
// capital each known instrument uses. plan_orders calls it once per frontier, before planning, and
// tracks newly planned entries separately.
CapitalInUse capital_in_use(const LiveExecutionHandler& handler, const BrokerAccountSnapshot& snapshot,
                            const LiveFrontier& frontier) {
  CapitalInUse use;
  std::map<std::string, Ticker> tickers;
  // Configured tickers come first, and emplace leaves an existing key alone, so updates only add
  // instruments that the config does not list.
  for (const Ticker& ticker : handler.config.tickers) tickers.emplace(ticker.to_string(), ticker);
  for (const LiveTickerUpdate& update : frontier.updates) {
    const std::string key = update.ticker.to_string();
    tickers.emplace(key, update.ticker);
    if (!update.signals) continue;
    try {
      // The right side is evaluated before the map is touched, so a throw leaves no entry for the
      // key and the loop below falls back to the last mark.
      use.unit[key] = sizing_price(handler.config, update.ticker, *update.signals, derive_live_action(*update.signals)) *
                      contract_point_value(update.ticker);
    } catch (const InterpreterError&) {
      // Planning reports the instrument's own failure.
    }
  }
  for (const auto& [key, ticker] : tickers) {
    if (!use.unit.contains(key)) {
      const auto mark = handler.last_marks.find(key);
      if (mark == handler.last_marks.end()) continue;
      try {
        use.unit[key] = mark->second * contract_point_value(ticker);
      } catch (const InterpreterError&) {
        continue;
      }
    }
    double held = 0;
    if (const PositionLedger* ledger = handler.reconciler.ledger(handler.config.run_id, ticker)) {
      // Other instruments count at entry cost, so 100 shares bought at 20 with a point value of 1
      // use 2000 wherever the price stands now.
      const double cost = ticker.is_futures() ? use.unit[key] : ledger->avg_price * contract_point_value(ticker);
      held = std::fabs(ledger->filled_position) * cost;
    }
    double units = 0;  // of working entries
    if (handler.broker_live()) {
      for (const BrokerOrder& order : snapshot.open_orders) {
        // The snapshot may hold orders that are not this run's. Only a readable tag with this
        // run's id and the entry role counts, because exits take up no capital.
        if (!order.order_ref || !is_working_status(order.status) || !order_is_for_instrument(order, ticker)) continue;
        const auto tag = parse_order_tag(*order.order_ref);
        if (!tag || tag->run_id != handler.config.run_id || tag->role != OrderRole::Entry) continue;
        // Only the open remainder counts, since filled units belong to the held position: 100
        // ordered with 40 filled leaves 60.
        units += std::max(order.qty - order.filled_qty, 0.0);
      }
    } else {
      for (const auto& [id, order] : handler.paper_venue.orders()) {
        if (is_terminal(order.state) || order.request.role != OrderRole::Entry || !(order.request.ticker == ticker)) {
          continue;
        }
        units += std::max(order.open_qty(), 0.0);
      }
    }
    const double used = held + units * use.unit[key];
    // A NaN or infinite amount would spoil the total and with it the capital left for every other
    // instrument, so it is left out.
    if (!std::isfinite(used) || used <= 0) continue;
    use.used[key] = used;
    use.total += used;
  }
  return use;
}

}  // namespace

LivePlan LiveExecutionHandler::plan_orders(const BrokerAccountSnapshot& snapshot, const LiveFrontier& frontier) const {
  LivePlan plan;
  const LiveSliceMetadata& meta = frontier.metadata;
  // New entries are sized within what the run's positions, its working
  // entries and the entries planned before them leave of its allocated
  // capital; one that does not fit is cut to what is left, or dropped.
  const CapitalInUse in_use = config.allocated_capital > 0 ? capital_in_use(*this, snapshot, frontier) : CapitalInUse{};
  double planned_entries = 0;  // capital of the entries planned so far in this frontier
  for (const LiveTickerUpdate& update : frontier.updates) {
    if (!update.signals) continue;
    const LiveSignals& signals = *update.signals;
    const Ticker& ticker = update.ticker;
    const LiveAction action = derive_live_action(signals);
    if (action == LiveAction::Hold) continue;
    // One instrument's failure drops its legs only: the others' exits must
    // still go out.
    std::vector<PlannedLiveOrder> planned;
    double ticker_entries = 0;  // capital of this instrument's entries planned before the leg
    try {
      // A closing signal sells what the run holds: neither the currency nor
      // the size settings, which it does not use, may keep it from going out.
      const bool closing = action == LiveAction::Sell || action == LiveAction::Exit || action == LiveAction::Cover;
      if (config.capital_currency && !closing) validate_instrument_currency(ticker, *config.capital_currency);
      double current;
      if (action == LiveAction::ScaleOutLong) {
        // A scale-out starts from the quantity that can be reduced on its closing side, not from
        // the net position, so target_for caps it there. For a short this figure must be negative,
        // or target_for plans nothing.
        current = reducible_qty_for(snapshot, ticker, BrokerSide::Sell);
      } else if (action == LiveAction::ScaleOutShort) {
        current = reducible_qty_for(snapshot, ticker, BrokerSide::Cover);
      } else {
        current = net_qty_for(snapshot, ticker);
      }
      const std::int64_t method = signals.position_size_kind;
      // Closing actions aim at zero whatever the size, so sizing_price and its possible margin
      // failure are bypassed and shares stays 0.
      const double price = closing ? signals.close : sizing_price(config, ticker, signals, action);
      const double shares =
          closing ? 0.0
                  : calc_live_order_shares(ticker, method, signals.position_size, price, config.allocated_capital,
                                           current, signals.position_size_multiplier);
      const auto target = target_for(action, current, shares);
      if (!target) continue;
      std::vector<Leg> legs = legs_for(action, ticker, current, *target);
      const std::string key = ticker.to_string();
      // True only when both legs survived rounding in legs_for.
      const bool reverses = legs.size() == 2;
      // Only these reversals get linked intents. On other bar sizes, or without session and edge,
      // the two legs are planned in order but without a dependency between them.
      const bool sequenced_reversal = legs.size() == 2 && config.bar_size.kind() == BarSize::Kind::Daily &&
                                      meta.session && meta.edge;
      std::optional<IntentDraft> first_intent;
      std::optional<std::string> first_intent_id;
      for (std::size_t i = 0; i < legs.size(); ++i) {
        Leg& leg = legs[i];
        auto timing = leg_timing(*this, leg, signals, meta, frontier.timestamp, sequenced_reversal);
        // The leg does not belong to this frontier; the other leg may still be planned.
        if (!timing) continue;
        if (!is_exit_role(leg.role) && config.allocated_capital > 0) {
          const auto unit = in_use.unit.find(key);
          const auto own = in_use.used.find(key);
          // A reversal's opening leg follows its close, which frees what
          // the instrument held.
          const double held = own == in_use.used.end() || reverses ? 0.0 : own->second;
          const double others = in_use.total - (own == in_use.used.end() ? 0.0 : own->second);
          // With 10000 allocated, 3000 used by others, 2000 by this instrument and 1000 planned
          // earlier, 4000 is left. At 50 a unit, a leg of 100 needs 5000 and is cut to 80 if the
          // lot allows it.
          const double left = config.allocated_capital - others - held - planned_entries - ticker_entries;
          if (unit != in_use.unit.end() && unit->second > 0 && std::isfinite(unit->second)) {
            const double need = leg.qty * unit->second;
            // The small tolerance keeps an entry that uses exactly what is left from being cut by
            // floating-point error.
            if (need > left + 1e-9 * config.allocated_capital) {
              const double fits = left > 0 ? round_to_lot(ticker, left / unit->second) : 0.0;
              std::string text = key + ": entry of " + quenlor::float_text(leg.qty) + " needs " +
                                 quenlor::float_text(need) + " of the allocated capital " +
                                 quenlor::float_text(config.allocated_capital) + ", of which " +
                                 quenlor::float_text(std::max(left, 0.0)) + " is left";
              text += fits >= 1 ? "; reduced to " + quenlor::float_text(fits) : "; skipped";
              quenlor::log::warn(text, {{"run_id", config.run_id}, {"ticker", key}});
              // A cut entry is reported here although its order still goes out, so an entry in
              // order_errors does not mean that the instrument was dropped.
              plan.order_errors.push_back(std::move(text));
              if (fits < 1) continue;
              leg.qty = fits;
              leg.delta = signed_by(leg.side, fits);
              // The leg's target must follow the cut, or the order would announce a position it
              // cannot reach.
              leg.target = leg.current + leg.delta;
            }
            // Kept apart from planned_entries until the whole instrument succeeds, so a later
            // failure does not use up capital for orders that were dropped.
            ticker_entries += leg.qty * unit->second;
          }
        }
        std::optional<std::string> depends_on;
        // Only the opening leg of a reversal can depend on another, and only when its closing leg
        // was given an intent in this same pass.
        if (i == 1 && timing->intent && first_intent) {
          IntentDraft& draft = *timing->intent;
          depends_on = first_intent_id;
          if (draft.target_session == first_intent->target_session && draft.edge == first_intent->edge &&
              draft.phase == first_intent->phase) {
            draft.status = LiveIntentStatus::RejectedUnsupportedSameEdgeReversal;
            draft.message = "same-auction reversal opening leg is unsupported; close leg retained";
            timing->deferred = true;
          } else if (draft.target_session.trading_date < first_intent->target_session.trading_date ||
                     (draft.target_session.trading_date == first_intent->target_session.trading_date &&
                      session_edge_rank(draft.edge, draft.phase) <=
                          session_edge_rank(first_intent->edge, first_intent->phase))) {
            // The opening may not come before its close. If the close targets the next session's
            // pre-close decision (rank 2) and the opening that session's open (rank 1), the
            // opening is refused and the close stays.
            draft.status = LiveIntentStatus::Rejected;
            draft.message = "reversal opening target occurs before its required closing fill";
            timing->deferred = true;
          }
        }
        OrderRequest request;
        request.ticker = ticker;
        request.side = leg.side;
        request.qty = leg.qty;
        request.order_type = timing->type;
        request.limit_price = limit_price_for_order(leg.side, timing->type, config.limit_price_offset_bps,
                                                    signals.close);
        request.time_in_force = config.time_in_force;
        request.account = config.account ? config.account : snapshot.account;
        request.run_id = config.run_id;
        request.outside_rth = config.outside_rth;
        request.transmit = true;
        request.execution_mode = config.execution_mode;
        request.allow_live = config.allow_live;
        request.role = is_exit_role(leg.role) ? OrderRole::Exit : OrderRole::Entry;
        request.reason = leg.reason;
        if (is_exit_role(leg.role)) {
          request.oca_group = oca_group(ticker);
          request.oca_type = 2;
        }
        PlannedLiveOrder order;
        if (timing->intent) {
          const IntentDraft& draft = *timing->intent;
          const SessionKey signal_session = meta.session.value_or(SessionKey{});
          // The identity uses run, ticker, role, sessions, edge and phase, but neither quantity
          // nor price, so resizing a leg does not change which intent it is.
          const std::string id = intent_id_for(intent_identity_text(config.run_id, ticker, leg.role, signal_session,
                                                                    draft.target_session, draft.edge, draft.phase, 1));
          // The request carries the intent's id, which lets an order be matched to its intent.
          request.client_order_id = id;
          LiveOrderIntent intent;
          intent.intent_id = id;
          intent.run_id = config.run_id;
          intent.ticker = ticker;
          intent.zir_role = leg.role;
          intent.reason = leg.reason;
          intent.signal_session = signal_session;
          intent.target_session = draft.target_session;
          intent.target_edge = draft.edge;
          intent.target_auction_phase = draft.phase;
          intent.realization = meta.realization.value_or(config.auction_realization);
          intent.ack_deadline = draft.ack_deadline;
          intent.qty_policy = policy_of(leg.role, leg.qty);
          intent.source_bar_kind = meta.source_bar_kind;
          intent.status = draft.status;
          intent.last_error = draft.message;
          intent.revision = 1;
          intent.depends_on_intent_id = depends_on;
          intent.request = request;
          if (meta.source_bar_kind == SourceBarKind::PreClosePreviewBar) intent.preview_quality = meta.quality;
          order.intent_id = id;
          order.intent = std::move(intent);
          if (i == 0) {
            first_intent = draft;
            first_intent_id = id;
          }
        }
        // Runs inside the try, so an InterpreterError here discards both legs of a reversal, even
        // if the first had already passed.
        request.validate_for_broker();
        // Copies the validated request into the intent; this must happen before the request is
        // moved into the order below.
        if (order.intent) order.intent->request = request;
        order.ticker = ticker;
        order.action = std::string(to_string(leg.role));
        order.current_qty = leg.current;
        order.target_qty = leg.target;
        order.delta_qty = leg.delta;
        order.request = std::move(request);
        order.reason = leg.reason;
        order.zir_role = leg.role;
        order.deferred = timing->deferred;
        planned.push_back(std::move(order));
      }
    } catch (const InterpreterError& error) {
      plan.order_errors.push_back(ticker.to_string() + ": " + error_message(error));
      continue;
    }
    // Reached only when no leg failed: from here the instrument's entries reduce what later
    // updates may use, so the order of updates decides who gets scarce capital.
    planned_entries += ticker_entries;
    for (PlannedLiveOrder& order : planned) plan.planned_orders.push_back(std::move(order));
  }

  if (!meta.session || !meta.edge) return plan;
  for (const auto& [id, stored] : intents) {
    if (stored.status != LiveIntentStatus::Planned) continue;
    // A dependent opening leg waits until its closing intent is completely Filled. A partly filled
    // close, or one that cannot be found, keeps it back.
    if (stored.depends_on_intent_id) {
      const auto dependency = intents.find(*stored.depends_on_intent_id);
      if (dependency == intents.end() || dependency->second.status != LiveIntentStatus::Filled) continue;
    }
    if (!persisted_intent_is_due(stored, meta)) continue;
    bool already = false;
    // The first pass may have planned the same intent at this frontier; sending the stored copy as
    // well would double the order.
    for (const PlannedLiveOrder& order : plan.planned_orders) already = already || order.intent_id == id;
    if (already) continue;
    PlannedLiveOrder order;
    order.ticker = stored.ticker;
    order.action = std::string(to_string(stored.zir_role));
    order.request = stored.request;
    order.reason = stored.reason ? stored.reason : stored.request.reason;
    order.intent_id = id;
    order.zir_role = stored.zir_role;
    order.deferred = false;
    order.current_qty = 0;
    // Starting values for a fixed-quantity intent, shown as a move from flat. The exit policies
    // below replace them with figures from the snapshot.
    order.target_qty = order.delta_qty = signed_by(stored.request.side, stored.request.qty);
    const IntentQtyPolicy& policy = stored.qty_policy;
    // A stored scale-out under the close policy is treated as a reduction too, bounded by its
    // request's quantity, so it does not close the whole position.
    if (policy.kind == IntentQtyPolicy::Kind::ReducePosition ||
        (policy.kind == IntentQtyPolicy::Kind::CloseFilledPosition && is_scale_out(stored.zir_role))) {
      const double value = policy.kind == IntentQtyPolicy::Kind::ReducePosition ? policy.value : stored.request.qty;
      const double reducible = reducible_qty_for(snapshot, stored.ticker, stored.request.side);
      // Takes what is still unfilled but no more than can be reduced now: 100 asked, 30 filled and
      // 50 reducible gives min(70, 50) = 50.
      double qty = std::min(std::max(value - stored.filled_qty, 0.0), std::fabs(reducible));
      qty = round_to_lot(stored.ticker, qty);
      if (std::fabs(reducible) <= kQtyEpsilon || qty < 1) continue;
      order.request.qty = qty;
      order.current_qty = reducible;
      order.delta_qty = signed_by(stored.request.side, qty);
      order.target_qty = order.current_qty + order.delta_qty;
    } else if (policy.kind == IntentQtyPolicy::Kind::CloseFilledPosition) {
      // A full close follows the position as it is now: decided on 100 with 60 left, it sends 60.
      // Nothing is sent when the position is already gone.
      const double net = net_qty_for(snapshot, stored.ticker);
      const double qty = round_to_lot(stored.ticker, std::fabs(net));
      if (qty < 1) continue;
      order.request.qty = qty;
      order.current_qty = net;
      order.target_qty = 0;
      order.delta_qty = signed_by(stored.request.side, qty);
    }
    order.intent = stored;
    // Only the plan's copy of the intent takes the new quantity; the stored one stays as it was,
    // since this method is const.
    order.intent->request.qty = order.request.qty;
    plan.planned_orders.push_back(std::move(order));
  }
  return plan;
}

}  // namespace zir
