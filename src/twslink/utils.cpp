/*
 * Turns command fields, numeric codes and API records into contracts, keys and log text. The
 * functions share no mutable state and can be called in any order. Building a contract overwrites
 * a default one with just the fields the command really set, while the log blocks send each value
 * through a number formatter that blanks the unset markers and then through one line writer.
 * Code-to-name lookups index fixed tables, so the position of a name in its table is its meaning.
 */
#include "twslink/utils.h"

#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <sstream>

#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

namespace {

// FlatBuffers returns a null pointer for an absent string. Null and empty both leave the
// contract's default in place.
void copy_if_set(std::string& field, const flatbuffers::String* text) {
  if (text != nullptr && text->size() > 0) field = text->str();
}

}  // namespace

namespace UtilsNS {

api::Contract createContract(const ibcmd::ContractArg* arg) {
  api::Contract contract;
  if (arg == nullptr) return contract;
  if (arg->conid() != 0) contract.conId = arg->conid();
  copy_if_set(contract.symbol, arg->symbol());
  copy_if_set(contract.currency, arg->currency());
  copy_if_set(contract.exchange, arg->exchange());
  copy_if_set(contract.primaryExchange, arg->primary_exchange());
  copy_if_set(contract.tradingClass, arg->trading_class());
  copy_if_set(contract.lastTradeDateOrContractMonth, arg->last_trade_date_or_contract_month());
  copy_if_set(contract.right, arg->right());
  copy_if_set(contract.multiplier, arg->multiplier());
  const int secType = static_cast<int>(arg->sec_type());
  // Zero means not given. A nonzero code outside the table still assigns, and sets an empty type.
  if (secType != 0) contract.secType = secTypeString(secType);
  // The finite test is needed because NaN compares unequal to 0 and would otherwise be taken as a
  // strike.
  if (std::isfinite(arg->strike()) && arg->strike() != 0) contract.strike = arg->strike();
  // Must follow the security type assignment above. The match is exact, so "CONTFUT" does not turn
  // it on.
  contract.includeExpired = contract.secType == "FUT";
  return contract;
}

std::string secTypeString(int secType) {
  static constexpr std::array<const char*, 14> names = {"STK", "OPT", "FUT",  "CONTFUT", "FOP",   "BAG",    "CASH",
                                                        "IND", "FUND", "WAR", "CFD",     "CMDTY", "CRYPTO", "FIGI"};
  // Codes start at 1 while the table starts at 0, so code 3 reads index 2, "FUT". The range test
  // guards that subtraction.
  if (secType < 1 || secType > 14) return std::string();
  return names[static_cast<std::size_t>(secType - 1)];
}

std::string acctSummaryTagsString(std::span<const std::int8_t> tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // The comma depends on position, not on the text so far, so unknown tags keep their place: 0,
    // 99, 3 gives "AccountType,,SettledCash".
    if (i > 0) out += ',';
    out += Utils::acctSummaryTagString(tags[i]);
  }
  return out;
}

// Extraction must succeed and also reach the end of the text. "42" and " 42" pass; "42 " and "4.5"
// stop early, while "" and "99999999999" fail to extract.
bool isInteger(const std::string& text) {
  std::istringstream in(text);
  int value = 0;
  in >> value;
  return !in.fail() && in.eof();
}

// Works like isInteger, with exponents accepted: "1e5" passes and "1.5x" does not, because reading
// stops at the x.
bool isDouble(const std::string& text) {
  std::istringstream in(text);
  double value = 0;
  in >> value;
  return !in.fail() && in.eof();
}

// The first identifier available wins, and the others are left out of the key. The contract id
// comes first, so two contracts with the same symbol and type still get separate keys when their
// ids differ.
std::string accountPositionKey(const api::Contract& c) {
  std::string key = c.symbol + ", " + c.secType;
  if (c.conId > 0) return key + " #" + std::to_string(c.conId);
  if (!c.primaryExchange.empty()) return key + " @ " + c.primaryExchange;
  if (!c.exchange.empty()) return key + " @ " + c.exchange;
  return key;
}

