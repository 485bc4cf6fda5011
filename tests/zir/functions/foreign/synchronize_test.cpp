// Laying a foreign series onto the current bars by time stamp, with each
// fix-up, in sorted and unsorted inputs alike.
#include "zir/functions/foreign/foreign_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zir {
namespace {

// Stands for a null in the expected lists. It compares unequal to everything, itself included,
// hence the helper below.
constexpr double N = std::numeric_limits<double>::quiet_NaN();

// Same as EXPECT_EQ on the vectors, NaN equal to NaN.
void expect_series(const std::vector<double>& got, const std::vector<double>& want, const std::string& label) {
  // Returns from this helper only, which keeps the loop within both vectors; the calling test goes
  // on. A NaN where a number is wanted still fails, since the plain comparison is then false.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << label << " at " << i << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << label << " at " << i;
    }
  }
}

// Lays one column onto one row of current dates. The close travels beside the column because
// fix-up 1 fills price gaps from it, even for the high. The output is sized to the current dates
// beforehand, and the letter decides between the volume rule and the price rule.
std::vector<double> sync(const std::vector<std::int64_t>& fd, const std::vector<double>& column,
                         const std::vector<double>& close, const std::vector<std::int64_t>& cd, FixUp fix_up,
                         char letter) {
  const ForeignSeries foreign{fd, column, close, ForeignSeries::strictly_ascending(fd)};
  std::vector<double> out(cd.size());
  synchronize_row(foreign, cd, fix_up, letter, out);
  return out;
}

// Foreign bars on 2, 3 and 6; the current bars 1 to 7. Bar 4 and 5 have no
// foreign bar; foreign bar 6 matches; bar 7 follows it.
TEST(Synchronize, FixUpsFillTheBarsWithoutAForeignBar) {
  const std::vector<std::int64_t> fd = {2, 3, 6};
  const std::vector<double> high = {20, 30, 60}, close = {21, 31, 61}, volume = {200, 300, 600};
  // Bar 1 comes before any foreign bar and so stays null under each fix-up. For the high, bars 4
  // and 5 become 31 with PreviousClose, the close of foreign bar 3, but 30 with PreviousValue, the
  // high of that bar.
  const std::vector<std::int64_t> cd = {1, 2, 3, 4, 5, 6, 7};
  struct Case {
    FixUp fix_up;
    char letter;
    std::vector<double> want;
  };
  const Case cases[] = {
      {FixUp::Null, 'H', {N, 20, 30, N, N, 60, N}},
      {FixUp::Null, 'V', {N, 200, 300, N, N, 600, N}},
      // Prices take the last matched close; volume 0, both only after a match.
      {FixUp::PreviousClose, 'H', {N, 20, 30, 31, 31, 60, 61}},
      {FixUp::PreviousClose, 'V', {N, 200, 300, 0, 0, 600, 0}},
      // Prices repeat their own last matched value.
      {FixUp::PreviousValue, 'H', {N, 20, 30, 30, 30, 60, 60}},
      // Volume takes the latest earlier foreign bar.
      {FixUp::PreviousValue, 'V', {N, 200, 300, 300, 300, 600, 600}},
  };
  for (const Case& c : cases) {
    const std::vector<double>& column = c.letter == 'V' ? volume : high;
    const std::string label = std::to_string(static_cast<int>(c.fix_up)) + c.letter;
    expect_series(sync(fd, column, close, cd, c.fix_up, c.letter), c.want, label);
    // The same result when the current dates are not in order (no merge).
    std::vector<std::int64_t> reversed(cd.rbegin(), cd.rend());
    std::vector<double> want_reversed(c.want.rbegin(), c.want.rend());
    // Without a fix-up no value passes from one bar to another, so reversed dates must give
    // exactly the reversed result. A filled gap depends on what came before it, so the mirrored
    // list is no valid expectation there.
    if (c.fix_up == FixUp::Null) expect_series(sync(fd, column, close, reversed, c.fix_up, c.letter), want_reversed,
                                               label + " reversed");
  }
}

