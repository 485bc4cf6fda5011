// How the TWS client names instruments and series, the contract tables and
// commands it writes (read back through the fake bridge's text form), and
// its tolerant payload readers.
#include <gtest/gtest.h>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_link.h"

namespace zir::bridge_test {
namespace {

// The id joins symbol, contract id, type, currency and exchange in that order, which is not the
// field order of IbContract, where the exchange comes before the currency. A plain symbol has only
// its cleaned text as its id.
TEST(TwsContract, UniqueIdsAndSeries) {
  EXPECT_EQ(get_contract_unique_id(Ticker(IbContract{"BRK B", 265, "STK", "NYSE", "USD", std::nullopt})),
            "BRK_B_265_STK_USD_NYSE");
  EXPECT_EQ(get_contract_unique_id(Ticker::symbol("BF.B")), "BF_B");
  // The two bytes C3 A9 are one UTF-8 character and give one underscore; the slash gives the
  // other. The hex escape ends there only because the letter after it is not a hex digit.
  EXPECT_EQ(get_contract_unique_id(Ticker::symbol("N\xC3\xA9stle/1")), "N_stle_1");  // one "_" per character

  DataRequest request;
  request.ticker = stock("AAPL");
  request.bar_size = BarSize::Kind::Daily;
  const CacheSeries daily = series_for_request(request);
  request.bar_size = BarSize::Kind::Minute1;
  const CacheSeries minute = series_for_request(request);
  // Bar size does not enter the symbol id. What differs here is the cache generation, 0 for daily
  // bars against 2 for one-minute bars.
  EXPECT_EQ(daily.symbol_id, minute.symbol_id);
  EXPECT_EQ(daily.provider, "tws");
  EXPECT_EQ(daily.cache_generation, 0u);
  EXPECT_EQ(minute.cache_generation, 2u);
  request.adjust_type = AdjustType::SplitAndDividend;
  request.use_rth = true;
  // Adjustment and use_rth are part of the key, so requests that differ in either do not count as
  // the same fetch.
  EXPECT_EQ(series_fetch_key(request), "AAPL_265598_STK_USD_NASDAQ|AAPL|1 min|SplitAndDividend|true");
}

TEST(TwsContract, SecurityTypesAndRouting) {
  // The match is exact: lower-case fut gives 0, the same code as the unknown CFD.
  const std::pair<std::string, int> codes[] = {{"STK", 1}, {"OPT", 2}, {"FUT", 3}, {"CONTFUT", 4}, {"FOP", 5},
                                               {"BAG", 6}, {"CASH", 7}, {"IND", 8},  {"fut", 0},     {"CFD", 0}};
  for (const auto& [text, code] : codes) EXPECT_EQ(parse_sec_type(text), code) << text;

  struct Route {
    std::string type, primary, exchange;
    std::optional<std::string> routed_primary;
  };
  // Routing ignores case, unlike parse_sec_type above. A stock goes to SMART and keeps its listing
  // exchange as the primary one, unless that is empty or SMART itself; the future goes straight to
  // its own exchange with no primary.
  const Route routes[] = {{"stk", "smart", "SMART", std::nullopt},
                          {"STK", "", "SMART", std::nullopt},
                          {"STK", "NASDAQ", "SMART", "NASDAQ"},
                          {"FUT", "CME", "CME", std::nullopt}};
  for (const Route& route : routes) {
    const ContractExchanges got = tws_contract_exchanges(route.type, route.primary);
    EXPECT_EQ(got.exchange, route.exchange) << route.type << "/" << route.primary;
    EXPECT_EQ(got.primary_exchange, route.routed_primary) << route.type << "/" << route.primary;
  }
}

TEST(TwsContract, ContractTablesStoreWhatTheTickerNames) {
  // Both sides are compared as parsed JSON objects, so the order in which the table writes its
  // keys does not matter.
  EXPECT_EQ(json::parse(tws_contract_json(Ticker(IbContract{"BRK B", 265, "STK", "NYSE", "USD", std::nullopt}))),
            json({{"conid", 265}, {"symbol", "BRK B"}, {"sec_type", "STK"}, {"currency", "USD"},
                  {"exchange", "SMART"}, {"primary_exchange", "NYSE"}}));
  // No contract id, no security type: left out, not sent as zero.
  EXPECT_EQ(json::parse(tws_contract_json(Ticker(IbContract{"X", 0, "WAR", "", "", std::nullopt}))),
            json({{"symbol", "X"}, {"currency", ""}, {"exchange", ""}}));
  // A plain symbol carries no contract, so both builders throw instead of writing a partial table,
  // each with its own text.
  EXPECT_EQ(thrown_text([] { tws_contract_json(Ticker::symbol("AAPL")); }),
            "Runtime error: TWS live feed requires an IB contract ticker");
  DataRequest request;
  request.ticker = Ticker::symbol("AAPL");
  EXPECT_EQ(thrown_text([&] { build_historical_bars_msg(request, TwsHistoricalChunk{}, 1); }),
            "Runtime error: Invalid ticker type");
}

TEST(TwsContract, PayloadReaders) {
  const json order = json::parse(R"({"execId":{"x":1},"id":7,"orderId":"42","neg":"-5","bad":"12a","float":3.0,
                                     "big":18446744073709551615,"trailStopPrice":"101.25"})");
  // Names are tried in order until one has a usable value: the object under execId is passed over,
  // and the number under id comes back as text.
  EXPECT_EQ(json_string(order, {"execId", "id"}), "7");
  EXPECT_EQ(json_i64(order, {"orderId"}), 42);
  EXPECT_EQ(json_i64(order, {"neg"}), -5);
  // A string must be a number to its last character, so 12a gives nothing rather than 12. The next
  // check refuses 3.0 as well: a JSON float is not taken as an integer even when it is whole.
  EXPECT_EQ(json_i64(order, {"bad"}), std::nullopt);
  EXPECT_EQ(json_i64(order, {"float"}), std::nullopt);
  // The first value is 2^64 - 1, too large for a signed 64-bit integer. It is skipped rather than
  // wrapped to -1, and the next name supplies the 7.
  EXPECT_EQ(json_i64(order, {"big", "id"}), 7);
  EXPECT_EQ(json_f64(order, "trailStopPrice"), 101.25);
  EXPECT_EQ(tws_price(order), 101.25);
  // The largest finite double, zero and a negative number all count as no price.
  for (const json& price : {json(1.7976931348623157e308), json(0), json(-1)}) {
    EXPECT_EQ(tws_price(json({{"trailStopPrice", price}})), std::nullopt) << price;
  }
  // A payload that is not an object gives an empty result, where indexing a JSON array by name
  // would throw.
  EXPECT_EQ(json_string(json::array(), {"id"}), std::nullopt);
}

TEST(TwsContract, ConfiguredAccount) {
  {
    // Blanks are trimmed before the emptiness check, so a value of spaces counts as no account.
    // The braces end this setting before the next one is made.
    ScopedEnv env("ZIR_TWS_ACCOUNT", std::string("   "));
    EXPECT_EQ(configured_trade_account(std::nullopt), std::nullopt);
  }
  ScopedEnv env("ZIR_TWS_ACCOUNT", std::string("  DU9  "));
  EXPECT_EQ(configured_trade_account(std::nullopt), "DU9");
  EXPECT_EQ(configured_trade_account(std::string(" U1 ")), "U1");  // a stored account wins
}

// What the commands store, as the bridge reads them.
TEST_F(BridgeTest, CommandsStoreOnlyWhatDiffersFromTheSchema) {
  const auto bridge = start_bridge({{"bridge", "tws"}});
  const auto provider = connected_provider(*bridge);
  TwsBridgeLink& link = provider->link();
  const Ticker aapl = stock("AAPL");
  // The commands go out one after another from a single thread, so log[0] to log[3] below follow
  // the order of these calls.
  link.send_tws_cmd_ack(build_realtime_bars_command(aapl, 50001, false), 2000);
  link.send_tws_cmd_ack(build_tick_by_tick_command(aapl, 50002), 2000);
  link.send_tws_cmd_ack(build_plain_command(TwsCmdType::CancelRealTimeBars, 50001), 2000);
  DataRequest request;
  request.ticker = aapl;
  request.bar_size = BarSize::Kind::Minute5;
  request.adjust_type = AdjustType::SplitAndDividend;
  request.use_rth = true;
  link.send_tws_cmd_ack(
      build_historical_bars_msg(request, TwsHistoricalChunk{{TwsHistoricalStep::Unit::Weeks, 6}, make_utc(2024, 1, 19, 21)},
                                900000007),
      2000);
  const json contract = {{"conid", 265598}, {"symbol", "AAPL"}, {"sec_type", "STK"}, {"currency", "USD"},
                         {"exchange", "SMART"}, {"primary_exchange", "NASDAQ"}};
  const std::vector<json> log = command_log(*bridge);
  ASSERT_EQ(log.size(), 4u);
  // The false passed to build_realtime_bars_command leaves no entry in the table, whereas the
  // historical command below does write its use_rth, which is true.
  EXPECT_EQ(log[0], json({{"type", "ReqRealTimeBars"}, {"req_id", 50001}, {"contract", contract},
                          {"realtime_bars", {{"what_to_show", "TRADES"}}}}));
  EXPECT_EQ(log[1], json({{"type", "ReqTickByTickData"}, {"req_id", 50002}, {"contract", contract},
                          {"tick_by_tick", {{"tick_type", "Last"}}}}));
  EXPECT_EQ(log[2], json({{"type", "CancelRealTimeBars"}, {"req_id", 50001}}));
  // The chunk supplies the duration and the end, six weeks up to 21:00 UTC, and the request
  // supplies the rest: SplitAndDividend becomes ADJUSTED_LAST and Minute5 becomes 5 mins.
  EXPECT_EQ(log[3], json({{"type", "ReqHistoricalBars"},
                          {"req_id", 900000007},
                          {"contract", contract},
                          {"historical_bars",
                           {{"end_date_time", "20240119-21:00:00"},
                            {"duration", "6 W"},
                            {"bar_size", "5 mins"},
                            {"what_to_show", "ADJUSTED_LAST"},
                            {"use_rth", true},
                            {"date_format", 1}}}}));
  const std::optional<TwsCommandIds> ids = tws_command_ids(build_plain_command(TwsCmdType::CancelRealTimeBars, 9, 3));
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->type, static_cast<std::int8_t>(TwsCmdType::CancelRealTimeBars));
  EXPECT_EQ(ids->req_id, 9);
  EXPECT_EQ(ids->order_id, 3);
  // A single byte is too short to be a command, so the reader returns nothing instead of ids.
  EXPECT_FALSE(tws_command_ids(TwsCommand{std::byte{4}}).has_value());
}

}  // namespace
}  // namespace zir::bridge_test
