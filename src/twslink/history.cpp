// History: bars collected per request and published at their end, ticks
// published per request as they come with an end marker; the other
// reference callbacks only log.
#include <ctime>

#include "twslink/ibtws.h"
#include "twslink/utils.h"

namespace twslink {

namespace {

using Utils::decimalString;
using Utils::doubleMaxString;

// The error callback builds the same topic text, so a tick request's data, end marker and errors
// reach a subscriber on one topic. Request 7 gives ibtws:ticks:historical:7. Change both places
// together.
std::string topic_of_ticks(int reqId) { return "ibtws:ticks:historical:" + std::to_string(reqId); }

// Prices go out as plain numbers, while volume and WAP are decimals and pass through decimal_json
// first. The capitalised keys are what subscribers read, and they differ from the lower-case keys
// of the tick messages.
Json bar_json(const api::Bar& bar) {
  return Json{{"Close", bar.close}, {"Count", bar.count},     {"Date", bar.time},
              {"High", bar.high},   {"Low", bar.low},         {"Open", bar.open},
              {"Volume", decimal_json(bar.volume)},           {"WAP", decimal_json(bar.wap)}};
}

// Works for the three tick types because each has a time field. It reports the first and last
// element as delivered, not the smallest and largest time. The empty check must stay first, since
// front() and back() on an empty vector are undefined.
template <class Tick>
std::string tick_range(const std::vector<Tick>& ticks) {
  if (ticks.empty()) return std::string();
  return " firstTime=" + std::to_string(ticks.front().time) + " lastTime=" + std::to_string(ticks.back().time);
}

}  // namespace

// Stores one bar of a request under a key such as reqId_7 and publishes nothing. The bars wait in
// historicalBars until historicalDataEnd takes them, so a request that never reaches its end keeps
// its bars in memory.
void IBTWS::historicalData(api::TickerId reqId, const api::Bar& bar) {
  const std::string key = "reqId_" + std::to_string(reqId);
  auto found = historicalBars.find(key);
  // The first bar of a request creates its array and writes the one begin line; later bars are
  // appended without logging, which keeps a long history from flooding the log.
  if (found == historicalBars.end()) {
    line("HistoricalData begin. ReqId: " + std::to_string(reqId) + " firstBarDate=" + bar.time);
    found = historicalBars.emplace(key, Json::array()).first;
  }
  found->push_back(bar_json(bar));
}

// Closes a bar request by publishing all its bars as one array, in the order they came. A request
// without bars is answered too, so a subscriber waiting on the topic is not left hanging.
void IBTWS::historicalDataEnd(int reqId, const std::string& startDateStr, const std::string& endDateStr) {
  const std::string key = "reqId_" + std::to_string(reqId);
  // The closing colon matters because ZeroMQ subscriptions match by prefix: ibtws:hist:7: does not
  // match ibtws:hist:71:, while the same text without the colon would.
  const std::string topic = "ibtws:hist:" + std::to_string(reqId) + ":";
  const auto found = historicalBars.find(key);
  if (found != historicalBars.end()) {
    line("HistoricalDataEnd. ReqId: " + std::to_string(reqId) + " bars=" + std::to_string(found->size()) +
         " startDate=" + startDateStr + " endDate=" + endDateStr);
    // The array is moved out and its entry erased before publishing. The bars are not copied, and
    // a later request that reuses the id starts with an empty array instead of adding to the old
    // one. The size is logged above because the entry is emptied here.
    const Json bars = std::move(*found);
    historicalBars.erase(key);
    publish(topic, bars);
    return;
  }
  line("HistoricalDataEnd. ReqId: " + std::to_string(reqId) + " bars=0 startDate=" + startDateStr +
       " endDate=" + endDateStr);
  // Sent as ready-made text, the same body an empty JSON array would have, so subscribers can
  // parse both outcomes alike.
  publish(topic, std::string("[]"));
}

// An update to a bar is logged and goes no further: it is neither added to historicalBars nor
// published, so the array sent by historicalDataEnd holds just what historicalData collected.
void IBTWS::historicalDataUpdate(api::TickerId reqId, const api::Bar& bar) {
  line("HistoricalDataUpdate. ReqId: " + std::to_string(reqId) + " - Date: " + bar.time +
       ", Open: " + doubleMaxString(bar.open) + ", High: " + doubleMaxString(bar.high) +
       ", Low: " + doubleMaxString(bar.low) + ", Close: " + doubleMaxString(bar.close) +
       ", Volume: " + decimalString(bar.volume) + ", Count: " + Utils::intMaxString(bar.count) +
       ", WAP: " + decimalString(bar.wap));
}

// Shared last step of the three tick callbacks. The marker tells subscribers that no more ticks
// follow for this request.
void IBTWS::publishHistoricalTicksEnd(int reqId, const char* tickType) {
  publish(topic_of_ticks(reqId),
          Json{{"done", true}, {"event", "historicalTicksEnd"}, {"reqId", reqId}, {"tickType", tickType}});
  // Once the id is forgotten, error() no longer routes reports for it to the ticks topic. That is
  // why this runs on the final batch and not on earlier ones.
  historicalTicksRequests.erase(reqId);
}

// Can be called several times for one request, with done set on the last call. Each tick becomes
// its own message, in vector order, so a batch of 3 with done set gives 4 messages: three ticks
// and the marker. An empty batch with done set gives the marker alone.
void IBTWS::historicalTicks(int reqId, const std::vector<api::HistoricalTick>& ticks, bool done) {
  line("Historical ticks. ReqId: " + std::to_string(reqId) + " count=" + std::to_string(ticks.size()) +
       " done=" + (done ? "1" : "0") + tick_range(ticks));
  for (const api::HistoricalTick& tick : ticks) {
    publish(topic_of_ticks(reqId), Json{{"event", "historicalTicks"},
                                        {"price", tick.price},
                                        {"reqId", reqId},
                                        {"size", decimal_json(tick.size)},
                                        {"tickType", "MIDPOINT"},
                                        {"time", tick.time}});
  }
  if (done) publishHistoricalTicksEnd(reqId, "MIDPOINT");
}

// Follows the same scheme as historicalTicks, with one message per quote. Both sides travel
// together along with the two flags, so a subscriber need not pair a bid with its ask.
void IBTWS::historicalTicksBidAsk(int reqId, const std::vector<api::HistoricalTickBidAsk>& ticks, bool done) {
  line("Historical bid/ask ticks. ReqId: " + std::to_string(reqId) + " count=" + std::to_string(ticks.size()) +
       " done=" + (done ? "1" : "0") + tick_range(ticks));
  for (const api::HistoricalTickBidAsk& tick : ticks) {
    publish(topic_of_ticks(reqId), Json{{"askPastHigh", tick.tickAttribBidAsk.askPastHigh},
                                        {"askPrice", tick.priceAsk},
                                        {"askSize", decimal_json(tick.sizeAsk)},
                                        {"bidPastLow", tick.tickAttribBidAsk.bidPastLow},
                                        {"bidPrice", tick.priceBid},
                                        {"bidSize", decimal_json(tick.sizeBid)},
                                        {"event", "historicalTicksBidAsk"},
                                        {"reqId", reqId},
                                        {"tickType", "BID_ASK"},
                                        {"time", tick.time}});
  }
  if (done) publishHistoricalTicksEnd(reqId, "BID_ASK");
}

// Unlike the other two tick callbacks, trades are sent as one message per call: 3 trades give a
// single historicalTicksLastBatch with 3 entries. Subscribers must therefore read the ticks array
// here, not fields at the top level.
void IBTWS::historicalTicksLast(int reqId, const std::vector<api::HistoricalTickLast>& ticks, bool done) {
  line("Historical last ticks. ReqId: " + std::to_string(reqId) + " count=" + std::to_string(ticks.size()) +
       " done=" + (done ? "1" : "0") + tick_range(ticks));
  // An empty call publishes no batch, so every batch message has at least one tick.
  if (!ticks.empty()) {
    Json batch = Json::array();
    for (const api::HistoricalTickLast& tick : ticks) {
      batch.push_back(Json{{"exchange", tick.exchange},
                           {"pastLimit", tick.tickAttribLast.pastLimit},
                           {"price", tick.price},
                           {"reqId", reqId},
                           {"size", decimal_json(tick.size)},
                           {"specialConditions", tick.specialConditions},
                           {"time", tick.time},
                           {"unreported", tick.tickAttribLast.unreported}});
    }
    // The array is moved into the message, which avoids copying a large batch; batch must not be
    // read after this.
    publish(topic_of_ticks(reqId), Json{{"event", "historicalTicksLastBatch"},
                                        {"reqId", reqId},
                                        {"tickType", "TRADES"},
                                        {"ticks", std::move(batch)}});
  }
  // Stands outside the empty check so that a request whose last call brings no trades still gets
  // its marker.
  if (done) publishHistoricalTicksEnd(reqId, "TRADES");
}

// Type 0 is logged in full. Type 1 arrives as base64 and is decoded just to report its real size.
// Any other type leaves the first line as its sole trace.
void IBTWS::newsArticle(int requestId, int articleType, const std::string& articleText) {
  line("News Article. Request Id: " + std::to_string(requestId) + ", Article Type: " + std::to_string(articleType));
  if (articleType == 0) {
    line("News Article Text (text or html): " + articleText);
  } else if (articleType == 1) {
    // A broker-supplied document is never written to disk: no command asks
    // for news, and a fixed file in the working directory is no place for it.
    line("Binary/pdf article of " + std::to_string(Utils::base64_decode(articleText).size()) + " bytes not saved");
  }
}

void IBTWS::headTimestamp(int reqId, const std::string& headTimestamp) {
  line("Head time stamp. ReqId: " + std::to_string(reqId) + " - Head timestamp: " + headTimestamp);
}

// The sessions are gathered into one text and logged with a single call, so lines written by the
// command thread cannot fall between them through separate calls. The other list callbacks below
// work the same way.
void IBTWS::historicalSchedule(int reqId, const std::string& startDateTime, const std::string& endDateTime,
                               const std::string& timeZone, const std::vector<api::HistoricalSession>& sessions) {
  std::string text = "Historical Schedule. ReqId: " + std::to_string(reqId) + ", Start: " + startDateTime +
                     ", End: " + endDateTime + ", TimeZone: " + timeZone;
  for (const auto& session : sessions) {
    text += "\n\tSession. Start: " + session.startDateTime + ", End: " + session.endDateTime +
            ", RefDate: " + session.refDate;
  }
  line(text);
}

void IBTWS::histogramData(int reqId, const std::vector<api::HistogramEntry>& data) {
  std::string text = "Histogram. ReqId: " + std::to_string(reqId) + ", data length: " + std::to_string(data.size());
  for (const auto& entry : data) {
    text += "\n\t price: " + doubleMaxString(entry.price) + ", size: " + decimalString(entry.size);
  }
  line(text);
}

void IBTWS::tickNews(int tickerId, long long timeStamp, const std::string& providerCode, const std::string& articleId,
                     const std::string& headline, const std::string& extraData) {
  // The time stamp comes in milliseconds and is cut to whole seconds for ctimeText: 1700000000123
  // becomes 1700000000.
  line("News Tick. TickerId: " + std::to_string(tickerId) + ", TimeStamp: " + Utils::ctimeText(timeStamp / 1000) +
       ", ProviderCode: " + providerCode + ", ArticleId: " + articleId + ", Headline: " + headline +
       ", ExtraData: " + extraData);
}

void IBTWS::newsProviders(const std::vector<api::NewsProvider>& providers) {
  std::string text = "News providers (" + std::to_string(providers.size()) + "):";
  for (std::size_t i = 0; i < providers.size(); ++i) {
    text += "\nNews provider [" + std::to_string(i) + "] - providerCode: " + providers[i].providerCode +
            ", providerName: " + providers[i].providerName;
  }
  line(text);
}

void IBTWS::historicalNews(int requestId, const std::string& time, const std::string& providerCode,
                           const std::string& articleId, const std::string& headline) {
  line("Historical News. RequestId: " + std::to_string(requestId) + ", Time: " + time + ", ProviderCode: " +
       providerCode + ", ArticleId: " + articleId + ", Headline: " + headline);
}

// When hasMore is true, nothing here asks for the rest; the flag is simply logged.
void IBTWS::historicalNewsEnd(int requestId, bool hasMore) {
  line("Historical News End. RequestId: " + std::to_string(requestId) + ", HasMore: " + (hasMore ? "true" : "false"));
}

void IBTWS::updateNewsBulletin(int msgId, int msgType, const std::string& newsMessage, const std::string& originExch) {
  line("News Bulletins. " + std::to_string(msgId) + " - Type: " + std::to_string(msgType) +
       ", Message: " + newsMessage + ", Exchange of Origin: " + originExch);
}

void IBTWS::scannerParameters(const std::string& xml) { line("ScannerParameters. " + xml); }

void IBTWS::scannerDataEnd(int reqId) { line("ScannerDataEnd. " + std::to_string(reqId)); }

// The request id is ignored. The exchange letter is a single character, so it is turned into a
// one-character string; std::to_string would print its numeric code instead.
void IBTWS::smartComponents(int, const api::SmartComponentsMap& theMap) {
  std::string text = "Smart components: (" + std::to_string(theMap.size()) + ")";
  for (const auto& [bitNumber, entry] : theMap) {
    text += "\n\tbit number: " + std::to_string(bitNumber) + ", exchange: " + entry.first +
            ", exchange letter: " + std::string(1, entry.second);
  }
  line(text);
}

void IBTWS::mktDepthExchanges(const std::vector<api::DepthMktDataDescription>& descriptions) {
  std::string text = "Mkt Depth Exchanges (" + std::to_string(descriptions.size()) + ")";
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const auto& d = descriptions[i];
    text += "\nDepth Mkt Data Description [" + std::to_string(i) + "] - exchange: " + d.exchange +
            " secType: " + d.secType + " listingExch: " + d.listingExch + " serviceDataType: " +
            d.serviceDataType + " aggGroup: " + Utils::intMaxString(d.aggGroup);
  }
  line(text);
}

