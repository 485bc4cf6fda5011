// What of a shared broker account belongs to this run: instruments,
// positions (the reconciler's ledger, limited by what the broker holds),
// the report of them, open orders taken back into intents, and whether the
// run has ever held exposure.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "common/log/log.h"
#include "common/float_text.h"
#include "zir/broker/broker_record_rules.h"
#include "zir/broker/order_tag.h"
#include "common/codec/json_value_codec.h"
#include "zir/broker/raw_json.h"
#include "zir/capital/instrument.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

// Adds up signed quantities, since more than one position row can match the same instrument; long
// and short rows offset each other.
double holding_of(std::span<const BrokerPosition> positions, const Ticker& ticker) {
  double sum = 0;
  for (const BrokerPosition& position : positions) {
    if (same_broker_instrument(position.ticker, ticker)) sum += position.qty;
  }
  return sum;
}

// Unknown and pending orders map to Dispatching, which keeps the intent unsettled, and Inactive
// counts as a rejection. The return after the switch gives a value outside the enumeration the
// same unsettled status.
LiveIntentStatus intent_status_of(BrokerOrderStatus status) {
  switch (status) {
    case BrokerOrderStatus::Unknown:
    case BrokerOrderStatus::PendingSubmit: return LiveIntentStatus::Dispatching;
    case BrokerOrderStatus::Submitted: return LiveIntentStatus::Acknowledged;
    case BrokerOrderStatus::PartiallyFilled: return LiveIntentStatus::PartFilled;
    case BrokerOrderStatus::Filled: return LiveIntentStatus::Filled;
    case BrokerOrderStatus::Cancelled: return LiveIntentStatus::Cancelled;
    case BrokerOrderStatus::Inactive:
    case BrokerOrderStatus::Rejected: return LiveIntentStatus::Rejected;
  }
  return LiveIntentStatus::Dispatching;
}

std::string number_text(double value) {
  std::string text;
  quenlor::append_plain_float_text(text, value);
  return text;
}

}  // namespace

bool order_is_for_instrument(const BrokerOrder& order, const Ticker& ticker) {
  return order.ticker && same_broker_instrument(*order.ticker, ticker);
}

// Keeps the ledger's sign and takes the smaller size. A ledger of 100 against a holding of 60
// gives 60, -100 against -150 gives -100, and 100 against -20 gives 0.
double ledger_qty_backed_by_broker(std::span<const BrokerPosition> positions, const Ticker& ticker, double ledger) {
  if (std::fabs(ledger) <= kQtyEpsilon) return 0;
  const double held = holding_of(positions, ticker);
  // The product is negative for opposite sides and zero when the broker holds nothing; in both
  // cases nothing backs the ledger.
  if (ledger * held <= 0) return 0;
  const double magnitude = std::min(std::fabs(ledger), std::fabs(held));
  return ledger > 0 ? magnitude : -magnitude;
}

