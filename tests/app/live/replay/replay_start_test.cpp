// The replay start's rules: the parameters normalised into a child request
// with their refusals, the dataset id of a run, the loss limit, the
// live-trading guards, the repair of an always-true symbol selector, the
// chart's provider, the collateral frozen into the seed; the parent checks
// over the registry; and the execution settings a child trades under.
#include <gtest/gtest.h>

#include "app/live/monitor/grafyn_chart.h"
#include "app/live/replay/execution_config.h"
#include "app/live/replay/replay_start.h"
#include "replay_session_fixtures.h"
#include "support/captured_log.h"

namespace replay_start_test {

using namespace replay_session_testing;

// Stands for the latest completed session that every build() passes in. The range check measures
// against it, so a start of 2024-03-09 without an end is refused below.
const zir::TradingDate kLatest = date("2024-03-08");

// Reading is a stage of its own that can fail before a request is built: a missing provider or a
// body that is not an object is refused here, with the reader's own messages.
LiveReplayStartParams params(const char* json) {
  return read_live_replay_start_params(nlohmann::ordered_json::parse(json));
}

// The fixed clock value of 1700000000123 ms becomes the suffix of the child's run id, so the
// expected id can be written out as a constant. A throw from reading the JSON and one from
// building the request both leave through this helper.
ReplayChildSessionRequest build(const char* json, std::string run_id = "chart-1") {
  return build_replay_child_request(run_id, params(json), kLatest, 1700000000123);
}

TEST(ReplayStartRequest, NormalisesTheParameters) {
  // Just the three fields that the other rows also carry are given here, which shows what the
  // request falls back to: the end session equals the start, and the speed is Max.
  const auto plain = build(R"({"provider":"tws","startSession":"2024-03-04","allocatedCapital":1000})");
  EXPECT_EQ(plain.parent_run_id, "chart-1");
  EXPECT_EQ(plain.child_run_id, "chart-1-replay-1700000000123");
  EXPECT_EQ(plain.dataset_id, "grafyn-chart-1");
  EXPECT_EQ(plain.end_session, plain.start_session) << "one session without endSession";
  EXPECT_EQ(plain.speed, ReplaySpeed::Max);

  // What a parameter set must turn into. Provider and broker are held apart because a request may
  // name them separately, as the futu row with a tws broker does.
  struct Case {
    const char* json;
    ReplayProvider provider;
    ReplayProvider broker;
    ReplayDatasetSource source;
    ReplayFidelity fidelity;
  };
  // Words are matched without regard to case, and several of them depend on the provider or
  // source. Without a broker, the broker follows the provider. A blank providerSource beside
  // historical_bars ends at the same trade ticks as the row with no source. With futu, minute_bars
  // as a fidelity becomes IntradayBars, while the refusals below show the same word rejected for
  // ib_historical_bars.
  const std::vector<Case> cases = {
      {R"({"provider":"tws","providerSource":" ","source":"historical_bars","startSession":"2024-03-04","allocatedCapital":1})",
       ReplayProvider::Tws, ReplayProvider::Tws, ReplayDatasetSource::IbHistoricalTrades, ReplayFidelity::TradeTicks},
      {R"({"provider":"IB","startSession":"2024-03-04","allocatedCapital":1})", ReplayProvider::Tws,
       ReplayProvider::Tws, ReplayDatasetSource::IbHistoricalTrades, ReplayFidelity::TradeTicks},
      {R"({"provider":"futu","source":"minute_bars","fidelity":"MINUTE_BARS","startSession":"2024-03-04","allocatedCapital":1})",
       ReplayProvider::Futu, ReplayProvider::Futu, ReplayDatasetSource::FutuHistoricalMinuteBars,
       ReplayFidelity::IntradayBars},
      {R"({"provider":"futu","dataProvider":" ","broker":"tws","startSession":"2024-03-04","allocatedCapital":1})",
       ReplayProvider::Futu, ReplayProvider::Tws, ReplayDatasetSource::FutuCapturedTicker, ReplayFidelity::TradeTicks},
      {R"({"provider":"tws","source":"intraday_bars","speed":"X10","startSession":"2024-03-04","allocatedCapital":1})",
       ReplayProvider::Tws, ReplayProvider::Tws, ReplayDatasetSource::IbHistoricalBars, ReplayFidelity::IntradayBars},
  };
  for (const Case& c : cases) {
    const auto request = build(c.json);
    EXPECT_EQ(request.provider, c.provider) << c.json;
    EXPECT_EQ(request.broker, c.broker) << c.json;
    EXPECT_EQ(request.source, c.source) << c.json;
    EXPECT_EQ(request.fidelity, c.fidelity) << c.json;
    // The row that asks for X10 is accepted but still comes out as Max; x2 is refused in the next
    // test.
    EXPECT_EQ(request.speed, ReplaySpeed::Max) << c.json;
  }
  // The two raw strings join into one JSON document. The switches sit inside dataSourceConfig, one
  // spelled in snake case and one in camel case, and the text "yes" leaves its switch off.
  const auto timed = build(
      R"({"provider":"tws","startSession":"2024-03-04","endSession":"2024-03-05","allocatedCapital":1,)"
      R"("dataSourceConfig":{"honor_script_trade_timing":true,"allowEstimatedSameDayMoc":"yes"}})");
  EXPECT_TRUE(timed.honor_script_trade_timing);
  EXPECT_FALSE(timed.allow_estimated_same_day_moc) << "only a JSON boolean counts";
  EXPECT_EQ(zir::to_string(timed.end_session), "2024-03-05");
}

TEST(ReplayStartRequest, Refusals) {
  // The messages are compared whole, so the form of the echoed value counts too: Ticks comes back
  // in lower case, while a bad date is quoted as it was given. A blank speedRequested wins over a
  // valid speed and is reported as an empty word. captured_ticker is first understood as
  // FutuCapturedTicker and then refused for tws. The start of 2024-03-09 has no end, so the end
  // takes the same date, and the message speaks of end_session.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"provider":"ibkr","startSession":"2024-03-04","allocatedCapital":1})", "unsupported replay provider ibkr"},
      {R"({"provider":"tws","source":"Ticks","startSession":"2024-03-04","allocatedCapital":1})",
       "unsupported replay source ticks"},
      {R"({"provider":"tws","fidelity":"best","startSession":"2024-03-04","allocatedCapital":1})",
       "unsupported replay fidelity best"},
      {R"({"provider":"tws","source":"ib_historical_bars","fidelity":"minute_bars","startSession":"2024-03-04","allocatedCapital":1})",
       "replay source IbHistoricalBars does not support fidelity MinuteBars"},
      {R"({"provider":"tws","speedRequested":" ","speed":"max","startSession":"2024-03-04","allocatedCapital":1})",
       "unsupported replay speed "},
      {R"({"provider":"tws","speed":"x2","startSession":"2024-03-04","allocatedCapital":1})", "unsupported replay speed x2"},
      {R"({"provider":"tws","startSession":"2024-02-30","allocatedCapital":1})",
       "invalid startSession \"2024-02-30\": input is out of range"},
      {R"({"provider":"tws","startSession":"2024-03-04","endSession":"x","allocatedCapital":1})",
       "invalid endSession \"x\": input contains invalid characters"},
      {R"({"provider":"tws","startSession":"2024-03-05","endSession":"2024-03-04","allocatedCapital":1})",
       "replay end_session 2024-03-04 precedes start_session 2024-03-05"},
      {R"({"provider":"tws","startSession":"2024-03-09","allocatedCapital":1})",
       "replay range end_session 2024-03-09 exceeds latest completed session 2024-03-08"},
      {R"({"provider":"tws","startSession":"2024-03-04","allocatedCapital":0})",
       "replay initial_capital must be finite and > 0, got 0"},
      {R"({"provider":"tws","source":"captured_ticker","startSession":"2024-03-04","allocatedCapital":1})",
       "replay provider Tws does not support source FutuCapturedTicker"},
      {R"({"provider":"tws","startSession":"2024-03-04","allocatedCapital":1,"allowLive":true})",
       "live replay start forbids allowLive/allowLiveOrders"},
      {R"({"provider":"tws","startSession":"2024-03-04","allocatedCapital":1,"executionMode":""})",
       "live replay start forbids overriding executionMode away from PaperLive"},
      {R"({"provider":"tws","startSession":"2024-03-04","allocatedCapital":1,"dataSourceConfig":{"tradeAccount":"DU1"}})",
       "live replay start forbids broker account selection"},
  };
  // The lambda covers both reading and building, so a row passes whichever stage refuses it, as
  // long as the text matches.
  for (const auto& [json, expected] : cases) EXPECT_EQ(failure([&] { (void)build(json); }), expected) << json;
  // A run id of one space counts as missing, although the JSON beside it is valid.
  EXPECT_EQ(failure([&] { (void)build(R"({"provider":"tws","startSession":"2024-03-04","allocatedCapital":1})", " "); }),
            "runId is required");
  // These two fail while the parameters are read, so build_replay_child_request is not involved.
  EXPECT_EQ(failure([] { (void)params(R"({"startSession":"2024-03-04","allocatedCapital":1})"); }),
            "missing field `provider`");
  // Just a part of the message is looked for here, unlike the exact comparisons above.
  EXPECT_NE(failure([] { (void)params(R"(["tws"])"); }).find("expected struct LiveReplayStartParams"), std::string::npos);
}

