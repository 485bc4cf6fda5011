// The execution window resolver against in-process fake bridges (TWS and
// Futu): its bounded provider requests, what the prints prove, and the seal
// task over a real bundle store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/live/replay/execution_resolver.h"
#include "app/shell/runtime.h"
#include "replay_fixtures.h"
#include "support/captured_log.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace {

using namespace std::chrono_literals;
using namespace replay_testing;
using json = nlohmann::json;
using quenlor::testing::FakeBridge;

// Most tests script a fake bridge with JSON rules, each pairing a command to match with the
// messages to publish, and connect a real TWS or Futu provider to its ports. The provider is
// wrapped in a resolver, whose coroutines run to completion on the fixture's runtime through run()
// or failure_of(). The checks then look at the window, quote or failure text that came back, and
// often at the commands the bridge received. The last test needs no bridge: it seals a chain of
// revisions into a store in its own temporary folder.
const zir::Ticker kSpy{zir::IbContract{"SPY", 756733, "STK", "ARCA", "USD", std::nullopt}};
const zir::Ticker kTencent{zir::FutuSecurity{zir::FutuMarket::HK, "00700", std::nullopt}};

// The conversion gives an optional that is dereferenced unchecked, so the seconds must lie in the
// range it can represent.
zir::UtcDateTime at_s(std::int64_t seconds) { return *zir::utc_from_unix_seconds(seconds); }

// The commands of one type the fake received, as parsed text forms.
std::vector<json> commands_of(const FakeBridge& bridge, const std::string& type, const char* key = "type") {
  std::vector<json> out;
  for (const auto& command : bridge.commands()) {
    const json text = json::parse(command.command);
    // TWS commands carry their kind under "type" and Futu commands under "type_", which is why the
    // key is a parameter. A command without that key compares as an empty string and is passed
    // over.
    if (text.is_object() && text.value(key, std::string()) == type) out.push_back(text);
  }
  return out;
}

json tick(std::int64_t time, double price, const char* conditions = "@") {
  return {{"reqId", "${req_id}"}, {"time", time}, {"price", price}, {"size", "10"}, {"specialConditions", conditions}};
}

// The rule does not look at the span asked for, so every tick request gets the same prints,
// followed by the end event that closes the reply. Dropping prints outside a piece is left to the
// code under test.
json ticks_rule(const std::vector<json>& ticks) {
  return {{"on", {{"type", "ReqHistoricalTicks"}}},
          {"publish",
           {{{"topic", "ibtws:ticks:historical:${req_id}"},
             {"json", {{"event", "historicalTicksLastBatch"}, {"reqId", "${req_id}"}, {"ticks", ticks}}}},
            {{"topic", "ibtws:ticks:historical:${req_id}"},
             {"json", {{"event", "historicalTicksEnd"}, {"reqId", "${req_id}"}}}}}}};
}

// Matching on what_to_show as well lets one bridge answer BID and ASK requests differently.
json bars_rule(const std::string& what, const json& publish) {
  return {{"on", {{"type", "ReqHistoricalBars"}, {"historical_bars.what_to_show", what}}}, {"publish", publish}};
}

// Futu replies share one topic, so the echoed req_id is what ties a reply to its request. The
// command is matched on "type_", while the reply names its kind under "type".
json futu_ticks_rule(const json& ticks) {
  const json reply = {{"type", "GetTicker"},
                      {"req_id", "${req_id}"},
                      {"ok", true},
                      {"data",
                       {{"retType", 0},
                        {"s2c", {{"security", {{"code", "00700"}, {"market", 1}}}, {"tickerList", ticks}}}}}};
  return {{"on", {{"type_", "GetTicker"}}}, {"publish", json::array({{{"topic", "futu:sync"}, {"json", reply}}})}};
}

// The "time" text is the same for every print and does not agree with the timestamps the tests
// pass in. The tests expect event times to come from "timestamp".
json futu_tick(std::int64_t sequence, double timestamp) {
  return {{"time", "2024-06-10 09:30:00"}, {"sequence", sequence}, {"dir", 1},
          {"price", 320.2},                {"volume", 100},        {"turnover", 1.0},
          {"timestamp", timestamp}};
}

