/*
 * Gives two accounts of a converted order: a log line, written before the order is submitted, and
 * a JSON object, built once OpenD has answered. Both read the converted spec, except that the
 * object takes the code from the raw argument: a command with " 00700 " logs "00700" but echoes
 * the blanks.
 */
#include "futulink/cmd/order_sent.h"

#include <cmath>

#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futulink/cmd/trade_args.h"

namespace futulink::cmd {

using quenlor::codec::JsonValue;

void log_place_order_request(std::int32_t req_id, const FutuOrderSpec& spec) {
  kTradeLog.info("TrdPlaceOrder request", {{"req_id", req_id},
                                          {"trd_env", spec.header.trd_env},
                                          {"acc_id", spec.header.acc_id},
                                          {"trd_market", spec.header.trd_market},
                                          {"sec_market", spec.sec_market.value_or(0)},
                                          {"code", spec.code},
                                          {"qty", spec.qty},
                                          {"trd_side", spec.trd_side},
                                          {"order_type", spec.order_type}});
}

JsonValue place_order_sent(const futu_cmd::PlaceOrderArg& arg, const FutuOrderSpec& spec) {
  JsonValue sent = JsonValue::object();
  sent["proto_id"] = futu_opend::proto_id::kTrdPlaceOrder;
  sent["header"] = futu_opend::json_form(pb_header(spec.header));
  // The conversion fills sec_market or refuses the order, so 0 appears only for a spec built some
  // other way.
  sent["sec_market"] = spec.sec_market.value_or(0);
  sent["code"] = text_of(arg.code());
  // JSON has no form for NaN or infinity, hence the null.
  sent["qty"] = std::isfinite(spec.qty) ? JsonValue(spec.qty) : JsonValue();
  sent["trd_side"] = spec.trd_side;
  sent["order_type"] = spec.order_type;
  return sent;
}

}  // namespace futulink::cmd
