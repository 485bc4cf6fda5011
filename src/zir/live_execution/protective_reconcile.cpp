// The protective orders of cached tickers kept in line with what the run
// holds, stop-loss revisions recorded durably around each broker call.
#include <cmath>
#include <limits>

#include "common/crash/crash_point.h"
#include "common/log/log.h"
#include "zir/live_execution/live_broker_side.h"

namespace zir {
namespace {

// Unavailable is kept apart from NotFetched so that a failed query is not repeated for every
// ticker of the same pass.
enum class Holdings { NotFetched, Known, Unavailable };

void write_checkpoint(LiveExecutionHandler& handler, const RuntimeCheckpointWriter& checkpoint) {
  handler.write_checkpoint(checkpoint);
}

// The stop information of a stop-loss action: its order id and price.
struct StopInfo {
  // Empty for a place, whose id is not known until the order has been sent.
  std::optional<std::string> order_id;
  std::optional<double> price;
};
std::optional<StopInfo> stop_info(const ProtectiveAction& action) {
  if (action.role() != OrderRole::StopLoss) return std::nullopt;
  if (const auto* place = std::get_if<PlaceProtective>(&action.value)) return StopInfo{std::nullopt, place->price};
  if (const auto* amend = std::get_if<AmendProtective>(&action.value)) return StopInfo{amend->order_id, amend->price};
  return StopInfo{std::get<CancelProtective>(action.value).order_id, std::nullopt};
}

// Same session: the held revision; another session: one more (saturating);
// none held: 1.
std::uint32_t next_revision(const std::map<std::string, StopRevisionCheckpoint>& revisions, const std::string& key,
                            const SessionKey& session) {
  const auto held = revisions.find(key);
  if (held == revisions.end()) return 1;
  // A second stop change in the same session therefore gets the same intent id and replaces the
  // first record. Held at revision 3, the same session stays at 3 and another one gets 4.
  if (held->second.source_session == session) return held->second.revision;
  const std::uint32_t revision = held->second.revision;
  return revision == std::numeric_limits<std::uint32_t>::max() ? revision : revision + 1;
}

// A fresh reconciler from the handler's, sized to `backed` for the ticker
// when the broker backs less than the run's ledger.
ProtectiveReconciler working_copy(const ProtectiveReconciler& reconciler, std::string_view run_id,
                                  std::string_view key, std::optional<double> backed) {
  // Going through the checkpoint form yields an independent copy, so planning can change it freely
  // while the handler's reconciler stays as it was.
  ProtectiveReconcilerState state = reconciler.checkpoint();
  if (backed) {
    for (LedgerEntry& entry : state.ledgers) {
      if (entry.run_id == run_id && entry.ticker == key) entry.ledger.filled_position = *backed;
    }
  }
  return ProtectiveReconciler::restore(state);
}

}  // namespace

// For each cached ticker this settles the quantity to protect, derives the plan, lets a copy of
// the reconciler work out the actions, then sends, confirms and applies them one at a time. The
// result holds only confirmed actions; refused ones are left out. An error of unknown outcome ends
// the whole pass, so later tickers are not reached.
std::vector<ProtectiveAction> reconcile_cached_tickers_with_checkpoint(LiveExecutionHandler& handler,
                                                                       const Brokerage& broker,
                                                                       std::span<const std::string> ticker_keys,
                                                                       const std::optional<SessionKey>& session,
                                                                       const RuntimeCheckpointWriter& checkpoint) {
  const std::string run_id = handler.config.run_id;
  const bool live = handler.broker_live();
  std::vector<ProtectiveAction> result;
  Holdings holdings = Holdings::NotFetched;
  std::vector<BrokerPosition> positions;
  for (const std::string& key : ticker_keys) {
    const auto cached = handler.cached_protectives.find(key);
    if (cached == handler.cached_protectives.end()) continue;
    // Copied so that the ticker reference stays valid whatever happens to the cache further down.
    const CachedProtectiveSpec spec = cached->second;
    const Ticker& ticker = spec.ticker;
    // Must come before the ledger is read, so that the figures and legs below no longer include
    // dead paper orders.
    if (!live) handler.forget_dead_paper_protectives(ticker);

    double qty = 0;
    double avg_price = 0;
    double reference = 0;
    if (const PositionLedger* ledger = handler.reconciler.ledger(run_id, ticker)) {
      qty = ledger->filled_position;
      avg_price = ledger->avg_price;
      reference = ledger->high_water.value_or(ledger->avg_price);
    }

    std::optional<double> backed_qty;
    if (live && std::abs(qty) > kQtyEpsilon) {
      // Holdings are fetched at most once per call, and only when a live ticker has a position. If
      // the query fails, the ledger's quantity is used for all tickers.
      if (holdings == Holdings::NotFetched) {
        try {
          positions = broker.get_account_holdings();
          holdings = Holdings::Known;
        } catch (const std::exception& error) {
          quenlor::log::warn(
              std::string("cannot verify broker holdings before planning protection; following the run ledger: ") +
                  error.what(),
              {{"run_id", run_id}});
          holdings = Holdings::Unavailable;
        }
      }
      if (holdings == Holdings::Known) {
        const double backed = ledger_qty_backed_by_broker(positions, ticker, qty);
        // With a ledger of 100 of which 60 is backed, both the plan and the working copy use 60.
        // The ledger itself is not changed.
        if (std::abs(backed - qty) > kQtyEpsilon) {
          const auto warned = handler.ledger_excess_warnings.find(key);
          // Warns once per ledger quantity: the same excess stays quiet at the next pass, a
          // changed ledger quantity warns again, and a match clears the memory.
          if (warned == handler.ledger_excess_warnings.end() || warned->second != qty) {
            quenlor::log::warn(
                "run ledger exceeds the broker's same-side holding (closed outside the run?); protecting only what "
                "the broker holds",
                {{"run_id", run_id}, {"ticker", key}, {"ledger", qty}, {"backed_by_broker", backed}});
            handler.ledger_excess_warnings[key] = qty;
          }
          qty = backed;
          backed_qty = backed;
        } else {
          handler.ledger_excess_warnings.erase(key);
        }
      }
    }
    // Tested after the broker check, so a position closed outside the run counts as flat although
    // the ledger still shows it.
    const bool flat = std::abs(qty) <= kQtyEpsilon;

    if (const auto bracket = handler.pending_brackets.find(key); bracket != handler.pending_brackets.end() &&
                                                                 bracket->second.broker_managed_children &&
                                                                 bracket->second.activated) {
      // A bracket whose children were all refused (their ids dropped when
      // the broker answered) protects nothing: kept, it would leave the
      // position bare at every frontier.
      const bool childless = !bracket->second.take_profit_order_id && !bracket->second.stop_loss_order_id;
      if (flat || childless) {
        handler.pending_brackets.erase(bracket);
      } else {
        const PositionLedger* ledger = handler.reconciler.ledger(run_id, ticker);
        // A leg with an order id means the run has an order of its own resting, which still has to
        // be kept in line, so the ticker is not skipped.
        const bool resting = ledger != nullptr && ((ledger->tp && ledger->tp->order_id) ||
                                                   (ledger->sl && ledger->sl->order_id));
        if (!resting) continue;  // the broker's own bracket children protect the position
      }
    }

    ProtectivePlan plan;
    if (!flat) {
      const std::vector<StopSpec> held = handler.reconciler.stops_held_from_entry(run_id, ticker, spec.stops);
      // A flat ticker skips this and keeps a plan without legs. Otherwise the average price and
      // the high water are passed separately, so the two can differ once the price has moved.
      plan = derive_protective_plan(held, qty < 0, avg_price, reference);
    }
    // Without a link between the orders both legs could fill and turn the position around, so the
    // stop-loss is kept and the take-profit dropped. A lone take-profit stays.
    if (live && !broker.supports_protective_oca() && plan.take_profit && plan.stop_loss) plan.take_profit.reset();
    const ProtectiveIncrements increments = protective_price_increments(broker, ticker, plan);
    // Actions are worked out on a copy because the handler's reconciler may only advance once the
    // broker has confirmed them.
    ProtectiveReconciler copy = working_copy(handler.reconciler, run_id, key, backed_qty);
    const std::vector<ProtectiveAction> actions =
        copy.reconcile_with_price_increments(run_id, ticker, plan, increments.take_profit, increments.stop_loss);

    const std::string revision_key = stop_revision_key(key);
    bool revision_recorded = false;
    std::vector<ProtectiveAction> carried;
    for (const ProtectiveAction& action : actions) {
      std::optional<StopRevisionCheckpoint> previous;
      std::optional<std::pair<std::string, std::uint32_t>> recorded;  // intent id, revision
      // Without a session no revision is recorded, and the checkpoint steps tied to one are
      // skipped.
      const std::optional<StopInfo> stop = session ? stop_info(action) : std::nullopt;
      if (stop) {
        if (const auto held = handler.stop_revisions.find(revision_key); held != handler.stop_revisions.end()) {
          // Kept so that a refusal can put the earlier record back.
          previous = held->second;
        }
        // Stays true even if the action is refused, so the block after the loop does not overwrite
        // the record that was put back.
        revision_recorded = true;
        const std::uint32_t revision = next_revision(handler.stop_revisions, revision_key, *session);
        // Stored with its action and unacknowledged, so that after a crash pending_stop_revisions
        // can find it and the broker's orders can be compared with it.
        StopRevisionCheckpoint record;
        record.intent_id = stop_revision_intent_id(run_id, key, *session, revision);
        record.broker_order_id = stop->order_id;
        record.role = OrderRole::StopLoss;
        record.source_session = *session;
        record.revision = revision;
        record.stop_price = stop->price;
        record.action = action;
        record.acknowledged = false;
        recorded.emplace(record.intent_id, revision);
        handler.stop_revisions.insert_or_assign(revision_key, std::move(record));
        write_checkpoint(handler, checkpoint);
        handler.flush_checkpoint(checkpoint);  // the revision is durable before its action goes
        QUENLOR_CRASH_POINT("stop.after_revision_write");
      }
      // Whether the record under the key is still the one written above.
      const auto still_ours = [&]() -> StopRevisionCheckpoint* {
        if (!recorded) return nullptr;
        // Looked up afresh on each use instead of keeping a pointer into the map, which an erase
        // would leave dangling.
        const auto held = handler.stop_revisions.find(revision_key);
        if (held == handler.stop_revisions.end() || held->second.intent_id != recorded->first ||
            held->second.revision != recorded->second) {
          return nullptr;
        }
        return &held->second;
      };

      // A place whose outcome is unknown may be working at the broker: the
      // leg is held as placed (and checkpointed) before the error goes on,
      // so that no later reconciliation sends it a second time; adoption of
      // the broker's orders by tag settles it.
      const auto hold_unknown_place = [&](const std::optional<std::string>& order_id) {
        // Only a live place can create an order the reconciler does not know of; an amend or a
        // cancel concerns an id it was planned from.
        if (!live || !std::holds_alternative<PlaceProtective>(action.value)) return;
        handler.reconciler.hold_unconfirmed_place(run_id, ticker, action, order_id);
        write_checkpoint(handler, checkpoint);
      };
      std::optional<std::string> realized;
      try {
        realized = realize_protective_action(handler, broker, ticker, action);
      } catch (const InterpreterError& error) {
        // Only an outright rejection proves that no order exists. Any other kind leaves the
        // outcome open, so the place is held and the error passed on.
        if (error.kind() != InterpreterError::Kind::BrokerOrderRejected) {
          hold_unknown_place(std::nullopt);
          throw;
        }
        if (recorded) {
          // The refused change never took effect, so the previous record stands again, or none if
          // there was none.
          if (previous) {
            handler.stop_revisions.insert_or_assign(revision_key, *previous);
          } else {
            handler.stop_revisions.erase(revision_key);
          }
          write_checkpoint(handler, checkpoint);
        }
        record_protective_refusal(handler, ticker, action, error);
        // The refused action is not applied to the reconciler, so the difference remains and a
        // later pass can plan it again.
        continue;
      }
      if (recorded) {
        // The id is saved before confirmation, so a crash in between leaves a record that names
        // its order. A cancel returns no id and keeps the one already recorded.
        if (StopRevisionCheckpoint* record = still_ours(); record != nullptr && realized) {
          record->broker_order_id = realized;
        }
        write_checkpoint(handler, checkpoint);
        QUENLOR_CRASH_POINT("stop.after_realize");
      }

      std::optional<std::string> confirmed;
      if (live) {
        try {
          confirmed = confirm_protective_action(run_id, broker, ticker, action, realized, handler.timings);
        } catch (const InterpreterError&) {
          // The id is known by now, so the held leg carries it, unlike a place that failed while
          // being sent.
          hold_unknown_place(realized);
          throw;
        }
      } else if (!std::holds_alternative<CancelProtective>(action.value)) {
        // The paper venue needs no snapshot; its order id is the confirmation. A cancel has none
        // and is applied without one.
        if (!realized) throw InterpreterError::runtime("paper protective action did not produce an order id");
        confirmed = realized;
      }
      // Only here does a successful action reach the handler's reconciler. The id is empty for a
      // cancel or for an order that filled at once.
      handler.reconciler.apply_confirmed_action(run_id, ticker, action, confirmed);
      if (recorded) {
        if (StopRevisionCheckpoint* record = still_ours()) {
          if (confirmed) record->broker_order_id = confirmed;
          // From here on pending_stop_revisions no longer returns the record.
          record->acknowledged = true;
        }
        write_checkpoint(handler, checkpoint);
      }
      carried.push_back(action);
    }

    // No stop action was planned, yet a stop may still rest from before. Its record is renewed
    // under the current session, acknowledged at once and without an action, because nothing was
    // sent.
    if (session && !revision_recorded) {
      const PositionLedger* ledger = handler.reconciler.ledger(run_id, ticker);
      if (ledger != nullptr && ledger->sl && ledger->sl->order_id) {
        const std::uint32_t revision = next_revision(handler.stop_revisions, revision_key, *session);
        StopRevisionCheckpoint record;
        record.intent_id = stop_revision_intent_id(run_id, key, *session, revision);
        record.broker_order_id = ledger->sl->order_id;
        record.role = OrderRole::StopLoss;
        record.source_session = *session;
        record.revision = revision;
        record.stop_price = ledger->sl->price;
        record.acknowledged = true;
        handler.stop_revisions.insert_or_assign(revision_key, std::move(record));
        write_checkpoint(handler, checkpoint);
      }
    }
    result.insert(result.end(), carried.begin(), carried.end());
  }
  return result;
}

std::vector<ProtectiveAction> reconcile_cached_tickers(LiveExecutionHandler& handler, const Brokerage& broker,
                                                       const std::set<std::string>& ticker_keys) {
  // The set hands over its keys sorted and without duplicates. Without a session this path records
  // no stop revisions.
  const std::vector<std::string> keys(ticker_keys.begin(), ticker_keys.end());
  return reconcile_cached_tickers_with_checkpoint(handler, broker, keys, std::nullopt, {});
}

}  // namespace zir