// The acquisition start equals the window's start, so a source has to prove its cover from the
// very first instant of the window.
ReplayExecutionWindowRequest request_over(const zir::Ticker& ticker, zir::UtcDateTime start, zir::UtcDateTime end,
                                          zir::ReplayWindowEvidence evidence = zir::ReplayWindowEvidence::ContinuousTape) {
  ReplayExecutionWindowRequest request;
  request.ticker = ticker;
  request.start = start;
  request.acquisition_start = start;
  request.end = end;
  request.use_rth = false;
  request.interest_ids = {"paper:r1:00000001"};
  request.evidence = evidence;
  return request;
}

class ExecutionResolver : public ::testing::Test {
 protected:
  test_support::ScopedEnv data_url_{"QUENLOR_DATA_URL", std::string("http://127.0.0.1:9")};
  test_support::ScopedEnv account_{"ZIR_TWS_ACCOUNT", std::nullopt};
  test_support::TempFolder cache_;
  // Members are destroyed in reverse order, so the runtime, declared last, goes first, while the
  // cache folder and the environment settings are still in place.
  quenlor::app::AppRuntime runtime_{2, 2};

  std::unique_ptr<FakeBridge> bridge(const std::string& kind, const json& rules) {
    return std::make_unique<FakeBridge>(json{{"bridge", kind}, {"rules", rules}}.dump());
  }
  // The provider is the real one, with its cache in the temporary folder, and just the ports lead
  // to the fake. The fake has to outlive the requests made through this resolver.
  std::shared_ptr<GrafynReplayExecutionResolver> tws(const FakeBridge& fake) {
    auto provider = std::make_shared<zir::TWSDataProvider>(cache_.path() / "tws");
    provider->with_connection("127.0.0.1", fake.pub_port(), fake.cmd_port());
    return GrafynReplayExecutionResolver::tws(provider, runtime_.blocking());
  }
  std::shared_ptr<zir::FutuDataProvider> futu_provider(const FakeBridge& fake) {
    auto provider = std::make_shared<zir::FutuDataProvider>(cache_.path() / "futu");
    provider->with_connection("127.0.0.1", fake.pub_port(), fake.cmd_port());
    return provider;
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }
  // A task that does not throw yields the text "no failure", so a missing error shows up as a
  // plain mismatch in the caller's comparison.
  template <class T>
  std::string failure_of(boost::asio::awaitable<T> task) {
    try {
      (void)runtime_.block_on(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
};

TEST_F(ExecutionResolver, AnEmptyWindowIsRefusedBeforeAnyRequest) {
  const auto fake = bridge("tws", json::array());
  const auto resolver = tws(*fake);
  const zir::UtcDateTime t = instant("2024-03-15T14:00:00Z");
  // A half-open interval with equal ends holds no instant. The empty command list below shows that
  // the check comes before the provider is asked.
  EXPECT_EQ(failure_of(resolver->resolve_window(request_over(kSpy, t, t))),
            "replay execution window must be a valid half-open interval");
  EXPECT_TRUE(fake->commands().empty());
}

TEST_F(ExecutionResolver, TimeAndSalesComeInUtcDayPieces) {
  const std::int64_t base = zir::unix_seconds(instant("2024-03-15T23:30:00Z"));
  // The hour from 23:30 crosses midnight UTC and is split there. The prints fall at 23:40 and
  // 00:10, and the bridge returns both for each of the two requests. Without a filter per piece
  // the window would hold four trades and not two.
  const auto fake = bridge("tws", json::array({ticks_rule({tick(base + 600, 100), tick(base + 2400, 101)})}));
  const auto resolver = tws(*fake);
  const zir::ReplayExecutionWindow window =
      run(resolver->resolve_window(request_over(kSpy, at_s(base), at_s(base + 3600))));
  const std::vector<json> sent = commands_of(*fake, "ReqHistoricalTicks");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["historical_ticks"]["start_date_time"], "20240315-23:30:00");
  EXPECT_EQ(sent[1]["historical_ticks"]["start_date_time"], "20240316-00:00:00");
  ASSERT_EQ(window.trades.size(), 2u);  // each piece keeps its own print
  EXPECT_EQ(window.coverage, zir::ReplayCoverageKind::Covered);
  EXPECT_EQ(window.interest_ids, std::vector<std::string>{"paper:r1:00000001"});
  EXPECT_EQ(window.start_time, at_s(base));
  EXPECT_TRUE(window.bars.empty());
}

TEST_F(ExecutionResolver, OpeningAuctionEvidenceNeedsTheOpeningPrint) {
  const std::int64_t open = zir::unix_seconds(instant("2024-03-15T13:30:00Z"));
  struct Case {
    const char* name;
    const char* conditions;
    zir::ReplayWindowEvidence proven;
    std::size_t prints;
  };
  // The opening print ends the fetch; without one the whole window is kept.
  for (const Case& c : {Case{"an opening cross", "O X", zir::ReplayWindowEvidence::OpeningAuctionPrint, 1},
                        Case{"ordinary prints only", "@", zir::ReplayWindowEvidence::ContinuousTape, 2}}) {
    // Both cases ask for opening auction evidence. With "O X" on the first print the window is
    // proven and ends with that print, so the one five seconds later is not kept. With "@" the
    // evidence falls back to ContinuousTape and both prints stay.
    const auto fake = bridge("tws", json::array({ticks_rule({tick(open, 100, c.conditions), tick(open + 5, 100.5)})}));
    const zir::ReplayExecutionWindow window = run(tws(*fake)->resolve_window(
        request_over(kSpy, at_s(open), at_s(open + 60), zir::ReplayWindowEvidence::OpeningAuctionPrint)));
    EXPECT_EQ(window.evidence, c.proven) << c.name;
    EXPECT_EQ(window.trades.size(), c.prints) << c.name;
  }
  // Without any print the window proves no trade.
  const auto silent = bridge("tws", json::array({ticks_rule({})}));
  const zir::ReplayExecutionWindow none = run(tws(*silent)->resolve_window(request_over(kSpy, at_s(open), at_s(open + 60))));
  // An empty batch with a proper end event is an answer: the window is covered and known to hold
  // no trade. A refused request, as in the next test, is a failure instead.
  EXPECT_EQ(none.coverage, zir::ReplayCoverageKind::NoTrade);
}

TEST_F(ExecutionResolver, AFailedPieceNamesItsSpan) {
  const std::int64_t base = zir::unix_seconds(instant("2024-03-15T14:00:00Z"));
  const auto fake = bridge("tws", json::array({{{"on", {{"type", "ReqHistoricalTicks"}}}, {"ack", "ERR:REFUSED"}}}));
  EXPECT_EQ(failure_of(tws(*fake)->resolve_window(request_over(kSpy, at_s(base), at_s(base + 60)))),
            "failed to acquire bounded IB historical trades for SPY [2024-03-15T14:00:00Z, 2024-03-15T14:01:00Z): "
            "Runtime error: TWS historical tick command rejected by sidecar");
  // This bridge refuses tick requests, so a different text here shows that the paper-book case is
  // turned down for its evidence kind and not by the provider.
  ReplayExecutionWindowRequest settled = request_over(kSpy, at_s(base), at_s(base + 60),
                                                      zir::ReplayWindowEvidence::PaperBookSettled);
  EXPECT_EQ(failure_of(tws(*fake)->resolve_window(settled)),
            "paper-book replay evidence requires a paper venue snapshot");
}

TEST_F(ExecutionResolver, ProbesSpanAtMostOneDayEach) {
  const zir::UtcDateTime start = instant("2024-03-15T13:30:00Z");
  struct Case {
    std::chrono::seconds length;
    std::size_t requests;
  };
  // Exactly 86400 s fits in one request, and a single second more needs a second one. The empty
  // bar list is a valid reply, so neither case fails.
  for (const Case& c : {Case{86400s, 1}, Case{86401s, 2}}) {
    const auto fake = bridge("tws", json::array({bars_rule("TRADES", json::array({{{"topic", "ibtws:hist:${req_id}"}, {"json", json::array()}}}))}));
    const auto bars = run(tws(*fake)->probe_execution_ranges(kSpy, start, start + c.length, false));
    EXPECT_TRUE(bars.empty());
    EXPECT_EQ(commands_of(*fake, "ReqHistoricalBars").size(), c.requests) << c.length.count();
  }
  const auto refused = bridge("tws", json::array({{{"on", {{"type", "ReqHistoricalBars"}}}, {"ack", "ERR:REFUSED"}}}));
  EXPECT_EQ(failure_of(tws(*refused)->probe_execution_ranges(kSpy, start, start + 60s, false)),
            "failed to probe IB OHLC cover for SPY [2024-03-15T13:30:00Z, 2024-03-15T13:31:00Z): "
            "Runtime error: TWS probe bar command rejected by sidecar");
}

TEST_F(ExecutionResolver, AuctionQuotes) {
  // A bid bar of zeros arrives without an error but counts as no bid. Together with the failed ask
  // it leaves neither side, which is the failure expected in the first block.
  const json zero_bid = json::parse(R"([{"Date":"20240315 09:30:00 America/New_York","Open":0,"High":0,"Low":0,
      "Close":0,"Volume":0}])");
  const json ask_bars = json::parse(R"([{"Date":"20240315 09:30:00 America/New_York","Open":101.5,"High":102,
      "Low":101,"Close":101.75,"Volume":0}])");
  const json ask_error = {{"topic", "ibtws:error"},
                          {"json", {{"event", "error"}, {"reqId", "${req_id}"}, {"errorCode", 200},
                                    {"error", "No security definition"}}}};
  const zir::UtcDateTime open = instant("2024-03-15T13:30:00Z");
  ReplayExecutionWindowRequest request = request_over(kSpy, open, open + 1s);
  request.auction = ReplayAuctionBoundary::Opening;
  {
    const auto fake = bridge("tws", {bars_rule("BID", json::array({{{"topic", "ibtws:hist:${req_id}"}, {"json", zero_bid}}})),
                                     bars_rule("ASK", json::array({ask_error}))});
    EXPECT_EQ(failure_of(tws(*fake)->resolve_auction_quote(request)),
              "Runtime error: TWS historical bid and ask are unavailable for SPY [2024-03-15T13:30:00Z, "
              "2024-03-15T13:30:01Z)");
  }
  // The roles are swapped: now the bid request fails and the ask has a bar. One side is enough for
  // a quote, and its price is the bar's open, 101.5, not its close, 101.75.
  const auto fake = bridge("tws", {bars_rule("BID", json::array({ask_error})),
                                   bars_rule("ASK", json::array({{{"topic", "ibtws:hist:${req_id}"}, {"json", ask_bars}}}))});
  EXPECT_EQ(run(tws(*fake)->resolve_auction_quote(request)), (ReplayAuctionQuote{std::nullopt, 101.5}));
  // Without an auction boundary the same bridge gives no quote at all, and this is an empty result
  // and not an error.
  request.auction.reset();
  EXPECT_EQ(run(tws(*fake)->resolve_auction_quote(request)), std::nullopt);
}

