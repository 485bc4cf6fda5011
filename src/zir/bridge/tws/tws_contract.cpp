/*
 * Turns a ticker into the names and fields by which the shared cache and the bridge know it. One
 * path builds a cleaned identifier that labels cache series and fetch keys; the other builds the
 * contract table, choosing a route first and then laying futures reference data over it. The
 * futures step compares against the routed exchange, so routing has to come first. An account
 * lookup and a price reader stand beside these paths, and no state is kept between calls.
 */
#include "zir/bridge/tws/tws_contract.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_replies.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

// Works on bytes: "BRK B" gives "BRK_B", and a two-byte UTF-8 letter gives a single "_". Different
// texts can meet in one result, since "BRK.B" also gives "BRK_B"; for IB contracts the contract id
// in the full identifier still tells them apart.
std::string clean_unique_id(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
      ++p;
      continue;
    }
    out += '_';
    // One "_" per character: skip the continuation bytes of a multi-byte one.
    ++p;
    while (c >= 0xC0 && p < end && (*p & 0xC0) == 0x80) ++p;
  }
  return out;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// 50.0 becomes "50"; 12.5 is not whole and goes to to_chars, which writes the shortest text that
// reads back as the same double. The 9.0e15 bound keeps the cast to long long in range.
std::string multiplier_text(double value) {
  if (std::fabs(value - std::round(value)) <= 2.220446049250313e-16 && std::fabs(value) < 9.0e15) {
    return std::to_string(static_cast<long long>(std::round(value)));
  }
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

}  // namespace

std::string get_contract_unique_id(const Ticker& ticker) {
  if (const IbContract* contract = ticker.if_ib_contract()) {
    return clean_unique_id(contract->symbol) + '_' + std::to_string(contract->contract_id) + '_' +
           clean_unique_id(contract->security_type) + '_' + clean_unique_id(contract->currency) + '_' +
           clean_unique_id(contract->primary_exchange);
  }
  return clean_unique_id(ticker.to_string());
}

CacheSeries series_for_request(const DataRequest& request) {
  CacheSeries series;
  series.symbol_id = get_contract_unique_id(request.ticker);
  series.symbol_display = request.ticker.to_string();
  series.provider = std::string(kTwsProviderId);
  series.cache_generation = request.bar_size.is_intraday() ? 2 : 0;
  series.bar_size = request.bar_size;
  series.use_rth = request.use_rth;
  series.adjust_type = request.adjust_type;
  return series;
}

// Dates are not part of the key, so requests for different spans of one series share it.
std::string series_fetch_key(const DataRequest& request) {
  return get_contract_unique_id(request.ticker) + '|' + request.ticker.to_string() + '|' +
         request.bar_size.to_string() + '|' + std::string(adjust_type_name(request.adjust_type)) + '|' +
         (request.use_rth ? "true" : "false");
}

std::int8_t parse_sec_type(std::string_view security_type) noexcept {
  // The position sets the code: "FUT" sits at index 2 and yields 3, so inserting or reordering
  // entries would change the codes sent to the bridge.
  constexpr std::string_view kTexts[] = {"STK", "OPT", "FUT", "CONTFUT", "FOP", "BAG", "CASH", "IND"};
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (security_type == kTexts[i]) return static_cast<std::int8_t>(i + 1);
  }
  return 0;
}

// ("STK", "NASDAQ") gives exchange "SMART" with primary "NASDAQ"; ("FUT", "CME") gives exchange
// "CME" and no primary.
ContractExchanges tws_contract_exchanges(std::string_view security_type, std::string_view primary_exchange) {
  if (instruments_text::equals_ignoring_ascii_case(security_type, "STK")) {
    ContractExchanges out{"SMART", std::nullopt};
    if (!primary_exchange.empty() && !instruments_text::equals_ignoring_ascii_case(primary_exchange, "SMART")) {
      out.primary_exchange = std::string(primary_exchange);
    }
    return out;
  }
  return ContractExchanges{std::string(primary_exchange), std::nullopt};
}

FuturesContractFields futures_contract_fields(const Ticker& ticker, std::string_view chosen_exchange) {
  FuturesContractFields out;
  if (!ticker.is_futures()) return out;
  std::optional<FuturesMeta> meta;
  // Listed reference data wins and a synthesized entry is the fallback. With neither, every field
  // stays empty and contract_fields keeps the ticker's own values.
  if (const FuturesMeta* listed = futures_meta(ticker)) {
    meta = *listed;
  } else {
    meta = synthesized_futures_meta(ticker);
  }
  if (!meta) return out;
  out.symbol = non_empty(meta->symbol);
  // A futures ticker need not be an IB contract here; the month lookup then gets contract id 0.
  const IbContract* contract = ticker.if_ib_contract();
  if (const std::optional<std::string_view> month =
          meta->ib_last_trade_date_or_contract_month(contract != nullptr ? contract->contract_id : 0)) {
    out.last_trade_date_or_contract_month = std::string(*month);
  }
  out.trading_class = non_empty(meta->trading_class);
  if (meta->multiplier) out.multiplier = multiplier_text(*meta->multiplier);
  if (meta->exchange && !meta->exchange->empty() && !instruments_text::equals_ignoring_ascii_case(*meta->exchange, chosen_exchange)) {
    out.exchange = meta->exchange;
  }
  return out;
}

ContractFields contract_fields(const Ticker& ticker) {
  const IbContract* contract = ticker.if_ib_contract();
  if (contract == nullptr) throw InterpreterError::runtime("TWS live feed requires an IB contract ticker");
  ContractExchanges routing = tws_contract_exchanges(contract->security_type, contract->primary_exchange);
  FuturesContractFields futures = futures_contract_fields(ticker, routing.exchange);
  ContractFields out;
  out.conid = contract->contract_id;
  // Reference data replaces the contract's symbol, and below the routed exchange, only where it
  // supplies one.
  out.symbol = futures.symbol ? *futures.symbol : contract->symbol;
  out.sec_type = parse_sec_type(contract->security_type);
  out.currency = contract->currency;
  out.exchange = futures.exchange ? *futures.exchange : routing.exchange;
  out.primary_exchange = std::move(routing.primary_exchange);
  out.trading_class = std::move(futures.trading_class);
  out.last_trade_date_or_contract_month = std::move(futures.last_trade_date_or_contract_month);
  out.multiplier = std::move(futures.multiplier);
  return out;
}

std::optional<std::string> configured_trade_account(const std::optional<std::string>& stored) {
  std::string text;
  // An account that is stored but blank yields none; the environment variable is read only when
  // nothing was stored.
  if (stored) {
    text = *stored;
  } else if (const char* value = std::getenv("ZIR_TWS_ACCOUNT")) {
    text = value;
  } else {
    return std::nullopt;
  }
  const std::string_view trimmed = bridge::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<double> tws_price(const quenlor::codec::JsonValue& order) {
  const std::optional<double> price = json_f64(order, "trailStopPrice");
  // The upper bound also drops huge finite values, such as the largest double, about 1.8e308,
  // which isfinite lets through.
  if (!price || !std::isfinite(*price) || *price <= 0 || *price >= 1e100) return std::nullopt;
  return price;
}

}  // namespace zir
