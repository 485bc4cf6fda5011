// The capital currency of a session and its conversions: where it is read
// from, the conversion factor's sources and freshness, the display
// currency and the collateral policy.
#include <gtest/gtest.h>

#include "app/live/supervisor/capital_denomination.h"
#include "app/shell/app_error.h"
#include "support/failure_text.h"
#include "zir/instruments/reference_tables.h"

namespace quenlor::app {
namespace capital_denomination_test {

using codec::JsonValue;
using zir::FuturesMarginCurrencyConversion;

JsonValue j(const std::string& text) { return JsonValue::parse(text); }

using test_support::failure_text_of;

const zir::UtcDateTime kNow = zir::make_utc(2026, 5, 4, 15);

// The rate counts source units per target unit: 1.1 stands for 1.1 USD to one EUR.
FuturesMarginCurrencyConversion usd_per_eur(double rate, zir::UtcDateTime as_of) {
  return {"USD", "EUR", rate, as_of};
}

TEST(CapitalDenomination, TheCurrencyComesFromTheConfigurationThenTheBacktest) {
  // The rows walk down the lookup. A blank or non-string value is passed over in favour of the
  // next place. Backtest arguments that hold a script or script_path key, even a null one, but no
  // currency mean USD. With no such arguments, or with arguments that are not an object, the
  // currency stays unknown.
  const struct {
    const char* cfg;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"capital_currency":"  ","backtest_arguments":{"capital_currency":"eur"}})", "EUR"},
      {R"({"capitalCurrency":" gbp "})", "GBP"},
      {R"({"futures_margin_config":{"capital_currency":"jpy"}})", "JPY"},
      {R"({"capital_currency":7,"backtest_arguments":{"script":"Buy=1;"}})", "USD"},
      {R"({"backtest_arguments":{"script_path":null}})", "USD"},
      {R"({})", std::nullopt},
      {R"({"backtest_arguments":"x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CapitalDenomination::from_ds_cfg(j(c.cfg)).capital_currency, c.want) << c.cfg;
  // An unknown currency still gives a pair: an empty code, and a second half that tells the user
  // what to do in place of naming the source.
  const auto unknown = CapitalDenomination::from_ds_cfg(j("{}")).effective_capital_currency();
  EXPECT_EQ(unknown.first, "");
  EXPECT_EQ(unknown.second, "unknown; re-run a currency-declared backtest");
  EXPECT_EQ(CapitalDenomination::from_ds_cfg(j(R"({"capital_currency":"chf"})")).effective_capital_currency().second,
            "declared");
}

TEST(CapitalDenomination, RecordedConversionsAreReadInOrderAndBadOnesSkipped) {
  // Two forms are accepted, an object with named fields and an array in the order source, target,
  // rate, time. The text and the null are dropped without failing the rest. Results keep the order
  // of the document: sorted by key, GC=F would come before ES=F.
  const auto d = CapitalDenomination::from_ds_cfg(j(R"({"futures_margin_config":{"decisions":{
      "ES=F":{"currency_conversion":{"source_currency":"USD","target_currency":"EUR","source_per_target":1.1,"as_of":"2026-05-04T14:50:00Z"}},
      "NQ=F":{"currency_conversion":"nonsense"},
      "MES=F":null,
      "GC=F":{"currency_conversion":["USD","GBP",1.3,"2026-05-04T14:55:00Z"]}}}})"));
  ASSERT_EQ(d.conversions.size(), 2u);
  EXPECT_EQ(d.conversions[0].target_currency, "EUR");
  EXPECT_EQ(d.conversions[1].target_currency, "GBP");
}

TEST(CapitalDenomination, TheFactorFromEqualCurrenciesAndRecordedRates) {
  // Equal currencies, compared without regard to case, give a factor of 1 and no source, because
  // no rate was used.
  const auto same = CapitalDenomination::account_units_per_capital_unit({}, "usd", "USD", {}, kNow);
  EXPECT_EQ(same.factor, 1.0);
  EXPECT_FALSE(same.source.has_value());

  // The zero rate is also kept out of the comparison between rates; otherwise 0 and 1.1 would be
  // refused as disagreeing.
  const auto fresh = CapitalDenomination::account_units_per_capital_unit(
      {usd_per_eur(0, kNow), usd_per_eur(1.1, kNow - std::chrono::seconds(1800))}, "USD", "EUR", {}, kNow);
  EXPECT_EQ(fresh.factor, 1.1) << "a zero rate is passed over; exactly 30 minutes old passes";
  EXPECT_EQ(fresh.source, std::string(kRecordedConversionSource));

  const auto convert = [](std::vector<FuturesMarginCurrencyConversion> conversions) {
    return failure_text_of([&] { CapitalDenomination::account_units_per_capital_unit(conversions, "USD", "EUR", {}, kNow); });
  };
  // One second past the limit: 15:00:00 less 1801 seconds is the 14:29:59 in the message.
  EXPECT_EQ(convert({usd_per_eur(1.1, kNow - std::chrono::seconds(1801))}),
            "the recorded USD/EUR exchange rate from 2026-05-04T14:29:59Z is older than 30 minutes; re-run the "
            "exact backtest before enabling Live");
  EXPECT_NE(convert({usd_per_eur(1.1, kNow + std::chrono::seconds(1))}).find("is older than 30 minutes"),
            std::string::npos)
      << "a rate from the future is refused too";
  // Both rates are fresh, so age cannot settle which one holds, and the conversion is refused
  // instead of picking the first.
  EXPECT_EQ(convert({usd_per_eur(1.08, kNow), usd_per_eur(1.09, kNow)}),
            "the strategy's recorded USD/EUR exchange rates disagree; re-run the exact backtest before enabling Live");
  EXPECT_EQ(convert({}),
            "no broker USD/EUR exchange rate was recorded by the strategy's exact backtest; run it with a broker "
            "margin preview on this account before enabling Live");
}

