#include "zir/broker/protective_reconciler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "common/log/log.h"
#include "zir/broker/number_rules.h"
#include "zir/broker/order_tag.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

constexpr double kTol = kReconcilerQtyTolerance;
constexpr double kDefaultIncrement = 0.01;

bool is_protective(OrderRole role) noexcept { return role == OrderRole::TakeProfit || role == OrderRole::StopLoss; }

// +1 long, -1 short, 0 flat (a position that is not a number counts as flat).
int position_sign(double position) noexcept {
  if (position > kTol) return 1;
  if (position < -kTol) return -1;
  return 0;
}

std::optional<RestingLeg>& leg_of(PositionLedger& ledger, OrderRole role) {
  return role == OrderRole::TakeProfit ? ledger.tp : ledger.sl;
}

void clear_open_state(PositionLedger& ledger) {
  ledger.high_water.reset();
  ledger.entry_stops.clear();
}

// The exit side of a position of sign `sign` (not flat).
BrokerSide exit_side_of(int sign) noexcept { return sign > 0 ? BrokerSide::Sell : BrokerSide::Cover; }

// The position of sign `old_sign` closed or reversed: its legs still rest on
// its exit side, which they keep, so that a reconciliation replaces them
// rather than amending them to the other side.
void keep_leg_sides(PositionLedger& ledger, int old_sign) {
  if (old_sign == 0) return;
  for (std::optional<RestingLeg>* leg : {&ledger.tp, &ledger.sl}) {
    if (*leg && !(*leg)->side) (*leg)->side = exit_side_of(old_sign);
  }
}

// The shared fill arithmetic: signed quantity q at price p.
void apply_fill(PositionLedger& ledger, double q, double p) {
  if (!std::isfinite(q) || !(std::fabs(q) > kTol) || !valid_price(p)) return;
  const double old = ledger.filled_position;
  const double updated = old + q;
  if (!std::isfinite(updated)) return;
  const bool flat = std::fabs(updated) <= kTol;
  double avg = ledger.avg_price;
  if (std::fabs(old) <= kTol || (old > 0) == (q > 0)) {
    avg = flat ? 0 : (p * std::fabs(q) + std::fabs(old) * ledger.avg_price) / std::fabs(updated);
    if (!std::isfinite(avg)) return;
  } else if (flat || (updated > 0) != (old > 0)) {
    avg = flat ? 0 : p;
    clear_open_state(ledger);
    keep_leg_sides(ledger, old > 0 ? 1 : -1);
  }
  ledger.avg_price = avg;
  ledger.filled_position = flat ? 0 : updated;
  if (flat) clear_open_state(ledger);
}

// Orders go to brokers in whole units only: a holding that is not whole
// (after a reverse split, say) is protected by the whole units within it,
// never by more than it holds.
double whole_units(double qty) noexcept {
  const double nearest = std::round(qty);
  return std::fabs(qty - nearest) <= kTol ? nearest : std::floor(qty);
}

// Why a protective order with these values could not pass the broker's
// checks, or nothing when it can.
std::optional<std::string_view> unplaceable(BrokerOrderType order_type, const std::optional<double>& price,
                                            const std::optional<TrailSpec>& trail, double qty) {
  if ((price && !std::isfinite(*price)) || (trail && !trail->all_finite())) return "its price or trail is not finite";
  const bool needs_price = order_type == BrokerOrderType::Limit || order_type == BrokerOrderType::Stop ||
                           order_type == BrokerOrderType::StopLimit;
  if (needs_price && !valid_price(price)) return "its price rounds to zero or below";
  const bool trails = order_type == BrokerOrderType::Trailing || order_type == BrokerOrderType::TrailingLimit;
  if (trails && !(trail && trail->value > 0)) return "its trailing distance is zero or below";
  if (!(qty >= 1)) return "less than one whole unit is held";
  return std::nullopt;
}

// A fill's signed quantity, or nothing when it cannot move a position.
std::optional<double> usable_signed_qty(const BrokerExecution& execution) {
  if (!execution.side || !std::isfinite(execution.qty) || std::fabs(execution.qty) <= kTol) return std::nullopt;
  return std::fabs(execution.qty) * side_sign(*execution.side);
}

