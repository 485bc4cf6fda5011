// TWS bar history against the in-process fake bridge and a temporary cache:
// the cache before the bridge, chunks under the outstanding limit, stalled
// and failed chunks, the merge with cached bars, one fetch per series,
// cancellation, and the pacing grants of a fetch that fails.
#include <gtest/gtest.h>

#include <thread>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_history_fetch.h"
#include "zir/bridge/tws/tws_link.h"

namespace zir::bridge_test {
namespace {

// Open equals the close, and high and low lie one above and one below it, so a close of 10 gives
// 10, 11, 9, 10. The tests can then tell bars apart by their close alone.
json bar(const std::string& date, double close, std::int64_t volume = 100) {
  return {{"Date", date}, {"Open", close}, {"High", close + 1}, {"Low", close - 1}, {"Close", close}, {"Volume", volume}};
}

// A rule answering bar requests with `bars` on the request's own topic.
json bars_rule(const json& bars, std::int64_t delay_ms = 0, std::optional<std::int64_t> times = std::nullopt) {
  // The bridge fills in ${req_id} from the command it answers, so one rule can serve several
  // chunks and each reply still reaches the chunk that asked. The extra braces under publish make
  // a list holding one message.
  json rule = {{"on", {{"type", "ReqHistoricalBars"}}},
               {"publish", {{{"topic", "ibtws:hist:${req_id}"}, {"json", bars}, {"delay_ms", delay_ms}}}}};
  // A limited rule stops answering after that many commands. Later ones fall to the next matching
  // rule, or get no bars if there is none.
  if (times) rule["times"] = *times;
  return rule;
}

// Order matters: the tests put a rule limited by times before a general one, so the first command
// meets the special reply and the rest the general one.
json script(std::vector<json> rules) { return {{"bridge", "tws"}, {"rules", rules}}; }

DataRequest request_for(BarSize size, UtcDateTime start, UtcDateTime end) {
  DataRequest request;
  request.ticker = stock("AAPL");
  request.bar_size = size;
  request.start_date = start;
  request.end_date = end;
  return request;
}

std::vector<double> closes(const TickerData& data) {
  const std::vector<double> values = data.close.to_f64_vector();
  return values;
}

std::vector<std::int64_t> times(const TickerData& data) { return data.dates.to_i64_vector(); }

// Takes UTC, while the scripted bars carry US/Eastern times, so expected hours must be converted
// by hand.
std::int64_t unix_of(int y, unsigned m, unsigned d, unsigned h = 0, unsigned min = 0) {
  return unix_seconds(make_utc(y, m, d, h, min));
}

// The empty subclass gives these tests their own suite name while they share the fixture's
// temporary cache_.
class TwsHistory : public BridgeTest {};

TEST_F(TwsHistory, ThreeChunksWithTwoOutstanding) {
  // 5-minute bars over 100 days: 17 D, 6 W, 6 W. Each reply comes 400 ms
  // after its acknowledgement.
  const auto bridge = start_bridge(script({bars_rule(json::array({bar("20230315 09:30:00 US/Eastern", 10),
                                                                  bar("20230315 09:30:00 US/Eastern", 11),
                                                                  bar("20220101 09:30:00 US/Eastern", 12)}),
                                                     400)}));
  const auto provider = connected_provider(*bridge);
  // 1 January to 11 April is 100 days. Two chunks of 6 weeks cover the last 84, and the remaining
  // 16 are asked for as 17 D.
  const DataRequest request = request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 1), make_utc(2023, 4, 11));
  // Each of the three chunks brings the same three bars, so the merge sees six for one second and
  // three from 2022. On 15 March 2023 daylight saving time already applies, so 09:30 US/Eastern is
  // 13:30 UTC.
  const SharedTickerData data = provider->get_ticker_data(request);
  // One bar per second (the first of the repeats), none outside the window.
  EXPECT_EQ(times(*data), (std::vector<std::int64_t>{unix_of(2023, 3, 15, 13, 30)}));
  EXPECT_EQ(closes(*data), std::vector<double>{10});
  const std::vector<quenlor::testing::FakeBridgeCommand> commands = bridge->commands();
  ASSERT_EQ(commands.size(), 3u);
  // The limits 300 and 350 sit just under the 400 ms reply delay. They leave room for timing
  // jitter and still tell a chunk sent at once from one that waited for a free slot.
  EXPECT_LT(commands[1].at_ms - commands[0].at_ms, 300);   // the first two at once
  EXPECT_GE(commands[2].at_ms - commands[0].at_ms, 350);  // the third after a reply
  const std::vector<json> log = command_log(*bridge);
  // Chunks are sent oldest first: the short one opens the window and the last one ends exactly
  // where the request ends.
  EXPECT_EQ(log[0]["historical_bars"]["duration"], "17 D");
  EXPECT_EQ(log[1]["historical_bars"]["duration"], "6 W");
  EXPECT_EQ(log[2]["historical_bars"]["duration"], "6 W");
  EXPECT_EQ(log[2]["historical_bars"]["end_date_time"], "20230411-00:00:00");
  EXPECT_EQ(log[1]["req_id"].get<std::int64_t>(), log[0]["req_id"].get<std::int64_t>() + 1);

