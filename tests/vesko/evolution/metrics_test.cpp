/*
 * Pins down how an evaluation record turns into JSON text and back, and how one metric is gathered
 * from a list of records. The tests write records with to_json_text, compare the whole text byte
 * by byte, and feed text to read_json_text, where malformed input must raise CodecError with an
 * exact message. Key order, number format and error positions are therefore all part of the
 * contract, and a harmless-looking change in the codec shows up here. A table of named cases
 * covers the reading side, while metric_values is tested apart from any JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/codec/record.h"
#include "vesko/evolution/metrics.h"

namespace {

using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;
using vesko::evolution::traits::EvaluationMetrics;

TEST(EvaluationMetricsJson, DefaultRecordWritesEveryKeyInOrder) {
  EXPECT_EQ(to_json_text(EvaluationMetrics{}),
            R"({"primary_score":0.0,"metrics":{},"artifacts":{},"features":{},"success":false,"error":null})");
}

TEST(EvaluationMetricsJson, MapsAreWrittenInNameOrderAndReadBack) {
  EvaluationMetrics metrics;
  metrics.primary_score = 1.25;
  // Given out of order on purpose: sharpe goes in first but must come out last, after cagr and
  // max_drawdown.
  metrics.metrics = {{"sharpe", 1.5}, {"cagr", 0.1}, {"max_drawdown", -0.2}};
  metrics.artifacts = {{"context", "{\"a\":1}"}};
  metrics.features = {{"risk", 0.5}};
  metrics.success = true;
  metrics.error = "late";
  const std::string text = to_json_text(metrics);
  EXPECT_EQ(text,
            R"({"primary_score":1.25,"metrics":{"cagr":0.1,"max_drawdown":-0.2,"sharpe":1.5},)"
            R"("artifacts":{"context":"{\"a\":1}"},"features":{"risk":0.5},"success":true,"error":"late"})");
  // Whole-record equality works here because every number is finite. A NaN would compare unequal
  // to itself even after a perfect round trip.
  EXPECT_EQ(read_json_text<EvaluationMetrics>(text), metrics);
}

// Writing loses information for such values: NaN and infinity both become null, and null is not
// accepted where a number is needed, so the text cannot be read again.
TEST(EvaluationMetricsJson, NonFiniteNumbersAreWrittenNullAndDoNotReadBack) {
  EvaluationMetrics metrics;
  metrics.primary_score = std::nan("");
  metrics.metrics = {{"x", std::numeric_limits<double>::infinity()}};
  const std::string text = to_json_text(metrics);
  EXPECT_EQ(text, R"({"primary_score":null,"metrics":{"x":null},"artifacts":{},"features":{},"success":false,)"
                  R"("error":null})");
  EXPECT_THROW(read_json_text<EvaluationMetrics>(text), CodecError);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct ReadCase {
  const char* name;
  const char* json;
  const char* failure;  // nullptr: reads
};

class EvaluationMetricsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EvaluationMetricsRead, ReadsOrFailsWithTheCodecsMessage) {
  const ReadCase& c = GetParam();
  if (c.failure == nullptr) {
    EXPECT_NO_THROW(read_json_text<EvaluationMetrics>(c.json));
    return;
  }
  try {
    read_json_text<EvaluationMetrics>(c.json);
    // Reached only if the read did not throw. FAIL returns from the test, and the message shows
    // which text was accepted.
    FAIL() << "read " << c.json;
  } catch (const CodecError& error) {
    EXPECT_EQ(error.message(), c.failure);
  }
}

// In the failing rows the column is the length of the whole text, not the place of the bad key.
// For "twice" the second metrics key ends at column 41, yet the error says 45, the closing brace.
// A record may also be given as an array of its six values in order. Only error may be left out of
// the object form, and unknown keys are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluationMetricsRead,
    ::testing::Values(
        ReadCase{"without_error", R"({"primary_score":1,"metrics":{},"artifacts":{},"features":{},"success":true})",
                 nullptr},
        ReadCase{"extra_key_dropped",
                 R"({"primary_score":1,"metrics":{},"artifacts":{},"features":{},"success":true,"extra":[1,{}]})",
                 nullptr},
        ReadCase{"six_elements", R"([1.5,{"a":1},{},{},false,null])", nullptr},
        ReadCase{"no_success", R"({"primary_score":1,"metrics":{},"artifacts":{},"features":{}})",
                 "missing field `success` at line 1 column 61"},
        ReadCase{"score_alone", R"({"primary_score": 1})", "missing field `metrics` at line 1 column 20"},
        ReadCase{"empty_object", R"({})", "missing field `primary_score` at line 1 column 2"},
        ReadCase{"twice", R"({"primary_score":1,"metrics":{},"metrics":{}})",
                 "duplicate field `metrics` at line 1 column 45"},
        ReadCase{"five_elements", R"([1.5,{},{},{},false])",
                 "invalid length 5, expected struct EvaluationMetrics with 6 elements at line 1 column 20"},
        ReadCase{"seven_elements", R"([1.5,{},{},{},false,null,1])",
                 "invalid length 7, expected 6 elements in sequence at line 1 column 27"},
        ReadCase{"text", R"("x")", "invalid type: string \"x\", expected struct EvaluationMetrics at line 1 column 3"},
        ReadCase{"artifact_number",
                 R"({"primary_score":1,"metrics":{},"artifacts":{"a":1},"features":{},"success":true})",
                 "invalid type: integer `1`, expected a string at line 1 column 81"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Of four records, b is dropped because its value is NaN and c because it lacks the name. The
// values 1.0 and -2.0 remain in record order, so the result can be shorter than the input and its
// positions do not match record positions.
TEST(MetricValues, TakesFiniteValuesOfRecordsThatHoldTheName) {
  EvaluationMetrics a;
  a.metrics = {{"sharpe", 1.0}};
  EvaluationMetrics b;
  b.metrics = {{"sharpe", std::nan("")}};
  EvaluationMetrics c;
  c.metrics = {{"other", 3.0}};
  EvaluationMetrics d;
  d.metrics = {{"sharpe", -2.0}};
  const std::vector<EvaluationMetrics> records{a, b, c, d};
  EXPECT_EQ(vesko::evolution::traits::metric_values(records, "sharpe"), (std::vector<double>{1.0, -2.0}));
}

}  // namespace
