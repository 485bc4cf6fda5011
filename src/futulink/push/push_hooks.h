#pragma once
// What an order or a fill push asks of the timed-order and bracket engines,
// as functions of the push's facts and a registry (any type with the
// registry's operations: the real registries under their locks in the push
// loop, recording stand-ins in tests).
//
// Order pushes (with a remark):
//   1. the timed orders: complete(remark); when that fails,
//      mark_ambiguous(remark, now); a failed complete gives the notice
//      {"ok":false,"type":"TimedPushAdoptionPersistenceFailed","pending_id",
//       "error","quarantine_error": mark_ambiguous's error or null}
//   2. the brackets: adopt_order_identity(remark, identity, terminal, qty,
//      filled); when it succeeds, on_order_update(remark, filled, terminal)
//      when the order is terminal and unfilled, or unfilled and its remark
//      names the leg "exit"; the actions (none otherwise) or the error
// Fill pushes (status neither 1 nor 2): on_fill_update(fill key, identity,
// qty), the actions or the error.
// Terminal order statuses: 3, 4, 15, 21, 22, 23, 24 (submit failed, timed
// out, cancelled in full, failed, disabled, deleted, fill cancelled).
// Unfilled: a filled quantity at most 0.000001.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "futu_opend/proto/trd_common.pb.h"
#include "futulink/bracket/live_bracket.h"
#include "futulink/bracket/oca.h"
#include "futulink/bracket/order_spec.h"
#include "futulink/bracket/remark.h"
#include "futulink/bracket/result.h"

namespace futulink::push {

struct OrderFacts {
  std::string remark;
  std::optional<std::int32_t> order_status;
  double qty = 0.0;
  double filled = 0.0;  // fill_qty, 0 when absent
  FutuOrderId id;       // order_id_ex trimmed, absent when blank
};

struct FillFacts {
  std::string fill_key;  // fill_id_ex trimmed, or fill_id in decimal
  FutuOrderId id;        // order_id 0 when absent
  double qty = 0.0;
};

// The facts of an order of a push or an order list.
OrderFacts order_facts(const futu_opend::pb::trd_common::Order& order);
// The system clock in milliseconds since the Unix epoch.
std::int64_t now_utc_ms();

bool is_terminal_status(std::optional<std::int32_t> order_status);
// Whether a fill push with this status goes to the brackets (not 1 or 2:
// a cancelled or changed fill).
bool fill_status_counts(std::optional<std::int32_t> status);
// `text` trimmed of Unicode white space; none when absent or blank.
std::optional<std::string> trimmed_id(const std::optional<std::string>& text);
std::string fill_key(const std::optional<std::string>& fill_id_ex, std::uint64_t fill_id);
// Whether on_order_update follows a successful adoption.
bool order_update_due(const OrderFacts& order);

// The facts of the first order of a broker's list whose remark is `remark`
// byte for byte (none trimmed), or none: how a quarantined timed release is
// found at the broker.
template <class Orders>
std::optional<OrderFacts> first_order_with_remark(const Orders& orders, std::string_view remark) {
  for (const auto& order : orders) {
    if (order.has_remark() && order.remark() == remark) return order_facts(order);
  }
  return std::nullopt;
}

// The timed notice of a failed completion, or none.
template <class Timed>
std::optional<quenlor::codec::JsonValue> settle_timed_order(Timed& timed, const std::string& remark,
                                                            std::int64_t now_utc_ms) {
  auto completed = timed.complete(remark);
  if (completed.ok()) return std::nullopt;
  auto quarantined = timed.mark_ambiguous(remark, now_utc_ms);
  quenlor::codec::JsonValue notice = quenlor::codec::JsonValue::object();
  notice["ok"] = false;
  notice["type"] = "TimedPushAdoptionPersistenceFailed";
  notice["pending_id"] = remark;
  notice["error"] = completed.error();
  notice["quarantine_error"] =
      quarantined.ok() ? quenlor::codec::JsonValue() : quenlor::codec::JsonValue(quarantined.error());
  return notice;
}

template <class Brackets>
FutuResult<LiveBracketActions> apply_order_to_brackets(Brackets& brackets, const OrderFacts& order) {
  const bool terminal = is_terminal_status(order.order_status);
  auto adopted = brackets.adopt_order_identity(order.remark, order.id, terminal, order.qty, order.filled);
  if (!adopted.ok()) return FutuError{adopted.error()};
  if (!order_update_due(order)) return LiveBracketActions{};
  return brackets.on_order_update(order.remark, order.filled, terminal);
}

template <class Brackets>
FutuResult<LiveBracketActions> apply_fill_to_brackets(Brackets& brackets, const FillFacts& fill) {
  return brackets.on_fill_update(fill.fill_key, fill.id, fill.qty);
}

// The orders of a broker's order list (the rehydration): every order with a
// remark bound to its leg (adopt_order_identity), then, when no binding
// failed, each one's state applied (on_order_update) and its actions
// appended; the first registry error ends the passes and is returned.
template <class Brackets, class Orders>
std::optional<std::string> apply_listed_orders(Brackets& brackets, const Orders& orders, LiveBracketActions& actions) {
  std::vector<OrderFacts> remarked;
  for (const auto& order : orders) {
    if (order.has_remark()) remarked.push_back(order_facts(order));
  }
  for (const OrderFacts& order : remarked) {
    auto adopted = brackets.adopt_order_identity(order.remark, order.id, is_terminal_status(order.order_status),
                                                 order.qty, order.filled);
    if (!adopted.ok()) return adopted.error();
  }
  for (const OrderFacts& order : remarked) {
    auto updated = brackets.on_order_update(order.remark, order.filled, is_terminal_status(order.order_status));
    if (!updated.ok()) return updated.error();
    for (LiveBracketAction& action : updated.value()) actions.push_back(std::move(action));
  }
  return std::nullopt;
}

// The bracket notice of a failed order or fill hook.
quenlor::codec::JsonValue bracket_order_notice(const std::string& remark, const std::string& error);
quenlor::codec::JsonValue bracket_fill_notice(const std::string& fill_key, const std::string& error);

}  // namespace futulink::push
