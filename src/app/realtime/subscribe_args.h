#pragma once
// The request side of a realtime tick stream: what a chart asks for
// (SubscribeArgs), and the bridge commands made of it.
//
// SubscribeArgs, the `args` of subscribe_realtime_bars: an object with the
// keys below (others ignored; null is "not given"), or an array of exactly
// its 11 fields in this order ("invalid length 3, expected struct
// SubscribeArgs with 11 elements"). `conId` takes any 64-bit signed integer
// and nothing fractional.
//
// canonical_tws_tick_args: a request whose symbol (trimmed) is a futures
// display symbol (ES=F, ES=H25) becomes the exact dated IB contract of the
// local symbol index: contract id, the futures terms' IB symbol, the
// contract's security type and currency, the venue (the terms' IB exchange
// when not blank, else the contract's primary exchange, as stored), no
// primary exchange; with the terms beside it. Any other request passes
// unchanged, without terms. Failures, S the trimmed symbol: the resolver's
// own text; "No resolved IB futures contract for tick subscription '{S}'";
// "Tick subscription '{S}' requires a dated FUT contract"; "Missing IB
// futures metadata for tick subscription '{S}'"; "Missing IB futures symbol
// for tick subscription '{S}'"; "Missing IB futures venue for tick
// subscription '{S}'" (an empty venue, or SMART in any case).
//
// tws_tick_subscription_payload: ReqTickByTickData with the request id, the
// fields trimmed: symbol (required: "symbol is required for TWS
// subscriptions"), security type (default STK, the schema's names only:
// "Unsupported secType for TWS subscription: {t}"), currency (USD when not
// given or blank), exchange (SMART likewise), primary exchange ("" when not
// given), contract id (0 when not given or negative), tick kind (Last, LAST;
// BidAsk, BIDASK, BID_ASK; AllLast, ALLLAST, ALL_LAST; MidPoint, MIDPOINT,
// MID_POINT; default Last: "Unsupported tickType for TWS subscription: {t}");
// with terms also their trading class (when not empty), their contract
// month (only for contract id 0, trimmed, when not blank) and multiplier
// (plain decimal: 50, 12.5). The buffer passes the command check or fails
// "Invalid TWS tick subscription payload: {check's text}".
//
// futu_rt_subscription_command: SubQuote of `futuCode` as given
// ("futu_code is required for Futu subscriptions" without one) in the
// market of `futuMarket` (HK 1, US 11, CNSH 21, CNSZ 22, SG 31, JP 41,
// exactly; anything else and the default "US" 11), sub type 5 (real-time
// minute data).
//
// Errors are values (Result). Pure but for reading the symbol index.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridges/bridge_commands.h"
#include "common/codec/record.h"
#include "common/result.h"
#include "zir/instruments/reference_tables.h"

namespace quenlor::app {

struct SubscribeArgs {
  std::string subscription_id;
  std::string provider;
  std::optional<std::int64_t> con_id;
  std::optional<std::string> symbol;
  std::optional<std::string> sec_type;
  std::optional<std::string> currency;
  std::optional<std::string> exchange;
  std::optional<std::string> primary_exchange;
  std::optional<std::string> tick_type;
  std::optional<std::string> futu_market;
  std::optional<std::string> futu_code;

  QUENLOR_RECORD(SubscribeArgs, QUENLOR_FIELD(subscription_id, "subscriptionId"), QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(con_id, "conId"), QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(sec_type, "secType"),
                 QUENLOR_FIELD(currency, "currency"), QUENLOR_FIELD(exchange, "exchange"),
                 QUENLOR_FIELD(primary_exchange, "primaryExchange"), QUENLOR_FIELD(tick_type, "tickType"),
                 QUENLOR_FIELD(futu_market, "futuMarket"), QUENLOR_FIELD(futu_code, "futuCode"))
  static constexpr std::size_t positional_minimum = 11;
  bool operator==(const SubscribeArgs&) const = default;
};

struct CanonicalTwsTickArgs {
  SubscribeArgs args;
  std::optional<zir::FuturesMeta> meta;  // present exactly when the request was rewritten
};

// The futures terms as the developer subcommand reads and writes them:
// {"multiplier", "symbol", "exchange", "trading_class",
// "last_trade_date_or_contract_month"}, each optional.
struct TickFuturesTerms {
  std::optional<double> multiplier;
  std::optional<std::string> symbol;
  std::optional<std::string> exchange;
  std::optional<std::string> trading_class;
  std::optional<std::string> last_trade_date_or_contract_month;

  QUENLOR_RECORD(TickFuturesTerms, QUENLOR_FIELD(multiplier, "multiplier"), QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(exchange, "exchange"), QUENLOR_FIELD(trading_class, "trading_class"),
                 QUENLOR_FIELD(last_trade_date_or_contract_month, "last_trade_date_or_contract_month"))
};
TickFuturesTerms tick_futures_terms(const zir::FuturesMeta& meta);
zir::FuturesMeta futures_meta_of(const TickFuturesTerms& terms);

// The schema's SecType of a name (STK 1 ... FIGI 14), exactly.
std::optional<std::int8_t> tws_sec_type_named(std::string_view name);
// The sent tick kind of an accepted spelling ("BID_ASK" -> "BidAsk").
std::optional<std::string_view> tws_tick_kind_named(std::string_view name);
// Futu's market number of a market text (11 for anything unknown).
std::uint8_t futu_quote_market(std::string_view market);

inline constexpr std::uint8_t kFutuRtSubType = 5;

Result<CanonicalTwsTickArgs, std::string> canonical_tws_tick_args(const SubscribeArgs& args);
Result<CommandBytes, std::string> tws_tick_subscription_payload(std::int32_t req_id, const SubscribeArgs& args,
                                                                const std::optional<zir::FuturesMeta>& meta);
// CancelTickByTickData of the request id, order id 0, no argument table.
CommandBytes tws_tick_cancel_command(std::int32_t req_id);
Result<CommandBytes, std::string> futu_rt_subscription_command(std::int32_t req_id, const SubscribeArgs& args);

}  // namespace quenlor::app
