/*
 * Checks which data providers get the continuous-futures wrapper and what building the signed-in
 * data service provider requires. Wrapping is judged by pointer: the same pointer back means
 * untouched, otherwise the wrapper must hold the original inside. The folders on disk are checked
 * as well, because a refused or unneeded step must not create them.
 */
#include "app/financial/providers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/account/account_fixture.h"
#include "support/temp_folder.h"
#include "zir/history/vesko_data_provider.h"
#include "zir/instruments/continuous_futures.h"

namespace {

using namespace quenlor::app::financial;

// folder comes first because inner takes its cache path from it.
struct ProvidersTest : ::testing::Test {
  test_support::TempFolder folder;
  std::shared_ptr<zir::DataProvider> inner =
      std::make_shared<zir::VeskoDataProvider>(folder.path() / "cache");
};

TEST_F(ProvidersTest, OnlyBrokerProvidersAreWrapped) {
  const Credentials pair{"token", "me@example.com"};
  EXPECT_EQ(wrap_continuous_futures_provider(inner, "vesko", pair, folder.path()), inner);
  // The broker name is matched by exact case, so "TWS" counts as no broker and the provider comes
  // back as it was.
  EXPECT_EQ(wrap_continuous_futures_provider(inner, "TWS", std::nullopt, folder.path()), inner);
  EXPECT_FALSE(std::filesystem::exists(roll_calendar_cache_dir(folder.path())));
  for (const char* broker : {"tws", "futu"}) {
    const auto wrapped = wrap_continuous_futures_provider(inner, broker, pair, folder.path());
    const auto* stitcher = dynamic_cast<const zir::ContinuousFuturesProvider*>(wrapped.get());
    ASSERT_NE(stitcher, nullptr) << broker;
    EXPECT_EQ(stitcher->inner(), inner);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / ".quenlor" / "zir_data" / "futures" / "roll-calendar"));
}

TEST_F(ProvidersTest, AnUnmakeableRollCalendarFolderLeavesTheProviderUnwrapped) {
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // call. A folder cannot be created beneath a regular file, which forces the failure.
  std::ofstream(folder.path() / ".quenlor") << "a file where the folder should be";
  EXPECT_EQ(wrap_continuous_futures_provider(inner, "tws", std::nullopt, folder.path()), inner);
}

// The data service's provider and its credentials come only from a
// signed-in session: signed out, the sign-in manager's text and nothing
// made on disk.
struct SignedProvidersTest : account_testing::AccountFixture {};

TEST_F(SignedProvidersTest, SignedOutGivesTheSignInTextAndMakesNoCacheFolder) {
  const std::filesystem::path cache = home.path() / "zir_data";
  const std::string expected = error_of(auth->require_context());
  ASSERT_NE(expected, "no error");
  EXPECT_EQ(error_of(current_vesko_auth_headers(*auth)), expected);
  EXPECT_EQ(error_of(build_vesko_data_provider(*auth, cache)), expected);
  // The session is checked before the disk is touched, so a refused call leaves no folder behind.
  EXPECT_FALSE(std::filesystem::exists(cache));

  sign_in();
  // The same two calls succeed once a session exists.
  const Credentials pair = run(current_vesko_auth_headers(*auth));
  EXPECT_FALSE(pair.access_token.empty());
  EXPECT_EQ(pair.email, "ann@example.com");
  EXPECT_NE(run(build_vesko_data_provider(*auth, cache)), nullptr);
}

}  // namespace
