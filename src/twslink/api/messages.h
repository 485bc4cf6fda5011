#pragma once
// The messages of our wire (wire.h): every request with the types of its
// arguments, and every callback that travels, named by its Callbacks
// operation. Both tables serve both ends: the client writes requests and
// reads callbacks through them, fake-tws reads requests and writes
// callbacks through them, so the two cannot disagree about an argument.
//
// Callbacks that only write a log line in twslink do not travel, except
// newsArticle (the bridge must meet broker-supplied documents safely).

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "twslink/api/callbacks.h"
#include "twslink/api/records.h"

namespace twslink::api {

// One request: its name on the wire and its arguments' types.
template <class... A>
struct RequestOf {
  using Args = std::tuple<A...>;
};

namespace request {
struct StartApi : RequestOf<int, std::string> { static constexpr std::string_view name = "startApi"; };
struct ReqCurrentTime : RequestOf<> { static constexpr std::string_view name = "reqCurrentTime"; };
struct ReqManagedAccts : RequestOf<> { static constexpr std::string_view name = "reqManagedAccts"; };
// id, group, tags.
struct ReqAccountSummary : RequestOf<int, std::string, std::string> {
  static constexpr std::string_view name = "reqAccountSummary";
};
struct CancelAccountSummary : RequestOf<int> { static constexpr std::string_view name = "cancelAccountSummary"; };
struct ReqPositions : RequestOf<> { static constexpr std::string_view name = "reqPositions"; };
struct CancelPositions : RequestOf<> { static constexpr std::string_view name = "cancelPositions"; };
// id, account, model code.
struct ReqPnL : RequestOf<int, std::string, std::string> { static constexpr std::string_view name = "reqPnL"; };
struct CancelPnL : RequestOf<int> { static constexpr std::string_view name = "cancelPnL"; };
// subscribe, account.
struct ReqAccountUpdates : RequestOf<bool, std::string> { static constexpr std::string_view name = "reqAccountUpdates"; };
struct ReqContractDetails : RequestOf<int, Contract> { static constexpr std::string_view name = "reqContractDetails"; };
struct ReqMatchingSymbols : RequestOf<int, std::string> {
  static constexpr std::string_view name = "reqMatchingSymbols";
};
// id, contract, end, duration, bar size, what to show, use RTH (1/0), date
// format, keep up to date, chart options.
struct ReqHistoricalData
    : RequestOf<int, Contract, std::string, std::string, std::string, std::string, int, int, bool, TagValueList> {
  static constexpr std::string_view name = "reqHistoricalData";
};
// id, contract, bar size, what to show, use RTH, options.
struct ReqRealTimeBars : RequestOf<int, Contract, int, std::string, bool, TagValueList> {
  static constexpr std::string_view name = "reqRealTimeBars";
};
struct CancelRealTimeBars : RequestOf<int> { static constexpr std::string_view name = "cancelRealTimeBars"; };
// id, contract, tick type, number of ticks, ignore size.
struct ReqTickByTickData : RequestOf<int, Contract, std::string, int, bool> {
  static constexpr std::string_view name = "reqTickByTickData";
};
struct CancelTickByTickData : RequestOf<int> { static constexpr std::string_view name = "cancelTickByTickData"; };
// id, contract, start, end, number of ticks, what to show, use RTH (1/0),
// ignore size, options.
struct ReqHistoricalTicks
    : RequestOf<int, Contract, std::string, std::string, int, std::string, int, bool, TagValueList> {
  static constexpr std::string_view name = "reqHistoricalTicks";
};
struct PlaceOrder : RequestOf<long long, Contract, Order> { static constexpr std::string_view name = "placeOrder"; };
// id, manual cancel time.
struct CancelOrder : RequestOf<long long, std::string> { static constexpr std::string_view name = "cancelOrder"; };
struct ReqOpenOrders : RequestOf<> { static constexpr std::string_view name = "reqOpenOrders"; };
struct ReqAllOpenOrders : RequestOf<> { static constexpr std::string_view name = "reqAllOpenOrders"; };
// API orders only.
struct ReqCompletedOrders : RequestOf<bool> { static constexpr std::string_view name = "reqCompletedOrders"; };
struct ReqExecutions : RequestOf<int, ExecutionFilter> { static constexpr std::string_view name = "reqExecutions"; };
}  // namespace request

using AllRequests =
    std::tuple<request::StartApi, request::ReqCurrentTime, request::ReqManagedAccts, request::ReqAccountSummary,
               request::CancelAccountSummary, request::ReqPositions, request::CancelPositions, request::ReqPnL,
               request::CancelPnL, request::ReqAccountUpdates, request::ReqContractDetails,
               request::ReqMatchingSymbols, request::ReqHistoricalData, request::ReqRealTimeBars,
               request::CancelRealTimeBars, request::ReqTickByTickData, request::CancelTickByTickData,
               request::ReqHistoricalTicks, request::PlaceOrder, request::CancelOrder, request::ReqOpenOrders,
               request::ReqAllOpenOrders, request::ReqCompletedOrders, request::ReqExecutions>;

// Calls v.template operator()<R>() for every request type R.
template <class V>
void for_each_request(V&& v) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (v.template operator()<std::tuple_element_t<I, AllRequests>>(), ...);
  }(std::make_index_sequence<std::tuple_size_v<AllRequests>>());
}

