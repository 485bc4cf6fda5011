// The misc built-ins: the FIR and IIR filters, Nz, Name and FullName with the
// local symbol index, Status, and the fundamental-data queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <unistd.h>

#include "../builtin_call_fixture.h"
#include "zir/functions/misc/full_name_index.h"
#include "zir/functions/misc/misc_handlers.h"
#include "zir/market/data_provider.h"

namespace zir::testing {
namespace {

using namespace misc_fns;

// In these series NaN marks a null bar: Nz replaces it, and the filters carry it into their
// outputs.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds f64 elements even from whole-number literals. That matters because FIR and IIR refuse
// integer arrays when called directly.
Value series(std::initializer_list<double> values) { return Value(Array::from_list<double>(values)); }

// Equal element by element, NaN equal to NaN.
void expect_elements(const Value& value, const std::vector<double>& expected) {
  const std::vector<double> actual = f64_elements(value);
  // The loop below indexes expected by the size of actual, so a mismatch must stop here. ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << value.debug_string();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // NaN compares unequal to itself, so the null bars need their own check.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << i << ": " << value.debug_string();
    } else {
      // Equality is exact, with no tolerance. That is why the callers spell their expected values
      // out as sums of products instead of giving rounded results.
      EXPECT_EQ(actual[i], expected[i]) << i << ": " << value.debug_string();
    }
  }
}

// The last weight falls on the current bar. With weights 0.25 and 0.75 over 3, 6, ... the first
// bar has no older neighbour and gives 0.75 * 3 = 2.25, and the second gives 0.25 * 3 + 0.75 * 6 =
// 5.25.
TEST(Fir, WeighsTheWindowOldestBarFirstAndNormalisesTheWeights) {
  HandlerCall call;
  const Value x = series({3, 6, 9, 12, 15});
  // The normalised weight is computed once as a double and multiplied term by term below, so the
  // expected sums round as the filter's do. Writing 3, 6 or 9 directly could miss by a last bit.
  const double third = 1.0 / 3;
  // Weights 1, 1, 1 add up to 3: each becomes a third; the first bars get a
  // partial window that is not renormalised.
  expect_elements(call(handle_fir, {x, series({1, 1, 1}), Value(3)}),
                  {third * 3, third * 3 + third * 6, third * 3 + third * 6 + third * 9,
                   third * 6 + third * 9 + third * 12, third * 9 + third * 12 + third * 15});
  // Weights adding up to 1 are used as they are: h[0] on the older bar.
  expect_elements(call(handle_fir, {x, series({0.25, 0.75}), Value(2)}),
                  {0.75 * 3, 0.25 * 3 + 0.75 * 6, 0.25 * 6 + 0.75 * 9, 0.25 * 9 + 0.75 * 12, 0.25 * 12 + 0.75 * 15});
  // Only the first `size` weights count.
  expect_elements(call(handle_fir, {x, series({1, 0, 5}), Value(1)}), {3, 6, 9, 12, 15});
  // Size 0 is allowed: no weight takes part, so the outputs are empty sums, 0 and not null.
  expect_elements(call(handle_fir, {x, series({1, 1}), Value(0)}), {0, 0, 0, 0, 0});
  // An empty input gives an empty output, not an error.
  expect_elements(call(handle_fir, {series({}), series({1}), Value(1)}), {});
  // The window may be longer than the series. The first bar gets only the last weight, 0.25 * 2 =
  // 0.5, the second 0.25 * 2 + 0.25 * 4 = 1.5, and the leading 0.5 weight is not reached.
  expect_elements(call(handle_fir, {series({2, 4}), series({0.5, 0.25, 0.25}), Value(3)}), {0.5, 1.5});
  // A null bar makes every window that holds it null, even under a zero weight.
  expect_elements(call(handle_fir, {series({1, kNan, 3}), series({0, 1}), Value(2)}), {1, kNan, kNan});
  // Weights adding up to 0 give infinite or null weights and outputs.
  const std::vector<double> zero_sum = f64_elements(call(handle_fir, {x, series({1, -1}), Value(2)}));
  // Dividing 1 and -1 by their sum 0 gives plus and minus infinity. The first bar becomes minus
  // infinity, and the later ones add opposite infinities, which is NaN. No error is raised.
  for (const double y : zero_sum) EXPECT_FALSE(std::isfinite(y));

  // The weights are given as f64, but the input's element type decides both the arithmetic and the
  // result type.
  const Value f32 = call(handle_fir, {Value(Array::from_list<float>({1.0F, 2.0F})), series({0.1, 0.9}), Value(2)});
  EXPECT_EQ(f32.get_if<Array>()->dtype(), DType::F32);
  const std::vector<double> computed = f64_elements(f32);
  // Bar 1 is the first with a full window. The sum is made in float and widened only afterwards;
  // doing it in double would give different digits.
  EXPECT_EQ(computed[1], static_cast<double>(0.1F * 1.0F + 0.9F * 2.0F)) << "float weights, float sums";
}

