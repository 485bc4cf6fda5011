// Foreign, SetForeign, RestorePriceArrays, PlotForeign, RelStrength and
// GetBaseIndex: argument rules, what they read, and composites as symbols.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zir/functions/composite/composite_handlers.h"
#include "zir/functions/cross_symbol_support.h"
#include "zir/functions/foreign/foreign_handlers.h"

namespace zir {
namespace {

using testing::call_error;
using testing::call_handler;
using testing::context_on;
using testing::FakeProvider;
using testing::values_of;

// One day in seconds. The series below step by it from the same start, so their time stamps are
// equal wherever both have a bar, and equal stamps are what make a foreign bar match a current
// one.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kFirst = 1'704'153'600;  // 2024-01-02

// Builds the whole message a handler reports for bad arguments, so the tables can compare by plain
// equality: invalid("FOREIGN", "x") gives "Invalid arguments for function FOREIGN: x". The name
// passed in must be the upper-case one the handler reports.
std::string invalid(const char* function, const std::string& message) {
  return std::string("Invalid arguments for function ") + function + ": " + message;
}

// Gives each test a provider with daily series whose closes rise by one from a start of their own:
// OWN 10 to 14, A 20 to 24, $SPX 100 to 104. A wrong symbol or a bar off by one therefore shows as
// a different number. GAPPY has bars on the first, third and fifth day only, with closes 50, 51
// and 52.
class ForeignFunctions : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a symbol added inside a test, or a
  // SetForeign left open there, does not reach the next one.
  ForeignFunctions() : provider_(std::make_shared<FakeProvider>()) {
    provider_->add("OWN", testing::series(5, kFirst, kDay, 10));
    SharedTickerData a = testing::series(5, kFirst, kDay, 20);
    // A gets an open interest column by hand. NOOI comes from the same helper without this step,
    // and Foreign must refuse its open interest while A starts at 7.
    make_writable(a).open_int = Array::from_list<double>({7, 8, 9, 10, 11});
    provider_->add("A", a);
    provider_->add("NOOI", testing::series(5, kFirst, kDay, 40));
    provider_->add("$SPX", testing::series(5, kFirst, kDay, 100));
    provider_->add("GAPPY", testing::dated_series({kFirst, kFirst + 2 * kDay, kFirst + 4 * kDay}, 50));
    // The provider's own text does not appear in the messages expected below: each handler words
    // the failure itself.
    provider_->fail("NOPE", "unknown symbol");
    context_ = context_on(provider_, "OWN");
  }