std::vector<std::string> splitString(const std::string& text, char delimiter) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string piece;
  while (std::getline(in, piece, delimiter)) out.push_back(piece);
  return out;
}

}  // namespace UtilsNS

namespace Utils {

std::string acctSummaryTagString(int tag) {
  // Order matters, since the tag is the index. The table is built on the first call and reused
  // afterwards.
  static const std::array<std::string, 32> names = {
      "AccountType",         "NetLiquidation",         "TotalCashValue",          "SettledCash",
      "AccruedCash",         "BuyingPower",            "EquityWithLoanValue",     "PreviousEquityWithLoanValue",
      "GrossPositionValue",  "RegTEquity",             "RegTMargin",              "SMA",
      "InitMarginReq",       "MaintMarginReq",         "AvailableFunds",          "ExcessLiquidity",
      "Cushion",             "FullInitMarginReq",      "FullMaintMarginReq",      "FullAvailableFunds",
      "FullExcessLiquidity", "LookAheadNextChange",    "LookAheadInitMarginReq",  "LookAheadMaintMarginReq",
      "LookAheadAvailableFunds", "LookAheadExcessLiquidity", "HighestSeverity",   "DayTradesRemaining",
      "Leverage",            "$LEDGER",                "$LEDGER:CURRENCY",        "$LEDGER:ALL"};
  if (tag < 0 || tag >= static_cast<int>(names.size())) return std::string();
  return names[static_cast<std::size_t>(tag)];
}

std::string intMaxString(int value) {
  // The largest int stands for unset and prints blank; 0 is a real value and prints "0".
  return value == std::numeric_limits<int>::max() ? std::string() : std::to_string(value);
}

std::string longMaxString(long long value) {
  return value == std::numeric_limits<long long>::max() ? std::string() : std::to_string(value);
}

std::string llongMaxString(long long value) { return longMaxString(value); }

std::string doubleMaxString(double value, std::string_view fallback) {
  if (value == std::numeric_limits<double>::max()) return std::string(fallback);
  // The largest double has 309 digits before the point; with a sign, the point and 8 decimals that
  // is 319 characters, so the buffer has room for every finite value.
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 8);
  std::string out(text, error == std::errc() ? end : text);
  // Zeros are stripped when there is a point, and stripping stops at it: "100.00000000" becomes
  // "100." and then "100". Text without a point, such as that for infinity, is left alone.
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  // A tiny negative value rounds to "-0.00000000", which the stripping reduces to "-0".
  if (out == "-0") out = "0";
  return out;
}

std::string decimalString(api::Decimal value) { return api::decimalStringToDisplay(value); }

namespace {

// An empty value still produces its line, so a block has the same lines in the same order whatever
// is unset.
void field(std::string& out, std::string_view label, std::string_view value) {
  out += '\t';
  out.append(label);
  out += ": ";
  out.append(value);
  out += '\n';
}

}  // namespace

