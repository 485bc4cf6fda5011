#pragma once
// The JSON forms of the bracket records, on the record codec: the layout of
// futu-brackets.json and of the futu-engine tool's arguments and answers.
//
//   TrdHeader      {"trd_env","acc_id","trd_market"}
//   FutuOrderSpec  {"header","trd_side","order_type","code","qty", then the
//                  twelve optional fields, each written as null when absent}
//   FutuOrderId    {"order_id","order_id_ex"}
//   OcaBracket     its ten fields; "exit_filled" and "exit_armed" read as 0.0
//                  when absent
//   LiveBracket    {"state","take_profit","stop_loss","exit","parent_id",
//                  "take_profit_id","stop_loss_id","exit_id",
//                  "standalone_protection" (false when absent)}
//   Leg            "TakeProfit", "StopLoss"
//
// Every key is written; an absent optional value as null. Readers take the
// object form only, in any key order, skip keys they do not know, refuse a
// key given twice, read an integer key only from a JSON integer in its
// type's range (1.0 is no i32) and a number key from any JSON number (5
// reads as 5.0); null is absent for an optional key and a failure for any
// other. Failures are quenlor::codec::CodecError.
#include "common/codec/record.h"
#include "futulink/bracket/live_bracket.h"
#include "futulink/bracket/oca.h"
#include "futulink/bracket/order_spec.h"

namespace futulink {

QUENLOR_RECORD_OF(TrdHeader, QUENLOR_FIELD(trd_env, "trd_env"), QUENLOR_FIELD(acc_id, "acc_id"),
                  QUENLOR_FIELD(trd_market, "trd_market"))

// The fields of an order spec after its trade header, shared by its two
// forms: this one, the header nested, and the timed-order file's, the
// header's members in its place (timed/timed_codecs.h).
#define FUTULINK_ORDER_SPEC_FIELDS                                                                        \
  QUENLOR_FIELD(trd_side, "trd_side"), QUENLOR_FIELD(order_type, "order_type"), QUENLOR_FIELD(code, "code"), \
      QUENLOR_FIELD(qty, "qty"), QUENLOR_FIELD(price, "price").null_when_absent(),                          \
      QUENLOR_FIELD(adjust_price, "adjust_price").null_when_absent(),                                       \
      QUENLOR_FIELD(adjust_side_and_limit, "adjust_side_and_limit").null_when_absent(),                     \
      QUENLOR_FIELD(sec_market, "sec_market").null_when_absent(),                                           \
      QUENLOR_FIELD(remark, "remark").null_when_absent(),                                                   \
      QUENLOR_FIELD(time_in_force, "time_in_force").null_when_absent(),                                     \
      QUENLOR_FIELD(fill_outside_rth, "fill_outside_rth").null_when_absent(),                               \
      QUENLOR_FIELD(aux_price, "aux_price").null_when_absent(),                                             \
      QUENLOR_FIELD(trail_type, "trail_type").null_when_absent(),                                           \
      QUENLOR_FIELD(trail_value, "trail_value").null_when_absent(),                                         \
      QUENLOR_FIELD(trail_spread, "trail_spread").null_when_absent(),                                       \
      QUENLOR_FIELD(session, "session").null_when_absent()

QUENLOR_RECORD_OF(FutuOrderSpec, QUENLOR_FIELD(header, "header"), FUTULINK_ORDER_SPEC_FIELDS)

QUENLOR_RECORD_OF(FutuOrderId, QUENLOR_FIELD(order_id, "order_id"),
                  QUENLOR_FIELD(order_id_ex, "order_id_ex").null_when_absent())

QUENLOR_RECORD_OF(OcaBracket, QUENLOR_FIELD(has_tp, "has_tp"), QUENLOR_FIELD(has_sl, "has_sl"),
                  QUENLOR_FIELD(parent_filled, "parent_filled"), QUENLOR_FIELD(tp_filled, "tp_filled"),
                  QUENLOR_FIELD(sl_filled, "sl_filled"), QUENLOR_FIELD(exit_filled, "exit_filled").with_default(),
                  QUENLOR_FIELD(tp_armed, "tp_armed"), QUENLOR_FIELD(sl_armed, "sl_armed"),
                  QUENLOR_FIELD(exit_armed, "exit_armed").with_default(), QUENLOR_FIELD(terminated, "terminated"))

QUENLOR_RECORD_OF(LiveBracket, QUENLOR_FIELD(state, "state"),
                  QUENLOR_FIELD(take_profit, "take_profit").null_when_absent(),
                  QUENLOR_FIELD(stop_loss, "stop_loss").null_when_absent(),
                  QUENLOR_FIELD(exit, "exit").null_when_absent(),
                  QUENLOR_FIELD(parent_id, "parent_id").null_when_absent(),
                  QUENLOR_FIELD(take_profit_id, "take_profit_id").null_when_absent(),
                  QUENLOR_FIELD(stop_loss_id, "stop_loss_id").null_when_absent(),
                  QUENLOR_FIELD(exit_id, "exit_id").null_when_absent(),
                  QUENLOR_FIELD(standalone_protection, "standalone_protection").with_default())

constexpr auto enum_table(Leg) {
  return quenlor::codec::enumeration<Leg>(
      "Leg", {{Leg::TakeProfit, "TakeProfit", "TakeProfit"}, {Leg::StopLoss, "StopLoss", "StopLoss"}});
}

}  // namespace futulink
