// The commands of the application, executed on the message loop: market
// data and history here; the account and reference commands in
// accounts.cpp, the order commands in orders.cpp and the margin preview in
// margin_preview.cpp.
#include <cmath>

#include "twslink/command_text.h"
#include "twslink/ibtws.h"
#include "twslink/utils.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

// Hands out the current value and then advances the counter: at 42 it returns 42 and leaves 43.
// Requests numbered here thus use up values of nextOrderId.
int IBTWS::takeOwnId() { return static_cast<int>(nextOrderId++); }

// An id below 1 means the application chose none: 7 stays 7, while 0 or -1 is replaced by the next
// own id. Since that advances the counter, call this once per request and keep the result.
int IBTWS::takeRequestId(int reqId) { return reqId >= 1 ? reqId : takeOwnId(); }

// Picks the handler by type. Each handler checks its own arguments, because the command's tables
// and texts may be absent; nothing is validated here. A new command type needs a case, or it falls
// through to the default and is dropped without a word.
void IBTWS::executeCommand(const ibcmd::Command& command) {
  using T = ibcmd::CmdType;
  switch (command.type()) {
    case T::ReqCurrentTime: reqCurrentTimeCommand(); break;
    case T::ReqAccounts: reqAccountsCommand(); break;
    case T::ReqHistoricalBars: reqHistoricalBarsCommand(command); break;
    case T::ReqRealTimeBars: reqRealTimeBarsCommand(command); break;
    case T::CancelRealTimeBars: cancelRealTimeBarsCommand(command); break;
    case T::ReqTickByTickData: reqTickByTickCommand(command); break;
    case T::CancelTickByTickData: cancelTickByTickCommand(command); break;
    case T::ReqHistoricalTicks: reqHistoricalTicksCommand(command); break;
    case T::SubAccountSummary: subAccountSummaryCommand(command); break;
    case T::UnsubAccountSummary: unsubAccountSummaryCommand(); break;
    case T::SubAccountUpdates: subAccountUpdatesCommand(command); break;
    case T::UnsubAccountUpdates: unsubAccountUpdatesCommand(); break;
    case T::ReqContractDetails: reqContractDetailsCommand(command); break;
    case T::SearchStocks: searchStocksCommand(command); break;
    case T::PlaceOrder: placeOrderCommand(command); break;
    case T::CancelOrder: cancelOrderCommand(command); break;
    case T::ReqOpenOrders: reqOpenOrdersCommand(); break;
    case T::ReqAllOpenOrders: reqAllOpenOrdersCommand(); break;
    case T::ReqCompletedOrders: reqCompletedOrdersCommand(command); break;
    case T::ReqExecutions: reqExecutionsCommand(command); break;
    case T::ReqFuturesMarginPreview: reqFuturesMarginPreviewCommand(command); break;
    default: break;  // Ping and types outside the schema
  }
}

void IBTWS::reqCurrentTimeCommand() { client->reqCurrentTime(); }

// The answer, the managed-accounts callback, is what the application waits
// for on "ibtws:sync".
void IBTWS::reqAccountsCommand() { client->reqManagedAccts(); }

void IBTWS::reqHistoricalBarsCommand(const ibcmd::Command& command) {
  const auto* arg = command.historical_bars();
  // An incomplete request is dropped silently here, whereas the tick handlers publish
  // "ibtws:error" for most refusals. The contract pointer is tested before createContract is given
  // it.
  if (command.contract() == nullptr || arg == nullptr) return;
  const api::Contract contract = UtilsNS::createContract(command.contract());
  // Only a missing end time stops the request. An empty one passes, since in the TWS API it stands
  // for the present moment; going through fbString would hide that difference.
  if (arg->end_date_time() == nullptr) return;
  const std::string duration = fbString(arg->duration());
  const std::string barSize = fbString(arg->bar_size());
  const std::string whatToShow = fbString(arg->what_to_show());
  if (duration.empty() || barSize.empty() || whatToShow.empty()) return;
  // Taken after the last check, so a dropped request does not use up an own id.
  const int reqId = takeRequestId(command.req_id());
  client->reqHistoricalData(reqId, contract, arg->end_date_time()->str(), duration, barSize, whatToShow,
                            arg->use_rth() ? 1 : 0, arg->date_format(), arg->keep_up_to_date(), {});
}

