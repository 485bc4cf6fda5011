// Run accounting: realized and unrealized P&L at average cost, broker
// confirmation of open positions, marks, commissions converted once,
// revisions of executions and the book's limit.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accounting_fixtures.h"
#include "zir/accounting/accounting.h"
#include "zir/broker/order_tag.h"

namespace zir::accounting_test {
namespace {

using namespace std::chrono_literals;

const UtcDateTime kNow = make_utc(2025, 1, 2, 15, 0);

BrokerCommission usd(double amount) { return BrokerCommission{amount, "USD"}; }

BrokerExecution fill(std::string id, const char* symbol, BrokerSide side, double qty, double price,
                     std::optional<BrokerCommission> commission = usd(0), std::optional<std::string> time = {},
                     std::optional<std::string> order_ref = {}) {
  BrokerExecution execution;
  execution.execution_id = std::move(id);
  execution.order_id = "o-" + execution.execution_id;
  execution.ticker = Ticker::symbol(symbol);
  execution.side = side;
  execution.qty = qty;
  execution.price = price;
  execution.commission = std::move(commission);
  execution.time = std::move(time);
  execution.order_ref = std::move(order_ref);
  return execution;
}

BrokerPosition held(const char* symbol, double qty, std::optional<double> market_price = {}) {
  BrokerPosition position;
  position.ticker = Ticker::symbol(symbol);
  position.qty = qty;
  position.market_price = market_price;
  return position;
}

BrokerAccountSnapshot account(std::vector<BrokerPosition> positions) {
  BrokerAccountSnapshot snapshot;
  snapshot.currency = "USD";
  snapshot.positions = std::move(positions);
  return snapshot;
}

RunAccounting book_of(std::vector<BrokerExecution> executions) {
  RunAccounting book;
  for (BrokerExecution& execution : executions) book.ingest(std::move(execution));
  return book;
}

using RunAccountingTest = FixtureIndexTest;

TEST_F(RunAccountingTest, AnEmptyBookHasNoPnl) {
  RunAccounting book;
  EXPECT_EQ(book.pnl("USD", {}, BrokerAccountSnapshot{}, kNow), 0);
  EXPECT_TRUE(book.realized_by_contract().empty());
}

TEST_F(RunAccountingTest, PositionsAtAverageCost) {
  const struct {
    const char* what;
    std::vector<BrokerExecution> fills;
    double realized;
    double net;
    double mark;
    std::vector<BrokerPosition> broker;
    double pnl;
  } cases[] = {
      {"reduce, broker confirms all",
       {fill("a", "SYM", BrokerSide::Buy, 100, 10), fill("b", "SYM", BrokerSide::Sell, 40, 12)}, 80, 60, 11,
       {held("SYM", 60)}, 140},
      {"reduce, broker holds more", {fill("a", "SYM", BrokerSide::Buy, 100, 10), fill("b", "SYM", BrokerSide::Sell, 40, 12)},
       80, 60, 11, {held("SYM", 75), held("SYM", 25)}, 140},
      {"broker confirms part", {fill("a", "SYM", BrokerSide::Buy, 100, 10)}, 0, 100, 11, {held("SYM", 60)}, 60},
      {"broker short", {fill("a", "SYM", BrokerSide::Buy, 100, 10)}, 0, 100, 11, {held("SYM", -60)}, 0},
      {"broker holds nothing", {fill("a", "SYM", BrokerSide::Buy, 100, 10)}, 0, 100, 11, {}, 0},
      // The rest of a reversing fill opens at its own price: -50 at 12.
      {"reverse", {fill("a", "SYM", BrokerSide::Buy, 100, 10), fill("b", "SYM", BrokerSide::Sell, 150, 12)}, 200, -50,
       10, {held("SYM", -50)}, 300},
      {"add at a new average", {fill("a", "SYM", BrokerSide::Buy, 100, 10), fill("b", "SYM", BrokerSide::Buy, 100, 12)},
       0, 200, 11, {held("SYM", 200)}, 0},
      {"short and cover", {fill("a", "SYM", BrokerSide::Short, 100, 20), fill("b", "SYM", BrokerSide::Cover, 100, 18)},
       200, 0, 1, {}, 200},
      {"futures points", {fill("a", "ES=H25", BrokerSide::Buy, 2, 5000), fill("b", "ES=H25", BrokerSide::Sell, 1, 5010)},
       500, 1, 5004, {held("ES=H25", 1)}, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunAccounting book = book_of(c.fills);
    const auto realized = book.realized_by_contract();
    ASSERT_EQ(realized.size(), 1u);
    EXPECT_EQ(realized[0].realized_pnl, c.realized);
    EXPECT_EQ(realized[0].net_qty, c.net);
    const std::string key = c.fills[0].ticker->to_string();
    EXPECT_EQ(realized[0].key, key);
    EXPECT_DOUBLE_EQ(book.pnl("USD", {{key, c.mark}}, account(c.broker), kNow), c.pnl);
  }
}

TEST_F(RunAccountingTest, ExecutionsCountInTimeTextOrderUntimedFirst) {
  // By time: buy 100 at 10 (no time), buy 100 at 11, then sell 100 at 12
  // against the average of 10.5; in stored order the sale would realize 200.
  RunAccounting book = book_of({fill("a", "SYM", BrokerSide::Buy, 100, 10),
                                fill("b", "SYM", BrokerSide::Sell, 100, 12, usd(0), "2024-01-02 10:00"),
                                fill("c", "SYM", BrokerSide::Buy, 100, 11, usd(0), "2024-01-01 16:00")});
  EXPECT_EQ(book.realized_by_contract()[0].realized_pnl, 150);
  EXPECT_DOUBLE_EQ(book.pnl("USD", {{"SYM", 10.5}}, account({held("SYM", 100)}), kNow), 150);
}

TEST_F(RunAccountingTest, MarksByTagTextThenDisplayTextThenBrokerPrice) {
  const std::string tag = "quenlor:r1:SYM-TAG:entry:r1=se:x";
  RunAccounting book = book_of({fill("a", "SYM", BrokerSide::Buy, 10, 10, usd(0), {}, tag)});
  const BrokerAccountSnapshot broker = account({held("SYM", 10, 13)});
  EXPECT_EQ(book.realized_by_contract()[0].key, "SYM-TAG");
  EXPECT_EQ(book.pnl("USD", {{"SYM-TAG", 11}, {"SYM", 12}}, broker, kNow), 10);
  EXPECT_EQ(book.pnl("USD", {{"SYM", 12}}, broker, kNow), 20);
  EXPECT_EQ(book.pnl("USD", {}, broker, kNow), 30);
  // A mark that is there but unusable never falls back.
  EXPECT_EQ(failure([&] { book.pnl("USD", {{"SYM-TAG", 0}}, broker, kNow); }),
            "mark missing for SYM; risk cannot be measured");
  EXPECT_EQ(failure([&] { book.pnl("USD", {}, account({held("SYM", 10)}), kNow); }),
            "mark missing for SYM; risk cannot be measured");
}

TEST_F(RunAccountingTest, RefusedExecutions) {
  BrokerExecution no_ticker = fill("a", "SYM", BrokerSide::Buy, 1, 10);
  no_ticker.ticker.reset();
  BrokerExecution no_side = fill("a", "SYM", BrokerSide::Buy, 1, 10);
  no_side.side.reset();
  const struct {
    BrokerExecution execution;
    const char* message;
  } cases[] = {
      {no_ticker, "execution instrument unknown"},
      {no_side, "execution side unknown"},
      {fill("a", "SYM", BrokerSide::Buy, 0, 10), "invalid execution quantity or price"},
      {fill("a", "SYM", BrokerSide::Buy, 1, std::numeric_limits<double>::infinity()),
       "invalid execution quantity or price"},
      {fill("a", "8801.HK", BrokerSide::Buy, 1, 10),
       "8801.HK is priced in HKD, capital is USD; mixed-currency strategies require historical FX and are not "
       "supported; use separate currency books"},
      {fill("a", "NQ=H25", BrokerSide::Buy, 1, 10), "futures point value unknown for NQ=H25"},
      {fill("a", "SYM", BrokerSide::Buy, 1, 10, std::nullopt),
       "broker commission pending; new risk is blocked until fees are known"},
  };
  for (const auto& c : cases) {
    RunAccounting book = book_of({fill("ok", "SYM", BrokerSide::Buy, 1, 10, usd(2)), c.execution});
    EXPECT_EQ(failure([&] { book.pnl("USD", {{"SYM", 10}}, account({}), kNow); }), c.message);
    // The report leaves out what pnl refuses but still takes the commission
    // of what it keeps.
    const auto realized = book.realized_by_contract();
    ASSERT_FALSE(realized.empty()) << c.message;
    EXPECT_EQ(realized[0].realized_pnl, -2) << c.message;
  }
}

TEST_F(RunAccountingTest, APendingCommissionIsFilledInByARepeatedReport) {
  RunAccounting book = book_of({fill("a", "SYM", BrokerSide::Buy, 10, 10, std::nullopt)});
  EXPECT_EQ(failure([&] { book.pnl("USD", {{"SYM", 10}}, account({}), kNow); }),
            "broker commission pending; new risk is blocked until fees are known");
  EXPECT_EQ(book.ingest(fill("a", "SYM", BrokerSide::Sell, 99, 99, usd(1.5))).kind,
            RunAccounting::IngestOutcome::Kind::Recorded);
  ASSERT_EQ(book.executions.size(), 1u);
  EXPECT_EQ(book.executions[0].side, BrokerSide::Buy);  // only the commission changes
  EXPECT_EQ(book.pnl("USD", {{"SYM", 10}}, account({}), kNow), -1.5);
  EXPECT_EQ(book.commissions().at("a"), usd(1.5));
}

TEST_F(RunAccountingTest, CommissionsConvertOnceAndAgainWhenTheyChange) {
  const auto rates = [](UtcDateTime as_of) {
    BrokerAccountSnapshot snapshot = account({});
    snapshot.fx_rates = {BrokerFxRate{"USD", "EUR", 1.1, "accountUpdates.ExchangeRate", as_of},
                         BrokerFxRate{"USD", "JPY", 0.0067, "accountUpdates.ExchangeRate", as_of}};
    return snapshot;
  };
  RunAccounting book = book_of({fill("a", "SYM", BrokerSide::Buy, 10, 10, BrokerCommission{2, "EUR"})});
  EXPECT_DOUBLE_EQ(book.pnl("USD", {{"SYM", 10}}, rates(kNow - 1min), kNow), -2.2);
  const ConvertedFee& fee = book.converted_fees.at("a");
  EXPECT_EQ(fee.base_currency, "USD");
  ASSERT_EQ(fee.fx_rates.size(), 1u);  // the commission's and the capital's rates only
  EXPECT_EQ(fee.fx_rates[0].currency, "EUR");
  // Stale rates no longer matter for the fee already converted ...
  EXPECT_DOUBLE_EQ(book.pnl("USD", {{"SYM", 10}}, rates(kNow - 2h), kNow), -2.2);
  // ... but a changed amount is converted again.
  book.ingest(fill("a", "SYM", BrokerSide::Buy, 10, 10, BrokerCommission{3, "EUR"}));
  EXPECT_EQ(failure([&] { book.pnl("USD", {{"SYM", 10}}, rates(kNow - 2h), kNow); }),
            "invalid, conflicting, stale or future USD/EUR broker FX");
  EXPECT_DOUBLE_EQ(book.pnl("USD", {{"SYM", 10}}, rates(kNow), kNow), -3.3);
  EXPECT_DOUBLE_EQ(book.realized_by_contract()[0].realized_pnl, -3.3);
}

TEST_F(RunAccountingTest, Revisions) {
  using Kind = RunAccounting::IngestOutcome::Kind;
  const struct {
    const char* first;
    const char* second;
    RunAccounting::IngestOutcome outcome;
    std::size_t held;
  } cases[] = {
      {"X.01", "X.02", {Kind::Superseded, "X.01"}, 1},
      {"X.02", "X.01", {Kind::Stale, ""}, 1},
      {"X.1", "X.01", {Kind::Stale, ""}, 1},
      {"X.1", "X.+2", {Kind::Superseded, "X.1"}, 1},
      {"X.ab", "X.01", {Kind::Recorded, ""}, 2},
      {"X.01", "Y.02", {Kind::Recorded, ""}, 2},
      {"X.-1", "X.02", {Kind::Recorded, ""}, 2},
      {"X.", "X.1", {Kind::Recorded, ""}, 2},
      {"X.18446744073709551616", "X.1", {Kind::Recorded, ""}, 2},  // beyond u64: no revision
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    RunAccounting book = book_of({fill(c.first, "SYM", BrokerSide::Buy, 10, 10, BrokerCommission{1, "EUR"})});
    book.converted_fees[c.first] = ConvertedFee{1, "EUR", "USD", 1.1, "USD", {}, kNow};
    EXPECT_EQ(book.ingest(fill(c.second, "SYM", BrokerSide::Buy, 20, 11)), c.outcome);
    EXPECT_EQ(book.executions.size(), c.held);
    EXPECT_EQ(book.converted_fees.contains(c.first), c.outcome.kind != Kind::Superseded);
    if (c.outcome.kind == Kind::Superseded) {
      EXPECT_EQ(book.executions[0].execution_id, c.second);  // in the old one's place
      EXPECT_EQ(book.executions[0].qty, 20);
    }
  }
}

TEST_F(RunAccountingTest, LookupsFollowAListReplacedOrRevised) {
  RunAccounting book;
  book.ingest(fill("A", "SYM", BrokerSide::Buy, 10, 10));
  book.ingest(fill("B.01", "SYM", BrokerSide::Buy, 5, 10));
  EXPECT_TRUE(book.holds("A"));
  // A list put in place of the held one (a restored checkpoint) is what
  // counts from then on, also when it is as long as the old one.
  book.executions = {fill("C", "SYM", BrokerSide::Buy, 1, 10), fill("B.03", "SYM", BrokerSide::Buy, 2, 10)};
  EXPECT_FALSE(book.holds("A"));
  EXPECT_EQ(book.ingest(fill("B.02", "SYM", BrokerSide::Buy, 9, 10)).kind, RunAccounting::IngestOutcome::Kind::Stale);
  EXPECT_EQ(book.ingest(fill("A", "SYM", BrokerSide::Buy, 10, 10)).kind, RunAccounting::IngestOutcome::Kind::Recorded);
  EXPECT_EQ(book.executions.size(), 3u);

  // An order's fills are summed in the book's order, over revisions too.
  BrokerExecution revised = fill("B.04", "SYM", BrokerSide::Buy, 7, 10);
  revised.order_id = "o-C";
  EXPECT_EQ(book.ingest(revised).superseded_id, "B.03");
  const std::vector<std::string> orders = {"o-C", "o-A", "o-C"};
  EXPECT_EQ(book.filled_qty_of_orders(orders), 1 + 7 + 10);
  EXPECT_TRUE(book.positions_of_order("o-B.03").empty());
}

// The newest exit of a run and ticker, as a plain walk from the back finds it.
std::optional<std::size_t> newest_exit_by_walk(const RunAccounting& book, const std::string& run,
                                               const std::string& ticker) {
  for (std::size_t at = book.executions.size(); at-- > 0;) {
    const std::optional<OrderTag> tag =
        book.executions[at].order_ref ? parse_order_tag(*book.executions[at].order_ref) : std::nullopt;
    if (tag && tag->run_id == run && tag->ticker == ticker && tag->role != OrderRole::Entry) return at;
  }
  return std::nullopt;
}

TEST_F(RunAccountingTest, TheNewestExitFollowsAppendsRevisionsAndReplacedLists) {
  const auto tagged = [](std::string id, const char* run, const char* symbol, OrderRole role) {
    return fill(std::move(id), symbol, BrokerSide::Buy, 1, 10, usd(0), {},
                build_order_tag_with_reason(run, Ticker::symbol(symbol), role, std::nullopt, "i1"));
  };
  RunAccounting book;
  const auto check = [&](const char* step) {
    for (const char* run : {"r1", "r2"}) {
      for (const char* ticker : {"SYM", "AAA"}) {
        EXPECT_EQ(book.newest_exit_position(run, ticker), newest_exit_by_walk(book, run, ticker))
            << step << " " << run << " " << ticker;
      }
    }
  };
  check("empty");
  book.ingest(tagged("A", "r1", "SYM", OrderRole::Entry));
  book.ingest(tagged("B.01", "r1", "SYM", OrderRole::StopLoss));
  book.ingest(fill("U", "SYM", BrokerSide::Sell, 1, 10));  // untagged
  book.ingest(tagged("C", "r2", "SYM", OrderRole::Exit));
  check("appended");
  EXPECT_EQ(book.newest_exit_position("r1", "SYM"), 1u);
  book.ingest(tagged("D", "r1", "AAA", OrderRole::TakeProfit));
  book.executions.push_back(tagged("E.01", "r1", "SYM", OrderRole::Exit));  // appended behind the books' back
  check("extended");
  EXPECT_EQ(book.newest_exit_position("r1", "SYM"), 5u);
  // A revision in a held place may carry another tag.
  book.ingest(tagged("E.02", "r1", "AAA", OrderRole::Exit));
  check("revised");
  EXPECT_EQ(book.newest_exit_position("r1", "SYM"), 1u);
  book.executions = {tagged("F", "r2", "AAA", OrderRole::Exit), tagged("G", "r1", "SYM", OrderRole::Entry)};
  check("replaced");
  EXPECT_EQ(book.newest_exit_position("r1", "SYM"), std::nullopt);
}

// What pnl gives, to the bit, or the text it fails with.
struct PnlOutcome {
  std::uint64_t bits = 0;
  std::string error;
  bool operator==(const PnlOutcome&) const = default;
};

PnlOutcome pnl_outcome(RunAccounting& book, std::string_view capital, const std::map<std::string, double>& marks,
                       const BrokerAccountSnapshot& snapshot, UtcDateTime now) {
  PnlOutcome outcome;
  outcome.error =
      failure([&] { outcome.bits = std::bit_cast<std::uint64_t>(book.pnl(capital, marks, snapshot, now)); });
  return outcome;
}

// realized_by_contract with its numbers as bits, so -0.0 and 0.0 differ.
std::vector<std::string> realized_bits(const RunAccounting& book) {
  std::vector<std::string> out;
  for (const RunAccounting::ContractRealization& held : book.realized_by_contract()) {
    out.push_back(held.key + " " + held.ticker.to_string() + " " +
                  std::to_string(std::bit_cast<std::uint64_t>(held.net_qty)) + " " +
                  std::to_string(std::bit_cast<std::uint64_t>(held.realized_pnl)));
  }
  return out;
}

// A long book changed as a run changes it (executions in and out of time
// order, ties, untimed ones, revisions, stale revisions, commissions filled
// in or corrected, fees in another currency converted with fresh or stale
// rates, a capital that changes, executions appended behind ingest's back,
// an id held twice, a split, checkpoint copies): after every change, what
// the book answers matches what a copy of it answers folding from scratch,
// to the bit, and both leave the same fee cache.
TEST_F(RunAccountingTest, AnsweringAgainAfterEachChangeMatchesAFoldFromScratch) {
  const char* const kTickers[] = {"SYM", "NICK", "ES=H25", "SYM", "NICK", "8801.HK", "NQ=H25"};
  for (const std::uint32_t seed : {1u, 2u, 3u, 17u, 99u, 2024u, 31337u, 4242424u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    const auto real = [&](double lo, double hi) { return lo + (hi - lo) * (random() % 100000) / 100000.0; };
    RunAccounting book;
    std::vector<std::string> revision_bases;
    std::map<std::string, std::uint64_t> revisions;
    int clock = 0;
    std::size_t next_id = 0;
    const auto time_text = [&]() -> std::optional<std::string> {
      const std::uint32_t r = below(20);
      if (r == 0) return std::nullopt;  // untimed: counts before every timed one
      if (r < 4) {
        clock -= static_cast<int>(below(40));  // late: lands before what is folded
      } else if (r > 5) {
        clock += static_cast<int>(below(3));  // 4 and 5 keep the time: a tie
      }
      char text[32];
      std::snprintf(text, sizeof text, "2025-01-02T%02d:%02d:00Z", 10 + (clock / 60 + 120) % 12,
                    (clock % 60 + 60) % 60);
      return std::string(text);
    };
    const auto commission = [&]() -> std::optional<BrokerCommission> {
      const std::uint32_t r = below(100);
      if (r == 0) return std::nullopt;
      if (r < 4) return BrokerCommission{real(0, 3), "EUR"};
      return usd(real(0, 2));
    };
    // Executions pnl refuses for good come only late in odd seeds, so that
    // most answers are sums.
    bool refusals = false;
    const auto execution = [&](std::string id) {
      const std::uint32_t pick = below(40);
      const char* symbol = pick < 36 || !refusals ? kTickers[pick % 5] : kTickers[5 + pick % 2];
      static const BrokerSide kSides[] = {BrokerSide::Buy, BrokerSide::Sell, BrokerSide::Short, BrokerSide::Cover};
      BrokerExecution e =
          fill(std::move(id), symbol, kSides[below(4)], 1 + below(50), real(5, 200), commission(), time_text());
      if (refusals && below(50) == 0) e.qty = 0;  // refused by pnl, left out of the contracts
      return e;
    };
    int sums = 0;
    for (int step = 0; step < 700; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      refusals = seed % 2 == 1 && step >= 600;
      const std::uint32_t r = below(100);
      if (r < 50 || book.executions.empty()) {
        std::string id;
        if (below(3) == 0) {
          id = "R" + std::to_string(next_id++);
          revision_bases.push_back(id);
          revisions[id] = 1;
          id += ".1";
        } else {
          id = "e" + std::to_string(next_id++);
        }
        book.ingest(execution(id));
      } else if (r < 60 && !revision_bases.empty()) {
        const std::string& base = revision_bases[below(static_cast<std::uint32_t>(revision_bases.size()))];
        const bool stale = r >= 57;
        const std::uint64_t revision = stale ? revisions[base] - 1 : revisions[base] + 1 + below(2);
        const std::string id = base + "." + std::to_string(revision);
        const auto outcome = book.ingest(execution(id));
        if (stale) {
          EXPECT_EQ(outcome.kind, RunAccounting::IngestOutcome::Kind::Stale);
        } else {
          EXPECT_EQ(outcome.kind, RunAccounting::IngestOutcome::Kind::Superseded);
          revisions[base] = revision;
        }
      } else if (r < 68) {  // a report again of a held execution, with its (corrected) commission
        BrokerExecution held = book.executions[below(static_cast<std::uint32_t>(book.executions.size()))];
        for (const BrokerExecution& pending : book.executions) {
          if (!pending.commission) held = pending;  // most often the one still without a commission
        }
        BrokerExecution again = execution(held.execution_id);
        again.commission = below(2) == 0 ? usd(real(0, 2)) : BrokerCommission{real(0, 3), "EUR"};
        book.ingest(std::move(again));
      } else if (r < 71) {  // appended behind ingest's back; now and then an id held already
        const bool twice = step >= 650 && below(4) == 0;  // from then on nothing is kept folded
        const std::string id =
            twice ? book.executions[below(static_cast<std::uint32_t>(book.executions.size()))].execution_id
                  : "b" + std::to_string(next_id++);
        book.executions.push_back(execution(id));
      } else if (r < 72) {  // a split: changed in place, the index dropped
        for (BrokerExecution& held : book.executions) {
          if (held.ticker == Ticker::symbol("SYM")) {
            held.qty *= 2;
            held.price /= 2;
          }
        }
        book.positions = {};
      } else if (r < 75) {  // restored from a checkpoint
        RunAccounting restored = book;
        book = std::move(restored);
      }
      const std::string capital = below(40) == 0 ? "EUR" : "USD";
      const UtcDateTime now = kNow + std::chrono::minutes(step);
      BrokerAccountSnapshot snapshot = account({held("SYM", below(3) == 0 ? -500.0 : 500.0), held("NICK", 300),
                                                held("ES=H25", below(2) == 0 ? 40.0 : -40.0, 5000)});
      const UtcDateTime as_of = below(15) == 0 ? now - 2h : now - 1min;
      snapshot.fx_rates = {BrokerFxRate{"USD", "EUR", real(1.0, 1.2), "accountUpdates.ExchangeRate", as_of}};
      const std::map<std::string, double> marks = {{"SYM", real(5, 200)}, {"NICK", real(5, 200)}};
      const bool realized_first = below(2) == 0;
      const std::uint32_t ask = below(8);  // now and then only one of the two is asked
      RunAccounting fresh = book;          // a copy folds from scratch
      if (realized_first && ask != 0) {
        EXPECT_EQ(realized_bits(book), realized_bits(fresh));
      }
      if (ask != 1) {
        const PnlOutcome answer = pnl_outcome(book, capital, marks, snapshot, now);
        EXPECT_EQ(answer, pnl_outcome(fresh, capital, marks, snapshot, now));
        if (answer.error == "(no failure)") ++sums;
        EXPECT_EQ(book.converted_fees, fresh.converted_fees);
      }
      if (!realized_first && ask != 0) {
        RunAccounting after = book;
        EXPECT_EQ(realized_bits(book), realized_bits(after));
      }
      if (HasFailure()) return;
    }
    EXPECT_GT(sums, 300);  // the comparison is mostly of sums, not of failures
  }
}

TEST_F(RunAccountingTest, AFullBookDropsNewExecutionsButStillMergesHeldOnes) {
  RunAccounting book;
  book.executions.reserve(kMaxAccountedExecutions);
  for (std::size_t i = 0; i < kMaxAccountedExecutions; ++i) {
    book.executions.push_back(fill("e" + std::to_string(i) + ".1", "SYM", BrokerSide::Buy, 1, 10, std::nullopt));
  }
  book.ingest(fill("new", "SYM", BrokerSide::Buy, 1, 10));
  EXPECT_EQ(book.executions.size(), kMaxAccountedExecutions);
  EXPECT_TRUE(book.overflowed);
  EXPECT_EQ(failure([&] { book.pnl("USD", {}, account({}), kNow); }),
            "execution accounting limit reached; new risk blocked");
  book.ingest(fill("e0.1", "SYM", BrokerSide::Buy, 1, 10, usd(1)));
  EXPECT_EQ(book.executions[0].commission, usd(1));
  EXPECT_EQ(book.ingest(fill("e1.2", "SYM", BrokerSide::Buy, 1, 10)).kind,
            RunAccounting::IngestOutcome::Kind::Superseded);
  EXPECT_EQ(book.executions[1].execution_id, "e1.2");
  EXPECT_TRUE(book.overflowed);  // for good
}

}  // namespace
}  // namespace zir::accounting_test
