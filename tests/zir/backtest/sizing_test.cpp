// Position sizing by method and the commission rules by mode, with numbers
// worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "backtest_fixtures.h"

namespace zir::testing {
namespace {

// Checks how many units a signal trades and what a fill costs, against an account whose figures
// are plain fields a test can set. Sizing takes an instrument, a signal and a FakeAccount to
// calc_trade_shares. The count follows the signal's method, is rounded down to whole lots and, for
// stock entries by percent of equity, cut to what the account can pay. The last test compares this
// on random inputs with plain_units, a direct form of the same rules.
class FakeAccount final : public SizingAccount {
 public:
  double equity_ = 100000;
  // A percent of equity is taken of base_, while equity_ less used_ bounds the cost, so setting
  // them apart lets a signal ask for more than the account can pay.
  double base_ = 100000;
  double cash_ = 100000;
  double used_ = 0;
  double held_ = 0;
  double equity() const override { return equity_; }
  double base_equity() const override { return base_; }
  double cash() const override { return cash_; }
  double margin_used() const override { return used_; }
  double units_held(std::size_t) const override { return held_; }
};

Instrument stock(std::uint64_t lot = 1) {
  auto reference = std::make_shared<FakeReference>();
  reference->lots["AAA"] = lot;
  return Instrument::resolve(Ticker::symbol("AAA"), reference);
}

Instrument es_future() {
  auto reference = std::make_shared<FakeReference>();
  reference->point_values["ES=F"] = 50;
  return Instrument::resolve(Ticker::symbol("ES=F"), reference);
}

// The direction is given apart from the type, so a Short needs is_long false as well to be costed
// as a short.
TradeSignal sized(SignalType type, double price, std::uint8_t method, double size, bool is_long = true) {
  TradeSignal s = signal_of(type, 0, price, is_long);
  s.position_size_method = method;
  s.position_size = size;
  return s;
}

struct Sizing {
  std::shared_ptr<const CommissionModel> commission = make_commission_model(2, 0);
  SizingRules rules{1, CollateralTerms{}, nullptr};
  double operator()(const Instrument& instrument, const TradeSignal& signal, const FakeAccount& account) {
    // The rules hold only a raw pointer, so it is taken again before each call; once a test
    // replaces commission, the old pointer could refer to a destroyed model.
    rules.commission = commission.get();
    return calc_trade_shares(0, instrument, signal, rules, account);
  }
};

TEST(Sizing, ByMethod) {
  Sizing size;
  const FakeAccount account;
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsNoChange, 100), account), 0);
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsShares, 150.7), account), 150);
  EXPECT_EQ(size(stock(100), sized(SignalType::Buy, 50, kSpsShares, 150.7), account), 100);
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 33, kSpsValue, 10000), account), 303);
  // 100000 x 20 % / 50, whatever the sign of the size.
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsPercentOfEquity, -20), account), 400);
  size.rules.position_size_multiplier = 0.5;
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 33, kSpsValue, 10000), account), 151);
}

// Half of the 30 held is 15, and with nothing held a scale-out gives 0, not an error. On a Buy the
// method raises, and the unknown method 5 raises a text of its own.
TEST(Sizing, PercentOfPositionOnlyForScaling) {
  Sizing size;
  FakeAccount account;
  account.held_ = 30;
  EXPECT_EQ(size(stock(), sized(SignalType::ScaleOut, 50, kSpsPercentOfPosition, 50), account), 15);
  account.held_ = 0;
  EXPECT_EQ(size(stock(), sized(SignalType::ScaleOut, 50, kSpsPercentOfPosition, 50), account), 0);
  EXPECT_EQ(error_text([&] { size(stock(), sized(SignalType::Buy, 50, kSpsPercentOfPosition, 50), account); }),
            "Runtime error: spsPercentOfPosition can only be used with scale in/out signals");
  EXPECT_EQ(error_text([&] { size(stock(), sized(SignalType::Buy, 50, 5, 50), account); }),
            "Runtime error: Invalid position size method");
}

TEST(Sizing, FuturesDivideByTheCollateralNotTheNotional) {
  Sizing size;
  size.rules.collateral.margin_deposit = 12500;
  // 50000 / 12500 = 4 contracts; divided by the notional of 4000 x 50 = 200000 it would round down
  // to 0.
  EXPECT_EQ(size(es_future(), sized(SignalType::Buy, 4000, kSpsValue, 50000), FakeAccount{}), 4);
  // 10 % of 4000 x 50 per contract by default: 100000 / 20000.
  size.rules.collateral.margin_deposit = 0;
  EXPECT_EQ(size(es_future(), sized(SignalType::Buy, 4000, kSpsPercentOfEquity, 100), FakeAccount{}), 5);
}