TEST_F(ExecutionResolver, ARecentFutuCacheMustProveTheWindow) {
  const double first = 1718000000.0;
  // The three prints lie at 0, 30 and 60 s. The last one proves that the cache reaches the
  // window's end, but a half-open window of 60 s leaves it out, so two trades remain.
  const auto fake = bridge("futu", json::array({futu_ticks_rule({futu_tick(1, first), futu_tick(2, first + 30), futu_tick(3, first + 60)})}));
  const auto resolver = GrafynReplayExecutionResolver::futu_recent_ticker(futu_provider(*fake), runtime_.blocking());
  const zir::UtcDateTime earliest = at_s(1718000000);
  // The cache starts exactly at the acquisition start and ends exactly at
  // the end: it proves the window, and the print at the end lies outside.
  const zir::ReplayExecutionWindow window = run(resolver->resolve_window(request_over(kTencent, earliest, earliest + 60s)));
  ASSERT_EQ(window.trades.size(), 2u);
  EXPECT_EQ(window.trades.back().event_time, earliest + 30s);
  // One nanosecond earlier and the cache no longer reaches back far enough.
  ReplayExecutionWindowRequest early = request_over(kTencent, earliest - 1ns, earliest + 60s);
  EXPECT_EQ(failure_of(resolver->resolve_window(early)),
            "recent Futu ticker cache does not prove complete coverage for HK.00700 [2024-06-10T06:13:19.999999999Z, "
            "2024-06-10T06:14:20Z)");
  // Both windows asked the bridge, the failing one included: cover is judged on the prints fetched
  // for each call.
  EXPECT_EQ(commands_of(*fake, "GetTicker", "type_").size(), 2u);
  // For probes and auction quotes this source answers with an empty result and does not fail, so
  // callers must not take an empty list as proof that nothing traded.
  EXPECT_TRUE(run(resolver->probe_execution_ranges(kTencent, earliest, earliest + 60s, false)).empty());
  EXPECT_EQ(run(resolver->resolve_auction_quote(request_over(kTencent, earliest, earliest + 1s))), std::nullopt);
}

