#pragma once
// How a chart request's symbol (and the contract object the view may hold)
// becomes what each data source needs: the symbol index entry, the ticker
// of one attempt, the chart's time zone and the payload's contract object.
//
//   resolve_from_local_index   the entry whose symbol equals the request's
//                              (trimmed, ASCII case ignored), found through
//                              the prefix map of the upper-cased symbol; an
//                              unreadable index, an out-of-range position
//                              met first, or no match: none
//   attempt_ticker             the ticker of one attempt (errors below)
//   resolve_chart_timezone     the ticker's own zone, the contract value's
//                              exchanges, the index exchange, else "UTC"
//   resolved_contract_payload  the "contract" of the chart payload, or null
//
// Errors are values (std::variant with the text): "Unsupported futu market:
// {market}", "Missing symbol for Futu provider", "Unsupported futu market
// prefix: {prefix}", "Unable to resolve IB contract from local symbol index",
// "Symbol has no IB mapping in local index". Nothing here throws on bad
// input: a contract value that cannot be read is no contract.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/financial/contracts.h"
#include "app/financial/symbol_index.h"
#include "app/provider_selection/provider_attempts.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/ticker.h"

namespace quenlor::app::financial {

using provider_selection::ProviderChoice;

struct IndexResolution {
  std::optional<IbContractInfo> ib;
  std::optional<FutuSecurityInfo> futu;
  std::optional<std::string> exchange;  // trimmed, never empty
};

std::optional<IndexResolution> resolve_in_index(const LocalSymbolSearchIndex& index, std::string_view symbol);
// Reads the index file (`file`: the application's when empty) anew.
std::optional<IndexResolution> resolve_from_local_index(std::string_view symbol,
                                                        const std::filesystem::path& file = {});

std::optional<zir::FutuMarket> futu_market_from_name(std::string_view name);
std::optional<zir::Ticker> parse_ib_contract_from_value(const codec::JsonValue& value);
std::optional<zir::Ticker> parse_futu_contract_from_value(const codec::JsonValue& value);

using TickerOrError = std::variant<zir::Ticker, std::string>;
TickerOrError parse_futu_symbol_to_ticker(std::string_view text);

std::string normalize_ib_primary_exchange(std::string_view sec_type, std::string_view primary_exchange,
                                          std::string_view exchange);

std::optional<std::string> exchange_to_timezone(std::string_view exchange);

// `contract`: the request's contract value, null when absent.
std::string resolve_chart_timezone(const zir::Ticker& ticker, const codec::JsonValue& contract,
                                   const std::optional<IndexResolution>& resolution);

// Null for none.
codec::JsonValue resolved_contract_payload(ProviderChoice choice, const zir::Ticker& ticker,
                                           const std::optional<IndexResolution>& resolution);

// `symbol` trimmed; `contract` null when absent.
TickerOrError attempt_ticker(ProviderChoice choice, std::string_view symbol, const codec::JsonValue& contract,
                             const std::optional<IndexResolution>& resolution);

}  // namespace quenlor::app::financial
