// The capital rules: option readers, sizing settings, the futures collateral
// policy and the collateral per unit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "common/codec/record.h"
#include "zir/capital/capital.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

// NaN compares unequal even to itself, so the tests use it only as an input and check the
// resulting error text or fallback amount.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs the action and turns its outcome into text that can be compared. Only InterpreterError is
// caught; an exception of another type leaves the helper and fails the test.
template <class F>
std::string error_text(F&& action) {
  try {
    action();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "(no error)";
}

// Supplies point values from a map keyed by the ticker's text. A ticker that is not listed has no
// point value, which is how the tests get a futures contract without one.
class Facts final : public InstrumentReference {
 public:
  std::map<std::string, double> point_values;
  std::optional<double> point_value(const Ticker& ticker) const override {
    auto found = point_values.find(ticker.to_string());
    // The explicit std::optional gives both arms a common type; nullopt and a plain double have
    // none.
    return found == point_values.end() ? std::nullopt : std::optional(found->second);
  }
};

TEST(OptionReading, WholeNumbers) {
  // An empty value means the option is not set, an empty count that nothing was read, and a null
  // error that no exception is expected.
  struct Case {
    std::optional<Value> value;
    std::optional<std::uint64_t> count;
    const char* error;
  };
  // A value of another kind, such as "3" or true, gives no count and no error, while a number that
  // is no valid count throws. Wholeness is checked before sign: -1.5 is reported as not whole,
  // -2.0 as negative. Negative zero counts as 0.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, nullptr},
      {Value(std::int64_t{3}), 3, nullptr},
      {Value(3.0), 3, nullptr},
      {Value(-0.0), 0, nullptr},
      {Value("3"), std::nullopt, nullptr},
      {Value(true), std::nullopt, nullptr},
      {Value(3.9), std::nullopt, "Runtime error: MaxOpenPositions must be a whole number, got 3.9"},
      {Value(-1.5), std::nullopt, "Runtime error: MaxOpenPositions must be a whole number, got -1.5"},
      {Value(kNaN), std::nullopt, "Runtime error: MaxOpenPositions must be a whole number, got NaN"},
      {Value(1e300), std::nullopt, nullptr},  // error text checked by prefix below
      {Value(std::int64_t{-1}), std::nullopt, "Runtime error: MaxOpenPositions must not be negative, got -1"},
      {Value(-2.0), std::nullopt, "Runtime error: MaxOpenPositions must not be negative, got -2"},
  };
  for (const Case& c : cases) {
    ZirContext context;
    if (c.value) context.set_option("MaxOpenPositions", *c.value);
    // Stays empty when the read throws, because the assignment is never reached; the error rows
    // therefore expect no count.
    std::optional<std::uint64_t> got;
    const std::string error = error_text([&] { got = read_count_option(context, "MaxOpenPositions"); });
    // 1e300 has no fractional part but is far beyond 64 bits, and is refused with the same
    // message. Its row holds a null error, so it must skip the exact comparison below, which would
    // demand "(no error)".
    if (c.value && c.value->get_if<double>() && *c.value->get_if<double>() == 1e300) {
      EXPECT_EQ(error.substr(0, 54), "Runtime error: MaxOpenPositions must be a whole number");
      continue;
    }
    EXPECT_EQ(error, c.error == nullptr ? "(no error)" : c.error);
    EXPECT_EQ(got, c.count);
  }
}

