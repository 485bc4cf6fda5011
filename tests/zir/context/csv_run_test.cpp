// One signal run over the bundled CSV bars, end to end through the context:
// batch fetch, alignment, segments, the session rules and the raw signals.
#include <gtest/gtest.h>

#include <filesystem>

#include "context_fixtures.h"
#include "zir/history/csv_data_provider.h"

namespace zir {
namespace {

TEST(CsvRun, FiveMinuteBatchFromFetchToRawSignals) {
  auto provider = std::make_shared<CsvDataProvider>(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "market");
  ZirContext context(provider);
  const std::vector<Ticker> tickers = {Ticker::symbol("ACME"), Ticker::symbol("BOLT")};
  context.data().begin_primary_fetch_progress(tickers);
  context.data().set_current_tickers(tickers, make_utc(2024, 2, 26), make_utc(2024, 3, 1, 23, 59), BarSize::Kind::Minute5);

  // Five New York sessions of 78 bars, each its own segment in every row.
  ASSERT_EQ(context.data().current_data()->close.shape(), (Shape{2, 390}));
  const ta::SegmentLayout* layout = context.data().ta().segment_layout();
  ASSERT_NE(layout, nullptr);
  const std::span<const std::size_t> starts = layout->row_starts(1);
  EXPECT_EQ(std::vector<std::size_t>(starts.begin(), starts.end()), (std::vector<std::size_t>{0, 78, 156, 234, 312}));
  EXPECT_TRUE(context.data().fetch_progress()->finished->load());

  context.data().align_tickers_data();
  EXPECT_EQ(context.data().current_data()->dates.shape(), (Shape{390}));
  context.set_reserved_variable(ReservedVariable::Buy, Value(1));
  context.set_option("IntradayForceExitAtClose", Value(true));
  context.data().apply_intraday_force_rth();
  context.data().apply_intraday_force_exit();

  const RawSignals second = context.get_raw_signals(1);
  EXPECT_EQ(second.bar_count, 390u);
  const std::vector<double> sell = second.find("Sell")->to_f64_vector();
  const std::vector<double> buy = second.find("Buy")->to_f64_vector();
  for (std::size_t bar = 0; bar < 390; ++bar) {
    const bool last_of_session = bar % 78 == 77;  // 15:55
    ASSERT_EQ(sell[bar], last_of_session ? 1.0 : 0.0) << bar;
    ASSERT_EQ(buy[bar], last_of_session ? 0.0 : 1.0) << bar;
  }
}

}  // namespace
}  // namespace zir