TEST_F(ExecutionResolver, FutuMinuteBarsServeProbesOnly) {
  const zir::UtcDateTime open = instant("2024-01-02T01:30:00Z");
  json minutes = json::array();
  for (int i = 0; i < 5; ++i) {
    minutes.push_back({{"open_price", 10}, {"high_price", 11}, {"low_price", 9}, {"close_price", 10.5},
                       {"volume", 100}, {"timestamp", zir::unix_seconds(open) + 60LL * i}});
  }
  const json reply = {{"type", "GetKl"}, {"req_id", "${req_id}"}, {"ok", true},
                      {"data", {{"ret_type", 0}, {"ret_msg", nullptr}, {"err_code", nullptr}, {"s2c", {{"kl_list", minutes}}}}}};
  // The command is spelled "GetKL" and the reply "GetKl". The two sides differ in case, and the
  // rule has to keep both as they are.
  const auto fake = bridge("futu", json::array({{{"on", {{"type_", "GetKL"}}}, {"publish", json::array({{{"topic", "futu:sync"}, {"json", reply}}})}}}));
  const auto resolver = GrafynReplayExecutionResolver::futu_intraday_bars(futu_provider(*fake), runtime_.blocking());
  // The bridge returns all five minute bars, and the two-minute range keeps two of them.
  EXPECT_EQ(run(resolver->probe_execution_ranges(kTencent, open + 60s, open + 180s, false)).size(), 2u);
  EXPECT_EQ(failure_of(resolver->resolve_window(request_over(kTencent, open, open + 60s))),
            "Futu intraday-bar replay has no historical Time & Sales for HK.00700 [2024-01-02T01:30:00Z, "
            "2024-01-02T01:31:00Z); this window must resolve from probe bars");
}