TEST(CapitalSizingSettings, DefaultsAndReading) {
  ZirContext context;
  EXPECT_EQ(CapitalSizingSettings::from_context(context), CapitalSizingSettings{});
  const CapitalSizingSettings defaults;
  EXPECT_EQ(quenlor::codec::to_json_text(defaults),
            R"({"initial_equity":100000.0,"account_margin":100.0,"short_margin":200.0,"margin_deposit":0.0,)"
            R"("position_size_multiplier":1.0,"commission_mode":2,"commission_amount":0.0,"max_open_positions":0,)"
            R"("max_open_long":0,"max_open_short":0})");
  context.set_option("InitialEquity", Value("lots"));  // wrong kind: default
  context.set_option("AccountMargin", Value(std::int64_t{50}));
  // A negative deposit is kept with its sign and not reset to zero; the margin calculation gives
  // negative deposits a meaning of their own.
  context.set_option("MarginDeposit", Value(-10.0));
  context.set_option("MaxOpenPositions", Value(3.0));
  context.set_option("MaxOpenShort", Value(std::int64_t{2}));
  const CapitalSizingSettings s = CapitalSizingSettings::from_context(context);
  EXPECT_EQ(s.initial_equity, 100000);
  EXPECT_EQ(s.account_margin, 50);
  EXPECT_EQ(s.margin_deposit, -10);
  EXPECT_EQ(s.max_open_positions, 3U);
  EXPECT_EQ(s.max_open_short, 2U);
  // A fractional number is an error even though a wrong kind falls back to the default, and it
  // makes the whole read throw, whatever the other options hold.
  context.set_option("CommissionMode", Value(1.5));
  EXPECT_EQ(error_text([&] { CapitalSizingSettings::from_context(context); }),
            "Runtime error: CommissionMode must be a whole number, got 1.5");
}

// After the basis come the price, the long and short margin percentages and the deposit. A stock
// at 50 needs 50 × 100% = 50 long and 50 × 200% = 100 short.
TEST(RequiredMargin, PerUnitByInstrumentAndBasis) {
  auto facts = std::make_shared<Facts>();
  facts->point_values["ES=F"] = 50;
  const Instrument stock = Instrument::resolve(Ticker::symbol("AAA"), facts);
  const Instrument es = Instrument::resolve(Ticker::symbol("ES=F"), facts);
  const Instrument nq = Instrument::resolve(Ticker::symbol("NQ=F"), facts);  // no point value
  IbContract fx_contract{"EUR", 1, "CASH", "IDEALPRO", "USD", std::nullopt};
  const Instrument fx = Instrument::resolve(Ticker(fx_contract), facts);
  // The lower-case type is accepted, and no contract multiplier enters the result: 4 × 50% = 2.
  IbContract option_contract{"AAPL 240119C150", 2, "opt", "SMART", "USD", std::nullopt};
  const Instrument option = Instrument::resolve(Ticker(option_contract), facts);
  const FuturesCollateralBasis deposit{};
  const FuturesCollateralBasis full{FuturesCollateralBasis::Kind::FullNotional, nullptr};
  FuturesMarginSnapshot preview;
  preview.long_initial = 15000;
  preview.short_initial = 16000;
  // The basis holds a pointer to the preview, so the preview must outlive it.
  const FuturesCollateralBasis broker{FuturesCollateralBasis::Kind::BrokerPreview, &preview};

  EXPECT_EQ(required_margin_per_unit(stock, true, deposit, 50, 100, 200, 0), 50);
  EXPECT_EQ(required_margin_per_unit(stock, false, deposit, 50, 100, 200, 0), 100);
  EXPECT_EQ(required_margin_per_unit(option, true, deposit, 4, 50, 200, 0), 2);
  // With no deposit, a tenth of the notional is taken: 4000 × 50 = 200000, so 20000. The stock
  // margin percentages play no part.
  EXPECT_EQ(required_margin_per_unit(es, true, deposit, 4000, 100, 200, 0), 20000);
  // A negative deposit is a percentage of the notional: 5% of 200000 is 10000. A positive one, as
  // in the next line, is the amount per contract itself.
  EXPECT_EQ(required_margin_per_unit(es, true, deposit, 4000, 100, 200, -5), 10000);
  EXPECT_EQ(required_margin_per_unit(es, true, deposit, 4000, 100, 200, 12000), 12000);
  EXPECT_EQ(required_margin_per_unit(nq, true, deposit, 4000, 100, 200, 12000), 12000);  // no point value needed
  // A NaN deposit counts as none and falls back to the tenth. The short side gives the same 20000
  // despite its 200 percent.
  EXPECT_EQ(required_margin_per_unit(es, false, deposit, 4000, 100, 200, kNaN), 20000);
  // Full notional ignores the deposit, and the broker preview below ignores the price as well,
  // picking its initial amount by side.
  EXPECT_EQ(required_margin_per_unit(es, true, full, 4000, 100, 200, 12000), 200000);
  EXPECT_EQ(required_margin_per_unit(es, true, broker, 4000, 100, 200, 0), 15000);
  EXPECT_EQ(required_margin_per_unit(es, false, broker, 4000, 100, 200, 0), 16000);

  EXPECT_EQ(error_text([&] { required_margin_per_unit(fx, true, deposit, 1, 100, 200, 0); }),
            "Runtime error: Invalid ticker type");
  // The same contract passed with a deposit of 12000; without one the notional is needed, and so
  // is the point value.
  EXPECT_EQ(error_text([&] { required_margin_per_unit(nq, true, deposit, 4000, 100, 200, 0); }),
            "Runtime error: Point value not specified for futures contract: NQ=F");
  // The resulting amount must be positive and finite, so a zero or NaN price is refused here and
  // not passed on as free collateral.
  EXPECT_EQ(error_text([&] { required_margin_per_unit(es, true, full, 0, 100, 200, 0); }),
            "Runtime error: Invalid futures collateral per contract for ES=F: 0");
  EXPECT_EQ(error_text([&] { required_margin_per_unit(es, true, deposit, kNaN, 100, 200, 0); }),
            "Runtime error: Invalid futures collateral per contract for ES=F: NaN");
  // A tiny percentage is still above zero: 200000 × 1e-320 / 100 is about 2e-317, so it passes the
  // positive check.
  EXPECT_EQ(error_text([&] { required_margin_per_unit(es, true, deposit, 4000, 100, 200, 1e-320 * -1); }),
            "(no error)");
}

