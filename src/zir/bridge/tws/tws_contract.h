#pragma once
// How the TWS client names instruments, series and accounts: the contract
// unique id, the cache series of a request, the contract table a command
// carries for a ticker, and the tolerant JSON readers of bridge payloads.
// Pure, apart from the futures reference data and ZIR_TWS_ACCOUNT.
//
// Errors: contract_fields throws InterpreterError (Runtime) "TWS live feed
// requires an IB contract ticker"; nothing else here fails.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/bridge/payload_values.h"
#include "zir/history/shared_cache_files.h"
#include "zir/market/data_request.h"
#include "zir/market/ticker.h"

namespace zir {

// The provider key of the TWS client in the shared cache.
inline constexpr std::string_view kTwsProviderId = "tws";

// An IB contract: "{symbol}_{contract id}_{security type}_{currency}_
// {primary exchange}"; any other ticker: its text form. Every character but
// ASCII letters, digits, "-" and "_" becomes "_" (one per character).
std::string get_contract_unique_id(const Ticker& ticker);

// The cache series of a request: the contract unique id, the ticker's text,
// "tws", generation 2 for intraday sizes and 0 for daily and longer, and
// the request's bar size, session and adjustment.
CacheSeries series_for_request(const DataRequest& request);

// "{unique id}|{ticker text}|{bar size text}|{adjustment}|{true|false}": one
// in-flight fetch per key.
std::string series_fetch_key(const DataRequest& request);

// The security-type code of the command schema: "STK" 1, "OPT" 2, "FUT" 3,
// "CONTFUT" 4, "FOP" 5, "BAG" 6, "CASH" 7, "IND" 8 (exact bytes), else 0.
std::int8_t parse_sec_type(std::string_view security_type) noexcept;

struct ContractExchanges {
  std::string exchange;
  std::optional<std::string> primary_exchange;
};
// Stocks ("STK" in any case) route "SMART" with their primary exchange
// unless it is empty or "SMART"; anything else uses the primary exchange as
// its exchange.
ContractExchanges tws_contract_exchanges(std::string_view security_type, std::string_view primary_exchange);

struct FuturesContractFields {
  std::optional<std::string> symbol;  // replaces the ticker's
  std::optional<std::string> last_trade_date_or_contract_month;
  std::optional<std::string> trading_class;
  std::optional<std::string> multiplier;  // "50", "12.5"
  std::optional<std::string> exchange;    // when it differs from the chosen one (ASCII case ignored)
};
FuturesContractFields futures_contract_fields(const Ticker& ticker, std::string_view chosen_exchange);

// The fields of the contract table of a command about `ticker`.
struct ContractFields {
  std::int64_t conid = 0;
  std::string symbol;
  std::int8_t sec_type = 0;
  std::string currency;
  std::string exchange;
  std::optional<std::string> primary_exchange;
  std::optional<std::string> trading_class;
  std::optional<std::string> last_trade_date_or_contract_month;
  std::optional<std::string> multiplier;
};
ContractFields contract_fields(const Ticker& ticker);

// The account set on the provider, else ZIR_TWS_ACCOUNT; trimmed, empty
// meaning none.
std::optional<std::string> configured_trade_account(const std::optional<std::string>& stored);

// "trailStopPrice" when above 0, finite and below 1e100 (the readers of
// payload_values.h do the rest).
std::optional<double> tws_price(const quenlor::codec::JsonValue& order);

}  // namespace zir
