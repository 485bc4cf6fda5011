// The money rules of live runs: commission models, point values, broker FX
// rates, conversion and the currency guard, over the fixture symbol index.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "accounting_fixtures.h"
#include "common/codec/record.h"
#include "zir/accounting/accounting.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace {

using namespace zir;
using namespace std::chrono_literals;

// Runs the money functions over rows that pair inputs with a result or with the exact text of a
// failure. The failure helper returns the error text of a callable, or "(no failure)", so accepted
// and refused rows share one comparison. Rates from rate() go into snapshot(), where conversion
// looks them up. Ages count from this fixed time, so limits can be tested to the nanosecond.
const UtcDateTime kNow = make_utc(2025, 1, 2, 15, 0);

using MoneyTest = zir::accounting_test::FixtureIndexTest;
using zir::accounting_test::failure;

// The defaults pass validation, so a row overrides just what it tests. The number is base money
// for one unit: JPY at 0.0067 means 1 JPY is 0.0067 USD.
BrokerFxRate rate(std::string currency, double base_per_unit, UtcDateTime as_of = kNow - 1min,
                  std::string source = "accountUpdates.ExchangeRate", std::string base = "USD") {
  return BrokerFxRate{std::move(base), std::move(currency), base_per_unit, std::move(source), as_of};
}

BrokerAccountSnapshot snapshot(std::optional<std::string> base, std::vector<BrokerFxRate> rates) {
  BrokerAccountSnapshot out;
  out.currency = std::move(base);
  out.fx_rates = std::move(rates);
  return out;
}

// A missing option, or one holding text, gives mode 2 or amount 0. A number that is not whole or
// not within 0 to 255 gives mode 0, which charge refuses; 259 cut to a byte would be 3, a valid
// mode.
TEST_F(MoneyTest, CommissionModelFromTheScriptsOptions) {
  const struct {
    const char* what;
    std::optional<Value> mode;
    std::optional<Value> amount;
    LiveCommissionModel model;
  } cases[] = {
      {"nothing set", {}, {}, {2, 0}},
      {"whole float mode", Value(3.0), Value(0.5), {3, 0.5}},
      {"integer amount", Value(std::int64_t{1}), Value(std::int64_t{2}), {1, 2.0}},
      {"mode above 255", Value(std::int64_t{259}), Value(1.0), {0, 1.0}},
      {"negative mode", Value(std::int64_t{-1}), Value(1.0), {0, 1.0}},
      {"fractional mode", Value(2.5), Value(1.0), {0, 1.0}},
      {"mode as text", Value(std::string("3")), Value(std::string("x")), {2, 0}},
  };
  for (const auto& c : cases) {
    ZirContext context;
    if (c.mode) context.set_option("CommissionMode", *c.mode);
    if (c.amount) context.set_option("CommissionAmount", *c.amount);
    EXPECT_EQ(LiveCommissionModel::from_context(context), c.model) << c.what;
  }
  EXPECT_EQ(failure([] { LiveCommissionModel{0, 1.0}.charge(true, 1, 1, 1); }), "unsupported commission model");
}

// Mode 1 is a fraction of quantity times price times point value: 0.001 * 2 * 4000 * 50 = 400.
// Mode 2 is a flat sum, due when the first argument is true. Mode 3 is per unit: 0.01 * 300 = 3.
TEST_F(MoneyTest, ChargesPerMode) {
  EXPECT_DOUBLE_EQ(LiveCommissionModel({1, 0.001}).charge(true, 100, 50, 1), 5);
  EXPECT_DOUBLE_EQ(LiveCommissionModel({1, 0.001}).charge(false, 2, 4000, 50), 400);
  EXPECT_EQ(LiveCommissionModel({2, 1.5}).charge(true, 100, 50, 1), 1.5);
  EXPECT_EQ(LiveCommissionModel({2, 1.5}).charge(false, 100, 50, 1), 0);
  EXPECT_EQ(LiveCommissionModel({3, 0.01}).charge(false, 300, 50, 50), 3);  // no point value
  EXPECT_EQ(LiveCommissionModel({2, 0}).charge(true, 100, 50, 1), 0);
  EXPECT_EQ(LiveCommissionModel({3, -0.0}).charge(true, 100, 50, 1), 0);
  // Mode 7 is unsupported, yet it fails with the amount's message: the amount is checked before
  // the mode.
  for (const std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{7}}) {
    for (const double amount : {-0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      EXPECT_EQ(failure([&] { LiveCommissionModel{mode, amount}.charge(false, 1, 1, 1); }),
                "invalid modeled commission");
    }
  }
  EXPECT_EQ(failure([] { LiveCommissionModel{4, 1}.charge(true, 1, 1, 1); }), "unsupported commission model");
}

