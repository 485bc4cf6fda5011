// Edge retention, the verdict's labels and the robust score's terms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "table_support.h"
#include "zir/toolserver/robustness/verdict.h"

namespace {

using robustness_test::kInf;
using robustness_test::kNan;
using robustness_test::row_name;

using namespace zir::robustness;


// Pins exact results of the functions that judge a trading strategy's robustness. One table feeds
// edge_retention directly. A second starts from all_evaluated(), lets each row change a few
// inputs, and compares the label, flags and suppressed checks from compute_verdict. The score
// tests start from typical_inputs() in the same way, check the signed terms one by one, then check
// that compute_robust_score adds them up and stays within fixed bounds. Rows and tests share no
// mutable state, so they can run in any order.
TEST(EdgeRetention, Table) {
  struct Row {
    double reference;
    double observed;
    double expected;
  };
  // Observed over reference, held to 0..1: 1 of 2 gives 0.5, and 1.5 of 1 is capped at 1. With a
  // reference of 0 or less the ratio means nothing, so the sign of the observed value decides: 0.2
  // gives 1, -0.5 gives 0. A non-finite value on either side gives 0.
  const Row rows[] = {
      {1, 0.4, 0.4},  {1, 1.5, 1},  {1, 0, 0},    {-1, 0.2, 1}, {-1, -0.5, 0}, {kInf, 0.5, 0},
      {kNan, 0.5, 0}, {1, kNan, 0}, {1, kInf, 0}, {2, 1, 0.5},  {0, 0.1, 1},   {0.5, 0.5, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(edge_retention(row.reference, row.observed), row.expected) << row.reference << " " << row.observed;
  }
}

// Baseline that must raise no flag and suppress nothing, so whatever a row sees comes from its own
// change.
VerdictInputs all_evaluated() {
  VerdictInputs in;
  in.edge_retention = 0.9;
  in.cost_sharpe_ratio = 0.8;
  in.worst_regime_sharpe = 0.3;
  in.num_trades = 50;
  in.min_trades = 30;
  in.overfit_evaluated = in.cost_evaluated = in.regime_evaluated = in.validated = true;
  return in;
}

struct VerdictRow {
  const char* name;
  // A plain function pointer, so the row lambdas cannot capture anything.
  void (*change)(VerdictInputs&);
  const char* primary;
  std::vector<std::string> flags;
  std::vector<std::string> suppressed;
};

// The rows fix the precedence of the primary label: low_significance, overfit, cost_fragile,
// regime_dependent. With no flag, a suppressed check gives "partial"; otherwise the label is
// "robust". The flags list keeps every flag raised, in that same order.
const VerdictRow kVerdictRows[] = {
    {"all evaluated and above thresholds", [](VerdictInputs&) {}, "robust", {}, {}},
    {"nothing evaluated",
     [](VerdictInputs& in) { in.overfit_evaluated = in.cost_evaluated = in.regime_evaluated = in.validated = false; },
     "partial",
     {},
     {"overfit_not_evaluated", "cost_fragile", "regime_dependent", "unvalidated"}},
    {"few trades and overfit",
     [](VerdictInputs& in) {
       in.num_trades = 10;
       in.edge_retention = 0.3;
     },
     "low_significance",
     {"low_significance", "overfit"},
     {}},
    {"thresholds themselves are not flagged",
     [](VerdictInputs& in) {
       // Comparisons are strict: 0.5 passes here, while 0.49 in the next row is flagged. The same
       // holds for 30 trades against a minimum of 30.
       in.edge_retention = 0.5;
       in.cost_sharpe_ratio = 0.5;
       in.worst_regime_sharpe = 0.0;
       in.num_trades = 30;
     },
     "robust",
     {},
     {}},
    {"overfit before cost and regime",
     [](VerdictInputs& in) {
       in.edge_retention = 0.49;
       in.cost_sharpe_ratio = 0.1;
       in.worst_regime_sharpe = -1;
     },
     "overfit",
     {"overfit", "cost_fragile", "regime_dependent"},
     {}},
    {"cost before regime",
     [](VerdictInputs& in) {
       in.cost_sharpe_ratio = -0.2;
       in.worst_regime_sharpe = -0.01;
     },
     "cost_fragile",
     {"cost_fragile", "regime_dependent"},
     {}},
    {"regime only",
     [](VerdictInputs& in) { in.worst_regime_sharpe = -0.01; },
     "regime_dependent",
     {"regime_dependent"},
     {}},
    {"a flag wins over suppressed checks",
     [](VerdictInputs& in) {
       in.worst_regime_sharpe = -1;
       in.validated = false;
       in.cost_evaluated = false;
     },
     "regime_dependent",
     {"regime_dependent"},
     {"cost_fragile", "unvalidated"}},
    {"NaN raises no flag",
     [](VerdictInputs& in) {
       // Every comparison with NaN is false, so a "below the threshold" test raises nothing.
       // Inverting it to "not at or above" would flag this row.
       in.edge_retention = kNan;
       in.cost_sharpe_ratio = kNan;
       in.worst_regime_sharpe = kNan;
     },
     "robust",
     {},
     {}},
    {"absent values raise no flag",
     [](VerdictInputs& in) {
       in.edge_retention.reset();
       in.cost_sharpe_ratio.reset();
       in.worst_regime_sharpe.reset();
     },
     "robust",
     {},
     {}},
    {"unevaluated checks ignore their values",
     [](VerdictInputs& in) {
       in.overfit_evaluated = false;
       in.edge_retention = 0.0;
     },
     "partial",
     {},
     {"overfit_not_evaluated"}},
};

class VerdictTable : public ::testing::TestWithParam<VerdictRow> {};

TEST_P(VerdictTable, LabelsAsTheRowSays) {
  VerdictInputs in = all_evaluated();
  GetParam().change(in);
  const Verdict verdict = compute_verdict(in, VerdictThresholds{0.5, 0.5, 0.0});
  EXPECT_EQ(verdict.primary, GetParam().primary);
  EXPECT_EQ(verdict.flags, GetParam().flags);
  EXPECT_EQ(verdict.suppressed_checks, GetParam().suppressed);
}

// GoogleTest wants unique names of letters, digits and underscores, so two row names may not
// differ in punctuation or spaces alone.
INSTANTIATE_TEST_SUITE_P(Rows, VerdictTable, ::testing::ValuesIn(kVerdictRows), row_name);

// With these inputs the positive terms come to about 0.402 and the penalties to about -0.512, a
// score near -0.110.
ScoreInputs typical_inputs() {
  ScoreInputs in;
  in.cv_test_sharpe_mean = 1.2;
  in.walk_forward_efficiency = 0.8;
  in.worst_regime_cv_test_sharpe = 0.4;
  in.cv_test_car_mean = 0.1;
  in.cv_test_max_dd = 0.2;
  in.cv_test_num_trades = 20;
  in.min_trades = 30;
  in.cv_test_cost_fragility = 0.25;
  in.cv_test_losing_fold_share = 0.4;
  in.num_trials = 1;
  return in;
}

TEST(RobustScore, TermsByName) {
  const ScoreInputs in = typical_inputs();
  const RobustScoreWeights w;
  const auto terms = robust_score_terms(in, w);
  std::vector<std::string> names;
  for (const auto& [name, value] : terms) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"cost", "cv", "drawdown", "folds", "regime", "return", "trades",
                                             "walk_forward"}));
  // Sharpe values are halved before tanh, so 1.2 becomes 0.6 and 0.4 becomes 0.2; the return is
  // multiplied by 4, so 0.1 becomes 0.4.
  const double t = std::tanh(0.6);
  EXPECT_DOUBLE_EQ(terms.at("cv"), 0.35 * t);
  EXPECT_DOUBLE_EQ(terms.at("walk_forward"), 0.25 * 0.8 * t);
  EXPECT_DOUBLE_EQ(terms.at("regime"), 0.25 * std::tanh(0.2));
  EXPECT_DOUBLE_EQ(terms.at("return"), 0.15 * std::tanh(0.4));
  EXPECT_DOUBLE_EQ(terms.at("drawdown"), -0.5 * 0.2);
  // The shortfall relative to the minimum: 20 trades of 30 lack 10, a third, which costs about
  // 0.167.
  EXPECT_DOUBLE_EQ(terms.at("trades"), -0.5 * 10.0 / 30.0);
  EXPECT_DOUBLE_EQ(terms.at("cost"), -0.5 * 0.25);
  EXPECT_DOUBLE_EQ(terms.at("folds"), -0.3 * 0.4);
  // Adding to -0.0 leaves every value as it is, even another -0.0. The comparison below is exact,
  // so the terms must be added in the same order as in compute_robust_score.
  double sum = -0.0;
  for (const auto& [name, value] : terms) sum += value;
  EXPECT_EQ(compute_robust_score(in, w), sum);
}

