// The Futu client's readers of what the bridge publishes: the sync
// envelope, k-line replies and pushes, the gateway's clock, recent trade
// ticks, and the account records.
#include <gtest/gtest.h>

#include "futu_fixtures.h"
#include "zir/bridge/futu/futu_account_replies.h"
#include "zir/bridge/futu/futu_replies.h"
#include "zir/broker/order_tag.h"
#include "zir/instruments/currency_timezone.h"

namespace zir::bridge_test {
namespace futu_replies_test {

// Builds a sync envelope as text. A null data or error leaves the key out altogether, so the
// "missing data" cases test an absent field and not one that is null.
std::string reply(const std::string& type, const json& data, bool ok = true, const json& error = nullptr) {
  json envelope = {{"type", type}, {"req_id", 5}, {"ok", ok}};
  if (!data.is_null()) envelope["data"] = data;
  if (!error.is_null()) envelope["error"] = error;
  return envelope.dump();
}

// Builds a k-line around its close: 10 gives a high of 11 and a low of 9. Fields in `more` are
// applied last and so override these values or add to them.
json kline(double timestamp, double close = 10, const json& more = json::object()) {
  json k = {{"open_price", close}, {"high_price", close + 1}, {"low_price", close - 1},
            {"close_price", close}, {"volume", 100},          {"timestamp", timestamp}};
  // The JSON library's update throws when it is given something other than an object, hence the
  // check.
  if (more.is_object()) k.update(more);
  return k;
}

// Wraps a list in a successful gateway answer, using the underscore spelling of the field names.
json kl_data(const json& list) {
  return {{"ret_type", 0}, {"ret_msg", ""}, {"err_code", 0}, {"s2c", {{"kl_list", list}}}};
}

TEST(FutuReplies, SyncErrorMessages) {
  const std::optional<json> busy = json({{"retMsg", "busy"}});
  // A blank error counts as none, so the message in data is used. An error with some text is
  // returned untouched, including its blanks, as the next line shows.
  EXPECT_EQ(futu_sync_error_message(std::string(" \t"), busy), "busy");
  EXPECT_EQ(futu_sync_error_message(std::string(" boom "), busy), " boom ");
  // A boolean is no message, so the search goes on to the second spelling, where the number 12 is
  // turned into text.
  EXPECT_EQ(futu_sync_error_message(std::nullopt, json({{"retMsg", true}, {"ret_msg", 12}})), "12");
  EXPECT_EQ(futu_sync_error_message(std::nullopt, json({{"retMsg", "  "}})), "unknown error");
  EXPECT_EQ(futu_sync_error_message(std::string(""), std::nullopt), "unknown error");

  // The id must be a whole number within 32 signed bits. 3000000000 is above 2147483647 and 1.5 is
  // not whole; both give no id, as does text that is not JSON, and nothing is thrown.
  EXPECT_EQ(futu_sync_req_id(R"({"req_id": 50001, "type": "x"})"), 50001);
  for (const char* other : {"not json", R"({"req_id": 1.5})", R"({"req_id": 3000000000})", R"({"type": "x"})", "[]"}) {
    EXPECT_EQ(futu_sync_req_id(other), std::nullopt) << other;
  }
}

TEST(FutuReplies, KlineRepliesAreCheckedInOrder) {
  struct Case {
    const char* what;
    std::string payload;
    std::string error;
  };
  const json with_klines = kl_data(json::array({kline(1700000000)}));
  // The failed answer is a copy that still holds its k-lines, so the case shows that the return
  // code is checked before the list is used.
  json failed_api = with_klines;
  failed_api["ret_type"] = -1;
  failed_api["ret_msg"] = "bad";
  failed_api["err_code"] = 3;
  // A false ok fails the reply even when valid k-lines come with it. The last five cases fail
  // while the JSON is read: a volume of 12.0 is a floating-point number in JSON and is refused
  // although it is whole, and so are a null price and a missing timestamp.
  const Case cases[] = {
      {"ok false without an error", reply("GetKl", with_klines, false), "Futu GetKl failed: unknown error"},
      {"ok false with an error", reply("GetKl", nullptr, false, "no quota"), "Futu GetKl failed: no quota"},
      {"another command's reply", reply("GetTicker", with_klines), "Unexpected futu response type: GetTicker"},
      {"no data", reply("GetKl", nullptr), "Futu GetKl missing data field"},
      {"the gateway failed", reply("GetKl", failed_api), "Futu API ret_type=-1 err_code=3 msg=bad"},
      {"no s2c", reply("GetKl", {{"ret_type", 0}, {"ret_msg", ""}, {"err_code", 0}}), "Futu GetKl missing s2c field"},
      {"no list", reply("GetKl", {{"ret_type", 0}, {"ret_msg", ""}, {"err_code", 0}, {"s2c", json::object()}}),
       "No kline data returned for HK.00700"},
      {"a fractional volume", reply("GetKl", kl_data(json::array({kline(1, 1, {{"volume", 12.0}})}))),
       "Invalid futu response json: "},
      {"a null price", reply("GetKl", kl_data(json::array({kline(1, 1, {{"open_price", nullptr}})}))),
       "Invalid futu response json: "},
      {"a k-line without timestamp", reply("GetKl", kl_data(json::array({json({{"open_price", 1}, {"high_price", 1}, {"low_price", 1},
                                                                    {"close_price", 1}, {"volume", 1}})}))),
       "Invalid futu response json: "},
      {"no type", json({{"req_id", 5}, {"ok", true}}).dump(), "Invalid futu response json: "},
      {"not JSON", "{", "Invalid futu response json: "},
  };
  for (const Case& c : cases) {
    const std::string text = thrown_text([&] { read_futu_kl_reply(c.payload, hk()); });
    // Only the beginning is compared because reading errors end in detail from the JSON parser.
    EXPECT_TRUE(text.starts_with("Runtime error: " + c.error)) << c.what << ": " << text;
  }
  // The indexes used here are positions in the table above: 6 is the reply without a list, 10 the
  // one without a type. A case inserted before them shifts both.
  const std::optional<InterpreterError> empty = thrown_error([&] { read_futu_kl_reply(cases[6].payload, hk()); });
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(is_futu_empty_history(*empty));
  // An empty history is told apart from other runtime errors, so a similar-sounding message must
  // not count as one.
  EXPECT_FALSE(is_futu_empty_history(InterpreterError::runtime("Futu returned no bars")));
  // The text behind the common prefix has to name the field that is missing.
  EXPECT_NE(thrown_text([&] { read_futu_kl_reply(cases[10].payload, hk()); }).find("type"), std::string::npos);
}

TEST(FutuReplies, KlineRepliesBecomeBarsByTheHistoryRule) {
  // Of these four only the last two become bars. The first is marked blank, and the second is
  // dropped because its time of 0.9 has no whole second left once the fraction is cut.
  json data = kl_data({kline(1700000060, 11, {{"is_blank", true}}), kline(0.9, 12), kline(1700000000.7, 13),
                       kline(1699999940, 14, {{"volume", 12}, {"is_blank", false}, {"time", "ignored"}})});
  data["ret_msg"] = nullptr;  // the bridge writes absent values as null
  data["err_code"] = nullptr;
  const std::vector<FutuKLine> klines = read_futu_kl_reply(reply("GetKl", data), hk());
  // The reader itself keeps all four k-lines; the selection is made only by futu_history_bars.
  ASSERT_EQ(klines.size(), 4u);
  const std::vector<CachedBar> bars = futu_history_bars(klines);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].time, make_utc(2023, 11, 14, 22, 13, 20));  // 1700000000, the fraction cut
  EXPECT_EQ(bars[0].close, 13);
  EXPECT_EQ(bars[1].time, make_utc(2023, 11, 14, 22, 12, 20));  // reply order, not sorted
  EXPECT_EQ(bars[1].volume, 12);
}

