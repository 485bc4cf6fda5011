// Moving a run's working stop-loss by hand: only ever closer to the market,
// never through it, never a stop that trails by itself.
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/float_text.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_broker_side.h"

namespace zir {

namespace {

// Joins the code and the text as "CODE: text" in one runtime error. Because it never returns, the
// checks that call it can dereference the iterator, pointer or optional they tested straight
// afterwards.
[[noreturn]] void refuse(std::string_view code, std::string_view text) {
  throw InterpreterError::runtime(std::string(code) + ": " + std::string(text));
}

std::string price_text(double value) {
  std::string text;
  quenlor::append_plain_float_text(text, value);
  return text;
}

// Halves away from zero, then to eight decimals, as the venue's ticks are.
double round_to_increment(double price, double increment) {
  // The inner round picks the nearest whole number of increments and the outer one removes binary
  // residue: 101.237 at 0.05 is 2024.74 steps, becomes 2025, and gives 101.25. The increment must
  // be above zero, which the caller ensures before calling.
  return std::round(increment * std::round(price / increment) * 100000000.0) / 100000000.0;
}

}  // namespace

// Runs in a fixed order: validate, record the revision, send, confirm, update the ledger. The
// refusals up to STOP_THROUGH_MARKET all come before stop_revisions is touched or anything is
// sent, so a refused price leaves no revision behind.
ManualStopUpdate LiveExecutionHandler::tighten_stop_manually(const Brokerage& broker, std::string_view ticker_key,
                                                             double requested, std::span<const double> market_prices,
                                                             const CheckpointCallback& write_ahead) {
  const std::string key(ticker_key);
  // The finiteness test is needed besides the sign test, since a NaN compares false with zero and
  // would pass as positive.
  if (!std::isfinite(requested) || requested <= 0) {
    refuse("STOP_NOT_ADJUSTABLE", "the stop price must be a positive number");
  }
  const auto spec = cached_protectives.find(key);
  if (spec == cached_protectives.end()) refuse("STOP_NOT_ADJUSTABLE", "the strategy has no stop on " + key);
  const Ticker ticker = spec->second.ticker;

  const bool at_broker = broker_live();
  std::vector<BrokerOrder> open_orders;
  if (at_broker) {
    // One read of the open orders serves both the price refresh here and the search for the stop
    // order further down. The refresh comes before the ledger is looked up, so the working price
    // is read after it.
    open_orders = broker.get_open_orders();
    reconciler.refresh_resting_prices(config.run_id, open_orders);
  }
  const PositionLedger* ledger = reconciler.ledger(config.run_id, ticker);
  if (ledger == nullptr || std::fabs(ledger->filled_position) <= 1e-6) {
    refuse("STOP_NOT_ADJUSTABLE", "no open position on " + key);
  }
  if (!ledger->sl || !ledger->sl->order_id) refuse("STOP_NOT_ADJUSTABLE", "no working stop order on " + key);
  if (!ledger->sl->price) refuse("STOP_NOT_ADJUSTABLE", "the working stop has no fixed trigger price");
  // Copied out of the ledger so that the log line and the result can still give the price from
  // before the move once the confirmed action has been applied.
  const double working = *ledger->sl->price;
  const std::string order_id = *ledger->sl->order_id;
  const double position = ledger->filled_position;
  // The amendment keeps the stop's own size when it has one: a stop for 60 on a position of -100
  // stays at 60, while a recorded size of 0 falls back to the full 100.
  const double qty = ledger->sl->qty > 0 ? ledger->sl->qty : std::fabs(position);

  std::optional<OrderReason> reason;
  if (at_broker) {
    const BrokerOrder* found = nullptr;
    for (const BrokerOrder& order : open_orders) {
      // The id in the ledger is not enough at a broker; the order must also be in the list just
      // read, with a working status.
      if (order.order_id == order_id && is_working_status(order.status)) {
        found = &order;
        break;
      }
    }
    if (found == nullptr) refuse("STOP_NOT_ADJUSTABLE", "the stop order is no longer working at the broker");
    if (broker_order_is_native_trailing(*found)) {
      throw InterpreterError::runtime(std::string(kStopNotAdjustable));
    }
    reason = found->reason;
  } else {
    const PaperOrder* order = paper_venue.order(order_id);
    if (order == nullptr) refuse("STOP_NOT_ADJUSTABLE", "the stop order is no longer working");
    if (order->request.order_type == BrokerOrderType::Trailing) {
      throw InterpreterError::runtime(std::string(kStopNotAdjustable));
    }
    reason = order->request.reason;
  }

  double increment = instrument_price_increment(broker, ticker, requested);
  // A tick that is zero, negative or not finite would break the division in the rounding and the
  // half-tick comparisons below, so one cent stands in for it.
  if (!std::isfinite(increment) || increment <= 0) increment = 0.01;
  // Rounded before the two price checks, so that they judge the price that will be sent and not
  // the one that was typed.
  const double stop = round_to_increment(requested, increment);
  const bool long_position = position > 0;
  // Half a tick of slack keeps floating-point noise from passing as a move. For a long with the
  // stop at 95.00 and a tick of 0.05, a request of 95.02 rounds to 95.00 and is refused, while
  // 95.05 exceeds 95.025 and passes. A short is the mirror image.
  const bool tighter = long_position ? stop > working + increment / 2 : stop < working - increment / 2;
  if (!tighter) {
    throw InterpreterError::runtime("STOP_LOOSEN_REJECTED: a stop can only be tightened by hand; " + price_text(stop) +
                                    " is not closer to the market than the working " + price_text(working));
  }
  for (const double market : market_prices) {
    // Unusable market prices are passed over, so when none is usable the through-the-market check
    // refuses nothing.
    if (!std::isfinite(market) || market <= 0) continue;
    // A stop equal to the last price counts as through it. For a long with the market at 100.00
    // and a tick of 0.05, 100.00 is above 99.975 and refused, while 99.95 passes; for a short the
    // nearest accepted stop is 100.05.
    if (long_position ? stop > market - increment / 2 : stop < market + increment / 2) {
      throw InterpreterError::runtime("STOP_THROUGH_MARKET: a stop at " + price_text(stop) +
                                      " is through the last price " + price_text(market) + " and would trigger at once");
    }
  }

  AmendProtective amend;
  amend.role = OrderRole::StopLoss;
  // The amended order keeps the reason found on the working one; the plain stop-loss reason is
  // used only when that order has none.
  amend.reason = reason.value_or(OrderReason::StopLoss);
  amend.order_id = order_id;
  amend.side = long_position ? BrokerSide::Sell : BrokerSide::Cover;
  amend.qty = qty;
  amend.order_type = BrokerOrderType::Stop;
  amend.price = stop;
  const ProtectiveAction action{amend};

  // At a broker the amendment is recorded first, as an unacknowledged stop
  // revision: a crash after the broker took it and before the caller stored
  // the outcome leaves the record the next frontier settles against the
  // broker's open orders (confirmed when the moved stop is there, amended
  // once more when it is not).
  const std::string revision_key = stop_revision_key(key);
  std::optional<StopRevisionCheckpoint> previous;
  std::optional<std::pair<std::string, std::uint32_t>> recorded;  // intent id, revision
  // Without a callback nothing is recorded. The lambda still_recorded then returns null and the
  // revision bookkeeping further down is skipped.
  if (at_broker && write_ahead) {
    // The record's session: the ticker's last revision's, else the run's
    // latest, else the day of the run's market time (or of now).
    SessionKey session;
    session.trading_date = std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(last_market_time.value_or(utc_clock_now())));
    if (const auto held = stop_revisions.find(revision_key); held != stop_revisions.end()) {
      previous = held->second;
      session = held->second.source_session;
    } else if (!fired_edge_keys.empty()) {
      session = std::max_element(fired_edge_keys.begin(), fired_edge_keys.end(),
                                 [](const EdgeDedupeKey& a, const EdgeDedupeKey& b) { return a.session < b.session; })
                    ->session;
    }
    StopRevisionCheckpoint record;
    // Revisions start at 1 and go up by one, so 7 is followed by 8. At the largest 32-bit value
    // the number stays where it is instead of wrapping to 0.
    record.revision = previous && previous->revision < std::numeric_limits<std::uint32_t>::max()
                          ? previous->revision + 1
                          : (previous ? previous->revision : 1);
    // The id is built from the session and the revision, so both must be settled before this line.
    record.intent_id = stop_revision_intent_id(config.run_id, key, session, record.revision);
    record.broker_order_id = order_id;
    record.role = OrderRole::StopLoss;
    record.source_session = session;
    record.stop_price = stop;
    record.action = action;
    record.acknowledged = false;
    // The id and revision are copied before the record is moved into the map; they are the only
    // means of recognising it later.
    recorded.emplace(record.intent_id, record.revision);
    stop_revisions.insert_or_assign(revision_key, std::move(record));
    // The record is in the map before the state is taken for the checkpoint, and the write comes
    // before the send. If the callback throws, the method leaves with nothing sent.
    write_ahead(runtime_state());
  }
  // Looks the record up afresh on each use, because sending and confirming may replace or erase it
  // and a kept pointer could dangle. Both the intent id and the revision must match, so a newer
  // revision under the same key is not altered.
  const auto still_recorded = [&]() -> StopRevisionCheckpoint* {
    if (!recorded) return nullptr;
    const auto held = stop_revisions.find(revision_key);
    if (held == stop_revisions.end() || held->second.intent_id != recorded->first ||
        held->second.revision != recorded->second) {
      return nullptr;
    }
    return &held->second;
  };

