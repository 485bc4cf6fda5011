/*
 * Groups the arguments of requests and callbacks into plain aggregates that own their strings and
 * lists, so a copy shares nothing with its source. The records from TagValue to HistoricalTickLast
 * compare field by field, nested records included; those after them, for callbacks that are only
 * logged, define no comparison. Nothing here validates a value: a default-made record is merely a
 * starting point, and whoever fills it must set what matters.
 */
#pragma once
// The records that pass between twslink and TWS: what a request carries and
// what a callback delivers. Plain values; the fields are those the bridge
// reads or writes, each with the unset value TWS itself uses (kUnsetDouble,
// kUnsetInteger, an unset Decimal) where the bridge publishes it as such.
// Their order on the wire is wire_fields.h's.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "twslink/api/decimal.h"

namespace twslink::api {

using TickerId = int;
using OrderId = long long;

// In a TagValueList order and duplicates count: the lists a=1, b=2 and b=2, a=1 compare unequal,
// and a repeated tag stays as two entries.
struct TagValue {
  std::string tag;
  std::string value;
  bool operator==(const TagValue&) const = default;
};
using TagValueList = std::vector<TagValue>;

struct Contract {
  long long conId = 0;
  std::string symbol;
  std::string secType;
  std::string lastTradeDateOrContractMonth;
  // Zero is the default here, not kUnsetDouble, so a strike that was never filled in looks the
  // same as a strike of 0.
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primaryExchange;
  std::string currency;
  std::string localSymbol;
  std::string tradingClass;
  bool includeExpired = false;
  std::string description;
  std::string issuerId;
  bool operator==(const Contract&) const = default;
};

// A default Order has no quantity and no prices, yet transmit is true and whatIf is false. Code
// that builds a margin preview must therefore set whatIf itself; leaving it out describes an
// ordinary order.
struct Order {
  long long orderId = 0;
  long long clientId = 0;
  int permId = 0;
  std::string action;
  // Unset until assigned, which differs from 0: decimalToDouble on an unset quantity gives NaN, so
  // test is_set() before doing arithmetic.
  Decimal totalQuantity;
  std::string orderType;
  // kUnsetDouble is the largest finite double, so compare with it before using a price; std::isnan
  // does not detect it, and 0 counts as a price that was given.
  double lmtPrice = kUnsetDouble;
  double auxPrice = kUnsetDouble;
  std::string tif;
  std::string ocaGroup;
  int ocaType = 0;
  std::string orderRef;
  bool transmit = true;
  long long parentId = 0;
  bool outsideRth = false;
  std::string account;
  double trailStopPrice = kUnsetDouble;
  double trailingPercent = kUnsetDouble;
  bool whatIf = false;
  Decimal filledQuantity;  // completed orders
  bool operator==(const Order&) const = default;
};

// The margin and equity figures are text and must be parsed before any arithmetic, while the
// commissions are doubles that start at kUnsetDouble. A reader has to test for absence in two
// ways: an empty string for the first group, the sentinel for the second.
struct OrderState {
  std::string status;
  std::string initMarginBefore;
  std::string maintMarginBefore;
  std::string equityWithLoanBefore;
  std::string initMarginChange;
  std::string maintMarginChange;
  std::string equityWithLoanChange;
  std::string initMarginAfter;
  std::string maintMarginAfter;
  std::string equityWithLoanAfter;
  double commission = kUnsetDouble;
  double minCommission = kUnsetDouble;
  double maxCommission = kUnsetDouble;
  std::string commissionCurrency;
  std::string warningText;
  std::string completedTime;
  std::string completedStatus;
  bool operator==(const OrderState&) const = default;
};

struct Execution {
  std::string execId;
  std::string time;
  std::string acctNumber;
  std::string exchange;
  std::string side;
  // shares and cumQty start unset, but price and avgPrice start at 0, so a missing price cannot be
  // told from a zero one.
  Decimal shares;
  double price = 0;
  int permId = 0;
  long long clientId = 0;
  long long orderId = 0;
  int liquidation = 0;
  Decimal cumQty;
  double avgPrice = 0;
  std::string orderRef;
  std::string evRule;
  double evMultiplier = 0;
  std::string modelCode;
  int lastLiquidity = 0;
  bool operator==(const Execution&) const = default;
};

struct ExecutionFilter {
  // An int here, whereas clientId in Order and Execution is a long long; copying from those
  // narrows the value.
  int clientId = 0;
  std::string acctCode;
  std::string time;
  std::string symbol;
  std::string secType;
  std::string exchange;
  std::string side;
  bool operator==(const ExecutionFilter&) const = default;
};

struct CommissionReport {
  std::string execId;
  double commission = 0;
  std::string currency;
  // Unlike commission, which defaults to 0, these two start at kUnsetDouble. Adding them up
  // without a check would swamp a total with about 1.8e308.
  double realizedPNL = kUnsetDouble;
  double yield = kUnsetDouble;
  int yieldRedemptionDate = 0;
  bool operator==(const CommissionReport&) const = default;
};

struct ContractDetails {
  Contract contract;
  std::string marketName;
  double minTick = 0;
  std::string orderTypes;
  std::string validExchanges;
  int priceMagnifier = 0;
  // Narrower than Contract::conId, which is a long long; comparing the two widens this one without
  // loss, but assigning the other way can cut the value.
  int underConId = 0;
  std::string longName;
  std::string contractMonth;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string timeZoneId;
  std::string tradingHours;
  std::string liquidHours;
  std::string evRule;
  double evMultiplier = 0;
  int aggGroup = 0;
  std::string underSymbol;
  std::string underSecType;
  std::string marketRuleIds;
  std::string realExpirationDate;
  std::string lastTradeTime;
  std::string stockType;
  Decimal minSize;
  Decimal sizeIncrement;
  Decimal suggestedSizeIncrement;
  bool operator==(const ContractDetails&) const = default;
};

struct ContractDescription {
  Contract contract;
  std::vector<std::string> derivativeSecTypes;
  bool operator==(const ContractDescription&) const = default;
};

// High and low come before open and close, so positional initialisation must follow that order:
// Bar{"t", 12, 9, 10, 11} has high 12, low 9, open 10 and close 11. All four are doubles, so a
// swapped order still compiles.
struct Bar {
  std::string time;
  double high = 0;
  double low = 0;
  double open = 0;
  double close = 0;
  Decimal wap;
  Decimal volume;
  int count = 0;
  bool operator==(const Bar&) const = default;
};

struct TickAttrib {
  bool canAutoExecute = false;
  bool pastLimit = false;
  bool preOpen = false;
  bool operator==(const TickAttrib&) const = default;
};

struct TickAttribLast {
  bool pastLimit = false;
  bool unreported = false;
  bool operator==(const TickAttribLast&) const = default;
};

struct TickAttribBidAsk {
  bool bidPastLow = false;
  bool askPastHigh = false;
  bool operator==(const TickAttribBidAsk&) const = default;
};

// The time is an integer here and in the two tick records below, while Bar::time is text, so the
// two kinds cannot be compared without a conversion.
struct HistoricalTick {
  long long time = 0;
  double price = 0;
  Decimal size;
  bool operator==(const HistoricalTick&) const = default;
};

struct HistoricalTickBidAsk {
  long long time = 0;
  TickAttribBidAsk tickAttribBidAsk;
  double priceBid = 0;
  double priceAsk = 0;
  // Two ticks whose sizes are both unset still compare equal, because Decimal defines its own
  // equality; a plain NaN double would make a tick unequal even to itself.
  Decimal sizeBid;
  Decimal sizeAsk;
  bool operator==(const HistoricalTickBidAsk&) const = default;
};

struct HistoricalTickLast {
  long long time = 0;
  TickAttribLast tickAttribLast;
  double price = 0;
  Decimal size;
  std::string exchange;
  std::string specialConditions;
  bool operator==(const HistoricalTickLast&) const = default;
};

// The records of callbacks that only write a log line.
struct DeltaNeutralContract {
  long long conId = 0;
  double delta = 0;
  double price = 0;
};

struct SoftDollarTier {
  std::string name;
  std::string value;
  std::string displayName;
};

struct FamilyCode {
  std::string accountID;
  std::string familyCodeStr;
};

struct DepthMktDataDescription {
  std::string exchange;
  std::string secType;
  std::string listingExch;
  std::string serviceDataType;
  // Starts at kUnsetInteger, whereas ContractDetails::aggGroup starts at 0, so one test for
  // absence does not serve both.
  int aggGroup = kUnsetInteger;
};

struct NewsProvider {
  std::string providerCode;
  std::string providerName;
};

struct PriceIncrement {
  double lowEdge = 0;
  double increment = 0;
};

struct HistogramEntry {
  double price = 0;
  Decimal size;
};

struct HistoricalSession {
  std::string startDateTime;
  std::string endDateTime;
  std::string refDate;
};

// Bit number -> (exchange, exchange letter).
using SmartComponentsMap = std::map<int, std::pair<std::string, char>>;

// The values of TWS's tick types that the bridge names in its log lines
// (Utils::tickTypeString holds the whole table); NOT_SET is 103.
using TickType = int;
// TickType is a plain int, so the compiler accepts any number where a tick type is expected, and
// code must compare with this constant explicitly.
inline constexpr TickType kTickTypeNotSet = 103;

}  // namespace twslink::api
