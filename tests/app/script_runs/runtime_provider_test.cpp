// The data provider of a run: the bridge slots by provider id, the data
// service signed in as the user with the run's universe, and the Futu
// market and Hong Kong symbol rules beside it.
#include <gtest/gtest.h>

#include "../account/account_fixture.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "support/failure_text.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/history/vesko_data_provider.h"

namespace quenlor::app {
namespace runtime_provider_test {

// The base fixture is built first, so its home folder exists when HOME is pointed at it. The
// redirect keeps the cache folder that a provider creates inside the temporary home.
struct RuntimeProvider : account_testing::AccountFixture {
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  AppState state;

  // The state shares the fixture's auth object, so a sign-in made through the fixture is seen by
  // the providers built from this state.
  RuntimeProvider() { state.auth = auth; }

  // Drives the asynchronous build to its end and hands back the provider. The list name is
  // optional, and leaving it out selects the default watchlist name.
  std::shared_ptr<zir::DataProvider> build(std::string id, std::vector<std::string> tickers = {},
                                           std::optional<std::string> list = std::nullopt) {
    return run(build_runtime_data_provider(state, std::move(id), std::move(tickers), std::move(list)));
  }
  std::string failure(std::string id) { return error_of(build_runtime_data_provider(state, std::move(id), {}, {})); }
};

TEST_F(RuntimeProvider, TheBridgeIdsSelectTheirSlots) {
  // The slot is still empty here, so the id is recognised but has nothing to return.
  EXPECT_EQ(failure("futu"), "Futu provider not available; start Futu OpenD first");
  auto futu = std::make_shared<zir::FutuDataProvider>(home.path() / "futu");
  **state.futu_provider.try_lock() = futu;
  // The case of the id does not matter, and comparing pointers proves that the very object in the
  // slot is returned and not a new one.
  for (const char* id : {"FUTU", "Futu", "futu"}) {
    EXPECT_EQ(build(id).get(), futu.get()) << id;
  }
  EXPECT_EQ(failure("tws"), "TWS provider not available") << "a Futu provider does not stand in";
  EXPECT_EQ(failure("TwS"), "TWS provider not available");
}

TEST_F(RuntimeProvider, OtherIdsNeedTheSignedInUser) {
  // The expected text is taken from the auth object itself, so this test holds whatever the
  // wording of the sign-in error is.
  const std::string expected = error_of(auth->require_context());
  EXPECT_EQ(failure("vesko"), expected);
  EXPECT_EQ(failure(" futu"), expected) << "a blank makes it the data service";
  EXPECT_FALSE(std::filesystem::exists(home / ".quenlor/zir_data/missing")) << "nothing built";
}

TEST_F(RuntimeProvider, TheDataServiceCarriesTheUserAndTheUniverse) {
  sign_in();
  // An id that names no bridge, even an empty one, ends at the data service. The id is not
  // trimmed, so " futu" belongs here too.
  for (const char* id : {"yahoo", "csv", "", " futu"}) {
    auto provider = build(id);
    EXPECT_NE(dynamic_cast<zir::VeskoDataProvider*>(provider.get()), nullptr) << id;
  }
  // The tickers are held under the given list name, which is how a script asking for that
  // watchlist gets the run's universe.
  auto scan = build("vesko", {"AAPL", "MSFT"}, "runtime_scan");
  auto* vesko = dynamic_cast<zir::VeskoDataProvider*>(scan.get());
  ASSERT_NE(vesko, nullptr);
  ASSERT_TRUE(vesko->auth().has_value());
  const auto tickers = vesko->get_watchlist_tickers("runtime_scan");
  ASSERT_EQ(tickers.size(), 2u);
  EXPECT_EQ(*tickers[0].plain_text(), "AAPL");
  EXPECT_EQ(*tickers[1].plain_text(), "MSFT");
  // Without a list name the tickers are found under the default one.
  const auto held = build("vesko", {"SPY"});
  auto* fallback = dynamic_cast<zir::VeskoDataProvider*>(held.get());
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->get_watchlist_tickers(std::string(kDefaultWatchlistName)).size(), 1u);
  EXPECT_EQ(shared_zir_cache_dir(), home.path() / ".quenlor" / "zir_data");
  EXPECT_TRUE(std::filesystem::is_directory(shared_zir_cache_dir()));
}

TEST_F(RuntimeProvider, TheDataServiceAnswersTheSampleBarsAsParquet) {
  sign_in();
  auto provider = build("vesko", {"ACME"});
  const zir::DataRequest daily{zir::Ticker::symbol("ACME"), zir::make_utc(2015, 1, 2), zir::make_utc(2015, 1, 6),
                               zir::BarSize::Kind::Daily, zir::AdjustType::None, false, std::nullopt};
  const auto bars = provider->get_ticker_data(daily);
  // The stamps are midnights in UTC, in seconds, of Friday 2, Monday 5 and Tuesday 6 January 2015.
  // The weekend has no bars, and the end day of the request is included.
  EXPECT_EQ(bars->dates.to_i64_vector(), (std::vector<std::int64_t>{1420156800, 1420416000, 1420502400}));
  EXPECT_EQ(bars->close.to_f64_vector().front(), 35.96) << "the first row of data/market/1_day/ACME.csv";
  const zir::DataRequest intraday{zir::Ticker::symbol("ACME"), zir::make_utc(2024, 2, 26, 14, 30),
                                  zir::make_utc(2024, 2, 26, 14, 40), zir::BarSize::Kind::Minute5,
                                  zir::AdjustType::None, false, std::nullopt};
  // The stamp is 14:30 UTC on 26 February 2024, the start of the request, so the first five-minute
  // bar is not cut off.
  EXPECT_EQ(provider->get_ticker_data(intraday)->dates.to_i64_vector().front(), 1708957800);
  auto unknown = daily;
  unknown.ticker = zir::Ticker::symbol("NOPE");
  // An unknown symbol must surface the service's status in the failure and not come back as an
  // empty series.
  EXPECT_NE(test_support::failure_text_of([&] { provider->get_ticker_data(unknown); }).find("404"), std::string::npos);
  // The fake host's own log shows what was sent: the bars were asked for as parquet, not just
  // delivered and read.
  const auto requests = hosted.log_of("GET /data/api/v1/symbols/ACME/daily");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["query"]["format"], "parquet");
}

