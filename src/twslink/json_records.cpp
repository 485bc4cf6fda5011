/*
 * Flattens broker records into JSON values and, as a separate last step, turns a value into the
 * text that goes out. The converters copy fields into a fresh object and keep no state, so they
 * can run in any order. Quantities take the decimal_json path and become strings, while prices and
 * ids stay JSON numbers. IBTWS::publish sends its Json bodies through bridge_json_text, so invalid
 * bytes in a string field are dealt with there and not in the converters.
 */
#include "twslink/json_records.h"

#include <sstream>

#include "twslink/utils.h"

namespace twslink {

// The nested braces become an object only because each element is a pair whose first item is a
// string. One entry of another shape would make nlohmann build an array instead, without a compile
// error.
Json contractToJson(const api::Contract& c) {
  return Json{{"conId", c.conId},
              {"currency", c.currency},
              {"exchange", c.exchange},
              {"lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
              {"localSymbol", c.localSymbol},
              {"multiplier", c.multiplier},
              {"primaryExchange", c.primaryExchange},
              {"right", c.right},
              {"secType", c.secType},
              {"strike", c.strike},
              {"symbol", c.symbol},
              {"tradingClass", c.tradingClass}};
}

// totalQuantity is a string here, unlike the numeric lmtPrice and auxPrice, so a reader must parse
// it before doing arithmetic.
Json orderToJson(const api::Order& o) {
  return Json{{"account", o.account},
              {"action", o.action},
              {"auxPrice", o.auxPrice},
              {"clientId", o.clientId},
              {"lmtPrice", o.lmtPrice},
              {"ocaGroup", o.ocaGroup},
              {"ocaType", o.ocaType},
              {"orderId", o.orderId},
              {"orderRef", o.orderRef},
              {"orderType", o.orderType},
              {"outsideRth", o.outsideRth},
              {"parentId", o.parentId},
              {"permId", o.permId},
              {"tif", o.tif},
              {"totalQuantity", decimal_json(o.totalQuantity)},
              {"trailStopPrice", o.trailStopPrice},
              {"trailingPercent", o.trailingPercent},
              {"transmit", o.transmit}};
}

// The three commission amounts are plain numbers without a set/unset flag, so a reader must test
// for the unset value before showing or adding them.
Json orderStateToJson(const api::OrderState& s) {
  return Json{{"commission", s.commission},
              {"commissionCurrency", s.commissionCurrency},
              {"completedStatus", s.completedStatus},
              {"completedTime", s.completedTime},
              {"maxCommission", s.maxCommission},
              {"minCommission", s.minCommission},
              {"status", s.status},
              {"warningText", s.warningText}};
}

// cumQty and shares are strings, while price and avgPrice are numbers.
Json executionToJson(const api::Execution& e) {
  return Json{{"acctNumber", e.acctNumber},
              {"avgPrice", e.avgPrice},
              {"clientId", e.clientId},
              {"cumQty", decimal_json(e.cumQty)},
              {"evMultiplier", e.evMultiplier},
              {"evRule", e.evRule},
              {"exchange", e.exchange},
              {"execId", e.execId},
              {"lastLiquidity", e.lastLiquidity},
              {"liquidation", e.liquidation},
              {"modelCode", e.modelCode},
              {"orderId", e.orderId},
              {"orderRef", e.orderRef},
              {"permId", e.permId},
              {"price", e.price},
              {"shares", decimal_json(e.shares)},
              {"side", e.side},
              {"time", e.time}};
}

// The conversion looks at the text alone, not at the account key, so an all-digit identifier also
// becomes a number: "007" gives 7.0 and loses its zeros.
Json typedAccountValue(const std::string& text) {
  std::istringstream in(text);
  double value = 0;
  in >> value;
  // Both tests are needed. "1,000" extracts 1 without failing but stops before the end, so eof
  // stays unset and the text is kept. "" reaches the end but fails, and so does an out-of-range
  // number such as "1e999".
  if (!in.fail() && in.eof()) return Json(value);
  return Json(text);
}

namespace UtilsNS {

// Contract fields and detail fields share one flat object. Its keys differ in case from those of
// contractToJson ("ConId" against "conId"), so a reader of one form can't read the other.
Json contractDetailsJson(const api::ContractDetails& d) {
  const api::Contract& c = d.contract;
  return Json{{"AggGroup", Utils::intMaxString(d.aggGroup)},
              {"Category", d.category},
              {"ConId", c.conId},
              {"ContractMonth", d.contractMonth},
              {"Currency", c.currency},
              {"EvMultiplier", d.evMultiplier},
              {"EvRule", d.evRule},
              {"Exchange", c.exchange},
              {"Industry", d.industry},
              {"LastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
              {"LastTradeTime", d.lastTradeTime},
              {"LiquidHours", d.liquidHours},
              {"LocalSymbol", c.localSymbol},
              {"LongName", d.longName},
              {"MarketName", d.marketName},
              {"MarketRuleIds", d.marketRuleIds},
              {"MinSize", decimal_json(d.minSize)},
              {"MinTick", d.minTick},
              {"Multiplier", c.multiplier},
              {"OrderTypes", d.orderTypes},
              {"PriceMagnifier", d.priceMagnifier},
              {"PrimaryExchange", c.primaryExchange},
              {"RealExpirationDate", d.realExpirationDate},
              {"Right", c.right},
              {"SecType", c.secType},
              {"SizeIncrement", decimal_json(d.sizeIncrement)},
              {"StockType", d.stockType},
              {"Strike", c.strike},
              {"SubCategory", d.subcategory},
              {"SuggestedSizeIncrement", decimal_json(d.suggestedSizeIncrement)},
              {"Symbol", c.symbol},
              {"TimeZoneId", d.timeZoneId},
              {"TradingClass", c.tradingClass},
              {"TradingHours", d.tradingHours},
              {"UnderConId", Utils::intMaxString(d.underConId)},
              {"UnderSecType", d.underSecType},
              {"UnderSymbol", d.underSymbol},
              {"ValidExchanges", d.validExchanges}};
}

}  // namespace UtilsNS

std::string bridge_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace twslink