TEST(Sizing, ACashAccountNeverSpendsMoreThanItsCash) {
  Sizing size;
  size.commission = make_commission_model(2, 1);  // 1 per fill
  const FakeAccount account;
  // 2000 shares at 50 would cost 100000 plus 1 of commission.
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsPercentOfEquity, 100), account), 1999);
  // The cut goes by whole lots, so a commission of 1 costs a full lot: 20 lots need 100001, 19
  // lots 95001.
  EXPECT_EQ(size(stock(100), sized(SignalType::Buy, 50, kSpsPercentOfEquity, 100), account), 1900);
  // A tenth of a percent of the value: 1998 x 50.05 fits, 1999 x 50.05 does
  // not; a fifth of the equity fits whole.
  size.commission = make_commission_model(1, 0.001);
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsPercentOfEquity, 100), account), 1998);
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsPercentOfEquity, 20), account), 400);
  // A rebate per unit: the count the equity buys is paid for.
  size.commission = make_commission_model(3, -0.5);
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsPercentOfEquity, 100), account), 2000);
  size.commission = make_commission_model(2, 1);

  FakeAccount short_of_cash;
  short_of_cash.cash_ = 10000;
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 100, kSpsPercentOfEquity, 100), short_of_cash), 99);
  size.rules.collateral.account_margin = 50;  // a margin account is bounded by equity, not cash
  // The divisor is still the full price, 100000 / 100 = 1000: the margin changes which money
  // bounds the entry, not the count asked for.
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 100, kSpsPercentOfEquity, 100), short_of_cash), 1000);
}

TEST(Sizing, AShortCountsItsCollateralLessTheProceeds) {
  Sizing size;
  size.rules.collateral.short_margin = 150;  // 15 per share at 10, 10 of it the proceeds
  FakeAccount account;
  account.equity_ = account.base_ = account.cash_ = 1000;
  EXPECT_EQ(size(stock(), sized(SignalType::Short, 10, kSpsPercentOfEquity, 100, false), account), 100);
  // 300 % asks for 300 shares, but each ties up 15 - 10 = 5, so 1000 carries 200. The commission
  // then makes it 199, and with 500 in use 99 shares need 496.
  EXPECT_EQ(size(stock(), sized(SignalType::Short, 10, kSpsPercentOfEquity, 300, false), account), 200);
  size.commission = make_commission_model(2, 1);
  EXPECT_EQ(size(stock(), sized(SignalType::Short, 10, kSpsPercentOfEquity, 300, false), account), 199);
  account.used_ = 500;  // margin already held by open trades
  EXPECT_EQ(size(stock(), sized(SignalType::Short, 10, kSpsPercentOfEquity, 300, false), account), 99);
}

// A price near 0 asks for more units than a count holds: the count
// saturates, and the search for what the cash pays for still ends (it once
// looped for ever, its midpoint overflowing to 0).
TEST(Sizing, ACountBeyondTheRangeIsSearchedToWhatTheCashPays) {
  Sizing size;
  FakeAccount account;
  // Equity asks for 100000 / 1e-20 = 1e25 units, past the 64-bit limit of about 1.8e19, while this
  // cash pays for 5e18, within it. The answer must come from the search, not from the saturated
  // count.
  account.cash_ = 0.05;
  const double price = 1e-20;
  const double units = size(stock(), sized(SignalType::Buy, price, kSpsPercentOfEquity, 100), account);
  EXPECT_GT(units, 4e18);
  EXPECT_LE(units * price, account.cash_);
  // A short's collateral above its proceeds, with little equity left.
  size.rules.collateral.short_margin = 150;
  // base_ stays at 100000, so the request still saturates; at 0.5e-20 net per unit, 0.05 carries
  // 1e19 units.
  account.equity_ = 0.05;
  const double shorted = size(stock(), sized(SignalType::Short, price, kSpsPercentOfEquity, 100, false), account);
  EXPECT_GT(shorted, 4e18);
  // The small factor leaves room for rounding: a cost formed as collateral minus proceeds need not
  // equal this product to the last bit.
  EXPECT_LE(shorted * price * 0.5, account.equity_ * (1 + 1e-12));
}

TEST(Sizing, TheCapAppliesOnlyToPercentOfEquityEntries) {
  Sizing size;
  FakeAccount poor;
  poor.cash_ = 100;
  // 1000 shares cost 50000 against 100 of cash and still pass, as does a scale-in worth 10000; the
  // Buy by percent is cut from 200 to 100 / 50 = 2.
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsShares, 1000), poor), 1000);
  EXPECT_EQ(size(stock(), sized(SignalType::ScaleIn, 50, kSpsPercentOfEquity, 10), poor), 200);
  EXPECT_EQ(size(stock(), sized(SignalType::Buy, 50, kSpsPercentOfEquity, 10), poor), 2);
}

