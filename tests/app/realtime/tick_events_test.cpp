// What a reader makes of the messages its bridge publishes: the TWS ticks
// of its request id, the Futu minute rows of its code, the event payload.
#include "app/realtime/tick_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "support/captured_log.h"

namespace {

using quenlor::app::FutuRtFilter;
using quenlor::app::RealtimeTickEvent;
using quenlor::app::TwsTickFilter;

// The rows fall into two groups: a message that is not for this reader gives no event at all,
// while a message that is for it gives an event even when a field does not read, with 0 in that
// field's place. The request id and the tick type decide the group; time, price and size do not.
TEST(TwsTickFilter, KeepsTheTradeTicksOfItsRequestId) {
  struct Case {
    const char* what;
    std::string message;
    std::optional<RealtimeTickEvent> event;
  };
  // The subscription id and provider are fixed here to match the filter built in the loop below.
  // The result is an optional so that it compares directly with what accept returns.
  auto tick = [](std::int64_t time, double price, double size, const char* kind) {
    return std::optional<RealtimeTickEvent>(RealtimeTickEvent{"s", "tws", time, price, size, kind});
  };
  // Each numeric field has its own accepted form. The size must be text that reads whole, so
  // "+1e2" gives 100 while "1 00" and a bare 100 give 0. The time must be an integer that fits the
  // signed 64-bit field: 1700000000.5 is not truncated but becomes 0, as does
  // 18446744073709551615. The price must be a JSON number, and an integer will do.
  const std::vector<Case> cases = {
      {"a trade tick", R"({"reqId":50001,"tickType":"Last","time":1700000000,"price":101.25,"size":"100"})",
       tick(1700000000, 101.25, 100, "Last")},
      {"AllLast", R"({"reqId":50001,"tickType":"AllLast","time":1,"price":2,"size":"0.5"})", tick(1, 2, 0.5, "AllLast")},
      {"another request id", R"({"reqId":50002,"tickType":"Last","price":1})", std::nullopt},
      {"no request id", R"({"tickType":"Last","price":1})", std::nullopt},
      {"a request id in text", R"({"reqId":"50001","price":1})", std::nullopt},
      {"a nested request id only", R"({"inner":{"reqId":50001},"price":1})", std::nullopt},
      {"no tick type is Last", R"({"reqId":50001,"price":3})", tick(0, 3, 0, "Last")},
      {"a tick type that is no text is Last", R"({"reqId":50001,"tickType":7,"price":3})", tick(0, 3, 0, "Last")},
      {"BidAsk", R"({"reqId":50001,"tickType":"BidAsk","bidPrice":1})", std::nullopt},
      {"MidPoint", R"({"reqId":50001,"tickType":"MidPoint"})", std::nullopt},
      {"last in lower case", R"({"reqId":50001,"tickType":"last"})", std::nullopt},
      {"a size that is a number", R"({"reqId":50001,"size":100,"price":1})", tick(0, 1, 0, "Last")},
      {"a size that does not read", R"({"reqId":50001,"size":"1 00","price":1})", tick(0, 1, 0, "Last")},
      {"a size with a sign and an exponent", R"({"reqId":50001,"size":"+1e2"})", tick(0, 0, 100, "Last")},
      {"a fractional time", R"({"reqId":50001,"time":1700000000.5,"price":1})", tick(0, 1, 0, "Last")},
      {"a time above 64 bits", R"({"reqId":50001,"time":18446744073709551615})", tick(0, 0, 0, "Last")},
      {"a price in text", R"({"reqId":50001,"price":"1.5"})", tick(0, 0, 0, "Last")},
      {"an integer price", R"({"reqId":50001,"price":7})", tick(0, 7, 0, "Last")},
      {"the last of a repeated key", R"({"reqId":1,"reqId":50001,"price":1,"price":2})", tick(0, 2, 0, "Last")},
      {"not JSON", R"({"reqId":50001,)", std::nullopt},
      {"not an object", R"([50001])", std::nullopt},
      {"bytes that are not UTF-8", "{\"reqId\":50001,\"tickType\":\"\xff\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    // A filter remembers that it has logged its first tick, so each row gets a new one and no row
    // depends on those before it.
    TwsTickFilter filter("s", 50001);
    EXPECT_EQ(filter.accept(c.message), c.event) << c.what;
  }
}

TEST(TwsTickFilter, TheFirstAcceptedTickIsLoggedOnce) {
  CapturedLog log;
  TwsTickFilter filter("chart-1", 50001);
  // The refused message comes first to show that it does not use up the one log line: the line
  // checked below carries the time and price of the second message.
  EXPECT_FALSE(filter.accept(R"({"reqId":7,"price":1})"));
  EXPECT_TRUE(filter.accept(R"({"reqId":50001,"time":1700000000,"price":101.5})"));
  EXPECT_TRUE(filter.accept(R"({"reqId":50001,"time":1700000001,"price":102})"));
  const auto lines = log.containing("first tick");
  // This must stop the test on a mismatch, because the next check indexes the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("TWS tick-by-tick first tick for 'chart-1' (reqId=50001) time=1700000000 price=101.5"),
            std::string::npos)
      << lines[0];
}

// The rows and the security are spliced in as raw JSON text, so callers pass brackets and braces
// themselves; futu_message("[]") ends in "rt_list":[]}}}. The last two parameters rename the
// enclosing keys, which lets a case pick one of the accepted spellings.
std::string futu_message(const std::string& rows, const std::string& security = R"({"market":11,"code":"AAPL"})",
                         const std::string& s2c = "s2c", const std::string& list = "rt_list") {
  return R"({"ok":true,"proto_id":3009,"data":{")" + s2c + R"(":{"security":)" + security + R"(,")" + list +
         R"(":)" + rows + "}}}";
}