TEST(CapitalDenomination, ABrokerRateForTheCurrencyDecidesEvenWhenRefused) {
  // This rate is fresh and would give 1.1 by itself, so a factor of 1.2 shows that the broker's
  // quote goes first.
  const std::vector<FuturesMarginCurrencyConversion> recorded = {usd_per_eur(1.1, kNow)};
  const zir::BrokerFxRate good{"USD", "EUR", 1.2, "accountUpdates.ExchangeRate", kNow - std::chrono::seconds(60)};
  const auto broker = CapitalDenomination::account_units_per_capital_unit(recorded, "USD", "EUR", {good}, kNow);
  EXPECT_EQ(broker.factor, 1.2);
  EXPECT_EQ(broker.source, "accountUpdates.ExchangeRate");
  zir::BrokerFxRate stale = good;
  stale.as_of = kNow - std::chrono::hours(2);
  EXPECT_NE(failure_text_of([&] {
              CapitalDenomination::account_units_per_capital_unit(recorded, "USD", "EUR", {stale}, kNow);
            }),
            "no error")
      << "the fresh recorded rate is not consulted once the broker quotes EUR";
}

// Instrument currencies come from the sample symbol index.
class SampleIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reload takes no path, so the environment variable must be set before it. The assertion
    // stops a test from going on with whatever index was loaded earlier.
    const auto path = std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json";
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
    const zir::SymbolIndexReload reload = zir::reload_local_symbol_index();
    ASSERT_TRUE(reload.replaced) << reload.reason;
  }
};

TEST_F(SampleIndex, TheDisplayCurrency) {
  // A declared currency decides by itself, whatever the instruments trade in.
  CapitalDenomination declared;
  declared.capital_currency = "EUR";
  EXPECT_EQ(session_display_currency(declared, {"AAPL"}), "EUR");
  // With nothing declared, the instruments have to agree on one currency. A symbol that breaks the
  // agreement, one the index does not know, or an empty list gives an empty string and not a
  // guess.
  EXPECT_EQ(session_display_currency({}, {"SYM", "ES=F"}), "USD");
  EXPECT_EQ(session_display_currency({}, {"SYM", "8801.HK"}), "");
  EXPECT_EQ(session_display_currency({}, {"SYM", "NOT-A-KNOWN-SYMBOL"}), "");
  EXPECT_EQ(session_display_currency({}, {}), "");
}

TEST(CapitalDenomination, TheCollateralPolicy) {
  // The configuration's decisions are keyed by the first ticker of the pair, ES=F, not by ESmain.
  const std::vector<std::pair<zir::Ticker, zir::Ticker>> futures = {
      {zir::Ticker::symbol("ES=F"), zir::Ticker::symbol("ESmain")}};
  // A null decision means the future is held at full notional. A decision that is present but
  // incomplete, like the one with long_initial alone, is refused and does not fall back to that.
  const auto nulls = execution_collateral_policy(j(R"({"futures_margin_config":{"decisions":{"ES=F":null}}})"), futures);
  EXPECT_EQ(nulls.full_notional.size(), 1u);
  EXPECT_NE(failure_text_of([&] {
              execution_collateral_policy(j(R"({"futures_margin_config":{"decisions":{"ES=F":{"long_initial":1}}}})"),
                                          futures);
            }),
            "no error");
  // The preview mode by itself carries no margin figures, so futures are refused until a frozen
  // configuration has been saved.
  EXPECT_EQ(failure_text_of([&] { execution_collateral_policy(j(R"({"futures_margin_mode":"broker_preview"})"), futures); }),
            "Current futures margin previews require the ZIR MCP backtest; rerun through MCP to save a frozen "
            "futures_margin_config before enabling Live");
  const std::vector<std::pair<zir::Ticker, zir::Ticker>> stocks = {
      {zir::Ticker::symbol("AAPL"), zir::Ticker::symbol("AAPL")}};
  // The same mode is harmless without futures: there is nothing to margin, so the policy comes
  // back empty.
  const auto none = execution_collateral_policy(j(R"({"futures_margin_mode":"broker_preview"})"), stocks);
  EXPECT_TRUE(none.full_notional.empty());
  EXPECT_TRUE(none.snapshots.empty());
  EXPECT_EQ(execution_collateral_policy(j(R"({"futures_margin_mode":"full_notional"})"), futures).full_notional.size(),
            1u);
}

}  // namespace capital_denomination_test
}  // namespace quenlor::app
