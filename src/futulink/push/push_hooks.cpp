/*
 * Reduces broker orders to the facts the engines need and decides which pushes concern them. The
 * push loop and the rehydration both build their order facts here, so remark, quantities and
 * identity are read alike on both paths. The functions keep no state, and the two notice builders
 * serve hooks whose registry call failed.
 */
#include "futulink/push/push_hooks.h"

#include <chrono>

#include "common/codec/utf8.h"

namespace futulink::push {

OrderFacts order_facts(const futu_opend::pb::trd_common::Order& order) {
  OrderFacts facts;
  facts.remark = order.remark();
  if (order.has_order_status()) facts.order_status = order.order_status();
  facts.qty = order.qty();
  // An absent fill_qty becomes 0, which order_update_due then treats as unfilled.
  facts.filled = order.has_fill_qty() ? order.fill_qty() : 0.0;
  facts.id.order_id = order.order_id();
  facts.id.order_id_ex =
      trimmed_id(order.has_order_id_ex() ? std::optional<std::string>(order.order_id_ex()) : std::nullopt);
  return facts;
}

std::int64_t now_utc_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_terminal_status(std::optional<std::int32_t> order_status) {
  if (!order_status) return false;
  switch (*order_status) {
    case 3:
    case 4:
    case 15:
    case 21:
    case 22:
    case 23:
    case 24: return true;
    default: return false;
  }
}

// A missing status counts as an ordinary fill.
bool fill_status_counts(std::optional<std::int32_t> status) { return !status || (*status != 1 && *status != 2); }

std::optional<std::string> trimmed_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = quenlor::codec::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string fill_key(const std::optional<std::string>& fill_id_ex, std::uint64_t fill_id) {
  // An id of " 7 " gives "7"; a blank one falls through to fill_id, so 42 gives "42".
  if (std::optional<std::string> key = trimmed_id(fill_id_ex)) return std::move(*key);
  return std::to_string(fill_id);
}

bool order_update_due(const OrderFacts& order) {
  // Tested before the status: an order cancelled (15) after 40 of 100 filled gives false, one
  // cancelled with 0 filled gives true.
  if (order.filled > QTY_EPSILON) return false;
  if (is_terminal_status(order.order_status)) return true;
  // A live unfilled order needs a remark that parses and names the exit leg.
  const std::optional<BracketRemark> remark = parse_remark(order.remark);
  return remark && remark->leg == "exit";
}

quenlor::codec::JsonValue bracket_order_notice(const std::string& remark, const std::string& error) {
  quenlor::codec::JsonValue notice = quenlor::codec::JsonValue::object();
  notice["ok"] = false;
  notice["action"] = "order_update";
  notice["remark"] = remark;
  notice["error"] = error;
  return notice;
}

quenlor::codec::JsonValue bracket_fill_notice(const std::string& fill_key, const std::string& error) {
  quenlor::codec::JsonValue notice = quenlor::codec::JsonValue::object();
  notice["ok"] = false;
  notice["action"] = "fill_update";
  notice["fill_id"] = fill_key;
  notice["error"] = error;
  return notice;
}

}  // namespace futulink::push
