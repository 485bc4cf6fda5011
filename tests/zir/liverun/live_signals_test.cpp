// Live signals: the action the last bar's signals name, how actions move a
// position, the portfolio limits on entries, and reading prices and stops
// off the evaluation's arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "zir/liverun/live_signals.h"

namespace zir::signals_test {

// Checks the steps that turn evaluated values into live decisions, apart from any runner. Signals
// are built by hand, an action is derived from them, and that action moves a position of -1, 0 or
// 1. The portfolio limits edit the signal maps in place, so tests derive the actions again
// afterwards to see who was refused. The last tests read price types and stop amounts row by row
// from small arrays, one row per instrument.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Decides whether a value is a signal at all: NaN, infinities and tiny values such as 1e-17 are
// not, while -1 is, since the sign is ignored.
bool counts(double value) { return std::isfinite(value) && std::fabs(value) > 2.220446049250313e-16; }

// Signals as an evaluation leaves them for these last values.
LiveSignals last_values(double buy, double sell = 0, double short_ = 0, double cover = 0) {
  LiveSignals s;
  s.buy_value = buy;
  s.sell_value = sell;
  s.short_value = short_;
  s.cover_value = cover;
  s.buy = counts(buy);
  s.sell = counts(sell);
  s.short_ = counts(short_);
  s.cover = counts(cover);
  return s;
}

TEST(LiveActions, FromTheLastValues) {
  // Values are rounded before the scale codes are read: 4.4 becomes 4 and scales in, 4.5 becomes 5
  // and is a plain buy. Code 4 scales in and 2 scales out, ahead of plain signals. Among plain
  // signals, sell with short beats buy, and sell with cover gives Exit.
  const struct {
    double buy, sell, short_, cover;
    LiveAction action;
  } cases[] = {
      {1, 1, 0, 0, LiveAction::Buy},
      {1, 1, 1, 0, LiveAction::SellShort},
      {0, 1, 0, 1, LiveAction::Exit},
      {4, 1, 0, 0, LiveAction::ScaleInLong},
      {4.4, 0, 0, 0, LiveAction::ScaleInLong},
      {4.5, 0, 0, 0, LiveAction::Buy},  // rounds to 5
      {1e-17, 0, 0, 0, LiveAction::Hold},
      {-1, 0, 0, 0, LiveAction::Buy},  // a signal, but no scale code
      {kNaN, 0, 0, 0, LiveAction::Hold},
      {kInf, 0, 0, 0, LiveAction::Hold},
      {0, 0, 4, 0, LiveAction::ScaleInShort},
      {2, 0, 0, 0, LiveAction::ScaleOutLong},
      {0, 0, 2, 0, LiveAction::ScaleOutShort},
      {0, 2, 0, 0, LiveAction::ScaleOutLong},
      {0, 0, 0, 2, LiveAction::ScaleOutShort},
      {4, 0, 4, 0, LiveAction::ScaleInLong},
      {1, 0, 0, 1, LiveAction::CoverBuy},
      {0, 1, 1, 0, LiveAction::SellShort},
      {0, 1, 0, 0, LiveAction::Sell},
      {0, 0, 1, 0, LiveAction::Short},
      {0, 0, 0, 1, LiveAction::Cover},
      {0, 0, 0, 0, LiveAction::Hold},
      {300, 0, 0, 0, LiveAction::Buy},  // scale code 255
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_live_action(last_values(c.buy, c.sell, c.short_, c.cover)), c.action)
        << c.buy << " " << c.sell << " " << c.short_ << " " << c.cover;
  }
  EXPECT_EQ(to_string(LiveAction::CoverBuy), "cover_buy");
  EXPECT_EQ(to_string(LiveAction::ScaleOutShort), "scale_out_short");
}

