// The readers of what the TWS bridge publishes: bar and event records,
// volume rules, bar times, historical replies and their error classes,
// synchronous replies and live rejections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_fixtures.h"
#include "common/codec/codec_error.h"
#include "zir/bridge/tws/tws_replies.h"

namespace zir::bridge_test {
namespace {

// Feeds literal payloads straight to the functions that turn bridge messages into bars, ticks,
// times, accounts and error classes, with no bridge or provider running. Errors arrive in two
// forms: the record readers throw CodecError, whose message is caught here, while the date reader
// throws InterpreterError. The tables hold the expected value and the expected error text in the
// same string column, so success and failure go through one comparison. Many error texts are
// matched only by how they begin.
std::string codec_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const quenlor::codec::CodecError& error) {
    return error.message();
  }
  // No expected message begins like this, so a call that wrongly succeeds fails its check.
  // Exceptions of other types pass through and end the test.
  return "no error";
}

// The volume is pasted in as raw JSON, so strings, null and oversized numbers reach the reader
// exactly as written in the table.
std::string bar_with_volume(const std::string& volume) {
  return R"([{"Date":"20240115","Open":1,"High":2,"Low":0.5,"Close":1.5,"Volume":)" + volume + "}]";
}

std::string realtime_with_volume(const std::string& volume) {
  return R"({"reqId":7,"time":1700000000,"open":1,"high":2,"low":0.5,"close":1.5,"volume":)" + volume + "}";
}

// The json field is raw text, so a volume sent as a string needs its own quotes inside the
// literal.
struct VolumeCase {
  std::string json;
  std::string bar;       // rule B through OHLCVItem: the volume, or the error's start
  std::string realtime;  // rule A through TwsRealtimeBarEvent
};

TEST(TwsVolumes, RoundingRuleForBarsTruncatingRuleForRealtimeBars) {
  // Bars round halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3; realtime bars cut
  // toward zero and give 2 and -2. A string is read as a float and then follows the same rule.
  // Values past the signed 64-bit range stop at its maximum instead of wrapping. Null, booleans
  // and arrays are refused by both readers, each with its own wording.
  const VolumeCase cases[] = {
      {"1200", "1200", "1200"},
      {"\"1200\"", "1200", "1200"},
      {"1199.5", "1200", "1199"},
      {"1199.9", "1200", "1199"},
      {"-2.5", "-3", "-2"},
      {"2.5", "3", "2"},
      {"\"1.5e3\"", "1500", "1500"},
      {"\"2.5\"", "3", "2"},
      {"18446744073709551615", "9223372036854775807", "9223372036854775807"},
      {"1e300", "9223372036854775807", "9223372036854775807"},
      {"\"abc\"", "invalid float literal", "invalid float literal"},
      {"\"\"", "cannot parse float from empty string", "cannot parse float from empty string"},
      {"null", "invalid volume JSON: null", "data did not match any variant of untagged enum Volume"},
      {"true", "invalid volume JSON: true", "data did not match any variant of untagged enum Volume"},
      {"[1]", "invalid volume JSON: [1]", "data did not match any variant of untagged enum Volume"},
  };
  for (const VolumeCase& c : cases) {
    std::string bar;
    // Catching inside the loop lets a refused volume become the row's result, so the remaining
    // rows still run.
    try {
      bar = std::to_string(read_ohlcv_items(bar_with_volume(c.json)).at(0).volume);
    } catch (const quenlor::codec::CodecError& error) {
      bar = error.message();
    }
    std::string realtime;
    try {
      realtime = std::to_string(read_realtime_bar_event(realtime_with_volume(c.json)).volume);
    } catch (const quenlor::codec::CodecError& error) {
      realtime = error.message();
    }
    // The result is cut to the length of the expected text, because the table lists only the start
    // of an error.
    EXPECT_EQ(bar.substr(0, c.bar.size()), c.bar) << c.json << " -> " << bar;
    EXPECT_EQ(realtime.substr(0, c.realtime.size()), c.realtime) << c.json << " -> " << realtime;
  }
}