// The fill order of rebuild_execution_positions: fills without a time first,
// then by time text; ties keep the given order.
std::vector<std::size_t> time_order(std::span<const BrokerExecution> executions) {
  std::vector<std::size_t> order(executions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& ta = executions[a].time;
    const auto& tb = executions[b].time;
    if (!ta || !tb) return !ta && tb;
    return *ta < *tb;
  });
  return order;
}

// The adoption key of an order id: a plain unsigned decimal number ranks by
// its value; any other id (the empty one included) ranks above every number.
struct AdoptionKey {
  bool non_numeric = true;
  std::uint64_t number = 0;
  std::string_view text;

  friend bool operator<(const AdoptionKey& a, const AdoptionKey& b) noexcept {
    return std::tie(a.non_numeric, a.number, a.text) < std::tie(b.non_numeric, b.number, b.text);
  }
};

AdoptionKey adoption_key(std::string_view id) noexcept {
  std::string_view digits = id;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits[0] >= '0' && digits[0] <= '9') {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size()) return AdoptionKey{false, number, {}};
  }
  return AdoptionKey{true, 0, id};
}

}  // namespace

ProtectiveReconciler ProtectiveReconciler::restore(const ProtectiveReconcilerState& state) {
  ProtectiveReconciler out;
  for (const LedgerEntry& entry : state.ledgers) {
    out.ledgers_.insert_or_assign(std::pair(entry.run_id, entry.ticker), entry.ledger);
  }
  for (const OrderIndexEntry& entry : state.order_index) {
    out.order_index_.insert_or_assign(entry.order_id, IndexTarget{entry.run_id, entry.ticker, entry.role});
  }
  return out;
}

ProtectiveReconcilerState ProtectiveReconciler::checkpoint() const {
  ProtectiveReconcilerState state;
  state.ledgers.reserve(ledgers_.size());
  for (const auto& [key, ledger] : ledgers_) state.ledgers.push_back(LedgerEntry{key.first, key.second, ledger});
  state.order_index.reserve(order_index_.size());
  for (const auto& [id, target] : order_index_) {
    state.order_index.push_back(OrderIndexEntry{id, target.run_id, target.ticker, target.role});
  }
  return state;
}

PositionLedger& ProtectiveReconciler::ledger_at(std::string_view run_id, std::string_view ticker_text) {
  const auto key = std::pair(run_id, ticker_text);
  auto found = ledgers_.lower_bound(key);
  if (found != ledgers_.end() && !ledgers_.key_comp()(key, found->first)) return found->second;
  return ledgers_.emplace_hint(found, std::pair(std::string(run_id), std::string(ticker_text)), PositionLedger{})
      ->second;
}

PositionLedger* ProtectiveReconciler::find_ledger(std::string_view run_id, std::string_view ticker_text) {
  const auto found = ledgers_.find(std::pair(run_id, ticker_text));
  return found == ledgers_.end() ? nullptr : &found->second;
}

ProtectiveReconciler::LedgerMap::iterator ProtectiveReconciler::run_begin(std::string_view run_id) {
  return ledgers_.lower_bound(std::pair(run_id, std::string_view()));
}

ProtectiveReconciler::LedgerMap::const_iterator ProtectiveReconciler::run_begin(std::string_view run_id) const {
  return ledgers_.lower_bound(std::pair(run_id, std::string_view()));
}

const PositionLedger* ProtectiveReconciler::ledger_for_key(std::string_view run_id,
                                                           std::string_view ticker_text) const {
  const auto found = ledgers_.find(std::pair(run_id, ticker_text));
  return found == ledgers_.end() ? nullptr : &found->second;
}

const PositionLedger* ProtectiveReconciler::ledger(std::string_view run_id, const Ticker& ticker) const {
  return ledger_for_key(run_id, ticker.to_string());
}

std::optional<OrderAttribution> ProtectiveReconciler::attribute(const BrokerExecution& execution) const {
  if (execution.order_ref) {
    if (std::optional<OrderTag> tag = parse_order_tag(*execution.order_ref)) {
      return OrderAttribution{std::move(tag->run_id), std::move(tag->ticker), tag->role};
    }
  }
  return attribute(execution, nullptr);
}