// Each row pairs a lower price edge with the increment listed for it, in the order received. The
// rows are logged and not kept, so no order price is rounded from them here.
void IBTWS::marketRule(int marketRuleId, const std::vector<api::PriceIncrement>& priceIncrements) {
  std::string text = "Market Rule Id: " + std::to_string(marketRuleId);
  for (const auto& increment : priceIncrements) {
    text += "\nLow Edge: " + doubleMaxString(increment.lowEdge) + ", Increment: " + doubleMaxString(increment.increment);
  }
  line(text);
}

void IBTWS::fundamentalData(api::TickerId reqId, const std::string& data) {
  line("FundamentalData. ReqId: " + std::to_string(reqId) + ", " + data);
}

// Logs where the broker points the request. No new request is made here, and the same holds for
// the market depth variant below.
void IBTWS::rerouteMktDataReq(int reqId, int conid, const std::string& exchange) {
  line("Re-route market data request. ReqId: " + std::to_string(reqId) + ", ConId: " + std::to_string(conid) +
       ", Exchange: " + exchange);
}

void IBTWS::rerouteMktDepthReq(int reqId, int conid, const std::string& exchange) {
  line("Re-route market depth request. ReqId: " + std::to_string(reqId) + ", ConId: " + std::to_string(conid) +
       ", Exchange: " + exchange);
}

}  // namespace twslink