// Builds a snapshot that passes validation, so a test can spoil one field and know which rule
// refused it.
FuturesMarginSnapshot snapshot_for(const std::string& ticker) {
  FuturesMarginSnapshot s;
  s.long_initial = s.short_initial = s.long_maintenance = s.short_maintenance = 1000;
  s.currency = "USD";
  s.account = "DU1";
  s.requested_ticker = ticker;
  s.contract = ticker;
  s.source = "preview";
  return s;
}

TEST(CollateralPolicy, BasisAndValidation) {
  FuturesCollateralPolicy policy;
  policy.snapshots["ES=F"] = snapshot_for("ES=F");
  // ES=F is now in both collections. The lookup below still answers, preferring the preview, and
  // only validate reports the conflict.
  policy.set_full_notional(Ticker::symbol("ES=F"));
  policy.set_full_notional(Ticker::symbol("NQ=F"));
  EXPECT_EQ(policy.basis_for(Ticker::symbol("ES=F")).kind, FuturesCollateralBasis::Kind::BrokerPreview);
  // Compares addresses: the basis points into the policy's own entry, so the policy and that entry
  // must outlive it.
  EXPECT_EQ(policy.basis_for(Ticker::symbol("ES=F")).snapshot, &policy.snapshots["ES=F"]);
  EXPECT_EQ(policy.basis_for(Ticker::symbol("NQ=F")).kind, FuturesCollateralBasis::Kind::FullNotional);
  EXPECT_EQ(policy.basis_for(Ticker::symbol("YM=F")).kind, FuturesCollateralBasis::Kind::DepositOrDefault);
  EXPECT_EQ(error_text([&] { policy.validate(); }),
            "Runtime error: Futures collateral policy for ES=F is both a broker preview and full notional");
  // The conflict is removed first, so that the next failure can only come from the zeroed amount.
  policy.full_notional.erase("ES=F");
  EXPECT_EQ(error_text([&] { policy.validate(); }), "(no error)");
  policy.snapshots["ES=F"].long_initial = 0;
  EXPECT_EQ(error_text([&] { policy.validate(); }),
            "Runtime error: Futures margin preview must contain positive finite initial and maintenance amounts");
}