// The handler is called directly, without the argument conversions of the call protocol, so it
// sees the types just as they are written here.
TEST(Fir, RefusesWhatItCannotFilter) {
  HandlerCall call;
  const std::string p = "Invalid arguments for function FIR: ";
  const Value x = series({1, 2, 3});
  const Value w = series({0.5, 0.5});
  // Serves as bad coefficients in one row and as bad input in another. The protocol call at the
  // end then accepts it in both roles.
  const Value ints(Array::from_list<std::int64_t>({1, 1}));
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  // The argument errors carry the function's prefix, while the two shape errors come without it. A
  // size of 2.0 is refused although it is whole, and the accepted range runs from 0 up to and
  // including the number of weights.
  const Case cases[] = {
      {{x, w}, p + "Expected (array, coefficients, size)"},
      {{Value(1), w, Value(2)}, p + "First argument must be an array"},
      {{x, Value(0.5), Value(2)}, p + "Second argument (coefficients) must be an array"},
      {{x, w, Value(2.0)}, p + "Third argument (size) must be an integer"},
      {{x, ints, Value(2)}, p + "Coefficients array must be floating point type"},
      {{ints, w, Value(2)}, p + "Input array must be floating point type"},
      {{x, w, Value(3)}, p + "Third argument (size) must be between 0 and the number of coefficients"},
      {{x, w, Value(-1)}, p + "Third argument (size) must be between 0 and the number of coefficients"},
      {{Value(Array::zeros(Shape{2, 3}, DType::F64)), w, Value(2)}, "expected a one-dimensional array, got shape [2, 3]"},
      {{Value(Array::scalar(1.0)), w, Value(2)}, "expected a one-dimensional array, got shape []"},
  };
  // The protocol call after this loop succeeds with arguments refused here. The converted weights
  // 1, 1 add up to 2 and become 0.5 each, so the input 1, 1 gives 0.5 on the first bar and 1 on
  // the second.
  for (const Case& c : cases) EXPECT_EQ(error_text([&] { return call(handle_fir, c.arguments); }), c.error);
  // The call protocol offers integer arrays as floats and a whole size as an Integer.
  expect_elements(call.protocol(handle_fir, {ints, ints, Value(2.0)}), {0.5, 1});
}