TEST(RobustScore, NothingToPenaliseIsNegativeZero) {
  ScoreInputs in = typical_inputs();
  in.cv_test_max_dd = 0;
  in.cv_test_num_trades = 30;
  in.cv_test_cost_fragility.reset();
  in.cv_test_losing_fold_share.reset();
  const auto terms = robust_score_terms(in, RobustScoreWeights{});
  for (const char* name : {"drawdown", "trades", "cost", "folds"}) {
    EXPECT_EQ(terms.at(name), 0.0) << name;
    // 0.0 and -0.0 compare equal, so only the sign bit shows that a negative weight was multiplied
    // by zero.
    EXPECT_TRUE(std::signbit(terms.at(name))) << name;
  }
}

TEST(RobustScore, EdgeCases) {
  ScoreInputs in = typical_inputs();
  // A plain shortfall divided by the minimum would be 0/0 here.
  in.min_trades = 0;
  in.cv_test_num_trades = 0;
  EXPECT_TRUE(std::signbit(robust_score_terms(in, {}).at("trades")));  // no shortfall below a minimum of 0

  in = typical_inputs();
  // A negative Sharpe lowers the cv term to about -0.317 but leaves walk_forward at 0, so the same
  // loss is not counted twice.
  in.cv_test_sharpe_mean = -3;
  in.walk_forward_efficiency = 1;
  auto terms = robust_score_terms(in, {});
  EXPECT_LT(terms.at("cv"), 0);
  EXPECT_EQ(terms.at("walk_forward"), 0);

  in = typical_inputs();
  in.cv_test_car_mean = kNan;
  EXPECT_EQ(robust_score_terms(in, {}).at("return"), 0);
  in.worst_regime_cv_test_sharpe.reset();
  EXPECT_EQ(robust_score_terms(in, {}).at("regime"), 0);

  in = typical_inputs();
  // Unlike a NaN return, a NaN mean Sharpe stays visible in its term; only the total falls back to
  // 0.
  in.cv_test_sharpe_mean = kNan;
  EXPECT_TRUE(std::isnan(robust_score_terms(in, {}).at("cv")));
  EXPECT_EQ(compute_robust_score(in, {}), 0);

  in = typical_inputs();
  in.cv_test_max_dd = 7;           // clamped to 1
  in.cv_test_cost_fragility = -2;  // clamped to 0
  terms = robust_score_terms(in, {});
  EXPECT_EQ(terms.at("drawdown"), -0.5);
  EXPECT_EQ(terms.at("cost"), 0);
}