TEST(Sizing, PreviousBarEquityThroughTheBacktester) {
  ZirContext context;
  context.set_option("UsePrevBarEquityForPosSizing", Value(true));
  Backtester backtester(context);
  std::vector<TickerSignals> sets;
  sets.push_back(empty_set(Ticker::symbol("AAA")));
  backtester.set_ticker_signals(std::move(sets));
  backtester.account.equity = 50000;  // the bar's equity; the start value is 100000
  const TradeSignal signal = sized(SignalType::Buy, 50, kSpsPercentOfEquity, 10);
  // 10 % of the start value at 50 gives 200; with the option off the account's 50000 gives 100.
  // The setting takes effect at the next call, without a new Backtester.
  EXPECT_EQ(backtester.calc_trade_shares(0, signal), 200);
  backtester.settings.use_prev_bar_equity_for_pos_sizing = false;
  EXPECT_EQ(backtester.calc_trade_shares(0, signal), 100);
}

TEST(Commission, ByMode) {
  const Instrument shares = stock();
  const Instrument future = es_future();
  EXPECT_DOUBLE_EQ(calc_commission(1, shares, 0.001, 100, 50), 5);
  EXPECT_DOUBLE_EQ(calc_commission(1, future, 0.001, 2, 4000), 400);
  EXPECT_EQ(calc_commission(2, shares, 7, 1, 50), 7);
  EXPECT_EQ(calc_commission(2, shares, 7, 10000, 50), 7);
  EXPECT_DOUBLE_EQ(calc_commission(3, shares, 0.005, 200, 50), 1);
  EXPECT_EQ(error_text([&] { calc_commission(0, shares, 1, 1, 1); }),
            "Runtime error: Commission table unsupported now");
  EXPECT_EQ(error_text([&] { calc_commission(4, shares, 1, 1, 1); }), "Runtime error: Invalid commission mode");
  // Resolving a future without a point value succeeds; the error comes only when mode 1 needs the
  // traded value.
  const Instrument unknown_future = Instrument::resolve(Ticker::symbol("NQ=F"), std::make_shared<FakeReference>());
  EXPECT_EQ(error_text([&] { calc_commission(1, unknown_future, 0.001, 1, 1); }),
            "Runtime error: Point value not specified for futures contract: NQ=F");
  EXPECT_EQ(calc_commission(3, unknown_future, 2, 3, 1), 6);  // per unit never asks the instrument
}

}  // namespace
}  // namespace zir::testing