// The first four bars are copied from the input, because the filter reaches back four bars. From
// bar 4 on, output = b0 * input + the sum of a_k * the output k bars back + b_k * the input k bars
// back. With b0 = a1 = 0.5, bar 4 is 0.5 * 5 + 0.5 * 4 = 4.5, and bar 5 is 0.5 * 6 + 0.5 * 4.5 =
// 5.25.
TEST(Iir, FeedsBackEarlierOutputsFromTheFifthBarOn) {
  HandlerCall call;
  const Value x = series({1, 2, 3, 4, 5, 6, 7});
  // The defaults are b0 = 1 and 0 for the rest, so with no coefficients the input comes back
  // unchanged.
  expect_elements(call(handle_iir, {x}), {1, 2, 3, 4, 5, 6, 7});
  // b0 = 0.5, a1 = 0.5: an exponential average fed back with a plus sign.
  expect_elements(call(handle_iir, {x, Value(0.5), Value(0.5)}), {1, 2, 3, 4, 4.5, 5.25, 6.125});
  // Every coefficient in its place: b0 a1 b1 a2 b2 a3 b3 a4 b4.
  const Value all = call(handle_iir, {x, Value(1), Value(0), Value(2), Value(0), Value(3), Value(0), Value(4),
                                      Value(0), Value(5)});
  // All feedback weights are 0 and the input weights are 1 to 5, all different, so two
  // coefficients read in the wrong order would change the sums. Bar 4 adds up to 35.
  expect_elements(all, {1, 2, 3, 4, 5 + 2 * 4 + 3 * 3 + 4 * 2 + 5 * 1, 6 + 2 * 5 + 3 * 4 + 4 * 3 + 5 * 2,
                        7 + 2 * 6 + 3 * 5 + 4 * 4 + 5 * 3});
  // The opposite case: no input weight, and the four feedback weights are 1, so each computed bar
  // is the sum of the four outputs before it: 1 + 2 + 3 + 4 = 10, then 2 + 3 + 4 + 10 = 19, then
  // 36.
  const Value feedback = call(handle_iir, {x, Value(0), Value(1), Value(0), Value(1), Value(0), Value(1), Value(0),
                                           Value(1)});
  expect_elements(feedback, {1, 2, 3, 4, 10, 19, 36});
  // A null input bar at k makes output k and every output from bar max(k, 4) on null.
  expect_elements(call(handle_iir, {series({1, kNan, 3, 4, 5, 6}), Value(1), Value(0)}), {1, kNan, 3, 4, kNan, kNan});
  // With fewer than five bars nothing is computed, so even large coefficients leave the input as
  // it is.
  expect_elements(call(handle_iir, {series({1, 2, 3}), Value(9), Value(9)}), {1, 2, 3});
  const Value f32 = call(handle_iir, {Value(Array::from_list<float>({1, 1, 1, 1, 1})), Value(0.1), Value(0.3)});
  EXPECT_EQ(f32.get_if<Array>()->dtype(), DType::F32);
  // Bar 4 is the first computed one. As in FIR, the coefficients are rounded to float before the
  // float sum.
  EXPECT_EQ(f64_elements(f32)[4], static_cast<double>(0.1F * 1.0F + 0.3F * 1.0F));

  const std::string p = "Invalid arguments for function IIR: ";
  EXPECT_EQ(error_text([&] { return call(handle_iir, {}); }),
            p + "Expected (input, [b0=1, a1=0, b1=0, a2=0, b2=0, a3=0, b3=0, a4=0, b4=0])");
  // Eleven arguments are the input and ten coefficients, one more than the nine there are. Too
  // many arguments give the same text as none.
  EXPECT_EQ(error_text([&] { return call(handle_iir, std::vector<Value>(11, x)); }),
            p + "Expected (input, [b0=1, a1=0, b1=0, a2=0, b2=0, a3=0, b3=0, a4=0, b4=0])");
  EXPECT_EQ(error_text([&] { return call(handle_iir, {Value(1.0)}); }), p + "First argument must be an array");
  EXPECT_EQ(error_text([&] { return call(handle_iir, {x, Value(true)}); }), p + "b0 must be a number");
  // The coefficients are named by position in the order b0, a1, b1, a2, so the fifth argument is
  // reported as a2.
  EXPECT_EQ(error_text([&] { return call(handle_iir, {x, Value(1), Value(0), Value(0), Value("a2")}); }),
            p + "a2 must be a number");
  EXPECT_EQ(error_text([&] { return call(handle_iir, {Value(Array::from_list<std::int64_t>({1}))}); }),
            p + "Input array must be floating point type");
}