TEST(LiveActions, MovingThePosition) {
  // Sell closes a long and leaves a short alone, and Cover does the reverse. Exit closes either
  // side, Short and SellShort turn a long straight into a short, and scaling keeps the direction.
  const struct {
    std::int64_t from;
    LiveAction action;
    std::int64_t to;
  } cases[] = {
      {0, LiveAction::Buy, 1},        {-1, LiveAction::CoverBuy, 1}, {1, LiveAction::Short, -1},
      {1, LiveAction::SellShort, -1}, {1, LiveAction::Exit, 0},      {-1, LiveAction::Exit, 0},
      {1, LiveAction::Sell, 0},       {-1, LiveAction::Sell, -1},    {-1, LiveAction::Cover, 0},
      {1, LiveAction::Cover, 1},      {1, LiveAction::Hold, 1},      {-1, LiveAction::ScaleInLong, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_action_to_position(c.from, c.action), c.to) << to_string(c.action);
}

// Inputs for the limits, as three maps keyed by ticker. add() fills them together so that no
// ticker lacks a score or a position, and action() derives from the current signals, so it shows
// the effect of the limits.
struct Book {
  std::unordered_map<Ticker, LiveSignals> signals;
  std::unordered_map<Ticker, double> scores;
  std::unordered_map<Ticker, std::int64_t> positions;

  void add(const char* name, LiveSignals s, double score = 0, std::int64_t position = 0) {
    signals[Ticker::symbol(name)] = s;
    scores[Ticker::symbol(name)] = score;
    positions[Ticker::symbol(name)] = position;
  }
  LiveAction action(const char* name) const { return derive_live_action(signals.at(Ticker::symbol(name))); }
};

TEST(PortfolioLimits, TheLargestScoresTakeTheFreeSlots) {
  Book book;
  book.add("HELD", last_values(1), 0, 1);
  book.add("A", last_values(1), 0.5);
  book.add("B", last_values(1), -3);
  book.add("C", last_values(1), 1);
  // The held position uses one of the two slots, so one is free. Scores rank by absolute size: B
  // with -3 beats C with 1 and A with 0.5.
  apply_live_portfolio_limits(book.signals, book.scores, book.positions, LivePortfolioLimits{2, 0, 0, false});
  EXPECT_EQ(book.action("B"), LiveAction::Buy);
  EXPECT_EQ(book.action("A"), LiveAction::Hold);
  EXPECT_EQ(book.action("C"), LiveAction::Hold);
  // A refusal clears the entry's value along with its effect. A leftover value could still be read
  // as a scale code.
  EXPECT_EQ(book.signals.at(Ticker::symbol("A")).buy_value, 0);
  EXPECT_EQ(book.action("HELD"), LiveAction::Buy);  // held positions are never candidates
}

TEST(PortfolioLimits, TiesAndNaNGoByDisplayText) {
  Book book;
  book.add("Z", last_values(1), 2);
  book.add("M", last_values(1), -2);
  book.add("A", last_values(1), kNaN);
  // Scores 2 and -2 are equal in size, and NaN does not push A to the back. Ticker text settles
  // it, so A takes the single slot.
  apply_live_portfolio_limits(book.signals, book.scores, book.positions, LivePortfolioLimits{1, 0, 0, false});
  EXPECT_EQ(book.action("A"), LiveAction::Buy);
  EXPECT_EQ(book.action("M"), LiveAction::Hold);
  EXPECT_EQ(book.action("Z"), LiveAction::Hold);

  Book tied;
  // B goes in first so that insertion order cannot explain why A wins the tie.
  tied.add("B", last_values(1), 1);
  tied.add("A", last_values(1), 1);
  apply_live_portfolio_limits(tied.signals, tied.scores, tied.positions, LivePortfolioLimits{1, 0, 0, false});
  EXPECT_EQ(tied.action("A"), LiveAction::Buy);
  EXPECT_EQ(tied.action("B"), LiveAction::Hold);
}

TEST(PortfolioLimits, RefusedEntriesKeepTheirOtherSignals) {
  Book book;
  book.add("A", last_values(1), 9);
  book.add("B", last_values(1, 0, 0, 1), 1);      // cover_buy
  book.add("C", last_values(0, 1, 1, 0), 1);      // sell_short
  book.add("D", last_values(4, 2, 0, 0), 1);      // scale_in_long
  // A takes the slot with score 9. The others lose just the entry half of their signals: cover_buy
  // falls back to Cover, sell_short to Sell, and D's scale-in to the scale-out that its sell value
  // of 2 stands for.
  apply_live_portfolio_limits(book.signals, book.scores, book.positions, LivePortfolioLimits{1, 0, 0, false});
  EXPECT_EQ(book.action("A"), LiveAction::Buy);
  EXPECT_EQ(book.action("B"), LiveAction::Cover);
  EXPECT_EQ(book.action("C"), LiveAction::Sell);
  EXPECT_EQ(book.action("D"), LiveAction::ScaleOutLong);
}

TEST(PortfolioLimits, SideLimitsAndSeparateRanking) {
  // The limits change the signals they are given, so each variant needs a newly built book; a
  // shared one would carry earlier refusals into the next check.
  const auto book_of = [] {
    Book book;
    book.add("L1", last_values(1), 5);
    book.add("L2", last_values(1), 4);
    book.add("S1", last_values(0, 0, 1), 1);
    return book;
  };
  Book together = book_of();
  // In one common ranking the two slots go to scores 5 and 4, both long, and the short with score
  // 1 is refused.
  apply_live_portfolio_limits(together.signals, together.scores, together.positions, LivePortfolioLimits{2, 0, 0, false});
  EXPECT_EQ(together.action("L2"), LiveAction::Buy);
  EXPECT_EQ(together.action("S1"), LiveAction::Hold);

  Book separate = book_of();
  // With separate ranking the best long and the best short get the two slots, so S1 with score 1
  // enters ahead of L2 with score 4.
  apply_live_portfolio_limits(separate.signals, separate.scores, separate.positions, LivePortfolioLimits{2, 0, 0, true});
  EXPECT_EQ(separate.action("L1"), LiveAction::Buy);
  EXPECT_EQ(separate.action("S1"), LiveAction::Short);
  EXPECT_EQ(separate.action("L2"), LiveAction::Hold);

  Book one_long = book_of();
  // A zero means no limit: the total of 0 refuses nobody, the long side stops at one entry, and
  // the short still goes through.
  apply_live_portfolio_limits(one_long.signals, one_long.scores, one_long.positions, LivePortfolioLimits{0, 1, 0, false});
  EXPECT_EQ(one_long.action("L1"), LiveAction::Buy);
  EXPECT_EQ(one_long.action("L2"), LiveAction::Hold);
  EXPECT_EQ(one_long.action("S1"), LiveAction::Short);

  Book unlimited = book_of();
  apply_live_portfolio_limits(unlimited.signals, unlimited.scores, unlimited.positions, LivePortfolioLimits{});
  EXPECT_EQ(unlimited.action("L2"), LiveAction::Buy);
  EXPECT_EQ(unlimited.action("S1"), LiveAction::Short);
}

// Two instruments with two bars each, stored row after row. Row 0 has the same open and close, to
// test which one wins, and row 1 ends its close with NaN, to test how NaN compares. The average is
// left unset.
BarColumns two_rows() {
  BarColumns data;
  data.open = Array::from_vector(std::vector<double>{1, 2, 3, 4}, Shape{2, 2});
  data.close = Array::from_vector(std::vector<double>{1, 2, 5, kNaN}, Shape{2, 2});
  data.high = Array::from_vector(std::vector<double>{6, 6, 6, 6}, Shape{2, 2});
  data.low = Array::from_vector(std::vector<double>{0, 0, 0, 0}, Shape{2, 2});
  return data;
}

TEST(PriceTypes, WhichPriceAnArrayHolds) {
  const BarColumns data = two_rows();
  const auto rows = [](std::vector<double> values) {
    return std::optional<Array>(Array::from_vector(std::move(values), Shape{2, 2}));
  };
  EXPECT_EQ(assigned_price_type(std::nullopt, data, 0), kPriceNoArray);
  EXPECT_EQ(assigned_price_type(rows({1, 2, 0, 0}), data, 0), kPriceOpen);  // also the close: open wins
  // Just the requested row is compared: the zeros in row 0 do not match the closes 1 and 2, yet
  // row 1 is recognised as the close.
  EXPECT_EQ(assigned_price_type(rows({0, 0, 5, kNaN}), data, 1), kPriceClose);  // NaN equals NaN
  EXPECT_EQ(assigned_price_type(rows({6, 6, 6, 6}), data, 1), kPriceHigh);
  EXPECT_EQ(assigned_price_type(rows({0, 0, 0, 0}), data, 0), kPriceLow);
  EXPECT_EQ(assigned_price_type(rows({7, 7, 7, 7}), data, 0), kPriceOther);
  EXPECT_EQ(assigned_price_type(rows({0, 0, 0, 0}), data, 2), kPriceOther);  // no such row
  BarColumns with_average = data;
  with_average.average = Array::from_vector(std::vector<double>{9, 9, 8, 8}, Shape{2, 2});
  EXPECT_EQ(assigned_price_type(rows({0, 0, 8, 8}), with_average, 1), kPriceAverage);
  // The same values matched the average a line earlier. Without an average column there is nothing
  // to match, and the answer is kPriceOther, not an error.
  EXPECT_EQ(assigned_price_type(rows({0, 0, 8, 8}), data, 1), kPriceOther);
}

TEST(StopSpecs, TheAmountAtTheLastBar) {
  StopSettings stop;
  stop.stop_type = StopType::StopTypeTrailing;
  stop.mode = StopMode::StopModePercent;
  stop.volatile_ = true;
  // Two rows of three bars: row 1 holds 4, 5 and 6, so its amount at the last bar is 6. Row 2 does
  // not exist and gives no stop.
  stop.amount = Array::from_vector(std::vector<double>{1, 2, 3, 4, 5, 6}, Shape{2, 3});
  EXPECT_EQ(stop_spec_from_settings(stop, 1), (StopSpec{StopType::StopTypeTrailing, StopMode::StopModePercent, 6, true}));
  EXPECT_EQ(stop_spec_from_settings(stop, 2), std::nullopt);
  // A flat list has no rows to choose from, so its last value, 9, is used even for row 5.
  stop.amount = Array::from_list<double>({8, 9});
  EXPECT_EQ(stop_spec_from_settings(stop, 5)->amount, 9);  // one instrument's amount, taken whole
  // An empty list has no last bar to read, and a bare scalar is not accepted as an amount either.
  // Both give no stop instead of one with a made-up amount.
  stop.amount = Array::from_list<double>({});
  EXPECT_EQ(stop_spec_from_settings(stop, 0), std::nullopt);
  stop.amount = Array::scalar(3.0);
  EXPECT_EQ(stop_spec_from_settings(stop, 0), std::nullopt);
}

}  // namespace zir::signals_test