  // Later calls are answered by the cache, also without a bridge.
  TWSDataProvider offline(cache_.path());
  // This provider shares only the cache path and was never connected, so a miss would throw here
  // instead of fetching.
  EXPECT_EQ(times(*offline.get_ticker_data(request)), times(*data));
  EXPECT_TRUE(offline.has_ticker_data(request.ticker, BarSize::Kind::Minute5));
  EXPECT_EQ(bridge->commands().size(), 3u);
}

TEST_F(TwsHistory, AMissWhileDisconnectedSaysWhatWasAsked) {
  TWSDataProvider provider(cache_.path());
  const std::optional<InterpreterError> error = thrown_error([&] {
    provider.get_ticker_data(request_for(BarSize::Kind::Minute5, make_utc(2024, 1, 15), make_utc(2024, 1, 19, 23)));
  });
  ASSERT_TRUE(error.has_value());
  // get_if returns null when the error is of another kind, so the pointer has to be asserted
  // before it is read.
  const auto* transient = error->get_if<InterpreterError::TransientData>();
  ASSERT_NE(transient, nullptr);
  EXPECT_EQ(transient->kind, TransientDataErrorKind::Connection);
  EXPECT_EQ(transient->message,
            "TWS not connected and no cached data found for AAPL (5 mins bars, 2024-01-15 to 2024-01-19)");
}

TEST_F(TwsHistory, OneSilentChunkOfFiveCachesNothing) {
  ScopedEnv quick("ZIR_TWS_SYNC_TIMEOUT_MS", std::string("1"));  // the wait is then the 15 s floor
  // The rule answers four of the five commands. The fifth gets no bars and no error, so only the
  // timeout can end its wait, and the test takes about 15 seconds.
  const auto bridge = start_bridge(script({bars_rule(json::array({bar("20230301 09:30:00 US/Eastern", 10)}), 0, 4)}));
  const auto provider = connected_provider(*bridge);
  // 1-minute bars over 40 days: five chunks.
  const DataRequest request = request_for(BarSize::Kind::Minute1, make_utc(2023, 2, 1), make_utc(2023, 3, 13));
  const std::optional<InterpreterError> error = thrown_error([&] { provider->get_ticker_data(request); });
  ASSERT_TRUE(error.has_value());
  const auto* transient = error->get_if<InterpreterError::TransientData>();
  ASSERT_NE(transient, nullptr);
  EXPECT_EQ(transient->kind, TransientDataErrorKind::Timeout);
  EXPECT_EQ(transient->message,
            "TWS historical fetch for AAPL is incomplete: 1 of 5 request(s) got no reply within 15s. IB may be "
            "throttling or still serving an earlier session's requests; retry later, or set ZIR_TWS_HIST_MODE=seq "
            "and raise ZIR_TWS_SYNC_TIMEOUT_MS (e.g. 300000).");
  // The bars of the four answered chunks are dropped too. Had they been stored, a later call could
  // take a window with a hole in it for a complete one.
  EXPECT_FALSE(provider->has_ticker_data(request.ticker, BarSize::Kind::Minute1));
  EXPECT_EQ(bridge->commands().size(), 5u);
}