// For numbers the fallback is checked only when it is needed, whereas for an array a fallback of
// the wrong type is refused even if no element is null. Infinities are replaced just like nulls.
TEST(Nz, ReplacesNullAndInfiniteValuesAndLeavesTheRest) {
  HandlerCall call;
  struct Case {
    std::vector<Value> arguments;
    std::string expected;  // debug form or error text
  };
  const std::string p = "Invalid arguments for function NZ: ";
  // A replaced number is a Double even if the fallback is an Integer, while an Integer x keeps its
  // type. A fallback array is read at the index of the null, so the 8 beside the valid 1 goes
  // unused. Its surplus fifth element is ignored, but a fallback shorter than x is an error.
  const Case cases[] = {
      {{Value::null()}, "Double(0.0)"},
      {{Value::null(), Value(5)}, "Double(5.0)"},
      {{Value(5), Value("x")}, "Integer(5)"},  // an Integer is never null: the fallback is not looked at
      {{Value(2.5), Value("x")}, "Double(2.5)"},
      {{Value(kNan)}, "Double(0.0)"},
      {{Value(kInf), Value(1.5)}, "Double(1.5)"},
      {{Value(-kInf), Value(7)}, "Double(7.0)"},
      {{Value(kNan), Value("x")}, p + "valueifnull must be a number when x is a number"},
      {{Value::null(), Value("x")}, p + "valueifnull must be a number when x is Null"},
      {{series({1}), Value("x")}, p + "valueifnull must be a number or array"},
      {{Value("x")}, p + "Expected (Number|Array, [Number|Array])"},
      {{Value(true)}, p + "Expected (Number|Array, [Number|Array])"},
      {{}, p + "Expected (x, [valueifnull])"},
      {{series({kNan, 1, kInf, -kInf}), series({7, 8, 9, 10, 11})}, "Array(Array[f64; [4]](7, 1, 9, 10))"},
      {{series({kNan, 1, kNan}), series({7, 8})}, "2 elements do not fill shape [3] of 3 elements"},
  };
  for (const Case& c : cases) {
    // error_text reports only the failure, so the lambda stores the debug form of a successful
    // result here on its way out.
    std::string shown;
    const std::string error = error_text([&] {
      Value result = call(handle_nz, c.arguments);
      shown = result.debug_string();
      return result;
    });
    // The text "<no error>" is what error_text returns on success. Only then does shown hold a
    // result to compare.
    EXPECT_EQ(error == "<no error>" ? shown : error, c.expected) << debug_string(c.arguments);
  }
  expect_elements(call(handle_nz, {series({kNan, 2, kInf, -kInf})}), {0, 2, 0, 0});
  expect_elements(call(handle_nz, {series({kNan, 2}), Value(-1)}), {-1, 2});

  const Value f32 = call(handle_nz, {Value(Array::from_list<float>({static_cast<float>(kNan), 1.0F})), Value(0.1)});
  EXPECT_EQ(f32.get_if<Array>()->values<float>()[0], 0.1F) << "the replacement rounded to float";
  // Two rows of two stand for a batch. The nulls sit in the first and last element, so a handler
  // that treated only one row would not pass.
  const Value batch = call(handle_nz, {Value(Array::from_vector<double>({kNan, 1, 2, kNan}, Shape{2, 2}))});
  EXPECT_EQ(batch.get_if<Array>()->shape(), (Shape{2, 2}));
  expect_elements(batch, {0, 1, 2, 0});
  const Value ints(Array::from_list<std::int64_t>({1, 2}));
  // Comparing the data pointers proves that no copy was made; equal elements alone would not.
  EXPECT_EQ(call(handle_nz, {ints, Value(5)}).get_if<Array>()->raw_data(), ints.get_if<Array>()->raw_data())
      << "an integer array holds no nulls and is handed back shared";
  // A fallback array of another element type: refused, then offered as floats.
  EXPECT_NE(error_text([&] { return call(handle_nz, {series({kNan}), ints}); }).find("dtype mismatch"), std::string::npos);
  // The integer fallback refused just above is accepted through the protocol, and both nulls take
  // the value at their own index.
  expect_elements(call.protocol(handle_nz, {series({kNan, kNan}), ints}), {1, 2});
}