TEST(TwsVolumes, TickSizeRoundsAndNullIsAbsent) {
  EXPECT_EQ(read_tick_by_tick_event(R"({"reqId":7,"tickType":"Last","time":1,"price":1,"size":"2.5"})").size, 3);
  EXPECT_EQ(read_tick_by_tick_event(R"({"reqId":7,"tickType":"Last","time":1,"price":1,"size":2.4})").size, 2);
  // For a tick, a null size means no size was given; in a bar the same null is an error.
  EXPECT_FALSE(read_tick_by_tick_event(R"({"reqId":7,"tickType":"Last","time":1,"size":null})").size.has_value());
  EXPECT_THAT(codec_error([] { read_tick_by_tick_event(R"({"reqId":7,"tickType":"Last","time":1,"size":[1]})"); })
                ,
            ::testing::StartsWith("invalid volume JSON: [1]"));
  // This function reports a bad volume in its result's error field, where the record readers
  // throw.
  EXPECT_EQ(parse_json_volume_value(json(-2.5)).value, -3);
  EXPECT_EQ(parse_json_volume_value(json(nullptr)).error, "invalid volume JSON: null");
}

TEST(TwsRecords, ObjectAndPositionalForms) {
  // Extra keys are skipped; required ones are named when missing or repeated.
  EXPECT_EQ(read_realtime_bar_event(R"({"reqId":7,"time":1700000000,"open":1,"high":2,"low":0.5,"close":1.5,)"
                                    R"("volume":"1200","wap":1.2})")
                .volume,
            1200);
  EXPECT_THAT(codec_error([] { read_realtime_bar_event(R"({"reqId":7,"time":1,"open":1,"high":2,"low":0.5,"volume":1})"); })
                ,
            ::testing::StartsWith("missing field `close`"));
  EXPECT_THAT(codec_error([] {
              read_realtime_bar_event(R"({"reqId":7,"time":1,"open":1,"high":2,"low":0.5,"close":1,"close":2,"volume":1})");
            }),
            ::testing::StartsWith("duplicate field `close`"));
  // The id is past the signed 32-bit maximum of 2147483647 and is refused. The error replies
  // further down treat a wide id differently and keep its low 32 bits.
  EXPECT_THAT(codec_error([] { read_realtime_bar_event(R"({"reqId":3000000000,"time":1,"open":1,"high":2,"low":0.5,"close":1,"volume":1})"); })
                ,
            ::testing::StartsWith("invalid value:"));
  // The record itself is complete, so this fails only because the reader checks that nothing
  // follows it.
  EXPECT_THAT(codec_error([] { read_realtime_bar_event(realtime_with_volume("1") + " x"); }),
            ::testing::StartsWith("trailing characters"));
  // An array gives the fields by position. Here the seventh, the volume, is missing, and the
  // message counts what was found.
  EXPECT_THAT(codec_error([] { read_realtime_bar_event("[7,1700000000,1,2,0.5,1.5]"); }),
            ::testing::StartsWith("invalid length 6, expected struct TwsRealtimeBarEvent with 7 elements"));

  const TwsTickByTickEvent bare = read_tick_by_tick_event(R"({"reqId":7,"tickType":"Last","time":1700000000})");
  EXPECT_FALSE(bare.price.has_value());
  EXPECT_FALSE(bare.size.has_value());
  // The array form may leave out the size but not the price as well: four elements pass and three
  // fail, although an object may omit both.
  const TwsTickByTickEvent short_form = read_tick_by_tick_event(R"([7,"Last",1700000000,101.5])");
  EXPECT_EQ(short_form.price, 101.5);
  EXPECT_FALSE(short_form.size.has_value());
  EXPECT_THAT(codec_error([] { read_tick_by_tick_event(R"([7,"Last",1700000000])"); }),
            ::testing::StartsWith("invalid length 3, expected struct TwsTickByTickEvent with 5 elements"));

  EXPECT_THAT(codec_error([] { read_ohlcv_items(R"([["20240115",1,2,0.5,1.5]])"); }),
            ::testing::StartsWith("invalid length 5, expected struct OHLCVItem with 6 elements"));
  EXPECT_THAT(codec_error([] { read_ohlcv_items(R"([{"Date":"20240115","Open":1,"High":2,"Low":0.5,"Close":1.5}])"); })
                ,
            ::testing::StartsWith("missing field `Volume`"));
  EXPECT_EQ(read_ohlcv_items(R"([["20240115",1,2,0.5,1.5,10]])").at(0).volume, 10);

  // A trade size is kept twice: 1.9 gives 1 whole unit and stays 1.9 as read. Missing texts stay
  // absent, while a missing flag reads as false.
  const TwsHistoricalTradeRecord trade =
      read_historical_trade_record(json::parse(R"({"reqId":1,"time":5,"price":10,"size":1.9,"pastLimit":true})"));
  EXPECT_EQ(trade.size.units, 1);
  EXPECT_EQ(trade.size.as_read, 1.9);
  EXPECT_FALSE(trade.exchange.has_value());
  EXPECT_FALSE(trade.specialConditions.has_value());
  EXPECT_TRUE(trade.pastLimit);
  EXPECT_FALSE(trade.unreported);
  // Four positional values are enough for a trade tick; the fields after the size may be left off.
  EXPECT_EQ(read_historical_trade_batch(json::parse(R"({"reqId":1,"ticks":[[1,5,10,2]]})")).ticks.size(), 1u);
}