TEST(FutuReplies, ReplayHelpersOfMinuteBars) {
  EXPECT_EQ(day_floor_utc(make_utc(2024, 6, 10, 23, 59, 59)), make_utc(2024, 6, 10));
  EXPECT_EQ(day_floor_utc(make_utc(2024, 6, 10)), make_utc(2024, 6, 10));
  const UtcDateTime t0929 = make_utc(2024, 6, 10, 9, 29);
  // The last two bars share the minute of the first. The count of two below, with a low of 9 and a
  // high of 11, shows that the valid bar was kept and these were dropped.
  const std::vector<Bar> bars = {
      Bar{10, 11, 9, 10.5, 5, t0929 + 1min},  // 09:30, listed first
      Bar{10, 11, 9, 10.5, 5, t0929},
      Bar{10, 11, 0, 10.5, 5, t0929 + 1min},  // a low of 0
      Bar{10, 9, 11, 10.5, 5, t0929 + 1min},  // high below low
  };
  // The window runs from 09:29:30 to 09:31:00. A bar belongs to it when its minute overlaps the
  // window, so the 09:29 bar counts because it ends at 09:30. The result is ordered by start time
  // although the input is not.
  const std::vector<ReplayProbeBar> probes = probe_bars_from_minute_bars(bars, t0929 + 30s, t0929 + 2min);
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].start_time, t0929);  // its minute reaches into the window
  EXPECT_EQ(probes[0].end_time, t0929 + 1min);
  EXPECT_EQ(probes[1].start_time, t0929 + 1min);
  EXPECT_EQ(probes[1].low, 9);
  EXPECT_EQ(probes[1].high, 11);
  EXPECT_TRUE(probe_bars_from_minute_bars(bars, t0929 - 5min, t0929 + 1min).size() == 1u);  // 09:30 starts at the end
}

// Builds a pushed message, which carries no type and no request id. The ok value is passed as JSON
// and not as a bool, so that a test can send the text "true".
std::string push(const json& s2c, const json& ok = true) {
  return json({{"ok", ok}, {"data", {{"s2c", s2c}}}}).dump();
}

// The same k-line in the other spelling of the field names. Given fields replace the defaults or
// stand beside them, which lets one element hold both spellings.
json camel_kline(const json& fields) {
  json k = {{"openPrice", 1}, {"highPrice", 3}, {"lowPrice", 0.5}, {"closePrice", 2}, {"volume", 10}, {"timestamp", 1700000000}};
  if (fields.is_object()) k.update(fields);
  return k;
}

