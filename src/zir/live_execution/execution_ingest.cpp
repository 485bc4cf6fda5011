// Broker executions into the run's books, exactly once each, and positions
// the broker no longer holds booked as the run's exits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/log/log.h"
#include "zir/accounting/money.h"
#include "zir/broker/order_tag.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/live_execution/live_broker_side.h"

namespace zir {
namespace {

// Adds an id to an ordered id set: whether it was new. A broker reports ids
// in rising order as a rule, so the place after the id added before is
// tried first (two comparisons) before the set is searched from its root.
bool insert_id(std::set<std::string>& ids, std::set<std::string>::iterator& hint, const std::string& id) {
  const bool after_previous = hint == ids.begin() || *std::prev(hint) < id;
  const bool before_next = hint == ids.end() || id < *hint;
  if (after_previous && before_next) {
    hint = std::next(ids.emplace_hint(hint, id));
    return true;
  }
  const auto [at, inserted] = ids.insert(id);
  hint = std::next(at);
  return inserted;
}

// An exit or protective fill whose alternatives may now be cancelled.
struct FilledAlternative {
  std::string ticker_key;
  std::string intent_id;
  OrderRole role = OrderRole::Exit;
};

bool still_cancellable(LiveIntentStatus status) {
  using S = LiveIntentStatus;
  return status == S::Planned || status == S::Dispatching || status == S::Acknowledged || status == S::PartFilled ||
         status == S::CancelPending;
}

void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The side a fill is booked with when the broker reports none: the side of
// the intent its tag names, else the quantity's sign; Buy only when neither
// tells (and then said in the log), since a wrong side books the opposite
// position.
BrokerSide fill_side(const LiveExecutionHandler& handler, const BrokerExecution& execution,
                     const std::optional<OrderTag>& tag) {
  if (execution.side) return *execution.side;
  if (tag && tag->run_id == handler.config.run_id) {
    if (const auto intent = handler.intents.find(tag->id); intent != handler.intents.end()) {
      return intent->second.request.side;
    }
  }
  if (execution.qty < 0) return BrokerSide::Sell;
  if (execution.qty > 0) return BrokerSide::Buy;
  quenlor::log::warn("broker execution reports no side and no signed quantity; booking it as a buy",
                     {{"run_id", handler.config.run_id}, {"execution_id", execution.execution_id}});
  return BrokerSide::Buy;
}

// The point values of the tickers one ingest meets (a batch names few),
// each looked up once; none for a ticker whose value is unknown.
class PointValues {
 public:
  std::optional<double> of(const Ticker& ticker) {
    for (const auto& [known, value] : known_) {
      if (known == ticker) return value;
    }
    std::optional<double> value;
    try {
      value = contract_point_value(ticker);
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): an unknown point value leaves it out
    }
    known_.emplace_back(ticker, value);
    return value;
  }