TEST(CollateralPolicy, TravelsAsTwoOptions) {
  ZirContext context;
  // An empty policy still writes both options, as an empty object and an empty list.
  FuturesCollateralPolicy{}.apply_to_context(context);
  EXPECT_EQ(*context.get_option("__futures_margin_snapshots")->get_if<std::string>(), "{}");
  EXPECT_EQ(*context.get_option("__futures_full_notional")->get_if<std::string>(), "[]");
  EXPECT_EQ(FuturesCollateralPolicy::from_context(context), FuturesCollateralPolicy{});

  FuturesCollateralPolicy policy;
  policy.set_full_notional(Ticker::symbol("NQ"));
  policy.set_full_notional(Ticker::symbol("ES"));
  policy.snapshots["YM=F"] = snapshot_for("YM=F");
  // The context already holds the empty policy's options; applying again replaces them.
  policy.apply_to_context(context);
  // The tickers were added as NQ then ES but are written in sorted order, so the text does not
  // depend on insertion order.
  EXPECT_EQ(*context.get_option("__futures_full_notional")->get_if<std::string>(), R"(["ES","NQ"])");
  EXPECT_EQ(FuturesCollateralPolicy::from_context(context), policy);
  EXPECT_EQ(policy.debug_string().substr(0, 46), "FuturesCollateralPolicy { snapshots: {\"YM=F\": ");

  ZirContext duplicates;
  // A repeated ticker is merged on reading and is not an error.
  duplicates.set_option("__futures_full_notional", Value(R"(["ES","ES"])"));
  EXPECT_EQ(FuturesCollateralPolicy::from_context(duplicates).full_notional.size(), 1U);
}

TEST(CollateralPolicy, RefusesWhatIsNotItsJson) {
  // Each call uses a fresh context with just one option set, so the error comes from that option.
  auto from = [](const char* option, Value value) {
    ZirContext context;
    context.set_option(option, std::move(value));
    return error_text([&] { FuturesCollateralPolicy::from_context(context); });
  };
  // A wrong kind of value is an error here, unlike the sizing settings, which take the default.
  EXPECT_EQ(from("__futures_margin_snapshots", Value(std::int64_t{1})),
            "Runtime error: Invalid futures margin configuration type");
  EXPECT_EQ(from("__futures_full_notional", Value(true)),
            "Runtime error: Invalid futures full-notional configuration type");
  // Valid JSON of the wrong shape keeps the reader's message and position after a prefix that
  // names the option.
  EXPECT_EQ(from("__futures_margin_snapshots", Value("[1]")),
            "Runtime error: Invalid futures margin configuration: invalid type: sequence, expected a map at line 1 "
            "column 3");
  EXPECT_EQ(from("__futures_full_notional", Value("[1]")),
            "Runtime error: Invalid futures full-notional configuration: invalid type: integer `1`, expected a "
            "string at line 1 column 3");
  // The text parses and its amounts are valid, so the refusal shows that from_context also
  // validates what it has read.
  FuturesMarginSnapshot bad = snapshot_for("ES=F");
  bad.account = "";
  std::string text = R"({"ES=F":)" + quenlor::codec::to_json_text(bad) + "}";
  EXPECT_EQ(from("__futures_margin_snapshots", Value(text)),
            "Runtime error: Futures margin preview lacks account, currency or contract provenance");
}

TEST(InstrumentFacts, DefaultCurrencies) {
  const auto reference = default_instrument_reference();
  EXPECT_EQ(reference->currency(Ticker(FutuSecurity{FutuMarket::CNSZ, "000001", std::nullopt})), "CNH");
  EXPECT_EQ(reference->currency(Ticker(FutuSecurity{FutuMarket::JP, "7203", std::nullopt})), "JPY");
  // The contract's currency is trimmed and put in upper case; the next line shows that three
  // characters are not enough, as "US$" gives no currency.
  EXPECT_EQ(reference->currency(Ticker(IbContract{"AAPL", 1, "STK", "NASDAQ", " usd ", std::nullopt})), "USD");
  EXPECT_EQ(reference->currency(Ticker(IbContract{"AAPL", 1, "STK", "NASDAQ", "US$", std::nullopt})), std::nullopt);
  EXPECT_EQ(reference->currency(Ticker::symbol("AAPL")), std::nullopt);
  // A plain symbol is classified by its text alone, while a contract goes by its security type;
  // empty exchange and currency do not matter.
  EXPECT_EQ(instrument_kind(Ticker::symbol("ES=F")), InstrumentKind::Futures);
  EXPECT_EQ(instrument_kind(Ticker::symbol("AAPL")), InstrumentKind::Stock);
  EXPECT_EQ(instrument_kind(Ticker(IbContract{"X", 1, "OPT", "", "", std::nullopt})), InstrumentKind::Option);
  EXPECT_EQ(instrument_kind(Ticker(IbContract{"X", 1, "CASH", "", "", std::nullopt})), InstrumentKind::Other);
}

}  // namespace
}  // namespace zir
