// Seam and gap repair of a live runner's history: when a gap is a gap,
// which provider bars are written, that one failing ticker writes nothing,
// and that a silent provider cannot hold the repair past 8 s.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/app_test_support.h"
#include "app/live/scripted_history.h"
#include "app/live/supervisor/seam_repair.h"
#include "app/shell/runtime.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {
namespace seam_repair_test {

using namespace std::chrono_literals;
using zir::Bar;
using zir::Ticker;
using zir::UtcDateTime;

// Exercises the repair from the pure helpers up to the whole coroutine. The first tests call the
// gap and bar filters directly with bars placed at minutes around one base time. The fixture then
// seeds a real runner with history ending at that time, lets a scripted provider answer the
// requests, and compares the runner's bars before and after. A repair either reports the number of
// bars written or an error text, and in the error cases the seeded bars must stay as they were.
const UtcDateTime kT0 = zir::make_utc(2026, 3, 2, 15, 0);
// One number fills all four prices, so checking the close alone tells which bar was kept.
Bar bar_at(UtcDateTime t, double close) { return Bar{close, close, close, close, 10, t}; }

using live_testing::ScriptedHistory;

const Ticker kA = Ticker::symbol("AAA");
const Ticker kB = Ticker::symbol("BBB");

TEST(FeedGapSeams, AGapIsMoreThanThreePeriods) {
  const SeamMap seams = {{kA, kT0}, {kB, kT0 + 2min}};
  // With 60 s bars the limit is 3 minutes after the seam: exactly 3 minutes is no gap, one
  // nanosecond more is. BBB is only 1 minute past its own seam, so AAA alone decides.
  const struct {
    UtcDateTime latest_a;
    bool gap;
  } cases[] = {{kT0 + 3min, false}, {kT0 + 3min + 1ns, true}};
  for (const auto& c : cases) {
    const SeamMap got = feed_gap_seams(seams, {{kA, c.latest_a}, {kB, kT0 + 3min}}, 60);
    EXPECT_EQ(got.size(), c.gap ? 2u : 0u) << "every ticker's seam comes back with a gap";
  }
  EXPECT_TRUE(feed_gap_seams(seams, {{Ticker::symbol("CCC"), kT0 + 1h}}, 60).empty()) << "no seam for the ticker";
  EXPECT_TRUE(feed_gap_seams({}, {{kA, kT0 + 1h}}, 60).empty());
}

TEST(SeamRepairBars, KeepsTheSeamAndDropsTheSlice) {
  const std::vector<Bar> bars = {bar_at(kT0 - 1min, 1), bar_at(kT0, 2), bar_at(kT0 + 1min, 3), bar_at(kT0 + 2min, 4)};
  // The range includes its start and excludes its end: the bars at the seam and one minute later
  // stay, those before the seam and at the slice time go.
  const auto kept = seam_repair_bars(bars, kT0, kT0 + 2min);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].c, 2);
  EXPECT_EQ(kept[1].c, 3);
}

struct SeamFixture : ::testing::Test {
  SeamFixture() {
    runner.seed_warmup(kA, {bar_at(kT0 - 1min, 1), bar_at(kT0, 2)});
    runner.seed_warmup(kB, {bar_at(kT0, 20)});
  }
  // Folds both outcomes into one value: index 0 holds the count of bars written, index 1 the text
  // of whatever was thrown.
  std::variant<std::size_t, std::string> repair(std::shared_ptr<ScriptedHistory> provider, UtcDateTime slice_time) {
    try {
      return t.app.runtime().block_on(repair_history_live_seam(t.app.runtime().blocking(), provider, runner,
                                                               runner_seams(runner), slice_time, true));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }
  app_testing::TestApp t;
  zir::LiveRunner runner{{kA, kB}, std::string("Buy = 0; Sell = 0;"), zir::BarSize::Kind::Minute1,
                         zir::ExecutionMode::PaperLive};
};

TEST_F(SeamFixture, ProviderBarsReplaceTheSeamAndStopBeforeTheSlice) {
  const UtcDateTime slice = kT0 + 3min;
  auto provider = std::make_shared<ScriptedHistory>([&](const zir::DataRequest& request) {
    // The request reaches one bar period past the slice, so the provider can return the slice's
    // own bar and the repair has to drop it.
    EXPECT_EQ(request.end_date, slice + 1min);
    EXPECT_TRUE(request.use_rth);
    const double base = request.ticker == kA ? 100 : 200;
    return std::vector<Bar>{bar_at(kT0, base), bar_at(kT0 + 1min, base + 1), bar_at(kT0 + 2min, base + 2),
                            bar_at(slice, base + 3)};
  });
  const auto written = repair(provider, slice);
  // The streamed text is evaluated only when the check fails, which is when index 1 holds a value.
  ASSERT_EQ(written.index(), 0u) << std::get<1>(written);
  // Three bars for each of two tickers; the fourth bar of each answer lies at the slice time and
  // is not counted.
  EXPECT_EQ(std::get<0>(written), 6u);
  const auto& a = *runner.bars(kA);
  // The seeded bar before the seam, the replaced seam bar and two new ones.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1].c, 100) << "the seam bar takes the provider's value";
  EXPECT_EQ(a.back().t, kT0 + 2min) << "nothing at the slice time";
}

TEST_F(SeamFixture, OneFailingTickerWritesNothing) {
  auto provider = std::make_shared<ScriptedHistory>([](const zir::DataRequest& request) {
    if (request.ticker == kB) throw zir::InterpreterError::runtime("pacing violation");
    return std::vector<Bar>{bar_at(kT0, 100), bar_at(kT0 + 1min, 101)};
  });
  const auto written = repair(provider, kT0 + 3min);
  ASSERT_EQ(written.index(), 1u);
  EXPECT_EQ(std::get<1>(written), "BBB: Runtime error: pacing violation");
  // AAA's own fetch succeeded with closes 100 and 101, yet its seeded close of 2 remains, so
  // writing must wait until every ticker has answered.
  EXPECT_EQ(runner.bars(kA)->back().c, 2) << "AAA untouched";
}

TEST_F(SeamFixture, ASilentProviderTimesOutAfterEightSeconds) {
  // Shared with the blocked fetch, which ends after the test body.
  struct Gate {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
  };
  // The provider's lambda keeps its own reference, so the mutex and condition variable outlive
  // this function if the fetch is still waking up.
  auto gate = std::make_shared<Gate>();
  auto provider = std::make_shared<ScriptedHistory>([gate](const zir::DataRequest&) {
    std::unique_lock held(gate->mutex);
    gate->released_cv.wait(held, [&] { return gate->released; });
    return std::vector<Bar>{};
  });
  const auto started = std::chrono::steady_clock::now();
  const auto written = repair(provider, kT0 + 3min);
  const auto waited = std::chrono::steady_clock::now() - started;
  {
    // The release comes before the assertions because a failed ASSERT returns at once and would
    // leave the fetch waiting forever.
    std::lock_guard held(gate->mutex);
    gate->released = true;
  }
  gate->released_cv.notify_all();
  ASSERT_EQ(written.index(), 1u);
  EXPECT_EQ(std::get<1>(written), "history request timed out");
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(waited, 8s);
  EXPECT_EQ(runner.bars(kA)->size(), 2u);
}

}  // namespace seam_repair_test
}  // namespace quenlor::app