TEST(FutuRtFilter, TakesTheRowsOfItsCode) {
  struct Case {
    const char* what;
    std::string message;
    std::size_t events;
  };
  // With exactly one row, an event count of 1 means the message was taken and 0 that it was
  // refused.
  const std::string row = R"([{"time":"2024-03-01 14:30:00","price":1,"volume":1}])";
  // The flag must be the JSON value true, not text. The code is compared exactly, case included,
  // and the market is ignored. A message with no security is taken, but a security that lacks a
  // code is refused. The four places are the pairings of s2c or s_2c with rt_list or rtList.
  const std::vector<Case> cases = {
      {"a row", futu_message(row), 1},
      {"not ok", R"({"ok":false,"data":{"s2c":{"rt_list":[{"price":1}]}}})", 0},
      {"ok in text", R"({"ok":"true","data":{"s2c":{"rt_list":[{"price":1}]}}})", 0},
      {"rows under none of the four places", R"({"ok":true,"data":{"s2c":{"rows":[{"price":1}]}}})", 0},
      {"no rows", futu_message("[]"), 0},
      {"rows that are no list", futu_message(R"({"price":1})"), 0},
      {"another code", futu_message(row, R"({"market":11,"code":"MSFT"})"), 0},
      {"the code in another case", futu_message(row, R"({"market":11,"code":"aapl"})"), 0},
      {"a security without a code", futu_message(row, R"({"market":11})"), 0},
      {"no security", R"({"ok":true,"data":{"s2c":{"rt_list":[{"price":1}]}}})", 1},
      {"another market, the same code", futu_message(row, R"({"market":1,"code":"AAPL"})"), 1},
      {"s_2c and rtList", futu_message(row, R"({"code":"AAPL"})", "s_2c", "rtList"), 1},
      {"s2c and rtList", futu_message(row, R"({"code":"AAPL"})", "s2c", "rtList"), 1},
      {"s_2c and rt_list", futu_message(row, R"({"code":"AAPL"})", "s_2c", "rt_list"), 1},
      {"not JSON", "{\"ok\":true", 0},
  };
  for (const Case& c : cases) {
    FutuRtFilter filter("s", "AAPL");
    EXPECT_EQ(filter.accept(c.message).size(), c.events) << c.what;
  }
}