TEST_F(ExecutionResolver, EachSourceGetsItsVariant) {
  auto tws_provider = std::make_shared<zir::TWSDataProvider>(cache_.path() / "tws");
  auto futu = std::make_shared<zir::FutuDataProvider>(cache_.path() / "futu");
  const auto variant = [&](ReplayDatasetSource source, std::shared_ptr<zir::DataProvider> provider)
      -> std::optional<GrafynReplayExecutionResolver::Variant> {
    // A source that the provider cannot serve yields a null resolver, which the lambda turns into
    // nullopt. This covers a source without a resolver, a provider of the wrong type and a null
    // provider. No bridge runs here, because choosing the variant sends nothing.
    const auto made = make_replay_execution_resolver(source, std::move(provider), runtime_.blocking());
    if (!made) return std::nullopt;
    return dynamic_cast<const GrafynReplayExecutionResolver&>(*made).variant();
  };
  using V = GrafynReplayExecutionResolver::Variant;
  EXPECT_EQ(variant(ReplayDatasetSource::IbHistoricalTrades, tws_provider), V::Tws);
  EXPECT_EQ(variant(ReplayDatasetSource::IbHistoricalBars, tws_provider), V::Tws);
  EXPECT_EQ(variant(ReplayDatasetSource::FutuRecentTickerCache, futu), V::FutuRecentTicker);
  EXPECT_EQ(variant(ReplayDatasetSource::FutuHistoricalMinuteBars, futu), V::FutuIntradayBars);
  EXPECT_EQ(variant(ReplayDatasetSource::FutuCapturedTicker, futu), std::nullopt);
  EXPECT_EQ(variant(ReplayDatasetSource::IbHistoricalTrades, futu), std::nullopt);
  EXPECT_EQ(variant(ReplayDatasetSource::IbHistoricalTrades, nullptr), std::nullopt);
}