std::optional<OrderAttribution> ProtectiveReconciler::attribute(const BrokerExecution& execution,
                                                                const OrderTag* tag) const {
  if (tag != nullptr) return OrderAttribution{tag->run_id, tag->ticker, tag->role};
  const auto found = order_index_.find(execution.order_id);
  if (found == order_index_.end()) return std::nullopt;
  return OrderAttribution{found->second.run_id, found->second.ticker, found->second.role};
}

std::optional<OrderAttribution> ProtectiveReconciler::ingest_execution(const BrokerExecution& execution) {
  std::optional<OrderAttribution> attribution = attribute(execution);
  if (!attribution || !ingest_attributed_execution(execution, *attribution)) return std::nullopt;
  return attribution;
}

bool ProtectiveReconciler::ingest_attributed_execution(const BrokerExecution& execution,
                                                       const OrderAttribution& attribution) {
  const std::optional<double> q = usable_signed_qty(execution);
  if (!q) return false;
  apply_fill(ledger_at(attribution.run_id, attribution.ticker), *q, execution.price);
  return true;
}

void ProtectiveReconciler::rebuild_execution_positions(std::string_view run_id,
                                                       std::span<const BrokerExecution> executions) {
  std::map<std::string, PositionLedger, std::less<>> rebuilt;
  for (const std::size_t i : time_order(executions)) {
    const BrokerExecution& execution = executions[i];
    std::optional<OrderAttribution> attribution = attribute(execution);
    if (!attribution || attribution->run_id != run_id) continue;
    const std::optional<double> q = usable_signed_qty(execution);
    if (!q) continue;
    apply_fill(rebuilt[std::move(attribution->ticker)], *q, execution.price);
  }
  for (auto it = run_begin(run_id); it != ledgers_.end() && it->first.first == run_id; ++it) {
    PositionLedger& ledger = it->second;
    double position = 0;
    double avg = 0;
    if (const auto found = rebuilt.find(it->first.second); found != rebuilt.end()) {
      position = found->second.filled_position;
      avg = found->second.avg_price;
      rebuilt.erase(found);
    }
    if (position_sign(position) == 0 || position_sign(position) != position_sign(ledger.filled_position)) {
      clear_open_state(ledger);
      keep_leg_sides(ledger, position_sign(ledger.filled_position));
    }
    ledger.filled_position = position;
    ledger.avg_price = avg;
  }
  for (auto& [ticker, fresh] : rebuilt) {
    PositionLedger& ledger = ledger_at(run_id, ticker);
    ledger.filled_position = fresh.filled_position;
    ledger.avg_price = fresh.avg_price;
  }
}

void ProtectiveReconciler::observe_bar(std::string_view run_id, const Ticker& ticker, double bar_high,
                                       double bar_low) {
  PositionLedger* ledger = find_ledger(run_id, ticker.to_string());
  if (ledger == nullptr) return;
  const int sign = position_sign(ledger->filled_position);
  if (sign > 0 && valid_price(bar_high)) {
    ledger->high_water = ledger->high_water ? std::max(*ledger->high_water, bar_high) : bar_high;
  } else if (sign < 0 && valid_price(bar_low)) {
    ledger->high_water = ledger->high_water ? std::min(*ledger->high_water, bar_low) : bar_low;
  }
}

std::vector<StopSpec> ProtectiveReconciler::stops_held_from_entry(std::string_view run_id, const Ticker& ticker,
                                                                  std::span<const StopSpec> stops) {
  PositionLedger* ledger = find_ledger(run_id, ticker.to_string());
  if (ledger == nullptr || position_sign(ledger->filled_position) == 0) {
    return std::vector<StopSpec>(stops.begin(), stops.end());
  }
  const auto same_shape = [](const StopSpec& a, const StopSpec& b) {
    return a.stop_type == b.stop_type && a.mode == b.mode && a.volatile_ == b.volatile_;
  };
  if (!std::equal(stops.begin(), stops.end(), ledger->entry_stops.begin(), ledger->entry_stops.end(), same_shape)) {
    ledger->entry_stops.assign(stops.begin(), stops.end());
  }
  std::vector<StopSpec> out;
  out.reserve(stops.size());
  for (std::size_t i = 0; i < stops.size(); ++i) out.push_back(stops[i].volatile_ ? stops[i] : ledger->entry_stops[i]);
  return out;
}