TEST(ReplayStartRequest, TheLiveTradingGuardsLetHarmlessValuesPass) {
  // The guards react to particular JSON types and values, not to the mere presence of a key. The
  // string "true" is not the boolean true, PaperLive is recognised after trimming and in other
  // letter case, a number as executionMode is ignored, and a blank account selects nothing. An
  // empty string as executionMode is different: the refusals above reject it.
  const std::vector<const char*> passing = {
      R"({"allowLive":"true"})",       R"({"executionMode":" paperlive "})", R"({"executionMode":3})",
      R"({"tradeAccount":"  "})",      R"({"allow_live_orders":false})",     R"({"other":true})",
  };
  for (const char* json : passing) {
    const auto value = nlohmann::ordered_json::parse(json);
    EXPECT_EQ(failure([&] { reject_live_value(value); }), "no failure") << json;
  }
  // An array has no keys to inspect, so it passes the guards; the parameter reader is what refuses
  // a body of that shape.
  EXPECT_EQ(failure([] { reject_live_value(nlohmann::ordered_json::parse("[1]")); }), "no failure");
}

TEST(ReplayStartRequest, DatasetIdsOfRunIds) {
  // The longest run id that is kept as it stands. With the 7 characters of the prefix it makes a
  // dataset id of 96; one more character switches to the hashed form.
  const std::string ok89(89, 'a');
  // The blanks around the id are removed before its length and characters are judged. Otherwise
  // these 91 characters would be hashed.
  EXPECT_EQ(replay_dataset_id_for_run(" " + ok89 + " "), "grafyn-" + ok89);
  // Three reasons to hash: one character too many, a slash, and a blank inside the id, which
  // trimming does not remove.
  for (const std::string& hashed : {std::string(90, 'a'), std::string("a/b"), std::string("a b")}) {
    const std::string id = replay_dataset_id_for_run(hashed);
    // The prefix grafyn-run- takes 11 characters, and the two 64-bit hashes take 16 hex digits
    // each, so the id has 43 characters whatever the length of the run id.
    ASSERT_EQ(id.size(), 11u + 32u) << hashed;
    EXPECT_EQ(id.substr(0, 11), "grafyn-run-");
    // Searching from position 11 skips the prefix, whose letters are not hex digits; the remainder
    // must be lower-case hex.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 11), std::string::npos);
  }
  // Two FNV-1a passes over "a/b": the standard basis, then its halves swapped.
  EXPECT_EQ(replay_dataset_id_for_run("a/b"), replay_dataset_id_for_run(" a/b "));
  // A difference of one character has to give another dataset, or two runs would share one id.
  EXPECT_NE(replay_dataset_id_for_run("a/b"), replay_dataset_id_for_run("a/c"));
}

