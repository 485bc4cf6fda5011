// Building a history provider from its data-source id.
#include <gtest/gtest.h>

#include "history_test_support.h"
#include "zir/history/csv_data_provider.h"
#include "zir/history/provider_by_source.h"
#include "zir/history/vesko_data_provider.h"
#include "zir/history/yahoo_data_provider.h"

namespace zir {
namespace {

using history_testing::EnvOverride;
using history_testing::TempDir;
using history_testing::thrown_text;

TEST(ProviderBySource, EachIdItsProvider) {
  TempDir dir;
  ProviderSourceOptions csv{.provider = "csv", .data_dir = dir.root()};
  csv.index = std::pair{MarketIndex(MarketIndex::Kind::SP500), std::vector<std::string>{"AAPL"}};
  const auto csv_provider = provider_by_source(csv);
  ASSERT_NE(dynamic_cast<const CsvDataProvider*>(csv_provider.get()), nullptr);
  EXPECT_EQ(csv_provider->get_index_tickers(MarketIndex::Kind::SP500), (std::vector<Ticker>{Ticker::symbol("AAPL")}));

  EXPECT_NE(dynamic_cast<const YahooDataProvider*>(provider_by_source({.provider = "yahoo"}).get()), nullptr);

  // The data folder, when given, stands in for the default cache folder.
  EnvOverride no_token("QUENLOR_ACCESS_TOKEN", std::nullopt);
  provider_by_source({.provider = "vesko", .default_cache_dir = dir.path("default"), .data_dir = dir.path("given")});
  EXPECT_TRUE(std::filesystem::exists(dir.path("given")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("default")));
  const auto vesko = provider_by_source({.provider = "vesko", .default_cache_dir = dir.path("default")});
  EXPECT_TRUE(std::filesystem::exists(dir.path("default")));
  EXPECT_FALSE(dynamic_cast<const VeskoDataProvider*>(vesko.get())->auth());

  for (const char* bad : {"Vesko", " csv", "tws", ""}) {
    EXPECT_EQ(thrown_text([&] { provider_by_source({.provider = bad}); }),
              std::string("Runtime error: Invalid provider '") + bad + "'. Expected one of: csv, yahoo, vesko");
  }
}

TEST(ProviderBySource, DataServiceCredentials) {
  struct Case {
    const char* name;
    std::optional<SignInCredentials> given;
    std::optional<std::string> env_token;
    std::optional<std::string> env_email;
    std::optional<VeskoAuth> expected;
  };
  const std::vector<Case> cases = {
      {"given pair", SignInCredentials{" me@x.com ", " tok "}, "env", "env@x.com", VeskoAuth{"tok", "me@x.com"}},
      {"given token, blank e-mail", SignInCredentials{" ", "tok"}, "env", "env@x.com", VeskoAuth{"tok", std::nullopt}},
      {"blank given token", SignInCredentials{"me@x.com", "  "}, " env ", "env@x.com", VeskoAuth{"env", "env@x.com"}},
      {"environment token alone", std::nullopt, "env", std::nullopt, VeskoAuth{"env", std::nullopt}},
      {"blank environment token", std::nullopt, "  ", "env@x.com", std::nullopt},
      {"nothing", std::nullopt, std::nullopt, "env@x.com", std::nullopt},
  };
  for (const Case& c : cases) {
    EnvOverride token("QUENLOR_ACCESS_TOKEN", c.env_token);
    EnvOverride email("QUENLOR_EMAIL", c.env_email);
    EXPECT_EQ(resolve_vesko_auth(c.given), c.expected) << c.name;
  }
  TempDir dir;
  EnvOverride token("QUENLOR_ACCESS_TOKEN", std::nullopt);
  const auto provider = provider_by_source(
      {.provider = "vesko", .default_cache_dir = dir.root(), .credentials = SignInCredentials{"me@x.com", "tok"}});
  EXPECT_EQ(dynamic_cast<const VeskoDataProvider*>(provider.get())->auth(), (VeskoAuth{"tok", "me@x.com"}));
}

TEST(ProviderBySource, DefaultCacheFolder) {
  {
    EnvOverride dir("VESKO_CACHE_DIR", " /data/cache ");
    EXPECT_EQ(default_vesko_cache_dir(), std::filesystem::path("/data/cache"));
  }
  EnvOverride unset("VESKO_CACHE_DIR", std::nullopt);
  EnvOverride home("HOME", "/home/trader");
  EXPECT_EQ(default_vesko_cache_dir(), std::filesystem::path("/home/trader/.quenlor/zir_data"));
}

}  // namespace
}  // namespace zir