// An array is read in field order; in an object the order is free and the unknown key is skipped.
TEST_F(MoneyTest, CommissionModelJson) {
  EXPECT_EQ(quenlor::codec::to_json_text(LiveCommissionModel{1, 0.25}), R"({"mode":1,"amount":0.25})");
  EXPECT_EQ(quenlor::codec::read_json_text<LiveCommissionModel>("[3, 2]"), (LiveCommissionModel{3, 2.0}));
  EXPECT_EQ(quenlor::codec::read_json_text<LiveCommissionModel>(R"({"amount":1,"mode":0,"x":1})"),
            (LiveCommissionModel{0, 1.0}));
  // Out of range is an error here, where a script option would become mode 0.
  for (const char* bad : {R"({"mode":256,"amount":1})", R"({"mode":1})", R"({"mode":1,"amount":1,"mode":2})",
                          R"({"mode":-1,"amount":1})", "[1]"}) {
    EXPECT_THROW(quenlor::codec::read_json_text<LiveCommissionModel>(bad), quenlor::codec::CodecError) << bad;
  }
}

// Tickers that are no futures count 1 a point, even unknown ones. Futures without a known
// multiplier fail, because a silent 1 would misstate profit, for ES by a factor of 50.
TEST_F(MoneyTest, PointValues) {
  EXPECT_EQ(contract_point_value(Ticker::symbol("SYM")), 1);
  EXPECT_EQ(contract_point_value(Ticker::symbol("ANYTHING")), 1);
  EXPECT_EQ(contract_point_value(FutuSecurity{FutuMarket::HK, "08801", std::nullopt}), 1);
  EXPECT_EQ(contract_point_value(Ticker::symbol("ES=H25")), 50);
  EXPECT_EQ(contract_point_value(Ticker::symbol("NQ=M25")), 20);  // made from the root's terms
  // The index's multiplier of 0 is final, though the root's terms have 20.
  EXPECT_EQ(failure([] { contract_point_value(Ticker::symbol("NQ=H25")); }), "futures point value unknown for NQ=H25");
  EXPECT_EQ(failure([] { contract_point_value(Ticker::symbol("ZZ=H25")); }), "futures point value unknown for ZZ=H25");
  EXPECT_EQ(failure([] { contract_point_value(IbContract{"GC", 1, "fut", "COMEX", "USD", std::nullopt}); }),
            "futures point value unknown for GC");
}