// Gathers each ticker the run may have touched, then lets the reconciler's ledger decide which are
// held. Quantity and cost come from the ledger and are not limited to the broker's holding;
// closable_owned_positions applies that limit.
std::vector<BrokerPosition> LiveExecutionHandler::run_owned_positions(const BrokerAccountSnapshot& snapshot) const {
  std::vector<Ticker> candidates;
  for (const BrokerExecution& execution : accounting.executions) {
    if (execution.ticker) candidates.push_back(*execution.ticker);
  }
  // Holdings in the snapshot are only candidates. One without a ledger position for this run is
  // dropped below, so a position of somebody else in a shared account is not claimed.
  for (const BrokerPosition& position : snapshot.positions) candidates.push_back(position.ticker);
  for (const auto& [key, spec] : cached_protectives) candidates.push_back(spec.ticker);
  for (const auto& [id, intent] : intents) candidates.push_back(intent.ticker);
  // The contract in an execution can carry another symbol than the ticker in the order's tag. A
  // copy of the contract under the tag's name is added, so that a ledger kept under that name is
  // found too. Only tags of this run count.
  for (const BrokerExecution& execution : accounting.executions) {
    if (!execution.ticker || !execution.order_ref) continue;
    const IbContract* contract = execution.ticker->if_ib_contract();
    if (!contract) continue;
    const auto tag = parse_order_tag(*execution.order_ref);
    if (!tag || tag->run_id != config.run_id) continue;
    IbContract renamed = *contract;
    renamed.symbol = tag->ticker;
    candidates.push_back(Ticker(std::move(renamed)));
  }
  std::vector<BrokerPosition> owned;
  std::unordered_set<std::string> seen;
  for (const Ticker& ticker : candidates) {
    const std::string key = ticker.to_string();
    // The same ticker usually arrives from several sources; the first one seen is used and later
    // ones with the same key are skipped, which keeps a position from being listed twice.
    if (!seen.insert(key).second) continue;
    const PositionLedger* ledger = reconciler.ledger(config.run_id, ticker);
    if (!ledger || std::fabs(ledger->filled_position) <= kReconcilerQtyTolerance) continue;
    BrokerPosition position;
    position.ticker = ticker;
    position.account = config.account;
    position.run_id = config.run_id;
    position.currency = Instrument::resolve(ticker).currency;
    position.qty = ledger->filled_position;
    position.avg_cost = ledger->avg_price;
    // The run's own last mark is preferred. Otherwise the price comes from the snapshot row with
    // exactly this ticker, and without such a row the market price is left unset.
    if (const auto mark = last_marks.find(key); mark != last_marks.end()) {
      position.market_price = mark->second;
    } else {
      for (const BrokerPosition& held : snapshot.positions) {
        if (held.ticker == ticker) {
          position.market_price = held.market_price;
          break;
        }
      }
    }
    position.adopted = false;
    owned.push_back(std::move(position));
  }
  return owned;
}

std::vector<BrokerPosition> LiveExecutionHandler::closable_owned_positions(
    const BrokerAccountSnapshot& snapshot) const {
  std::vector<BrokerPosition> closable;
  for (BrokerPosition position : run_owned_positions(snapshot)) {
    const double held = holding_of(snapshot.positions, position.ticker);
    // Only what both the run and the broker hold on the same side can be closed: 100 owned against
    // 70 held gives 70, and 100 against -70 gives 0. Closing more would open a position on the
    // other side.
    const double can_close = position.qty * held > 0 ? std::min(std::fabs(held), std::fabs(position.qty)) : 0.0;
    // Tested before the empty case is dropped, so a position the broker no longer holds at all is
    // also logged before it disappears from the result.
    if (std::fabs(position.qty) > can_close + kQtyEpsilon) {
      quenlor::log::warn(
          "run-owned position exceeds the broker's same-side holding (closed outside the run?); closing only what "
          "the broker holds",
          {{"run_id", config.run_id},
           {"ticker", position.ticker.to_string()},
           {"owned", number_text(position.qty)},
           {"broker_held", number_text(held)}});
    }
    if (can_close <= kQtyEpsilon) continue;
    // Puts the side back on, since can_close is a size without sign.
    position.qty = position.qty > 0 ? can_close : -can_close;
    closable.push_back(std::move(position));
  }
  return closable;
}