TEST(FutuReplies, PushedKlinesAreReadTolerantly) {
  const json security = {{"code", "00700"}, {"market", 1}};
  // Wraps one element in an otherwise valid push for the right security, so an empty result can
  // only come from the element itself.
  const auto bars_of = [&](const json& element) {
    return parse_futu_kl_bars(push({{"security", security}, {"klList", json::array({element})}}), hk());
  };
  // Numbers may arrive as text. A null in the first spelling counts as absent and the second
  // spelling is tried; when both give nothing, the k-line is skipped and no error is raised.
  EXPECT_EQ(bars_of(camel_kline({{"openPrice", "10.5"}})).at(0).o, 10.5);
  EXPECT_EQ(bars_of(camel_kline({{"openPrice", nullptr}, {"open_price", 7}})).at(0).o, 7);
  EXPECT_TRUE(bars_of(camel_kline({{"openPrice", nullptr}})).empty());
  // When both spellings of the blank mark are present the first one decides, here false, so the
  // bar stays.
  EXPECT_EQ(bars_of(camel_kline({{"isBlank", false}, {"is_blank", true}})).size(), 1u);
  EXPECT_TRUE(bars_of(camel_kline({{"isBlank", true}})).empty());
  // Unlike the reader of replies, this one accepts a fractional volume and cuts it: 1234.9 becomes
  // 1234. A missing volume becomes 0 and does not cost the bar.
  EXPECT_EQ(bars_of(camel_kline({{"volume", 1234.9}})).at(0).v, 1234);
  json no_volume = camel_kline({});
  no_volume.erase("volume");
  EXPECT_EQ(bars_of(no_volume).at(0).v, 0);
  // A time given as text is read as a number and its fraction is cut; text that is no number drops
  // the bar.
  EXPECT_EQ(bars_of(camel_kline({{"timestamp", "1700000060.5"}})).at(0).t, make_utc(2023, 11, 14, 22, 14, 20));
  EXPECT_TRUE(bars_of(camel_kline({{"timestamp", "soon"}})).empty());

  // The same good k-line is refused four times for its surroundings: ok is false, ok is the text
  // "true" and not a boolean, the market differs though the code agrees, and the list is an object
  // instead of an array.
  EXPECT_TRUE(parse_futu_kl_bars(push({{"security", security}, {"klList", json::array({camel_kline({})})}}, false), hk()).empty());
  EXPECT_TRUE(parse_futu_kl_bars(push({{"security", security}, {"klList", json::array({camel_kline({})})}}, "true"), hk()).empty());
  EXPECT_TRUE(parse_futu_kl_bars(push({{"security", security}, {"klList", json::array({camel_kline({})})}}), us("00700")).empty());
  EXPECT_TRUE(parse_futu_kl_bars(push({{"security", security}, {"klList", {{"a", camel_kline({})}}}}), hk()).empty());
  // Without a subscription type as third argument, a push that names no security is still taken
  // for the requested one.
  EXPECT_EQ(parse_futu_kl_bars(json({{"ok", true}, {"data", {{"s_2c", {{"kl_list", json::array({camel_kline({})})}}}}}}).dump(),
                               hk())
                .size(),
            1u);
  // Only text that is not JSON at all raises an error; the unsuitable pushes above merely gave no
  // bars.
  EXPECT_TRUE(thrown_text([] { parse_futu_kl_bars("{oops", hk()); })
                  .starts_with("Runtime error: Futu KL JSON parse failed: "));
}

// A subscription takes only pushes that name its security and, when they
// name a k-line type, its own: a one-minute and a daily subscription of one
// security never feed each other.
TEST(FutuReplies, PushesOfASubscriptionNameItsSecurityAndKlineType) {
  const json security = {{"code", "00700"}, {"market", 1}};
  struct Case {
    const char* what;
    json s2c;
    std::uint8_t sub_type;
    bool taken;
  };
  // Pushes and subscriptions number the k-line types differently: 1 belongs to 11, 2 to 6, and 6
  // to 7. Comparing the raw numbers would be wrong, as the case with 9 on both sides shows: it
  // must not match.
  const Case cases[] = {
      {"one-minute push, one-minute subscription", {{"security", security}, {"klType", 1}}, 11, true},
      {"daily push, one-minute subscription", {{"security", security}, {"klType", 2}}, 11, false},
      {"daily push, daily subscription", {{"security", security}, {"kl_type", 2}}, 6, true},
      {"five-minute push, five-minute subscription", {{"security", security}, {"klType", "6"}}, 7, true},
      {"sixty-minute push, thirty-minute subscription", {{"security", security}, {"klType", 9}}, 9, false},
      {"no k-line type", {{"security", security}}, 10, true},
      {"no security", {{"klType", 1}}, 11, false},
  };
  for (const Case& c : cases) {
    // The table is constant, so the list is added to a copy. The k-line is the same valid one in
    // every case, and only the naming around it decides.
    json s2c = c.s2c;
    s2c["klList"] = json::array({camel_kline({})});
    // Passing the subscription type makes the security mandatory: a push without one is dropped
    // here, though it is accepted when no type is given.
    EXPECT_EQ(parse_futu_kl_bars(push(s2c), hk(), c.sub_type).size(), c.taken ? 1u : 0u) << c.what;
  }
}