// The pair has to match exactly and in direction: a JPY/USD quote is not inverted. A rate may be 0
// to 30 minutes old, both ends included. Identical repeats are harmless, but ones that differ in
// rate, time or source are refused, as nothing tells which one holds.
TEST_F(MoneyTest, BrokerFxRates) {
  const struct {
    const char* what;
    std::vector<BrokerFxRate> rates;
    std::string failure;
  } cases[] = {
      {"fresh", {rate("JPY", 0.0067)}, ""},
      {"exactly thirty minutes old", {rate("JPY", 0.0067, kNow - 30min)}, ""},
      {"a nanosecond older", {rate("JPY", 0.0067, kNow - 30min - 1ns)}, "stale"},
      {"a nanosecond ahead", {rate("JPY", 0.0067, kNow + 1ns)}, "stale"},
      {"identical repeats", {rate("EUR", 1.1), rate("JPY", 0.0067), rate("JPY", 0.0067)}, ""},
      {"repeat from another source", {rate("JPY", 0.0067), rate("JPY", 0.0067, kNow - 1min, "other")}, "stale"},
      {"repeat of another time", {rate("JPY", 0.0067), rate("JPY", 0.0067, kNow - 2min)}, "stale"},
      {"repeat of another rate", {rate("JPY", 0.0067), rate("JPY", 0.0068)}, "stale"},
      {"another source", {rate("JPY", 0.0067, kNow - 1min, "marketData")}, "stale"},
      {"not positive", {rate("JPY", 0)}, "stale"},
      {"not finite", {rate("JPY", std::numeric_limits<double>::infinity())}, "stale"},
      {"only the reverse pair", {rate("USD", 149, kNow - 1min, "accountUpdates.ExchangeRate", "JPY")}, "missing"},
      {"lower-case pair", {rate("jpy", 0.0067)}, "missing"},
      {"none", {}, "missing"},
  };
  for (const auto& c : cases) {
    const std::string got = failure([&] {
      const BrokerFxRate& chosen = validated_fx_rate(c.rates, "USD", "JPY", kNow);
      EXPECT_EQ(chosen.currency, "JPY");
      // The result is a reference into the list passed in, at the first of equal entries, so the
      // list has to outlive it.
      EXPECT_EQ(&chosen, &*std::find(c.rates.begin(), c.rates.end(), chosen));
    });
    const std::string expected = c.failure.empty()     ? "(no failure)"
                                 : c.failure == "stale" ? "invalid, conflicting, stale or future USD/JPY broker FX"
                                                        : "missing directed USD/JPY broker FX";
    EXPECT_EQ(got, expected) << c.what;
  }
}

// Conversion goes through the account's base: multiply by the source rate, divide by the target
// rate. So 67 EUR is 73.7 USD, and 73.7 / 0.0067 = 11000 JPY. The base needs no rate of its own.
TEST_F(MoneyTest, ConvertingAccountMoney) {
  const BrokerAccountSnapshot usd = snapshot("USD", {rate("JPY", 0.0067), rate("EUR", 1.1)});
  EXPECT_DOUBLE_EQ(convert_account_money("JPY", "USD", usd, kNow, 100), 0.67);
  EXPECT_DOUBLE_EQ(convert_account_money("USD", "JPY", usd, kNow, 0.67), 100);
  EXPECT_DOUBLE_EQ(convert_account_money("EUR", "JPY", usd, kNow, 67), 67 * 1.1 / 0.0067);
  // Equal currencies return the amount before a base or a rate is needed; this snapshot has
  // neither.
  EXPECT_EQ(convert_account_money("HKD", "HKD", BrokerAccountSnapshot{}, kNow, 12.5), 12.5);

  // The rows also fix the order of checks: the NaN row has no account base, yet the amount is
  // reported. In the last row 1e300 * 1e10 is beyond a double, and that is an error, not an
  // infinite result.
  const struct {
    std::string from, to;
    double amount;
    BrokerAccountSnapshot account;
    std::string failure;
  } cases[] = {
      {"usd", "USD", 1, usd, "unknown monetary currency"},
      {"JPY", "US", 1, usd, "unknown monetary currency"},
      {"JPY", "USD", std::numeric_limits<double>::quiet_NaN(), BrokerAccountSnapshot{}, "non-finite monetary amount"},
      {"JPY", "USD", 1, snapshot(std::nullopt, {rate("JPY", 0.0067)}), "account base currency unknown"},
      {"JPY", "USD", 1, snapshot("USD", {}), "missing directed USD/JPY broker FX"},
      // The source rate is checked before the target rate.
      {"GBP", "JPY", 1, snapshot("USD", {rate("JPY", 0.0067, kNow + 1s)}), "missing directed USD/GBP broker FX"},
      {"JPY", "EUR", 1e300, snapshot("USD", {rate("JPY", 1e10), rate("EUR", 1e-300)}), "currency conversion overflow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { convert_account_money(c.from, c.to, c.account, kNow, c.amount); }), c.failure)
        << c.from << "->" << c.to;
  }
}

// The guard does not convert; another currency is refused outright. Codes are compared letter for
// letter, so usd is not USD. Options are refused even in the capital's currency, and an unknown
// currency is not assumed to match.
TEST_F(MoneyTest, OnlyInstrumentsInTheCapitalCurrencyTakePart) {
  const struct {
    Ticker ticker;
    std::string capital;
    std::string failure;
  } cases[] = {
      {Ticker::symbol("SYM"), "USD", "(no failure)"},
      {Ticker::symbol("ES=H25"), "USD", "(no failure)"},
      {Ticker::symbol("8801.HK"), "HKD", "(no failure)"},
      {Ticker::symbol("8801.HK"), "USD",
       "8801.HK is priced in HKD, capital is USD; mixed-currency strategies require historical FX and are not "
       "supported; use separate currency books"},
      {IbContract{"AAPL", 7, "opt", "SMART", "USD", std::nullopt}, "USD",
       "option contract accounting is unsupported; use stocks or qualified futures"},
      {Ticker::symbol("UNLISTED"), "USD",
       "currency of UNLISTED could not be established; use a currency-qualified contract"},
      {Ticker::symbol("SYM"), "usd",
       "SYM is priced in USD, capital is usd; mixed-currency strategies require historical FX and are not "
       "supported; use separate currency books"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { validate_instrument_currency(c.ticker, c.capital); }), c.failure) << c.ticker.to_string();
  }
}

