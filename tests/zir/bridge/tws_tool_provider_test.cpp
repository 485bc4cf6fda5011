// The tool server's TWS provider: the bridge found through the arguments,
// the environment and the bridge file, each candidate probed in turn, and
// the cache-only provider when none answers.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge_fixtures.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/toolserver/data_providers.h"

namespace zir::bridge_test {
namespace {

// Builds providers through create_data_provider, with the environment pointed into the test's own
// cache folder so that a bridge file or setting on the machine cannot change the outcome. A
// candidate is probed with ReqCurrentTime, the one command the scripted bridge answers. Whether a
// bridge was joined is read from the command socket of the returned provider's link. The bridge
// file must be written before the provider is created, since that is when candidates are looked
// for.
class TwsToolProvider : public BridgeTest {
 protected:
  ScopedEnv home_{"HOME", cache_.path().string()};
  ScopedEnv bridge_file_{"QUENLOR_TWS_BRIDGE_FILE", (cache_.path() / "tws-bridge.json").string()};
  ScopedEnv tws_cache_{"QUENLOR_TWS_CACHE_DIR", (cache_.path() / "tws").string()};
  // No host or port comes from the environment, so the candidates are those of the arguments and
  // the bridge file.
  ScopedEnv host_{"QUENLOR_TWS_HOST", std::nullopt};
  ScopedEnv pub_{"QUENLOR_TWS_PUB_PORT", std::nullopt};
  ScopedEnv cmd_{"QUENLOR_TWS_CMD_PORT", std::nullopt};

  static json time_script() {
    return {{"bridge", "tws"},
            {"rules", {{{"on", {{"type", "ReqCurrentTime"}}},
                        {"publish", {{{"topic", "ibtws:sync"}, {"text", "${now_iso}"}}}}}}}};
  }
  // The unnamed stream closes at the end of the statement, so the file is complete when the
  // provider reads it.
  void write_bridge_file(const json& record) { std::ofstream(cache_.path() / "tws-bridge.json") << record.dump(); }
  static bool connected(const std::shared_ptr<DataProvider>& provider) {
    Brokerage* broker = provider->as_brokerage();
    // The cast gives null for a null broker or for another kind of provider, which then counts as
    // not connected.
    auto* tws = dynamic_cast<TWSDataProvider*>(broker);
    return tws != nullptr && tws->link().has_command_socket();
  }
};

TEST_F(TwsToolProvider, TheBridgeFileIsTriedWhenTheArgumentsDoNotAnswer) {
  const auto bridge = start_bridge(time_script());
  // A null host is accepted, and the ports alone lead to the bridge.
  write_bridge_file({{"bridge_host", nullptr}, {"pub_port", bridge->pub_port()}, {"cmd_port", bridge->cmd_port()}});
  // Ports of nothing: the probe's command cannot be sent there.
  const auto provider = toolserver::create_data_provider(toolserver::ProviderOpts{
      .provider = "tws", .default_cache_dir = cache_.path(), .tws_pub_port = 9, .tws_cmd_port = 10});
  EXPECT_TRUE(connected(provider));
  // One probe reached the bridge, and creating the provider sent it nothing else.
  EXPECT_EQ(command_types(*bridge), std::vector<std::string>{"ReqCurrentTime"});
}

TEST_F(TwsToolProvider, NoBridgeLeavesACacheOnlyProvider) {
  const auto provider =
      toolserver::create_data_provider(toolserver::ProviderOpts{.provider = "tws", .default_cache_dir = cache_.path()});
  EXPECT_FALSE(connected(provider));
  EXPECT_TRUE(std::filesystem::is_directory(cache_.path() / "tws"));
  // Cache misses say the bridge is not there.
  DataRequest request;
  request.ticker = stock("AAPL");
  request.start_date = make_utc(2024, 1, 15);
  request.end_date = make_utc(2024, 1, 19);
  request.bar_size = BarSize::Kind::Daily;
  // The request itself is valid, so the error comes from the empty cache together with the absent
  // bridge.
  EXPECT_EQ(thrown_text([&] { provider->get_ticker_data(request); }),
            "Historical data temporarily unavailable (Connection): TWS not connected and no cached data found for "
            "AAPL (1 day bars, 2024-01-15 to 2024-01-19)");
}

TEST_F(TwsToolProvider, AFileHostOffLoopbackIsNotTried) {
  // The argument ports do not answer either, which leaves the file as the other candidate; its
  // host is not on this machine.
  write_bridge_file({{"bridge_host", "10.9.8.7"}, {"pub_port", 4001}, {"cmd_port", 4002}});
  const auto provider = toolserver::create_data_provider(toolserver::ProviderOpts{
      .provider = "tws", .default_cache_dir = cache_.path(), .tws_host = "127.0.0.1", .tws_pub_port = 9, .tws_cmd_port = 10});
  EXPECT_FALSE(connected(provider));
}

}  // namespace
}  // namespace zir::bridge_test