  // Kept beside the context so that a test can add symbols later and build further contexts on the
  // same data.
  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

// The first bar of A tells most fields apart: open 19.5, high 21, low 19, close 20, volume 100,
// open interest 7. Letter case and blanks around the name are ignored, while the blank inside
// "open interest" belongs to an accepted spelling.
TEST_F(ForeignFunctions, FieldNamesSelectTheirColumn) {
  struct Case {
    const char* name;
    double first;
  };
  const Case cases[] = {
      {"o", 19.5},   {"Open", 19.5}, {"h", 21},      {"HIGH", 21},    {"l", 19},       {"Low", 19},
      {"C", 20},     {" close ", 20}, {"v", 100},    {"Volume", 100}, {"I", 7},        {"oi", 7},
      {"OpenInt", 7}, {" open interest\t", 7},       {"OPENINTEREST", 7},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = values_of(call_handler(context_, handle_foreign, {Value("A"), Value(c.name)}));
    // Must stop the test on a wrong size, since got[0] of an empty result would be read out of
    // bounds.
    ASSERT_EQ(got.size(), 5u) << c.name;
    EXPECT_EQ(got[0], c.first) << c.name;
  }
}

TEST_F(ForeignFunctions, ForeignRefusals) {
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  const std::string fixup_range = invalid("FOREIGN", "Fixup parameter must be 0, 1, or 2");
  const std::string unavailable =
      "Runtime error: Foreign symbol 'NOPE' data is unavailable: it was neither preloaded nor fetchable on demand. "
      "Check the symbol spelling and that the current data provider covers it.";
  // Fix-up numbers are refused on both sides of the range, -1 and 3, and a string is refused even
  // when it spells a valid number, as "1" does. Aux1 and 2 pass as field names, so they end in a
  // runtime error and not in the argument error that "Closing" gets.
  const Case cases[] = {
      {{Value("A")}, invalid("FOREIGN", "Expected at least (String, String)")},
      {{Value(1), Value("C")}, invalid("FOREIGN", "First argument must be a string representing the ticker symbol")},
      {{Value("A"), Value(1)},
       invalid("FOREIGN", "Second argument must be a string representing the data field (O, H, L, C, V, I)")},
      {{Value("A"), Value("Closing")},
       invalid("FOREIGN",
               "Data field must be one of: O/Open, H/High, L/Low, C/Close, V/Volume, I/OpenInt, 1/Aux1, 2/Aux2")},
      {{Value("A"), Value("C"), Value("1")},
       invalid("FOREIGN", "Third argument (fixup) must be a number (0, 1, or 2)")},
      {{Value("A"), Value("C"), Value(-1)}, fixup_range},
      {{Value("A"), Value("C"), Value(3)}, fixup_range},
      {{Value("NOPE"), Value("C")}, unavailable},
      {{Value("NOPE"), Value("AUX1")}, unavailable},  // the symbol first, the field after
      {{Value("A"), Value("Aux1")}, "Runtime error: Aux1 and Aux2 fields are not yet implemented"},
      {{Value("A"), Value("2")}, "Runtime error: Aux1 and Aux2 fields are not yet implemented"},
      {{Value("NOOI"), Value("OI")}, "Runtime error: Open interest data not available for foreign symbol"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error(context_, handle_foreign, c.arguments), c.error);

  ZirContext bare;
  EXPECT_EQ(call_error(bare, handle_foreign, {Value("A"), Value("C")}),
            "Runtime error: No current ticker data available for synchronization");
  // Data installed directly brings no data request with it, so the call passes the first check and
  // stops at the second. Foreign needs both.
  bare.data().install_current_data(context_.data().current_data(), std::string("OWN"));
  EXPECT_EQ(call_error(bare, handle_foreign, {Value("A"), Value("C")}),
            "Runtime error: No current data request available");
}

// GAPPY has no bar on the second and fourth day. Without a third argument the close is carried
// forward into them; fix-up 0 leaves them null.
TEST_F(ForeignFunctions, FixUpsOverMissingForeignBars) {
  const std::vector<double> filled = values_of(call_handler(context_, handle_foreign, {Value("GAPPY"), Value("C")}));
  EXPECT_EQ(filled, (std::vector<double>{50, 50, 51, 51, 52}));
  // 2.9 is cut to 2, not rounded to 3, which would be refused. Under fix-up 2 a gap repeats the
  // earlier volume, where fix-up 1 would put 0.
  const std::vector<double> volume =
      values_of(call_handler(context_, handle_foreign, {Value("GAPPY"), Value("V"), Value(2.9)}));
  EXPECT_EQ(volume, (std::vector<double>{100, 100, 200, 200, 300}));
  const std::vector<double> nulls =
      values_of(call_handler(context_, handle_foreign, {Value("GAPPY"), Value("C"), Value(0)}));
  EXPECT_TRUE(std::isnan(nulls[1]));
  EXPECT_EQ(nulls[2], 51);
}

// Every ticker of a batch reads the foreign symbol on its own dates.
TEST_F(ForeignFunctions, EveryRowOfABatchOnItsOwnTickersDates) {
  // LATE begins two days after OWN, so its row has to start with A's third close, 22, and not with
  // 20.
  provider_->add("LATE", testing::series(3, kFirst + 2 * kDay, kDay, 70));
  ZirContext batch(provider_);
  batch.data().set_current_tickers(testing::symbols_of({"OWN", "LATE", "OWN"}), testing::cross_start(),
                                   testing::cross_end(), BarSize::Kind::Daily);
  const Value result = call_handler(batch, handle_foreign, {Value("A"), Value("C"), Value(0)});
  const Array& array = *result.get_if<Array>();
  // Three tickers by the five bars of the longest one. The repeated OWN keeps a row of its own;
  // duplicates are not merged.
  ASSERT_EQ(array.shape(), (Shape{3, 5}));
  // The values lie row after row: elements 0 to 4 belong to OWN, 5 to 9 to LATE.
  const std::vector<double> v = array.to_f64_vector();
  EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 5), (std::vector<double>{20, 21, 22, 23, 24}));
  EXPECT_EQ(std::vector<double>(v.begin() + 5, v.begin() + 8), (std::vector<double>{22, 23, 24}));
  EXPECT_TRUE(std::isnan(v[8]) && std::isnan(v[9]));  // padding after LATE's last bar
}

// SetForeign and RestorePriceArrays work as a stack: a successful SetForeign saves the current
// prices before replacing them, and a restore brings back the latest save. OWN gives way to A and
// A to GAPPY, so the first restore leads to A, the second to OWN, and a third finds nothing saved.
TEST_F(ForeignFunctions, SetForeignAndRestore) {
  const auto own = context_.data().current_data();
  EXPECT_EQ(call_handler(context_, handle_set_foreign, {Value("A")}).debug_string(), "Integer(1)");
  EXPECT_EQ(context_.data().current_ticker_text(), std::optional<std::string>("A"));
  EXPECT_EQ(values_of(context_.get_reserved_variable(ReservedVariable::Close)),
            (std::vector<double>{20, 21, 22, 23, 24}));
  EXPECT_EQ(values_of(context_.get_reserved_variable(ReservedVariable::OpenInt)),
            (std::vector<double>{7, 8, 9, 10, 11}));
  // The foreign prices are laid onto the bars already in place, so the dates are the same memory
  // as before, not just equal values.
  EXPECT_EQ(context_.data().current_data()->dates.raw_data(), own->dates.raw_data());

  // Called with A still in place, so a second entry is saved. Fix-up 0 leaves the second day null,
  // where A had 21.
  call_handler(context_, handle_set_foreign, {Value("GAPPY"), Value(0)});
  EXPECT_TRUE(std::isnan(values_of(context_.get_reserved_variable(ReservedVariable::Close))[1]));
  call_handler(context_, handle_restore_price_arrays, {});
  EXPECT_EQ(context_.data().current_ticker_text(), std::optional<std::string>("A"));
  EXPECT_EQ(call_handler(context_, handle_restore_price_arrays, {Value("ignored")}).debug_string(), "Integer(1)");
  EXPECT_EQ(context_.data().current_data(), own);
  EXPECT_EQ(call_error(context_, handle_restore_price_arrays, {}),
            "Runtime error: No saved price data to restore. RestorePriceArrays() called without matching "
            "SetForeign()");
}

// A SetForeign that fails saves nothing: no entry for a RestorePriceArrays
// to pop, and the coercion retry has nothing to repeat.
TEST_F(ForeignFunctions, ASetForeignThatFailsChangesNothing) {
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{}, invalid("SETFOREIGN", "Expected at least (String)")},
      {{Value(1)}, invalid("SETFOREIGN", "First argument must be a ticker symbol string")},
      {{Value("A"), Value("x")}, invalid("SETFOREIGN", "Second argument (fixup) must be a number (0, 1, or 2)")},
      {{Value("A"), Value(3)}, invalid("SETFOREIGN", "Fixup parameter must be 0, 1, or 2")},
      {{Value("NOPE")}, "Runtime error: Foreign symbol 'NOPE' data not available. SetForeign failed."},
  };
  const auto own = context_.data().current_data();
  // All cases run on one context, so an entry saved by a failed call would still be counted in the
  // cases after it.
  for (const Case& c : cases) {
    EXPECT_EQ(call_error(context_, handle_set_foreign, c.arguments), c.error);
    EXPECT_EQ(context_.data().saved_prices_depth(), 0u) << c.error;
    EXPECT_EQ(context_.data().current_data(), own) << c.error;
  }
  ZirContext bare;
  EXPECT_EQ(call_error(bare, handle_set_foreign, {Value("A")}), "Runtime error: No current ticker data available");
  EXPECT_EQ(bare.data().saved_prices_depth(), 0u);
}