TEST(FutuRtFilter, SizesAreVolumeIncrementsAcrossMessages) {
  // One filter serves all four messages, since the volume it compares with has to carry over from
  // one accept call to the next.
  FutuRtFilter filter("s", "AAPL");
  std::vector<double> sizes;
  // Traced through: 1000 has no predecessor and gives 0, 1250 gives 250, 900 is a fall and gives 0
  // but becomes the new base, 950 then gives 50, and the row without a volume gives 0.
  for (const std::string& rows : {std::string(R"([{"volume":1000,"price":10},{"volume":1250,"price":10.5}])"),
                                  std::string(R"([{"volume":900,"price":11}])"), std::string(R"([{"volume":950}])"),
                                  std::string(R"([{"price":1}])")}) {
    for (const RealtimeTickEvent& e : filter.accept(futu_message(rows))) {
      EXPECT_EQ(e.provider, "futu");
      EXPECT_EQ(e.tick_type, "RT");
      sizes.push_back(e.size);
    }
  }
  // The first row has none before it; a volume that falls starts again; no
  // volume is 0.
  EXPECT_EQ(sizes, (std::vector<double>{0, 250, 0, 50, 0}));
}

TEST(FutuRtFilter, RowTimesFromTheTimestampElseTheTimeText) {
  struct Case {
    std::string row;
    std::int64_t time;
  };
  // A numeric timestamp wins over the text and loses its fraction toward zero, so -1.5 becomes -1
  // and not -2. One out of range, such as 1e300, gives 0. A timestamp held as text is passed over
  // for the time text, which must itself be a string with a space between date and time.
  const std::vector<Case> cases = {
      {R"({"timestamp":1709303460.7,"time":"2000-01-01 00:00:00"})", 1709303460},
      {R"({"timestamp":-1.5})", -1},
      {R"({"timestamp":1e300})", 0},
      {R"({"time":"2024-03-01 14:30:00"})", 1709303400},
      {R"({"timestamp":"1709303460","time":"2024-03-01 14:30:00"})", 1709303400},
      {R"({"time":"2024-03-01T14:30:00"})", 0},
      {R"({"time":1709303400})", 0},
      {R"({})", 0},
  };
  for (const Case& c : cases) {
    FutuRtFilter filter("s", "AAPL");
    const auto events = filter.accept(futu_message("[" + c.row + "]"));
    // A row whose time cannot be read still yields an event, with time 0.
    ASSERT_EQ(events.size(), 1u) << c.row;
    EXPECT_EQ(events[0].time, c.time) << c.row;
  }
}

TEST(FutuTime, ReadsTheWholeTextAsUtc) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  // Zero stands both for the epoch and for text that does not read, so a caller cannot tell them
  // apart; -1 is a genuine time. Single digits are accepted for month, day and hour, while a
  // five-digit year, month 13, day 00 or anything after the seconds is refused.
  const std::vector<Case> cases = {
      {"2024-03-01 14:30:00", 1709303400}, {"1970-01-01 00:00:00", 0},   {"1969-12-31 23:59:59", -1},
      {"2024-03-01 14:30", 0},             {"2024-03-01 14:30:00x", 0},  {"2024-13-01 00:00:00", 0},
      {"", 0},                             {"2024-03-01", 0},            {"2340-02-81 14:30:,0", 0},
      {"2024-03-01 14:30:00.5", 0},        {"2024-03-00 14:30: 0", 0},   {"2024-3-1 9:05:00", 1709283900},
      {"20240-03-01 14:30:00", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(quenlor::app::parse_futu_time(c.text), c.seconds) << c.text;
}

TEST(TickEventPayload, KeysInOrderAndNumbersAsTheCodecWritesThem) {
  const RealtimeTickEvent event{"s", "tws", 1700000000, 100.0, 0.5, "Last"};
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::app::tick_event_payload(event)),
            R"({"subscriptionId":"s","provider":"tws","time":1700000000,"price":100.0,"size":0.5,"tickType":"Last"})");
  // JSON has no form for NaN or infinity, so both are written as null and the keys stay in place.
  const RealtimeTickEvent odd{"s", "futu", 0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), "RT"};
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::app::tick_event_payload(odd)),
            R"({"subscriptionId":"s","provider":"futu","time":0,"price":null,"size":null,"tickType":"RT"})");
}

}  // namespace