std::vector<ProtectiveAction> ProtectiveReconciler::reconcile_with_price_increments(
    std::string_view run_id, const Ticker& ticker, const ProtectivePlan& plan, double tp_increment,
    double sl_increment) {
  PositionLedger& ledger = ledger_at(run_id, ticker.to_string());
  const double position = ledger.filled_position;
  const int sign = position_sign(position);
  const bool flat = sign == 0;
  const double target_qty = flat ? 0 : whole_units(std::fabs(position));
  const BrokerSide exit_side = exit_side_of(sign);

  std::vector<ProtectiveAction> actions;
  const auto reconcile_leg = [&](OrderRole role, const std::optional<ProtectiveLegPlan>& wanted_leg,
                                 double increment) {
    if (!valid_price(increment)) increment = kDefaultIncrement;
    std::optional<RestingLeg>& leg = leg_of(ledger, role);
    const bool wanted = wanted_leg && !flat;
    if (!wanted) {
      if (leg && leg->order_id) actions.push_back(ProtectiveAction{CancelProtective{role, *leg->order_id}});
      leg.reset();
      return;
    }
    // A leg left on the other side by a reversal cannot be amended across
    // (brokers refuse a change of side) and must not stay: a sell stop under
    // a short would double it. It is cancelled and placed again. So is a
    // native trailing order left by a position that closed: the broker
    // trails it from that position's extremes, which no amendment resets.
    const bool trails_natively =
        wanted_leg->order_type == BrokerOrderType::Trailing || wanted_leg->order_type == BrokerOrderType::TrailingLimit;
    if (leg && leg->side && (side_sign(*leg->side) != side_sign(exit_side) || trails_natively)) {
      if (leg->order_id) actions.push_back(ProtectiveAction{CancelProtective{role, *leg->order_id}});
      leg.reset();
    }
    // A leg with a recorded side on the exit side rests from a position that
    // closed since (one opened again on the same side now): its prices were
    // that position's, and holding the new stop to them could leave a stop
    // beyond the market that closes the new position at once.
    const bool left_by_closed_position = leg && leg->side;
    std::optional<double> price;
    if (wanted_leg->price) price = round_to_increment(*wanted_leg->price, increment);
    std::optional<TrailSpec> trail = wanted_leg->trail;
    if (trail && trail->kind == TrailKind::Amount) {
      trail->value = std::max(round_to_increment(trail->value, increment), increment);
      if (trail->limit_offset) trail->limit_offset = round_to_increment(*trail->limit_offset, increment);
    }
    const BrokerOrderType order_type = wanted_leg->order_type;
    // An order the broker would refuse (or a number that could not be
    // stored) is not asked for: the leg stays as it stands rather than
    // losing its protection, and the refusal would end the frontier.
    if (const std::optional<std::string_view> why = unplaceable(order_type, price, trail, target_qty)) {
      quenlor::log::warn(
          "protective order left as it stands: " + std::string(*why),
          {{"run_id", run_id}, {"ticker", ticker.to_string()}, {"role", order_role_code(role)}, {"qty", target_qty}});
      return;
    }
    const OrderReason reason = wanted_leg->reason ? *wanted_leg->reason
                               : role == OrderRole::TakeProfit ? OrderReason::ProfitTarget
                                                               : OrderReason::StopLoss;
    if (!leg) {
      actions.push_back(
          ProtectiveAction{PlaceProtective{role, reason, exit_side, target_qty, order_type, price, trail}});
      leg = RestingLeg{std::nullopt, target_qty, price};
      return;
    }
    if (role == OrderRole::StopLoss && leg->price && price && !left_by_closed_position) {
      price = sign > 0 ? std::max(*leg->price, *price) : std::min(*leg->price, *price);
    }
    const bool qty_changed = std::fabs(leg->qty - target_qty) > kTol;
    const bool price_changed =
        (!leg->price && price) || (leg->price && price && std::fabs(*leg->price - *price) >= increment / 2);
    if (!qty_changed && !price_changed) return;
    if (leg->order_id) {
      actions.push_back(ProtectiveAction{
          AmendProtective{role, reason, *leg->order_id, exit_side, target_qty, order_type, price, trail}});
    }
    leg = RestingLeg{leg->order_id, target_qty, price};
  };
  reconcile_leg(OrderRole::TakeProfit, plan.take_profit, tp_increment);
  reconcile_leg(OrderRole::StopLoss, plan.stop_loss, sl_increment);
  return actions;
}