TEST(ReplayStartRequest, TheLossLimit) {
  // Without a requested limit the result is a fifth of the capital: 200 of 1000.
  EXPECT_EQ(replay_loss_limit(1000, std::nullopt), 200);
  // The whole capital is still accepted as a limit, so the upper bound is inclusive.
  EXPECT_EQ(replay_loss_limit(1000, 1000.0), 1000);
  EXPECT_EQ(failure([] { (void)replay_loss_limit(1000, 1000.5); }),
            "replay max_loss must be finite and within 0..=1000, got 1000.5");
  // Zero is refused with the same message as a value above the capital.
  EXPECT_EQ(failure([] { (void)replay_loss_limit(1000, 0.0); }), "replay max_loss must be finite and within 0..=1000, got 0");
}

TEST(ReplayStartRequest, RepairsTheAlwaysTrueSymbolSelector) {
  // Script, expected script and number of repairs. The match ignores case and inner blanks, and a
  // zero written as 0.00 is rewritten as plain 0. In 0.0x only the leading 0 is taken and the tail
  // .0x stays, whereas 01 and 0x are left alone because a digit or letter follows the 0 directly.
  // A literal that spans a line break and a function other than Name() are not touched either.
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
      {R"(Pick = StrFind(Name(), "AA") >= 0.00;)", R"(Pick = StrFind(Name(), "AA") > 0;)", 1},
      {R"(P = strfind( name ( ) , "X" )>=0 AND StrFind(Name(),"Y") >= 0;)",
       R"(P = strfind( name ( ) , "X" ) > 0 AND StrFind(Name(),"Y") > 0;)", 2},
      {R"(Pick = StrFind(Name(), "AA") >= 01;)", R"(Pick = StrFind(Name(), "AA") >= 01;)", 0},
      {"Buy = C > O;", "Buy = C > O;", 0},
      {R"(P = StrFind(Name(), "A") >= 0.0x;)", R"(P = StrFind(Name(), "A") > 0.0x;)", 1},
      {R"(P = StrFind(Name(), "A") >= 0x;)", R"(P = StrFind(Name(), "A") >= 0x;)", 0},
      {"P = StrFind(Name(), \"A\nB\") >= 0;", "P = StrFind(Name(), \"A\nB\") >= 0;", 0},
      {R"(P = StrFind(Title(), "A") >= 0;)", R"(P = StrFind(Title(), "A") >= 0;)", 0},
  };
  for (const auto& [script, repaired, count] : cases) {
    // The second value counts replacements, not scripts: the row with two selectors joined by AND
    // expects 2.
    const auto [text, n] = repair_replay_script_predicates(script);
    EXPECT_EQ(text, repaired) << script;
    EXPECT_EQ(n, count) << script;
  }
  // A long script (agents write them) is scanned without recursion.
  const std::string literal(500000, 'x');
  const auto [long_text, long_count] =
      repair_replay_script_predicates("P = StrFind(Name(), \"" + literal + "\") >= 0;");
  EXPECT_EQ(long_count, 1u);
  // Looking at the last six characters is enough to see the operator change, and keeps the huge
  // script out of a failure message.
  EXPECT_EQ(long_text.substr(long_text.size() - 6), ") > 0;");
}