// The name depends on the kind of ticker: a Futu security gets its market in front, an IB contract
// gives its symbol alone, and a custom ticker gives its text.
TEST(NameAndStatus, NameTheCurrentTickerAndReadTheRunsStatus) {
  struct Case {
    Ticker ticker;
    std::string name;
  };
  const Case cases[] = {
      {Ticker::symbol("AAPL"), "AAPL"},
      {Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}), "HK.00700"},
      {Ticker(IbContract{"ES", 1, "FUT", "CME", "USD", std::nullopt}), "ES"},
      {Ticker::custom("my basket"), "my basket"},
  };
  for (const Case& c : cases) {
    HandlerCall call(bars_at({1}), c.ticker);
    EXPECT_EQ(*call(handle_name, {}).get_if<std::string>(), c.name);
  }
  // This call has no current ticker. The calls with a surplus argument use it as well and get the
  // argument error, so the argument count is checked before the ticker.
  HandlerCall none;
  EXPECT_EQ(error_text([&] { return none(handle_name, {}); }), "Runtime error: No current ticker selected");
  EXPECT_EQ(error_text([&] { return none(handle_full_name, {}); }), "Runtime error: No current ticker selected");
  EXPECT_EQ(error_text([&] { return none(handle_name, {Value(1)}); }), "Invalid arguments for function NAME: Expected ()");
  EXPECT_EQ(error_text([&] { return none(handle_full_name, {Value(1)}); }),
            "Invalid arguments for function FULLNAME: Expected ()");

  HandlerCall call;
  // Statuses are set on the run's context, and the handler only reads them back, with the value's
  // own type kept.
  call.context().set_status("action", Value(3));
  EXPECT_EQ(call(handle_status, {Value("action"), Value("ignored")}).debug_string(), "Integer(3)");
  // The mode was not set here, so backtest is what a fresh context reports.
  EXPECT_EQ(call(handle_status, {Value("mode")}).debug_string(), "String(\"backtest\")");
  // Paper trading counts as both live and paper, so isLive alone does not tell whether the orders
  // are real.
  call.context().set_execution_mode(ExecutionMode::PaperLive);
  EXPECT_EQ(call(handle_status, {Value("mode")}).debug_string(), "String(\"paper\")");
  EXPECT_EQ(call(handle_status, {Value("isLive")}).debug_string(), "Boolean(true)");
  EXPECT_EQ(call(handle_status, {Value("isPaper")}).debug_string(), "Boolean(true)");
  // Status keys are case sensitive, unlike function names in scripts.
  EXPECT_EQ(error_text([&] { return call(handle_status, {Value("Mode")}); }),
            "Invalid arguments for function STATUS: Status not found");
  // A status set by the run under Mode is separate from the built-in mode and becomes visible at
  // once.
  call.context().set_status("Mode", Value("mine"));
  EXPECT_EQ(call(handle_status, {Value("Mode")}).debug_string(), "String(\"mine\")");
  EXPECT_EQ(error_text([&] { return call(handle_status, {}); }), "Invalid arguments for function STATUS: Expected (String)");
  EXPECT_EQ(error_text([&] { return call(handle_status, {Value(1)}); }),
            "Invalid arguments for function STATUS: Expected (String)");
}

// A provider that knows a few fundamental fields and fails on "boom".
class FundamentalsProvider final : public DataProvider {
 public:
  // Mutable because the query that fills it is a const override. It lets the test see which ticker
  // a handler asked about, not just what came back.
  mutable std::vector<std::string> asked;

