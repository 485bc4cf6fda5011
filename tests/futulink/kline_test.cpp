// GetKl: the history request it sends, the composed bars of 2 to 60
// minutes, and its replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "futu_opend/json_form.h"
#include "futulink/cmd/kline.h"
#include "loop_fixtures.h"

namespace {

using futulink::cmd::compose_kline_minutes;
using futulink::cmd::QotKLine;
using futulink_test::command;
using futulink_test::Json;
using quenlor::testing::FakeOpend;

// 2023-11-14 22:13:20 UTC, a whole multiple of an hour and of five minutes.
constexpr double kBase = 1700000000.0 - 1700000000 % 3600;

// kBase works out to 1700000000 less the remainder 800, so 1699999200, and `minute` counts minutes
// after that hour. Five-minute buckets therefore start at kBase, kBase + 300 and so on.
QotKLine bar(double minute, double open, double high, double low, double close, std::int64_t volume) {
  return QotKLine{false, open, high, low, close, volume, kBase + minute * 60};
}

// Bar m opens at 10+m, peaks at 20+m, dips to 5+m, closes at 11+m and has volume m, so the
// expected numbers show which minute supplied each field: open from the first bar of a run, close
// from the last, high and low from the extremes, volume from the sum.
TEST(ComposeKlineMinutes, RunsOfOneBucketBecomeOneBar) {
  // 09:31 to 09:40 as minutes 1 to 10 after the hour: buckets 0, 5, 10.
  std::vector<QotKLine> minutes;
  for (int m = 1; m <= 10; ++m) minutes.push_back(bar(m, 10 + m, 20 + m, 5 + m, 11 + m, m));
  // Moves the extremes into the middle of the first bucket. In the plain ramp the highest high is
  // the last bar's and the lowest low the first bar's, so a composition that merely copied those
  // ends would pass.
  minutes[2].high_price = 99;  // minute 3
  minutes[3].low_price = 1;    // minute 4
  const std::vector<QotKLine> five = compose_kline_minutes(minutes, 5);
  // Minutes 1 to 4, 5 to 9 and 10 alone: a last bucket that is not full still yields a bar.
  ASSERT_EQ(five.size(), 3u);
  EXPECT_EQ(five[0], (QotKLine{false, 11, 99, 1, 15, 1 + 2 + 3 + 4, kBase}));
  EXPECT_EQ(five[1], (QotKLine{false, 15, 29, 10, 20, 5 + 6 + 7 + 8 + 9, kBase + 300}));
  EXPECT_EQ(five[2], (QotKLine{false, 20, 30, 15, 21, 10, kBase + 600}));
}

// Composition walks the list in the given order and compares a bar with the bucket before it; it
// neither sorts nor merges a bucket that returns later. Bars that are blank or stamped before
// second 1 are passed over.
TEST(ComposeKlineMinutes, BlankEarlyAndUnorderedBarsAndShortLengths) {
  std::vector<QotKLine> minutes = {bar(1, 1, 1, 1, 1, 1), bar(2, 2, 2, 2, 2, 2), bar(7, 3, 3, 3, 3, 3),
                                   bar(3, 4, 4, 4, 4, 4)};
  minutes[1].is_blank = true;
  minutes.push_back(QotKLine{false, 9, 9, 9, 9, 9, 0.5});  // below 1 second
  const auto composed = compose_kline_minutes(minutes, 5);
  // Out of order: the bucket of minute 3 comes again after that of minute 7.
  ASSERT_EQ(composed.size(), 3u);
  EXPECT_EQ(composed[0].timestamp, kBase);
  EXPECT_EQ(composed[1].timestamp, kBase + 300);
  EXPECT_EQ(composed[2].timestamp, kBase);
  EXPECT_EQ(composed[0].volume, 1);
  EXPECT_TRUE(compose_kline_minutes({}, 5).empty());
  // Lengths of 1 and below leave nothing to compose, and the input comes back whole, with its
  // blank and early bars still in it.
  EXPECT_EQ(compose_kline_minutes(minutes, 1), minutes);
  EXPECT_EQ(compose_kline_minutes(minutes, -3), minutes);
  // A bucket made only of skipped bars does not appear.
  std::vector<QotKLine> skipped = {bar(1, 1, 1, 1, 1, 1)};
  skipped[0].is_blank = true;
  EXPECT_TRUE(compose_kline_minutes(skipped, 5).empty());
}

TEST(QotKLineRecord, ReadsItsObjectAndItsArrayAndWritesItsSevenKeys) {
  // Parsing and reading share one call, so a bad text given below must still be valid JSON;
  // otherwise the parser's own exception would come instead of CodecError.
  const auto read = [](const char* text) { return quenlor::codec::read_json_value<QotKLine>(Json::parse(text)); };
  EXPECT_EQ(read(R"({"time":"x","open_price":1,"high_price":2.5,"low_price":0,"close_price":1,"volume":7,
                     "timestamp":1700000400,"turnover":null})"),
            (QotKLine{false, 1, 2.5, 0, 1, 7, 1700000400}));
  EXPECT_EQ(read("[true,1,2,3,4,5,6]"), (QotKLine{true, 1, 2, 3, 4, 5, 6}));
  // Each text breaks one rule: a required price that is null or absent, a volume with a fraction,
  // an is_blank that is null where leaving it out is allowed, a number in quotes, and arrays of
  // six and eight values where exactly seven are read.
  for (const char* bad : {R"({"open_price":null,"high_price":2,"low_price":0,"close_price":1,"volume":7,"timestamp":1})",
                          R"({"high_price":2,"low_price":0,"close_price":1,"volume":7,"timestamp":1})",
                          R"({"open_price":1,"high_price":2,"low_price":0,"close_price":1,"volume":7.5,"timestamp":1})",
                          R"({"is_blank":null,"open_price":1,"high_price":2,"low_price":0,"close_price":1,"volume":7,"timestamp":1})",
                          R"({"open_price":"1","high_price":2,"low_price":0,"close_price":1,"volume":7,"timestamp":1})",
                          "[1,2,3,4,5,6]", "[true,1,2,3,4,5,6,7]"}) {
    EXPECT_THROW(read(bad), quenlor::codec::CodecError) << bad;
  }
  EXPECT_EQ(quenlor::codec::to_json_value(QotKLine{false, 1, 2, 0.5, 1.5, 9, 1700000400}).dump(),
            R"({"is_blank":false,"open_price":1.0,"high_price":2.0,"low_price":0.5,"close_price":1.5,"volume":9,"timestamp":1700000400.0})");
}