// ---- the seal task

zir::ReplayBundleDraft root_draft() {
  zir::ReplayBundleDraft draft;
  draft.dataset_id = "seal-ds";
  draft.dataset_hash = "00ff";
  draft.acquired_at = instant("2024-03-06T00:00:00Z");
  draft.symbols = {kSpy};
  draft.timezone = "America/New_York";
  draft.start_session = date("2024-03-04");
  draft.end_session = date("2024-03-04");
  draft.rth_only = true;
  draft.adjustment_mode = "split";
  zir::SourceBarEvent bar;
  bar.ticker = kSpy;
  bar.start_time = instant("2024-03-04T14:30:00Z");
  bar.duration_secs = 300;
  bar.bar = zir::Bar{100, 101, 99, 100.5, 10, bar.start_time};
  bar.is_complete = true;
  draft.source_bars = {bar};
  return draft;
}

// Windows of one span and coverage are one window to the store: each here
// has its own minute.
zir::ReplayExecutionWindow window_at(std::string id, int minute) {
  // The window has no trades and says NoTrade, so its content agrees with its coverage. The id is
  // moved in as the single interest.
  zir::ReplayExecutionWindow w;
  w.ticker = kSpy;
  w.start_time = instant("2024-03-04T14:30:00Z") + std::chrono::minutes(minute);
  w.end_time = w.start_time + std::chrono::minutes(1);
  w.interest_ids = {std::move(id)};
  w.coverage = zir::ReplayCoverageKind::NoTrade;
  return w;
}

TEST_F(ExecutionResolver, TheSealTaskAddsARevisionAndRetiresTheOneItReplaces) {
  const test_support::TempFolder root;
  const zir::ReplayBundleStore store(root.path());
  const zir::ReplaySealedBundle first = store.seal_revision(root_draft());
  // The child draft carries the windows of its parent plus the new ones, and the parent's manifest
  // is passed beside it to name the revision being replaced.
  const zir::ReplaySealedBundle second =
      run(run_replay_seal_task(runtime_.blocking(), root.path(),
                               first.child_draft_with_execution_windows(instant("2024-03-06T01:00:00Z"), {window_at("a", 0)}),
                               first.manifest));
  EXPECT_EQ(second.manifest.revision.number, 2u);
  EXPECT_EQ(second.execution_windows.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(first.dir)) << "the first revision of a chain stays";
  const zir::ReplaySealedBundle third =
      run(run_replay_seal_task(runtime_.blocking(), root.path(),
                               second.child_draft_with_execution_windows(instant("2024-03-06T02:00:00Z"), {window_at("b", 1)}),
                               second.manifest));
  EXPECT_EQ(third.execution_windows.size(), 2u);
  // Sealing the third revision removes the folder of the second, whose window lives on in the
  // third: one window became two. Code that holds a sealed bundle must therefore not count on its
  // folder once a child has been sealed.
  EXPECT_FALSE(std::filesystem::exists(second.dir));
  // Reading the revision back by its hash must equal the bundle that the task returned, so nothing
  // in the result exists in memory alone.
  EXPECT_EQ(store.read_revision(third.manifest.revision_hash), third);

  zir::ReplayBundleDraft empty_identity = third.child_draft_with_execution_windows(instant("2024-03-06T03:00:00Z"), {});
  // Clearing the id makes the draft invalid, and the store's refusal has to come out of the task
  // as a thrown error with its text kept.
  empty_identity.dataset_id.clear();
  EXPECT_EQ(failure_of(run_replay_seal_task(runtime_.blocking(), root.path(), empty_identity, third.manifest)),
            "Runtime error: replay bundle draft requires non-empty dataset identity");
}

}  // namespace