void ProtectiveReconciler::apply_confirmed_action(std::string_view run_id, const Ticker& ticker,
                                                  const ProtectiveAction& action,
                                                  const std::optional<std::string>& broker_order_id) {
  if (!std::holds_alternative<PlaceProtective>(action.value) && !is_protective(action.role())) {
    throw InterpreterError::runtime("protective action role must be TakeProfit or StopLoss");
  }
  const std::string ticker_text = ticker.to_string();
  // Drops the leg of `role` when it has no id or exactly `order_id`.
  const auto drop_leg = [&](OrderRole role, const std::string& order_id) {
    PositionLedger* ledger = find_ledger(run_id, ticker_text);
    if (ledger == nullptr) return;
    std::optional<RestingLeg>& leg = leg_of(*ledger, role);
    if (leg && (!leg->order_id || *leg->order_id == order_id)) leg.reset();
  };
  if (const auto* place = std::get_if<PlaceProtective>(&action.value)) {
    if (broker_order_id) {
      register_resting_order_for_key(*broker_order_id, run_id, ticker_text, place->role, place->qty, place->price);
    }
  } else if (const auto* amend = std::get_if<AmendProtective>(&action.value)) {
    order_index_.erase(amend->order_id);
    if (broker_order_id) {
      register_resting_order_for_key(*broker_order_id, run_id, ticker_text, amend->role, amend->qty, amend->price);
    } else {
      drop_leg(amend->role, amend->order_id);
    }
  } else if (const auto* cancel = std::get_if<CancelProtective>(&action.value)) {
    order_index_.erase(cancel->order_id);
    drop_leg(cancel->role, cancel->order_id);
  }
}

void ProtectiveReconciler::hold_unconfirmed_place(std::string_view run_id, const Ticker& ticker,
                                                  const ProtectiveAction& action,
                                                  const std::optional<std::string>& broker_order_id) {
  const auto* place = std::get_if<PlaceProtective>(&action.value);
  if (place == nullptr || !is_protective(place->role)) return;
  const std::string ticker_text = ticker.to_string();
  if (broker_order_id) {
    register_resting_order_for_key(*broker_order_id, run_id, ticker_text, place->role, place->qty, place->price);
    return;
  }
  leg_of(ledger_at(run_id, ticker_text), place->role) = RestingLeg{std::nullopt, place->qty, place->price};
}

void ProtectiveReconciler::register_order(const std::string& order_id, std::string_view run_id,
                                          const Ticker& ticker, OrderRole role) {
  const std::string ticker_text = ticker.to_string();
  order_index_.insert_or_assign(order_id, IndexTarget{std::string(run_id), ticker_text, role});
  if (!is_protective(role)) return;
  std::optional<RestingLeg>& leg = leg_of(ledger_at(run_id, ticker_text), role);
  if (!leg) leg = RestingLeg{};
  leg->order_id = order_id;
  leg->side.reset();  // a new order, placed for the position as it is
}

void ProtectiveReconciler::register_resting_order(const std::string& order_id, std::string_view run_id,
                                                  const Ticker& ticker, OrderRole role, double qty,
                                                  std::optional<double> price) {
  register_resting_order_for_key(order_id, run_id, ticker.to_string(), role, qty, price);
}

void ProtectiveReconciler::register_resting_order_for_key(const std::string& order_id, std::string_view run_id,
                                                          std::string_view ticker_text, OrderRole role, double qty,
                                                          std::optional<double> price) {
  order_index_.insert_or_assign(order_id, IndexTarget{std::string(run_id), std::string(ticker_text), role});
  if (!is_protective(role)) return;
  std::optional<RestingLeg>& leg = leg_of(ledger_at(run_id, ticker_text), role);
  if (!leg) leg = RestingLeg{};
  leg->order_id = order_id;
  leg->side.reset();  // a new order, placed for the position as it is
  if (std::isfinite(qty) && qty >= 0) leg->qty = qty;
  leg->price = valid_price(price) ? price : std::nullopt;
}