namespace zir::testing {
namespace {

// The unit count by the plain rules: the method's count, rounded down to
// whole lots, then for a stock-like entry by percent of equity the binary
// search over the lot counts, every step costed afresh.
double plain_units(const Instrument& instrument, const TradeSignal& signal, const SizingRules& rules,
                   const FakeAccount& account) {
  // A stock is divided by its full price whatever the margin, a future by its collateral per
  // contract.
  const double unit_cost =
      instrument.is_futures() ? rules.collateral.per_unit(instrument, signal.is_long, signal.price) : signal.price;
  double units = 0;
  switch (signal.position_size_method) {
    case kSpsValue:
      units = signal.position_size / unit_cost * rules.position_size_multiplier;
      break;
    case kSpsPercentOfEquity:
      units =
          account.base_equity() * (std::fabs(signal.position_size) / 100) / unit_cost * rules.position_size_multiplier;
      break;
    case kSpsShares:
      units = signal.position_size * rules.position_size_multiplier;
      break;
    default:
      units = 0;
      break;
  }
  units = std::floor(units);
  if (instrument.lot_size >= 2)
    units = std::floor(units / static_cast<double>(instrument.lot_size)) * static_cast<double>(instrument.lot_size);
  const bool entry = signal.signal_type == SignalType::Buy || signal.signal_type == SignalType::Short;
  // Scale-ins, other methods and instruments that are not stock-like leave here uncapped, possibly
  // infinite or NaN.
  if (!entry || signal.position_size_method != kSpsPercentOfEquity || !instrument.stock_like()) return units;
  const double lot = instrument.lot_size > 1 ? static_cast<double>(instrument.lot_size) : 1.0;
  const double most = std::floor(units / lot);
  // The negated form also stops NaN; most <= 0 would be false for it and let it reach the integer
  // cast below, which is undefined for NaN.
  if (!(most > 0)) return 0;
  // A double of 2^64 or more does not fit the integer and casting it is undefined, so the count is
  // held at the largest value.
  std::uint64_t high =
      most >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(most);
  // The argument order matters: std::max and std::min return their first argument when the
  // comparison is false, so a NaN equity stays NaN, no cost compares above it, and the full count
  // is kept.
  double available = std::max(account.equity() - account.margin_used(), 0.0);
  if (signal.is_long && rules.collateral.account_margin == 100.0)
    available = std::min(available, std::max(account.cash(), 0.0));
  std::uint64_t low = 0;
  while (low < high) {
    const std::uint64_t gap = high - low;
    // Rounding up makes low = mid advance even when the gap is 1; rounded down, it would repeat
    // low for ever. Working from the gap avoids low + high, which can overflow.
    const std::uint64_t mid = low + gap / 2 + (gap & 1);
    const double q = lot * static_cast<double>(mid);
    double cost = q * rules.collateral.per_unit(instrument, signal.is_long, signal.price) +
                  rules.commission->fill_commission(instrument, q, signal.price);
    if (!signal.is_long) cost -= q * signal.price;
    // low is 0 or a count found payable, and high drops below each count found too dear. A cost
    // equal to what is available is accepted.
    if (cost > available) {
      high = mid - 1;
    } else {
      low = mid;
    }
  }
  return lot * static_cast<double>(low);
}

// Random prices (tiny, huge, 0, NaN), equities (below one unit, NaN,
// negative), lots, margins and commissions of every mode (negative amounts
// among them), longs and shorts: the sizing gives the plain count.
TEST(Sizing, GivesWhatThePlainSearchGives) {
  // The fixed seed repeats the same engine output in each run, so a failing round can be
  // reproduced.
  std::mt19937_64 random(77);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const double prices[] = {0, NAN, 1e-9, 0.01, 3.7, 50, 1234.5, 1e12};
  const double equities[] = {0, -500, NAN, 0.5, 1000, 100000, 1e15, INFINITY};
  for (int round = 0; round < 20000; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t lot = std::array<std::uint64_t, 4>{1, 1, 100, 7}[pick(4)];
    const Instrument instrument = stock(lot);
    const double price = pick(3) == 0 ? prices[pick(std::size(prices))] : uniform(1, 500);
    const bool is_long = pick(2) == 0;
    const std::uint8_t method =
        std::array<std::uint8_t, 4>{kSpsPercentOfEquity, kSpsPercentOfEquity, kSpsValue, kSpsShares}[pick(4)];
    const double size = method == kSpsPercentOfEquity ? uniform(-150, 300) : uniform(0, 1e6);
    const TradeSignal signal = sized(pick(4) == 0 ? SignalType::ScaleIn
                                     : is_long    ? SignalType::Buy
                                                  : SignalType::Short,
                                     price, method, size, is_long);
    FakeAccount account;
    account.equity_ = pick(3) == 0 ? equities[pick(std::size(equities))] : uniform(0, 1e6);
    account.base_ = pick(4) == 0 ? account.equity_ : uniform(0, 1e6);
    account.cash_ = pick(3) == 0 ? uniform(-1000, 1000) : uniform(0, 1e6);
    account.used_ = pick(2) == 0 ? 0 : uniform(0, 5e5);
    Sizing sizing;
    const std::uint64_t mode = 1 + pick(3);
    const double amount = mode == 1 ? uniform(-0.002, 0.01) : uniform(-5, 20);
    sizing.commission = make_commission_model(mode, amount);
    sizing.rules.position_size_multiplier = pick(3) == 0 ? uniform(0.1, 3) : 1;
    // The cash bound applies at exactly 100 alone, a value a uniform draw would hardly ever hit,
    // so half the rounds set it outright.
    sizing.rules.collateral.account_margin = pick(2) == 0 ? 100 : uniform(10, 100);
    sizing.rules.collateral.short_margin = pick(2) == 0 ? 200 : uniform(101, 300);
    // plain_units reads this pointer before operator() has set it, so it must be filled here
    // first.
    sizing.rules.commission = sizing.commission.get();
    const double expected = plain_units(instrument, signal, sizing.rules, account);
    const double got = sizing(instrument, signal, account);
    // Comparing bits tells 0 from -0, which == would not; two NaNs match whatever their bits.
    // ASSERT ends the test at the first bad round.
    ASSERT_TRUE(std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(expected) ||
                (std::isnan(got) && std::isnan(expected)))
        << got << " vs " << expected << " price " << price << " equity " << account.equity_ << " mode " << mode
        << " amount " << amount;
  }
}

}  // namespace
}  // namespace zir::testing