std::string contractString(const api::Contract& c) {
  std::string out;
  // The id uses the 64-bit formatter, so an id of 0 prints as "0" and the strike below goes blank
  // when unset.
  field(out, "ConId", llongMaxString(c.conId));
  field(out, "Symbol", c.symbol);
  field(out, "SecType", c.secType);
  field(out, "LastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
  field(out, "Strike", doubleMaxString(c.strike));
  field(out, "Right", c.right);
  field(out, "Multiplier", c.multiplier);
  field(out, "Exchange", c.exchange);
  field(out, "PrimaryExchange", c.primaryExchange);
  field(out, "Currency", c.currency);
  field(out, "LocalSymbol", c.localSymbol);
  field(out, "TradingClass", c.tradingClass);
  return out;
}

// Follows the contract block's layout. Each numeric field goes through the formatter for its own
// type, because the unset marker differs between an int, a double and a decimal.
std::string contractDetailsString(const api::ContractDetails& d) {
  std::string out;
  field(out, "MarketName", d.marketName);
  field(out, "MinTick", doubleMaxString(d.minTick));
  field(out, "PriceMagnifier", intMaxString(d.priceMagnifier));
  field(out, "OrderTypes", d.orderTypes);
  field(out, "ValidExchanges", d.validExchanges);
  field(out, "UnderConId", intMaxString(d.underConId));
  field(out, "LongName", d.longName);
  field(out, "ContractMonth", d.contractMonth);
  field(out, "Industry", d.industry);
  field(out, "Category", d.category);
  field(out, "SubCategory", d.subcategory);
  field(out, "TimeZoneId", d.timeZoneId);
  field(out, "TradingHours", d.tradingHours);
  field(out, "LiquidHours", d.liquidHours);
  field(out, "EvRule", d.evRule);
  field(out, "EvMultiplier", doubleMaxString(d.evMultiplier));
  field(out, "AggGroup", intMaxString(d.aggGroup));
  field(out, "UnderSymbol", d.underSymbol);
  field(out, "UnderSecType", d.underSecType);
  field(out, "MarketRuleIds", d.marketRuleIds);
  field(out, "RealExpirationDate", d.realExpirationDate);
  field(out, "LastTradeTime", d.lastTradeTime);
  field(out, "StockType", d.stockType);
  field(out, "MinSize", decimalString(d.minSize));
  field(out, "SizeIncrement", decimalString(d.sizeIncrement));
  field(out, "SuggestedSizeIncrement", decimalString(d.suggestedSizeIncrement));
  return out;
}

std::string tickTypeString(int tickType) {
  static constexpr const char* names[] = {
      "BID_SIZE", "BID", "ASK", "ASK_SIZE", "LAST", "LAST_SIZE", "HIGH", "LOW", "VOLUME", "CLOSE",
      "BID_OPTION_COMPUTATION", "ASK_OPTION_COMPUTATION", "LAST_OPTION_COMPUTATION", "MODEL_OPTION", "OPEN",
      "LOW_13_WEEK", "HIGH_13_WEEK", "LOW_26_WEEK", "HIGH_26_WEEK", "LOW_52_WEEK", "HIGH_52_WEEK", "AVG_VOLUME",
      "OPEN_INTEREST", "OPTION_HISTORICAL_VOL", "OPTION_IMPLIED_VOL", "OPTION_BID_EXCH", "OPTION_ASK_EXCH",
      "OPTION_CALL_OPEN_INTEREST", "OPTION_PUT_OPEN_INTEREST", "OPTION_CALL_VOLUME", "OPTION_PUT_VOLUME",
      "INDEX_FUTURE_PREMIUM", "BID_EXCH", "ASK_EXCH", "AUCTION_VOLUME", "AUCTION_PRICE", "AUCTION_IMBALANCE",
      "MARK_PRICE", "BID_EFP_COMPUTATION", "ASK_EFP_COMPUTATION", "LAST_EFP_COMPUTATION", "OPEN_EFP_COMPUTATION",
      "HIGH_EFP_COMPUTATION", "LOW_EFP_COMPUTATION", "CLOSE_EFP_COMPUTATION", "LAST_TIMESTAMP", "SHORTABLE",
      "FUNDAMENTAL_RATIOS", "RT_VOLUME", "HALTED", "BID_YIELD", "ASK_YIELD", "LAST_YIELD",
      "CUST_OPTION_COMPUTATION", "TRADE_COUNT", "TRADE_RATE", "VOLUME_RATE", "LAST_RTH_TRADE",
      "RT_HISTORICAL_VOL", "IB_DIVIDENDS", "BOND_FACTOR_MULTIPLIER", "REGULATORY_IMBALANCE", "NEWS_TICK",
      "SHORT_TERM_VOLUME_3_MIN", "SHORT_TERM_VOLUME_5_MIN", "SHORT_TERM_VOLUME_10_MIN", "DELAYED_BID",
      "DELAYED_ASK", "DELAYED_LAST", "DELAYED_BID_SIZE", "DELAYED_ASK_SIZE", "DELAYED_LAST_SIZE", "DELAYED_HIGH",
      "DELAYED_LOW", "DELAYED_VOLUME", "DELAYED_CLOSE", "DELAYED_OPEN", "RT_TRD_VOLUME", "CREDITMAN_MARK_PRICE",
      "CREDITMAN_SLOW_MARK_PRICE", "DELAYED_BID_OPTION_COMPUTATION", "DELAYED_ASK_OPTION_COMPUTATION",
      "DELAYED_LAST_OPTION_COMPUTATION", "DELAYED_MODEL_OPTION_COMPUTATION", "LAST_EXCH", "LAST_REG_TIME",
      "FUTURES_OPEN_INTEREST", "AVG_OPT_VOLUME", "DELAYED_LAST_TIMESTAMP", "SHORTABLE_SHARES", "DELAYED_HALTED",
      "REUTERS_2_MUTUAL_FUNDS", "ETF_NAV_CLOSE", "ETF_NAV_PRIOR_CLOSE", "ETF_NAV_BID", "ETF_NAV_ASK",
      "ETF_NAV_LAST", "ETF_FROZEN_NAV_LAST", "ETF_NAV_HIGH", "ETF_NAV_LOW", "SOCIAL_MARKET_ANALYTICS",
      "ESTIMATED_IPO_MIDPOINT", "FINAL_IPO_LAST", "NOT_SET"};
  // The tick type is the index, so a name added or dropped in the middle would shift all the later
  // ones. This stops the build when the count changes, but it cannot notice two names swapped.
  static_assert(std::size(names) == 104);
  if (tickType < 0 || tickType >= static_cast<int>(std::size(names))) return "UNKNOWN";
  return names[tickType];
}

std::string ctimeText(long long seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  char text[64] = {0};
  // A time the C library cannot express gives null; the bare number is then returned, without the
  // line feed the normal text ends in.
  if (ctime_r(&at, text) == nullptr) return std::to_string(seconds);
  return text;
}

// Takes an unsigned char because isalnum is undefined for negative values. The padding sign is not
// part of the set.
bool is_base64(unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '/'; }

std::string base64_decode(std::string_view text) {
  // Maps a character to its six bits. Anything unmatched falls through to 63, the value of "/", so
  // is_base64 has to be checked before calling it.
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
  };
  std::string out;
  unsigned group = 0;
  int held = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '=' || !is_base64(c)) break;
    group = group << 6 | static_cast<unsigned>(value(c));
    // Four characters carry 24 bits, which make three bytes: "TWFu" has the values 19, 22, 5 and
    // 46, which pack to 0x4D616E, "Man".
    if (++held == 4) {
      out.push_back(static_cast<char>(group >> 16 & 0xFF));
      out.push_back(static_cast<char>(group >> 8 & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      held = 0;
    }
  }
  // Two characters left over hold 12 bits, one byte and 4 spare bits that are shifted away: "TQ=="
  // gives 19 and 16, packed 1232, and 1232 >> 4 is 77, "M". A single leftover character holds too
  // few bits for a byte and is dropped.
  if (held == 2) out.push_back(static_cast<char>(group >> 4 & 0xFF));
  // Three left over hold 18 bits, two bytes and 2 spare bits, so "TWE=" gives "Ma". Missing
  // padding makes no difference, since the count of held characters decides.
  if (held == 3) {
    out.push_back(static_cast<char>(group >> 10 & 0xFF));
    out.push_back(static_cast<char>(group >> 2 & 0xFF));
  }
  return out;
}

}  // namespace Utils

}  // namespace twslink
