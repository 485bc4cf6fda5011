/*
 * Turns a position's stop settings into the protective legs it should have, ties an entry order to
 * its legs, and reads parent and group ids back from the broker's raw record. A plan from
 * derive_protective_plan has the type that plan_bracket takes for a new entry and
 * ProtectiveReconciler takes for a position already held. The functions share no state and place
 * no orders: results depend on the arguments alone, so run and ticker are enough to work out a
 * position's group name again.
 */
#include "zir/broker/protective_plan.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/codec/json_value_codec.h"
#include "common/fnv1a.h"
#include "zir/broker/order_tag.h"

namespace zir {
namespace {

// A zero byte between the parts: XOR with 0x00 is a no-op, so only the multiply.
std::uint64_t fnv1a_zero(std::uint64_t hash) noexcept { return hash * quenlor::kFnv1a64Prime; }

// Tested before level is called, since a later take-profit entry in another mode would otherwise
// overwrite a level already found with nothing.
bool counted_mode(StopMode mode) noexcept { return mode == StopMode::StopModePercent || mode == StopMode::StopModePoint; }

// The level `amount` away from `price`, against the position or in its
// favour; nothing for modes other than percent and point.
std::optional<double> level(double price, double amount, StopMode mode, bool is_short, bool in_favour) {
  const bool up = is_short != in_favour;  // a short's stop and a long's target lie above the price
  // For a long at 200 with amount 5, the stop lies at 190 in percent mode and 195 in point mode;
  // for a short it lies at 210 and 205.
  if (mode == StopMode::StopModePercent) return up ? price * (1 + amount / 100) : price * (1 - amount / 100);
  if (mode == StopMode::StopModePoint) return up ? price + amount : price - amount;
  return std::nullopt;
}

// The tighter stop: the higher for a long, the lower for a short; a missing
// value never wins.
std::optional<double> tighter(std::optional<double> a, std::optional<double> b, bool is_short) {
  // Two missing values give a missing one, so a caller can fold levels in one by one from an empty
  // start.
  if (!a) return b;
  if (!b) return a;
  return is_short ? std::min(*a, *b) : std::max(*a, *b);
}

ProtectiveLegPlan stop_leg(double price, OrderReason reason) {
  return ProtectiveLegPlan{price, std::nullopt, BrokerOrderType::Stop, reason};
}

// A positive integer: a JSON integer within the signed 64-bit range above 0,
// or text that parses completely as one.
bool is_positive_integer(const quenlor::codec::JsonValue& value) {
  using Value = quenlor::codec::JsonValue::value_t;
  switch (value.type()) {
    case Value::number_unsigned: {
      // The JSON type keeps unsigned integers apart from signed ones, so the signed ceiling has to
      // be checked here; the text branch gets it from the parse into an int64.
      const auto n = value.get<std::uint64_t>();
      return n > 0 && n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    case Value::number_integer: return value.get<std::int64_t>() > 0;
    case Value::string: {
      std::string_view text = value.get_ref<const std::string&>();
      // from_chars takes a leading minus but no plus sign.
      if (!text.empty() && text[0] == '+') text.remove_prefix(1);
      // A lone "+" is empty by now, and "++5" still has a plus.
      if (text.empty() || text[0] == '+') return false;
      std::int64_t n = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
      // Text such as "12a" stops short of the end and is refused; "0" and "-5" parse completely
      // but fail the last test.
      return error == std::errc() && end == text.data() + text.size() && n > 0;
    }
    // Floating-point numbers are refused even when whole, such as 7.0.
    default: return false;
  }
}

// A parentId of 0, as number or text, counts as no parent.
bool names_positive_parent(const quenlor::codec::JsonValue& object) {
  if (!object.is_object()) return false;
  const auto found = object.find("parentId");
  return found != object.end() && is_positive_integer(*found);
}

// What `read` makes of the broker's record's member `key`: raw "order".KEY
// when it reads, else raw.KEY.
template <class Read>
std::optional<std::string> raw_member(const BrokerOrder& order, const char* key, const Read& read) {
  if (!order.raw) return std::nullopt;
  const auto member = [&](const quenlor::codec::JsonValue& object) -> std::optional<std::string> {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : read(*found);
  };
  const quenlor::codec::JsonValue& raw = order.raw->value();
  if (raw.is_object()) {
    if (const auto inner = raw.find("order"); inner != raw.end()) {
      // A value that does not read inside "order" does not end the search: an empty text there
      // still lets the outer member answer.
      if (auto value = member(*inner)) return value;
    }
  }
  return member(raw);
}

}  // namespace

std::string position_oca_group(std::string_view run_id, const Ticker& ticker, std::string_view suffix) {
  std::uint64_t hash = quenlor::fnv1a64(run_id);
  // Each call carries on from the hash so far. The zero byte keeps the parts apart, so that run
  // "ab" with ticker "C" does not hash the same bytes as run "a" with ticker "bC".
  hash = quenlor::fnv1a64(ticker.to_string(), fnv1a_zero(hash));
  if (!suffix.empty()) hash = quenlor::fnv1a64(suffix, fnv1a_zero(hash));
  std::string name = "zq-";
  quenlor::append_hex16(name, hash);
  return name;
}

BracketPlan plan_bracket(const OrderRequest& parent, const ProtectivePlan& plan) {
  BracketPlan bracket;
  bracket.parent = parent;
  const std::string oca = position_oca_group(parent.run_id, parent.ticker);
  const std::string parent_tag = parent.order_tag();
  const BrokerSide exit_side = parent.side == BrokerSide::Sell || parent.side == BrokerSide::Short
                                   ? BrokerSide::Cover
                                   : BrokerSide::Sell;
  // Fills in everything except transmit, which depends on which other legs exist and is set once
  // both are known.
  const auto child = [&](const ProtectiveLegPlan& leg, OrderRole role, OrderReason default_reason) {
    OrderRequest out;
    out.ticker = parent.ticker;
    out.side = exit_side;
    out.qty = parent.qty;
    out.order_type = leg.order_type;
    switch (leg.order_type) {
      case BrokerOrderType::Limit: out.limit_price = leg.price; break;
      case BrokerOrderType::Stop: out.stop_price = leg.price; break;
      case BrokerOrderType::StopLimit:
        out.limit_price = leg.price;
        out.stop_price = leg.price;
        break;
      // Trailing types get no price here; their distance travels in trail.
      default: break;
    }
    out.time_in_force = parent.time_in_force;
    out.outside_rth = parent.outside_rth;
    out.account = parent.account;
    out.run_id = parent.run_id;
    out.execution_mode = parent.execution_mode;
    out.allow_live = parent.allow_live;
    out.role = role;
    out.reason = leg.reason ? leg.reason : std::optional<OrderReason>(default_reason);
    out.parent_ref = parent_tag;
    out.oca_group = oca;
    out.oca_type = 2;
    out.trail = leg.trail;
    return out;
  };
  if (plan.take_profit) {
    bracket.take_profit = child(*plan.take_profit, OrderRole::TakeProfit, OrderReason::ProfitTarget);
  }
  if (plan.stop_loss) bracket.stop_loss = child(*plan.stop_loss, OrderRole::StopLoss, OrderReason::StopLoss);
  // With both legs the flags run false, false, true for parent, take-profit and stop-loss; with a
  // take-profit alone, false, true. The broker holds the earlier orders until the last arrives, so
  // an entry cannot start working before its protection is there.
  bracket.parent.transmit = !plan.take_profit && !plan.stop_loss;
  if (bracket.take_profit) bracket.take_profit->transmit = !bracket.stop_loss;
  if (bracket.stop_loss) bracket.stop_loss->transmit = true;
  return bracket;
}

ProtectivePlan derive_protective_plan(std::span<const StopSpec> stops, bool is_short, double entry_price,
                                      std::optional<double> anchor_price) {
  ProtectivePlan plan;
  if (stops.empty()) return plan;
  const bool entry_known = std::isfinite(entry_price);

  std::optional<double> profit;
  std::optional<double> fixed;
  // Points into the caller's span and is used within this call only.
  const StopSpec* trailing = nullptr;
  for (const StopSpec& stop : stops) {
    if (!std::isfinite(stop.amount)) continue;
    switch (stop.stop_type) {
      case StopType::StopTypeProfit:
        if (entry_known && counted_mode(stop.mode)) {
          profit = level(entry_price, stop.amount, stop.mode, is_short, true);
        }
        break;
      case StopType::StopTypeLoss:
        if (entry_known && counted_mode(stop.mode)) {
          // For a long at 100, losses of 5 and then 3 percent give 95, then 97, whatever their
          // order in the list.
          fixed = tighter(fixed, level(entry_price, stop.amount, stop.mode, is_short, false), is_short);
        }
        break;
      case StopType::StopTypeTrailing:
        // As in the backtester, a trailing entry of another mode (disabled,
        // risk) trails nothing: it neither gives a trailing order nor turns
        // off an earlier trailing entry that does.
        if (counted_mode(stop.mode)) trailing = &stop;
        break;
      case StopType::StopTypeNBar: break;
    }
  }

  // Set before the stop is decided, so that the early returns below keep it.
  if (profit) plan.take_profit = ProtectiveLegPlan{profit, std::nullopt, BrokerOrderType::Limit, OrderReason::ProfitTarget};

  if (trailing == nullptr) {
    if (fixed) plan.stop_loss = stop_leg(*fixed, OrderReason::StopLoss);
    return plan;
  }
  // The entry stands in only for an absent anchor; one that is given but not finite leaves
  // trail_level empty.
  const double anchor = anchor_price ? *anchor_price : entry_price;
  std::optional<double> trail_level;
  if (std::isfinite(anchor)) {
    trail_level = level(anchor, trailing->amount, trailing->mode, is_short, false);
  }
  const ProtectiveLegPlan native{
      std::nullopt,
      TrailSpec{trailing->mode == StopMode::StopModePercent ? TrailKind::Percent : TrailKind::Amount,
                trailing->amount, std::nullopt},
      BrokerOrderType::Trailing, OrderReason::TrailingStop};

  if (!fixed) {
    // A native trail needs no level, so it works without a finite anchor. A volatile one becomes a
    // plain stop at a computed level, and without that level there is no stop leg.
    if (!trailing->volatile_) {
      plan.stop_loss = native;
    } else if (trail_level) {
      plan.stop_loss = stop_leg(*trail_level, OrderReason::TrailingStop);
    }
    return plan;
  }
  if (!trailing->volatile_ && entry_known) {
    const std::optional<double> from_entry = level(entry_price, trailing->amount, trailing->mode, is_short, false);
    // Compared from the entry, not the anchor, so the choice does not flip as the high-water mark
    // moves. For a long at 100 with a fixed stop at 95, a 3-point trail starts at 97 and goes
    // native, while an 8-point trail starts at 92 and is worked out below. A tie goes native.
    if (tighter(fixed, from_entry, is_short) == from_entry) {
      plan.stop_loss = native;
      return plan;
    }
  }
  if (trail_level) {
    const double price = *tighter(fixed, trail_level, is_short);
    // Continuing that 8-point trail, a high of 110 puts it at 102, which wins as trailing_stop; a
    // high of 101 gives 93, so the fixed 95 stays as stop_loss. A tie counts as trailing_stop.
    plan.stop_loss = stop_leg(price, price == *trail_level ? OrderReason::TrailingStop : OrderReason::StopLoss);
  } else {
    plan.stop_loss = stop_leg(*fixed, OrderReason::StopLoss);
  }
  return plan;
}

// Either place is enough: a 0 inside "order" does not hide a positive outer parentId. When
// adopt_open_orders picks a keeper, it does not report such orders as surplus duplicates.
bool order_is_bracket_child(const BrokerOrder& order) {
  if (!order.raw) return false;
  const quenlor::codec::JsonValue& raw = order.raw->value();
  if (raw.is_object()) {
    const auto inner = raw.find("order");
    if (inner != raw.end() && names_positive_parent(*inner)) return true;
  }
  return names_positive_parent(raw);
}

std::optional<std::string> bracket_parent_id(const BrokerOrder& order) {
  const auto named = [](const quenlor::codec::JsonValue& value) -> std::optional<std::string> {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
    // Numbers come back as decimal text, the form order ids have in BrokerOrder.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() > 0)) return value.dump();
    return std::nullopt;
  };
  return raw_member(order, "parentId", named);
}

std::optional<std::string> bracket_oca_group(const BrokerOrder& order) {
  const auto named = [](const quenlor::codec::JsonValue& value) -> std::optional<std::string> {
    // An empty group name counts as none, so the outer record is asked next.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
  };
  return raw_member(order, "ocaGroup", named);
}

}  // namespace zir