TEST(FutuReplies, GlobalStateTime) {
  // The type is a parameter so that a reply of another command can be built, and ok so that a
  // failed one can.
  const auto state = [](const json& data, bool ok = true, const std::string& type = "GetGlobalState") {
    return reply(type, data, ok);
  };
  const UtcDateTime day_two = make_utc(1970, 1, 2);
  // The time is found inside s2c in either spelling or directly in data, under time or timestamp,
  // as a number or as text. The fraction is cut each time: 86400.9 gives 86400, the start of the
  // second day.
  EXPECT_EQ(parse_futu_global_state_time(state({{"s2c", {{"time", 86400}}}})), day_two);
  EXPECT_EQ(parse_futu_global_state_time(state({{"s_2c", {{"time", 86400.9}}}})), day_two);
  EXPECT_EQ(parse_futu_global_state_time(state({{"time", "86400.9"}})), day_two);
  EXPECT_EQ(parse_futu_global_state_time(state({{"timestamp", 86400}, {"retType", 0}})), day_two);
  // A return code that is not a whole number does not count as a failure, so the time is still
  // read.
  EXPECT_EQ(parse_futu_global_state_time(state({{"time", 86400}, {"retType", 0.5}})), day_two);

  struct Case {
    std::string payload;
    std::string error;
  };
  // A return code other than 0 is reported even when a time is present. If retMsg is there but is
  // not text, the message is "unknown" and ret_msg is not consulted. A false ok is checked before
  // the type, so the failed GetTicker reply yields its own message and not the type error.
  const Case cases[] = {
      {state({{"time", "soon"}}), "Futu GetGlobalState missing provider time in payload: {\"time\":\"soon\"}"},
      {state({{"time", true}}), "Futu GetGlobalState missing provider time in payload: {\"time\":true}"},
      {state({{"retType", -1}, {"retMsg", "busy"}, {"time", 1}}), "Futu GetGlobalState ret_type=-1 msg=busy"},
      {state({{"ret_type", 5}, {"time", 1}}), "Futu GetGlobalState ret_type=5 msg=unknown"},
      {state({{"retType", 5}, {"retMsg", 3}, {"ret_msg", "text"}, {"time", 1}}),
       "Futu GetGlobalState ret_type=5 msg=unknown"},
      {state({{"retMsg", "down"}}, false, "GetTicker"), "Futu GetGlobalState failed: down"},
      {state({{"time", 1}}, true, "GetTicker"), "Unexpected futu response type: GetTicker"},
      {state(nullptr), "Futu GetGlobalState missing data field"},
      {state({{"time", 9e15}}), "invalid Futu provider time 9000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown_text([&] { parse_futu_global_state_time(c.payload); }), "Runtime error: " + c.error) << c.payload;
  }
  // A top level that is valid JSON but no object fails while the envelope is read, with the same
  // prefix as other malformed replies.
  EXPECT_TRUE(thrown_text([] { parse_futu_global_state_time("[1]"); })
                  .starts_with("Runtime error: Invalid futu GetGlobalState response json: "));
}

// The timestamp grows with the sequence, so ticks sort the same way by time and by sequence unless
// a test overrides one of them.
json tick(std::int64_t sequence, const json& more = json::object()) {
  json t = {{"time", "2024-06-10 09:30:00"}, {"sequence", sequence}, {"dir", 1},    {"price", 320.2},
            {"volume", 100},                 {"turnover", 1.0},     {"timestamp", 1718000000.0 + sequence}};
  t.update(more);
  return t;
}

// The security defaults to the one most tests ask for; others pass their own to test the match or
// the venue.
std::string ticker_reply(const json& ticks, const json& security = {{"code", "00700"}, {"market", 1}}) {
  return reply("GetTicker", {{"retType", 0}, {"s2c", {{"security", security}, {"tickerList", ticks}}}});
}

TEST(FutuReplies, TradeTicksBecomeOrderedTradeEvents) {
  // The four ticks arrive as sequence 3, 2, 1, 1 with times ending in 003, 009, 001 and 001.
  // Ordered by time and without the repeat they become 1, 3, 2.
  const std::vector<TradeEvent> events =
      parse_futu_get_ticker_trades(ticker_reply({tick(3, {{"type", 1}, {"typeSign", 2}, {"pushDataType", 4},
                                                          {"recvTime", 1718000003.5}}),
                                                 tick(2, {{"timestamp", 1718000009.0}}), tick(1), tick(1)}),
                                   hk());
  ASSERT_EQ(events.size(), 3u);  // the repeated sequence counts once
  EXPECT_EQ(events[0].provider_sequence, 1u);
  EXPECT_EQ(events[1].provider_sequence, 3u);
  EXPECT_EQ(events[2].provider_sequence, 2u);  // the latest time last, whatever its sequence
  // The ordinal is assigned after sorting and removing repeats, so it is the position in the
  // result and not in the reply.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].source_ordinal, i);
  const TradeEvent& full = events[1];
  EXPECT_EQ(full.conditions, (std::vector<std::string>{"futu_ticker_type:1", "futu_type_sign:2"}));
  // Floating-point values are kept as the hexadecimal form of their 64 bits, which loses nothing:
  // a turnover of 1.0 is 3ff0000000000000. Decimal text could round.
  EXPECT_EQ(full.flags, (std::vector<std::string>{"futu_direction:1", "futu_turnover_bits:3ff0000000000000",
                                                  "futu_push_data_type:4", "futu_recv_time_bits:41d999a660e00000"}));
  // Optional fields that a tick lacks leave no entry at all, neither an empty one nor a zero.
  EXPECT_EQ(events[0].flags, (std::vector<std::string>{"futu_direction:1", "futu_turnover_bits:3ff0000000000000"}));
  EXPECT_TRUE(events[0].conditions.empty());
  EXPECT_EQ(full.source.provider, ReplayProvider::Futu);
  EXPECT_EQ(full.source.source_type, ReplaySourceType::RecentTrades);
  EXPECT_EQ(full.source.venue, VenueKey::Hkex);
  EXPECT_EQ(full.source.label, "Futu GetTicker recent cache");
  EXPECT_EQ(full.price, 320.2);
  EXPECT_EQ(full.size, 100);
  EXPECT_EQ(full.ticker, hk());

  // The venue follows from the market of the ticker. For a US security the reply does not tell the
  // exchange, so the venue is marked as unknown within the US.
  const std::vector<TradeEvent> us_events =
      parse_futu_get_ticker_trades(ticker_reply(json::array({tick(1)}), {{"code", "AAPL"}, {"market", 11}}), us());
  EXPECT_EQ(us_events.at(0).source.venue, VenueKey::UnknownUs);
  // This market has no venue, and the reply names a security without a market: the code alone is
  // enough for a match.
  const Ticker sg = Ticker(FutuSecurity{FutuMarket::SG, "D05", std::nullopt});
  EXPECT_EQ(parse_futu_get_ticker_trades(ticker_reply(json::array({tick(1)}), {{"code", "D05"}}), sg).at(0).source.venue,
            std::nullopt);
  // A successful reply without s2c means no trades here, whereas the reader of k-line replies
  // treats the same gap as an error.
  EXPECT_TRUE(parse_futu_get_ticker_trades(reply("GetTicker", {{"retType", 0}}), hk()).empty());
  EXPECT_TRUE(parse_futu_get_ticker_trades(ticker_reply(json::array()), hk()).empty());
}

TEST(FutuReplies, TradeTickRepliesThatFail) {
  struct Case {
    const char* what;
    std::string payload;
    std::string error;
  };
  // The type is checked before ok, the opposite of the clock's reader: a failed reply of another
  // command is reported as an unexpected type. Ticks are checked in the order of the reply, so the
  // volume of 0 in the first tick is named before the negative sequence behind it. A repeated
  // sequence is tolerated only when both records agree.
  const Case cases[] = {
      {"another command, ok false", reply("GetKl", {{"retType", 0}}, false), "Unexpected futu response type: GetKl"},
      {"ok false, blank error", reply("GetTicker", {{"retType", -1}, {"retMsg", "busy"}}, false, " "),
       "Futu GetTicker failed: busy"},
      {"ok false, nothing said", reply("GetTicker", nullptr, false), "Futu GetTicker failed: unknown error"},
      {"another security", ticker_reply(json::array({tick(1)}), {{"code", "00700"}, {"market", 11}}),
       "Futu GetTicker response security does not match HK.00700"},
      {"no data", reply("GetTicker", nullptr), "Futu GetTicker missing data field"},
      {"the gateway failed", reply("GetTicker", {{"retType", -1}, {"errCode", 3}}),
       "Futu GetTicker ret_type=-1 err_code=3 msg=unknown"},
      {"negative sequence", ticker_reply(json::array({tick(-1)})), "Futu GetTicker returned negative sequence -1"},
      {"zero price", ticker_reply(json::array({tick(1, {{"price", 0}})})), "Futu GetTicker sequence 1 returned invalid price 0"},
      {"negative price", ticker_reply(json::array({tick(1, {{"price", -1.5}})})),
       "Futu GetTicker sequence 1 returned invalid price -1.5"},
      {"zero volume", ticker_reply(json::array({tick(1, {{"volume", 0}})})), "Futu GetTicker sequence 1 returned invalid volume 0"},
      {"the first bad tick decides", ticker_reply({tick(2, {{"volume", 0}}), tick(-1)}),
       "Futu GetTicker sequence 2 returned invalid volume 0"},
      {"one sequence, two prices", ticker_reply({tick(4), tick(4, {{"price", 1}})}),
       "Futu GetTicker returned conflicting records for sequence 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown_text([&] { parse_futu_get_ticker_trades(c.payload, hk()); }), "Runtime error: " + c.error)
        << c.what;
  }
  // The turnover is required, unlike the type, sign and receive time, so its absence fails the
  // whole reply.
  json missing = tick(1);
  missing.erase("turnover");
  EXPECT_TRUE(thrown_text([&] { parse_futu_get_ticker_trades(ticker_reply(json::array({missing})), hk()); })
                  .starts_with("Runtime error: Invalid futu GetTicker response json: "));
}

TEST(FutuReplies, TickTimes) {
  // The timestamp is rounded to the resolution of an instant and not cut: 0.9999999996 seconds
  // become one full second. When a timestamp is given, the local time text beside it is not used,
  // here a date in 2030.
  EXPECT_EQ(futu_ticker_event_time(0.9999999996, "2030-01-01 00:00:00", hk()), make_utc(1970, 1, 1, 0, 0, 1));
  EXPECT_EQ(futu_ticker_event_time(10.25, "", hk()), make_utc(1970, 1, 1, 0, 0, 10) + std::chrono::milliseconds(250));
  // Without a timestamp the text is read as local time of the ticker's market. Hong Kong is eight
  // hours ahead of UTC, so 09:30 becomes 01:30, and the milliseconds are kept.
  EXPECT_EQ(futu_ticker_event_time(std::nullopt, "2024-06-10 09:30:00.123", hk()),
            make_utc(2024, 6, 10, 1, 30) + std::chrono::milliseconds(123));
  EXPECT_EQ(futu_ticker_event_time(std::nullopt, "2024-06-10 09:30:00", hk()), make_utc(2024, 6, 10, 1, 30));
  // Before 1970, as far back as an instant holds.
  EXPECT_EQ(futu_ticker_event_time(-1.5, "", hk()), make_utc(1970, 1, 1) - std::chrono::milliseconds(1500));
  EXPECT_EQ(futu_ticker_event_time(std::nullopt, "1969-12-31 20:00:00.5", hk()),
            make_utc(1969, 12, 31, 12) + std::chrono::milliseconds(500));
  struct Case {
    std::optional<double> timestamp;
    std::string time;
    Ticker ticker;
    std::string error;
  };
  // US clocks skip 02:30 on 2024-03-10 and pass 01:30 twice on 2024-11-03; neither names one
  // instant, so both are refused and not guessed. The years 1600 and 2521 are well formed but lie
  // outside what a signed 64-bit count of nanoseconds from 1970 can hold, roughly 1677 to 2262.
  const Case cases[] = {
      {std::numeric_limits<double>::infinity(), "", hk(), "Futu GetTicker returned invalid timestamp inf"},
      {1e300, "", hk(), "Futu GetTicker returned out-of-range timestamp 1e+300"},
      {std::nullopt, "2024-03-10 02:30:00", us(), "Futu GetTicker local time \"2024-03-10 02:30:00\" is ambiguous or "
                                                  "nonexistent in US/Eastern"},
      {std::nullopt, "2024-11-03 01:30:00", us(), "Futu GetTicker local time \"2024-11-03 01:30:00\" is ambiguous or "
                                                  "nonexistent in US/Eastern"},
      {std::nullopt, "10/06/2024 09:30", hk(), "Futu GetTicker returned invalid local time \"10/06/2024 09:30\""},
      {std::nullopt, "2521-03-10 02:30:00", hk(), "Futu GetTicker returned invalid local time \"2521-03-10 02:30:00\""},
      {std::nullopt, "1600-01-01 00:00:00", hk(), "Futu GetTicker returned invalid local time \"1600-01-01 00:00:00\""},
      {-1e19, "", hk(), "Futu GetTicker returned out-of-range timestamp -1e+19"},
      {std::nullopt, "2024-06-10 09:30:00", Ticker::custom("X"), "Futu GetTicker cannot resolve timezone for X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown_text([&] { futu_ticker_event_time(c.timestamp, c.time, c.ticker); }), "Runtime error: " + c.error)
        << c.time;
  }
}

// ---- account records

const FutuTradeConfig kHkReal{777, 1, 1};

TEST(FutuAccountReplies, OrdersStatusesMarketsAndTimedOrders) {
  // A real tag is built here so that the test can follow it through the remark field and read the
  // reason back out of it.
  const std::string tag = build_order_tag_with_reason("r1", hk(), OrderRole::Entry, OrderReason::SignalEntry, "e1");
  // The list holds six entries, of which the one without an id is dropped; the timed order from
  // its separate list comes last, which makes six again. Spellings and number formats are mixed
  // deliberately.
  const json data = {
      {"s2c",
       {{"orderList",
         {{{"orderID", 1}, {"code", "00700"}, {"name", "Tencent"}, {"orderStatus", 11}},
          {{"orderID", "+2"}, {"code", "00700"}, {"orderStatus", 0}, {"trdSide", 2}, {"price", 0}, {"fillQty", "50"},
           {"remark", tag}, {"qty", "100"}},
          {{"orderIDEx", "EX3"}, {"orderStatus", 23}, {"trdMarket", 2}, {"code", "AAPL"}, {"remark", "manual"},
           {"lastErrMsg", "why"}},
          {{"code", "NOID"}},
          {{"orderID", 5}, {"trdMarket", 4}, {"code", "X"}, {"price", 12.5}, {"orderStatus", 3}},
          {{"order_id", 6}, {"order_status", "10"}}}}}},
      {"timed_orders", {{{"order_id_ex", "quenlor:timed"}, {"code", "AAPL"}, {"trdMarket", 2}, {"qty", 5},
                          {"trdSide", 1}}}}};
  const std::vector<BrokerOrder> orders = parse_futu_orders(data, kHkReal);
  ASSERT_EQ(orders.size(), 6u);
  EXPECT_EQ(orders[0].status, BrokerOrderStatus::Filled);
  EXPECT_EQ(orders[0].ticker, Ticker(FutuSecurity{FutuMarket::HK, "00700", "Tencent"}));
  EXPECT_EQ(orders[0].account, "777");
  // Ids given as text are normalised: "+2" becomes "2", so one order has the same id however it
  // was written.
  EXPECT_EQ(orders[1].order_id, "2");
  EXPECT_EQ(orders[1].status, BrokerOrderStatus::Unknown);
  EXPECT_EQ(orders[1].side, BrokerSide::Sell);
  // A price of 0 means that the order has no limit, so the field stays empty.
  EXPECT_EQ(orders[1].limit_price, std::nullopt);
  EXPECT_EQ(orders[1].filled_qty, 50);
  EXPECT_EQ(orders[1].qty, 100);
  EXPECT_EQ(orders[1].order_ref, tag);
  EXPECT_EQ(orders[1].reason, OrderReason::SignalEntry);
  EXPECT_EQ(orders[2].order_id, "EX3");
  EXPECT_EQ(orders[2].status, BrokerOrderStatus::Cancelled);
  EXPECT_EQ(orders[2].ticker, us());
  // A remark that is not one of the program's tags gives no reason, but its text is still kept as
  // the reference.
  EXPECT_EQ(orders[2].reason, std::nullopt);
  EXPECT_EQ(orders[2].order_ref, "manual");
  EXPECT_EQ(orders[2].rejection_reason, "why");
  EXPECT_EQ(orders[3].ticker, hk("X"));  // trade market 4 is none of the five: the account's market
  EXPECT_EQ(orders[3].limit_price, 12.5);
  EXPECT_EQ(orders[3].status, BrokerOrderStatus::Rejected);
  // Without a code no instrument can be named. The order is kept all the same, with its id and
  // status.
  EXPECT_EQ(orders[4].ticker, std::nullopt);
  EXPECT_EQ(orders[4].status, BrokerOrderStatus::PartiallyFilled);
  // A timed order carries no status and no remark. It counts as submitted with nothing filled, and
  // its own id serves as its reference.
  const BrokerOrder& timed = orders[5];
  EXPECT_EQ(timed.order_id, "quenlor:timed");
  EXPECT_EQ(timed.status, BrokerOrderStatus::Submitted);
  EXPECT_EQ(timed.order_ref, "quenlor:timed");
  EXPECT_EQ(timed.filled_qty, 0);
  EXPECT_EQ(timed.qty, 5);
  EXPECT_EQ(timed.ticker, us());

  // The order names market 4 and so does the account, so neither yields one of the known markets
  // and the ticker ends up as a US one. The list is also found without an s2c around it.
  EXPECT_EQ(parse_futu_orders({{"orderList", {{{"orderID", 1}, {"trdMarket", 4}, {"code", "X"}}}}},
                              FutuTradeConfig{1, 4, 1})
                .at(0)
                .ticker,
            us("X"));
  const std::pair<int, BrokerOrderStatus> statuses[] = {
      {1, BrokerOrderStatus::Submitted},
      // A submission the broker's system refused works nowhere; one that
      // timed out may be working.
      {3, BrokerOrderStatus::Rejected},
      {4, BrokerOrderStatus::Submitted},
      {5, BrokerOrderStatus::Submitted},
      {6, BrokerOrderStatus::Unknown},
      {15, BrokerOrderStatus::Cancelled},
      {14, BrokerOrderStatus::Cancelled},
      // A cancellation the broker has not confirmed: the order can still fill.
      {12, BrokerOrderStatus::PartiallyFilled},
      {13, BrokerOrderStatus::Submitted},
      {21, BrokerOrderStatus::Rejected},
      {22, BrokerOrderStatus::Rejected},
      // Deleted, and a fill the exchange reversed: the order is over.
      {23, BrokerOrderStatus::Cancelled},
      {24, BrokerOrderStatus::Cancelled},
      {-1, BrokerOrderStatus::Unknown}};
  for (const auto& [code, status] : statuses) {
    // The single-order reader returns an optional value; it holds an order here because an id is
    // present.
    EXPECT_EQ(parse_futu_order({{"orderID", 1}, {"orderStatus", code}}, kHkReal)->status, status) << code;
  }
}

TEST(FutuAccountReplies, PositionsAndFills) {
  // Three of the five rows are not positions: one has quantity 0, one has no code, and one holds
  // 1e-17, a rounding remainder that counts as nothing held.
  const json positions = {{"s_2c",
                           {{"position_list",
                             {{{"code", "00700"}, {"qty", -200}, {"currency", 2}, {"costPrice", 300}, {"price", 310},
                               {"market_val", "-62000"}, {"plVal", -2000}, {"realized_pl", 5}},
                              {{"code", "00005"}, {"qty", 0}},
                              {{"qty", 10}},
                              {{"code", "00005"}, {"qty", 1e-17}},
                              {{"code", "00005"}, {"qty", 10}, {"currency", 9}}}}}}};
  const std::vector<BrokerPosition> held = parse_futu_positions(positions, kHkReal);
  ASSERT_EQ(held.size(), 2u);
  // A short position keeps its negative quantity, and the currency in the row wins over the
  // market's: currency 2 makes this Hong Kong holding a USD one.
  EXPECT_EQ(held[0].qty, -200);
  EXPECT_EQ(held[0].currency, "USD");
  EXPECT_EQ(held[0].pnl_currency, "USD");
  EXPECT_EQ(held[0].avg_cost, 300);
  EXPECT_EQ(held[0].market_price, 310);
  EXPECT_EQ(held[0].market_value, -62000);
  EXPECT_EQ(held[0].unrealized_pnl, -2000);
  EXPECT_EQ(held[0].realized_pnl, 5);
  EXPECT_TRUE(held[0].adopted);
  EXPECT_EQ(held[0].account, "777");
  EXPECT_EQ(held[1].currency, instrument_currency(hk("")));  // no usable currency: the market's
  EXPECT_EQ(held[1].pnl_currency, held[1].currency);
  // A missing cost does not drop the position; it is read as 0.
  EXPECT_EQ(held[1].avg_cost, 0);

  // The second row has an order but no fill id and is dropped, since an execution could not be
  // identified without one.
  const json fills = {{"orderFillList",
                       {{{"fillID", 9}, {"orderID", 1}, {"code", "00700"}, {"trdSide", 1}, {"fillQty", 10},
                         {"fillPrice", 12.5}, {"createTime", "2024-06-10 09:30:01"}, {"remark", "r"}},
                        {{"orderID", 2}},
                        {{"fill_id", "F3"}, {"order_id_ex", "X"}}}}};
  const std::vector<BrokerExecution> executions = parse_futu_executions(fills, kHkReal);
  ASSERT_EQ(executions.size(), 2u);
  EXPECT_EQ(executions[0].execution_id, "9");
  EXPECT_EQ(executions[0].price, 12.5);
  EXPECT_EQ(executions[0].qty, 10);
  EXPECT_EQ(executions[0].time, "2024-06-10 09:30:01");
  // The fill does not state a commission, so the field stays unset and does not claim a cost of 0.
  EXPECT_EQ(executions[0].commission, std::nullopt);
  EXPECT_EQ(executions[1].order_id, "X");
  // Without a remark the order id takes its place as the reference.
  EXPECT_EQ(executions[1].order_ref, "X");
}

// The bridge writes the gateway's fills as they are: a fill number of 0 (none)
// with the server's id beside it, and deals the exchange cancelled later.
TEST(FutuAccountReplies, FillsWithoutANumberAndCancelledDeals) {
  // The rows set the plain number against the extended id: a number of 0 gives way to the trimmed
  // extended id, while 7 is used although FX3 stands beside it. A null status counts as a valid
  // deal.
  const json fills = {{"s2c",
                       {{"order_fill_list",
                         {{{"fill_id", 0}, {"fill_id_ex", " FX1 "}, {"order_id", 1}, {"qty", 100}, {"status", 0}},
                          {{"fill_id", 0}, {"fill_id_ex", "FX2"}, {"order_id", 1}, {"qty", 50}, {"status", nullptr}},
                          {{"fill_id", 7}, {"fill_id_ex", "FX3"}, {"order_id", 1}, {"qty", 20}, {"status", 2}},
                          {{"fill_id", 8}, {"fill_id_ex", "FX4"}, {"order_id", 1}, {"qty", 30}, {"status", 1}},
                          {{"fill_id", 0}, {"fill_id_ex", " "}, {"order_id", 1}, {"qty", 5}}}}}}};
  const std::vector<BrokerExecution> executions = parse_futu_executions(fills, kHkReal);
  // Only id and quantity are compared, in the order of the reply, which shows both what was
  // dropped and which id was chosen.
  std::vector<std::pair<std::string, double>> got;
  for (const BrokerExecution& execution : executions) got.emplace_back(execution.execution_id, execution.qty);
  // The corrected deal (status 2) counts with what it now holds; the
  // cancelled one (status 1) not at all; with neither id the number stays.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"FX1", 100}, {"FX2", 50}, {"7", 20}, {"0", 5}}));
}

TEST(FutuAccountReplies, FundsIdsAndSpreads) {
  // Cash is preferred and the available funds are used only without it, as the next line shows by
  // giving both. Other amounts such as power are not a substitute and give no balance.
  EXPECT_EQ(parse_futu_cash_balance({{"s2c", {{"funds", {{"availableFunds", 50}}}}}}), 50);
  EXPECT_EQ(parse_futu_cash_balance({{"s2c", {{"funds", {{"cash", "12.5"}, {"availableFunds", 50}}}}}}), 12.5);
  EXPECT_EQ(parse_futu_cash_balance({{"cash", 3}}), 3);
  EXPECT_EQ(parse_futu_cash_balance({{"s2c", {{"funds", {{"power", 1}}}}}}), std::nullopt);
  // The currency named in the funds wins over the one that the account's market, the second
  // argument, would imply.
  EXPECT_EQ(parse_futu_funds_currency({{"s2c", {{"funds", {{"currency", 7}}}}}}, 15), "JPY");
  // A currency of 0 is no currency, so the search goes on to the funds at the top level, where "2"
  // is given as text.
  EXPECT_EQ(parse_futu_funds_currency({{"s2c", {{"funds", {{"currency", 0}}}}}, {"funds", {{"currency", "2"}}}}, 1),
            "USD");
  // With no currency in the reply the market decides: 4 gives HKD, while 9 is not mapped and gives
  // none.
  EXPECT_EQ(parse_futu_funds_currency(json::object(), 4), "HKD");
  EXPECT_EQ(parse_futu_funds_currency(json::object(), 9), std::nullopt);

  struct IdCase {
    json data;
    std::optional<std::string> id;
  };
  // Ids that are numbers are normalised, so "0042" becomes "42". A negative number is no id and
  // gives way to the extended one. Of two spellings of the same field the first one present
  // decides, so an unreadable orderID of "x" gives no id although order_id holds 5.
  const IdCase ids[] = {
      {{{"s2c", {{"order_id", 42}}}}, "42"},
      {{{"order_id", "0042"}}, "42"},
      {{{"order_id_ex", "EX1"}}, "EX1"},
      {{{"orderID", -1}, {"order_id_ex", "EX2"}}, "EX2"},
      {{{"parent_order_id", 7}}, "7"},
      {{{"s2c", {{"orderID", "x"}, {"order_id", 5}}}}, std::nullopt},
      {{{"other", 1}}, std::nullopt},
      {json(nullptr), std::nullopt},
      // Order id 0 is none: the extended id names the order.
      {{{"order_id", 0}, {"order_id_ex", "EX9"}}, "EX9"},
      {{{"order_id", 0}}, std::nullopt},
      {{{"ret_type", 0}, {"s2c", {{"header", json::object()}, {"order_id", 0}, {"order_id_ex", " EX8 "}}}}, "EX8"},
      {{{"s2c", {{"order_id", nullptr}, {"order_id_ex", "EX7"}}}}, "EX7"},
      {{{"s2c", {{"order_id", 0}, {"order_id_ex", ""}}}}, std::nullopt},
      // A blank extended id at the top names no order either; one with
      // blanks around it names the order within them.
      {{{"order_id", 0}, {"order_id_ex", ""}}, std::nullopt},
      {{{"orderIDEx", "  "}}, std::nullopt},
      {{{"order_id_ex", " "}, {"s2c", {{"order_id", 11}}}}, "11"},
      {{{"order_id_ex", " EX5 "}}, "EX5"},
      {{{"s2c", nullptr}, {"s_2c", {{"order_id", 6}}}}, "6"},
  };
  for (const IdCase& c : ids) EXPECT_EQ(parse_futu_order_id(c.data), c.id) << c.data.dump();

  EXPECT_EQ(parse_futu_price_spread({{"s2c", {{"snapshotList", {{{"basic", {{"price_spread", "0.01"}}}}}}}}}), 0.01);
  // A spread must be positive. The first spelling decides, so its 0 gives no spread even though
  // the second holds 0.05.
  EXPECT_EQ(parse_futu_price_spread({{"snapshot_list", {{{"priceSpread", 0}, {"price_spread", 0.05}}}}}), std::nullopt);
  EXPECT_EQ(parse_futu_price_spread({{"snapshotList", json::array()}}), std::nullopt);
  // Here the first list is an object and not an array, so it is passed over and the second
  // spelling of the list is read.
  EXPECT_EQ(parse_futu_price_spread({{"snapshotList", {{"a", 1}}}, {"snapshot_list", {{{"priceSpread", 0.2}}}}}), 0.2);
}

TEST(FutuAccountReplies, TradeAccountsAndTheOneForLiveTrading) {
  // The environment is given as a name, a number and a lower-case word, and each must be
  // understood. The entry with id -4 has no valid account number and is dropped.
  const json data = {{"s2c",
                      {{"accList",
                        {{{"accID", "281756"}, {"trdEnv", "TrdEnv_Simulate"}},
                         {{"accID", 11}, {"trdEnv", 1}, {"accStatus", 0}, {"accRole", 1},
                          {"trdMarketAuthList", {1, "2", "x", 3.5}}},
                         {{"accID", -4}},
                         {{"acc_id", 12}, {"trd_env", "real"}, {"acc_status", 0}, {"acc_role", 2}}}}}}};
  const std::vector<FutuTradeAccount> accounts = parse_futu_trade_accounts(data);
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].acc_id, 281756u);
  EXPECT_TRUE(accounts[0].simulated);
  // Whole numbers are kept, also when written as text; "x" and 3.5 are left out without failing
  // the account.
  EXPECT_EQ(accounts[1].trd_market_auth_list, (std::vector<std::int32_t>{1, 2}));
  EXPECT_FALSE(accounts[2].simulated);
  EXPECT_EQ(select_executable_futu_trade_account(accounts)->acc_id, 12u);  // role 2, also when second

  std::vector<FutuTradeAccount> no_role_two = accounts;
  // With no account of role 2 left, the first real one is chosen, which is 11 and not the changed
  // account 12.
  no_role_two[2].acc_role = 3;
  EXPECT_EQ(select_executable_futu_trade_account(no_role_two)->acc_id, 11u);
  const std::vector<FutuTradeAccount> simulated_only{accounts[0]};
  // A simulated account is never a substitute for live trading: the result is a null pointer,
  // which callers have to check before using it.
  EXPECT_EQ(select_executable_futu_trade_account(simulated_only), nullptr);
  // An account list that is an object and not an array is read as no accounts, not as an error.
  EXPECT_TRUE(parse_futu_trade_accounts({{"s2c", {{"accList", {{"a", 1}}}}}}).empty());
}

}  // namespace futu_replies_test
}  // namespace zir::bridge_test
