// The breadth built-ins read the run's breadth series from the store.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zir/functions/composite/composite_handlers.h"
#include "zir/functions/cross_symbol_support.h"

namespace zir {
namespace {

using testing::call_error;
using testing::call_handler;
using testing::context_on;
using testing::FakeProvider;
using testing::values_of;

struct Member {
  const char* name;
  BuiltinHandler handler;
};
// Pairs each handler with the name it prints in its argument error, so one loop can check the
// refusals of the whole family.
const Member kMembers[] = {
    {"ADVISSUES", handle_adv_issues}, {"DECISSUES", handle_dec_issues}, {"UNCISSUES", handle_unc_issues},
    {"ADVVOLUME", handle_adv_volume}, {"DECVOLUME", handle_dec_volume}, {"UNCVOLUME", handle_unc_volume},
    {"TRIN", handle_trin},            {"ADLINE", handle_adline},
};

// Puts a ready breadth series straight into the store, so the handlers are tested as readers
// without a scan to compute it. The series is shared through the store under kRun, and the
// contexts reach it by carrying that id.
class BreadthFunctions : public ::testing::Test {
 protected:
  static constexpr std::int64_t kRun = 9201;

  BreadthFunctions() : provider_(std::make_shared<FakeProvider>()) {
    provider_->add("A", testing::series(3, 1'704'153'600, 86'400, 10));
    BreadthData breadth;
    breadth.dates = {1'704'153'600, 1'704'240'000, 1'704'326'400};
    breadth.adv_issues = {3, 1, 10};
    breadth.dec_issues = {1, 2, 5};
    breadth.unc_issues = {0, 4, 1};
    breadth.adv_volume = {30, 0, 300};
    breadth.dec_volume = {10, 5, 100};
    breadth.unc_volume = {0, 7, 2};
    // The run, bar size, start and end together identify the series. They have to match the
    // request that context_on makes, or the handlers report the series as not initialized.
    composite_store().put_breadth(kRun, BarSize::Kind::Daily, unix_seconds(testing::cross_start()),
                                  unix_seconds(testing::cross_end()), breadth);
  }
  // The store outlives the fixture, so the series is removed here instead of leaking into the next
  // test under the same run id.
  ~BreadthFunctions() override { composite_store().cleanup_run(kRun); }

  ZirContext run_context() {
    ZirContext context = context_on(provider_, "A");
    context.set_option("__run_id", Value(kRun));
    return context;
  }

  std::shared_ptr<FakeProvider> provider_;
};

TEST_F(BreadthFunctions, SeriesOfTheRun) {
  ZirContext context = run_context();
  EXPECT_EQ(values_of(call_handler(context, handle_adv_issues, {})), (std::vector<double>{3, 1, 10}));
  EXPECT_EQ(values_of(call_handler(context, handle_dec_issues, {})), (std::vector<double>{1, 2, 5}));
  EXPECT_EQ(values_of(call_handler(context, handle_unc_issues, {})), (std::vector<double>{0, 4, 1}));
  EXPECT_EQ(values_of(call_handler(context, handle_adv_volume, {})), (std::vector<double>{30, 0, 300}));
  EXPECT_EQ(values_of(call_handler(context, handle_dec_volume, {})), (std::vector<double>{10, 5, 100}));
  EXPECT_EQ(values_of(call_handler(context, handle_unc_volume, {})), (std::vector<double>{0, 7, 2}));
  // 3, 1, 10 advancing less 1, 2, 5 declining, summed.
  EXPECT_EQ(values_of(call_handler(context, handle_adline, {})), (std::vector<double>{2, 1, 6}));
}

// A divisor of zero gives 0 instead of infinity, and so does a zero volume ratio. The last row is
// (3 / 1) / (30 / 10) = 1.
TEST(Trin, RatioOfIssueAndVolumeRatios) {
  struct Case {
    double adv_i, dec_i, adv_v, dec_v, trin;
  };
  const Case cases[] = {
      {10, 5, 300, 100, 2.0 / 3.0},  // (10 / 5) / (300 / 100)
      {10, 0, 300, 100, 0},          // no declining issues
      {10, 5, 300, 0, 0},            // no declining volume
      {10, 5, 0, 100, 0},            // no advancing volume
      {3, 1, 30, 10, 1},
  };
  for (const Case& c : cases) {
    const std::vector<double> adv_i = {c.adv_i}, dec_i = {c.dec_i}, adv_v = {c.adv_v}, dec_v = {c.dec_v};
    // Compared within a few units in the last place, since 2/3 has no exact double.
    EXPECT_DOUBLE_EQ(trin_series(adv_i, dec_i, adv_v, dec_v).at(0), c.trin) << c.adv_i << "/" << c.dec_i;
  }
  // NaN is not equal to zero, so the zero rule must not swallow it: a NaN advancing volume has to
  // come out as NaN.
  const std::vector<double> one = {1}, nan = {std::nan("")};
  EXPECT_TRUE(std::isnan(trin_series(one, one, nan, one).at(0)));
}

// The sums run 3 - 1 = 2, then 2 + (1 - 2) = 1, then 1 + (2 - 2) = 1. The fourth advancing value,
// 9, has no partner and is dropped.
TEST(AdLine, RunningSumOverTheShorterSeries) {
  const std::vector<double> adv = {3, 1, 2, 9}, dec = {1, 2, 2};
  EXPECT_EQ(adline_series(adv, dec), (std::vector<double>{2, 1, 1}));
}

// Takes each handler through its refusals: an argument, a run without a series, the right run at
// the wrong bar size, and no request at all.
TEST_F(BreadthFunctions, EveryMemberRefusesArgumentsAndNeedsTheRunsSeries) {
  for (const Member& member : kMembers) {
    ZirContext context = run_context();
    EXPECT_EQ(call_error(context, member.handler, {Value(1)}),
              std::string("Invalid arguments for function ") + member.name + ": Expected no arguments");

    // Another run, or this run under another bar size or range: not computed.
    context.set_option("__run_id", Value(kRun + 1));
    EXPECT_EQ(call_error(context, member.handler, {}),
              "Runtime error: Breadth series not initialized for this run. Use run_scan/run_explore to compute "
              "breadth first.")
        << member.name;
    // The run id is right here and only the bar size differs, so a lookup by run alone would
    // wrongly succeed.
    ZirContext weekly = context_on(provider_, "A", BarSize::Kind::Weekly);
    weekly.set_option("__run_id", Value(kRun));
    EXPECT_NE(call_error(weekly, member.handler, {}).find("Breadth series not initialized"), std::string::npos);

    // The series for kRun exists, but without a request there is no bar size or range to look it
    // up by, and that error is the one reported.
    ZirContext bare;
    bare.set_option("__run_id", Value(kRun));
    EXPECT_EQ(call_error(bare, member.handler, {}), "Runtime error: No data request available") << member.name;
  }
}

// Breadth belongs to the run and not to a ticker, so a batch of two still gets a single row, three
// bars long like the stored dates, although B has only two bars.
TEST_F(BreadthFunctions, InABatchTheSeriesIsOneRowOnTheRunsAxis) {
  provider_->add("B", testing::series(2, 1'704'153'600, 86'400, 10));  // fewer bars than the axis
  ZirContext context(provider_);
  context.data().set_current_tickers(testing::symbols_of({"A", "B"}), testing::cross_start(), testing::cross_end(),
                                     BarSize::Kind::Daily);
  context.set_option("__run_id", Value(kRun));
  const Value trin = call_handler(context, handle_trin, {});
  EXPECT_EQ(trin.get_if<Array>()->shape(), (Shape{1, 3}));
}

// The result follows the stored series: S has two bars, yet three values come back, not cut to the
// ticker's length.
TEST_F(BreadthFunctions, AShorterTickerStillGetsTheRunsAxis) {
  provider_->add("S", testing::series(2, 1'704'153'600, 86'400, 10));
  ZirContext context = context_on(provider_, "S");
  context.set_option("__run_id", Value(kRun));
  EXPECT_EQ(values_of(call_handler(context, handle_adv_issues, {})).size(), 3u);
}

}  // namespace
}  // namespace zir