TEST_F(ForeignFunctions, RelStrengthDividesByTheBaseClose) {
  // Compared for exact equality, which holds because both sides do one division of the same two
  // doubles. Multiplying by a reciprocal could differ in the last bit.
  const std::vector<double> want = {10.0 / 100, 11.0 / 101, 12.0 / 102, 13.0 / 103, 14.0 / 104};
  EXPECT_EQ(values_of(call_handler(context_, handle_rel_strength, {})), want);
  EXPECT_EQ(values_of(call_handler(context_, handle_rel_strength, {Value("")})), want);
  EXPECT_EQ(values_of(call_handler(context_, handle_rel_strength, {Value("A"), Value(0)}))[0], 10.0 / 20);
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  // The fix-up range is narrower here than for Foreign: 2 is refused.
  const Case cases[] = {
      {{Value(1)}, invalid("RELSTRENGTH", "First argument must be a ticker symbol string")},
      {{Value("A"), Value("x")}, invalid("RELSTRENGTH", "Second argument (fixup) must be a number (0 or 1)")},
      {{Value("A"), Value(2)}, invalid("RELSTRENGTH", "Fixup parameter must be 0 or 1")},
      {{Value("A"), Value(-1)}, invalid("RELSTRENGTH", "Fixup parameter must be 0 or 1")},
      {{Value("NOPE")}, "Runtime error: Base symbol 'NOPE' data not available for RelStrength"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error(context_, handle_rel_strength, c.arguments), c.error);
  ZirContext bare;
  EXPECT_EQ(call_error(bare, handle_rel_strength, {}), "Runtime error: No current ticker data available for RelStrength");
}

// $SPX is also the base RelStrength divides by when called without arguments, so the two defaults
// have to change together.
TEST_F(ForeignFunctions, GetBaseIndexAndPlotForeignRefusals) {
  EXPECT_EQ(call_handler(context_, handle_get_base_index, {}).debug_string(), "String(\"$SPX\")");
  EXPECT_EQ(call_error(context_, handle_get_base_index, {Value(1)}),
            invalid("GETBASEINDEX", "Expected no arguments"));
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{Value("A"), Value("p")}, invalid("PLOTFOREIGN", "Expected at least (String, String, Number/Array)")},
      {{Value(1), Value("p"), Value(1)}, invalid("PLOTFOREIGN", "First argument must be a ticker symbol string")},
      {{Value("A"), Value(2), Value(1)}, invalid("PLOTFOREIGN", "Second argument must be a plot name string")},
      {{Value("NOPE"), Value("p"), Value(1)}, "Runtime error: Foreign symbol 'NOPE' data not available"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error(context_, handle_plot_foreign, c.arguments), c.error);
}