TEST_F(TwsHistory, ACachedBarWinsOverAFetchedBarOfTheSameSecond) {
  // The second reply repeats 15:55 with a close of 999, a value that would show up in the result
  // if fetched bars replaced cached ones.
  const auto bridge = start_bridge(script(
      {bars_rule(json::array({bar("20230109 09:30:00 US/Eastern", 100), bar("20230109 15:55:00 US/Eastern", 101)}), 0,
                 1),
       bars_rule(json::array({bar("20230109 15:55:00 US/Eastern", 999), bar("20230110 09:30:00 US/Eastern", 102)}))}));
  const auto provider = connected_provider(*bridge);
  provider->get_ticker_data(request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 9), make_utc(2023, 1, 10)));
  // The window grows by one day at its end. The merge keeps 100 and 101 from the cache, drops the
  // 999 and adds 102 from the new day.
  const SharedTickerData wider =
      provider->get_ticker_data(request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 9), make_utc(2023, 1, 11)));
  EXPECT_EQ(closes(*wider), (std::vector<double>{100, 101, 102}));
  // Only the uncovered tail was asked for.
  const std::vector<json> log = command_log(*bridge);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["historical_bars"]["duration"], "2 D");
  EXPECT_EQ(log[1]["historical_bars"]["end_date_time"], "20230111-00:00:00");
}

TEST_F(TwsHistory, AWindowEndingInAFractionOfASecondIsCachedAsAsked) {
  const auto bridge = start_bridge(script({bars_rule(json::array({bar("20230109 09:30:00 US/Eastern", 100)}))}));
  const auto provider = connected_provider(*bridge);
  // A whole day as the command line asks for it: up to its last nanosecond.
  const DataRequest day = request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 9),
                                      make_utc(2023, 1, 10) - std::chrono::nanoseconds(1));
  // The window ends at 23:59:59.999999999. If the cache recorded its coverage only to the whole
  // second, the same request would reach past it and the offline call below would fail as a miss.
  provider->get_ticker_data(day);
  TWSDataProvider offline(cache_.path());
  EXPECT_EQ(closes(*offline.get_ticker_data(day)), std::vector<double>{100});
  EXPECT_EQ(bridge->commands().size(), 1u);
}

TEST_F(TwsHistory, ConcurrentRequestsForOneSeriesSendOneSetOfCommands) {
  // The 300 ms delay keeps the first fetch open long enough for the second thread to arrive while
  // it is still running.
  const auto bridge =
      start_bridge(script({bars_rule(json::array({bar("20230109 09:30:00 US/Eastern", 100)}), 300)}));
  const auto provider = connected_provider(*bridge);
  const DataRequest request = request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 9), make_utc(2023, 1, 10));
  std::vector<double> first;
  std::vector<double> second;
  // Each thread writes only its own vector, and both are read only after the joins, so no lock is
  // needed.
  std::jthread a([&] { first = closes(*provider->get_ticker_data(request)); });
  std::jthread b([&] { second = closes(*provider->get_ticker_data(request)); });
  a.join();
  b.join();
  EXPECT_EQ(first, std::vector<double>{100});
  EXPECT_EQ(second, std::vector<double>{100});
  // The second caller waits for the series and then finds the bars in the cache. The count is also
  // one if the threads happen not to overlap.
  EXPECT_EQ(bridge->commands().size(), 1u);
}

