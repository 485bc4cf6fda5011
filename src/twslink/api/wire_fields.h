/*
 * Lets one field list per record drive both directions: write_value passes a visitor that sends
 * each field, read_value one that fills it. Overload resolution picks the list by record type, and
 * the WireRecord concept at the end detects whether a type has one, which is how those templates
 * tell records from plain values. Both visitors ignore the key, so renaming a key leaves the bytes
 * as they are, while moving a line changes them.
 */
#pragma once
// The one order of every record's fields on the wire, shared by our client
// and by fake-tws. visit_fields(record, v) calls v(key, field) for each
// field in wire order; the key is the field's name in the bridge's
// published JSON (contract, order, order state and execution records, the
// capitalised keys of contract details and bars, the keys of the tick
// records), so that fake-tws reads a record from an object keyed as it will
// be published. Nested records are visited flat. Append fields only at the
// end of a record: both ends read the same table.

#include <concepts>
#include <type_traits>

#include "twslink/api/records.h"

namespace twslink::api {

// R is the record T, const or not.
template <class R, class T>
concept Of = std::same_as<std::remove_const_t<R>, T>;

// C is deduced as const Contract when writing and as Contract when reading, so the visitor gets
// const or mutable fields from the same lines. The requires clause is what separates this overload
// from the others, whose template heads have the same shape; a new record needs its own clause.
template <class C, class V>
  requires Of<C, Contract>
void visit_fields(C& c, V&& v) {
  v("conId", c.conId);
  v("symbol", c.symbol);
  v("secType", c.secType);
  v("lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
  v("strike", c.strike);
  v("right", c.right);
  v("multiplier", c.multiplier);
  v("exchange", c.exchange);
  v("primaryExchange", c.primaryExchange);
  v("currency", c.currency);
  v("localSymbol", c.localSymbol);
  v("tradingClass", c.tradingClass);
  v("includeExpired", c.includeExpired);
  v("description", c.description);
  v("issuerId", c.issuerId);
}

// The order's contract is not in this list, so a message that needs both must carry the Contract
// as a record of its own.
template <class O, class V>
  requires Of<O, Order>
void visit_fields(O& o, V&& v) {
  v("orderId", o.orderId);
  v("clientId", o.clientId);
  v("permId", o.permId);
  v("action", o.action);
  v("totalQuantity", o.totalQuantity);
  v("orderType", o.orderType);
  v("lmtPrice", o.lmtPrice);
  v("auxPrice", o.auxPrice);
  v("tif", o.tif);
  v("ocaGroup", o.ocaGroup);
  v("ocaType", o.ocaType);
  v("orderRef", o.orderRef);
  v("transmit", o.transmit);
  v("parentId", o.parentId);
  v("outsideRth", o.outsideRth);
  v("account", o.account);
  v("trailStopPrice", o.trailStopPrice);
  v("trailingPercent", o.trailingPercent);
  v("whatIf", o.whatIf);
  v("filledQuantity", o.filledQuantity);
}

// Several keys spell out what the members shorten, such as initialMarginBefore for
// initMarginBefore. Code that looks a field up by key must use the long form, while code that
// touches the struct uses the short one.
template <class S, class V>
  requires Of<S, OrderState>
void visit_fields(S& s, V&& v) {
  v("status", s.status);
  v("initialMarginBefore", s.initMarginBefore);
  v("maintenanceMarginBefore", s.maintMarginBefore);
  v("equityWithLoanBefore", s.equityWithLoanBefore);
  v("initialMarginChange", s.initMarginChange);
  v("maintenanceMarginChange", s.maintMarginChange);
  v("equityWithLoanChange", s.equityWithLoanChange);
  v("initialMarginAfter", s.initMarginAfter);
  v("maintenanceMarginAfter", s.maintMarginAfter);
  v("equityWithLoanAfter", s.equityWithLoanAfter);
  v("commission", s.commission);
  v("minCommission", s.minCommission);
  v("maxCommission", s.maxCommission);
  v("commissionCurrency", s.commissionCurrency);
  v("warningText", s.warningText);
  v("completedTime", s.completedTime);
  v("completedStatus", s.completedStatus);
}

// No contract, commission or currency is listed here. The commission figures travel in
// CommissionReport, and execId is the only key the two lists share.
template <class E, class V>
  requires Of<E, Execution>
void visit_fields(E& e, V&& v) {
  v("execId", e.execId);
  v("time", e.time);
  v("acctNumber", e.acctNumber);
  v("exchange", e.exchange);
  v("side", e.side);
  v("shares", e.shares);
  v("price", e.price);
  v("permId", e.permId);
  v("clientId", e.clientId);
  v("orderId", e.orderId);
  v("liquidation", e.liquidation);
  v("cumQty", e.cumQty);
  v("avgPrice", e.avgPrice);
  v("orderRef", e.orderRef);
  v("evRule", e.evRule);
  v("evMultiplier", e.evMultiplier);
  v("modelCode", e.modelCode);
  v("lastLiquidity", e.lastLiquidity);
}

// A field left empty is still sent, since an empty text takes its NUL byte. That keeps later
// fields in place: a filter with only symbol set still has symbol as its fourth field.
template <class F, class V>
  requires Of<F, ExecutionFilter>
void visit_fields(F& f, V&& v) {
  v("clientId", f.clientId);
  v("acctCode", f.acctCode);
  v("time", f.time);
  v("symbol", f.symbol);
  v("secType", f.secType);
  v("exchange", f.exchange);
  v("side", f.side);
}

template <class R, class V>
  requires Of<R, CommissionReport>
void visit_fields(R& r, V&& v) {
  v("execId", r.execId);
  v("commission", r.commission);
  v("currency", r.currency);
  v("realizedPNL", r.realizedPNL);
  v("yield", r.yield);
  v("yieldRedemptionDate", r.yieldRedemptionDate);
}

// The first twelve lines repeat the start of Contract's list in the same order, under capitalised
// keys. Passing d.contract whole would instead send all fifteen of its fields. The three left out,
// includeExpired, description and issuerId, keep whatever value they had when a record is read,
// and a field appended to Contract's list does not appear here by itself.
template <class D, class V>
  requires Of<D, ContractDetails>
void visit_fields(D& d, V&& v) {
  v("ConId", d.contract.conId);
  v("Symbol", d.contract.symbol);
  v("SecType", d.contract.secType);
  v("LastTradeDateOrContractMonth", d.contract.lastTradeDateOrContractMonth);
  v("Strike", d.contract.strike);
  v("Right", d.contract.right);
  v("Multiplier", d.contract.multiplier);
  v("Exchange", d.contract.exchange);
  v("PrimaryExchange", d.contract.primaryExchange);
  v("Currency", d.contract.currency);
  v("LocalSymbol", d.contract.localSymbol);
  v("TradingClass", d.contract.tradingClass);
  v("MarketName", d.marketName);
  v("MinTick", d.minTick);
  v("OrderTypes", d.orderTypes);
  v("ValidExchanges", d.validExchanges);
  v("PriceMagnifier", d.priceMagnifier);
  v("UnderConId", d.underConId);
  v("LongName", d.longName);
  v("ContractMonth", d.contractMonth);
  v("Industry", d.industry);
  v("Category", d.category);
  v("SubCategory", d.subcategory);
  v("TimeZoneId", d.timeZoneId);
  v("TradingHours", d.tradingHours);
  v("LiquidHours", d.liquidHours);
  v("EvRule", d.evRule);
  v("EvMultiplier", d.evMultiplier);
  v("AggGroup", d.aggGroup);
  v("UnderSymbol", d.underSymbol);
  v("UnderSecType", d.underSecType);
  v("MarketRuleIds", d.marketRuleIds);
  v("RealExpirationDate", d.realExpirationDate);
  v("LastTradeTime", d.lastTradeTime);
  v("StockType", d.stockType);
  v("MinSize", d.minSize);
  v("SizeIncrement", d.sizeIncrement);
  v("SuggestedSizeIncrement", d.suggestedSizeIncrement);
}

// Takes a narrower pick from the contract than ContractDetails does, but includes description and
// issuerId. Reading leaves members such as strike, exchange and localSymbol untouched, so code
// that receives this record must not expect them to be filled.
template <class D, class V>
  requires Of<D, ContractDescription>
void visit_fields(D& d, V&& v) {
  v("conId", d.contract.conId);
  v("symbol", d.contract.symbol);
  v("secType", d.contract.secType);
  v("primaryExchange", d.contract.primaryExchange);
  v("currency", d.contract.currency);
  v("description", d.contract.description);
  v("issuerId", d.contract.issuerId);
  v("derivativeSecTypes", d.derivativeSecTypes);
}

// The key "Date" stands for the member time. One bar is eight fields, so a list of two bars is the
// count followed by sixteen fields, with nothing between the bars to mark where the second starts.
template <class B, class V>
  requires Of<B, Bar>
void visit_fields(B& b, V&& v) {
  v("Date", b.time);
  v("Open", b.open);
  v("High", b.high);
  v("Low", b.low);
  v("Close", b.close);
  v("Volume", b.volume);
  v("Count", b.count);
  v("WAP", b.wap);
}

// pastLimit is the second field here but the first in TickAttribLast, so the two records cannot
// stand in for each other on the wire even though they share that key.
template <class A, class V>
  requires Of<A, TickAttrib>
void visit_fields(A& a, V&& v) {
  v("canAutoExecute", a.canAutoExecute);
  v("pastLimit", a.pastLimit);
  v("preOpen", a.preOpen);
}

template <class A, class V>
  requires Of<A, TickAttribLast>
void visit_fields(A& a, V&& v) {
  v("pastLimit", a.pastLimit);
  v("unreported", a.unreported);
}

template <class A, class V>
  requires Of<A, TickAttribBidAsk>
void visit_fields(A& a, V&& v) {
  v("bidPastLow", a.bidPastLow);
  v("askPastHigh", a.askPastHigh);
}

template <class T, class V>
  requires Of<T, HistoricalTick>
void visit_fields(T& t, V&& v) {
  v("time", t.time);
  v("price", t.price);
  v("size", t.size);
}

// The two flags of the nested attribute record are listed one by one, so a field appended to
// TickAttribBidAsk reaches this record only if it is added here too. The keys turn the member
// names round: bidPrice is priceBid and askSize is sizeAsk.
template <class T, class V>
  requires Of<T, HistoricalTickBidAsk>
void visit_fields(T& t, V&& v) {
  v("time", t.time);
  v("bidPastLow", t.tickAttribBidAsk.bidPastLow);
  v("askPastHigh", t.tickAttribBidAsk.askPastHigh);
  v("bidPrice", t.priceBid);
  v("askPrice", t.priceAsk);
  v("bidSize", t.sizeBid);
  v("askSize", t.sizeAsk);
}

// Flags come before price and size, unlike HistoricalTick, where price directly follows time. The
// nested pair is written out by hand here as well and has to be kept in step with TickAttribLast.
template <class T, class V>
  requires Of<T, HistoricalTickLast>
void visit_fields(T& t, V&& v) {
  v("time", t.time);
  v("pastLimit", t.tickAttribLast.pastLimit);
  v("unreported", t.tickAttribLast.unreported);
  v("price", t.price);
  v("size", t.size);
  v("exchange", t.exchange);
  v("specialConditions", t.specialConditions);
}

// Mostly of use inside lists: write_value sends a vector holding a=1 and b=2 as the fields "2",
// "a", "1", "b", "2", where the first is the count.
template <class T, class V>
  requires Of<T, TagValue>
void visit_fields(T& t, V&& v) {
  v("tag", t.tag);
  v("value", t.value);
}

// Whether visit_fields takes T: a record rather than a plain value.
template <class T>
concept WireRecord = requires(T& t) { visit_fields(t, [](const char*, auto&) {}); };

}  // namespace twslink::api