std::vector<BrokerPosition> LiveExecutionHandler::reported_owned_positions(
    const BrokerAccountSnapshot& snapshot) const {
  // A paper run gets an empty list here, whatever its ledger or paper positions contain.
  if (!broker_live()) return {};
  std::vector<BrokerPosition> reported = run_owned_positions(snapshot);
  // Realized results are attached to the open position with the same ticker key. A contract
  // without one gets a row of its own with quantity 0, so that the result of a closed position
  // still appears in the report.
  for (const auto& realized : accounting.realized_by_contract()) {
    bool matched = false;
    for (BrokerPosition& position : reported) {
      if (position.ticker.to_string() == realized.key) {
        position.realized_pnl = realized.realized_pnl;
        position.pnl_currency = config.capital_currency;
        matched = true;
      }
    }
    // A flat contract whose realized result is practically zero adds no row.
    if (matched || std::fabs(realized.realized_pnl) <= kQtyEpsilon) continue;
    BrokerPosition flat;
    flat.ticker = realized.ticker;
    flat.account = config.account;
    flat.run_id = config.run_id;
    flat.qty = 0;
    flat.avg_cost = 0;
    flat.market_value = 0.0;
    flat.unrealized_pnl = 0.0;
    flat.realized_pnl = realized.realized_pnl;
    if (const auto mark = last_marks.find(realized.ticker.to_string()); mark != last_marks.end()) {
      flat.market_price = mark->second;
    }
    flat.currency = Instrument::resolve(realized.ticker).currency;
    flat.pnl_currency = config.capital_currency;
    reported.push_back(std::move(flat));
  }
  return reported;
}

// Uses no broker data: with an empty snapshot the candidates come from executions, cached
// protectives and intents, and a ticker without a last mark has no market price to fall back on.
std::vector<BrokerPosition> LiveExecutionHandler::current_owned_positions() const {
  BrokerAccountSnapshot empty;
  empty.account = config.account;
  return reported_owned_positions(empty);
}

// Works in three dependent steps: the intents learn their broker ids, cut brackets are rebuilt
// with the help of those ids, and the remaining orders go to the reconciler as resting legs.
void LiveExecutionHandler::adopt_open_orders(const BrokerAccountSnapshot& snapshot) {
  for (const BrokerOrder& order : snapshot.open_orders) {
    if (!order.order_ref) continue;
    const auto tag = parse_order_tag(*order.order_ref);
    if (!tag || tag->run_id != config.run_id) continue;
    const auto it = intents.find(tag->id);
    if (it == intents.end()) continue;
    LiveOrderIntent& intent = it->second;
    // The id is added once, so adopting the same snapshot repeatedly does not grow the list.
    if (std::find(intent.broker_order_ids.begin(), intent.broker_order_ids.end(), order.order_id) ==
        intent.broker_order_ids.end()) {
      intent.broker_order_ids.push_back(order.order_id);
    }
    // The filled quantity never goes down: a broker record showing 40 does not lower an intent
    // that already counts 60.
    intent.filled_qty = std::max(intent.filled_qty, order.filled_qty);
    // Dispatch recovery settles an intent caught while dispatching.
    if (intent.status != LiveIntentStatus::Dispatching) intent.status = intent_status_of(order.status);
  }
  // Must follow the loop above, which supplies the broker ids it matches by, and precede the
  // collection of waiting children, which reads the pending brackets it adds.
  restore_cut_brackets(snapshot.open_orders);

  // The children of a bracket whose entry has not filled are not protection
  // yet: adopted as resting legs of a flat position they would be cancelled,
  // and the entry would fill unprotected. They rest with their bracket.
  std::set<std::string> waiting_children;
  for (const auto& [key, bracket] : pending_brackets) {
    // Once a bracket is activated its legs do protect a position, so they are passed on for
    // adoption like other orders.
    if (bracket.activated) continue;
    if (bracket.take_profit_order_id) waiting_children.insert(*bracket.take_profit_order_id);
    if (bracket.stop_loss_order_id) waiting_children.insert(*bracket.stop_loss_order_id);
  }
  std::vector<BrokerOrder> adoptable;
  adoptable.reserve(snapshot.open_orders.size());
  for (const BrokerOrder& order : snapshot.open_orders) {
    if (!waiting_children.contains(order.order_id)) adoptable.push_back(order);
  }
  // The list is replaced by each adoption and not added to, so it describes the latest snapshot
  // only.
  surplus_protectives = reconciler.adopt_open_orders(config.run_id, adoptable);
}

