#pragma once
// The account side of what the Futu bridge answers, read into the engine's
// broker records: the gateway's account list, cash, positions, working and
// timed orders, fills, order ids and price spreads. Pure functions over the
// `data` of a reply; readers are tolerant (keys in camel or snake case,
// numbers as JSON numbers or texts) and drop an entry that lacks what a
// record requires instead of failing the query. Nothing here fails.
//
// Values: text (a string, or a number as its JSON text), integer (a JSON
// integer or a decimal integer text), number (any JSON number or a numeric
// text); payload_values.h reads them.
//
// Market of a record: "trdMarket"/"trd_market" 1 HK, 2 US, 3 CNSH, 6 SG,
// 15 JP; otherwise the account's trade market (1 HK, 3 CNSH, 6 SG, 15 JP,
// any other US).
// Order status ("orderStatus"/"order_status"): 1-5 and 13 (cancelling,
// nothing filled) Submitted, 10 and 12 (cancelling, filled in part)
// PartiallyFilled, 11 Filled, 14 and 15 Cancelled, 21 and 22 Rejected,
// anything else (or none) Unknown.
// Side ("trdSide"/"trd_side"): 1 Buy, 2 Sell, else none.
// Currency numbers: 1 HKD, 2 USD, 3 CNH, 4 JPY, 5 SGD, 6 AUD.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/bridge/futu/futu_commands.h"
#include "zir/broker/broker_records.h"

namespace zir {

// One entry of the gateway's account list.
struct FutuTradeAccount {
  std::vector<std::int32_t> trd_market_auth_list;
  std::optional<std::int32_t> acc_status;
  std::optional<std::int32_t> acc_role;
  std::uint64_t acc_id = 0;
  bool simulated = false;

  bool operator==(const FutuTradeAccount&) const = default;
};

// The accounts of a GetAccList reply's data: the array at "/s2c/accList",
// "/s_2c/acc_list" or "/s2c/acc_list"; entries without an unsigned
// "accID"/"acc_id" are left out. Simulated: "trdEnv"/"trd_env" 0, or its
// text "trdenv_simulate", "simulated" or "simulate" (trimmed, any case).
std::vector<FutuTradeAccount> parse_futu_trade_accounts(const quenlor::codec::JsonValue& data);

// The account fit for live trading: the first real account of status 0 and
// role 2, else the first real account of status 0, else none.
const FutuTradeAccount* select_executable_futu_trade_account(const std::vector<FutuTradeAccount>& accounts);

// The order id of a reply's data: "orderID", "order_id", "parent_order_id"
// as an unsigned integer other than 0 (written in decimal); else
// "orderIDEx", "order_id_ex", "parent_order_id_ex" as text; else in "s2c"
// (or "s_2c") "orderID" or "order_id", the first present, which must be an
// unsigned integer, and where it is 0 or null its "orderIDEx" or
// "order_id_ex" (trimmed, not blank).
std::optional<std::string> parse_futu_order_id(const quenlor::codec::JsonValue& data);

// The cash of a GetFunds reply: the number at the first of
// "/s2c/funds/cash", "/s_2c/funds/cash", "/s2c/funds/availableFunds",
// "/s_2c/funds/available_funds", "/funds/cash", "/cash" that holds one.
std::optional<double> parse_futu_cash_balance(const quenlor::codec::JsonValue& data);

// The account currency of a GetFunds reply: the first non-zero integer at
// "/s2c/funds/currency", "/s_2c/funds/currency", "/funds/currency", 1-6 by
// the currency numbers; otherwise by the trade market (1 HKD, 2 USD, 3 CNH,
// 4 HKD, 6 SGD, 8 AUD, 15 JPY, else none).
std::optional<std::string> parse_futu_funds_currency(const quenlor::codec::JsonValue& data, std::uint8_t trd_market);

// The records of one entry; none: the entry is left out.
std::optional<BrokerOrder> parse_futu_order(const quenlor::codec::JsonValue& entry, const FutuTradeConfig& config);
// A pending timed order of the bridge ("/timed_orders"): Submitted, nothing
// filled, no limit price, its remark (else extended id) as order_ref.
std::optional<BrokerOrder> parse_futu_timed_order(const quenlor::codec::JsonValue& entry,
                                                  const FutuTradeConfig& config);
std::optional<BrokerPosition> parse_futu_position(const quenlor::codec::JsonValue& entry,
                                                  const FutuTradeConfig& config);
// A fill: its id "fillID"/"fill_id", or "fillIDEx"/"fill_id_ex" (trimmed)
// where the number is 0 or absent; a fill of status 1 (the deal was
// cancelled) is left out.
std::optional<BrokerExecution> parse_futu_execution(const quenlor::codec::JsonValue& entry,
                                                    const FutuTradeConfig& config);

// The lists of one reply's data, in reply order: the orders of
// "/s2c/orderList" (or its other spellings) followed by "/timed_orders";
// the positions; the fills.
std::vector<BrokerOrder> parse_futu_orders(const quenlor::codec::JsonValue& data, const FutuTradeConfig& config);
std::vector<BrokerPosition> parse_futu_positions(const quenlor::codec::JsonValue& data, const FutuTradeConfig& config);
std::vector<BrokerExecution> parse_futu_executions(const quenlor::codec::JsonValue& data,
                                                   const FutuTradeConfig& config);

// The price spread of a GetSecuritySnapshot reply's first snapshot (in its
// "basic" object when it has one): "priceSpread", else "price_spread", as a
// number or numeric text; only a value above 0.
std::optional<double> parse_futu_price_spread(const quenlor::codec::JsonValue& data);

}  // namespace zir