std::string get_kl(int req_id, const std::string& arg) {
  return command(R"({"type_":"GetKL","req_id":)" + std::to_string(req_id) + R"(,"get_kl":)" + arg + "}");
}

// The returned reference points into `bytes`, which is why callers keep the buffer in a named
// variable while they use the argument. The command must carry a get_kl table.
const futu_cmd::GetKLArg& kl_arg(const std::string& bytes) { return *futulink::command_root(bytes).get_kl(); }

TEST(HistoryRequest, DatesCountsTypesAndFlags) {
  // 2025-03-07 12:00 UTC.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1741348800));
  struct Case {
    std::string arg;
    std::string c2s;
  };
  const std::string hk = R"("security":{"market":"HK","code":"00700"})";
  // With no dates given, the range ends on the day of `now` and begins one year before. In the
  // second case the blank begin_time counts as not given and is still reckoned from `now`, not
  // from the earlier end_time, which passes through with its spaces.
  const std::vector<Case> cases = {
      {"{" + hk + R"(,"kl_type":"Day"})",
       R"({"rehab_type":0,"kl_type":2,"security":{"market":1,"code":"00700"},"begin_time":"2024-03-07","end_time":"2025-03-07","max_ack_kl_num":null,"need_kl_fields_flag":null,"next_req_key":null,"extended_time":null,"session":null})"},
      {"{" + hk + R"(,"kl_type":"Day","req_num":100,"begin_time":"  ","end_time":" 2025-01-01 ","rehab_type":"Backward","extended_time":true,"session":3})",
       R"({"rehab_type":2,"kl_type":2,"security":{"market":1,"code":"00700"},"begin_time":"2024-03-07","end_time":" 2025-01-01 ","max_ack_kl_num":100,"need_kl_fields_flag":null,"next_req_key":null,"extended_time":true,"session":3})"},
  };
  for (const Case& c : cases) {
    const std::string bytes = get_kl(1, c.arg);
    const auto request = futulink::cmd::build_history_kl_request(kl_arg(bytes), now);
    EXPECT_EQ(futu_opend::json_form(request.c2s()).dump(), c.c2s) << c.arg;
  }
  // Counts: composition from -60 to -2 only, and a positive count as sent.
  struct Count {
    int req_num;
    std::optional<int> max_ack;
    int kl_type;
  };
  // The values sit on both sides of each limit: -1 and -61 fall just outside composition, -2 and
  // -60 just inside. Composing swaps the requested Min5 (6) for one-minute bars (1) and asks for
  // 5000 of them; 0 and the outside negatives leave the count unset.
  for (const Count& c : std::vector<Count>{{0, std::nullopt, 6},
                                           {-1, std::nullopt, 6},
                                           {-61, std::nullopt, 6},
                                           {-2, 5000, 1},
                                           {-60, 5000, 1},
                                           {30, 30, 6}}) {
    const std::string bytes = get_kl(1, "{" + hk + R"(,"kl_type":"Min5","req_num":)" + std::to_string(c.req_num) + "}");
    const auto request = futulink::cmd::build_history_kl_request(kl_arg(bytes), now);
    EXPECT_EQ(request.c2s().has_max_ack_kl_num() ? std::optional<int>(request.c2s().max_ack_kl_num()) : std::nullopt,
              c.max_ack)
        << c.req_num;
    EXPECT_EQ(request.c2s().kl_type(), c.kl_type) << c.req_num;
    EXPECT_EQ(futulink::cmd::composed_minutes(c.req_num).has_value(), c.kl_type == 1);
  }
}

