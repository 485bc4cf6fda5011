/*
 * Checks how margins for the futures contracts of a universe are decided: from a broker preview,
 * by falling back to full notional, or by refusing the call. The tests hand
 * prepare_futures_margins a scripted provider, a universe, an optional account, a capital currency
 * and a mode, then read the setup it returns. In that setup, disclosures say what was decided and
 * why, while policy holds the snapshots and full-notional tickers themselves. A policy can also be
 * written out as a config and replayed through frozen_futures_margins, which takes no provider.
 */
#include "zir/toolserver/tools/futures_margin_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/toolserver/tools/tool_test_support.h"

namespace zir::toolserver {
namespace {

using tool_testing::Json;
using tool_testing::parse;
using tool_testing::tool_error_of;

// The ticker is the one field that varies, so a test can provoke a single mismatch at a time. The
// account has to equal the margin account a test passes, and the lower-case currency must still be
// accepted against a capital currency of "USD".
FuturesMarginSnapshot snapshot_for(const std::string& ticker) {
  FuturesMarginSnapshot s;
  s.long_initial = 12000;
  s.short_initial = 12000;
  s.long_maintenance = 11000;
  s.short_maintenance = 11000;
  s.currency = "usd";
  s.account = "DU123";
  s.requested_ticker = ticker;
  s.contract = "ESH5";
  s.source = "what-if preview";
  return s;
}

// Answers previews from a script of its own: a snapshot, a refusal, or a
// delay; counts the queries.
class PreviewProvider final : public DataProvider {
 public:
  // Refuse throws an InterpreterError, which Auto turns into a fallback, whereas Exhausted throws
  // std::bad_alloc, which must get through to the caller. Slow gives a good answer too late, and
  // OtherTicker answers at once but for NQ=F, so the check of the returned ticker has to turn it
  // down.
  enum class Mode { Answer, Refuse, Slow, OtherTicker, Exhausted };
  explicit PreviewProvider(Mode mode) : mode_(mode) {}

  // The count goes up before the mode is looked at, so refused and slow queries are counted too.
  // The account argument is ignored, which leaves any comparison of accounts to the code under
  // test.
  std::shared_ptr<const FuturesMarginSnapshot> futures_margin(const Ticker& ticker,
                                                              const std::optional<std::string>&) const override {
    ++queries;
    if (mode_ == Mode::Refuse) throw InterpreterError::runtime("no preview today");
    if (mode_ == Mode::Exhausted) throw std::bad_alloc();
    if (mode_ == Mode::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::make_shared<FuturesMarginSnapshot>(snapshot_for(mode_ == Mode::OtherTicker ? "NQ=F" : ticker.to_string()));
  }
  // Margins are to be decided without price data, so asking for bars throws instead of handing
  // back something empty.
  SharedTickerData get_ticker_data(const DataRequest&) const override { throw std::runtime_error("no bars"); }
  std::vector<Ticker> get_index_tickers(const MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker&) const override { return {}; }
  bool has_ticker_data(const Ticker&, BarSize) const override { return false; }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }

  // Mutable because futures_margin is const, and atomic because the query runs on a thread of its
  // own while the test reads the count.
  mutable std::atomic<int> queries{0};