// Collects the possible entry orders of each ticker, first by tag and then by the ids stored in
// the intents, and searches the open orders for their children. It sends nothing; it only fills
// pending_brackets and the intents' order ids.
void LiveExecutionHandler::restore_cut_brackets(std::span<const BrokerOrder> open_orders) {
  // The run's working entries of flat tickers without a pending bracket:
  // a bracket cut short may be among them, its children waiting for it.
  struct Candidate {
    // Both pointers refer to elements owned elsewhere, in open_orders and in the intents map. They
    // hold for the length of this call because neither container gains or loses elements in it.
    const BrokerOrder* parent;
    LiveOrderIntent* intent;  // the intent the entry was sent for, when it has one
  };
  std::map<std::string, std::vector<Candidate>> entries;  // ticker key -> candidates
  for (const BrokerOrder& order : open_orders) {
    if (!order.order_ref || !is_working_status(order.status)) continue;
    const auto tag = parse_order_tag(*order.order_ref);
    if (!tag || tag->run_id != config.run_id || tag->role != OrderRole::Entry) continue;
    // A bracket already pending for the ticker is kept as it is; the rebuild only fills gaps.
    if (pending_brackets.contains(tag->ticker)) continue;
    LiveOrderIntent* intent = nullptr;
    if (const auto found = intents.find(tag->id); found != intents.end()) intent = &found->second;
    // The intent's ticker is the first choice, then the broker's, and last a plain symbol made
    // from the tag. The ledger lookup below depends on this choice.
    const Ticker ticker = intent != nullptr ? intent->request.ticker : order.ticker.value_or(Ticker::symbol(tag->ticker));
    const PositionLedger* ledger = reconciler.ledger(config.run_id, ticker);
    if (ledger != nullptr && std::fabs(ledger->filled_position) > 1e-6) continue;  // never sent as a bracket
    entries[tag->ticker].push_back(Candidate{&order, intent});
  }
  // The intents caught dispatching whose entry the broker holds under an id
  // the intent has (adopted by tag above, or stored before the cut).
  for (auto& [id, intent] : intents) {
    // The match below goes by order id, so an intent without one has nothing to compare and is
    // passed over.
    if (intent.status != LiveIntentStatus::Dispatching || intent.request.role != OrderRole::Entry ||
        intent.broker_order_ids.empty()) {
      continue;
    }
    const std::string key = intent.request.ticker.to_string();
    if (pending_brackets.contains(key)) continue;
    const PositionLedger* ledger = reconciler.ledger(config.run_id, intent.request.ticker);
    if (ledger != nullptr && std::fabs(ledger->filled_position) > 1e-6) continue;
    // Indexing creates an empty list when the ticker had none, which is why the loop over entries
    // has to skip empty lists.
    std::vector<Candidate>& listed = entries[key];
    for (const BrokerOrder& order : open_orders) {
      const bool ours = std::find(intent.broker_order_ids.begin(), intent.broker_order_ids.end(), order.order_id) !=
                        intent.broker_order_ids.end();
      // An entry already found by its tag must not be listed again. A duplicate would make the
      // candidate count 2 and switch off the OCA match below, which needs a single entry.
      const bool known = std::any_of(listed.begin(), listed.end(),
                                     [&](const Candidate& c) { return c.parent->order_id == order.order_id; });
      if (ours && !known && is_working_status(order.status)) listed.push_back(Candidate{&order, &intent});
    }
  }
  for (auto& [key, candidates] : entries) {
    if (candidates.empty()) continue;
    // A child names its parent in the broker's record; else, with a single
    // entry for the ticker, one in the run's OCA group of the ticker is its.
    const Ticker ticker = candidates.front().intent != nullptr ? candidates.front().intent->request.ticker
                                                               : candidates.front().parent->ticker.value_or(Ticker::symbol(key));
    const std::string group = oca_group(ticker);
    for (const Candidate& candidate : candidates) {
      // Starts afresh for each candidate, so legs found for one entry are not carried over to the
      // next.
      PendingBracket bracket;
      bracket.parent_order_id = candidate.parent->order_id;
      for (const BrokerOrder& order : open_orders) {
        if (!order.order_ref || !is_working_status(order.status)) continue;
        const auto tag = parse_order_tag(*order.order_ref);
        if (!tag || tag->run_id != config.run_id || tag->ticker != key) continue;
        if (tag->role != OrderRole::TakeProfit && tag->role != OrderRole::StopLoss) continue;
        // A parent id in the broker's record decides alone: a leg naming another parent is refused
        // even if its OCA group fits. Without a parent id the group counts only when the ticker
        // has one candidate; with two entries it could not tell whose leg it is.
        const std::optional<std::string> parent = bracket_parent_id(order);
        const bool child = parent ? *parent == candidate.parent->order_id
                                  : candidates.size() == 1 && bracket_oca_group(order) == group;
        if (!child) continue;
        if (tag->role == OrderRole::TakeProfit) {
          bracket.take_profit_order_id = order.order_id;
          bracket.take_profit_price = order.limit_price;
        } else {
          bracket.stop_loss_order_id = order.order_id;
          bracket.stop_loss_price = order.limit_price;
        }
      }
      // An entry without a single leg is no bracket; the next candidate of the ticker is tried.
      if (!bracket.take_profit_order_id && !bracket.stop_loss_order_id) continue;
      // The size asked for in the intent is preferred, and the broker's order quantity serves when
      // the entry has no intent.
      bracket.initial_qty = candidate.intent != nullptr ? candidate.intent->request.qty : candidate.parent->qty;
      if (LiveOrderIntent* intent = candidate.intent) {
        // The parent id is wrapped as an optional so that all three ids go through the same test;
        // a missing leg is skipped and an id the intent already has is not added twice.
        for (const std::optional<std::string>& id :
             {std::optional<std::string>(bracket.parent_order_id), bracket.take_profit_order_id, bracket.stop_loss_order_id}) {
          if (id && std::find(intent->broker_order_ids.begin(), intent->broker_order_ids.end(), *id) ==
                        intent->broker_order_ids.end()) {
            intent->broker_order_ids.push_back(*id);
          }
        }
      }
      quenlor::log::info("bracket found at the broker with its entry; kept pending for its entry",
                         {{"run_id", config.run_id}, {"ticker", key}, {"parent", bracket.parent_order_id}});
      // The bracket is moved only after the log line has read its parent id. The break that
      // follows keeps one bracket for each ticker, from the first candidate that has a leg.
      pending_brackets.insert_or_assign(key, std::move(bracket));
      break;
    }
  }
}

