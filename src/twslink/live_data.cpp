// Live market data: real-time bars and tick-by-tick ticks are published and
// tell the liveness watchdog that data flows; the other market-data
// callbacks only log (no command requests them).
#include <ctime>

#include "twslink/ibtws.h"
#include "twslink/json_text.h"
#include "twslink/utils.h"

namespace twslink {

namespace {

using Utils::decimalString;
using Utils::doubleMaxString;

// Returns a pointer to a string literal, so nothing has to be freed. In the log lines it is joined
// to text that is already a std::string; two plain literals could not be added with +.
const char* bit(bool value) { return value ? "1" : "0"; }

}  // namespace

// One clock reading serves both stamps, so the time kept for the request and the time kept for
// market data as a whole agree exactly for the same bar.
void IBTWS::noteRealTimeBar(int reqId) {
  const SteadyTime t = now();
  // Kept per request id: a later bar for the same id overwrites the earlier time, so the entry
  // holds the newest one.
  lastRealTimeBarAt[reqId] = t;
  noteMarketData(t);
}

// For callers without a clock reading of their own. The tick-by-tick callbacks come through here,
// so they refresh the overall time but leave lastRealTimeBarAt alone.
void IBTWS::noteMarketData() { noteMarketData(now()); }

// Stores the arrival time first and tests the incident afterwards, so anything in those tests that
// reads lastMarketDataAt already counts this item.
void IBTWS::noteMarketData(SteadyTime t) {
  lastMarketDataAt = t;
  // The cheap flags stand first: with no incident open, or with market data paused,
  // marketDataWatchSatisfied() is not called at all. One item need not close the incident; the
  // watch has to be satisfied as well.
  if (marketDataIncidentOpen && !marketDataPaused && marketDataWatchSatisfied()) {
    // The text is built before closeMarketDataIncident is entered, so it carries the notice time
    // and recovery stage of the incident being closed, even if closing changes them.
    closeMarketDataIncident("quotes resumed " + fixedSeconds(secondsSince(marketDataNoticeAt)) +
                            "s after the notice at recovery stage " + std::to_string(marketDataRecoveryStage));
  }
}

// Notes the arrival before any formatting, then logs, then publishes. The log line leaves out
// open, high, low and wap; a reader who needs the whole bar has to take it from the published
// message.
void IBTWS::realtimeBar(api::TickerId reqId, long long time, double open, double high, double low, double close,
                        api::Decimal volume, api::Decimal wap, int count) {
  noteRealTimeBar(reqId);
  std::string text;
  // Room for a typical line, to spare repeated growth while the pieces are appended. It is no
  // limit: a longer line still fits, at the cost of a reallocation.
  text.reserve(96);
  text += "RealTimeBars. ";
  text += std::to_string(reqId);
  text += " - Time: ";
  text += std::to_string(time);
  text += ", Close: ";
  text += doubleMaxString(close);
  text += ", Volume: ";
  // Marks where the volume's characters begin, so they can be cut out again for the message. If
  // the text is 60 characters long here and the volume adds 4, substr(60) gives back those 4.
  const std::size_t volume_at = text.size();
  api::append_decimal_display(text, volume);
  // Must run before the count is appended: substr without a length runs to the end of the text and
  // would take in ", Count: " too.
  const std::string volume_text = text.substr(volume_at);
  text += ", Count: ";
  text += std::to_string(count);
  // The text is given away here and must not be read afterwards, which is why volume_text is a
  // copy of its own.
  line(std::move(text));
  // The keys are added in alphabetical order. Volume goes out as the characters already made for
  // the log, so the two agree, while wap is converted here for the first time.
  publish("ibtws:bars:realtime", JsonText()
                                     .number("close", close)
                                     .integer("count", count)
                                     .number("high", high)
                                     .number("low", low)
                                     .number("open", open)
                                     .integer("reqId", reqId)
                                     .integer("time", time)
                                     .text("volume", volume_text)
                                     .decimal("wap", wap)
                                     .finish());
}

void IBTWS::tickByTickAllLast(int reqId, int tickType, long long time, double price, api::Decimal size,
                              const api::TickAttribLast& attrib, const std::string& exchange,
                              const std::string& specialConditions) {
  noteMarketData();
  // Just the value 1 gives "Last"; any other number, such as 2 or 7, gives "AllLast". The message
  // carries this word and not the number.
  const char* type = tickType == 1 ? "Last" : "AllLast";
  line("Tick-By-Tick. ReqId: " + std::to_string(reqId) + ", TickType: " + type + ", Time: " + Utils::ctimeText(time) +
       ", Price: " + doubleMaxString(price) + ", Size: " + decimalString(size) + ", PastLimit: " +
       bit(attrib.pastLimit) + ", Unreported: " + bit(attrib.unreported) + ", Exchange: " + exchange +
       ", SpecialConditions: " + specialConditions);
  // The three tick-by-tick callbacks share this topic, so a subscriber has to look at tickType
  // before reading the rest: these records have price and size, "BidAsk" has two prices and two
  // sizes, "MidPoint" has one price.
  publish("ibtws:ticks:by_tick", Json{{"exchange", exchange},
                                      {"pastLimit", attrib.pastLimit},
                                      {"price", price},
                                      {"reqId", reqId},
                                      {"size", decimal_json(size)},
                                      {"specialConditions", specialConditions},
                                      {"tickType", type},
                                      {"time", time},
                                      {"unreported", attrib.unreported}});
}

void IBTWS::tickByTickBidAsk(int reqId, long long time, double bidPrice, double askPrice, api::Decimal bidSize,
                             api::Decimal askSize, const api::TickAttribBidAsk& attrib) {
  // Quotes count as flowing data just as trades do, so a stream of bids and asks without a single
  // trade still refreshes the overall time.
  noteMarketData();
  line("Tick-By-Tick. ReqId: " + std::to_string(reqId) + ", TickType: BidAsk, Time: " + Utils::ctimeText(time) +
       ", BidPrice: " + doubleMaxString(bidPrice) + ", AskPrice: " + doubleMaxString(askPrice) +
       ", BidSize: " + decimalString(bidSize) + ", AskSize: " + decimalString(askSize) +
       ", BidPastLow: " + bit(attrib.bidPastLow) + ", AskPastHigh: " + bit(attrib.askPastHigh));
  // Sizes pass through decimal_json because they are api::Decimal values; the two prices are plain
  // doubles and go in directly.
  publish("ibtws:ticks:by_tick", Json{{"askPastHigh", attrib.askPastHigh},
                                      {"askPrice", askPrice},
                                      {"askSize", decimal_json(askSize)},
                                      {"bidPastLow", attrib.bidPastLow},
                                      {"bidPrice", bidPrice},
                                      {"bidSize", decimal_json(bidSize)},
                                      {"reqId", reqId},
                                      {"tickType", "BidAsk"},
                                      {"time", time}});
}

void IBTWS::tickByTickMidPoint(int reqId, long long time, double midPoint) {
  noteMarketData();
  line("Tick-By-Tick. ReqId: " + std::to_string(reqId) + ", TickType: MidPoint, Time: " + Utils::ctimeText(time) +
       ", MidPoint: " + doubleMaxString(midPoint));
  // A midpoint comes without size, exchange or flags, so those keys are absent from the record and
  // not sent as null.
  publish("ibtws:ticks:by_tick",
          Json{{"midPoint", midPoint}, {"reqId", reqId}, {"tickType", "MidPoint"}, {"time", time}});
}

// Does not call noteMarketData, so a price arriving here neither refreshes lastMarketDataAt nor
// closes an open incident. The same holds for the callbacks below.
void IBTWS::tickPrice(api::TickerId id, api::TickType field, double price, const api::TickAttrib& attrib) {
  line("Tick Price. Ticker Id: " + std::to_string(id) + ", Field: " + Utils::tickTypeString(field) +
       ", Price: " + doubleMaxString(price) + ", CanAutoExecute: " + bit(attrib.canAutoExecute) +
       ", PastLimit: " + bit(attrib.pastLimit) + ", PreOpen: " + bit(attrib.preOpen));
}

void IBTWS::tickSize(api::TickerId id, api::TickType field, api::Decimal size) {
  line("Tick Size. Ticker Id: " + std::to_string(id) + ", Field: " + Utils::tickTypeString(field) +
       ", Size: " + decimalString(size));
}

// The eight model figures share one conversion, doubleMaxString, so an odd value reads the same
// way whichever figure holds it. tickAttrib is an integer and is written as given.
void IBTWS::tickOptionComputation(api::TickerId id, api::TickType type, int tickAttrib, double impliedVol,
                                  double delta, double optPrice, double pvDividend, double gamma, double vega,
                                  double theta, double undPrice) {
  line("TickOptionComputation. Ticker Id: " + std::to_string(id) + ", Type: " + Utils::tickTypeString(type) +
       ", TickAttrib: " + std::to_string(tickAttrib) + ", ImpliedVolatility: " + doubleMaxString(impliedVol) +
       ", Delta: " + doubleMaxString(delta) + ", OptionPrice: " + doubleMaxString(optPrice) +
       ", pvDividend: " + doubleMaxString(pvDividend) + ", Gamma: " + doubleMaxString(gamma) +
       ", Vega: " + doubleMaxString(vega) + ", Theta: " + doubleMaxString(theta) +
       ", Underlying Price: " + doubleMaxString(undPrice));
}

void IBTWS::tickGeneric(api::TickerId id, api::TickType type, double value) {
  line("Tick Generic. Ticker Id: " + std::to_string(id) + ", Type: " + Utils::tickTypeString(type) +
       ", Value: " + doubleMaxString(value));
}

// The value is logged as received, with no parsing or splitting.
void IBTWS::tickString(api::TickerId id, api::TickType type, const std::string& value) {
  line("Tick String. Ticker Id: " + std::to_string(id) + ", Type: " + Utils::tickTypeString(type) +
       ", Value: " + value);
}

void IBTWS::tickEFP(api::TickerId id, api::TickType type, double basisPoints, const std::string& formattedBasisPoints,
                    double totalDividends, int holdDays, const std::string& futureLastTradeDate,
                    double dividendImpact, double dividendsToLastTradeDate) {
  line("TickEFP. " + std::to_string(id) + ", Type: " + Utils::tickTypeString(type) +
       ", BasisPoints: " + doubleMaxString(basisPoints) + ", FormattedBasisPoints: " + formattedBasisPoints +
       ", Total Dividends: " + doubleMaxString(totalDividends) + ", HoldDays: " + std::to_string(holdDays) +
       ", Future Last Trade Date: " + futureLastTradeDate + ", Dividend Impact: " + doubleMaxString(dividendImpact) +
       ", Dividends To Last Trade Date: " + doubleMaxString(dividendsToLastTradeDate));
}

// The log line starts with "tickerId:" and not with the callback's name, so search the log for
// that.
void IBTWS::tickReqParams(int id, double minTick, const std::string& bboExchange, int snapshotPermissions) {
  line("tickerId: " + std::to_string(id) + ", minTick: " + doubleMaxString(minTick) +
       ", bboExchange: " + bboExchange + ", snapshotPermissions: " + std::to_string(snapshotPermissions));
}

void IBTWS::tickSnapshotEnd(int reqId) { line("TickSnapshotEnd: " + std::to_string(reqId)); }

void IBTWS::marketDataType(api::TickerId reqId, int type) {
  line("MarketDataType. ReqId: " + std::to_string(reqId) + ", Type: " + std::to_string(type));
}

// Writes one change to the book, with operation and side as raw numbers. No book is kept here, so
// a single line does not tell the depth at that moment.
void IBTWS::updateMktDepth(api::TickerId id, int position, int operation, int side, double price, api::Decimal size) {
  line("UpdateMarketDepth. " + std::to_string(id) + " - Position: " + std::to_string(position) +
       ", Operation: " + std::to_string(operation) + ", Side: " + std::to_string(side) +
       ", Price: " + doubleMaxString(price) + ", Size: " + decimalString(size));
}

void IBTWS::updateMktDepthL2(api::TickerId id, int position, const std::string& marketMaker, int operation, int side,
                             double price, api::Decimal size, bool isSmartDepth) {
  line("UpdateMarketDepthL2. " + std::to_string(id) + " - Position: " + std::to_string(position) +
       ", MarketMaker: " + marketMaker + ", Operation: " + std::to_string(operation) +
       ", Side: " + std::to_string(side) + ", Price: " + doubleMaxString(price) + ", Size: " + decimalString(size) +
       ", isSmartDepth: " + bit(isSmartDepth));
}

}  // namespace twslink
