#pragma once
// What the bridge publishes about the account, read into broker records:
// orders (working and completed), executions and their commissions, the
// account-update payload (values, cash, positions, FX rates), the minimum
// tick of a contract-details reply, and the replies and error events that
// answer an order command. Pure functions of one JSON value, shared by the
// broker operations and the fuzz target.
//
// Readers are tolerant, as the bridge's own records vary: a text is a JSON
// string or a number's JSON text; a number is a JSON number or a string
// that parses as one; where several keys are listed the first one present
// in a readable form wins (a later key is not consulted even when the first
// holds an empty text); a value of the wrong kind counts as absent. None of
// them fails: a record that cannot be read yields nothing, a missing value
// takes its stated default.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/broker/broker_records.h"
#include "zir/market/ticker.h"

namespace zir {

// Exactly three ASCII capital letters.
bool is_currency_code(std::string_view text) noexcept;

// The first key whose value is a number (or numeric text), at the top level
// of an object.
std::optional<double> json_number(const quenlor::codec::JsonValue& value,
                                  std::initializer_list<std::string_view> keys);

// ---- orders

// "BUY"/"BOT" Buy, "SELL"/"SLD" Sell, "SSHORT" Short, compared trimmed in
// ASCII upper case; anything else none.
std::optional<BrokerSide> parse_tws_side(std::string_view text);

// "symbol" required; a contract id ("conId", else "conid") above 0 gives an
// IbContract (security type "secType"/"securityType", default "STK"; primary
// exchange "primaryExchange"/"exchange", default "SMART"; "currency", default
// empty), else the Symbol ticker of the symbol.
std::optional<Ticker> tws_ticker_from_contract(const quenlor::codec::JsonValue& contract);

// One "ibtws:orders:open" event ({"order","contract","orderState"}, or a bare
// order object). Nothing only when no order id can be read (the top-level
// "orderId" as an integer, else the order's, else the order's "orderId" as
// text). The working price follows the order type: stops their aux/stop
// price (else the limit), limits their limit, trails their trail stop
// price, market kinds none, others the first of the four; a price counts
// above 0 and below 1e100. The status is the state's "status" (else
// "completedStatus") through broker_order_status_from_vendor, "Unknown"
// without one; the rejection text the first of "whyHeld", "warningText",
// "advancedError" when not empty; the reason that of the order tag.
std::optional<BrokerOrder> parse_tws_order(const quenlor::codec::JsonValue& event);

// One "ibtws:orders:completed" event: the order id, else "perm-{permId}";
// a status still open is derived from the completion text ("reject"
// Rejected, "fill" without "cancel" Filled, "cancel" or "expire" Cancelled,
// else Inactive); a missing fill read from "filled size: N"; the ordered
// quantity raised to the filled one; the completion text as the rejection
// text of an order not filled. Nothing without a positive id.
std::optional<BrokerOrder> parse_tws_completed_order(const quenlor::codec::JsonValue& event);

// ---- executions

// One "ibtws:exec:details" payload: the "execution" object (else the payload)
// with "execId"/"executionId" and "orderId" required; quantity "shares",
// "cumQty", "qty"; price "price", "avgPrice"; the top-level "contract".
std::optional<BrokerExecution> parse_tws_execution(const quenlor::codec::JsonValue& payload);

// One "ibtws:exec:commission" payload: "commission" finite and of magnitude
// below 1e100, "currency" trimmed, upper-cased, exactly three ASCII letters.
std::optional<BrokerCommission> parse_tws_commission(const quenlor::codec::JsonValue& payload);

// ---- account updates

// The base-currency section: the single member (not "BASE" or "Portfolio")
// that is an object holding "NetLiquidation", "AvailableFunds",
// "ExcessLiquidity" or "EquityWithLoanValue"; none when none or several do.
std::optional<std::pair<std::string, const quenlor::codec::JsonValue*>> tws_base_currency_section(
    const quenlor::codec::JsonValue& payload);

// The first number of the payload's `capitalised`, its `lower_camel`, then
// the same two in the base-currency section.
std::optional<double> tws_account_value(const quenlor::codec::JsonValue& payload, std::string_view capitalised,
                                        std::string_view lower_camel);

// The account-wide cash: the top level's TotalCashBalance, CashBalance,
// TotalCashValue, SettledCash, AvailableFunds, BuyingPower; then, only with a
// base-currency section, BASE's TotalCashBalance, CashBalance, TotalCashValue
// and the section's TotalCashValue, SettledCash, TotalCashBalance,
// CashBalance.
std::optional<double> parse_tws_cash_balance(const quenlor::codec::JsonValue& payload);

// The "Portfolio" entries as positions, in document order, entries of one
// positive contract id merged (a later entry replaces an earlier one only
// when it has a market price and the earlier has none); no position for a
// quantity within the double epsilon of 0. Average cost divided by a
// positive contract multiplier; currency the entry's three-letter code, else
// the instrument's; adopted, no run id, the entry as raw.
std::vector<BrokerPosition> parse_tws_positions(const quenlor::codec::JsonValue& payload,
                                                const std::optional<std::string>& account);

// The rates of the three-capital-letter sections other than `base`: a
// positive finite "ExchangeRate" and an integer "ExchangeRateAsOf" of epoch
// milliseconds; source "accountUpdates.ExchangeRate"; sorted by currency.
std::vector<BrokerFxRate> parse_tws_fx_rates(const quenlor::codec::JsonValue& payload, std::string_view base);

// Why an account-update payload for `account` is not yet the complete one,
// or nothing when it is (the tests of read_account_updates, in order): its
// account ("account", "Account", "AccountCode") missing or another (trimmed,
// ASCII case ignored), "DownloadComplete" false, no "Time", no base-currency
// section, the section's NetLiquidation, AvailableFunds, ExcessLiquidity,
// the account-wide cash. "DownloadComplete" true is complete at once.
std::optional<std::string> account_update_skip_reason(const quenlor::codec::JsonValue& payload,
                                                      const std::string& account);

// The snapshot's amounts from a complete payload (positions, orders and the
// account are the caller's): cash, the P&L pairs (DailyPnL/dailyPnL, ...),
// the three margin values, the base currency and its FX rates.
BrokerAccountSnapshot account_snapshot_values(const quenlor::codec::JsonValue& payload);

// ---- contract details

// The first positive JSON number under "MinTick" (else "minTick") among the
// elements of a contract-details array reply; nothing otherwise.
std::optional<double> parse_min_tick(std::string_view reply);
// Whether a contract-details reply may answer a request for the contract of
// `symbol` (and `conid`, when not 0): a JSON array none of whose elements
// names another contract (a "ConId" or "Symbol", compared without case,
// that differs). The replies carry no request id, so a late answer to an
// earlier request would otherwise pass for this one.
bool contract_details_for(std::string_view reply, std::string_view symbol, std::int64_t conid);

// ---- order command replies

// The order id of a correlated reply on "ibtws:orders:request" for the
// command: "event" equal to `event`, "reqId" equal to `req_id` and an
// "orderId" of at least 1 (equal to `expected` when given); else nothing.
std::optional<std::int64_t> correlated_order_id(const quenlor::codec::JsonValue& reply, std::string_view event,
                                                std::int32_t req_id, std::optional<std::int64_t> expected);

// The rejection text "TWS order {id}: code {code}: {message}" of an error
// event on "ibtws:error" about the order ("event" "error", "reqId" else "id"
// equal to the order id, a code that is not a notice leaving the order
// working); nothing for any other event.
std::optional<std::string> order_rejection(const quenlor::codec::JsonValue& event, std::int64_t order_id);

}  // namespace zir
