#pragma once
// Protective plans: what a position's take-profit and stop-loss legs should
// be (derive_protective_plan), an entry order with its protective children
// as one bracket (plan_bracket), the one-cancels-all group name shared by a
// position's protective orders (position_oca_group), and whether a broker
// holds an order as a bracket's child (order_is_bracket_child). Pure
// functions; nothing here fails: amounts and prices that are not finite are
// passed over as stated at each function.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zir/broker/broker_records.h"
#include "zir/broker/order_request.h"
#include "zir/market/ticker.h"
#include "zir/records/stop_records.h"

namespace zir {

// One wanted protective leg. In memory only.
struct ProtectiveLegPlan {
  std::optional<double> price;     // limit of a take-profit, stop of a stop; absent for a native trail
  std::optional<TrailSpec> trail;  // a native trailing order
  BrokerOrderType order_type = BrokerOrderType::Limit;
  std::optional<OrderReason> reason;  // absent: the role's default (profit_target, stop_loss)

  bool operator==(const ProtectiveLegPlan&) const = default;
};

// The wanted legs of a position; an absent leg is not wanted.
struct ProtectivePlan {
  std::optional<ProtectiveLegPlan> take_profit;
  std::optional<ProtectiveLegPlan> stop_loss;

  bool operator==(const ProtectivePlan&) const = default;
};

// "zq-" and 16 lower-case hex digits of the 64-bit FNV-1a hash of the run
// id, a 0x00 byte, the ticker's display text and, only when the suffix is
// not empty, a 0x00 byte and the suffix: zq-af756133bc58b3b6 for run "r1"
// and AAPL. The same position always gets the same name.
std::string position_oca_group(std::string_view run_id, const Ticker& ticker, std::string_view suffix = {});

// The bracket of an entry: each plan leg (take-profit first) becomes a child
// on the exit side (Cover for a Sell or Short parent, Sell for Buy or Cover)
// with the parent's ticker, qty, run, time in force, account, outside_rth,
// live permission and mode; the leg's order type and trail; its price as the
// limit (Limit), the stop (Stop) or both (StopLimit); its reason or the
// role's default; no client id; parent_ref the parent's order tag (its id
// the parent's client_order_id, else its role code); the position's plain
// OCA group and OCA type 2. Only the last order placed transmits: the
// parent only when there is no leg, the take-profit child only when there is
// no stop-loss child. The parent is otherwise returned unchanged.
BracketPlan plan_bracket(const OrderRequest& parent, const ProtectivePlan& plan);

// The wanted legs from the position's stops. `entry_price` is its average
// entry price, `anchor_price` its high-water mark (low-water for a short).
//  - take-profit: the last valid StopTypeProfit level away from the entry in
//    favour (percent or point), a Limit with reason profit_target;
//  - fixed stop F: the tighter (higher for a long, lower for a short) of the
//    StopTypeLoss levels away from the entry against the position;
//  - the last StopTypeTrailing entry in percent or point mode decides the
//    trailing stop: non-volatile and at least as tight from the entry as F
//    (or no F), a native Trailing order (Percent for percent mode, Amount for
//    point); else a Stop at the tighter of F and the trail's level from the
//    anchor (reason trailing_stop when that wins, stop_loss otherwise), or at
//    F. A trailing entry in another mode (Disable, Risk) trails nothing, as
//    in the backtester: it gives no trailing order and leaves an earlier
//    percent or point trailing entry in force;
//  - with no such trailing entry, a Stop at F with reason stop_loss.
// Only finite amounts count, StopTypeNBar and other modes are ignored; an
// entry price that is not finite leaves only the trailing stop.
ProtectivePlan derive_protective_plan(std::span<const StopSpec> stops, bool is_short, double entry_price,
                                      std::optional<double> anchor_price);

// Whether the broker's own record (`raw`) names a parent: raw.order.parentId
// or else raw.parentId is a positive integer (a JSON integer, or a string of
// an optional sign and digits within the signed 64-bit range) above 0.
bool order_is_bracket_child(const BrokerOrder& order);
// The broker id of the parent a bracket child names in the broker's own
// record (raw "order"."parentId", else "parentId"; a number or a text).
std::optional<std::string> bracket_parent_id(const BrokerOrder& order);
// The OCA group the broker's own record of an order names (raw
// "order"."ocaGroup", else "ocaGroup"), when it names one.
std::optional<std::string> bracket_oca_group(const BrokerOrder& order);

}  // namespace zir