// The record keeps the rates and time used, so it shows how 100 JPY became 0.67 USD: 100 * 0.0067.
TEST_F(MoneyTest, ConvertedFeeJson) {
  const ConvertedFee fee{100, "JPY", "USD", 0.67, "USD", {rate("JPY", 0.0067)}, kNow};
  const std::string text = quenlor::codec::to_json_text(fee);
  EXPECT_EQ(text, R"({"amount":100.0,"currency":"JPY","capital":"USD","converted":0.67,"base_currency":"USD",)"
                  R"("fx_rates":[{"base_currency":"USD","currency":"JPY","base_per_unit":0.0067,)"
                  R"("source":"accountUpdates.ExchangeRate","as_of":"2025-01-02T14:59:00Z"}],)"
                  R"("as_of":"2025-01-02T15:00:00Z"})");
  EXPECT_EQ(quenlor::codec::read_json_text<ConvertedFee>(text), fee);
  // An absent base currency reads as empty. The time is given with an offset, and 16:00 at +01:00
  // is 15:00 UTC, equal to kNow.
  const auto without_base = quenlor::codec::read_json_text<ConvertedFee>(
      R"({"amount":1,"currency":"USD","capital":"USD","converted":1,"fx_rates":[],"as_of":"2025-01-02T16:00:00+01:00"})");
  EXPECT_FALSE(without_base.base_currency);
  EXPECT_EQ(without_base.as_of, kNow);
  // In array form position carries the meaning, so an empty base needs an explicit null; the next
  // case lacks its last element and is refused.
  EXPECT_EQ(quenlor::codec::read_json_text<ConvertedFee>(R"([1,"USD","USD",1,null,[],"2025-01-02T15:00:00Z"])").capital,
            "USD");
  EXPECT_THROW(quenlor::codec::read_json_text<ConvertedFee>(R"([1,"USD","USD",1,null,[]])"), quenlor::codec::CodecError);
  EXPECT_THROW(quenlor::codec::read_json_text<ConvertedFee>(
                   R"({"amount":1,"currency":"USD","capital":"USD","fx_rates":[],"as_of":"2025-01-02T15:00:00Z"})"),
               quenlor::codec::CodecError);
}

}  // namespace