void IBTWS::reqRealTimeBarsCommand(const ibcmd::Command& command) {
  const auto* arg = command.realtime_bars();
  if (command.contract() == nullptr || arg == nullptr) return;
  const std::string whatToShow = fbString(arg->what_to_show());
  if (whatToShow.empty()) return;
  const api::Contract contract = UtilsNS::createContract(command.contract());
  const int reqId = takeRequestId(command.req_id());
  client->reqRealTimeBars(reqId, contract, arg->bar_size(), whatToShow, arg->use_rth(), {});
  // Keeps the parameters under the id that was sent, including one chosen by takeRequestId. A
  // second request with the same id replaces the entry.
  realTimeBarsSubs[reqId] = RealTimeBarsSub{contract, arg->bar_size(), whatToShow, arg->use_rth()};
}

// The cancel goes out whether or not the id is in the map, and erasing an absent key does nothing.
// Both maps are cleared together, so no last-bar time outlives its subscription. Ids below 1 are
// ignored, as takeRequestId never passes such an id on from the application.
void IBTWS::cancelRealTimeBarsCommand(const ibcmd::Command& command) {
  const int reqId = command.req_id();
  if (reqId < 1) return;
  client->cancelRealTimeBars(reqId);
  realTimeBarsSubs.erase(reqId);
  lastRealTimeBarAt.erase(reqId);
}

namespace {

// conId is not considered: a contract given by conId alone counts as incomplete, and the tick
// requests that use this test refuse it.
bool incomplete(const api::Contract& c) {
  return c.symbol.empty() || c.secType.empty() || c.currency.empty() || c.exchange.empty();
}

}  // namespace

// Missing tables or an empty tick type end the request silently; a wrong type, an incomplete
// contract or a bad count is published as an error. Nothing reaches the client or tickByTickSubs
// until all checks have passed.
void IBTWS::reqTickByTickCommand(const ibcmd::Command& command) {
  const auto* arg = command.tick_by_tick();
  if (command.contract() == nullptr || arg == nullptr) return;
  const std::string tickType = fbString(arg->tick_type());
  if (tickType.empty()) return;
  const api::Contract contract = UtilsNS::createContract(command.contract());
  if (!isValidTickByTickType(tickType)) {
    publish("ibtws:error",
            Json{{"event", "invalidTickByTickRequest"}, {"reason", "Unsupported tickType"}, {"tickType", tickType}});
    return;
  }
  if (incomplete(contract)) {
    publish("ibtws:error", Json{{"contract", contractToJson(contract)},
                                {"event", "invalidTickByTickRequest"},
                                {"reason", "Incomplete contract for tick-by-tick request"}});
    return;
  }
  // Drawn before the count is checked because the error below reports it. A request refused for
  // its count therefore uses up an own id if it brought none.
  const int reqId = takeRequestId(command.req_id());
  const int n = arg->number_of_ticks();
  // Both ends are allowed, so 0 passes here, while reqHistoricalTicksCommand starts at 1.
  if (n < 0 || n > 1000) {
    publish("ibtws:error", Json{{"event", "invalidTickByTickRequest"},
                                {"numberOfTicks", n},
                                {"reason", "numberOfTicks out of range [0,1000]"},
                                {"reqId", reqId}});
    return;
  }
  // The flag survives only for "Last" and "AllLast", the two other types left after validation. A
  // "BidAsk" request with the flag set goes out with false, and the stored subscription and the
  // notice show that same effective value.
  const bool ignoreSize = arg->ignore_size() && tickType != "BidAsk" && tickType != "MidPoint";
  client->reqTickByTickData(reqId, contract, tickType, n, ignoreSize);
  tickByTickSubs[reqId] = TickByTickSub{contract, tickType, n, ignoreSize};
  // The notice carries the id in use, so the application can learn one that takeOwnId chose and
  // cancel with it later.
  publish("ibtws:ticks:request", Json{{"contract", contractToJson(contract)},
                                      {"event", "reqTickByTickData"},
                                      {"ignoreSize", ignoreSize},
                                      {"numberOfTicks", n},
                                      {"reqId", reqId},
                                      {"tickType", tickType}});
}