std::optional<OrderRole> ProtectiveReconciler::forget_resting_order(const std::string& order_id) {
  const auto found = order_index_.find(order_id);
  if (found == order_index_.end()) return std::nullopt;
  const IndexTarget target = std::move(found->second);
  order_index_.erase(found);
  if (is_protective(target.role)) {
    if (PositionLedger* ledger = find_ledger(target.run_id, target.ticker)) {
      std::optional<RestingLeg>& leg = leg_of(*ledger, target.role);
      if (leg && leg->order_id == order_id) leg.reset();
    }
  }
  return target.role;
}

bool ProtectiveReconciler::refresh_resting_prices(std::string_view run_id, std::span<const BrokerOrder> open_orders) {
  if (open_orders.empty()) return false;
  // The first qualifying order of each id.
  std::unordered_map<std::string_view, const BrokerOrder*> by_id;
  for (const BrokerOrder& order : open_orders) {
    if (is_working_status(order.status) && order_ref_matches_run(order.order_ref, run_id)) {
      by_id.emplace(order.order_id, &order);
    }
  }
  bool changed = false;
  for (auto it = run_begin(run_id); it != ledgers_.end() && it->first.first == run_id; ++it) {
    for (std::optional<RestingLeg>* leg : {&it->second.tp, &it->second.sl}) {
      if (!*leg || !(*leg)->order_id) continue;
      const auto found = by_id.find(*(*leg)->order_id);
      if (found == by_id.end() || !valid_price(found->second->limit_price)) continue;
      const double reported = *found->second->limit_price;
      if (!(*leg)->price || std::fabs(*(*leg)->price - reported) > 1e-9) {
        (*leg)->price = reported;
        changed = true;
      }
    }
  }
  return changed;
}