// One sign of past or possible exposure is enough for true. The run's own state is examined first,
// and a null snapshot limits the answer to that state.
bool LiveExecutionHandler::has_exposure_history_with(const BrokerAccountSnapshot* snapshot) const {
  if (!accounting.executions.empty()) return true;
  if (!reported_executions.empty() || !seen_executions.empty()) return true;
  // A paper position that is back to zero does not count by itself; the venue's executions, tested
  // next, still reveal that it once traded.
  for (const auto& [ticker, position] : paper_positions) {
    if (std::fabs(position.qty) > kQtyEpsilon) return true;
  }
  if (!paper_venue.executions().empty()) return true;
  for (const auto& [id, order] : paper_venue.orders()) {
    // A paper order that can still fill counts as exposure even before its first fill.
    if (!is_terminal(order.state)) return true;
  }
  for (const auto& [id, intent] : intents) {
    // An intent without a final status may still lead to a fill, so it counts as well.
    if (!is_final_intent_status(intent.status)) return true;
  }
  if (!pending_brackets.empty() || !pending_wind_down.empty()) return true;
  if (!snapshot) return false;
  if (!run_owned_positions(*snapshot).empty()) return true;
  for (const BrokerOrder& order : snapshot->open_orders) {
    // A working order tagged for this run counts even when no intent is stored for it.
    if (is_working_status(order.status) && order_ref_matches_run(order.order_ref, config.run_id)) return true;
  }
  return false;
}

}  // namespace zir
