/*
 * Converts between order commands, the stored order spec and the broker's protobuf messages. A
 * place command is first checked and reduced to a FutuOrderSpec, in which values the command left
 * at zero or false mostly become absent. Place and modify requests are then built from that spec,
 * with the caller supplying the packet id and the quantity, and the broker's answer is reduced to
 * an order id. The functions share no state, and errors come back as results without a reply being
 * published.
 */
#include "futulink/cmd/order_request.h"

#include "common/codec/utf8.h"
#include "futulink/cmd/trade_args.h"

namespace futulink::cmd {

namespace {

constexpr std::string_view kSecMarketRequired =
    "place_order.sec_market is required for this trd_market; see Trd_Common.TrdSecMarket (e.g. HK=1, US=2, "
    "CN_SH=31, CN_SZ=32)";

// Present when not 0: a NaN is present, -0.0 is not.
std::optional<double> unless_zero(double value) {
  if (value == 0.0) return std::nullopt;
  return value;
}
std::optional<std::int32_t> unless_zero(std::int32_t value) {
  if (value == 0) return std::nullopt;
  return value;
}
// False becomes absent, so a flag that is present in the spec is true.
std::optional<bool> only_true(bool value) {
  if (!value) return std::nullopt;
  return true;
}

}  // namespace

// Children go through the same conversion as a parent order, so the same fields are required of
// them. The first failure is returned with its text unchanged, and a child already converted is
// dropped.
FutuResult<ChildSpecs> child_specs_from_fb(const futu_cmd::PlaceOrderArg* take_profit,
                                           const futu_cmd::PlaceOrderArg* stop_loss) {
  ChildSpecs children;
  for (auto [table, slot] : {std::pair{take_profit, &children.take_profit}, std::pair{stop_loss, &children.stop_loss}}) {
    // An absent child is no error; its slot simply stays empty.
    if (table == nullptr) continue;
    FutuResult<FutuOrderSpec> child = place_order_spec_from_fb(*table);
    if (!child) return FutuError{child.error()};
    *slot = std::move(child).value();
  }
  return children;
}

// Most of these markets do not map to their own number: 2 gives 2, but 6 gives 41 and 15 gives 51.
// 0 means there is no default, and the caller then has to insist on an explicit value.
std::int32_t default_sec_market_from_trd_market(std::int32_t trd_market) noexcept {
  switch (trd_market) {
    case 1: return 1;
    case 2: return 2;
    case 6: return 41;
    case 8: return 61;
    case 15: return 51;
    case 111: return 71;
    case 112: return 81;
    default: return 0;
  }
}

// Checks run in the order header, code, security market, and the first failure is the one
// reported. No spec is filled in before all three have passed.
FutuResult<FutuOrderSpec> place_order_spec_from_fb(const futu_cmd::PlaceOrderArg& arg) {
  auto header = trd_header_of(arg, "place_order");
  if (!header) return FutuError{header.error()};
  const std::optional<std::string> code = optional_text(arg.code());
  if (!code) return FutuError{"place_order.code is required"};
  std::int32_t sec_market = arg.sec_market();
  // A value in the command wins over the default. With sec_market 0, trd_market 2 yields 2, while
  // trd_market 4 has no default and is refused below.
  if (sec_market == 0) sec_market = default_sec_market_from_trd_market(header.value().trd_market());
  if (sec_market == 0) return FutuError{std::string(kSecMarketRequired)};

  FutuOrderSpec spec;
  spec.header = spec_header(header.value());
  const std::uint8_t side = arg.trd_side();
  // Sides other than 1 and 2 are not refused here but stored as 0.
  spec.trd_side = side == 1 || side == 2 ? side : 0;
  spec.order_type = order_type(arg.order_type());
  spec.code = *code;
  spec.qty = arg.qty();
  spec.price = unless_zero(arg.price());
  spec.adjust_price = only_true(arg.adjust_price());
  spec.adjust_side_and_limit = unless_zero(arg.adjust_side_and_limit());
  spec.sec_market = sec_market;
  spec.remark = optional_text(arg.remark());
  // Copied without the zero check its neighbours get, so a 0 is not turned into an absent value
  // here.
  spec.time_in_force = arg.time_in_force();
  spec.fill_outside_rth = only_true(arg.fill_outside_rth());
  spec.aux_price = unless_zero(arg.aux_price());
  spec.trail_type = unless_zero(arg.trail_type());
  spec.trail_value = unless_zero(arg.trail_value());
  spec.trail_spread = unless_zero(arg.trail_spread());
  spec.session = unless_zero(arg.session());
  return spec;
}

// The quantity sent is the parameter; spec.qty is not read. One spec can thus be placed with a
// different amount.
trd_place_order::Request place_order_request(const FutuOrderSpec& spec, double qty,
                                             futu_opend::pb::common::PacketID packet_id) {
  trd_place_order::Request request;
  trd_place_order::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_packet_id() = std::move(packet_id);
  *c2s.mutable_header() = pb_header(spec.header);
  c2s.set_trd_side(spec.trd_side);
  c2s.set_order_type(spec.order_type);
  c2s.set_code(spec.code);
  c2s.set_qty(qty);
  if (spec.price) c2s.set_price(*spec.price);
  // These conditions test whether the optional holds a value, not the value itself. A field
  // missing from the spec stays unset in the message.
  if (spec.adjust_price) c2s.set_adjust_price(*spec.adjust_price);
  if (spec.adjust_side_and_limit) c2s.set_adjust_side_and_limit(*spec.adjust_side_and_limit);
  if (spec.sec_market) c2s.set_sec_market(*spec.sec_market);
  if (spec.remark) c2s.set_remark(*spec.remark);
  if (spec.time_in_force) c2s.set_time_in_force(*spec.time_in_force);
  if (spec.fill_outside_rth) c2s.set_fill_outside_rth(*spec.fill_outside_rth);
  if (spec.aux_price) c2s.set_aux_price(*spec.aux_price);
  if (spec.trail_type) c2s.set_trail_type(*spec.trail_type);
  if (spec.trail_value) c2s.set_trail_value(*spec.trail_value);
  if (spec.trail_spread) c2s.set_trail_spread(*spec.trail_spread);
  if (spec.session) c2s.set_session(*spec.session);
  return request;
}

// Either id is enough. An order_id of 0 with a blank order_id_ex gives none, while 0 with " A1 "
// gives an id whose order_id_ex is "A1".
std::optional<FutuOrderId> order_id_from_place_response(const trd_place_order::Response& response) {
  if (!response.has_s2c()) return std::nullopt;
  const trd_place_order::S2c& s2c = response.s2c();
  FutuOrderId id;
  // 0 stands for a missing numeric id, so an absent field and an explicit 0 are treated alike.
  id.order_id = s2c.has_order_id() ? s2c.order_id() : 0;
  if (s2c.has_order_id_ex()) {
    const std::string_view trimmed = quenlor::codec::trim_unicode_white_space(s2c.order_id_ex());
    if (!trimmed.empty()) id.order_id_ex = std::string(trimmed);
  }
  if (id.order_id == 0 && !id.order_id_ex) return std::nullopt;
  return id;
}

// Only the header is taken from the spec. Price and the other order fields are not sent, so the
// request carries just the operation, the ids and an optional quantity.
trd_modify_order::Request engine_modify_request(const FutuOrderSpec& spec, const FutuOrderId& order_id,
                                                std::int32_t op, std::optional<double> qty,
                                                futu_opend::pb::common::PacketID packet_id) {
  trd_modify_order::Request request;
  trd_modify_order::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_packet_id() = std::move(packet_id);
  *c2s.mutable_header() = pb_header(spec.header);
  // Set even when it is 0, which is the case for an order known only by its order_id_ex.
  c2s.set_order_id(order_id.order_id);
  c2s.set_modify_order_op(op);
  // Without a quantity the field stays unset rather than being sent as 0.
  if (qty) c2s.set_qty(*qty);
  if (order_id.order_id_ex) c2s.set_order_id_ex(*order_id.order_id_ex);
  return request;
}

}  // namespace futulink::cmd