 private:
  std::vector<std::pair<Ticker, std::optional<double>>> known_;
};

LiveFillRecord fill_record(const LiveExecutionHandler& handler, const BrokerExecution& execution,
                           const std::optional<OrderTag>& tag, std::optional<std::string> superseded,
                           PointValues& point_values) {
  LiveFillRecord fill;
  fill.execution_id = execution.execution_id;
  fill.supersedes_execution_id = std::move(superseded);
  fill.order_id = execution.order_id;
  bool unknown_ticker = false;
  if (execution.ticker) {
    fill.ticker = *execution.ticker;
  } else if (const auto cached = tag ? handler.cached_protectives.find(tag->ticker) : handler.cached_protectives.end();
             tag && cached != handler.cached_protectives.end()) {
    fill.ticker = cached->second.ticker;
  } else {
    fill.ticker = Ticker::symbol("?");
    unknown_ticker = true;
  }
  if (tag && tag->run_id == handler.config.run_id) fill.run_symbol = tag->ticker;
  fill.side = fill_side(handler, execution, tag);
  fill.qty = execution.qty;
  fill.price = execution.price;
  fill.time = execution.time;
  fill.commission = execution.commission;
  if (!unknown_ticker) {
    if (const std::optional<double> point_value = point_values.of(fill.ticker)) {
      fill.notional = *point_value * execution.qty * execution.price;
    }
  }
  fill.paper = false;
  return fill;
}

// The run's alternatives to a filled exit or protective order are no longer
// wanted: those at the broker are cancelled there, the others at once.
void cancel_alternatives(LiveExecutionHandler& handler, const FilledAlternative& filled,
                         std::vector<std::string>& cancel_order_ids) {
  const auto own = handler.intents.find(filled.intent_id);
  if (filled.role == OrderRole::Exit) {
    if (own == handler.intents.end() || own->second.status != LiveIntentStatus::Filled) return;
  } else {
    const auto cached = handler.cached_protectives.find(filled.ticker_key);
    if (cached == handler.cached_protectives.end()) return;
    const PositionLedger* ledger = handler.reconciler.ledger(handler.config.run_id, cached->second.ticker);
    if (ledger == nullptr || std::abs(ledger->filled_position) > kReconcilerQtyTolerance) return;
  }
  for (auto& [id, intent] : handler.intents) {
    if (id == filled.intent_id || intent.ticker.to_string() != filled.ticker_key) continue;
    if (filled.role == OrderRole::Exit && !is_exit_role(intent.zir_role)) continue;
    if (!still_cancellable(intent.status)) continue;
    intent.last_error = "another OCA-linked exit/protective order filled first";
    if (intent.broker_order_ids.empty()) {
      intent.status = LiveIntentStatus::Cancelled;
      continue;
    }
    intent.status = LiveIntentStatus::CancelPending;
    cancel_order_ids.insert(cancel_order_ids.end(), intent.broker_order_ids.begin(), intent.broker_order_ids.end());
    std::vector<std::string>& pending = handler.pending_intent_cancellations[id];
    pending.insert(pending.end(), intent.broker_order_ids.begin(), intent.broker_order_ids.end());
    handler.pending_cancellation_terminal[id] = LiveIntentStatus::Cancelled;
  }
}

bool protective_role(OrderRole role) { return role == OrderRole::TakeProfit || role == OrderRole::StopLoss; }

// The quantity an intent's own orders filled. A bracket entry lists its
// stop and target orders with its own; their fills close what the entry
// opened, so they are no part of the entry's fill (counted in, a part-filled
// entry whose stop filled would read as filled).
double intent_filled_qty(const LiveExecutionHandler& handler, const LiveOrderIntent& intent) {
  if (intent.broker_order_ids.size() <= 1 || protective_role(intent.request.role)) {
    return handler.accounting.filled_qty_of_orders(intent.broker_order_ids);
  }
  std::vector<std::string> own;
  own.reserve(intent.broker_order_ids.size());
  for (const std::string& order_id : intent.broker_order_ids) {
    bool child = false;
    for (const std::size_t at : handler.accounting.positions_of_order(order_id)) {
      const std::optional<OrderAttribution> by = handler.reconciler.attribute(handler.accounting.executions[at]);
      child = child || (by && protective_role(by->role));
    }
    if (!child) own.push_back(order_id);
  }
  return handler.accounting.filled_qty_of_orders(own);
}

// "%Y%m%dT%H%M%S" or "%Y%m%d %H:%M:%S UTC" of a UTC time.
std::string compact_time(UtcDateTime time, bool spaced) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::seconds>(time - day)};
  char text[40];
  std::snprintf(text, sizeof text, spaced ? "%04d%02u%02u %02d:%02d:%02d UTC" : "%04d%02u%02uT%02d%02d%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

double broker_backing(std::span<const BrokerPosition> positions, const Ticker& ticker, double qty) {
  double held = 0;
  for (const BrokerPosition& position : positions) {
    if (same_broker_instrument(position.ticker, ticker)) held += position.qty;
  }
  return qty * held > 0 ? std::min(std::abs(qty), std::abs(held)) : 0.0;
}

}  // namespace