  std::optional<std::string> sent;
  try {
    sent = realize_protective_action(*this, broker, ticker, action);
  } catch (const InterpreterError& error) {
    // A refusal changed nothing at the broker: the record goes, so that no
    // frontier carries the refused move out later. Any other failure leaves
    // the outcome unknown and the record for the broker to settle.
    if (error.kind() == InterpreterError::Kind::BrokerOrderRejected && still_recorded() != nullptr) {
      // An earlier revision is put back whole, with its own id, price and acknowledged flag. The
      // callback can be called here without a test, since a record exists only when one was given.
      if (previous) {
        stop_revisions.insert_or_assign(revision_key, *previous);
      } else {
        stop_revisions.erase(revision_key);
      }
      write_ahead(runtime_state());
    }
    throw;
  }
  // The id returned by the send is stored before the confirmation. If that throws, the record
  // stays unacknowledged but already names the order the send returned.
  if (StopRevisionCheckpoint* record = still_recorded(); record != nullptr && sent) record->broker_order_id = sent;
  // On paper there is no broker to ask, so the result of the send counts as the confirmation.
  const std::optional<std::string> confirmed =
      at_broker ? confirm_protective_action(config.run_id, broker, ticker, action, sent, timings)
                : sent;
  // The ledger learns of the new stop only after the confirmation; an exception above leaves this
  // step undone.
  reconciler.apply_confirmed_action(config.run_id, ticker, action, confirmed);
  if (StopRevisionCheckpoint* record = still_recorded()) {
    if (confirmed) record->broker_order_id = confirmed;
    // Set in memory only; no checkpoint is written after this point in the method, so storing the
    // acknowledged state is left to the caller.
    record->acknowledged = true;
  }
  quenlor::log::info("stop tightened by hand", {{"run_id", config.run_id},
                                                {"ticker", key},
                                                {"from", price_text(working)},
                                                {"to", price_text(stop)}});
  // When the confirmation gives no id, the order keeps the one it had before the move.
  return ManualStopUpdate{confirmed.value_or(order_id), working, stop};
}

}  // namespace zir