// Calls v(name, &Callbacks::name) for every callback that travels.
template <class V>
void for_each_callback(V&& v) {
  v("nextValidId", &Callbacks::nextValidId);
  v("managedAccounts", &Callbacks::managedAccounts);
  v("currentTime", &Callbacks::currentTime);
  v("error", &Callbacks::error);
  v("realtimeBar", &Callbacks::realtimeBar);
  v("tickByTickAllLast", &Callbacks::tickByTickAllLast);
  v("tickByTickBidAsk", &Callbacks::tickByTickBidAsk);
  v("tickByTickMidPoint", &Callbacks::tickByTickMidPoint);
  v("historicalData", &Callbacks::historicalData);
  v("historicalDataEnd", &Callbacks::historicalDataEnd);
  v("historicalDataUpdate", &Callbacks::historicalDataUpdate);
  v("historicalTicks", &Callbacks::historicalTicks);
  v("historicalTicksBidAsk", &Callbacks::historicalTicksBidAsk);
  v("historicalTicksLast", &Callbacks::historicalTicksLast);
  v("newsArticle", &Callbacks::newsArticle);
  v("orderStatus", &Callbacks::orderStatus);
  v("openOrder", &Callbacks::openOrder);
  v("openOrderEnd", &Callbacks::openOrderEnd);
  v("completedOrder", &Callbacks::completedOrder);
  v("completedOrdersEnd", &Callbacks::completedOrdersEnd);
  v("execDetails", &Callbacks::execDetails);
  v("execDetailsEnd", &Callbacks::execDetailsEnd);
  v("commissionReport", &Callbacks::commissionReport);
  v("updateAccountValue", &Callbacks::updateAccountValue);
  v("updatePortfolio", &Callbacks::updatePortfolio);
  v("updateAccountTime", &Callbacks::updateAccountTime);
  v("accountDownloadEnd", &Callbacks::accountDownloadEnd);
  v("accountSummary", &Callbacks::accountSummary);
  v("accountSummaryEnd", &Callbacks::accountSummaryEnd);
  v("position", &Callbacks::position);
  v("positionEnd", &Callbacks::positionEnd);
  v("pnl", &Callbacks::pnl);
  v("pnlSingle", &Callbacks::pnlSingle);
  v("contractDetails", &Callbacks::contractDetails);
  v("contractDetailsEnd", &Callbacks::contractDetailsEnd);
  v("symbolSamples", &Callbacks::symbolSamples);
}

// The argument types of a callback operation, decayed.
template <class F>
struct CallbackArgs;
template <class... A>
struct CallbackArgs<void (Callbacks::*)(A...)> {
  using Args = std::tuple<std::decay_t<A>...>;
};

}  // namespace twslink::api