// Foreign bar 4 has no current bar of its own, yet current bar 5 takes its volume, 400, and not
// the 200 last matched at bar 2. With the dates given as 5, 2 the answer for 5 is still 400, so
// "earlier" goes by time stamp and not by position.
TEST(Synchronize, VolumeFixUpTwoReadsAForeignBarThatMatchedNoCurrentBar) {
  const std::vector<std::int64_t> fd = {2, 4};
  const std::vector<double> volume = {200, 400}, close = {1, 2};
  for (const bool sorted : {true, false}) {
    const std::vector<std::int64_t> cd = sorted ? std::vector<std::int64_t>{2, 5} : std::vector<std::int64_t>{5, 2};
    const std::vector<double> want = sorted ? std::vector<double>{200, 400} : std::vector<double>{400, 200};
    expect_series(sync(fd, volume, close, cd, FixUp::PreviousValue, 'V'), want, sorted ? "sorted" : "unsorted");
  }
}

// Stamp 2 occurs with 20 and with 25, and 20 is taken. Such dates are not strictly ascending, a
// property sync reports along with the series.
TEST(Synchronize, RepeatedForeignTimeStampsTakeTheFirstBar) {
  const std::vector<std::int64_t> fd = {1, 2, 2, 3};
  const std::vector<double> close = {10, 20, 25, 30};
  expect_series(sync(fd, close, close, {2, 3}, FixUp::Null, 'C'), {20, 30}, "repeated");
}

// Volume under PreviousClose is null here too, not 0: the zero is filled in only once a foreign
// bar has matched.
TEST(Synchronize, NoForeignBarsGiveNullsWhateverTheFixUp) {
  for (const FixUp fix_up : {FixUp::Null, FixUp::PreviousClose, FixUp::PreviousValue}) {
    for (const char letter : {'C', 'V'}) {
      expect_series(sync({}, {}, {}, {1, 2, 3}, fix_up, letter), {N, N, N}, std::string(1, letter));
    }
  }
}

TEST(Synchronize, PaddingAfterATickersLastBarStaysNull) {
  const std::vector<std::int64_t> fd = {1, 2, 3};
  const std::vector<double> close = {10, 20, 30};
  // A current date of 0 marks padding, not a bar. Without that distinction PreviousClose would
  // carry the 20 of bar 2 into both places.
  expect_series(sync(fd, close, close, {1, 2, 0, 0}, FixUp::PreviousClose, 'C'), {10, 20, N, N}, "padding");
}

// A batch's rows each follow their own ticker's dates.
TEST(Synchronize, EveryRowOfABatchOnItsOwnDates) {
  const Array foreign_dates = Array::from_list<std::int64_t>({1, 2, 3});
  const Array foreign_close = Array::from_list<double>({10, 20, 30});
  // The second row starts at 2 again after the first has ended at 3, so nothing of the position or
  // the last match may pass from row to row. Its final 0 is padding.
  const Array batch_dates =
      Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 2, 3, 0}, Shape{2, 3});
  const Array synced =
      synchronize_data(foreign_close, foreign_dates, batch_dates, FixUp::Null, 'C', foreign_close);
  EXPECT_EQ(synced.shape(), (Shape{2, 3}));
  expect_series(synced.to_f64_vector(), {10, 20, 30, 20, 30, N}, "rows");
}

// A series of two bars is repeated once per ticker, whether it comes as {2} or {1, 2}. For a batch
// of a single row it keeps its one-dimensional shape, so callers can get {2} back for {1, 2}.
TEST(Synchronize, ExpandingToTheBatchShape) {
  const Array series = Array::from_list<double>({1, 2});
  EXPECT_EQ(expand_to_match_batch(series, Shape{3, 2}).shape(), (Shape{3, 2}));
  EXPECT_EQ(expand_to_match_batch(series, Shape{3, 2}).to_f64_vector(), (std::vector<double>{1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(expand_to_match_batch(series.reshape(Shape{1, 2}), Shape{2, 2}).shape(), (Shape{2, 2}));
  EXPECT_EQ(expand_to_match_batch(series, Shape{2}).shape(), (Shape{2}));
  EXPECT_EQ(expand_to_match_batch(series, Shape{1, 2}).shape(), (Shape{2}));
}

// Fractions are cut towards zero, so -0.5 counts as 0, and NaN gives 0 as well. The range is left
// to the caller: -1 comes back as it is. Strings and booleans give no number, which callers can
// tell apart from a number out of range.
TEST(Synchronize, FixUpNumbers) {
  struct Case {
    Value value;
    std::optional<std::int64_t> number;
  };
  const Case cases[] = {{Value(2), 2},         {Value(2.9), 2},   {Value(-1), -1}, {Value(-0.5), 0},
                        {Value(std::nan("")), 0}, {Value("1"), std::nullopt}, {Value(true), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(fix_up_number(c.value), c.number) << c.value.debug_string();
}

}  // namespace
}  // namespace zir
