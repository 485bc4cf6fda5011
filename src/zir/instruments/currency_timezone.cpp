/*
 * Maps a ticker to its trading currency and to the time zone of its sessions, using fixed tables
 * and the futures and symbol lookups. Both public lookups branch in the same order: Futu security
 * first, then Interactive Brokers contract, then plain text. The time-zone side ends in
 * futures_root_timezone for futures whose exchange or suffix does not settle the zone. An
 * instrument that cannot be placed yields an empty optional.
 */
#include "zir/instruments/currency_timezone.h"

#include <algorithm>
#include <array>

#include "zir/market/futures_symbols.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

using instruments_text::ascii_upper;
using instruments_text::trim;

// The switch has no default, so compilers can warn when a new market is left out; the return after
// it covers values outside the enumerators. futu_zone is built the same way.
std::string_view futu_currency(FutuMarket market) {
  switch (market) {
    case FutuMarket::HK: return "HKD";
    case FutuMarket::US: return "USD";
    case FutuMarket::CNSH:
    case FutuMarket::CNSZ: return "CNH";
    case FutuMarket::SG: return "SGD";
    case FutuMarket::JP: return "JPY";
  }
  return "USD";
}

std::string_view futu_zone(FutuMarket market) {
  switch (market) {
    case FutuMarket::HK: return "Asia/Hong_Kong";
    case FutuMarket::US: return "US/Eastern";
    case FutuMarket::CNSH:
    case FutuMarket::CNSZ: return "Asia/Shanghai";
    case FutuMarket::SG: return "Asia/Singapore";
    case FutuMarket::JP: return "Asia/Tokyo";
  }
  return "US/Eastern";
}

// Accepts capitals only, so the text must be upper-cased first.
bool is_currency_code(std::string_view code) {
  return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The exchange decides first, and the security type matters only on some exchanges. CME futures
// need the symbol's root as well, because roots there are split between Eastern and Central time.
std::optional<std::string> ib_contract_timezone(const IbContract& contract) {
  const std::string& exchange = contract.primary_exchange;
  const bool futures = contract.security_type == "FUT";
  // Held as an optional so that it can share a conditional expression with nullopt below.
  const std::optional<std::string> eastern = "US/Eastern";
  if (exchange == "CME") {
    if (!futures) return std::nullopt;
    return futures_root_timezone(futures_symbol_root(contract.symbol));
  }
  if (exchange == "SGX") return "Asia/Singapore";
  if (exchange == "ARCA" || exchange == "NYSE" || exchange == "NASDAQ") return "US/Eastern";
  if (exchange == "SMART") return contract.security_type == "STK" ? eastern : std::nullopt;
  if (exchange == "COMEX" || exchange == "NYMEX") return futures ? eastern : std::nullopt;
  if (exchange == "CBOE") return "US/Central";
  if (exchange == "CBOT") return futures ? std::optional<std::string>("US/Central") : std::nullopt;
  if (exchange == "HKFE" || exchange == "HKSE") return "Asia/Hong_Kong";
  if (exchange == "OSE.JPN") return "Asia/Tokyo";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> instrument_currency(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) return std::string(futu_currency(security->market));
  if (const IbContract* contract = ticker.if_ib_contract()) {
    // " usd " becomes "USD" and is used; an empty or two-letter currency sends the lookup to the
    // symbol index.
    std::string own = ascii_upper(trim(contract->currency));
    if (is_currency_code(own)) return own;
    return local_symbol_currency(ticker);
  }

  std::optional<std::string> candidate;
  // The first source that has a currency wins, and only that candidate is normalised and checked
  // afterwards. The synthesised terms are built only when the stored ones give no currency.
  if (const FuturesMeta* meta = futures_meta(ticker); meta != nullptr && meta->currency) {
    candidate = meta->currency;
  } else if (std::optional<FuturesMeta> synthesized = synthesized_futures_meta(ticker);
             synthesized && synthesized->currency) {
    candidate = std::move(synthesized->currency);
  } else {
    candidate = local_symbol_currency(ticker);
  }
  if (!candidate) return std::nullopt;
  std::string code = ascii_upper(trim(*candidate));
  if (code.size() != 3) return std::nullopt;
  return code;
}

std::string futures_root_timezone(std::string_view root) {
  // The array size must follow the list. Too small a number does not compile; too large a number
  // leaves empty entries, and an empty root would then match one and be given US/Eastern.
  static constexpr std::array<std::string_view, 24> kEasternRoots = {
      "ES", "NQ", "YM", "RTY", "MES", "MNQ", "MYM", "M2K",  // equity index
      "GC", "SI", "HG", "PL",  "PA",  "MGC", "SIL", "MHG",  // metals
      "CL", "NG", "HO", "RB",  "QM",  "QG",  "BZ",  "MCL",  // energy
  };
  const std::string upper = ascii_upper(root);
  for (const std::string_view eastern : kEasternRoots) {
    if (upper == eastern) return "US/Eastern";
  }
  return "US/Central";
}

std::optional<std::string> get_contract_timezone(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) return std::string(futu_zone(security->market));
  if (const IbContract* contract = ticker.if_ib_contract()) return ib_contract_timezone(*contract);
  // Futu and Interactive Brokers tickers have returned by now, and the dereference relies on every
  // other kind having plain text.
  const std::optional<ContinuousSymbol> continuous = ContinuousSymbol::parse(*ticker.plain_text());
  if (!continuous) return std::nullopt;
  // The suffix takes precedence over the root, so HSI=C0.HK gets Asia/Hong_Kong. A suffix not
  // listed here falls through to the root's zone, as does a symbol without one: ES=C1 gets
  // US/Eastern.
  if (continuous->suffix) {
    const std::string& suffix = *continuous->suffix;
    if (suffix == "HK") return "Asia/Hong_Kong";
    if (suffix == "SG") return "Asia/Singapore";
    if (suffix == "JP") return "Asia/Tokyo";
    if (suffix == "CN") return "Asia/Shanghai";
  }
  return futures_root_timezone(continuous->root);
}

}  // namespace zir