ExecutionIngest ingest_live_executions(LiveExecutionHandler& handler, std::span<const BrokerExecution> executions) {
  const std::string& run_id = handler.config.run_id;
  ExecutionIngest result;
  std::vector<FilledAlternative> filled_alternatives;
  bool revised = false;
  PointValues point_values;
  result.fills.reserve(executions.size());
  std::set<std::string>::iterator seen_hint = handler.seen_executions.end();
  std::set<std::string>::iterator reported_hint = handler.reported_executions.end();
  for (const BrokerExecution& execution : executions) {
    // A number that is not finite would poison the position, every order
    // sized from it and the run's stored state (written as null).
    if (!std::isfinite(execution.qty) || !std::isfinite(execution.price)) {
      quenlor::log::warn("broker execution skipped: quantity or price is not finite",
                         {{"run_id", run_id},
                          {"execution_id", execution.execution_id},
                          {"qty", std::to_string(execution.qty)},
                          {"price", std::to_string(execution.price)}});
      continue;
    }
    // The tag is read once and serves every book below.
    const std::optional<OrderTag> tag = execution.order_ref ? parse_order_tag(*execution.order_ref) : std::nullopt;
    const std::optional<OrderAttribution> attribution = handler.reconciler.attribute(execution, tag ? &*tag : nullptr);
    const bool owned = attribution && attribution->run_id == run_id;
    std::optional<std::string> superseded;
    if (owned) {
      RunAccounting::IngestOutcome outcome = handler.accounting.ingest(execution);
      if (outcome.kind == RunAccounting::IngestOutcome::Kind::Stale) continue;
      if (outcome.kind == RunAccounting::IngestOutcome::Kind::Superseded) {
        handler.reported_executions.erase(outcome.superseded_id);
        handler.seen_executions.erase(outcome.superseded_id);
        seen_hint = handler.seen_executions.end();  // may have been the one erased
        reported_hint = handler.reported_executions.end();
        handler.reconciler.rebuild_execution_positions(run_id, handler.accounting.executions);
        if (tag) {
          result.touched_tickers.insert(tag->ticker);
        } else if (execution.ticker) {
          result.touched_tickers.insert(execution.ticker->to_string());
        }
        superseded = std::move(outcome.superseded_id);
        revised = true;
      }
    }
    // Only an execution that can be told apart counts as seen: one read
    // before its order was known (no tag, and a crash before its order id
    // was registered) reaches the position ledger once it can be attributed.
    const bool first_seen = attribution && insert_id(handler.seen_executions, seen_hint, execution.execution_id);
    if (!superseded && first_seen && handler.reconciler.ingest_attributed_execution(execution, *attribution) && owned) {
      handler.external_close_times[attribution->ticker] = std::chrono::steady_clock::now();
      result.touched_tickers.insert(attribution->ticker);
    }
    if (!owned || !insert_id(handler.reported_executions, reported_hint, execution.execution_id)) continue;
    if (tag && tag->run_id == run_id) {
      if (tag->role != OrderRole::Entry) filled_alternatives.push_back({tag->ticker, tag->id, tag->role});
      if (const auto found = handler.intents.find(tag->id); found != handler.intents.end()) {
        LiveOrderIntent& intent = found->second;
        if (std::find(intent.broker_order_ids.begin(), intent.broker_order_ids.end(), execution.order_id) ==
            intent.broker_order_ids.end()) {
          intent.broker_order_ids.push_back(execution.order_id);
        }
        intent.filled_qty = intent_filled_qty(handler, intent);
        intent.status = intent.filled_qty + kQtyEpsilon >= intent.request.qty ? LiveIntentStatus::Filled
                                                                                : LiveIntentStatus::PartFilled;
      }
    }
    result.fills.push_back(fill_record(handler, execution, tag, std::move(superseded), point_values));
  }

  for (const FilledAlternative& filled : filled_alternatives) cancel_alternatives(handler, filled, result.cancel_order_ids);
  for (auto& [id, order_ids] : handler.pending_intent_cancellations) sort_unique(order_ids);
  sort_unique(result.cancel_order_ids);

  if (revised) {
    handler.return_ledger = LiveReturnLedger{};
    for (const BrokerExecution& held : handler.accounting.executions) {
      if (held.ticker && held.side) handler.return_ledger.ingest_fill(*held.ticker, *held.side, held.qty, held.price);
    }
  } else {
    for (const LiveFillRecord& fill : result.fills) {
      handler.return_ledger.ingest_fill(fill.ticker, fill.side, fill.qty, fill.price);
    }
  }
  return result;
}