TEST(ReplayStartRequest, TheChartsProvider) {
  // The connector's name is trimmed and compared without case, and IB counts as another name for
  // tws. An empty name does not match Tws.
  EXPECT_TRUE(replay_provider_matches_connector(ReplayProvider::Tws, " IB "));
  EXPECT_TRUE(replay_provider_matches_connector(ReplayProvider::Tws, "tws"));
  EXPECT_TRUE(replay_provider_matches_connector(ReplayProvider::Futu, "FUTU"));
  EXPECT_FALSE(replay_provider_matches_connector(ReplayProvider::Futu, "tws"));
  EXPECT_FALSE(replay_provider_matches_connector(ReplayProvider::Tws, ""));
}

TEST(ReplayStartRequest, TheCollateralFrozenIntoTheSeed) {
  // One futures symbol and one stock, to show that full_notional takes in ES=F and leaves AAPL
  // out.
  const std::vector<zir::Ticker> tickers = {zir::Ticker::symbol("ES=F"), zir::Ticker::symbol("AAPL")};
  const auto value = replay_collateral_value(
      nlohmann::ordered_json::parse(R"({"futures_margin_mode":"full_notional","capitalCurrency":" usd "})"), tickers);
  // Comparing the dumped text fixes the order of the keys as well as their values. The currency "
  // usd " is trimmed and put in upper case before it is frozen.
  EXPECT_EQ(value.dump(), R"({"margins":{},"full_notional":["ES=F"],"capital_currency":"USD"})");
  // With a null configuration the currency reads as null; no default currency is filled in.
  EXPECT_EQ(replay_collateral_value(JsonValue(), tickers)["capital_currency"], JsonValue());
}