// A composite is read like a symbol by the run that builds it and by any run
// that names it as a composite ("~"), never in place of a real symbol.
TEST_F(ForeignFunctions, CompositesAsSymbols) {
  // The real SPY starts at 400 and the composite of the same name holds 2, so the number read
  // tells which of the two answered.
  provider_->add("SPY", testing::series(5, kFirst, kDay, 400));
  ZirContext builder = context_on(provider_, "OWN");
  builder.set_status("action", Value(3));
  // Files the composites under this run; finalize_run and cleanup_run below must name the same id.
  builder.set_option("__run_id", Value(9301));
  for (const char* name : {"SPY", "~ZX"}) {
    call_handler(builder, handle_add_to_composite, {Value(2), Value(name), Value("C")});
  }
  // The builder reads its own composite before the run is finalized, and ahead of the real SPY.
  EXPECT_EQ(values_of(call_handler(builder, handle_foreign, {Value("SPY"), Value("C")}))[0], 2);
  composite_store().finalize_run(9301);

  ZirContext reader = context_on(provider_, "OWN");
  reader.set_option("__run_id", Value(9302));
  EXPECT_EQ(values_of(call_handler(reader, handle_foreign, {Value("SPY"), Value("C")}))[0], 400);
  EXPECT_EQ(values_of(call_handler(reader, handle_foreign, {Value("~ZX"), Value("C")}))[0], 2);
  // The store is reached through a free function and belongs to no context, so the run's
  // composites are removed explicitly, lest a later test find them.
  composite_store().cleanup_run(9301);
}

TEST_F(ForeignFunctions, ThroughAScript) {
  // The two literals join into one script. The variable inside is assigned while A's prices stand
  // in for C and keeps them after the restore, so its last bar is 24, while back reads OWN again
  // and ends in 14.
  const ScriptOutcome outcome = testing::run_with_library(
      "f = Foreign(\"A\", \"Close\"); SetForeign(\"A\"); inside = C; RestorePriceArrays(); back = C;"
      "r = RelStrength(\"A\", 1 == 1);",
      provider_, "OWN");
  // Has to stop the test when the script failed, because the lines below dereference variables
  // that would then be missing.
  ASSERT_TRUE(outcome.ok()) << testing::outcome_error(outcome);
  EXPECT_EQ(values_of(*outcome.context.get_variable("f"))[4], 24);
  EXPECT_EQ(values_of(*outcome.context.get_variable("inside"))[4], 24);
  EXPECT_EQ(values_of(*outcome.context.get_variable("back"))[4], 14);
  EXPECT_EQ(values_of(*outcome.context.get_variable("r"))[0], 0.5);  // fix-up given as true: 1
}

}  // namespace
}  // namespace zir
