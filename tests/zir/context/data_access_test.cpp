/*
 * Drives a context's bar data against a provider held in memory: tickers are loaded alone or as a
 * batch, then put on a common date axis, read by field, narrowed, trimmed or shared with other
 * contexts. Loading comes first, since the later steps work on the current data; the two date
 * lookups by bar index and the row selection also depend on a batch having been aligned. Many
 * checks compare pointers instead of values, because a step that changes nothing is expected to
 * keep the very same columns. Refused calls are checked for their exact message where it matters
 * and, in several cases, for leaving the current data in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "context_fixtures.h"
#include "fake_provider.h"
#include "zir/context/bar_batch_memo.h"

namespace zir {
namespace {

using testing::dated_series;
using testing::error_text;
using testing::FakeProvider;
using testing::run_end;
using testing::run_start;
using testing::series;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kFirst = 1'704'153'600;  // 2024-01-02

// `day(0)` is the date of the first bar in series made with the default start, so `day(i)` is the
// date of bar i there.
UtcDateTime day(int i) { return *utc_from_unix_seconds(kFirst + i * kDay); }

// Null never equals null, so comparing vectors with `==` would fail on columns with missing bars.
// Here a null matches a null in the same place, and every other value must be exactly equal.
bool same_values(const std::vector<double>& got, const std::vector<double>& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i]) ? !std::isnan(got[i]) : got[i] != want[i]) return false;
  }
  return true;
}

class DataAccess : public ::testing::Test {
 protected:
  DataAccess() : provider_(std::make_shared<FakeProvider>()), context_(provider_) {}

  // Loads one ticker on its own, which gives columns of one dimension; `load_batch` gives one row
  // per ticker instead. Both use the same run range.
  void load(const char* symbol) {
    context_.data().set_current_ticker(Ticker::symbol(symbol), run_start(), run_end(), BarSize::Kind::Daily);
  }
  void load_batch(std::initializer_list<const char*> names, BarSize bar_size = BarSize::Kind::Daily) {
    std::vector<Ticker> tickers;
    for (const char* name : names) tickers.push_back(Ticker::symbol(name));
    context_.data().set_current_tickers(std::move(tickers), run_start(), run_end(), bar_size);
  }

  // Declared before the context because members are initialised in this order and the context is
  // built from the provider.
  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

// A has closes 10, 11, 12 on dates 1, 2, 4 and B has 20, 21 on 2, 3. On the union 1 to 4, A
// repeats 11 on date 3. B repeats 21 on 4 and, having nothing earlier, takes its first close 20 on
// date 1.
TEST_F(DataAccess, AlignmentPutsEveryTickerOnTheUnionOfDates) {
  provider_->add("A", dated_series({1, 2, 4}, 10));
  provider_->add("B", dated_series({2, 3}, 20));
  load_batch({"A", "B"});
  context_.data().align_tickers_data();

  const BarColumns& bars = *context_.data().current_data();
  EXPECT_EQ(bars.dates.to_i64_vector(), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(bars.bar_count(), 4u);
  const double nan = std::nan("");
  EXPECT_EQ(bars.close.row(0).to_f64_vector(), (std::vector<double>{10, 11, 11, 12}));
  EXPECT_EQ(bars.close.row(1).to_f64_vector(), (std::vector<double>{20, 20, 21, 21}));
  // Only close is filled in. The other prices stay null where a ticker has no bar, volume becomes
  // 0, and the presence mask tells a filled close from a real one.
  EXPECT_TRUE(same_values(bars.open.row(1).to_f64_vector(), {nan, 19.5, 20.5, nan}));
  EXPECT_EQ(bars.volume.row(1).to_i64_vector(), (std::vector<std::int64_t>{0, 100, 200, 0}));
  EXPECT_EQ(bars.presence_mask->row(1).to_i64_vector(), (std::vector<std::int64_t>{0, 1, 1, 0}));
  EXPECT_EQ(bars.presence_mask->dtype(), DType::U8);
}

TEST_F(DataAccess, BatchesCombinedAndAlignedOnceServeOtherContextsOverTheSameReads) {
  provider_->add("A", dated_series({1, 2, 4}, 10));
  provider_->add("B", dated_series({2, 3}, 20));
  const auto memo = std::make_shared<BarBatchMemo>();
  // Returns the columns before and after alignment. The memo has to be set before the tickers are
  // loaded, since the combined rows are kept as well as the aligned ones.
  auto aligned_in = [&](ZirContext& context, std::initializer_list<const char*> names) {
    context.data().set_batch_memo(memo);
    std::vector<Ticker> tickers;
    for (const char* name : names) tickers.push_back(Ticker::symbol(name));
    context.data().set_current_tickers(std::move(tickers), run_start(), run_end(), BarSize::Kind::Daily);
    const std::shared_ptr<const BarColumns> rows = context.data().current_data();
    context.data().align_tickers_data();
    return std::make_pair(rows, context.data().current_data());
  };
  // The provider answers with the same records, which the contexts share.
  ZirContext first(provider_);
  ZirContext second(provider_);
  ZirContext other(provider_);
  const auto [rows, aligned] = aligned_in(first, {"A", "B"});
  const auto [rows_again, aligned_again] = aligned_in(second, {"A", "B"});
  // Equal pointers, not just equal values: the second context did no combining and no aligning of
  // its own.
  EXPECT_EQ(rows_again, rows);
  EXPECT_EQ(aligned_again, aligned);
  EXPECT_EQ(aligned->close.row(0).to_f64_vector(), (std::vector<double>{10, 11, 11, 12}));
  // The same tickers in another order are another batch, because a ticker's row number is its
  // place in the list. Serving the first batch here would give A's bars to B.
  const auto [other_rows, other_aligned] = aligned_in(other, {"B", "A"});
  EXPECT_NE(other_rows, rows);
  EXPECT_EQ(other_aligned->close.row(0).to_f64_vector(), (std::vector<double>{20, 20, 21, 21}));

  // Rows the memo did not combine are aligned afresh.
  load_batch({"A", "B"});
  // Two rows of three bars: before alignment the batch is as wide as its longest ticker. This
  // signal belongs to one context only, so taking the memo's aligned columns would lose it, as the
  // last check confirms.
  context_.set_reserved_variable(ReservedVariable::Buy, Value(Array::from_vector(std::vector<double>{1, 0, 0, 1, 0, 0}, Shape{2, 3})));
  context_.data().set_batch_memo(memo);
  context_.data().align_tickers_data();
  EXPECT_NE(context_.data().current_data(), aligned);
  EXPECT_TRUE(context_.data().current_data()->buy.has_value());
}

// A lending memo hands out the columns it keeps as handles that keep no
// count (the workers of an optimisation would all write the one count); a
// memo that does not lend hands out counted ones. Either way every context
// gets the kept columns, which the memo keeps alive.
TEST_F(DataAccess, ALendingMemoHandsOutWhatItKeepsWithoutACount) {
  provider_->add("A", dated_series({1, 2, 4}, 10));
  provider_->add("B", dated_series({2, 3}, 20));
  for (const bool lent : {false, true}) {
    SCOPED_TRACE(lent ? "lent" : "counted");
    // Declared before the contexts and the handles, and so destroyed after them. Lent handles do
    // not keep the columns alive, which makes this order necessary.
    const auto memo = std::make_shared<BarBatchMemo>(lent);
    struct Handed {
      std::shared_ptr<const BarColumns> single, rows, aligned;
    };
    // Collects the three kinds of columns a memo can keep: one ticker alone, the combined rows and
    // the aligned batch.
    auto handed_in = [&](ZirContext& context) {
      Handed out;
      context.data().set_batch_memo(memo);
      context.data().set_current_ticker(Ticker::symbol("A"), run_start(), run_end(), BarSize::Kind::Daily);
      out.single = context.data().current_data();
      context.data().set_current_tickers({Ticker::symbol("A"), Ticker::symbol("B")}, run_start(), run_end(),
                                         BarSize::Kind::Daily);
      out.rows = context.data().current_data();
      context.data().align_tickers_data();
      out.aligned = context.data().current_data();
      return out;
    };
    ZirContext first(provider_);
    ZirContext second(provider_);
    const Handed one = handed_in(first);
    const Handed two = handed_in(second);
    for (const auto& [a, b] :
         {std::pair{one.single, two.single}, std::pair{one.rows, two.rows}, std::pair{one.aligned, two.aligned}}) {
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a, b);
      if (lent) {
        // A count of zero with a pointer that is not null is a shared pointer without an owner.
        // Copying it touches no shared counter, but it is valid only while the memo keeps the
        // columns.
        EXPECT_EQ(a.use_count(), 0);
      } else {
        // The memo and this handle both own the columns, so the count is above one. The exact
        // number depends on who else holds a copy and is left open.
        EXPECT_GT(a.use_count(), 1);
      }
    }
    EXPECT_EQ(one.single->close.to_f64_vector(), (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(two.aligned->close.row(1).to_f64_vector(), (std::vector<double>{20, 20, 21, 21}));
  }
}

// Dates 1, 3 and 2, 3 give the axis 1, 2, 3. A's signals 1, 0 move to its own dates with a null on
// 2, and B's 0, 1 get a null on 1. Carrying a signal forward as close is carried would invent a
// buy on a date without a bar.
TEST_F(DataAccess, AlignmentRebuildsSignalColumnsAndCarriesOnlyClose) {
  provider_->add("A", dated_series({1, 3}, 10));
  provider_->add("B", dated_series({2, 3}, 20));
  load_batch({"A", "B"});
  context_.set_reserved_variable(ReservedVariable::Buy, Value(Array::from_vector(std::vector<double>{1, 0, 0, 1}, Shape{2, 2})));
  context_.data().align_tickers_data();
  const double nan = std::nan("");
  EXPECT_TRUE(same_values(context_.data().current_data()->buy->to_f64_vector(), {1, nan, 0, nan, 0, 1}));
}

// Three cases with nothing to align: a single ticker, a batch of one row and a batch aligned
// already. Aligning must keep both the columns and the session segments, since rebuilding either
// would leave code that holds them with stale pointers.
TEST_F(DataAccess, AlignmentLeavesSingleTickersOneRowBatchesAndAlignedDataAlone) {
  provider_->add("A", series(30, kFirst + 14 * 3600 + 30 * 60, 3600, 100, BarSize::Kind::Minute5));
  provider_->add("B", dated_series({1, 2}, 5));
  provider_->add("C", dated_series({2, 3}, 5));
  const BarSize five = BarSize::Kind::Minute5;
  for (int shape = 0; shape < 3; ++shape) {
    if (shape == 0) context_.data().set_current_ticker(Ticker::symbol("A"), run_start(), run_end(), five);
    if (shape == 1) load_batch({"A"}, five);
    if (shape == 2) {
      load_batch({"B", "C"});
      context_.data().align_tickers_data();
    }
    const auto bars = context_.data().current_data();
    const ta::SegmentLayout* layout = context_.data().ta().segment_layout();
    // The two intraday cases must have a layout, or the comparison below would pass with null on
    // both sides. The daily case is not held to that.
    if (shape < 2) {
      ASSERT_NE(layout, nullptr) << shape;
    }
    context_.data().align_tickers_data();
    EXPECT_EQ(context_.data().current_data(), bars) << shape;
    EXPECT_EQ(context_.data().ta().segment_layout(), layout) << shape;
  }
}

// Tickers on one calendar keep every bar where it is; a column of another
// shape (one row for the batch) is still spread over every ticker.
TEST_F(DataAccess, AlignmentOfTickersOnOneCalendarKeepsEveryBar) {
  provider_->add("A", dated_series({1, 2, 4}, 10));
  provider_->add("B", dated_series({1, 2, 4}, 20));
  load_batch({"A", "B"});
  // One row of three values for a batch of two tickers. It cannot be passed through like the price
  // columns and has to become 1, 0, 1 for each ticker.
  context_.set_reserved_variable(ReservedVariable::Buy, Value(Array::from_vector(std::vector<double>{1, 0, 1})));
  const auto before = context_.data().current_data();
  context_.data().align_tickers_data();

  const BarColumns& bars = *context_.data().current_data();
  EXPECT_EQ(bars.dates.to_i64_vector(), (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(bars.close.shape(), (Shape{2, 3}));
  EXPECT_EQ(bars.close.to_f64_vector(), before->close.to_f64_vector());
  EXPECT_EQ(bars.open.to_f64_vector(), before->open.to_f64_vector());
  EXPECT_EQ(bars.volume.to_i64_vector(), before->volume.to_i64_vector());
  // Even with no date missing, aligning adds the presence mask, so readers find it in the aligned
  // batch whichever way the alignment went.
  EXPECT_EQ(bars.presence_mask->to_i64_vector(), (std::vector<std::int64_t>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(bars.presence_mask->dtype(), DType::U8);
  EXPECT_EQ(bars.buy->to_f64_vector(), (std::vector<double>{1, 0, 1, 1, 0, 1}));
}

TEST_F(DataAccess, AlignmentRefusesColumnsOfOtherElementTypes) {
  auto bars = std::make_shared<BarColumns>();
  // Only open has the other element type, so a check that looks at close alone would let it
  // through.
  bars->open = Array::from_vector(std::vector<float>{1, 2, 3, 4}, Shape{2, 2});
  bars->high = bars->low = bars->close = Array::from_vector(std::vector<double>{1, 2, 3, 4}, Shape{2, 2});
  bars->volume = Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 4}, Shape{2, 2});
  // Whether or not the tickers share one calendar.
  for (const std::int64_t second_date : {3, 2}) {
    // With 3 the second ticker has other dates than the first, with 2 the same ones. Equal
    // calendars can be aligned with less work, and that shorter way must refuse the type too.
    bars->dates = Array::from_vector(std::vector<std::int64_t>{1, 2, 1, second_date}, Shape{2, 2});
    context_.data().install_current_data(bars, std::nullopt);
    EXPECT_EQ(error_text([&] { context_.data().align_tickers_data(); }), "Type error: Unsupported tensor dtype: F32");
    // The refusal comes before anything is replaced, so the context still holds the columns it was
    // given.
    EXPECT_EQ(context_.data().current_data(), bars);
  }
  ZirContext empty;
  EXPECT_EQ(error_text([&] { empty.data().align_tickers_data(); }),
            "Runtime error: No current ticker data available for alignment");
}

TEST_F(DataAccess, AlignmentRefusesBarTimesTheCalendarCannotName) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  auto bars = std::make_shared<BarColumns>();
  bars->open = bars->high = bars->low = bars->close =
      Array::from_vector(std::vector<double>{1, 2, 3, 4}, Shape{2, 2});
  bars->volume = Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 4}, Shape{2, 2});
  // The first refused in row order, whether or not the tickers share one
  // calendar.
  const std::vector<std::int64_t> tables[] = {{1, kFar - 1, 1, kFar}, {1, kFar - 2, 1, kFar - 2}};
  for (const std::vector<std::int64_t>& dates : tables) {
    bars->dates = Array::from_vector(std::vector<std::int64_t>(dates), Shape{2, 2});
    context_.data().install_current_data(bars, std::nullopt);
    EXPECT_EQ(error_text([&] { context_.data().align_tickers_data(); }),
              "Runtime error: Bar time out of range: " + std::to_string(dates[1]));
    EXPECT_EQ(context_.data().current_data(), bars);
  }
}

// Field codes are single upper-case letters compared exactly, so a lower-case letter, a full name
// and an empty string are refused. `X` is refused as well, although it is a field when adding to a
// composite.
TEST_F(DataAccess, TickerTensorsByFieldCode) {
  provider_->add("A", series(4));
  provider_->add("B", series(2, kFirst, kDay, 50));
  load_batch({"A", "B"});
  for (const char* field : {"c", "Close", "", "X"}) {
    EXPECT_EQ(error_text([&] { context_.data().get_ticker_tensor(0, field); }), "Type error: Invalid field") << field;
  }
  // Before alignment the mask reads as ones over the whole width of the batch. B has two bars and
  // still gets four ones, so it does not mark padding at this stage.
  EXPECT_EQ(context_.data().get_ticker_tensor(1, "M").to_i64_vector(), (std::vector<std::int64_t>(4, 1)));
  EXPECT_EQ(context_.data().get_ticker_tensor(1, "C").to_f64_vector().at(1), 51.0);
  // With a bar index the result is a single value: bar 3 of A closes at 100 + 3 = 103. The two
  // calls after it go one past the last bar and one past the last ticker, and both are errors.
  EXPECT_EQ(context_.data().get_ticker_tensor(0, "C", 3).scalar_f64(), 103.0);
  EXPECT_NE(error_text([&] { context_.data().get_ticker_tensor(0, "C", 4); }), "(no error)");
  EXPECT_NE(error_text([&] { context_.data().get_ticker_tensor(2, "C"); }), "(no error)");
  ZirContext empty;
  EXPECT_EQ(error_text([&] { empty.data().get_ticker_tensor(0, "C"); }), "Runtime error: No current ticker data");
}

TEST_F(DataAccess, KeepingTickerRowsLeavesEachKeptTickerItsOwnBars) {
  provider_->add("A", dated_series({1, 2, 4}, 10));
  provider_->add("B", dated_series({2, 3}, 20));
  provider_->add("C", dated_series({1, 3}, 30));
  load_batch({"A", "B", "C"});
  context_.data().align_tickers_data();
  const std::shared_ptr<const BarColumns> before = context_.data().current_data();

  // Every row kept, or none: the bars stay the very same.
  for (const std::vector<std::size_t>& rows : {std::vector<std::size_t>{0, 1, 2}, std::vector<std::size_t>{}}) {
    // An empty list means no narrowing, not an empty batch. A caller whose filter matches nothing
    // therefore keeps all its tickers.
    context_.data().keep_ticker_rows(rows);
    EXPECT_EQ(context_.data().current_data(), before);
  }
  // The first list names existing rows in falling order, the second a row past the last of three.
  // Both are refused before the batch is touched.
  for (const std::vector<std::size_t>& rows : {std::vector<std::size_t>{1, 0}, std::vector<std::size_t>{0, 3}}) {
    EXPECT_EQ(error_text([&] { context_.data().keep_ticker_rows(rows); }),
              "Runtime error: Ticker rows to keep must be increasing rows of the batch");
    EXPECT_EQ(context_.data().current_data(), before);
  }

  struct Case {
    std::vector<std::size_t> rows;
    std::vector<Ticker> tickers;
  };
  const Case cases[] = {{{0, 2}, testing::symbols({"A", "C"})}, {{1}, testing::symbols({"B"})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.size());
    // Loaded and aligned again for each case, because the previous pass left the context with
    // fewer rows.
    load_batch({"A", "B", "C"});
    context_.data().align_tickers_data();
    const std::shared_ptr<const BarColumns> all = context_.data().current_data();
    context_.data().keep_ticker_rows(c.rows);
    const BarColumns& bars = *context_.data().current_data();
    EXPECT_EQ(bars.dates.to_i64_vector(), all->dates.to_i64_vector());  // the shared axis stays
    // An assertion, since the loop below reads one row for each kept ticker and must not run past
    // the columns.
    ASSERT_EQ(bars.close.dim(0), c.rows.size());
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      EXPECT_EQ(bars.close.row(k).to_f64_vector(), all->close.row(c.rows[k]).to_f64_vector());
      // Low is null on dates without a bar and needs the null-aware comparison. An aligned close
      // has been filled, so plain equality is enough there.
      EXPECT_TRUE(same_values(bars.low.row(k).to_f64_vector(), all->low.row(c.rows[k]).to_f64_vector()));
      EXPECT_EQ(bars.presence_mask->row(k).to_i64_vector(), all->presence_mask->row(c.rows[k]).to_i64_vector());
    }
    // The ticker list shrinks with the rows. If it did not, row 1 would hold C's bars while the
    // list still named B.
    EXPECT_EQ(context_.data().current_tickers(), c.tickers);
    EXPECT_EQ(context_.data().current_ticker(), c.tickers.front());
    ASSERT_TRUE(context_.data().current_request());
    EXPECT_EQ(context_.data().current_request()->ticker, c.tickers.back());  // a batch's request is its last ticker's
  }
}

TEST_F(DataAccess, DateRangesBecomeBarRanges) {
  provider_->add("A", series(5));
  load("A");
  // The end date is included while the end bar is one past it, so asking for day 2 alone gives
  // bars 2 to 3. An open end stays open and is not turned into the bar count.
  EXPECT_EQ(context_.data().date_range_to_bar_range(day(2), day(2)), (std::pair<std::size_t, std::optional<std::size_t>>{2, 3}));
  EXPECT_EQ(context_.data().date_range_to_bar_range(day(1), std::nullopt),
            (std::pair<std::size_t, std::optional<std::size_t>>{1, std::nullopt}));
  EXPECT_EQ(context_.data().get_ticker_range_tensor(0, "C", day(1), day(3)).to_f64_vector(), (std::vector<double>{101, 102, 103}));
  // The last argument stops the range before that bar: from day 1 on, with 2 as the limit, only
  // bar 1 with close 101 is left.
  EXPECT_EQ(context_.data().get_ticker_range_tensor(0, "C", day(1), std::nullopt, 2).to_f64_vector(), (std::vector<double>{101}));

  struct Case {
    UtcDateTime start;
    std::optional<UtcDateTime> end;
    const char* expected;
  };
  // The five bars cover days 0 to 4. The first case ends before it starts; the second starts on
  // day 9, after the last bar, and is an error instead of an empty range.
  for (const Case& c : {Case{day(3), day(1), "Runtime error: End date must be after start date"},
                        Case{day(9), std::nullopt, "Runtime error: Start date is after all available dates"}}) {
    EXPECT_EQ(error_text([&] { context_.data().date_range_to_bar_range(c.start, c.end); }), c.expected);
  }
  provider_->add("B", series(5));
  // In an unaligned batch each row has its own dates, so one date may fall on different bars and
  // no single range fits them all. That holds even here, where the two tickers happen to have the
  // same dates.
  load_batch({"A", "B"});
  EXPECT_EQ(error_text([&] { context_.data().date_range_to_bar_range(day(0), std::nullopt); }),
            "Runtime error: Cannot convert date range to bar range for batched data. Please align data first.");
}

TEST_F(DataAccess, LastDatesSkipATickerWithoutBars) {
  provider_->add("A", series(3));
  provider_->add("NONE", series(0));
  provider_->add("B", series(2));
  load_batch({"A", "NONE", "B"});
  // The ticker without bars leaves no entry, so the result has two dates for three tickers and its
  // positions do not match ticker rows.
  EXPECT_EQ(context_.data().get_last_dates(), (std::vector<UtcDateTime>{day(2), day(1)}));
  // 3 + 0 + 2 = 5: the dates of all rows are counted without the padding that brings the shorter
  // rows to full width.
  EXPECT_EQ(context_.data().get_dates().size(), 5u);
  ZirContext empty;
  EXPECT_EQ(error_text([&] { empty.data().get_dates(); }), "Runtime error: No current ticker selected");
}

TEST_F(DataAccess, TrimmingDropsBarsAndVariablesBeforeTheCutoff) {
  provider_->add("A", series(5));
  load("A");
  // As long as the bars, so it is taken as a value per bar and trimmed with them. `short` has
  // three values for five bars and cannot be matched to dates, so it must stay whole.
  context_.set_variable("ma", Value(Array::from_vector(std::vector<double>{1, 2, 3, 4, 5})));
  context_.set_variable("short", Value(Array::from_vector(std::vector<double>{1, 2, 3})));
  context_.set_array_variable_at_index("ma", 0, Value(9.0));  // now a HotArray
  context_.set_reserved_variable(ReservedVariable::Buy, Value(1));

  // Cutting at day 2 drops bars 0 and 1. The bar on the cutoff day itself stays.
  context_.trim_accounting_before(day(2));
  const BarColumns& bars = *context_.data().current_data();
  EXPECT_EQ(bars.bar_count(), 3u);
  EXPECT_EQ(bars.close.to_f64_vector(), (std::vector<double>{102, 103, 104}));
  EXPECT_EQ(bars.buy->to_f64_vector().size(), 3u);
  // The request moves along with the bars, so the start date the context reports agrees with the
  // first bar it holds.
  EXPECT_EQ(context_.data().current_request()->start_date, day(2));
  // The first two values are gone, including the 9 written at index 0, and the variable is still a
  // `HotArray`: trimming has to handle both ways of storing an array.
  EXPECT_EQ(context_.get_variable("ma")->get_if<HotArray>()->values_f, (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(testing::doubles(*context_.get_variable("short")), (std::vector<double>{1, 2, 3}));
  // Variables are also kept per ticker. That copy is checked too, since trimming only one of them
  // would let the two disagree.
  EXPECT_EQ(testing::doubles(context_.variables().ticker_globals().at("short").at("A")), (std::vector<double>{1, 2, 3}));
}

TEST_F(DataAccess, TrimmingAtTheFirstDateChangesNothingAndAfterTheLastLeavesNoBars) {
  provider_->add("A", series(5));
  load("A");
  const auto bars = context_.data().current_data();
  // No bar lies before the first date, so the very same columns remain and the request keeps its
  // own start, which need not be the date of a bar.
  context_.trim_accounting_before(day(0));
  EXPECT_EQ(context_.data().current_data(), bars);
  EXPECT_EQ(context_.data().current_request()->start_date, run_start());
  // A cutoff after the last bar is not an error. It leaves columns of length zero, and the bar
  // count variable follows to 0.
  context_.trim_accounting_before(day(10));
  EXPECT_EQ(context_.data().current_data()->bar_count(), 0u);
  EXPECT_EQ(context_.get_reserved_variable(ReservedVariable::BarCount).get_if<std::int64_t>()[0], 0);
}

// Only the middle item has a filter, 1 and 0. It is padded to the portfolio length of three, and
// the items without one become rows of zeros in its element type, giving 0 0 0, 1 0 0, 0 0 0.
TEST(StackPerTicker, MissingArraysBecomeZeroRowsInTheFirstArraysType) {
  auto with_filter = std::make_shared<BarColumns>();
  with_filter->filter = Array::from_list<std::uint8_t>({1, 0});
  const std::vector<std::shared_ptr<const BarColumns>> items = {std::make_shared<BarColumns>(), with_filter,
                                                                std::make_shared<BarColumns>()};
  const ColumnGetter filter = [](const BarColumns& bars) { return bars.filter ? &*bars.filter : nullptr; };
  const std::optional<Array> stacked = stack_per_ticker_optional(items, 3, Device::Cpu, filter);
  ASSERT_TRUE(stacked);
  EXPECT_EQ(stacked->dtype(), DType::U8);
  EXPECT_EQ(stacked->shape(), (Shape{3, 3}));
  EXPECT_EQ(stacked->to_i64_vector(), (std::vector<std::int64_t>{0, 0, 0, 1, 0, 0, 0, 0, 0}));
  // When no item has the column, the result is absent and not a block of zeros, so a signal that
  // was never set stays distinct from one that is always off.
  EXPECT_FALSE(stack_per_ticker_optional(items, 3, Device::Cpu,
                                         [](const BarColumns& bars) { return bars.buy ? &*bars.buy : nullptr; }));
  // A length shorter than an item's own array is an error. Cutting the array to fit would drop
  // signals without notice.
  EXPECT_EQ(error_text([&] { stack_per_ticker_optional(items, 1, Device::Cpu, filter); }),
            "Runtime error: Per-ticker signal length 2 exceeds portfolio length 1");
}

TEST_F(DataAccess, SeededCacheEntriesSpareTheFetch) {
  provider_->add("A", series(3));
  load("A");
  // This provider fails when asked for A, so the worker can load the ticker only from the entries
  // it was seeded with.
  auto failing = std::make_shared<FakeProvider>();
  failing->fail("A", "must not be asked");
  ZirContext worker(failing);
  // Seeding must come before the load. The request also has to match in ticker, range and bar
  // size, which is why the worker repeats exactly what `load` asked for.
  worker.data().seed_ticker_cache(context_.data().ticker_cache_entries());
  worker.data().set_current_ticker(Ticker::symbol("A"), run_start(), run_end(), BarSize::Kind::Daily);
  EXPECT_EQ(failing->calls(), 0u);
  // Both contexts point at the same memory, so seeding shares the bars without copying them.
  EXPECT_EQ(worker.data().current_data()->close.raw_data(), context_.data().current_data()->close.raw_data());
}

}  // namespace
}  // namespace zir