TEST(RobustScore, StaysWithinItsBoundsWithDefaultWeights) {
  ScoreInputs best;
  best.cv_test_sharpe_mean = 1e9;
  best.walk_forward_efficiency = 5;
  best.worst_regime_cv_test_sharpe = 1e9;
  best.cv_test_car_mean = 1e9;
  best.cv_test_num_trades = 100;
  best.min_trades = 30;
  // tanh saturates at 1 and the efficiency of 5 counts as 1, so the positive weights add up: 0.35
  // + 0.25 + 0.25 + 0.15 = 1.
  EXPECT_NEAR(compute_robust_score(best, {}), 1.0, 1e-12);

  ScoreInputs worst;
  worst.cv_test_sharpe_mean = -1e9;
  worst.walk_forward_efficiency = 1;
  worst.worst_regime_cv_test_sharpe = -1e9;
  worst.cv_test_car_mean = -1e9;
  worst.cv_test_max_dd = 3;
  worst.cv_test_num_trades = 0;
  worst.min_trades = 30;
  worst.cv_test_cost_fragility = 1;
  worst.cv_test_losing_fold_share = 1;
  // cv, regime and return give -0.75, walk_forward stops at 0, and the full penalties take 0.5 +
  // 0.5 + 0.5 + 0.3 = 1.8.
  EXPECT_NEAR(compute_robust_score(worst, {}), -2.55, 1e-12);

  // Everything in between stays inside.
  for (double sharpe : {-50.0, -1.0, 0.0, 0.3, 2.0, 50.0}) {
    for (double efficiency : {-1.0, 0.0, 0.5, 2.0}) {
      for (double dd : {0.0, 0.4, 2.0}) {
        for (std::uint64_t trades : {0u, 15u, 40u}) {
          ScoreInputs in = typical_inputs();
          in.cv_test_sharpe_mean = sharpe;
          // The opposite sign makes the regime term pull against cv and return, which gives mixes
          // the two extremes above do not cover.
          in.worst_regime_cv_test_sharpe = -sharpe;
          in.walk_forward_efficiency = efficiency;
          in.cv_test_max_dd = dd;
          in.cv_test_num_trades = trades;
          in.cv_test_car_mean = sharpe / 10;
          const double score = compute_robust_score(in, {});
          EXPECT_GE(score, -2.55 - 1e-12);
          EXPECT_LE(score, 1.0 + 1e-12);
        }
      }
    }
  }
}

}  // namespace
