// A broker's margin preview: its checks and JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/futures_margin.h"
#include "zir/instruments/futures_margin_json.h"

namespace zir {
namespace {

// A snapshot that passes. Cases start from it and change what they test, so the error they get
// comes from that change.
FuturesMarginSnapshot valid() {
  FuturesMarginSnapshot s;
  s.long_initial = 12000;
  s.short_initial = 11000;  // below the long margin: allowed
  s.long_maintenance = 10000;
  s.short_maintenance = 9000;
  s.currency = "USD";
  s.account = "DU123";
  s.requested_ticker = "ES=F";
  s.contract = "ESZ4";
  s.as_of = make_utc(2020, 1, 1);  // any age passes
  s.source = "one-contract what-if preview";
  return s;
}

FuturesCommissionEstimate estimate(double long_amount, double short_amount, std::string currency, std::string source) {
  return {long_amount, short_amount, std::move(currency), make_utc(2024, 1, 1), std::move(source)};
}

// Returns the full error text, with its "Runtime error: " prefix, or "ok", so passing and failing
// cases fit one comparison.
std::string check(const FuturesMarginSnapshot& s) {
  try {
    s.validate();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "ok";
}

// Commission amounts may be zero, negative zero included, while margins must be above zero. A
// commission of 1e100 is refused although it is finite. The commission's currency must match the
// snapshot's, and so must a conversion's target; case does not matter, so "usd" matches "USD". A
// no-break space counts as blank, just like a tab.
TEST(FuturesMarginSnapshot, Checks) {
  // Has to be constexpr: the lambdas below can then read it without a capture, and only lambdas
  // without captures convert to the plain function pointer in Case.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::string amounts =
      "Runtime error: Futures margin preview must contain positive finite initial and maintenance amounts";
  const std::string provenance = "Runtime error: Futures margin preview lacks account, currency or contract provenance";
  const std::string commission = "Runtime error: Invalid futures commission estimate or currency provenance";
  const std::string conversion = "Runtime error: Invalid futures margin currency conversion provenance";
  struct Case {
    const char* label;
    void (*change)(FuturesMarginSnapshot&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](FuturesMarginSnapshot&) {}, "ok"},
      {"zero margin", [](FuturesMarginSnapshot& s) { s.long_initial = 0; }, amounts},
      {"negative margin", [](FuturesMarginSnapshot& s) { s.short_maintenance = -1; }, amounts},
      {"NaN margin", [](FuturesMarginSnapshot& s) { s.short_initial = kNaN; }, amounts},
      {"infinite margin", [](FuturesMarginSnapshot& s) { s.long_maintenance = INFINITY; }, amounts},
      {"blank account", [](FuturesMarginSnapshot& s) { s.account = " \t\u00a0"; }, provenance},
      {"empty contract", [](FuturesMarginSnapshot& s) { s.contract.clear(); }, provenance},
      {"free commission", [](FuturesMarginSnapshot& s) { s.commission_estimate = estimate(0, -0.0, "usd", "IB"); },
       "ok"},
      {"huge commission", [](FuturesMarginSnapshot& s) { s.commission_estimate = estimate(1e100, 1, "USD", "IB"); },
       commission},
      {"negative commission", [](FuturesMarginSnapshot& s) { s.commission_estimate = estimate(1, -1, "USD", "IB"); },
       commission},
      {"blank commission source", [](FuturesMarginSnapshot& s) { s.commission_estimate = estimate(1, 1, "USD", "  "); },
       commission},
      {"commission in another currency",
       [](FuturesMarginSnapshot& s) { s.commission_estimate = estimate(1, 1, "EUR", "IB"); }, commission},
      {"commission checked first",
       [](FuturesMarginSnapshot& s) {
         // Both the commission and the long margin are bad here. The commission message is
         // expected, which fixes the order of the two checks.
         s.commission_estimate = estimate(-1, 1, "USD", "IB");
         s.long_initial = 0;
       },
       commission},
      {"conversion at rate 0",
       [](FuturesMarginSnapshot& s) { s.currency_conversion = {"EUR", "USD", 0, make_utc(2024, 1, 1)}; }, conversion},
      {"conversion into another currency",
       [](FuturesMarginSnapshot& s) { s.currency_conversion = {"EUR", "GBP", 1.1, make_utc(2024, 1, 1)}; },
       conversion},
      {"conversion between the same currency",
       [](FuturesMarginSnapshot& s) { s.currency_conversion = {"USD", "usd", 1, make_utc(2024, 1, 1)}; }, "ok"},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so one case's change cannot leak into the next.
    FuturesMarginSnapshot s = valid();
    c.change(s);
    EXPECT_EQ(check(s), c.expected) << c.label;
  }
}

// One snapshot in both JSON forms. The object leaves out absent optional fields, while the array
// goes by position and needs a null in the first and last places to stand for them.
TEST(FuturesMarginSnapshot, JsonForms) {
  const FuturesMarginSnapshot s = valid();
  const std::string text = quenlor::codec::to_json_text(s);
  EXPECT_EQ(text,
            R"({"long_initial":12000.0,"short_initial":11000.0,"long_maintenance":10000.0,"short_maintenance":9000.0,)"
            R"("currency":"USD","account":"DU123","requested_ticker":"ES=F","contract":"ESZ4",)"
            R"("as_of":"2020-01-01T00:00:00Z","source":"one-contract what-if preview"})");
  EXPECT_EQ(quenlor::codec::read_json_text<FuturesMarginSnapshot>(text), s);
  // Midnight UTC is written here as 01:00 at offset +01:00. The comparison with the original holds
  // only if the reader converts the offset.
  const auto from_array = quenlor::codec::read_json_text<FuturesMarginSnapshot>(
      R"([null,12000,11000,10000,9000,"USD","DU123","ES=F","ESZ4","2020-01-01T01:00:00+01:00",)"
      R"("one-contract what-if preview",null])");
  EXPECT_EQ(from_array, s);
  try {
    quenlor::codec::read_json_text<FuturesMarginSnapshot>(R"({"long_initial":1})");
    // Returns from the test when the read succeeds, so a reader that fills in missing amounts
    // silently would be noticed.
    FAIL() << "no error";
  } catch (const quenlor::codec::CodecError& error) {
    // Finding the text at position 0 makes this a prefix test; whatever follows the field name,
    // such as a position in the input, is not compared.
    EXPECT_EQ(std::string(error.what()).rfind("missing field `short_initial`", 0), 0U) << error.what();
  }
}

}  // namespace
}  // namespace zir