void IBTWS::cancelTickByTickCommand(const ibcmd::Command& command) {
  const int reqId = command.req_id();
  if (reqId < 1) return;
  client->cancelTickByTickData(reqId);
  tickByTickSubs.erase(reqId);
  // Published for any id from 1 up, so the notice says that a cancel was sent, not that a
  // subscription existed.
  publish("ibtws:ticks:request", Json{{"event", "cancelTickByTickData"}, {"reqId", reqId}});
}

void IBTWS::reqHistoricalTicksCommand(const ibcmd::Command& command) {
  const auto* arg = command.historical_ticks();
  if (command.contract() == nullptr || arg == nullptr) return;
  const api::Contract contract = UtilsNS::createContract(command.contract());
  std::string what = fbString(arg->what_to_show());
  // The default is set before the comparison below, so an absent or empty value passes as
  // "TRADES", while "MIDPOINT" or lower-case "trades" is refused.
  if (what.empty()) what = "TRADES";
  const std::string start = fbString(arg->start_date_time());
  const std::string end = fbString(arg->end_date_time());
  if (what != "TRADES") {
    publish("ibtws:error", Json{{"event", "invalidHistoricalTicksRequest"},
                                {"reason", "whatToShow must be TRADES for v1 historical acquisition"},
                                {"whatToShow", what}});
    return;
  }
  if (incomplete(contract)) {
    publish("ibtws:error", Json{{"contract", contractToJson(contract)},
                                {"event", "invalidHistoricalTicksRequest"},
                                {"reason", "Incomplete contract for historical ticks request"}});
    return;
  }
  // One of the two times is enough, and both together also pass; the texts go to the client as
  // they came, without a look at their format.
  if (start.empty() && end.empty()) {
    publish("ibtws:error", Json{{"event", "invalidHistoricalTicksRequest"},
                                {"reason", "Either start_date_time or end_date_time must be set"}});
    return;
  }
  const int n = arg->number_of_ticks();
  if (n < 1 || n > 1000) {
    publish("ibtws:error", Json{{"event", "invalidHistoricalTicksRequest"},
                                {"numberOfTicks", n},
                                {"reason", "numberOfTicks out of range [1,1000]"}});
    return;
  }
  // Unlike the tick-by-tick handler, this one takes the id after every check, so a refusal uses up
  // no id and its error carries none.
  const int reqId = takeRequestId(command.req_id());
  client->reqHistoricalTicks(reqId, contract, start, end, n, what, arg->use_rth() ? 1 : 0, arg->ignore_size(), {});
  // Stored under the id sent to the client, with the defaulted whatToShow rather than the raw one.
  // Reusing an id overwrites the earlier request's entry.
  historicalTicksRequests[reqId] = HistoricalTicksRequest{contract, start, end, n, what, arg->use_rth(),
                                                          arg->ignore_size()};
  publish("ibtws:ticks:request", Json{{"contract", contractToJson(contract)},
                                      {"endDateTime", end},
                                      {"event", "reqHistoricalTicks"},
                                      {"ignoreSize", arg->ignore_size()},
                                      {"numberOfTicks", n},
                                      {"reqId", reqId},
                                      {"startDateTime", start},
                                      {"useRTH", arg->use_rth()},
                                      {"whatToShow", what}});
}

}  // namespace twslink
