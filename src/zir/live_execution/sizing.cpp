// Sizing a signal into shares and the run's position quantities.
#include <cmath>

#include "common/float_text.h"
#include "zir/accounting/money.h"
#include "zir/broker/order_tag.h"
#include "zir/capital/instrument.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/session_day.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

std::string plain(double value) {
  std::string text;
  quenlor::append_plain_float_text(text, value);
  return text;
}

// Remaining quantity of a working order, signed by its side.
double signed_remaining(const BrokerOrder& order) {
  // An order reported as filled beyond its quantity counts as nothing left, so its remainder can't
  // turn negative and flip the sign below.
  const double remaining = std::max(order.qty - order.filled_qty, 0.0);
  // The side is read without a check here, so callers must skip orders that have none, as
  // net_qty_for does.
  return side_sign(*order.side) < 0 ? -remaining : remaining;
}

}  // namespace

// Rounds down to whole units, then to whole lots; a lot size of 0 or 1 leaves the whole units as
// they are. With a lot of 100, 257.9 becomes 257 and then 200, while 99 becomes 0.
double round_to_lot(const Ticker& ticker, double qty) {
  double q = std::floor(qty);
  const std::uint64_t lot = Instrument::resolve(ticker).lot_size;
  if (lot >= 2) q = std::floor(q / static_cast<double>(lot)) * static_cast<double>(lot);
  return q;
}

// The sign of size_value is dropped, so the result carries no direction. Method 2 with size 10,
// capital 50000, price 20, and a point value and multiplier of 1 gives 5000 / 20 = 250, which a
// lot of 100 rounds to 200.
double calc_live_order_shares(const Ticker& ticker, std::int64_t method, double size_value, double price,
                              double allocated_capital, double current_qty, double multiplier) {
  // Price and multiplier are checked for every method, including those whose formula doesn't use
  // them.
  if (!std::isfinite(price) || price <= 0) {
    throw InterpreterError::runtime("live order sizing requires a finite positive close price");
  }
  if (!std::isfinite(multiplier) || multiplier <= 0) {
    throw InterpreterError::runtime("invalid PositionSizeMultiplier for live sizing: " + plain(multiplier));
  }
  const double v = std::fabs(size_value);
  double shares = 0;
  switch (method) {
    case 0: shares = 0; break;
    case 1: shares = multiplier * v / (price * contract_point_value(ticker)); break;
    case 2: shares = multiplier * (v / 100.0 * allocated_capital) / (price * contract_point_value(ticker)); break;
    // A percentage of what is already held, so neither price nor multiplier enters: 50 on a
    // position of -300 gives 150.
    case 3: shares = v / 100.0 * std::fabs(current_qty); break;
    case 4: shares = multiplier * v; break;
    default: throw InterpreterError::runtime("invalid ZIR position size method: " + std::to_string(method));
  }
  // A NaN, an infinity or a count past exact integers would reach the
  // broker as an order nobody asked for.
  constexpr double kLargestExactCount = 9007199254740992.0;  // 2^53
  if (!std::isfinite(shares) || shares > kLargestExactCount) {
    throw InterpreterError::runtime("live order sizing produced an unusable quantity: " + plain(shares));
  }
  return round_to_lot(ticker, shares);
}

// With a live broker the quantity starts from the run's own ledger and is matched against the
// broker's positions; a ticker without a ledger counts as 0. Otherwise the snapshot's positions
// are summed.
double LiveExecutionHandler::current_qty_for(std::span<const BrokerPosition> positions, const Ticker& ticker) const {
  if (broker_live()) {
    const PositionLedger* ledger = reconciler.ledger(config.run_id, ticker);
    return ledger_qty_backed_by_broker(positions, ticker, ledger ? ledger->filled_position : 0.0);
  }
  const std::string key = ticker.to_string();
  double sum = 0;
  for (const BrokerPosition& position : positions) {
    if (position.ticker.to_string() != key) continue;
    // Only this policy separates runs; under any other, all positions in the ticker add up,
    // whichever run they belong to.
    if (config.reconciliation_policy == ReconciliationPolicy::IgnoreAndIsolate &&
        !order_ref_matches_run(position.run_id, config.run_id)) {
      continue;
    }
    sum += position.qty;
  }
  return sum;
}