TEST_F(TwsHistory, CancellationBeforeTheCallAndWhileWaitingForTheSeries) {
  const auto bridge =
      start_bridge(script({bars_rule(json::array({bar("20230109 09:30:00 US/Eastern", 100)}), 2000)}));
  const auto provider = connected_provider(*bridge);
  const DataRequest request = request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 9), make_utc(2023, 1, 10));
  // With the flag already true, the call has to throw before it waits for anything.
  auto set = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(thrown_text([&] {
              TWSDataProvider::with_historical_cancellation(set, [&] { return provider->get_ticker_data(request); });
            }),
            "Historical data preparation cancelled");

  // As a jthread it joins when the test returns, also after a failed assertion, so the provider
  // and bridge declared above it outlive the fetch.
  std::jthread holder([&] { provider->get_ticker_data(request); });  // holds the series for about 2 s
  // Once the command has arrived, the holder is known to own the series. Without this wait the
  // call below might become the fetching one, and the test would no longer cover waiting for
  // another caller.
  ASSERT_TRUE(bridge->wait_for_commands(1));
  auto later = std::make_shared<std::atomic<bool>>(false);
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    later->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(thrown_text([&] {
              TWSDataProvider::with_historical_cancellation(later, [&] { return provider->get_ticker_data(request); });
            }),
            "Historical data preparation cancelled");
  // The holder's reply takes 2000 ms, so finishing within 1500 ms shows that the flag, set after
  // about 200 ms, ended the wait and not the release of the series.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(TwsHistory, ABrokerErrorFailsTheFetchWithItsClass) {
  // Errors arrive on one topic common to all requests, and reqId ties this one to its chunk. With
  // times at 1, one chunk of three fails and the other two get bars.
  const json pacing = {{"on", {{"type", "ReqHistoricalBars"}}},
                       {"times", 1},
                       {"publish",
                        {{{"topic", "ibtws:error"},
                          {"json",
                           {{"reqId", "${req_id}"},
                            {"errorCode", 162},
                            {"error", "Historical Market Data Service error message:Pacing violation"}}}}}}};
  const auto bridge = start_bridge(script({pacing, bars_rule(json::array({bar("20230315 09:30:00 US/Eastern", 1)}))}));
  const auto provider = connected_provider(*bridge);
  const std::optional<InterpreterError> error = thrown_error([&] {
    provider->get_ticker_data(request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 1), make_utc(2023, 4, 11)));
  });
  ASSERT_TRUE(error.has_value());
  // The class in brackets comes from the message text and not from the code alone: the next test
  // sends the same code 162 with another text, and there the fetch succeeds.
  EXPECT_EQ(error->text(),
            "Historical data temporarily unavailable (Pacing): TWS historical request failed: Historical Market Data "
            "Service error message:Pacing violation (error 162)");
  EXPECT_EQ(bridge->commands().size(), 3u);  // the other chunks still ran
}

TEST_F(TwsHistory, AChunkWithNoDataCompletesEmpty) {
  const json none = {{"on", {{"type", "ReqHistoricalBars"}}},
                     {"times", 1},
                     {"publish",
                      {{{"topic", "ibtws:error"},
                        {"json", {{"reqId", "${req_id}"}, {"errorCode", 162}, {"error", "HMDS query returned no data"}}}}}}};
  const auto bridge = start_bridge(script({none, bars_rule(json::array({bar("20230315 09:30:00 US/Eastern", 7)}))}));
  const auto provider = connected_provider(*bridge);
  // One chunk ends empty and the other two both bring the bar with close 7, which the merge
  // reduces to one.
  const SharedTickerData data =
      provider->get_ticker_data(request_for(BarSize::Kind::Minute5, make_utc(2023, 1, 1), make_utc(2023, 4, 11)));
  EXPECT_EQ(closes(*data), std::vector<double>{7});
}