struct DateCase {
  std::string text;
  std::string expected;  // RFC 3339, or the error text
};

TEST(TwsDates, ZoneDatedAndDateOnlyTexts) {
  // The zone's offset on the date itself applies: 09:30 US/Eastern is 14:30Z in January at UTC-5
  // and 13:30Z in July at UTC-4. For the repeated hour in November, 01:30 is taken at UTC-4,
  // giving 05:30Z and not 06:30Z. A second word does not always mean a zone: "20240115 extra"
  // reads as a plain date, but "20240115 09:30:00" has its time taken for a zone and fails.
  const DateCase cases[] = {
      {"20240115 09:30:00 US/Eastern", "2024-01-15T14:30:00Z"},
      {"20240115", "2024-01-15T00:00:00Z"},
      {"20240115 extra", "2024-01-15T00:00:00Z"},
      {"20240703 09:30:00 US/Eastern", "2024-07-03T13:30:00Z"},
      {"20241103 01:30:00 US/Eastern", "2024-11-03T05:30:00Z"},  // repeated hour: the earlier
      {"20240310 02:30:00 US/Eastern", "Runtime error: Ambiguous timezone conversion"},  // skipped hour
      {"20240115 09:30:00", "Runtime error: Invalid timezone: 09:30:00"},
      {"20240115T09:30:00", "Runtime error: Invalid date format"},
      {"20240115 09:30:00 Mars/Olympus", "Runtime error: Invalid timezone: Mars/Olympus"},
      {"20241315 09:30:00 UTC", "Runtime error: Failed to parse datetime: input is out of range"},
      {"2024-01-15 09:30:00 UTC", "Runtime error: Failed to parse datetime: input contains invalid characters"},
      {"2024011", "Runtime error: Failed to parse daily date: premature end of input"},
      {"20240230", "Runtime error: Failed to parse daily date: input is out of range"},
      {"30000101", "Runtime error: Failed to parse daily date: input is out of range"},  // past what an instant holds
      {"30000101 09:30:00 UTC", "Runtime error: Failed to parse datetime: input is out of range"},
  };
  for (const DateCase& c : cases) {
    std::string got;
    try {
      got = format_rfc3339_utc(parse_tws_date(c.text));
    } catch (const InterpreterError& error) {
      got = error.text();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(TwsDates, ARunOfBarsCrossesAClockChange) {
  // The per-thread zone cursor keeps an offset span; a run that crosses the
  // spring change must still convert every bar by its own offset.
  EXPECT_EQ(format_rfc3339_utc(parse_tws_date("20240308 15:00:00 US/Eastern")), "2024-03-08T20:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(parse_tws_date("20240309 15:00:00 US/Eastern")), "2024-03-09T20:00:00Z");
  // The change comes at 02:00 on this day, so 03:00 is the first local time at UTC-4, or 07:00Z.
  // The offset of the two bars above would give 08:00Z.
  EXPECT_EQ(format_rfc3339_utc(parse_tws_date("20240310 03:00:00 US/Eastern")), "2024-03-10T07:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(parse_tws_date("20240311 09:30:00 US/Eastern")), "2024-03-11T13:30:00Z");
  // A different zone straight after on the same thread must not get the offset kept for
  // US/Eastern: Hong Kong is UTC+8, so 09:30 is 01:30Z.
  EXPECT_EQ(format_rfc3339_utc(parse_tws_date("20240311 09:30:00 Asia/Hong_Kong")), "2024-03-11T01:30:00Z");
}

TEST(TwsHistReplies, TopicsAndErrorPayloads) {
  EXPECT_EQ(hist_topic_req_id("ibtws:hist:900000001"), 900000001);
  // One trailing colon after the id is accepted.
  EXPECT_EQ(hist_topic_req_id("ibtws:hist:900000001:"), 900000001);
  EXPECT_EQ(hist_topic_req_id("ibtws:hist:-5"), -5);
  // -1 is the answer when no id can be read: an empty tail, trailing letters or a topic of another
  // family. A negative number such as -5 is still returned as it stands.
  EXPECT_EQ(hist_topic_req_id("ibtws:hist:"), -1);
  EXPECT_EQ(hist_topic_req_id("ibtws:hist:12x"), -1);
  EXPECT_EQ(hist_topic_req_id("ibtws:ticks:historical:5"), -1);

  // An empty array is a good reply that holds no bars, not an error. The payload carries no id, so
  // it comes from the topic.
  const TwsHistReply empty = read_hist_reply("ibtws:hist:42", "[]");
  EXPECT_EQ(empty.kind, TwsHistReply::Kind::Bars);
  EXPECT_EQ(empty.req_id, 42);
  EXPECT_TRUE(empty.bars.empty());

  const TwsHistReply error = read_hist_reply("ibtws:error", R"({"reqId":42,"errorCode":162,"error":"pacing"})");
  EXPECT_EQ(error.kind, TwsHistReply::Kind::BridgeError);
  EXPECT_EQ(error.req_id, 42);
  EXPECT_EQ(error.code, 162);
  EXPECT_EQ(error.message, "pacing");
  // An error topic may have a further part. An id given as a string is not converted, and the id,
  // code and message each fall back to a default.
  const TwsHistReply bare = read_hist_reply("ibtws:error:extra", R"({"reqId":"42"})");
  EXPECT_EQ(bare.kind, TwsHistReply::Kind::BridgeError);
  EXPECT_EQ(bare.req_id, -1);
  EXPECT_EQ(bare.code, -1);
  EXPECT_EQ(bare.message, "unknown TWS error");
  // Low 32 bits of a wide id.
  EXPECT_EQ(read_hist_reply("ibtws:error", R"({"reqId":4294967297})").req_id, 1);

  // The byte 0xFF cannot occur in UTF-8 text.
  EXPECT_THAT(thrown_text([] { read_hist_reply("ibtws:hist:1", "\xff"); }),
            ::testing::StartsWith("Runtime error: TWS reply not UTF-8"));
  EXPECT_THAT(thrown_text([] { read_hist_reply("ibtws:error", "{"); }), ::testing::StartsWith("Runtime error: "));
  // The missing field is reported even though the date "x" is unreadable, and it comes out as a
  // runtime error, not as the bare CodecError of the record readers.
  EXPECT_THAT(thrown_text([] { read_hist_reply("ibtws:hist:1", R"([{"Date":"x"}])"); }),
            ::testing::StartsWith("Runtime error: missing field `Open`"));
}

struct ClassCase {
  std::int64_t code;
  std::string message;
  TwsHistErrorClass::Kind kind;
  std::string error;  // display text of a Failed class
};

TEST(TwsHistErrors, ClassifiedByTheFirstMatchingRule) {
  using K = TwsHistErrorClass::Kind;
  const std::string bad = "TWS historical request failed: ";
  // Texts can outrank codes: a message that names permission fails even under 2104, a code the
  // live check at the end of these tests lets pass. Code 162 is split by its text: "returned no
  // data" gives NoData, "Pacing violation" gives Pacing and "Service unavailable" gives Upstream.
  // Likewise 165 is a server notice or NoData depending on its words. The HMDS texts match in
  // either case.
  const ClassCase cases[] = {
      {200, "No security definition", K::Failed, "Runtime error: " + bad + "No security definition (error 200)"},
      {2104, "no Permission here", K::Failed, "Runtime error: " + bad + "no Permission here (error 2104)"},
      {165, "HMDS server disconnect occurred", K::HmdsNotice, ""},
      {165, "HMDS server connection was successful", K::HmdsNotice, ""},
      {2106, "HMDS data farm connection is OK", K::Informational, ""},
      {162, "Historical Market Data Service error message:HMDS query returned no data", K::NoData, ""},
      {165, "hmds query returned no data", K::NoData, ""},
      {100, "Max rate", K::Failed, "Historical data temporarily unavailable (Pacing): " + bad + "Max rate (error 100)"},
      {162, "Pacing violation", K::Failed,
       "Historical data temporarily unavailable (Pacing): " + bad + "Pacing violation (error 162)"},
      {162, "Service unavailable", K::Failed,
       "Historical data temporarily unavailable (Upstream): " + bad + "Service unavailable (error 162)"},
      {504, "Not connected", K::Failed,
       "Historical data temporarily unavailable (Connection): " + bad + "Not connected (error 504)"},
      {1100, "Connectivity lost", K::Failed,
       "Historical data temporarily unavailable (Upstream): " + bad + "Connectivity lost (error 1100)"},
      {366, "No historical data query found", K::Failed,
       "Runtime error: " + bad + "No historical data query found (error 366)"},
  };
  for (const ClassCase& c : cases) {
    const TwsHistErrorClass verdict = classify_tws_historical_error(c.code, c.message);
    EXPECT_EQ(verdict.kind, c.kind) << c.code << " " << c.message;
    // Classes other than Failed carry no error here, so a missing one is turned into the empty
    // string that the table lists for them.
    EXPECT_EQ(verdict.error ? verdict.error->text() : std::string(), c.error) << c.code << " " << c.message;
  }
  // For a server notice, connected tells which way the connection changed.
  EXPECT_FALSE(classify_tws_historical_error(165, "HMDS server disconnect occurred").connected);
  EXPECT_TRUE(classify_tws_historical_error(165, "hmds server connection was successful").connected);
}

TEST(TwsHistErrors, ServerNoticesCountOncePerChange) {
  // A notice needs code 165 and a matching text in any case: the same words under 2106 do not
  // count, nor does a text that also mentions permission. The result is true for a connection and
  // nullopt for no notice.
  EXPECT_EQ(tws_hmds_connection_notice(165, "HMDS Server Connection Was Successful"), true);
  EXPECT_EQ(tws_hmds_connection_notice(2106, "hmds server connection was successful"), std::nullopt);
  EXPECT_EQ(tws_hmds_connection_notice(165, "hmds server disconnect occurred: PERMISSION"), std::nullopt);

  // The set holds the ids last reported as disconnected, and activity takes the final argument
  // only when that set changes. The second drop of 7 leaves activity at 1, and its return empties
  // the set and stores 3. Id 8 was never down, so its return changes nothing.
  std::set<std::int32_t> down;
  int activity = 0;
  observe_hmds_connection(down, activity, 7, false, 1);
  observe_hmds_connection(down, activity, 7, false, 2);
  EXPECT_EQ(activity, 1);
  observe_hmds_connection(down, activity, 7, true, 3);
  EXPECT_EQ(activity, 3);
  EXPECT_TRUE(down.empty());
  observe_hmds_connection(down, activity, 8, true, 4);
  EXPECT_EQ(activity, 3);
}

TEST(TwsSyncReplies, AccountsAndCurrentTime) {
  // Entries that are not strings are skipped, and a missing or mistyped accounts value gives an
  // empty list. Only text that is not JSON at all throws.
  EXPECT_EQ(parse_managed_accounts(R"({"accounts":["DU1","DU2",7]})"), (std::vector<std::string>{"DU1", "DU2"}));
  EXPECT_TRUE(parse_managed_accounts(R"({"other":1})").empty());
  EXPECT_TRUE(parse_managed_accounts(R"({"accounts":"DU1"})").empty());
  EXPECT_THAT(thrown_text([] { parse_managed_accounts("DU1"); }),
            ::testing::StartsWith("Runtime error: TWS accounts JSON parse failed:"));

  // Spaces and line ends around the time are trimmed before parsing.
  EXPECT_EQ(parse_tws_current_time(" 2024-03-15T14:30:00Z\n"), make_utc(2024, 3, 15, 14, 30));
  EXPECT_EQ(parse_tws_current_time("2024-03-15T15:30:00+01:00"), make_utc(2024, 3, 15, 14, 30));
  EXPECT_EQ(thrown_text([] { parse_tws_current_time("1710513000"); }),
            "Runtime error: TWS current time parse failed for \"1710513000\": input is not an RFC 3339 date-time");
  // Quotes and backslashes get a backslash, a newline becomes \n, and another control character is
  // written as its hex code in braces.
  EXPECT_EQ(quoted_literal("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");

  // Replies to different requests share the ibtws:sync topic, so the shape of the text has to show
  // whose reply it is. JSON is foreign to a time request, and a time is foreign to an accounts
  // request.
  EXPECT_TRUE(is_foreign_sync_reply(TwsSyncReply::CurrentTime, R"({"accounts":["DU1"]})"));
  EXPECT_TRUE(is_foreign_sync_reply(TwsSyncReply::CurrentTime, "[1]"));
  EXPECT_FALSE(is_foreign_sync_reply(TwsSyncReply::CurrentTime, "2024-03-15T14:30:00Z"));
  EXPECT_FALSE(is_foreign_sync_reply(TwsSyncReply::CurrentTime, "garbage"));  // ours, and it fails to parse
  EXPECT_TRUE(is_foreign_sync_reply(TwsSyncReply::Accounts, " 2024-03-15T14:30:00Z "));
  EXPECT_FALSE(is_foreign_sync_reply(TwsSyncReply::Accounts, R"({"accounts":[]})"));
  // With Any, this reply counts as the caller's own.
  EXPECT_FALSE(is_foreign_sync_reply(TwsSyncReply::Any, R"({"accounts":[]})"));
}

TEST(TwsLiveErrors, OnlyThisRequestsRealErrorsReject) {
  const auto payload = [](std::int64_t id, std::int64_t code) {
    return json({{"event", "error"}, {"reqId", id}, {"errorCode", code}, {"error", "No security definition"}});
  };
  EXPECT_EQ(live_request_rejection(payload(50001, 200), 50001),
            "TWS live request 50001 rejected: No security definition (error 200)");
  // Three ways not to reject: a code that is only a notice, an id of another request, and an event
  // other than "error", even when the code alone would reject.
  EXPECT_EQ(live_request_rejection(payload(50001, 2104), 50001), std::nullopt);
  EXPECT_EQ(live_request_rejection(payload(50002, 200), 50001), std::nullopt);
  EXPECT_EQ(live_request_rejection(json({{"event", "warning"}, {"reqId", 50001}, {"errorCode", 200}}), 50001),
            std::nullopt);
  // The payload has no error text, so a default one is put into the message.
  EXPECT_EQ(live_request_rejection(json({{"event", "error"}, {"reqId", 50001}, {"errorCode", 10197}}), 50001),
            "TWS live request 50001 rejected: unknown broker error (error 10197)");
}

}  // namespace
}  // namespace zir::bridge_test
