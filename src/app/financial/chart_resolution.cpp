/*
 * Works out which instrument a chart request means and describes it for the data source, the time
 * axis and the reply. An index lookup yields an IndexResolution, which attempt_ticker combines
 * with the symbol text and the view's contract JSON to build a ticker for one provider. That
 * ticker, with the same contract and resolution, then serves to choose the time zone and to write
 * the contract object. The sources are tried in a fixed order, and the functions keep no state
 * between calls.
 */
#include "app/financial/chart_resolution.h"

#include <limits>

#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/codec_error.h"
#include "common/codec/utf8.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/market/futures_symbols.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

std::string trimmed(std::string_view text) { return std::string(codec::trim_unicode_white_space(text)); }

// Returns a pointer into the given object, or null when it is not an object or lacks the key. The
// pointer is valid only while that object lives unchanged.
const JsonValue* member(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const JsonValue& object, const char* key) {
  const JsonValue* value = member(object, key);
  // A value of another type counts as absent, so callers need only one null test.
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

template <class Record>
std::optional<Record> attribute_record(const LocalSymbolInfo& entry, const char* key) {
  if (!entry.attributes) return std::nullopt;
  const JsonValue* value = member(*entry.attributes, key);
  if (!value) return std::nullopt;
  try {
    return codec::read_json_value<Record>(JsonValue(*value));
  } catch (const codec::CodecError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<IndexResolution> resolve_in_index(const LocalSymbolSearchIndex& index, std::string_view symbol) {
  const std::string wanted = trimmed(symbol);
  // The map key is upper-cased, so "abc" is looked up as "ABC".
  const auto positions = index.symbol_prefix_map.find(ascii_upper(wanted));
  if (positions == index.symbol_prefix_map.end()) return std::nullopt;
  for (const std::uint64_t position : positions->second) {
    if (position >= index.symbols.size()) return std::nullopt;
    const LocalSymbolInfo& entry = index.symbols[position];
    // A prefix also leads to longer symbols, so "ABC" may list "ABCD" too; only an entry equal to
    // the whole text is taken. The first such entry wins.
    if (!ascii_iequals(codec::trim_unicode_white_space(entry.symbol), wanted)) continue;
    IndexResolution resolution;
    resolution.ib = attribute_record<IbContractInfo>(entry, "ib");
    resolution.futu = attribute_record<FutuSecurityInfo>(entry, "futu");
    std::string exchange = trimmed(entry.exchange);
    // A blank exchange stays unset, so a set one always has text.
    if (!exchange.empty()) resolution.exchange = std::move(exchange);
    return resolution;
  }
  return std::nullopt;
}

std::optional<IndexResolution> resolve_from_local_index(std::string_view symbol, const std::filesystem::path& file) {
  try {
    return resolve_in_index(read_local_symbol_index(file), symbol);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<zir::FutuMarket> futu_market_from_name(std::string_view name) {
  const std::string upper = ascii_upper(codec::trim_unicode_white_space(name));
  // Casting the counter needs the market values to run from 0 without gaps, up to
  // kFutuMarketCount. The comparison is exact against an upper-cased name, so a market name with
  // lower-case letters would not match.
  for (std::size_t i = 0; i < zir::kFutuMarketCount; ++i) {
    const auto market = static_cast<zir::FutuMarket>(i);
    if (zir::futu_market_name(market) == upper) return market;
  }
  return std::nullopt;
}

// Stocks get "SMART" whatever exchanges are given. Others take the first usable text, primary
// before plain: "FUT" with "SMART" and "CME" gives "CME". With neither usable, a future gets an
// empty string, so the lack of an exchange stays visible, and the rest get "SMART".
std::string normalize_ib_primary_exchange(std::string_view sec_type, std::string_view primary_exchange,
                                          std::string_view exchange) {
  if (ascii_iequals(sec_type, "STK")) return "SMART";
  for (const std::string_view candidate : {primary_exchange, exchange}) {
    const std::string text = trimmed(candidate);
    if (!text.empty() && !ascii_iequals(text, "SMART")) return text;
  }
  return ascii_iequals(sec_type, "FUT") ? std::string() : std::string("SMART");
}

std::optional<zir::Ticker> parse_ib_contract_from_value(const JsonValue& value) {
  // Accepts the contract itself or an object holding it under "ib", the form
  // resolved_contract_payload writes.
  const JsonValue* object = member(value, "conId") ? &value : member(value, "ib");
  if (!object || !object->is_object()) return std::nullopt;
  const JsonValue& con_id = (*object)["conId"];
  // A fractional or quoted id is refused, not converted.
  if (!con_id.is_number_integer()) return std::nullopt;
  // The id is stored signed, and an unsigned value above the signed maximum would change in the
  // conversion, so it is refused first.
  if (con_id.is_number_unsigned() &&
      con_id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const std::string* symbol = string_member(*object, "symbol");
  const std::string* sec_type = string_member(*object, "secType");
  const std::string* currency = string_member(*object, "currency");
  // These three are required; the exchanges and the description may be missing or of another type
  // without spoiling the contract.
  if (!symbol || !sec_type || !currency) return std::nullopt;
  const std::string* primary = string_member(*object, "primaryExchange");
  const std::string* exchange = string_member(*object, "exchange");
  const std::string* description = string_member(*object, "description");
  zir::IbContract contract;
  contract.symbol = *symbol;
  contract.contract_id = con_id.get<std::int64_t>();
  contract.security_type = *sec_type;
  contract.primary_exchange =
      normalize_ib_primary_exchange(*sec_type, primary ? *primary : std::string(), exchange ? *exchange : std::string());
  contract.currency = *currency;
  if (description) contract.description = *description;
  return zir::Ticker(std::move(contract));
}

std::optional<zir::Ticker> parse_futu_contract_from_value(const JsonValue& value) {
  // Both keys must be present for the value itself to be taken as the security; with only one of
  // them the "futu" member is used instead.
  const JsonValue* object = (member(value, "market") && member(value, "code")) ? &value : member(value, "futu");
  if (!object || !object->is_object()) return std::nullopt;
  const std::string* code = string_member(*object, "code");
  const std::string* market_name = string_member(*object, "market");
  if (!code || !market_name) return std::nullopt;
  const auto market = futu_market_from_name(*market_name);
  // An unknown market means no contract here, not an error, so attempt_ticker goes on to the
  // index.
  if (!market) return std::nullopt;
  zir::FutuSecurity security{*market, *code, std::nullopt};
  if (const std::string* name = string_member(*object, "name")) security.name = *name;
  return zir::Ticker(std::move(security));
}

TickerOrError parse_futu_symbol_to_ticker(std::string_view text) {
  const std::string_view symbol = codec::trim_unicode_white_space(text);
  if (symbol.empty()) return std::string("Missing symbol for Futu provider");
  // Only the first point separates market and code: "US.A.B" gives the code "A.B". A text with a
  // point must therefore start with a known market, and the rest of the file's guessing by digits
  // does not apply to it.
  const auto point = symbol.find('.');
  if (point != std::string_view::npos) {
    const std::string prefix = ascii_upper(codec::trim_unicode_white_space(symbol.substr(0, point)));
    const auto market = futu_market_from_name(prefix);
    if (!market) return "Unsupported futu market prefix: " + prefix;
    return zir::Ticker(zir::FutuSecurity{*market, trimmed(symbol.substr(point + 1)), std::nullopt});
  }
  // Without a prefix the market is guessed: exactly five digits mean Hong Kong, so "00700" is HK,
  // while "700" and "ABC" are US.
  bool five_digits = symbol.size() == 5;
  for (const char c : symbol) five_digits = five_digits && c >= '0' && c <= '9';
  return zir::Ticker(
      zir::FutuSecurity{five_digits ? zir::FutuMarket::HK : zir::FutuMarket::US, std::string(symbol), std::nullopt});
}

std::optional<std::string> exchange_to_timezone(std::string_view exchange) {
  struct Row {
    std::initializer_list<std::string_view> exchanges;
    const char* zone;
  };
  // The names must be upper case, since the key compared with them is upper-cased. Several names
  // may share a zone, and the first match ends the search.
  static const Row kRows[] = {
      {{"NYSE", "ARCA", "AMEX", "BATS", "NASDAQ", "SMART", "IEX", "OTC"}, "US/Eastern"},
      {{"CME", "CBOT", "CBOE"}, "US/Central"},
      {{"LSE"}, "Europe/London"},
      {{"EPA", "XPAR"}, "Europe/Paris"},
      {{"FWB", "XETRA"}, "Europe/Berlin"},
      {{"HK", "HKEX", "SEHK", "HKFE"}, "Asia/Hong_Kong"},
      {{"SSE", "SZSE", "CNSH", "CNSZ"}, "Asia/Shanghai"},
      {{"SGX"}, "Asia/Singapore"},
      {{"JPX", "TSEJ", "OSE.JPN"}, "Asia/Tokyo"},
      {{"ASX"}, "Australia/Sydney"},
  };
  const std::string key = ascii_upper(codec::trim_unicode_white_space(exchange));
  for (const Row& row : kRows) {
    for (const std::string_view name : row.exchanges) {
      if (name == key) return std::string(row.zone);
    }
  }
  return std::nullopt;
}

// Each source that names no known exchange falls through to the next, so an unknown name in the
// contract does not hide the index exchange. In the contract, its own "exchange" comes before the
// nested "ib" object.
std::string resolve_chart_timezone(const zir::Ticker& ticker, const JsonValue& contract,
                                   const std::optional<IndexResolution>& resolution) {
  if (auto zone = zir::get_contract_timezone(ticker)) return *zone;
  if (contract.is_object()) {
    if (const std::string* exchange = string_member(contract, "exchange")) {
      if (auto zone = exchange_to_timezone(*exchange)) return *zone;
    }
    if (const JsonValue* ib = member(contract, "ib"); ib && ib->is_object()) {
      const std::string* text = string_member(*ib, "primaryExchange");
      // The plain exchange is read only when no primary one is given as text. A primary exchange
      // missing from the table does not lead to a second try with the plain one.
      if (!text) text = string_member(*ib, "exchange");
      if (text) {
        if (auto zone = exchange_to_timezone(*text)) return *zone;
      }
    }
  }
  if (resolution && resolution->exchange) {
    if (auto zone = exchange_to_timezone(*resolution->exchange)) return *zone;
  }
  return "UTC";
}

// The ticker's own data comes before the index record, which may describe the instrument less
// directly. The result is null when neither fits the provider, and for providers other than the
// two tested here.
JsonValue resolved_contract_payload(ProviderChoice choice, const zir::Ticker& ticker,
                                    const std::optional<IndexResolution>& resolution) {
  if (choice == ProviderChoice::Tws) {
    if (const zir::IbContract* ib = ticker.if_ib_contract()) {
      JsonValue inner = JsonValue::object();
      inner["symbol"] = ib->symbol;
      inner["conId"] = ib->contract_id;
      inner["secType"] = ib->security_type;
      inner["currency"] = ib->currency;
      inner["primaryExchange"] = ib->primary_exchange;
      // A missing description is written as an explicit null, so the key is always present in this
      // form. Both branches are JsonValue because the conditional needs one common type.
      inner["description"] = ib->description ? JsonValue(*ib->description) : JsonValue(nullptr);
      JsonValue out = JsonValue::object();
      out["symbol"] = ib->symbol;
      out["ib"] = std::move(inner);
      return out;
    }
    if (resolution && resolution->ib) {
      JsonValue out = JsonValue::object();
      out["symbol"] = ticker.to_string();
      out["ib"] = codec::to_json_value(*resolution->ib);
      return out;
    }
    return nullptr;
  }
  if (choice == ProviderChoice::Futu) {
    if (const zir::FutuSecurity* futu = ticker.if_futu_security()) {
      JsonValue inner = JsonValue::object();
      inner["market"] = std::string(zir::futu_market_name(futu->market));
      inner["code"] = futu->code;
      inner["name"] = futu->name ? JsonValue(*futu->name) : JsonValue(nullptr);
      JsonValue out = JsonValue::object();
      out["symbol"] = ticker.to_string();
      out["futu"] = std::move(inner);
      return out;
    }
    // Reached when the ticker is not a Futu security, for example a plain symbol; the index record
    // then supplies the details.
    if (resolution && resolution->futu) {
      JsonValue out = JsonValue::object();
      out["symbol"] = ticker.to_string();
      out["futu"] = codec::to_json_value(*resolution->futu);
      return out;
    }
  }
  return nullptr;
}

TickerOrError attempt_ticker(ProviderChoice choice, std::string_view symbol, const JsonValue& contract,
                             const std::optional<IndexResolution>& resolution) {
  // These symbols need no contract, so neither the view's value nor the index is consulted, and
  // this branch cannot return an error text.
  if (choice == ProviderChoice::Vesko || zir::ContinuousSymbol::parse(symbol)) {
    return zir::Ticker::symbol(std::string(symbol));
  }
  if (choice == ProviderChoice::Futu) {
    // A contract that cannot be read is passed over, and the index and then the symbol text are
    // tried.
    if (!contract.is_null()) {
      if (auto ticker = parse_futu_contract_from_value(contract)) return *ticker;
    }
    if (resolution && resolution->futu) {
      const auto market = futu_market_from_name(resolution->futu->market);
      // An index entry with an unknown market ends the attempt with an error; the symbol text is
      // not tried after it.
      if (!market) {
        return "Unsupported futu market: " + ascii_upper(codec::trim_unicode_white_space(resolution->futu->market));
      }
      zir::FutuSecurity security{*market, resolution->futu->code, resolution->futu->name};
      return zir::Ticker(std::move(security));
    }
    return parse_futu_symbol_to_ticker(symbol);
  }
  // Remaining providers need a full contract. Unlike the Futu path there is no guess from the
  // symbol text, so without a contract or an index record the attempt ends in an error text.
  if (!contract.is_null()) {
    if (auto ticker = parse_ib_contract_from_value(contract)) return *ticker;
  }
  if (!resolution) return std::string("Unable to resolve IB contract from local symbol index");
  if (!resolution->ib) return std::string("Symbol has no IB mapping in local index");
  const IbContractInfo& ib = *resolution->ib;
  zir::IbContract out;
  // The symbol is the request's text, not the index entry's, while the id and the other details
  // come from the index.
  out.symbol = std::string(symbol);
  out.contract_id = ib.con_id;
  out.security_type = ib.sec_type;
  // The same rule as for the view's contract applies, so both sources give the same exchange for
  // the same input.
  out.primary_exchange = normalize_ib_primary_exchange(ib.sec_type, ib.primary_exchange, ib.exchange);
  out.currency = ib.currency;
  out.description = ib.description;
  return zir::Ticker(std::move(out));
}

}  // namespace quenlor::app::financial