// One-minute bars of 09:31 to 09:40 UTC of 2024-01-02, and a key to page on.
std::string history_script() {
  std::string bars;
  // m is the minute of the hour: 09:31 gets open and close 31, high 32, low 30. The stamps count
  // from 1704187800, which is 09:30 and divisible by 300, so a five-minute bucket starts there.
  for (int m = 31; m <= 40; ++m) {
    if (!bars.empty()) bars += ",";
    bars += R"({"time":"x","is_blank":false,"open_price":)" + std::to_string(m) + R"(,"high_price":)" +
            std::to_string(m + 1) + R"(,"low_price":)" + std::to_string(m - 1) + R"(,"close_price":)" +
            std::to_string(m) + R"(,"volume":1,"timestamp":)" + std::to_string(1704187800 + (m - 30) * 60) + "}";
  }
  // The rules for NULL and REFUSED stand before the general one, which matches their requests too.
  // NULL's single bar leaves out open_price; REFUSED carries the full ten bars beside a negative
  // ret_type.
  return R"({"init": {"conn_id": 7}, "rules": [
      {"on": {"proto_id": 3103, "c2s.security.code": "NULL"}, "reply": {"ret_type": 0, "s2c": {"security": {"market": 1,
        "code": "NULL"}, "kl_list": [{"time": "x", "is_blank": false, "high_price": 1, "low_price": 1, "close_price": 1,
        "volume": 1, "timestamp": 1704187860}]}}},
      {"on": {"proto_id": 3103, "c2s.security.code": "REFUSED"}, "reply": {"ret_type": -1, "ret_msg": "no",
        "s2c": {"security": {"market": 1, "code": "REFUSED"}, "kl_list": [)" +
         bars + R"(]}}},
      {"on": {"proto_id": 3103}, "reply": {"ret_type": 0, "s2c": {"security": {"market": 1, "code": "00700"},
        "kl_list": [)" +
         bars + R"(], "next_req_key": [1, 2, 255]}}}]})";
}

TEST(GetKlCommand, ComposedBarsReplaceTheListAndTheRestStays) {
  FakeOpend opend(history_script());
  const auto published = futulink_test::run_commands(
      opend, {get_kl(1, R"({"security":{"market":"HK","code":"00700"},"kl_type":"Day","req_num":-5})"),
              get_kl(2, R"({"security":{"market":"HK","code":"NULL"},"req_num":-5})"),
              get_kl(3, R"({"security":{"market":"HK","code":"REFUSED"},"req_num":-5})"),
              get_kl(4, R"({"security":{"market":"HK","code":"00700"},"req_num":10})"),
              command(R"({"type_":"GetKL","req_id":5})"), get_kl(6, R"({"security":{"market":"HK"}})"),
              get_kl(7, R"({"security":{"market":"HK","code":""}})")});
  ASSERT_EQ(published.size(), 7u);
  const Json& first = published[0].payload;
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["type"], "GetKl");
  const Json& list = first["data"]["s2c"]["kl_list"];
  ASSERT_EQ(list.size(), 3u);
  // 09:31 to 09:34, 09:35 to 09:39, 09:40.
  EXPECT_EQ(list[0].dump(),
            R"({"is_blank":false,"open_price":31.0,"high_price":35.0,"low_price":30.0,"close_price":34.0,"volume":4,"timestamp":1704187800.0})");
  EXPECT_EQ(list[1]["timestamp"], 1704188100.0);
  EXPECT_EQ(list[2]["timestamp"], 1704188400.0);
  EXPECT_EQ(first["data"]["s2c"]["next_req_key"], Json::parse("[1,2,255]"));
  EXPECT_EQ(first["data"]["s2c"]["security"].dump(), R"({"market":"HK","code":"00700","market_id":1})");
  // One bar without an open price: no bars, still "ok".
  EXPECT_EQ(published[1].payload["ok"], true);
  EXPECT_EQ(published[1].payload["data"]["s2c"]["kl_list"], Json::array());
  // Refused: OpenD's reply unchanged.
  EXPECT_EQ(published[2].payload["ok"], false);
  EXPECT_FALSE(published[2].payload.contains("error"));
  // Also asked for with req_num -5, so ten bars here mean that composition is skipped when the
  // reply is a refusal.
  EXPECT_EQ(published[2].payload["data"]["s2c"]["kl_list"].size(), 10u);
  // Not composing: the bars as OpenD sent them.
  EXPECT_EQ(published[3].payload["data"]["s2c"]["kl_list"].size(), 10u);
  EXPECT_TRUE(published[3].payload["data"]["s2c"]["kl_list"][0].contains("turnover"));
  EXPECT_EQ(published[4].payload.dump(), R"({"ok":false,"req_id":5,"type":"GetKl","error":"missing get_kl arg"})");
  EXPECT_EQ(published[5].payload["error"], "missing security");
  EXPECT_EQ(published[6].payload["ok"], true);  // an empty code is sent
  const auto requests = opend.requests(3103);
  // Commands 5 and 6 fail before sending, the other five go out once each; the next_req_key in the
  // replies is not followed to a further page.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0]["request"]["c2s"]["kl_type"], 1);
  EXPECT_EQ(requests[0]["request"]["c2s"]["max_ack_kl_num"], 5000);
  EXPECT_TRUE(requests[0]["request"]["c2s"]["next_req_key"].is_null());
}

}  // namespace