ExternalCloses absorb_external_closes(LiveExecutionHandler& handler, std::span<const BrokerExecution> executions,
                                      std::span<const BrokerPosition> positions, UtcDateTime now) {
  if (!handler.broker_live()) return {};
  const std::string& run_id = handler.config.run_id;
  std::vector<BrokerExecution> booked;
  for (const OwnedPosition& position : handler.reconciler.open_positions(run_id)) {
    const std::string& key = position.ticker;
    const double qty = position.filled_position;
    std::optional<Ticker> last_own_ticker;
    std::optional<std::string> since;
    for (const BrokerExecution& held : handler.accounting.executions) {
      if (!held.order_ref) continue;
      const std::optional<OrderTag> tag = parse_order_tag(*held.order_ref);
      if (!tag || tag->run_id != run_id || tag->ticker != key) continue;
      if (held.ticker) last_own_ticker = held.ticker;
      if (held.time && (!since || *held.time > *since)) since = held.time;
    }
    const auto cached = handler.cached_protectives.find(key);
    const std::optional<Ticker> spec_ticker =
        cached != handler.cached_protectives.end() ? std::optional(cached->second.ticker) : std::nullopt;
    const std::optional<Ticker> t1 = last_own_ticker ? last_own_ticker : spec_ticker;
    if (!t1) continue;
    const Ticker t2 = spec_ticker.value_or(*t1);
    if (std::abs(qty) <= kQtyEpsilon) continue;
    double gap = std::abs(qty) - std::max(broker_backing(positions, t2, qty), broker_backing(positions, *t1, qty));
    if (gap <= kQtyEpsilon) continue;
    if (const auto last = handler.external_close_times.find(key); last != handler.external_close_times.end() &&
                                                                  std::chrono::steady_clock::now() - last->second <
                                                                      std::chrono::seconds(90)) {
      continue;
    }
    const std::string tag =
        build_order_tag_with_reason(run_id, Ticker::symbol(key), OrderRole::Exit, std::nullopt, "external-close");
    for (const BrokerExecution& candidate :
         external_closes(executions, handler.accounting.executions, run_id, key, qty, spec_ticker, handler.reconciler)) {
      if (gap <= kQtyEpsilon) break;
      const double take = std::min(candidate.qty, gap);
      BrokerExecution copy = candidate;
      copy.qty = take;
      copy.ticker = *t1;
      copy.order_ref = tag;
      if (copy.commission) copy.commission->amount *= take / candidate.qty;
      quenlor::log::warn("position closed outside the run; booking the broker's fill as the run's exit",
                         {{"run_id", run_id},
                          {"ticker", key},
                          {"execution_id", candidate.execution_id},
                          {"qty", take},
                          {"price", candidate.price}});
      handler.seen_executions.erase(candidate.execution_id);
      booked.push_back(std::move(copy));
      gap -= take;
    }
    if (gap > kQtyEpsilon && position.avg_price > 0 && std::isfinite(position.avg_price)) {
      quenlor::log::warn(
          "position closed outside the run and the broker lists no fill for it; writing it off at its average price",
          {{"run_id", run_id}, {"ticker", key}, {"qty", gap}, {"price", position.avg_price}});
      BrokerExecution synthetic;
      synthetic.execution_id = "external-close:" + key + ":" + compact_time(now, false);
      synthetic.order_id = "external-close";
      synthetic.ticker = *t1;
      synthetic.side = qty > 0 ? BrokerSide::Sell : BrokerSide::Buy;
      synthetic.qty = gap;
      synthetic.price = position.avg_price;
      synthetic.time = compact_time(now, true);
      synthetic.order_ref = tag;
      synthetic.commission = BrokerCommission{
          0.0, instrument_currency(*t1).value_or(handler.config.capital_currency.value_or("USD"))};
      synthetic.raw = RawJson::parse(
          R"({"synthetic":true,"note":"position closed outside the run; no broker fill available, written off at its average price"})");
      booked.push_back(std::move(synthetic));
    }
  }
  if (booked.empty()) return {};
  ExecutionIngest ingest = ingest_live_executions(handler, booked);
  return {std::move(ingest.fills), std::move(ingest.touched_tickers)};
}

}  // namespace zir