TEST_F(RuntimeProvider, TheDataServiceRefusesARequestWithoutALiveToken) {
  // Built directly and without auth, because build() would stop at the sign-in check before a
  // request is made. The refusal then has to come from the service as a 401.
  zir::VeskoDataProvider anonymous(home.path() / "cache");
  const zir::DataRequest daily{zir::Ticker::symbol("ACME"), zir::make_utc(2015, 1, 2), zir::make_utc(2015, 1, 6),
                               zir::BarSize::Kind::Daily, zir::AdjustType::None, false, std::nullopt};
  EXPECT_NE(test_support::failure_text_of([&] { anonymous.get_ticker_data(daily); }).find("401"), std::string::npos);
}

TEST(FutuMarkets, CodesAndTheirFailure) {
  // A missing market means US, but an empty string is a value and fails in the loop below.
  EXPECT_EQ(parse_futu_market(std::nullopt), zir::FutuMarket::US);
  EXPECT_EQ(parse_futu_market(" cn_sh "), zir::FutuMarket::CNSH);
  EXPECT_EQ(parse_futu_market("hk"), zir::FutuMarket::HK);
  EXPECT_EQ(parse_futu_market("SZ"), zir::FutuMarket::CNSZ);
  EXPECT_EQ(parse_futu_market("jp"), zir::FutuMarket::JP);
  // The message carries the text after trimming and raising, so "tw" is reported as "TW".
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Invalid Futu trade market: "}, {"tw", "Invalid Futu trade market: TW"}}) {
    try {
      parse_futu_market(text);
      ADD_FAILURE() << text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(FutuMarkets, HongKongSymbols) {
  // The mark may stand before or after the code, in either case and with blanks around it, but it
  // needs its dot: "HK" and "HKX" are ordinary symbols. One match in the list is enough.
  EXPECT_TRUE(symbol_list_has_hk_symbol({"AAPL", " 0700.hk "}));
  EXPECT_TRUE(symbol_list_has_hk_symbol({"hk.00700"}));
  EXPECT_FALSE(symbol_list_has_hk_symbol({"HK"}));
  EXPECT_FALSE(symbol_list_has_hk_symbol({"HKX"}));
  EXPECT_FALSE(symbol_list_has_hk_symbol({}));
}

}  // namespace runtime_provider_test
}  // namespace quenlor::app
