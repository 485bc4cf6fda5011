// The Futu client's commands read back through the fake bridge's text form
// (only stored fields appear), its gateway numbers, cache names, history
// request plans and the payload-to-ticker match.
#include <gtest/gtest.h>

#include "futu_fixtures.h"
#include "zir/bridge/futu/futu_commands.h"
#include "zir/bridge/futu/futu_order_commands.h"

namespace zir::bridge_test {
namespace futu_commands_test {

// Feeds small inputs to the Futu command builders and mapping functions and compares the results
// with literal JSON, numbers and error texts; no test here starts a bridge. futu_text turns a
// command into JSON that leaves out fields at their default, so a missing key is checked as
// strictly as a present one. Most tests are tables run through one loop, and the order tables
// begin from live_limit_buy and change what the case is about. kRealJp is account 12345 on trade
// market 15 in environment 1, the default, so its headers show no trd_env.
const FutuTradeConfig kRealJp{12345, 15, 1};

TEST(FutuCommands, OnlyFieldsThatDifferFromTheirDefaultsAreStored) {
  struct Case {
    const char* what;
    FutuCommand command;
    json text;
  };
  // Market numbers come back as names in this form: 1 reads HK, 11 reads US and 41 reads JP.
  const json hk_security = {{"market", "HK"}, {"code", "00700"}};
  // A ping with request id 0 is all defaults and so an empty object. A ticker count of 1000 equals
  // the default and vanishes, while 999 is stored. In the unsubscribe case the two 11s are
  // unrelated: one is the US market, the other a subscription type. Funds on trade market 15 carry
  // a currency, those on market 7 carry none, and environment 0 appears because it differs from
  // the default 1.
  const Case cases[] = {
      {"global state", build_get_global_state_command(7), {{"type_", "GetGlobalState"}, {"req_id", 7}}},
      {"ping", build_futu_plain_command(FutuCmdType::Ping, 0), json::object()},
      {"accounts", build_futu_get_acc_list_command(3), {{"type_", "GetAccList"}, {"req_id", 3}}},
      {"unlock",
       build_futu_unlock_trade_command(9, "d41d8cd9"),
       {{"type_", "UnlockTrade"}, {"req_id", 9}, {"unlock_trade", {{"pwd_md5", "d41d8cd9"}, {"security_firm", 1}}}}},
      {"ticker 1000",
       build_get_ticker_command(4, 1, "00700", 1000),
       {{"type_", "GetTicker"}, {"req_id", 4}, {"get_ticker", {{"security", hk_security}}}}},
      {"ticker 999",
       build_get_ticker_command(4, 1, "00700", 999),
       {{"type_", "GetTicker"}, {"req_id", 4}, {"get_ticker", {{"security", hk_security}, {"max_ret_num", 999}}}}},
      {"unsubscribe",
       build_sub_quote_command(5, FutuCmdType::UnsubQuote, 11, "AAPL", 11),
       {{"type_", "UnsubQuote"},
        {"req_id", 5},
        {"sub_quote", {{"securities", {{{"market", "US"}, {"code", "AAPL"}}}}, {"sub_types", {11}}}}}},
      {"k-lines",
       build_get_kl_command(6, 1, "00700", 9, 1, 240, "2024-01-01", "2024-01-11"),
       {{"type_", "GetKL"},
        {"req_id", 6},
        {"get_kl",
         {{"security", hk_security}, {"kl_type", "Min60"}, {"rehab_type", "Forward"}, {"req_num", 240},
          {"begin_time", "2024-01-01"}, {"end_time", "2024-01-11"}}}}},
      {"funds of a real JP account",
       build_futu_get_funds_command(8, kRealJp),
       {{"type_", "GetFunds"},
        {"req_id", 8},
        {"get_funds", {{"header", {{"acc_id", 12345}, {"trd_market", 15}}}, {"refresh_cache", true}, {"currency", 4}}}}},
      {"funds of trade market 7, simulated",
       build_futu_get_funds_command(8, FutuTradeConfig{1, 7, 0}),
       {{"type_", "GetFunds"},
        {"req_id", 8},
        {"get_funds", {{"header", {{"trd_env", 0}, {"acc_id", 1}, {"trd_market", 7}}}, {"refresh_cache", true}}}}},
      {"positions",
       build_futu_position_list_command(2, kRealJp),
       {{"type_", "GetPositionList"},
        {"req_id", 2},
        {"get_position_list",
         {{"header", {{"acc_id", 12345}, {"trd_market", 15}}}, {"filter", json::object()}, {"refresh_cache", true}}}}},
      {"fills",
       build_futu_order_fill_list_command(2, kRealJp),
       {{"type_", "GetOrderFillList"},
        {"req_id", 2},
        {"get_order_fill_list",
         {{"header", {{"acc_id", 12345}, {"trd_market", 15}}}, {"filter", json::object()}, {"refresh_cache", true}}}}},
      {"snapshot",
       build_futu_security_snapshot_command(1, 41, "7203"),
       {{"type_", "GetSecuritySnapshot"}, {"req_id", 1}, {"securities", {{{"market", "JP"}, {"code", "7203"}}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(futu_text(c.command), c.text) << c.what;
}

TEST(FutuCommands, TickerCountsOutsideOneToAThousandAreRefused) {
  // The last value has its top bit set and would be negative as a signed 32-bit number; the
  // message must print it unsigned, as 2147483649.
  for (const std::uint32_t n : {0u, 1001u, 0x80000001u}) {
    EXPECT_EQ(thrown_text([&] { build_get_ticker_command(1, 1, "00700", n); }),
              "Runtime error: Futu GetTicker max_ret_num must be in [1, 1000], got " + std::to_string(n));
  }
  // The lower bound is accepted, and it is stored because it differs from the default of 1000.
  EXPECT_EQ(futu_text(build_get_ticker_command(1, 1, "00700", 1))["get_ticker"]["max_ret_num"], 1);
}

TEST(FutuCommands, GatewayNumbers) {
  // The named and the counted spelling of a size must agree, as Minute1 with minutes(1) and Hour1
  // with hours(1). The numbers do not grow with the bar length: daily is 2, five minutes is 6.
  const std::pair<BarSize, int> kl_types[] = {
      {BarSize::Kind::Minute1, 1},  {BarSize::minutes(1), 1}, {BarSize::Kind::Minute5, 6}, {BarSize::minutes(15), 7},
      {BarSize::Kind::Minute30, 8}, {BarSize::hours(1), 9},   {BarSize::Kind::Hour1, 9},   {BarSize::Kind::Daily, 2},
      {BarSize::Kind::Weekly, 3},   {BarSize::Kind::Monthly, 4}};
  for (const auto& [size, type] : kl_types) EXPECT_EQ(futu_kl_type(size), type) << size.diagnostic();
  // Sizes without a gateway type of their own are refused here. The history plan further down
  // still accepts 45 minutes, so it handles such minute sizes separately, while Hour4 fails in
  // both places.
  for (const BarSize size : {BarSize::minutes(45), BarSize(BarSize::Kind::Hour4), BarSize::hours(2)}) {
    EXPECT_EQ(thrown_text([&] { futu_kl_type(size); }),
              "Runtime error: Unsupported bar size for Futu provider: " + size.diagnostic());
  }
  // The expected messages above are built from diagnostic() itself, so its wording is pinned once
  // as a literal.
  EXPECT_EQ(BarSize::minutes(45).diagnostic(), "Minutes(45)");

  // Unlike the k-line types, this mapping never throws for the sizes tried: those without a type
  // fall back to 11, the one-minute type. Spelling counts, since minutes(60) gives 11 but hours(1)
  // gives 10, and weekly shares 6 with daily.
  const std::pair<BarSize, int> sub_types[] = {
      {BarSize::Kind::Minute1, 11}, {BarSize::Kind::Minute5, 7},  {BarSize::minutes(15), 8}, {BarSize::Kind::Minute30, 9},
      {BarSize::minutes(60), 11},   {BarSize::minutes(45), 11},   {BarSize::Kind::Hour1, 10}, {BarSize::hours(1), 10},
      {BarSize::Kind::Hour4, 11},   {BarSize::hours(3), 11},      {BarSize::Kind::Daily, 6},  {BarSize::Kind::Weekly, 6}};
  for (const auto& [size, type] : sub_types) EXPECT_EQ(futu_sub_type(size), type) << size.diagnostic();

  EXPECT_EQ(futu_market_from_i64(31), FutuMarket::SG);
  EXPECT_EQ(futu_market_from_i64(41), FutuMarket::JP);
  // A number outside the known markets throws instead of being mapped to some default market.
  for (const std::int64_t n : {2, 51}) {
    EXPECT_EQ(thrown_text([&] { futu_market_from_i64(n); }), "Runtime error: Unknown Futu market value: " + std::to_string(n));
  }
  EXPECT_EQ(futu_market(Ticker(FutuSecurity{FutuMarket::CNSZ, "000001", std::nullopt})), 22);
  // A plain symbol carries no market, so there is no number to derive and the call throws.
  EXPECT_EQ(thrown_text([] { futu_market(Ticker::symbol("AAPL")); }), "Runtime error: Invalid ticker type for Futu provider");
  // Trade markets are numbered apart from quote markets: CNSZ is 22 for quotes but 3 for trading,
  // and JP is 41 but 15.
  EXPECT_EQ(futu_trd_market(FutuMarket::CNSZ), 3);
  EXPECT_EQ(futu_trd_market(FutuMarket::JP), 15);
}

TEST(FutuCommands, CacheNames) {
  // The id joins market and code with an underscore, while the display name further down uses a
  // dot. A plain symbol is taken over unchanged, dot included.
  EXPECT_EQ(futu_contract_unique_id(hk()), "HK_00700");
  EXPECT_EQ(futu_contract_unique_id(us()), "US_AAPL");
  EXPECT_EQ(futu_contract_unique_id(Ticker::symbol("0700.HK")), "0700.HK");
  DataRequest request;
  request.ticker = hk();
  request.bar_size = BarSize::Kind::Minute5;
  request.use_rth = true;
  const CacheSeries series = futu_series_for_request(request);
  EXPECT_EQ(series.symbol_id, "HK_00700");
  EXPECT_EQ(series.symbol_display, "HK.00700");
  EXPECT_EQ(series.provider, "futu");
  EXPECT_EQ(series.cache_generation, 0u);
  EXPECT_TRUE(series.use_rth);
}

TEST(FutuCommands, HistoryRequestPlans) {
  const UtcDateTime start = make_utc(2024, 3, 1);
  struct Case {
    const char* what;
    BarSize size;
    UtcDateTime end;
    int kl_type;
    // A positive value is the number of bars to ask for. A negative one carries the bar length in
    // minutes for sizes the bridge composes from one-minute bars, so 45 minutes becomes kl_type 1
    // with -45.
    int req_num;
    // The day after the request's end date in each row. The plan has dates without times, so this
    // keeps the last, possibly partial, day inside the range.
    const char* end_time;
  };
  // For intraday sizes the count is whole days times a daily allowance, with at least one day and
  // at most 5000 bars. Three days of one-minute bars give 3 x 600 = 1800, and ten days of hourly
  // bars 10 x 24 = 240. March 1 to March 3 at 23:30 is two whole days, so 2 x 100 = 200. Half an
  // hour, or an end before the start, still counts as one day. Daily and monthly bars skip the sum
  // and ask for 5000.
  const Case cases[] = {
      {"1 min over 3 days", BarSize::Kind::Minute1, make_utc(2024, 3, 4), 1, 1800, "2024-03-05"},
      {"5 mins over 30 days, capped", BarSize::Kind::Minute5, make_utc(2024, 3, 31), 6, 5000, "2024-04-01"},
      {"1 hour over 10 days", BarSize::Kind::Hour1, make_utc(2024, 3, 11), 9, 240, "2024-03-12"},
      {"15 mins, a part day counts as none", BarSize::minutes(15), make_utc(2024, 3, 3, 23, 30), 7, 200, "2024-03-04"},
      {"30 mins under a day counts as one", BarSize::Kind::Minute30, make_utc(2024, 3, 1, 0, 30), 8, 50, "2024-03-02"},
      {"1 min ending before its start counts as one", BarSize::Kind::Minute1, make_utc(2024, 2, 20), 1, 600, "2024-02-21"},
      {"45 minutes composed by the bridge", BarSize::minutes(45), make_utc(2024, 3, 4), 1, -45, "2024-03-05"},
      {"90 minutes composed by the bridge", BarSize::minutes(90), make_utc(2024, 3, 4), 1, -90, "2024-03-05"},
      {"daily asks for the cap", BarSize::Kind::Daily, make_utc(2024, 3, 2), 2, 5000, "2024-03-03"},
      {"monthly asks for the cap", BarSize::Kind::Monthly, make_utc(2024, 3, 2), 4, 5000, "2024-03-03"},
  };
  for (const Case& c : cases) {
    DataRequest request;
    request.ticker = hk();
    request.bar_size = c.size;
    request.end_date = c.end;
    const FutuKlPlan plan = plan_futu_kl_request(request, start);
    EXPECT_EQ(plan.kl_type, c.kl_type) << c.what;
    EXPECT_EQ(plan.req_num, c.req_num) << c.what;
    EXPECT_EQ(plan.rehab_type, 0) << c.what;
    EXPECT_EQ(plan.begin_time, "2024-03-01") << c.what;
    EXPECT_EQ(plan.end_time, c.end_time) << c.what;
  }
  // No ticker is set, since the plan needs only the bar size, the dates and the adjustment. Split
  // adjustment turns rehab_type from 0 into 1, and an end equal to the start is accepted.
  DataRequest adjusted;
  adjusted.bar_size = BarSize::Kind::Daily;
  adjusted.end_date = start;
  adjusted.adjust_type = AdjustType::Split;
  EXPECT_EQ(plan_futu_kl_request(adjusted, start).rehab_type, 1);
  adjusted.bar_size = BarSize::Kind::Hour4;
  EXPECT_EQ(thrown_text([&] { plan_futu_kl_request(adjusted, start); }),
            "Runtime error: Unsupported bar size for Futu provider: Hour4");
}

TEST(FutuCommands, PayloadsMatchTheirSecurity) {
  // Wraps a security in the data and s2c levels of a gateway payload, so the table below shows
  // just the part that varies.
  const auto with_security = [](const json& security) { return json({{"data", {{"s2c", {{"security", security}}}}}}); };
  // Both share the code 00700 with the HK ticker, which leaves the market as the only thing that
  // can tell them apart.
  const Ticker jp = Ticker(FutuSecurity{FutuMarket::JP, "00700", std::nullopt});
  const Ticker sg = Ticker(FutuSecurity{FutuMarket::SG, "00700", std::nullopt});
  struct Case {
    const char* what;
    json payload;
    Ticker ticker;
    bool matches;
  };
  // The code must match exactly, case included; then the market is compared if it can be read.
  // Names are trimmed and compared without case, so " hk " means HK, while an unknown name, an
  // unknown number or 1.5 rules nothing out. A known market_id overrides market, but the unknown 7
  // falls back to market 1 and so fails for a US ticker. A payload without a security passes, and
  // a ticker that is no Futu security never matches one.
  const Case cases[] = {
      {"code and market number", with_security({{"code", "00700"}, {"market", 1}}), hk(), true},
      {"same code, other market", with_security({{"code", "00700"}, {"market", 1}}), us("00700"), false},
      {"market by name", with_security({{"code", "00700"}, {"market", " hk "}}), hk(), true},
      {"market by another name", with_security({{"code", "00700"}, {"market", "US"}}), hk(), false},
      {"an unknown market name passes", with_security({{"code", "00700"}, {"market", "XX"}}), hk(), true},
      {"an unknown market number passes", with_security({{"code", "00700"}, {"market", 2}}), hk(), true},
      {"a fractional market passes", with_security({{"code", "00700"}, {"market", 1.5}}), us("00700"), true},
      {"JP market for JP", with_security({{"code", "00700"}, {"market", 41}}), jp, true},
      {"JP market for SG", with_security({{"code", "00700"}, {"market", 41}}), sg, false},
      {"SG market for SG", with_security({{"code", "00700"}, {"market", 31}}), sg, true},
      {"market_id decides", with_security({{"code", "00700"}, {"market_id", 11}, {"market", 1}}), us("00700"), true},
      {"an unknown market_id defers", with_security({{"code", "00700"}, {"market_id", 7}, {"market", 1}}), us("00700"), false},
      {"other code", with_security({{"code", "00701"}, {"market", 1}}), hk(), false},
      {"code case matters", with_security({{"code", "aapl"}}), us(), false},
      {"snake case s_2c", json({{"data", {{"s_2c", {{"security", {{"code", "AAPL"}, {"market", 11}}}}}}}}), us(), true},
      {"no security", json({{"data", {{"s2c", {{"klList", json::array()}}}}}}), hk(), true},
      {"not a Futu ticker", with_security({{"code", "00700"}}), Ticker::symbol("00700"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(futu_payload_matches_ticker(c.payload, c.ticker), c.matches) << c.what;
}

// ---- order commands

OrderRequest live_limit_buy() { return live_order(hk(), BrokerOrderType::Limit, 320.2); }

TEST(FutuOrderCommands, ALimitOrderLeg) {
  const OrderRequest request = live_limit_buy();
  // The header takes its trade market from the account settings, 15, even though the ticker is an
  // HK one. The order itself carries the bare code without its market.
  const json text = futu_text(build_futu_place_order_command(21, kRealJp, request));
  EXPECT_EQ(text, json({{"type_", "PlaceOrder"},
                        {"req_id", 21},
                        {"place_order",
                         {{"header", {{"acc_id", 12345}, {"trd_market", 15}}},
                          {"trd_side", 1},
                          {"order_type", 1},
                          {"code", "00700"},
                          {"qty", 100.0},
                          {"price", 320.2},
                          {"remark", request.order_tag()},
                          {"session", 1}}}}));
  // The comparison above uses order_tag() on both sides and would not notice a new format. The
  // literal does, and it matters because orders are found again at the broker by this remark.
  EXPECT_EQ(request.order_tag(), "quenlor:run1:HK.00700:entry:entry");
}

TEST(FutuOrderCommands, SidesTypesSessionsAndTrails) {
  struct Case {
    const char* what;
    std::function<void(OrderRequest&)> change;
    // A null means the field must be absent from the command; fields not named here are not
    // checked in that case.
    json expected;  // the fields of place_order this case looks at
  };
  // Short and Cover have no side of their own and go out as plain sell (2) and buy (1). Trading
  // outside regular hours sets its flag and drops the session. A trail's type and value are sent
  // only with trailing orders, yet its spread is sent with a limit order too, unless it is 0.
  // Market on open for an HK security becomes order type 6.
  const Case cases[] = {
      {"short sells", [](OrderRequest& r) { r.side = BrokerSide::Short; }, {{"trd_side", 2}}},
      {"cover buys", [](OrderRequest& r) { r.side = BrokerSide::Cover; }, {{"trd_side", 1}}},
      {"outside regular hours",
       [](OrderRequest& r) { r.outside_rth = true; },
       {{"fill_outside_rth", true}, {"session", nullptr}}},
      {"market", [](OrderRequest& r) { r.order_type = BrokerOrderType::Market; r.limit_price.reset(); },
       {{"order_type", 2}, {"price", nullptr}}},
      {"stop",
       [](OrderRequest& r) { r.order_type = BrokerOrderType::Stop; r.limit_price.reset(); r.stop_price = 300; },
       {{"order_type", 10}, {"aux_price", 300.0}, {"price", nullptr}}},
      {"stop limit",
       [](OrderRequest& r) { r.order_type = BrokerOrderType::StopLimit; r.stop_price = 300; },
       {{"order_type", 11}, {"aux_price", 300.0}, {"price", 320.2}}},
      {"trailing by percent with a limit offset",
       [](OrderRequest& r) {
         r.order_type = BrokerOrderType::Trailing;
         r.limit_price.reset();
         // The members are kind, distance and limit offset. Percent becomes trail_type 1 and
         // Amount 2, and the offset is sent as trail_spread.
         r.trail = TrailSpec{TrailKind::Percent, 1.5, 0.05};
       },
       {{"order_type", 14}, {"trail_type", 1}, {"trail_value", 1.5}, {"trail_spread", 0.05}}},
      {"trailing limit by amount",
       [](OrderRequest& r) {
         r.order_type = BrokerOrderType::TrailingLimit;
         r.trail = TrailSpec{TrailKind::Amount, 2, std::nullopt};
       },
       {{"order_type", 15}, {"trail_type", 2}, {"trail_value", 2.0}, {"trail_spread", nullptr}}},
      {"a limit order keeps only the trail's spread",
       [](OrderRequest& r) { r.trail = TrailSpec{TrailKind::Percent, 1.5, 0.05}; },
       {{"trail_type", nullptr}, {"trail_value", nullptr}, {"trail_spread", 0.05}}},
      {"a spread of 0 is not sent",
       [](OrderRequest& r) {
         r.order_type = BrokerOrderType::Trailing;
         r.trail = TrailSpec{TrailKind::Percent, 1.5, 0.0};
       },
       {{"trail_spread", nullptr}}},
      {"market on open on HK is an auction order",
       [](OrderRequest& r) { r.order_type = BrokerOrderType::MarketOnOpen; r.limit_price = 1; },
       {{"order_type", 6}}},
      {"a plain symbol's whole text is the code",
       [](OrderRequest& r) { r.ticker = Ticker::symbol("0700.HK"); },
       {{"code", "0700.HK"}}},
      {"the time in force is never sent", [](OrderRequest& r) { r.time_in_force = "GTC"; }, {{"time_in_force", nullptr}}},
  };
  for (const Case& c : cases) {
    // A fresh order for each case, so one case's change cannot leak into the next.
    OrderRequest request = live_limit_buy();
    c.change(request);
    const json order = futu_text(build_futu_place_order_command(1, kRealJp, request))["place_order"];
    for (const auto& [field, value] : c.expected.items()) {
      if (value.is_null()) {
        EXPECT_FALSE(order.contains(field)) << c.what << ": " << field;
      } else {
        // The null default turns a missing field into a readable mismatch; indexing a const JSON
        // object with an absent key would be undefined behaviour.
        EXPECT_EQ(order.value(field, json()), value) << c.what << ": " << field;
      }
    }
  }
}

TEST(FutuOrderCommands, LegsThatCannotBeSent) {
  struct Case {
    const char* what;
    FutuTradeConfig config;
    std::function<void(OrderRequest&)> change;
    // Held without the "Runtime error: " prefix, which the loop below adds before comparing.
    std::string error;
  };
  // The last member, 0, is what makes the account simulated; kRealJp has 1 there.
  const FutuTradeConfig simulated{12345, 1, 0};
  // Live mode and allow_live are both required, so each is taken away on its own. Quantity 1.5
  // fails the whole-unit rule. The simulated cases use types that a real account takes, which
  // shows that the refusal depends on the environment.
  const Case cases[] = {
      {"paper live", kRealJp, [](OrderRequest& r) { r.execution_mode = ExecutionMode::PaperLive; },
       "broker order placement is disabled unless execution_mode=Live and allow_live=true"},
      {"live not allowed", kRealJp, [](OrderRequest& r) { r.allow_live = false; },
       "broker order placement is disabled unless execution_mode=Live and allow_live=true"},
      {"invalid quantity", kRealJp, [](OrderRequest& r) { r.qty = 1.5; },
       "order qty 1.5 must be a whole number of units for HK.00700"},
      {"simulated stop", simulated,
       [](OrderRequest& r) { r.order_type = BrokerOrderType::Stop; r.stop_price = 1; },
       "Futu simulated accounts support only market and limit orders"},
      {"simulated market on close", simulated, [](OrderRequest& r) { r.order_type = BrokerOrderType::MarketOnClose; },
       "Futu simulated accounts support only market and limit orders"},
      {"an IB contract", kRealJp, [](OrderRequest& r) { r.ticker = stock("AAPL"); },
       "Futu order requires a Futu security ticker, got AAPL"},
  };
  for (const Case& c : cases) {
    OrderRequest request = live_limit_buy();
    c.change(request);
    EXPECT_EQ(thrown_text([&] { build_futu_place_order_command(1, c.config, request); }), "Runtime error: " + c.error)
        << c.what;
  }
  // The counterpart to the refusals: a market order passes on a simulated account, and its header
  // shows environment 0 because that is not the default.
  OrderRequest simulated_market = live_limit_buy();
  simulated_market.order_type = BrokerOrderType::Market;
  EXPECT_EQ(futu_text(build_futu_place_order_command(1, simulated, simulated_market))["place_order"]["header"]["trd_env"], 0);
}

TEST(FutuOrderCommands, OrderIdsGoAsNumbersOnlyWhenTheyAreOne) {
  // Only an id that reads fully as a positive number and fits the field goes into order_id; a
  // leading plus is allowed. Zero, negative, mixed, empty and oversized ids go unchanged as text
  // in order_id_ex. The last one has 21 digits, more than 64 bits can hold.
  const std::pair<std::string, json> ids[] = {
      {"12345", {{"order_id", 12345}}},
      {"+12345", {{"order_id", 12345}}},
      {"0", {{"order_id_ex", "0"}}},
      {"-5", {{"order_id_ex", "-5"}}},
      {"12a", {{"order_id_ex", "12a"}}},
      {"", {{"order_id_ex", ""}}},
      {"123456789012345678901", {{"order_id_ex", "123456789012345678901"}}},
  };
  for (const auto& [id, expected] : ids) {
    json cancel = futu_text(build_futu_cancel_order_command(3, kRealJp, id))["cancel_order"];
    // The header is the same for each id, so it is removed to leave the id field and the trade
    // market for an exact comparison.
    cancel.erase("header");
    json with_market = expected;
    with_market["trd_market"] = 15;
    EXPECT_EQ(cancel, with_market) << id;
    json modify = futu_text(build_futu_modify_order_command(3, kRealJp, id, live_limit_buy()))["modify_order"];
    // A field missing on either side reads as null, so these two lines also prove that only one of
    // the two id fields is sent.
    EXPECT_EQ(modify.value("order_id", json()), expected.value("order_id", json())) << id;
    EXPECT_EQ(modify.value("order_id_ex", json()), expected.value("order_id_ex", json())) << id;
  }
  const json modify = futu_text(build_futu_modify_order_command(3, kRealJp, "7", live_limit_buy()))["modify_order"];
  // A modification carries just the id, quantity and price; side, type, code and remark are not
  // sent again. Unlike a cancellation, it names the trade market only in its header.
  EXPECT_EQ(modify, json({{"header", {{"acc_id", 12345}, {"trd_market", 15}}},
                          {"order_id", 7},
                          {"qty", 100.0},
                          {"price", 320.2}}));
}

TEST(FutuOrderCommands, AuctionRoutesAndTimedParents) {
  // HK goes to the exchange's own auction and US to an order released at a set time. For plain
  // symbols the suffix decides and its case counts: 0700.HK is Native, but 0700.hk is treated as
  // Timed.
  EXPECT_EQ(futu_auction_route(hk()), FutuAuctionRoute::Native);
  EXPECT_EQ(futu_auction_route(Ticker::symbol("0700.HK")), FutuAuctionRoute::Native);
  EXPECT_EQ(futu_auction_route(us()), FutuAuctionRoute::Timed);
  EXPECT_EQ(futu_auction_route(Ticker::symbol("0700.hk")), FutuAuctionRoute::Timed);
  // A market with neither route is refused, and the message names the security in its dotted form.
  EXPECT_EQ(thrown_text([] { futu_auction_route(Ticker(FutuSecurity{FutuMarket::CNSH, "600000", std::nullopt})); }),
            "Runtime error: Futu MOO/MOC is supported only for HK (native Auction) or US (timed RTH release), got "
            "CNSH.600000");

  OrderRequest moc = live_limit_buy();
  moc.ticker = us();
  moc.order_type = BrokerOrderType::MarketOnClose;
  // The stop price and trail set here, and the limit price left from live_limit_buy, must all be
  // missing from the result: what is released later is a plain market order, type 2.
  moc.stop_price = 3;
  moc.trail = TrailSpec{TrailKind::Amount, 1, 0.5};
  const json timed = futu_text(build_futu_place_timed_market_command(30, kRealJp, moc, FutuSessionEdge::Close,
                                                                     1710000000123))["place_timed_market"];
  // The order's tag serves twice, as pending_id while the order waits and as the remark on the
  // order itself. The release time passes through to the millisecond.
  EXPECT_EQ(timed, json({{"pending_id", moc.order_tag()},
                         {"session_edge", "Close"},
                         {"fire_at_utc_ms", 1710000000123},
                         {"order",
                          {{"header", {{"acc_id", 12345}, {"trd_market", 15}}},
                           {"trd_side", 1},
                           {"order_type", 2},
                           {"code", "AAPL"},
                           {"qty", 100.0},
                           {"remark", moc.order_tag()},
                           {"session", 1}}}}));

  // A parent without children is enough, because the parent is refused before the legs could
  // matter. Both conditions are tried alone: first an auction type on HK, then a US security with
  // a limit order.
  BracketPlan plan{live_limit_buy(), std::nullopt, std::nullopt};
  plan.parent.ticker = hk();
  plan.parent.order_type = BrokerOrderType::MarketOnOpen;
  EXPECT_EQ(thrown_text([&] { build_futu_place_timed_bracket_command(1, kRealJp, plan, FutuSessionEdge::Open, 0); }),
            "Runtime error: PlaceTimedBracket requires a Futu-US MOO or MOC parent");
  plan.parent.ticker = us();
  plan.parent.order_type = BrokerOrderType::Limit;
  EXPECT_EQ(thrown_text([&] { build_futu_place_timed_bracket_command(1, kRealJp, plan, FutuSessionEdge::Open, 0); }),
            "Runtime error: PlaceTimedBracket requires a Futu-US MOO or MOC parent");
  // The key keeps only the run and the security from the tag, without its trailing role parts.
  EXPECT_EQ(futu_bracket_run_key(plan.parent), "run1:US.AAPL");
}

}  // namespace futu_commands_test
}  // namespace zir::bridge_test
