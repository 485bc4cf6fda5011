/*
 * Applies a frozen margin configuration to a context and reads back the two text options it
 * stores: a JSON list of the full-notional tickers and a JSON object of snapshots by ticker.
 * Before each test the fixture loads the bundled symbol index, since symbols such as ES=F carry no
 * currency of their own and the configuration is checked against the capital currency. The last
 * test shows that checking comes before any storing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/futures_margin_context.h"
#include "zir/instruments/reference_tables.h"

namespace zir {
namespace {

FuturesMarginSnapshot snapshot_for(std::string ticker) {
  return FuturesMarginSnapshot{std::nullopt, 12000, 12000, 10000, 10000, "USD", "DU123", std::move(ticker), "c",
                               make_utc(2025, 1, 2), "preview", std::nullopt};
}

// Gives a missing option and one of another type their own texts, so a failed comparison tells the
// two apart.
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
    const std::filesystem::path path =
        std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json";
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
    // Setting the variable does not change tables that an earlier test in this process has already
    // loaded, so they are reloaded here. If they were not replaced, the fatal assertion keeps the
    // test body from running.
    ASSERT_TRUE(reload_local_symbol_index().replaced);
  }
  // GoogleTest builds a new fixture object for each test, so options do not carry over from one
  // test to the next.
  ZirContext context_;
};

// The run lists NQ=F before ES=F and the stored list is sorted. SYM is not a futures ticker, needs
// no decision and appears in neither option.
TEST_F(FuturesMarginOptions, NullDecisionsBecomeASortedFullNotionalList) {
  const std::vector<Ticker> run = {Ticker::symbol("SYM"), Ticker::symbol("NQ=F"), Ticker::symbol("ES=F")};
  const FuturesMarginConfig config{"USD", {{"ES=F", std::nullopt}, {"NQ=F", std::nullopt}}};
  apply_futures_margin_config(context_, config, run, "USD", std::nullopt, FuturesMarginMode::Auto);
  EXPECT_EQ(text_option(context_, "__futures_full_notional"), R"(["ES=F","NQ=F"])");
  // Stored as an empty object even without snapshots, not left unset.
  EXPECT_EQ(text_option(context_, "__futures_margin_snapshots"), "{}");
}

// One ticker of each kind: the snapshot for ES=H25 goes into the object under its dated ticker,
// and the null for CL=F puts that ticker into the list.
TEST_F(FuturesMarginOptions, SnapshotsAreStoredAsCompactJson) {
  const std::vector<Ticker> run = {Ticker::symbol("ES=H25"), Ticker::symbol("CL=F")};
  const FuturesMarginConfig config{"USD", {{"ES=H25", snapshot_for("ES=H25")}, {"CL=F", std::nullopt}}};
  apply_futures_margin_config(context_, config, run, "USD", "DU123", FuturesMarginMode::Auto);
  // Amounts given as 12000 are written as 12000.0, and the absent commission estimate and currency
  // conversion leave no keys behind.
  EXPECT_EQ(text_option(context_, "__futures_margin_snapshots"),
            R"({"ES=H25":{"long_initial":12000.0,"short_initial":12000.0,"long_maintenance":10000.0,)"
            R"("short_maintenance":10000.0,"currency":"USD","account":"DU123","requested_ticker":"ES=H25",)"
            R"("contract":"c","as_of":"2025-01-02T00:00:00Z","source":"preview"}})");
  EXPECT_EQ(text_option(context_, "__futures_full_notional"), R"(["CL=F"])");
}

// ES=F would pass by itself and comes first, so the failure on the second ticker shows that
// nothing is stored until the whole run has been checked. The old value set beforehand tells an
// untouched option from one that was cleared.
TEST_F(FuturesMarginOptions, AFailedValidationLeavesTheContextAlone) {
  context_.set_option("__futures_full_notional", Value(std::string("[\"OLD\"]")));
  // HSI trades in HKD: it cannot be margined against USD capital.
  const std::vector<Ticker> run = {Ticker::symbol("ES=F"), Ticker::symbol("HSI=F.HK")};
  const FuturesMarginConfig config{"USD", {{"ES=F", std::nullopt}, {"HSI=F.HK", std::nullopt}}};
  try {
    apply_futures_margin_config(context_, config, run, "USD", std::nullopt, FuturesMarginMode::Auto);
    // Reached only if nothing was thrown; it records a failure without ending the test, so the
    // options are still compared.
    ADD_FAILURE() << "an HKD contract was accepted against USD capital";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: Futures contract HSI=F.HK currency does not match capital_currency USD");
  }
  EXPECT_EQ(text_option(context_, "__futures_full_notional"), R"(["OLD"])");
  EXPECT_EQ(text_option(context_, "__futures_margin_snapshots"), "(unset)");
}

}  // namespace
}  // namespace zir