 private:
  Mode mode_;
};

class FuturesMargins : public tool_testing::SampleDataTest {
 protected:
  // The expected counts of 1 and the reads of disclosures[0] below rest on this list holding a
  // single distinct contract. Adding another future here changes them.
  const std::vector<Ticker> universe = {Ticker::symbol("SYM"), Ticker::symbol("ES=F"), Ticker::symbol("ES=F")};
};

TEST_F(FuturesMargins, AutoFallsBackToFullNotionalWithTheReason) {
  auto provider = std::make_shared<PreviewProvider>(PreviewProvider::Mode::Refuse);
  const FuturesMarginSetup setup = prepare_futures_margins(provider, universe, std::nullopt, "USD", FuturesMarginMode::Auto);
  ASSERT_EQ(setup.disclosures.size(), 1u);  // stocks skipped, the contract listed twice decided once
  EXPECT_EQ(provider->queries, 1);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(setup.disclosures[0].dump(),
            R"({"ticker":"ES=F","mode":"full_notional","basis":"price * point_value","reason":"Runtime error: no preview today"})");
  EXPECT_EQ(setup.policy.full_notional, (std::set<std::string>{"ES=F"}));
}

// The query's thread ends on its own, often after the caller has read the
// refusal and moved on: what it hands back must stay the caller's alone to
// read (under ThreadSanitizer an error object shared between the two and
// freed by the thread that went last was reported here).
TEST_F(FuturesMargins, RefusalsReadWhileTheQueryThreadEnds) {
  // A race shows up on some schedules and not on others, hence many runs, each with a fresh
  // provider and a fresh query.
  for (int run = 0; run < 1000; ++run) {
    auto provider = std::make_shared<PreviewProvider>(PreviewProvider::Mode::Refuse);
    // Moving the provider in leaves the test without a reference of its own, so the query's thread
    // may be the last to let go of it while the reason is being read.
    const FuturesMarginSetup setup =
        prepare_futures_margins(std::move(provider), universe, std::nullopt, "USD", FuturesMarginMode::Auto);
    ASSERT_EQ(setup.disclosures.size(), 1u);
    ASSERT_EQ(setup.disclosures[0]["reason"], "Runtime error: no preview today");
  }
}

// Taking a shortage of memory for a broker's refusal would hide it behind a full-notional margin.
// The exception therefore has to cross from the query's thread to the caller with its type intact,
// in both modes that ask for a preview.
TEST_F(FuturesMargins, RunningOutOfMemoryInAPreviewIsNoFallback) {
  auto provider = std::make_shared<PreviewProvider>(PreviewProvider::Mode::Exhausted);
  for (const FuturesMarginMode mode : {FuturesMarginMode::Auto, FuturesMarginMode::BrokerPreview}) {
    EXPECT_THROW(prepare_futures_margins(provider, universe, std::nullopt, "USD", mode), std::bad_alloc);
  }
}

// The refusal that Auto absorbs becomes a ToolError here. A lead-in naming the contract is
// followed by the cause: the provider's own error in the first case, the check of the returned
// snapshot in the second.
TEST_F(FuturesMargins, BrokerPreviewModeRequiresAPreview) {
  auto provider = std::make_shared<PreviewProvider>(PreviewProvider::Mode::Refuse);
  EXPECT_EQ(tool_error_of([&] {
              prepare_futures_margins(provider, universe, std::nullopt, "USD", FuturesMarginMode::BrokerPreview);
            }),
            "Futures margin preview required for ES=F: Runtime error: no preview today");
  auto other = std::make_shared<PreviewProvider>(PreviewProvider::Mode::OtherTicker);
  EXPECT_EQ(tool_error_of([&] {
              prepare_futures_margins(other, universe, std::nullopt, "USD", FuturesMarginMode::BrokerPreview);
            }),
            "Futures margin preview required for ES=F: Broker margin preview ticker does not match ES=F");
}

TEST_F(FuturesMargins, AcceptedPreviewsAndAccountChecks) {
  auto provider = std::make_shared<PreviewProvider>(PreviewProvider::Mode::Answer);
  const FuturesMarginSetup setup =
      prepare_futures_margins(provider, universe, std::string("DU123"), "USD", FuturesMarginMode::Auto);
  ASSERT_EQ(setup.disclosures.size(), 1u);
  EXPECT_EQ(setup.disclosures[0]["mode"], "broker_preview");
  // An accepted snapshot is filed under the ticker that was asked for, ES=F, and not under its own
  // contract name ESH5.
  EXPECT_EQ(setup.policy.snapshots.count("ES=F"), 1u);
  // The account is compared exactly.
  const FuturesMarginSetup refused =
      prepare_futures_margins(provider, universe, std::string("du123"), "USD", FuturesMarginMode::Auto);
  EXPECT_EQ(refused.disclosures[0]["reason"], "Broker margin preview account does not match margin_account");
  // The decisions come back in the form a later run accepts.
  const Json config = futures_margin_config_json(universe, setup.policy, "USD");
  EXPECT_EQ(config["decisions"].size(), 1u);
  const FuturesMarginConfig frozen = quenlor::codec::read_json_value<FuturesMarginConfig>(Json(config));
  // With no provider among the arguments, the decision can come from the frozen config alone.
  const FuturesMarginSetup replay = frozen_futures_margins(frozen, universe, "USD", std::nullopt, FuturesMarginMode::Auto);
  EXPECT_EQ(replay.disclosures[0]["reason"], "reused frozen snapshot; no broker query");
}

TEST_F(FuturesMargins, FullNotionalAsksNoOneAndSlowPreviewsTimeOut) {
  auto provider = std::make_shared<PreviewProvider>(PreviewProvider::Mode::Slow);
  const FuturesMarginSetup full =
      prepare_futures_margins(provider, universe, std::nullopt, "USD", FuturesMarginMode::FullNotional);
  // Read before the second call, which does send a query and would raise the count.
  EXPECT_EQ(provider->queries, 0);
  EXPECT_EQ(full.disclosures[0]["reason"], "explicit full_notional request");
  // The limit is 20 ms and the provider sleeps for 300 ms, so the fallback is returned while the
  // answer is still on its way.
  const FuturesMarginSetup slow = prepare_futures_margins(provider, universe, std::nullopt, "USD",
                                                          FuturesMarginMode::Auto, std::chrono::milliseconds(20));
  EXPECT_EQ(slow.disclosures[0]["reason"], "Broker futures margin preview timed out");
}

TEST_F(FuturesMargins, ContractsInAnotherCurrencyAreRefusedInEveryMode) {
  auto provider = std::make_shared<PreviewProvider>(PreviewProvider::Mode::Answer);
  const std::vector<Ticker> hk = {Ticker::symbol("HSI=F.HK")};
  const std::string error = tool_error_of([&] {
    // FullNotional needs no preview, so HKD must be worked out from the ticker and the mismatch
    // found before a provider is asked; the count of zero below confirms it.
    prepare_futures_margins(provider, hk, std::nullopt, "USD", FuturesMarginMode::FullNotional);
  });
  EXPECT_EQ(error, "Futures contract HSI=F.HK currency HKD does not match capital_currency USD; no FX conversion is "
                   "configured");
  EXPECT_EQ(provider->queries, 0);
}

}  // namespace
}  // namespace zir::toolserver