TEST_F(TwsHistory, NothingInTheWindowIsAnError) {
  const auto bridge = start_bridge(script({bars_rule(json::array())}));
  const auto provider = connected_provider(*bridge);
  // An empty chunk is accepted beside others that have bars, but when the whole window stays empty
  // the call throws rather than returning data without rows.
  EXPECT_EQ(thrown_text([&] {
              provider->get_ticker_data(request_for(BarSize::Kind::Daily, make_utc(2023, 1, 9), make_utc(2023, 1, 13)));
            }),
            "Runtime error: TWS returned no bars");
}

TEST_F(TwsHistory, AFailingFetchGivesEveryPacingGrantBack) {
  // The first command is accepted but never gets bars, and the second is refused. The fetch
  // therefore fails while one chunk is still open.
  const auto bridge = start_bridge(
      script({{{"on", {{"type", "ReqHistoricalBars"}}}, {"times", 1}}, {{"on", {{"type", "ReqHistoricalBars"}}}, {"ack", "ERR:INVALID_CMD"}}}));
  const auto pacing = SharedHistPacing::create();
  HistFetchJob job;
  job.endpoint = TwsEndpoint{"127.0.0.1", bridge->pub_port(), bridge->cmd_port()};
  // Each id is also written into its command by the loop below. Replies are matched by id, so the
  // list and the commands must agree.
  job.req_ids = {900000101, 900000102};
  const DataRequest request = request_for(BarSize::Kind::Daily, make_utc(2023, 1, 9), make_utc(2023, 1, 13));
  for (const std::int32_t id : job.req_ids) {
    job.commands.push_back(build_historical_bars_msg(request, TwsHistoricalChunk{{}, request.end_date}, id));
  }
  // Two slots let the second command go out while the first is still unanswered. With one slot the
  // refusal would not be reached while the first chunk waits.
  job.max_inflight = 2;
  job.pacing_key = "AAPL";
  job.pacing = pacing;
  job.label = "AAPL";
  EXPECT_EQ(thrown_text([&] { fetch_historical_correlated(job); }), "Runtime error: TWS command rejected by sidecar");
  // Both grants must be back, that of the refused chunk and that of the open one. The pacing
  // object outlives the job, so a grant left behind would still count as in flight.
  EXPECT_EQ(pacing->in_flight(), 0u);
}

TEST(TwsMerge, FetchedBarsWithTheCachedPrefix) {
  // In January 09:30 US/Eastern is 14:30 UTC, so this cached bar falls on the same second as the
  // fetched bar with close 2.
  const std::vector<CachedBar> prefix = {{make_utc(2024, 1, 15, 14, 30), 1, 1, 1, 1, 1}};
  const std::vector<OHLCVItem> fetched = {{"20240115 09:35:00 US/Eastern", 3, 3, 3, 3, 3},
                                          {"20240115 09:30:00 US/Eastern", 2, 2, 2, 2, 2},
                                          {"20240115 09:35:00 US/Eastern", 4, 4, 4, 4, 4},
                                          {"20240116 09:30:00 US/Eastern", 5, 5, 5, 5, 5}};
  // The fetched bars come out of order and the result is sorted by time: 09:30, then 09:35. The
  // bar of 16 January lies past the end of the window and is dropped.
  const std::vector<CachedBar> merged =
      merge_fetched_bars(prefix, fetched, make_utc(2024, 1, 15), make_utc(2024, 1, 15, 23, 59));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].close, 1);  // the cached bar of that second
  EXPECT_EQ(merged[1].close, 3);  // the first fetched of its second
  // An unreadable date fails the whole merge instead of being skipped, so a damaged reply cannot
  // pass as a shorter history.
  EXPECT_EQ(thrown_text([&] { merge_fetched_bars({}, {{"bad", 1, 1, 1, 1, 1}}, {}, {}); }),
            "Runtime error: Failed to parse daily date: premature end of input");
}

}  // namespace
}  // namespace zir::bridge_test
