// The bracket a planned entry carries and the increments its protective
// prices are rounded to.
#include <cmath>

#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

// Also rejects NaN and infinity, which a plain comparison with zero would only partly catch.
bool positive(double price) { return std::isfinite(price) && price > 0; }

}  // namespace

// Plans the protection sent along with an entry, before any fill price exists. A usable limit
// price serves as the expected fill; otherwise the frontier's close does, or the last mark when
// the ticker has no update. No result means the entry goes without a bracket.
std::optional<ProtectivePlan> LiveExecutionHandler::bracket_plan_for_planned(const LiveFrontier& frontier,
                                                                             const PlannedLiveOrder& planned) const {
  const OrderRequest& request = planned.request;
  if (request.role != OrderRole::Entry) return std::nullopt;
  const bool is_short = side_sign(request.side) < 0;
  const std::optional<double> limit =
      request.limit_price && positive(*request.limit_price) ? request.limit_price : std::nullopt;
  std::optional<double> reference;
  std::vector<StopSpec> stops;
  const LiveTickerUpdate* update = nullptr;
  for (const LiveTickerUpdate& u : frontier.updates) {
    // There is no break, so the last update for the ticker wins.
    if (u.ticker == request.ticker) update = &u;
  }
  if (update) {
    // The frontier's own signal decides; without stop settings, no bracket.
    if (!update->signals || update->signals->stops.empty()) return std::nullopt;
    stops = update->signals->stops;
    reference = limit ? limit : std::optional<double>(update->signals->close);
  } else {
    const auto cached = cached_protectives.find(request.ticker.to_string());
    if (cached == cached_protectives.end() || cached->second.stops.empty()) return std::nullopt;
    stops = cached->second.stops;
    if (limit) {
      reference = limit;
    } else if (const auto mark = last_marks.find(request.ticker.to_string()); mark != last_marks.end()) {
      reference = mark->second;
    }
  }
  if (!reference || !positive(*reference)) return std::nullopt;
  // The reference stands in for both the average price and the high water, since nothing has been
  // filled yet.
  ProtectivePlan plan = derive_protective_plan(stops, is_short, *reference, *reference);
  if (!plan.take_profit && !plan.stop_loss) return std::nullopt;
  return plan;
}

ProtectiveIncrements protective_price_increments(const Brokerage& broker, const Ticker& ticker,
                                                 const ProtectivePlan& plan) {
  const auto for_price = [&](const std::optional<ProtectiveLegPlan>& leg) {
    // A leg without a usable price is not rounded later, so the broker is not asked and a fixed
    // default is returned.
    if (!leg || !leg->price || !positive(*leg->price)) return 0.01;
    return instrument_price_increment(broker, ticker, *leg->price);
  };
  return ProtectiveIncrements{for_price(plan.take_profit), for_price(plan.stop_loss)};
}

void normalize_protective_plan_prices(ProtectivePlan& plan, double take_profit_increment, double stop_loss_increment) {
  const auto round_leg = [](std::optional<ProtectiveLegPlan>& leg, double increment) {
    if (!leg || !leg->price || !positive(increment)) return;
    // Rounds to the nearest step, up or down whatever the side: 101.337 with a step of 0.05 is
    // 2026.74 steps, becomes 2027 and gives 101.35.
    leg->price = increment * std::round(*leg->price / increment);
  };
  round_leg(plan.take_profit, take_profit_increment);
  round_leg(plan.stop_loss, stop_loss_increment);
}

}  // namespace zir