std::vector<SurplusProtectiveOrder> ProtectiveReconciler::adopt_open_orders(
    std::string_view run_id, std::span<const BrokerOrder> open_orders) {
  // 1. The ids the run's legs rested under, then the legs go.
  std::map<std::pair<std::string, OrderRole>, std::string> remembered;
  for (auto it = run_begin(run_id); it != ledgers_.end() && it->first.first == run_id; ++it) {
    for (const OrderRole role : {OrderRole::TakeProfit, OrderRole::StopLoss}) {
      std::optional<RestingLeg>& leg = leg_of(it->second, role);
      if (leg && leg->order_id) remembered.emplace(std::pair(it->first.second, role), *leg->order_id);
      leg.reset();
    }
  }
  // 2. The legs' index entries go with them: the working ones come back
  // below. The run's other entries stay: an order that finished since the
  // last look may have fills still to be read, and a fill without a tag
  // (Futu's carry the order's own reference) is the run's only by its id.
  std::set<std::string_view> leg_ids;
  for (const auto& [key, id] : remembered) leg_ids.insert(id);
  std::erase_if(order_index_,
                [&](const auto& entry) { return entry.second.run_id == run_id && leg_ids.contains(entry.first); });

  // 3. The run's working, tagged orders: entries and exits indexed again,
  // protective ones grouped by (ticker, role) in order of first appearance.
  struct Group {
    std::string ticker;
    OrderRole role;
    std::vector<const BrokerOrder*> orders;
  };
  std::vector<Group> groups;
  for (const BrokerOrder& order : open_orders) {
    if (!order.order_ref || !is_working_status(order.status) || !order_ref_matches_run(order.order_ref, run_id)) {
      continue;
    }
    std::optional<OrderTag> tag = parse_order_tag(*order.order_ref);
    if (!tag) continue;
    if (!is_protective(tag->role)) {
      order_index_.insert_or_assign(order.order_id, IndexTarget{std::move(tag->run_id), std::move(tag->ticker), tag->role});
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return g.role == tag->role && g.ticker == tag->ticker; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{std::move(tag->ticker), tag->role, {}});
    group->orders.push_back(&order);
  }

  // 4-6. An order on the side the position does not exit by is no leg of it
  // (it would add to the position): surplus, bracket child or not. One
  // keeper per group among the others; the rest is surplus unless bracket
  // children.
  std::vector<SurplusProtectiveOrder> surplus;
  for (Group& group : groups) {
    const PositionLedger* ledger = find_ledger(run_id, group.ticker);
    const int sign = ledger == nullptr ? 0 : position_sign(ledger->filled_position);
    std::erase_if(group.orders, [&](const BrokerOrder* order) {
      if (sign == 0 || !order->side || side_sign(*order->side) == side_sign(exit_side_of(sign))) return false;
      surplus.push_back(SurplusProtectiveOrder{order->order_id, group.ticker, group.role, true});
      return true;
    });
    if (group.orders.empty()) continue;
    const BrokerOrder* keeper = nullptr;
    if (const auto found = remembered.find(std::pair(group.ticker, group.role)); found != remembered.end()) {
      for (const BrokerOrder* order : group.orders) {
        if (order->order_id == found->second) {
          keeper = order;
          break;
        }
      }
    }
    if (keeper == nullptr) {
      for (const BrokerOrder* order : group.orders) {
        if (keeper == nullptr || !(adoption_key(order->order_id) < adoption_key(keeper->order_id))) keeper = order;
      }
    }
    register_resting_order_for_key(keeper->order_id, run_id, group.ticker, group.role,
                                   std::max(keeper->qty - keeper->filled_qty, 0.0), keeper->limit_price);
    // Under an open position the keeper rests on its exit side (the others
    // went above) and protects it as it is; adopted while flat, it keeps its
    // side, so that the position opened next has it replaced or re-priced.
    if (sign == 0) leg_of(ledger_at(run_id, group.ticker), group.role)->side = keeper->side;
    if (order_is_bracket_child(*keeper)) continue;
    for (const BrokerOrder* order : group.orders) {
      if (order != keeper && !order_is_bracket_child(*order)) {
        surplus.push_back(SurplusProtectiveOrder{order->order_id, group.ticker, group.role});
      }
    }
  }
  return surplus;
}

bool ProtectiveReconciler::has_resting_protection(std::string_view run_id) const {
  for (auto it = run_begin(run_id); it != ledgers_.end() && it->first.first == run_id; ++it) {
    if ((it->second.tp && it->second.tp->order_id) || (it->second.sl && it->second.sl->order_id)) return true;
  }
  return false;
}

std::vector<OwnedPosition> ProtectiveReconciler::open_positions(std::string_view run_id) const {
  std::vector<OwnedPosition> out;
  // The map keeps a run's ledgers in byte order of their ticker texts.
  for (auto it = run_begin(run_id); it != ledgers_.end() && it->first.first == run_id; ++it) {
    if (position_sign(it->second.filled_position) != 0) {
      out.push_back(OwnedPosition{it->first.second, it->second.filled_position, it->second.avg_price});
    }
  }
  return out;
}

void ProtectiveReconciler::apply_corporate_action(std::string_view run_id, const CorporateAction& action) {
  const double f = action.factor;
  if (!std::isfinite(f) || !(f > 0)) return;
  PositionLedger* ledger = find_ledger(run_id, action.ticker.to_string());
  if (ledger == nullptr) return;
  const auto scale_qty = [f](double& qty) {
    if (std::isfinite(qty * f)) qty *= f;
  };
  const auto scale_price = [f](double& price) {
    if (valid_price(price) && std::isfinite(price / f)) price /= f;
  };
  scale_qty(ledger->filled_position);
  scale_price(ledger->avg_price);
  if (ledger->high_water) scale_price(*ledger->high_water);
  for (std::optional<RestingLeg>* leg : {&ledger->tp, &ledger->sl}) {
    if (!*leg) continue;
    scale_qty((*leg)->qty);
    if ((*leg)->price) scale_price(*(*leg)->price);
  }
  for (StopSpec& stop : ledger->entry_stops) {
    if (stop.mode == StopMode::StopModePoint) scale_price(stop.amount);
  }
}

}  // namespace zir
