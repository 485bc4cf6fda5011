// TWSDataProvider's set-up, accounts, clock and the interface answers that
// need no bridge.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_link.h"

namespace zir::bridge_test {
namespace {

// Exercises TWSDataProvider in two ways: against a scripted fake bridge where a request must go
// out, and built from a cache folder alone where the answer is local. A script is a list of rules,
// in which a command matching "on" makes the bridge publish the listed replies, here one JSON
// reply on ibtws:sync. The account tests also count the commands the bridge received, so a
// needless request fails them just as a wrong answer does. The clock test picks commands by index
// and therefore depends on the order in which it sends them.
json accounts_script(const json& reply) {
  return {{"bridge", "tws"},
          {"rules", {{{"on", {{"type", "ReqAccounts"}}},
                      {"publish", {{{"topic", "ibtws:sync"}, {"json", reply}}}}}}}};
}

class TwsProvider : public BridgeTest {};

TEST_F(TwsProvider, ConstructionMakesTheCacheFolder) {
  const std::filesystem::path nested = cache_.path() / "a" / "b" / "c";
  TWSDataProvider provider(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  const std::filesystem::path file = cache_.path() / "plain-file";
  // A plain file stands where a parent folder is needed, so file/cache cannot be created and the
  // constructor has to throw.
  std::ofstream(file) << "x";
  EXPECT_EQ(thrown_text([&] { TWSDataProvider blocked(file / "cache"); }), "Runtime error: Not a directory");
}

TEST_F(TwsProvider, AccountsFromSettingsOrTheBridge) {
  // The number 7 is there to be dropped: only string entries come back as accounts.
  const auto bridge = start_bridge(accounts_script({{"accounts", {"DU1", "DU2", 7}}}));
  const auto provider = connected_provider(*bridge);
  EXPECT_EQ(provider->managed_accounts(), (std::vector<std::string>{"DU1", "DU2"}));
  EXPECT_EQ(thrown_text([&] { provider->resolve_account(); }),
            "Runtime error: TWS account is not configured; accessible accounts are [DU1, DU2]");
  // The list is not kept between calls: managed_accounts and the failing resolve_account each sent
  // one ReqAccounts.
  EXPECT_EQ(bridge->commands().size(), 2u);
  {
    ScopedEnv env("ZIR_TWS_ACCOUNT", std::string("  DU9  "));
    EXPECT_EQ(provider->resolve_account(), "DU9");
  }
  provider->with_trade_account("  U123 ");
  // A blank name neither clears nor replaces the account set on the line before.
  provider->with_trade_account("   ");
  EXPECT_EQ(provider->resolve_account(), "U123");
  EXPECT_EQ(bridge->commands().size(), 2u);  // neither asked the bridge
}

TEST_F(TwsProvider, NoManagedAccounts) {
  // An empty list and a reply without the key end alike: managed_accounts returns nothing without
  // an error, and resolve_account has no names to offer in its message.
  for (const json& reply : {json({{"accounts", json::array()}}), json({{"other", 1}})}) {
    const auto bridge = start_bridge(accounts_script(reply));
    const auto provider = connected_provider(*bridge);
    EXPECT_TRUE(provider->managed_accounts().empty());
    EXPECT_EQ(thrown_text([&] { provider->resolve_account(); }),
              "Runtime error: TWS account is not configured and no managed accounts were returned");
  }
}

TEST_F(TwsProvider, ProviderTimeSetsTheClockAndIsPaced) {
  // The first rule answers two requests and is then used up, so the third ReqCurrentTime falls to
  // the second rule, whose epoch seconds cannot be parsed.
  const auto bridge = start_bridge(
      {{"bridge", "tws"},
       {"rules", {{{"on", {{"type", "ReqCurrentTime"}}},
                   {"times", 2},
                   {"publish", {{{"topic", "ibtws:sync"}, {"text", "2024-03-15T15:30:00+01:00"}}}}},
                  {{"on", {{"type", "ReqCurrentTime"}}}, {"publish", {{{"topic", "ibtws:sync"}, {"text", "1710513000"}}}}}}}});
  const auto provider = connected_provider(*bridge);
  // The first command of a process can pay one-off costs on its way to the
  // bridge (half a second under ThreadSanitizer), which would shorten the
  // gap the bridge sees between the two requests below: one goes first.
  provider->link().send_tws_cmd_ack(build_plain_command(TwsCmdType::CancelRealTimeBars, 1), 2000);
  // 15:30 at +01:00 is 14:30 UTC.
  EXPECT_EQ(provider->sync_time(), make_utc(2024, 3, 15, 14, 30));
  // Held as a copy, so that its anchor can be compared with the link's clock after the failed call
  // at the end.
  const std::optional<LiveClock> clock = provider->link().live_clock();
  ASSERT_TRUE(clock.has_value());
  EXPECT_EQ(clock->provider_time(), make_utc(2024, 3, 15, 14, 30));
  EXPECT_EQ(provider->sync_live_time(), make_utc(2024, 3, 15, 14, 30));
  const std::vector<quenlor::testing::FakeBridgeCommand> commands = bridge->commands();
  // The cancel, then sync_time's request, then sync_live_time's; the pacing is measured between
  // the last two.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_GE(commands[2].at_ms - commands[1].at_ms, 1000);  // 1.05 s apart, less the settling of each
  // A failed synchronisation keeps the clock as it was.
  EXPECT_EQ(thrown_text([&] { provider->sync_time(); }),
            "Runtime error: TWS current time parse failed for \"1710513000\": input is not an RFC 3339 date-time");
  EXPECT_EQ(provider->link().live_clock()->anchor(), clock->anchor());
}

TEST_F(TwsProvider, AnswersThatNeedNoBridge) {
  TWSDataProvider provider(cache_.path());
  EXPECT_EQ(provider.as_live_feed(), static_cast<DataFeed*>(&provider));
  EXPECT_EQ(provider.as_brokerage(), static_cast<Brokerage*>(&provider));
  EXPECT_EQ(provider.native_subdaily_period(), std::chrono::seconds(5));
  EXPECT_TRUE(provider.supports_protective_oca());
  EXPECT_FALSE(provider.manages_bracket_children());
  EXPECT_FALSE(provider.get_fundamental_field(stock("AAPL"), "pe").has_value());

  provider.load_index(MarketIndex::Kind::SP500, {stock("AAPL")});
  // Loading the same index again replaces the list: AAPL is gone, not joined by MSFT.
  provider.load_index(MarketIndex::Kind::SP500, {stock("MSFT", 272093)});
  EXPECT_EQ(provider.get_index_tickers(MarketIndex::Kind::SP500), std::vector<Ticker>{stock("MSFT", 272093)});
  EXPECT_EQ(provider.get_tickers_from_source(TickerSource::index(MarketIndex::Kind::SP500)).size(), 1u);
  EXPECT_EQ(thrown_text([&] { provider.get_index_tickers(MarketIndex::custom("tech")); }),
            "Runtime error: Index not found: Custom(\"tech\")");
  EXPECT_EQ(thrown_text([&] { provider.get_watchlist_tickers("mine"); }), "Runtime error: Watchlist not found: mine");
  EXPECT_TRUE(provider.get_available_watchlists().empty());
  EXPECT_EQ(thrown_text([&] { provider.get_ticker_date_range(stock("AAPL")); }),
            "Runtime error: No data found for ticker: AAPL");
  EXPECT_FALSE(provider.has_ticker_data(stock("AAPL"), BarSize::Kind::Daily));

}

}  // namespace
}  // namespace zir::bridge_test