  // The tests pass their bars straight to HandlerCall, so a request for bars through the provider
  // would be unexpected and shows up as an error.
  SharedTickerData get_ticker_data(const DataRequest&) const override { throw InterpreterError::runtime("no bars"); }
  std::vector<Ticker> get_index_tickers(const MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker&) const override { return {}; }
  bool has_ticker_data(const Ticker&, BarSize) const override { return false; }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
  // The request is logged before it is answered, so failing and unknown fields are recorded too.
  // The answers cover a number, a string and a boolean, the exception and the empty result, which
  // the handlers have to tell apart.
  std::optional<FundamentalValue> get_fundamental_field(const Ticker& ticker, const std::string& field) const override {
    asked.push_back(ticker.diagnostic() + " " + field);
    if (field == "boom") throw InterpreterError::runtime("fundamentals service down");
    if (field == "pe") return FundamentalValue{21.5};
    if (field == "sector") return FundamentalValue{std::string("Technology")};
    if (field == "etf") return FundamentalValue{false};
    return std::nullopt;
  }
};

TEST(FundamentalData, AsksTheRunsProviderForTheCurrentOrANamedSymbol) {
  // The test keeps its own pointer to the provider so that it can read the log after the handlers
  // have run.
  auto provider = std::make_shared<FundamentalsProvider>();
  HandlerCall call(bars_at({1}), Ticker::symbol("AAPL"));
  call.context().data().set_data_provider(provider);
  EXPECT_EQ(call(handle_get_fn_data, {Value("pe")}).debug_string(), "Double(21.5)");
  EXPECT_EQ(call(handle_get_fn_data, {Value("sector")}).debug_string(), "String(\"Technology\")");
  EXPECT_EQ(call(handle_get_fn_data, {Value("etf")}).debug_string(), "Boolean(false)");
  // A field the provider does not know is null in the script and not an error.
  EXPECT_TRUE(call(handle_get_fn_data, {Value("unknown")}).is_null());
  // An exception from the provider reaches the caller with its text unchanged; it is not turned
  // into null.
  EXPECT_EQ(error_text([&] { return call(handle_get_fn_data, {Value("boom")}); }),
            "Runtime error: fundamentals service down");
  EXPECT_EQ(call(handle_get_fn_data_foreign, {Value("MSFT"), Value("pe")}).debug_string(), "Double(21.5)");
  // The current ticker is AAPL, so the log proves that the named symbol was sent in its place.
  EXPECT_EQ(provider->asked.back(), "Symbol(\"MSFT\") pe");

  // Naming the symbol removes the need for a current ticker: the plain query fails here and the
  // foreign one works with the same provider.
  HandlerCall no_ticker;
  no_ticker.context().data().set_data_provider(provider);
  EXPECT_EQ(error_text([&] { return no_ticker(handle_get_fn_data, {Value("pe")}); }),
            "Runtime error: No current ticker selected");
  EXPECT_EQ(no_ticker(handle_get_fn_data_foreign, {Value("MSFT"), Value("sector")}).debug_string(),
            "String(\"Technology\")");
  HandlerCall no_provider(bars_at({1}));
  EXPECT_EQ(error_text([&] { return no_provider(handle_get_fn_data, {Value("pe")}); }), "Runtime error: No data provider");

  const std::string p = "Invalid arguments for function ";
  EXPECT_EQ(error_text([&] { return call(handle_get_fn_data, {}); }), p + "GETFNDATA: Expected (field)");
  EXPECT_EQ(error_text([&] { return call(handle_get_fn_data, {Value(1)}); }), p + "GETFNDATA: Expected (String field)");
  EXPECT_EQ(error_text([&] { return call(handle_get_fn_data_foreign, {Value("A")}); }),
            p + "GETFNDATAFOREIGN: Expected (symbol, field)");
  EXPECT_EQ(error_text([&] { return call(handle_get_fn_data_foreign, {Value("A"), Value(1)}); }),
            p + "GETFNDATAFOREIGN: Expected (String symbol, String field)");
}

