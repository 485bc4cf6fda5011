#pragma once
// The records every bracket and timed-order operation shares: Futu's trading
// header, the complete request of one order (the fields of Trd_PlaceOrder
// without its packet id, enumerations as Futu's raw integers) and the
// broker's identity of an order.
//
// Equality is field by field: integers, flags and texts exactly, numbers
// numerically (0.0 equals -0.0, a NaN equals nothing, not even itself), and
// an absent optional field only an absent one. It is how a repeated request
// is told from a different one.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace futulink {

struct TrdHeader {
  std::int32_t trd_env = 0;
  std::uint64_t acc_id = 0;
  std::int32_t trd_market = 0;

  bool operator==(const TrdHeader&) const = default;
};

// Futu's trading market of the United States.
inline constexpr std::int32_t kTrdMarketUs = 2;

struct FutuOrderSpec {
  TrdHeader header;
  std::int32_t trd_side = 0;
  std::int32_t order_type = 0;
  std::string code;
  double qty = 0.0;
  std::optional<double> price;
  std::optional<bool> adjust_price;
  std::optional<double> adjust_side_and_limit;
  std::optional<std::int32_t> sec_market;
  std::optional<std::string> remark;
  std::optional<std::int32_t> time_in_force;
  std::optional<bool> fill_outside_rth;
  std::optional<double> aux_price;
  std::optional<std::int32_t> trail_type;
  std::optional<double> trail_value;
  std::optional<double> trail_spread;
  std::optional<std::int32_t> session;

  // The state files hold the object form only.
  static constexpr bool object_form_only = true;
  bool operator==(const FutuOrderSpec&) const = default;
};

// The name of the first number of an order spec (this one, or a record
// with the same order fields) that is not finite ("qty", "price",
// "adjust_side_and_limit", "aux_price", "trail_value", "trail_spread"), or
// nothing. No state file can hold such a number.
template <class Spec>
std::optional<std::string_view> non_finite_field(const Spec& spec) noexcept {
  const auto finite = [](const std::optional<double>& value) { return !value || std::isfinite(*value); };
  if (!std::isfinite(spec.qty)) return "qty";
  if (!finite(spec.price)) return "price";
  if (!finite(spec.adjust_side_and_limit)) return "adjust_side_and_limit";
  if (!finite(spec.aux_price)) return "aux_price";
  if (!finite(spec.trail_value)) return "trail_value";
  if (!finite(spec.trail_spread)) return "trail_spread";
  return std::nullopt;
}

// "order spec holds a non-finite <field>" for such a spec, else nothing.
template <class Spec>
std::optional<std::string> non_finite_spec_error(const Spec& spec) {
  const std::optional<std::string_view> field = non_finite_field(spec);
  if (!field) return std::nullopt;
  return "order spec holds a non-finite " + std::string(*field);
}
template <class Spec>
std::optional<std::string> non_finite_spec_error(const std::optional<Spec>& spec) {
  return spec ? non_finite_spec_error(*spec) : std::nullopt;
}

struct FutuOrderId {
  // 0: the broker has not given it.
  std::uint64_t order_id = 0;
  std::optional<std::string> order_id_ex;

  // Whether this stored identity names the same order as `incoming`: the
  // same non-zero order id, or the same extended id on both sides.
  bool matches(const FutuOrderId& incoming) const noexcept {
    if (order_id != 0 && order_id == incoming.order_id) return true;
    return order_id_ex && incoming.order_id_ex && *order_id_ex == *incoming.order_id_ex;
  }

  static constexpr bool object_form_only = true;
  bool operator==(const FutuOrderId&) const = default;
};

}  // namespace futulink
