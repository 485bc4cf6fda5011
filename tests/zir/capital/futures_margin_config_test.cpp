/*
 * Checks how margin decisions fixed before a run become a collateral policy, and how that policy
 * is stored as two text options on a ZirContext. A config gives a ticker either a margin snapshot
 * or null, and a null for a futures contract means full notional. The fixture tests load the
 * symbol index first, because plain symbols take their currency from it, then apply a config and
 * read the options back. The last test calls the validation directly, with contracts that carry
 * their own currency.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/capital/futures_collateral.h"
#include "zir/instruments/reference_tables.h"

namespace zir {
namespace {

// The members are set by position, so a change to the struct's member order would silently swap
// figures of the same type. The empty first and last members leave no key in the JSON expected
// below.
FuturesMarginSnapshot margin_snapshot_for(std::string ticker) {
  return FuturesMarginSnapshot{std::nullopt, 12000, 12000, 10000, 10000, "USD", "DU123", std::move(ticker), "c",
                               make_utc(2025, 1, 2), "preview", std::nullopt};
}

// Missing options and options of another type give distinct markers, so a test can tell "never
// written" from "written as something else".
std::string text_option(const ZirContext& context, std::string_view name) {
  const auto found = context.options().find(std::string(name));
  if (found == context.options().end()) return "(unset)";
  const std::string* text = found->second.get_if<std::string>();
  return text != nullptr ? *text : "(not text)";
}

class FuturesMarginOptions : public ::testing::Test {
 protected:
  // The bundled sample index gives the futures symbols their currencies.
  void SetUp() override {
    // The variable must be set before the reload, which picks up the index file. A failed ASSERT
    // in SetUp keeps the test body from running against an index without these symbols.
    const std::filesystem::path path =
        std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json";
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
    ASSERT_TRUE(reload_local_symbol_index().replaced);
  }
  ZirContext context_;
};

TEST_F(FuturesMarginOptions, NullDecisionsBecomeASortedFullNotionalList) {
  // The run lists NQ=F before ES=F, so the expected order can only come from sorting. SYM has no
  // entry in the config and appears in neither option.
  const std::vector<Ticker> run = {Ticker::symbol("SYM"), Ticker::symbol("NQ=F"), Ticker::symbol("ES=F")};
  const FuturesMarginConfig config{"USD", {{"ES=F", std::nullopt}, {"NQ=F", std::nullopt}}};
  apply_futures_margin_config(context_, config, run, "USD", std::nullopt, FuturesMarginMode::Auto);
  EXPECT_EQ(text_option(context_, "__futures_full_notional"), R"(["ES=F","NQ=F"])");
  // The snapshot option is written even when there are none, as an empty object rather than left
  // unset.
  EXPECT_EQ(text_option(context_, "__futures_margin_snapshots"), "{}");
}

TEST_F(FuturesMarginOptions, SnapshotsAreStoredAsCompactJson) {
  const std::vector<Ticker> run = {Ticker::symbol("ES=H25"), Ticker::symbol("CL=F")};
  const FuturesMarginConfig config{"USD", {{"ES=H25", margin_snapshot_for("ES=H25")}, {"CL=F", std::nullopt}}};
  // The account passed here is the one the snapshot carries.
  apply_futures_margin_config(context_, config, run, "USD", "DU123", FuturesMarginMode::Auto);
  EXPECT_EQ(text_option(context_, "__futures_margin_snapshots"),
            R"({"ES=H25":{"long_initial":12000.0,"short_initial":12000.0,"long_maintenance":10000.0,)"
            R"("short_maintenance":10000.0,"currency":"USD","account":"DU123","requested_ticker":"ES=H25",)"
            R"("contract":"c","as_of":"2025-01-02T00:00:00Z","source":"preview"}})");
  EXPECT_EQ(text_option(context_, "__futures_full_notional"), R"(["CL=F"])");
}

TEST_F(FuturesMarginOptions, AFailedValidationLeavesTheContextAlone) {
  // The old value makes an overwrite visible. ES=F is acceptable on its own, so a version that
  // stored contracts one by one would have changed the options before HSI=F.HK failed.
  context_.set_option("__futures_full_notional", Value(std::string("[\"OLD\"]")));
  // HSI trades in HKD: it cannot be margined against USD capital.
  const std::vector<Ticker> run = {Ticker::symbol("ES=F"), Ticker::symbol("HSI=F.HK")};
  const FuturesMarginConfig config{"USD", {{"ES=F", std::nullopt}, {"HSI=F.HK", std::nullopt}}};
  try {
    apply_futures_margin_config(context_, config, run, "USD", std::nullopt, FuturesMarginMode::Auto);
    ADD_FAILURE() << "an HKD contract was accepted against USD capital";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: Futures contract HSI=F.HK currency does not match capital_currency USD");
  }
  EXPECT_EQ(text_option(context_, "__futures_full_notional"), R"(["OLD"])");
  EXPECT_EQ(text_option(context_, "__futures_margin_snapshots"), "(unset)");
}

// The message of the runtime error `run` throws, or "" when it throws none.
std::string runtime_failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const InterpreterError& error) {
    // The bare message is returned, without the "Runtime error: " prefix that text() adds, so
    // expected strings here omit it.
    const auto* runtime = error.get_if<InterpreterError::Runtime>();
    return runtime != nullptr ? runtime->message : "not a runtime error: " + error.text();
  }
  return "";
}

// Futures contracts that carry their own currency (no symbol index needed).
Ticker ib_future(std::string symbol) {
  return Ticker(IbContract{std::move(symbol), 0, "FUT", "CME", "USD", std::nullopt});
}

TEST(FuturesMarginConfig, ValidatedPolicy) {
  const FuturesMarginConfig config{
      "USD", {{"ES", margin_snapshot_for("ES")}, {"NQ", std::nullopt}, {"CL", std::nullopt}, {"ZZ", std::nullopt}}};
  // The run order differs from the config order. ZZ is a plain symbol that is not futures, so its
  // null decision is dropped instead of joining the full-notional set.
  const std::vector<Ticker> run = {ib_future("NQ"), ib_future("ES"), ib_future("CL"), Ticker::symbol("ZZ")};
  const FuturesCollateralPolicy policy = validated_collateral_policy(config, run, "USD", std::nullopt, FuturesMarginMode::Auto);
  EXPECT_EQ(policy.snapshots, (FuturesMarginSnapshotMap{{"ES", margin_snapshot_for("ES")}}));
  EXPECT_EQ(policy.full_notional, (std::set<std::string>{"CL", "NQ"}));  // ZZ is not futures

  // Without futures in the run, even BrokerPreview mode accepts a config that holds no snapshots.
  const FuturesCollateralPolicy none = validated_collateral_policy(
      FuturesMarginConfig{"USD", {}}, std::vector<Ticker>{Ticker::symbol("AAPL")}, "USD", std::nullopt, FuturesMarginMode::BrokerPreview);
  EXPECT_TRUE(none.snapshots.empty());
  EXPECT_TRUE(none.full_notional.empty());

  // The config is stated in USD, so a strategy in EUR is refused as a whole.
  EXPECT_EQ(runtime_failure_of([&] { (void)validated_collateral_policy(config, run, "EUR", std::nullopt, FuturesMarginMode::Auto); }),
            "Frozen futures margin capital_currency does not match the strategy");
}

}  // namespace
}  // namespace zir
