// Futu k-line history against the in-process fake bridge: one GetKL per
// miss, the shared cache answering what it covers, the reply's checks, and
// a reply cut at its requested count covering only the bars it holds.
#include <gtest/gtest.h>

#include "futu_fixtures.h"

namespace zir::bridge_test {
namespace futu_history_test {

// Bar i is stamped i hours after the first, and its prices and volume all grow by i: for i = 2
// that is open 12, high 13, low 11, close 12.5, volume 102 and a stamp 7200 seconds on. The "time"
// text is no date, so a reader has to take the time from "timestamp".
json hourly_klines(UtcDateTime first, int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    const std::int64_t t = unix_seconds(first) + 3600LL * i;
    list.push_back({{"open_price", 10 + i}, {"high_price", 11 + i}, {"low_price", 9 + i}, {"close_price", 10.5 + i},
                    {"volume", 100 + i}, {"timestamp", t}, {"time", "ignored"}});
  }
  return list;
}

// The envelope's type is spelled "GetKl" while the command is "GetKL": rules match on the
// command's spelling, and the reply check expects this one. A ret_type of 0 lets the list through;
// RepliesThatFail shows -1 being refused.
json kl_reply(const json& list) {
  return futu_envelope("GetKl", {{"ret_type", 0}, {"ret_msg", nullptr}, {"err_code", nullptr}, {"s2c", {{"kl_list", list}}}});
}

// Leaves adjust_type at its default, so a test of adjusted prices sets it on the result.
DataRequest request_of(Ticker ticker, BarSize size, UtcDateTime start, UtcDateTime end) {
  DataRequest request;
  request.ticker = std::move(ticker);
  request.bar_size = size;
  request.start_date = start;
  request.end_date = end;
  return request;
}

class FutuHistory : public FutuTest {};

TEST_F(FutuHistory, OneCommandPerMissThenTheCache) {
  // The first bar is at 09:00, nine hours after the window opens, which lets the range check at
  // the end tell the covered window from the bars inside it.
  const UtcDateTime start = make_utc(2024, 1, 2);
  const auto bridge = start_bridge(futu_script({futu_rule("GetKL", kl_reply(hourly_klines(start + 9h, 5)))}));
  const auto provider = futu_provider(*bridge);
  const DataRequest request = request_of(hk(), BarSize::Kind::Hour1, start, make_utc(2024, 1, 12));
  const SharedTickerData data = provider->get_ticker_data(request);
  EXPECT_EQ(data->bar_count, 5u);
  const json command = last_futu_command(*bridge, "GetKL");
  // Ten days of hourly bars make req_num 10 * 24 = 240. end_time is the day after the window's
  // last date, 12 January giving the 13th. The whole object is compared, so an unadjusted request
  // must also send no rehab_type.
  EXPECT_EQ(command["get_kl"], json({{"security", {{"market", "HK"}, {"code", "00700"}}},
                                     {"kl_type", "Min60"},
                                     {"req_num", 240},
                                     {"begin_time", "2024-01-02"},
                                     {"end_time", "2024-01-13"}}));
  EXPECT_GE(command["req_id"].get<std::int32_t>(), 50000);

  EXPECT_EQ(provider->get_ticker_data(request)->bar_count, 5u);
  EXPECT_EQ(bridge->commands().size(), 1u);  // the second came from the cache
  EXPECT_TRUE(provider->has_ticker_data(hk(), BarSize::Kind::Hour1));
  // Five bars are fewer than the 240 asked, so the whole window counts as covered and the range
  // starts at its 00:00, not at the first bar's 09:00.
  EXPECT_EQ(provider->get_ticker_date_range(hk()).first, start);
}

TEST_F(FutuHistory, ComposedMinutesAndAdjustedPrices) {
  const UtcDateTime start = make_utc(2024, 1, 2);
  const auto bridge = start_bridge(futu_script({futu_rule("GetKL", kl_reply(hourly_klines(start, 2)))}));
  const auto provider = futu_provider(*bridge);
  DataRequest request = request_of(us(), BarSize::minutes(45), start, make_utc(2024, 1, 2, 23, 30));
  request.adjust_type = AdjustType::SplitAndDividend;
  (void)provider->get_ticker_data(request);
  const json kl = last_futu_command(*bridge, "GetKL")["get_kl"];
  // A 45-minute bar is asked for as one-minute k-lines, and req_num holds the negated size, -45,
  // instead of the 1410 minutes between 00:00 and 23:30.
  EXPECT_EQ(kl["kl_type"], "Min1");
  EXPECT_EQ(kl["req_num"], -45);
  EXPECT_EQ(kl["rehab_type"], "Forward");
  // The window ends at 23:30 on 2 January, and the date sent is again the next day.
  EXPECT_EQ(kl["end_time"], "2024-01-03");
}

TEST_F(FutuHistory, RepliesThatFail) {
  const UtcDateTime start = make_utc(2024, 1, 2);
  json blank = hourly_klines(start, 2);
  // The prices stay usable, so the blank flag alone must remove these bars. The list is not empty,
  // hence a different error from "nothing returned".
  for (json& k : blank) k["is_blank"] = true;
  struct Case {
    const char* what;
    json reply;
    std::string error;
  };
  // The gateway failure carries a good k-line on purpose: ret_type has to be checked before the
  // list is used, or that bar would be served and cached.
  const Case cases[] = {
      {"ok false", futu_envelope("GetKl", nullptr, false), "Futu GetKl failed: unknown error"},
      {"another command", futu_envelope("GetTicker", nullptr), "Unexpected futu response type: GetTicker"},
      {"the gateway failed",
       futu_envelope("GetKl", {{"ret_type", -1}, {"ret_msg", "no right"}, {"err_code", 7},
                               {"s2c", {{"kl_list", hourly_klines(start, 1)}}}}),
       "Futu API ret_type=-1 err_code=7 msg=no right"},
      {"nothing returned", kl_reply(json::array()), "No kline data returned for HK.00700"},
      {"only blank k-lines", kl_reply(blank), "Futu returned no bars"},
  };
  for (const Case& c : cases) {
    // Each case gets its own bridge and provider, but all of them use the fixture's cache
    // directory. A failed reply that left bars or coverage there would also answer the next case
    // without a command.
    const auto bridge = start_bridge(futu_script({futu_rule("GetKL", c.reply)}));
    const auto provider = futu_provider(*bridge);
    const DataRequest request = request_of(hk(), BarSize::Kind::Hour1, start, start + 24h);
    EXPECT_EQ(thrown_text([&] { provider->get_ticker_data(request); }), "Runtime error: " + c.error) << c.what;
    EXPECT_FALSE(provider->has_ticker_data(hk(), BarSize::Kind::Hour1)) << c.what;  // nothing cached
  }
}

TEST_F(FutuHistory, RequestsRefusedBeforeAnythingIsSent) {
  // With no rules the bridge has no reply to give, so both errors below have to come from the
  // provider's own checks. The empty command list afterwards confirms it.
  const auto bridge = start_bridge(futu_script(json::array()));
  const auto provider = futu_provider(*bridge);
  const UtcDateTime start = make_utc(2024, 1, 2);
  EXPECT_EQ(thrown_text([&] { provider->get_ticker_data(request_of(Ticker::symbol("AAPL"), BarSize::Kind::Daily, start, start)); }),
            "Runtime error: Invalid ticker type for Futu provider");
  EXPECT_EQ(thrown_text([&] { provider->get_ticker_data(request_of(hk(), BarSize::Kind::Hour4, start, start)); }),
            "Runtime error: Unsupported bar size for Futu provider: Hour4");
  EXPECT_TRUE(bridge->commands().empty());
  // Ticker and bar size are valid here and nothing is cached for them, so the request gets as far
  // as the command socket, which with_connection was not called to set up.
  FutuDataProvider offline(cache_.path());
  EXPECT_EQ(thrown_text([&] { offline.get_ticker_data(request_of(hk(), BarSize::Kind::Daily, start, start)); }),
            "Runtime error: Futu cmd socket is not initialized");
}

// A reply holding as many k-lines as were asked for may have been cut
// short: only its first to last bar counts as covered, so the rest of the
// window is asked for again instead of being served as empty.
TEST_F(FutuHistory, AReplyCutAtItsCountCoversOnlyItsBars) {
  const UtcDateTime start = make_utc(2024, 1, 2);
  const DataRequest request = request_of(hk(), BarSize::Kind::Hour1, start, start + 24h);  // 24 k-lines asked
  {
    const auto bridge = start_bridge(futu_script({futu_rule("GetKL", kl_reply(hourly_klines(start, 24)))}));
    const auto provider = futu_provider(*bridge);
    const LogCapture log;
    EXPECT_EQ(provider->get_ticker_data(request)->bar_count, 24u);
    // Counted before the second request, which gets the same full reply and could log the line
    // again.
    EXPECT_EQ(log.matching("Futu k-line reply reached the requested count").size(), 1u);
    EXPECT_EQ(provider->get_ticker_data(request)->bar_count, 24u);
    // 24 bars for 24 asked cover 00:00 to the 23:00 bar, short of the window's end at 24:00, so
    // the second request goes out again.
    EXPECT_EQ(futu_types(*bridge), (std::vector<std::string>{"GetKL", "GetKL"}));
  }
  // The first block left its bars in the fixture's cache, so the second half needs an empty
  // directory. It is declared before the provider and therefore outlives it.
  TempDir other_cache;
  // One bar fewer than asked means the reply was not cut: the full 24 hours count as covered and
  // the repeat sends nothing.
  const auto bridge = start_bridge(futu_script({futu_rule("GetKL", kl_reply(hourly_klines(start, 23)))}));
  FutuDataProvider provider(other_cache.path());
  provider.with_connection("127.0.0.1", bridge->pub_port(), bridge->cmd_port());
  (void)provider.get_ticker_data(request);
  (void)provider.get_ticker_data(request);
  EXPECT_EQ(futu_types(*bridge), std::vector<std::string>{"GetKL"});
}

TEST_F(FutuHistory, DailyBarsStartWhereTheCacheDoes) {
  const UtcDateTime early = make_utc(2024, 1, 2);
  json days = json::array();
  for (int i = 0; i < 3; ++i) {
    days.push_back({{"open_price", 1}, {"high_price", 2}, {"low_price", 0.5}, {"close_price", 1.5}, {"volume", 10},
                    {"timestamp", unix_seconds(early) + 86400LL * i}});
  }
  const auto bridge = start_bridge(futu_script({futu_rule("GetKL", kl_reply(days))}));
  const auto provider = futu_provider(*bridge);
  (void)provider->get_ticker_data(request_of(hk(), BarSize::Kind::Daily, early, early + 48h));
  // Whatever the cache then makes of a window the reply does not reach.
  (void)thrown_text([&] {
    // The cache holds 2 to 4 January by now, and this window starts weeks later.
    provider->get_ticker_data(request_of(hk(), BarSize::Kind::Daily, make_utc(2024, 2, 1), make_utc(2024, 2, 5)));
  });
  const json kl = last_futu_command(*bridge, "GetKL")["get_kl"];
  // Daily history is asked for from 2 January, where the cached days begin, and not from the 1
  // February of the latest request.
  EXPECT_EQ(kl["begin_time"], "2024-01-02");
  EXPECT_EQ(kl["req_num"], 5000);
}

// Probe bars come from the minute history of whole UTC days, cut to the
// window; an empty history is no bars, not a failure.
TEST_F(FutuHistory, ProbeBarsAreCutFromMinuteHistory) {
  // The minute bars run from 01:30 to 01:39, with low 9 + i.
  const UtcDateTime open = make_utc(2024, 1, 2, 1, 30);
  json minutes = json::array();
  for (int i = 0; i < 10; ++i) {
    minutes.push_back({{"open_price", 10 + i}, {"high_price", 11 + i}, {"low_price", 9 + i}, {"close_price", 10.5 + i},
                       {"volume", 100}, {"timestamp", unix_seconds(open) + 60LL * i}});
  }
  {
    const auto bridge = start_bridge(futu_script({futu_rule("GetKL", kl_reply(minutes))}));
    const auto provider = futu_provider(*bridge);
    // The window is 01:31:30 to 01:35. The 01:31 bar ends at 01:32 and so overlaps it, while the
    // 01:35 bar starts at the exclusive end and stays out.
    const std::vector<ReplayProbeBar> bars =
        provider->fetch_execution_probe_bars(hk(), open + 90s, open + 5min);  // minutes 1 to 4 overlap
    ASSERT_EQ(bars.size(), 4u);
    // An overlapping bar is kept whole: it still starts at 01:31, before the window does, and has
    // that minute's low, 9 + 1 = 10.
    EXPECT_EQ(bars.front().start_time, open + 1min);
    EXPECT_EQ(bars.front().low, 10);
    EXPECT_EQ(bars.back().end_time, open + 5min);
    const json kl = last_futu_command(*bridge, "GetKL")["get_kl"];
    EXPECT_EQ(kl["kl_type"], "Min1");
    EXPECT_EQ(kl["begin_time"], "2024-01-02");
  }
  const auto empty = start_bridge(futu_script({futu_rule("GetKL", kl_reply(json::array()))}));
  const auto quiet = futu_provider(*empty);
  EXPECT_TRUE(quiet->fetch_execution_probe_bars(hk(), open + 72h, open + 73h).empty());  // a day not cached
  // Start and end must differ, so a window of zero length is an error, unlike a valid window
  // without bars.
  EXPECT_EQ(thrown_text([&] { quiet->fetch_execution_probe_bars(hk(), open, open); }),
            "Runtime error: Futu probe window must satisfy start < end (2024-01-02T01:30:00Z..2024-01-02T01:30:00Z)");
}

}  // namespace futu_history_test
}  // namespace zir::bridge_test