TEST(ReplayExecutionConfig, FromTheSeed) {
  // This seed comes without a collateral policy, which is what the warning in the block below
  // depends on.
  ReplayChildSessionSeed seed = replay_seed();
  seed.honor_script_trade_timing = true;
  const std::vector<zir::Ticker> tickers = {zir::Ticker::symbol("SPY")};
  {
    // The block limits the log capture to the first call, so the collateral cases further down run
    // without it.
    CapturedLog log(quenlor::log::Level::warn);
    // The capital is passed as an argument of its own, and the config takes 2500 from there.
    const auto config = replay_child_execution_config(seed, tickers, 2500);
    // A missing policy does not stop the child. It is reported once, together with the child's run
    // id, and leaves the margins empty and the currency unset.
    EXPECT_EQ(log.containing("replay seed carries no frozen collateral policy").size(), 1u);
    EXPECT_TRUE(log.has("run-1-replay-1"));
    EXPECT_EQ(config.run_id, "run-1-replay-1");
    EXPECT_EQ(config.allocated_capital, 2500);
    // Whatever the parent does, the child's orders stay on paper: paper mode, live orders off and
    // no broker account.
    EXPECT_EQ(config.execution_mode, zir::ExecutionMode::PaperLive);
    EXPECT_FALSE(config.allow_live);
    EXPECT_FALSE(config.account);
    EXPECT_TRUE(config.honor_script_trade_timing);
    EXPECT_EQ(config.bar_size, seed.bar_size);
    EXPECT_TRUE(config.collateral_margins.empty());
    EXPECT_FALSE(config.capital_currency);
  }
  // An empty error means the config must be built. Otherwise the text is the start of the expected
  // message, and the currency and full-notional count are not checked.
  struct Case {
    const char* collateral;
    std::string error;
    std::optional<std::string> currency;
    std::size_t full_notional;
  };
  // Collateral that is not an object, such as a string, is accepted and sets nothing, and so is a
  // currency that is blank or a number. Naming ES=F twice counts once. When margins and
  // full_notional are both malformed, the margins are reported, which shows that they are read
  // first. A margin entry with just long_initial is refused as well.
  const std::vector<Case> cases = {
      {"{}", "", std::nullopt, 0},
      {"\"text\"", "", std::nullopt, 0},
      {R"({"capital_currency":" usd "})", "", "USD", 0},
      {R"({"capital_currency":"  "})", "", std::nullopt, 0},
      {R"({"capital_currency":5})", "", std::nullopt, 0},
      {R"({"full_notional":["ES=F","ES=F"]})", "", std::nullopt, 1},
      {R"({"margins":{}})", "", std::nullopt, 0},
      {R"({"full_notional":"ES=F"})", "invalid replay collateral full-notional set: ", std::nullopt, 0},
      {R"({"margins":[],"full_notional":"ES=F"})", "invalid replay collateral margins: ", std::nullopt, 0},
      {R"({"margins":{"ES=F":{"long_initial":1}}})", "invalid replay collateral margins: ", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    seed.collateral = nlohmann::ordered_json::parse(c.collateral);
    // The checks inside the lambda run only when the config is returned. If the call throws, they
    // are skipped and the message ends up in got.
    const std::string got = failure([&] {
      const auto config = replay_child_execution_config(seed, tickers, 1);
      EXPECT_EQ(config.capital_currency, c.currency) << c.collateral;
      EXPECT_EQ(config.collateral_full_notional.size(), c.full_notional) << c.collateral;
    });
    if (c.error.empty()) {
      EXPECT_EQ(got, "no failure") << c.collateral;
    } else {
      // Only the prefix is compared, because detail of the parsing error may follow it.
      EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.collateral << ": " << got;
    }
  }
}

TEST(ReplayExecutionConfig, TheClosingAuctionOfTheFirstTicker) {
  const zir::Ticker hk = zir::FutuSecurity{zir::FutuMarket::HK, "00700", std::nullopt};
  const zir::Ticker us = zir::FutuSecurity{zir::FutuMarket::US, "AAPL", std::nullopt};
  const zir::Ticker jp = zir::FutuSecurity{zir::FutuMarket::JP, "7203", std::nullopt};
  // An IB contract with nothing but its symbol set is already enough for the native
  // market-on-close.
  zir::IbContract contract;
  contract.symbol = "SPY";
  const zir::Ticker ib = contract;
  // The first ticker decides and the rest are ignored: Hong Kong followed by an IB contract gives
  // HkAuction. A US security gives a timed order near the close when it is a Futu one, and
  // NativeMoc when it is an IB contract. Japan, a plain symbol and an empty list leave the auction
  // disabled.
  const std::vector<std::pair<std::vector<zir::Ticker>, zir::AuctionRealization>> cases = {
      {{hk, ib}, zir::AuctionRealization::HkAuction},
      {{ib}, zir::AuctionRealization::NativeMoc},
      {{us}, zir::AuctionRealization::TimedMarketNearClose},
      {{jp}, zir::AuctionRealization::Disabled},
      {{zir::Ticker::symbol("SPY")}, zir::AuctionRealization::Disabled},
      {{}, zir::AuctionRealization::Disabled},
  };
  ReplayChildSessionSeed seed = replay_seed();
  // An empty object passes the collateral step, as the "{}" row of the previous test shows, so the
  // tickers alone make the cases differ.
  seed.collateral = JsonValue::object();
  for (const auto& [tickers, realization] : cases) {
    const auto config = replay_child_execution_config(seed, tickers, 1);
    EXPECT_EQ(config.auction_realization, realization);
    EXPECT_EQ(config.tickers, tickers);
  }
}

// The parent checks over the registry, with a chart session as parent.
struct ParentChecks : ::testing::Test {
  app_testing::TestApp app;

  // Builds a parent that passes the checks unless a test changes it: a monitor session with an
  // open five-minute chart on SPY. The provider text is kept exactly as given on the session,
  // while the chart itself is built with "tws".
  std::unique_ptr<LiveStrategySession> chart_session(std::string id, std::string provider,
                                                     LiveSessionStatus status = LiveSessionStatus::Running) {
    auto session = std::make_unique<LiveStrategySession>();
    session->run_id = id;
    session->label = "Chart";
    session->workspace = "ws";
    session->project = "pj";
    session->provider = std::move(provider);
    session->script_ref = "strategy.zir";
    session->tickers = {"SPY"};
    session->descriptor.session_kind = LiveSessionKind::Monitor;
    session->shared->run_id = id;
    // The status sits behind an asynchronous lock, so it has to be set from a coroutine on the
    // runtime. The session state and the status go in as parameters because a coroutine copies
    // those into its frame, which it does not do with lambda captures.
    app.app.runtime().block_on([](std::shared_ptr<SessionShared> s, LiveSessionStatus v) -> boost::asio::awaitable<void> {
      auto held = co_await s->status.lock();
      *held = v;
    }(session->shared, status));
    GrafynChartScript view;
    view.script = "Plot(C, \"C\", colorBlack);";
    // The script holds a selector with >= 0 on purpose, so that preparing a child from this chart
    // has something to repair.
    session->chart = std::make_shared<GrafynChart>(
        std::vector<GrafynSymbol>{{zir::Ticker::symbol("SPY"), "SPY"}}, "tws",
        R"(Pick = StrFind(Name(), "SP") >= 0; Buy = Pick AND C > O; Sell = C < O;)", "SPY", view,
        zir::BarSize::Kind::Minute5, true);
    return session;
  }
  // The id is noted before the session is moved away; reading it afterwards would go through an
  // empty pointer.
  void insert(std::unique_ptr<LiveStrategySession> session) {
    ids.push_back(session->run_id);
    app.app.runtime().block_on(insert_session(std::move(session)));
  }
  // The registry is reached without the fixture, so sessions left in it could clash with later
  // tests. The destructor's body runs before the members are destroyed, so the runtime is still
  // there to take them out.
  ~ParentChecks() override {
    for (const auto& id : ids) (void)app.app.runtime().block_on(take_session(id));
  }
  // Gives the refusal's text, or "no failure" when the parent is accepted. The prepared child is
  // dropped, and nothing here registers it.
  std::string check(ReplayChildSessionRequest request) {
    return failure([&] { (void)app.app.runtime().block_on(prepare_grafyn_replay_child(std::move(request))); });
  }
  // A request that bypasses the parameter reader. Provider, broker, source, fidelity and speed
  // keep their defaults, which the JSON in the next test shows as tws, tws, ib_historical_trades,
  // trade_ticks and max.
  static ReplayChildSessionRequest request_for(std::string parent) {
    ReplayChildSessionRequest r;
    r.parent_run_id = parent;
    r.child_run_id = parent + "-replay-1";
    r.dataset_id = "grafyn-" + parent;
    r.start_session = date("2024-03-04");
    r.end_session = date("2024-03-05");
    return r;
  }
  // Ids to remove at the end. A test that registers a session without insert() must add its id
  // here itself.
  std::vector<std::string> ids;
};

TEST_F(ParentChecks, ThePartsOfASeed) {
  // The blanks and capitals in the provider must not stop the request's Tws from matching.
  insert(chart_session("pc-parent", " TWS "));
  CapturedLog log(quenlor::log::Level::warn);
  auto request = request_for("pc-parent");
  request.label = "  Mine ";
  const auto prepared = app.app.runtime().block_on(prepare_grafyn_replay_child(request));
  const ReplayChildSessionSeed& seed = prepared.seed;
  // The requested label is trimmed before the replay suffix is added, so no double blank appears.
  EXPECT_EQ(seed.label, "Mine \u00b7 Replay");
  EXPECT_EQ(seed.workspace, "ws");
  // Just the selector's operator changes; the Buy and Sell parts are carried over as they were.
  EXPECT_EQ(seed.chart_script, R"(Pick = StrFind(Name(), "SP") > 0; Buy = Pick AND C > O; Sell = C < O;)");
  EXPECT_TRUE(log.has("replay repaired legacy always-true StrFind(Name(), ...) symbol selector"));
  EXPECT_EQ(seed.active_symbol, "SPY");
  EXPECT_EQ(seed.bar_size, zir::BarSize(zir::BarSize::Kind::Minute5));
  ASSERT_EQ(seed.ticker_contexts.size(), 1u);
  // Stops the test here if the metadata is absent, because the next check dereferences it.
  ASSERT_TRUE(seed.descriptor.replay);
  EXPECT_EQ(to_json(*seed.descriptor.replay).dump(),
            R"({"parentRunId":"pc-parent","datasetId":"grafyn-pc-parent","provider":"tws","broker":"tws",)"
            R"("source":"ib_historical_trades","fidelity":"trade_ticks","range":{"startSession":"2024-03-04",)"
            R"("endSession":"2024-03-05"},"speed":"max"})");
  EXPECT_EQ(seed.descriptor.session_kind, LiveSessionKind::ReplayChild);
}

TEST_F(ParentChecks, Refusals) {
  insert(chart_session("pc-halted", "tws", LiveSessionStatus::Halted));
  insert(chart_session("pc-halting", "tws", LiveSessionStatus::Halting));
  auto nested = chart_session("pc-nested", "tws");
  // Marking the parent itself as a replay child is the one thing that sets it apart from a good
  // parent.
  nested->descriptor.session_kind = LiveSessionKind::ReplayChild;
  insert(std::move(nested));
  auto bare = chart_session("pc-bare", "tws");
  bare->chart.reset();
  insert(std::move(bare));
  insert(chart_session("pc-futu", " TWS "));
  // This id is what request_for("pc-taken") derives for its child, so the child's place is
  // occupied before it is asked for.
  insert(chart_session("pc-taken-replay-1", "tws"));
  insert(chart_session("pc-taken", "tws"));

  EXPECT_EQ(check(request_for("pc-halted")), "replay parent session pc-halted is terminal");
  // Halting still counts as a usable parent, while Halted is terminal.
  EXPECT_EQ(check(request_for("pc-halting")), "no failure");
  EXPECT_EQ(check(request_for("pc-nested")), "nested replay child sessions are not supported");
  EXPECT_EQ(check(request_for("pc-bare")), "replay children require an open Grafyn strategy session");
  EXPECT_EQ(check(request_for("pc-none")), "no live session with run_id=pc-none");
  EXPECT_EQ(check(request_for("pc-taken")), "replay child_run_id pc-taken-replay-1 is already in use");
  auto futu = request_for("pc-futu");
  futu.provider = ReplayProvider::Futu;
  // The message repeats the session's provider untrimmed, hence the two blanks before TWS and the
  // one after it.
  EXPECT_EQ(check(futu),
            "replay market data must come from the open chart's provider (chart  TWS , requested Futu); reopen the "
            "chart on the selected data provider first");
  // pc-halting was accepted above, so the changed field is the sole cause of the refusal. Its own
  // id is in the registry as well, so the comparison with the parent has to come before the check
  // for an id in use.
  auto same = request_for("pc-halting");
  same.child_run_id = same.parent_run_id;
  EXPECT_EQ(check(same), "replay child_run_id must differ from parent_run_id");
  // The range is tested again at this stage, since a request can arrive without having gone
  // through build_replay_child_request.
  auto backwards = request_for("pc-halting");
  backwards.end_session = date("2024-03-01");
  EXPECT_EQ(check(backwards), "replay end_session 2024-03-01 precedes start_session 2024-03-04");
}

TEST_F(ParentChecks, RegistrationRefusesATakenIdAndOtherKinds) {
  auto child = std::make_unique<LiveStrategySession>();
  child->run_id = "pc-child";
  child->descriptor.session_kind = LiveSessionKind::ReplayChild;
  auto wrong = std::make_unique<LiveStrategySession>();
  // The session kind is left at its default, which registration does not accept.
  wrong->run_id = "pc-wrong";
  EXPECT_EQ(failure([&] { app.app.runtime().block_on(register_replay_child_session(std::move(wrong))); }),
            "replay child registration requires session_kind=replay_child");
  // Noted by hand because registration goes past insert(); without it the child would stay in the
  // registry after the test.
  ids.push_back("pc-child");
  app.app.runtime().block_on(register_replay_child_session(std::move(child)));
  // A separate session object with the same id, so it is the id that is refused and not the
  // object.
  auto again = std::make_unique<LiveStrategySession>();
  again->run_id = "pc-child";
  again->descriptor.session_kind = LiveSessionKind::ReplayChild;
  EXPECT_EQ(failure([&] { app.app.runtime().block_on(register_replay_child_session(std::move(again))); }),
            "replay child run_id pc-child is already registered");
}

}  // namespace replay_start_test