// A home directory of its own for the symbol index, restored afterwards.
class FullNameTest : public ::testing::Test {
 protected:
  // The process id and the test's name go into the path, so tests running at the same time in
  // several processes do not share an index file.
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("quenlor-fullname-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_ / ".quenlor");
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not stay valid once the variable changes.
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // An unset HOME is removed again and not set to an empty string, so later tests in this
    // process find the environment as it was.
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::filesystem::remove_all(home_);
  }
  std::filesystem::path index_file() const { return home_ / ".quenlor" / "symbol_search_index.json"; }
  // The age puts the modification time in the past. Two writes in quick succession could otherwise
  // carry the same time, and the change would go unnoticed by a reader that goes by it.
  void write_index(const std::string& text, std::filesystem::file_time_type::duration age = {}) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. With a
    // named stream the late write could overwrite the time set on the next line.
    std::ofstream(index_file(), std::ios::binary | std::ios::trunc) << text;
    std::filesystem::last_write_time(index_file(), std::filesystem::file_time_type::clock::now() - age);
  }
  // A new HandlerCall is made for each lookup, so anything remembered between lookups lives
  // outside the call.
  std::string full_name(const Ticker& ticker) {
    HandlerCall call(bars_at({1}), ticker);
    return *call(handle_full_name, {}).get_if<std::string>();
  }

  std::filesystem::path home_;
  // Empty means that HOME was not set at all, which TearDown treats differently from a set value.
  std::optional<std::string> old_home_;
};

TEST_F(FullNameTest, LooksUpTheTrimmedUpperCaseSymbolAndFallsBackToTheSymbol) {
  // The records are arranged to collide. The first AAPL wins over the second, the null name leaves
  // MSFT to the padded lower-case record, and a name of blanks counts as none. The nested, numeric
  // and negative extras check that members the lookup does not need are skipped.
  write_index(R"({"last_updated": 5, "tick_rules": {"x": {"name": "y"}},
                  "symbols": [
                    {"symbol": "AAPL", "name": "  Apple Inc.  ", "ib": {"conId": 1, "multiplier": [1, {"a": null}]}},
                    {"symbol": "MSFT", "name": null},
                    {"symbol": " msft ", "name": "Microsoft"},
                    {"symbol": "AAPL", "name": "Second Apple"},
                    {"symbol": "BLANK", "name": "   "},
                    {"symbol": "00700", "name": "Tencent", "futu": {"market": "HK", "code": "00700"}},
                    {"symbol": "ES", "lot_size": -3, "name": "E-mini S&P 500"}
                  ]}
                 )",
              std::chrono::hours(1));
  // Both sides are cleaned: the symbol is trimmed and upper-cased for the search, and the blanks
  // around the stored name are removed.
  EXPECT_EQ(full_name(Ticker::symbol(" aapl ")), "Apple Inc.");
  EXPECT_EQ(full_name(Ticker::symbol("MSFT")), "Microsoft") << "a null name falls through to a later record";
  EXPECT_EQ(full_name(Ticker::symbol("blank")), "blank");
  EXPECT_EQ(full_name(Ticker::symbol(" zzz ")), " zzz ") << "no record: the symbol untouched";
  // The search uses the bare code 00700, without the market prefix that Name puts in front.
  EXPECT_EQ(full_name(Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt})), "Tencent");
  EXPECT_EQ(full_name(Ticker(IbContract{"ES", 1, "FUT", "CME", "USD", std::nullopt})), "E-mini S&P 500");

  // A new modification time reads the file again.
  write_index(R"({"symbols": [{"symbol": "AAPL", "name": "Apple"}]})");
  // The first file was dated an hour back and this one now, so the times differ however fast the
  // test runs.
  EXPECT_EQ(full_name(Ticker::symbol("AAPL")), "Apple");
  // A file that cannot be read falls back to the symbol and keeps the cache.
  write_index("{\"symbols\": [", std::chrono::hours(2));
  // The text stops inside the array, and its age of two hours differs from both earlier files, so
  // the new time is noticed. The answer is the plain symbol, not the Apple read before.
  EXPECT_EQ(full_name(Ticker::symbol("AAPL")), "AAPL");
  std::filesystem::remove(index_file());
  EXPECT_EQ(full_name(Ticker::symbol("AAPL")), "AAPL");
}