// Whether an order of the snapshot counts for this run's position sums.
bool LiveExecutionHandler::owned_by_run_scope(const BrokerOrder& order) const {
  if (broker_live()) {
    if (!order.order_ref) return false;
    const auto tag = parse_order_tag(*order.order_ref);
    // Entries and exits are the only roles that count, so a working order of another role does not
    // shift the net quantity.
    return tag && tag->run_id == config.run_id && (tag->role == OrderRole::Entry || tag->role == OrderRole::Exit);
  }
  if (config.reconciliation_policy == ReconciliationPolicy::IgnoreAndIsolate) {
    return order_ref_matches_run(order.order_ref, config.run_id);
  }
  return true;
}

// The position as it would stand if the counted working orders filled completely. Holding 100 with
// a sell of 150 that has 50 filled gives 100 - 100 = 0.
double LiveExecutionHandler::net_qty_for(const BrokerAccountSnapshot& snapshot, const Ticker& ticker) const {
  double net = current_qty_for(snapshot.positions, ticker);
  for (const BrokerOrder& order : snapshot.open_orders) {
    if (!order.side || !is_working_status(order.status) || !order_is_for_instrument(order, ticker)) continue;
    if (!owned_by_run_scope(order)) continue;
    net += signed_remaining(order);
  }
  if (!broker_live()) {
    if (const auto it = paper_positions.find(ticker); it != paper_positions.end()) net += it->second.qty;
  }
  return net;
}

// What a Sell or Cover may still close after working exits, signed like the position. Long 100
// with an exit sell of 60, 20 of it filled, leaves 100 - 40 = 60; the mirrored short leaves -60.
double LiveExecutionHandler::reducible_qty_for(const BrokerAccountSnapshot& snapshot, const Ticker& ticker,
                                               BrokerSide side) const {
  double b = current_qty_for(snapshot.positions, ticker);
  if (!broker_live()) {
    if (const auto it = paper_positions.find(ticker); it != paper_positions.end()) b += it->second.qty;
  }
  // Sell needs a long position and Cover a short one; a flat position or any other side yields 0.
  if (!((side == BrokerSide::Sell && b > 0) || (side == BrokerSide::Cover && b < 0))) return 0;
  const bool every_run = !broker_live() && config.reconciliation_policy != ReconciliationPolicy::IgnoreAndIsolate;
  double working = 0;
  for (const BrokerOrder& order : snapshot.open_orders) {
    if (!order.side || !is_working_status(order.status) || !order_is_for_instrument(order, ticker)) continue;
    const bool sell_side = side_sign(*order.side) < 0;
    if (sell_side != (side == BrokerSide::Sell)) continue;
    if (!order.order_ref) continue;
    const auto tag = parse_order_tag(*order.order_ref);
    // Only tagged exits use up the position. An order without a readable tag is skipped even when
    // every run's exits count.
    if (!tag || tag->role != OrderRole::Exit) continue;
    if (!every_run && tag->run_id != config.run_id) continue;
    working += std::max(order.qty - order.filled_qty, 0.0);
  }
  const double left = std::max(std::fabs(b) - working, 0.0);
  return b > 0 ? left : -left;
}

// The given tickers take precedence over those the frontier updated; with neither there is no
// session to name, hence no key.
std::optional<std::int64_t> frontier_session_key(std::span<const Ticker> tickers, const LiveFrontier& frontier) {
  std::vector<Ticker> chosen(tickers.begin(), tickers.end());
  if (chosen.empty()) {
    for (const LiveTickerUpdate& update : frontier.updates) chosen.push_back(update.ticker);
  }
  if (chosen.empty()) return std::nullopt;
  bool futures = false;
  for (const Ticker& ticker : chosen) futures = futures || ticker.is_futures();
  // The order of the tickers matters: the first decides the time zone for the whole set, whereas a
  // single futures ticker anywhere turns on the futures flag.
  const std::string zone = infer_market_timezone(chosen.front(), std::nullopt);
  return session_day_key_with(zone, futures, frontier.timestamp);
}

}  // namespace zir
