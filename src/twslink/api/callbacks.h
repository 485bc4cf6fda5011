/*
 * Receives the decoded messages of a TWS connection. Client holds a reference to one such object,
 * looks up a message's name and calls the member of that name with the values read from the
 * message. The decoder takes the types and the order of those values from the member's signature,
 * so changing a parameter here changes how the bytes are read. Answers to a request carry its id,
 * and many come as a series that a matching "End" call closes.
 */
#pragma once
// Callbacks: what TWS tells the bridge, one virtual operation per message,
// each a no-op unless overridden. Every operation runs on the thread that
// calls Reader::processMsgs (twslink's message loop). Arguments come in the
// order the messages carry them (messages.h names which travel).

#include <set>
#include <string>
#include <vector>

#include "twslink/api/records.h"

namespace twslink::api {

// The references passed in point to values that the decoder holds for the length of the call, so
// an override must copy what it wants to keep. A WireError thrown by an override would be logged
// by Client::dispatch as a malformed message; other exceptions pass through it.
class Callbacks {
 public:
  virtual ~Callbacks() = default;

  // Id, tick type, price, attributes. The id in the tick callbacks is the one chosen when the data
  // was requested.
  virtual void tickPrice(TickerId, TickType, double, const TickAttrib&) {}
  virtual void tickSize(TickerId, TickType, Decimal) {}
  // After the tick type and an attribute: implied volatility, delta, option price, present value
  // of dividends, gamma, vega, theta, underlying price.
  virtual void tickOptionComputation(TickerId, TickType, int, double, double, double, double, double, double, double,
                                     double) {}
  virtual void tickGeneric(TickerId, TickType, double) {}
  virtual void tickString(TickerId, TickType, const std::string&) {}
  virtual void tickEFP(TickerId, TickType, double, const std::string&, double, int, const std::string&, double,
                       double) {}
  // Order id, status, filled, remaining, average fill price, permanent id, parent id, last fill
  // price, client id, why held, market cap price. TWS may repeat the same status, so an override
  // must accept duplicates.
  virtual void orderStatus(OrderId, const std::string&, Decimal, Decimal, double, int, int, double, int,
                           const std::string&, double) {}
  // Also brings the answer to a what-if order, with the margin figures in the OrderState.
  virtual void openOrder(OrderId, const Contract&, const Order&, const OrderState&) {}
  virtual void openOrderEnd() {}
  virtual void winError(const std::string&, int) {}
  virtual void connectionClosed() {}
  // Key, value, currency, account name. The currency may be empty.
  virtual void updateAccountValue(const std::string&, const std::string&, const std::string&, const std::string&) {}
  // Contract, position, market price, market value, average cost, unrealized PnL, realized PnL,
  // account name. Five doubles in a row: the compiler can't catch two that are swapped.
  virtual void updatePortfolio(const Contract&, Decimal, double, double, double, double, double, const std::string&) {}
  virtual void updateAccountTime(const std::string&) {}
  virtual void accountDownloadEnd(const std::string&) {}
  // The first order id that may be used; later orders must use higher ones.
  virtual void nextValidId(OrderId) {}
  // Called once per matching contract; contractDetailsEnd with the same id closes the series.
  virtual void contractDetails(int, const ContractDetails&) {}
  virtual void bondContractDetails(int, const ContractDetails&) {}
  virtual void contractDetailsEnd(int) {}
  virtual void execDetails(int, const Contract&, const Execution&) {}
  virtual void execDetailsEnd(int) {}
  // id, code, message, advanced order reject JSON.
  virtual void error(int, int, const std::string&, const std::string&) {}
  // Id, row, operation (0 insert, 1 update, 2 delete), side (0 ask, 1 bid), price, size. The rows
  // build on each other, so a skipped message leaves the book wrong.
  virtual void updateMktDepth(TickerId, int, int, int, double, Decimal) {}
  // As updateMktDepth, with the market maker after the row and a final flag for smart depth.
  virtual void updateMktDepthL2(TickerId, int, const std::string&, int, int, double, Decimal, bool) {}
  virtual void updateNewsBulletin(int, int, const std::string&, const std::string&) {}
  virtual void managedAccounts(const std::string&) {}
  virtual void receiveFA(int, const std::string&) {}
  // One bar per call, closed by historicalDataEnd; bars that change later come through
  // historicalDataUpdate.
  virtual void historicalData(TickerId, const Bar&) {}
  virtual void historicalDataEnd(int, const std::string&, const std::string&) {}
  virtual void scannerParameters(const std::string&) {}
  // Request id, rank, details, distance, benchmark, projection, legs.
  virtual void scannerData(int, int, const ContractDetails&, const std::string&, const std::string&,
                           const std::string&, const std::string&) {}
  virtual void scannerDataEnd(int) {}
  // id, bar start (epoch seconds), open, high, low, close, volume, wap, count.
  virtual void realtimeBar(TickerId, long long, double, double, double, double, Decimal, Decimal, int) {}
  virtual void currentTime(long long) {}
  virtual void fundamentalData(TickerId, const std::string&) {}
  virtual void deltaNeutralValidation(int, const DeltaNeutralContract&) {}
  virtual void tickSnapshotEnd(int) {}
  // The second value is 1 for live, 2 for frozen, 3 for delayed and 4 for delayed frozen data.
  virtual void marketDataType(TickerId, int) {}
  virtual void commissionReport(const CommissionReport&) {}
  // Account, contract, position, average cost. There is no request id, as positions are requested
  // for all accounts at once.
  virtual void position(const std::string&, const Contract&, Decimal, double) {}
  virtual void positionEnd() {}
  // Request id, account, tag, value, currency; one call per tag.
  virtual void accountSummary(int, const std::string&, const std::string&, const std::string&, const std::string&) {}
  virtual void accountSummaryEnd(int) {}
  virtual void verifyMessageAPI(const std::string&) {}
  virtual void verifyCompleted(bool, const std::string&) {}
  virtual void displayGroupList(int, const std::string&) {}
  virtual void displayGroupUpdated(int, const std::string&) {}
  virtual void verifyAndAuthMessageAPI(const std::string&, const std::string&) {}
  virtual void verifyAndAuthCompleted(bool, const std::string&) {}
  virtual void connectAck() {}
  // Request id, account, model code, contract, position, average cost.
  virtual void positionMulti(int, const std::string&, const std::string&, const Contract&, Decimal, double) {}
  virtual void positionMultiEnd(int) {}
  // Request id, account, model code, key, value, currency.
  virtual void accountUpdateMulti(int, const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::string&) {}
  virtual void accountUpdateMultiEnd(int) {}
  virtual void securityDefinitionOptionalParameter(int, const std::string&, int, const std::string&,
                                                   const std::string&, const std::set<std::string>&,
                                                   const std::set<double>&) {}
  virtual void securityDefinitionOptionalParameterEnd(int) {}
  virtual void softDollarTiers(int, const std::vector<SoftDollarTier>&) {}
  virtual void familyCodes(const std::vector<FamilyCode>&) {}
  virtual void symbolSamples(int, const std::vector<ContractDescription>&) {}
  virtual void mktDepthExchanges(const std::vector<DepthMktDataDescription>&) {}
  // Ticker id, time stamp, provider code, article id, headline, extra data.
  virtual void tickNews(int, long long, const std::string&, const std::string&, const std::string&,
                        const std::string&) {}
  virtual void smartComponents(int, const SmartComponentsMap&) {}
  virtual void tickReqParams(int, double, const std::string&, int) {}
  virtual void newsProviders(const std::vector<NewsProvider>&) {}
  // request id, article type (0 text or HTML, 1 a Base64 document), text.
  virtual void newsArticle(int, int, const std::string&) {}
  // Request id, time, provider code, article id, headline.
  virtual void historicalNews(int, const std::string&, const std::string&, const std::string&, const std::string&) {}
  // The flag is true when more headlines exist than were sent.
  virtual void historicalNewsEnd(int, bool) {}
  virtual void headTimestamp(int, const std::string&) {}
  virtual void histogramData(int, const std::vector<HistogramEntry>&) {}
  virtual void historicalDataUpdate(TickerId, const Bar&) {}
  virtual void rerouteMktDataReq(int, int, const std::string&) {}
  virtual void rerouteMktDepthReq(int, int, const std::string&) {}
  virtual void marketRule(int, const std::vector<PriceIncrement>&) {}
  // Request id, then daily, unrealized and realized PnL. The account is not named, so the receiver
  // must remember it by id.
  virtual void pnl(int, double, double, double) {}
  // Request id, position, daily, unrealized and realized PnL, market value.
  virtual void pnlSingle(int, Decimal, double, double, double, double) {}
  // The flag in the three historical tick callbacks is true with the last batch of a request.
  virtual void historicalTicks(int, const std::vector<HistoricalTick>&, bool) {}
  virtual void historicalTicksBidAsk(int, const std::vector<HistoricalTickBidAsk>&, bool) {}
  virtual void historicalTicksLast(int, const std::vector<HistoricalTickLast>&, bool) {}
  // id, tick type (1 Last, 2 AllLast), time, price, size, attributes, exchange, special conditions.
  virtual void tickByTickAllLast(int, int, long long, double, Decimal, const TickAttribLast&, const std::string&,
                                 const std::string&) {}
  // Id, time, bid price, ask price, bid size, ask size, attributes.
  virtual void tickByTickBidAsk(int, long long, double, double, Decimal, Decimal, const TickAttribBidAsk&) {}
  virtual void tickByTickMidPoint(int, long long, double) {}
  virtual void orderBound(long long, int, int) {}
  virtual void completedOrder(const Contract&, const Order&, const OrderState&) {}
  virtual void completedOrdersEnd() {}
  virtual void replaceFAEnd(int, const std::string&) {}
  virtual void wshMetaData(int, const std::string&) {}
  virtual void wshEventData(int, const std::string&) {}
  // Request id, start, end, time zone, sessions.
  virtual void historicalSchedule(int, const std::string&, const std::string&, const std::string&,
                                  const std::vector<HistoricalSession>&) {}
  virtual void userInfo(int, const std::string&) {}
};

}  // namespace twslink::api