// The reader refuses a whole file for one bad record and does not return the good part of it.
TEST_F(FullNameTest, ReadsOnlyWellFormedIndexFiles) {
  struct Case {
    const char* text;
    bool readable;
  };
  // Unknown members are skipped at any depth, so the symbols inside other does not count as the
  // list. A record may lack a name but not a symbol. Repeated keys, trailing text, a wrong type
  // and an escape that is half of a surrogate pair make the file unreadable.
  const Case cases[] = {
      {R"({"symbols": []})", true},
      {"  {\"symbols\": [{\"symbol\": \"A\"}]}  \n", true},
      {R"({"other": {"symbols": 1}, "symbols": [{"x": [[{}]], "symbol": "A", "name": "a"}]})", true},
      {R"({})", false},                                            // no symbols
      {R"({"symbols": [{"name": "a"}]})", false},                  // a record without a symbol
      {R"({"symbols": [{"symbol": 5}]})", false},
      {R"({"symbols": [{"symbol": "A", "name": 5}]})", false},
      {R"({"symbols": [{"symbol": "A", "symbol": "B"}]})", false},
      {R"({"symbols": [], "symbols": []})", false},
      {R"({"symbols": ["A"]})", false},
      {R"({"symbols": {}})", false},
      {R"([{"symbols": []}])", false},
      {R"({"symbols": []} x)", false},                             // something after the object
      {R"({"symbols": [{"symbol": "A", "name": "\uD800"}]})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    write_index(c.text);
    EXPECT_EQ(read_full_name_index(index_file()).has_value(), c.readable) << c.text;
  }
  // A missing file gives the same empty result as an unreadable one.
  EXPECT_FALSE(read_full_name_index(home_ / "missing.json"));
  write_index(R"({"symbols": [{"symbol": " a\u00e9 ", "name": " x "}, {"symbol": "AÉ", "name": "y"}]})");
  const std::optional<FullNameMap> map = read_full_name_index(index_file());
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (FullNameMap{{"A\u00e9", "x"}, {"A\u00c9", "y"}})) << "only ASCII letters are upper-cased";
}

// The weights w are Close * 0 + 1, a series of ones as long as the bars. FIR takes the first two
// and halves them, so the first bar gives 0.5 * 1 and the second 0.5 * 1 + 0.5 * 2 = 1.5.
TEST(MiscScripts, RunEndToEndWithTheShippedBuiltins) {
  const ScriptOutcome outcome = run_with_builtins(
      "n = Name();\n"
      "z = Nz(Null, 5);\n"
      "w = Close * 0 + 1;\n"
      "f = FIR(Close, w, 2);\n"
      "i = IIR(Close, 0.5, 0.5);\n"
      "s = Status(\"mode\");\n",
      bars_at({1, 2, 3, 4, 5}));
  // Stops here with the script's error text, since the variables below exist only after a
  // successful run.
  ASSERT_TRUE(outcome.ok()) << outcome.error->text();
  EXPECT_EQ(variable(outcome, "n"), "String(\"TEST\")");
  EXPECT_EQ(variable(outcome, "z"), "Double(5.0)");
  EXPECT_EQ(variable(outcome, "f"), "Array(Array[f64; [5]](0.5, 1.5, 2.5, 3.5, 4.5))");
  // The first four closes are copied, and only the fifth is filtered: 0.5 * 5 + 0.5 * 4 = 4.5.
  EXPECT_EQ(variable(outcome, "i"), "Array(Array[f64; [5]](1, 2, 3, 4, 4.5))");
  EXPECT_EQ(variable(outcome, "s"), "String(\"backtest\")");
}

}  // namespace
}  // namespace zir::testing
