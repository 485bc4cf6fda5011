/*
 * Feeds shuffled, repeated and malformed records to the normalize functions and compares the whole
 * returned list, so both the sort order and the choice of surviving record are pinned down. What
 * counts as a repeat differs by list: some need full equality, others compare an identity made of
 * a few fields, and coverage spans keep their repeats. Coverage spans, execution windows and
 * corporate actions are also validated, and failure_of turns the resulting error into text that
 * can be compared. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "replay_fixtures.h"

namespace zir {
namespace {

using replay_test::at;
using replay_test::failure_of;
using replay_test::trade;
using replay_test::window;

using std::chrono::minutes;

// An empty list is valid input for the validating functions too: it gives an empty result, not an
// error.
TEST(NormalizeLists, EmptyListsStayEmpty) {
  EXPECT_TRUE(normalize_strings({}).empty());
  EXPECT_TRUE(normalize_symbols({}).empty());
  EXPECT_TRUE(normalize_sessions({}).empty());
  EXPECT_TRUE(normalize_coverage({}).empty());
  EXPECT_TRUE(normalize_source_bars({}).empty());
  EXPECT_TRUE(normalize_trades({}).empty());
  EXPECT_TRUE(normalize_execution_windows({}).empty());
  EXPECT_TRUE(normalize_optional_venue_data({}).empty());
  EXPECT_TRUE(normalize_canonical_session_bars({}).empty());
  EXPECT_TRUE(normalize_warmup({}).empty());
  EXPECT_TRUE(normalize_corporate_actions({}).empty());
  EXPECT_TRUE(normalize_session_edges({}).empty());
  EXPECT_TRUE(normalize_control_events({}).empty());
}

TEST(NormalizeStrings, ByteOrderWithoutRepeats) {
  EXPECT_EQ(normalize_strings({"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
  // Nothing is trimmed or case-folded. A space (0x20) sorts before N (0x4E), which sorts before n
  // (0x6E), so the three spellings remain three entries.
  EXPECT_EQ(normalize_strings({"note", " note", "NOTE"}), (std::vector<std::string>{" note", "NOTE", "note"}));
}

// The order is that of the ticker key, not of the visible text: custom "zzz" comes first, and the
// "ZZ" contract precedes both BRK symbols. "BRK B" also precedes "BRK", although a plain string
// comparison would put the shorter prefix first.
TEST(NormalizeSymbols, TickerKeyOrderAndOneOfEach) {
  const Ticker brk = Ticker::symbol("BRK");
  const Ticker brk_b = Ticker::symbol("BRK B");
  const Ticker ib = IbContract{"ZZ", 1, "STK", "X", "USD", std::nullopt};
  const Ticker futu = FutuSecurity{FutuMarket::HK, "00700", std::nullopt};
  const Ticker custom = Ticker::custom("zzz");
  EXPECT_EQ(normalize_symbols({brk, brk_b, brk, ib, futu, custom}),
            (std::vector<Ticker>{custom, futu, ib, brk_b, brk}));
}

// The date is compared first, so c leads. On the shared date the venues follow the declaration
// order of VenueKey, Nyse before Hkex, where alphabetical order would give the reverse. The
// repeated a is dropped.
TEST(NormalizeSessions, DateThenVenue) {
  const SessionKey a = replay_test::nyse_session(2);
  const SessionKey b{VenueKey::Hkex, a.trading_date};
  const SessionKey c = replay_test::nyse_session(1);
  EXPECT_EQ(normalize_sessions({b, a, c, a}), (std::vector<SessionKey>{c, a, b}));
}

// Time outranks the ticker: the 9:00 span leads although it has one. The spans from 10:00 to 11:00
// tie on time and kind, so the absent ticker sorts before "A". Both copies of bare survive,
// because this list is sorted but not deduplicated.
TEST(NormalizeCoverage, OrdersChecksAndKeepsEverySpan) {
  const ReplayCoverageSpan bare{std::nullopt, at(10, 0), at(11, 0), ReplayCoverageKind::Covered};
  const ReplayCoverageSpan with_ticker{Ticker::symbol("A"), at(10, 0), at(11, 0), ReplayCoverageKind::Covered};
  const ReplayCoverageSpan earlier{Ticker::symbol("A"), at(9, 0), at(12, 0), ReplayCoverageKind::UnknownGap};
  EXPECT_EQ(normalize_coverage({with_ticker, bare, earlier, bare}),
            (std::vector<ReplayCoverageSpan>{earlier, bare, bare, with_ticker}));
  // Start equal to end covers no instant in a half-open interval, so it is refused. One bad span
  // fails the whole call even when a valid one precedes it.
  const ReplayCoverageSpan empty{std::nullopt, at(10, 0), at(10, 0), ReplayCoverageKind::Covered};
  EXPECT_EQ(failure_of([&] { normalize_coverage({bare, empty}); }),
            "replay coverage span must be a valid half-open interval");
}

TEST(NormalizeEvents, SortKeyOrderAndTheFirstOfEachIdentity) {
  // Two deliveries of one sequenced print: the one that sorts first stays,
  // not the one that came first.
  TradeEvent late = trade("A", at(10, 0), 1.0, 1, 5, 9);
  TradeEvent early = trade("A", at(10, 0), 2.0, 1, 5, 1);
  // Guards the next check: if the two identities differed, both trades would rightly survive and
  // the expectation would say nothing about which one wins.
  ASSERT_EQ(late.identity_key(), early.identity_key());
  EXPECT_EQ(normalize_trades({late, early}), (std::vector<TradeEvent>{early}));

  // Same rule for bars. The shared sequence 3 makes first and second one identity, and ordinal 2
  // sorts ahead of first, so second survives although it was given later.
  SourceBarEvent first = replay_test::source_bar("A", at(10, 0), 1.0, 4);
  first.provider_sequence = 3;
  SourceBarEvent second = first;
  second.source_ordinal = 2;  // same identity (sequence), smaller sort key
  SourceBarEvent other = replay_test::source_bar("A", at(9, 0), 1.0);
  const auto normal = normalize_source_bars({first, second, other});
  EXPECT_EQ(normal, (std::vector<SourceBarEvent>{other, second}));
  // Normalising a normal list must change nothing, so callers may apply it twice.
  EXPECT_EQ(normalize_source_bars(normal), normal);
}

// Each row varies one condition around the window from 10:00 to 10:05. A trade must lie inside it,
// start included and end excluded. A bar need only overlap it: 9:59 to 10:01 passes, while 9:59 to
// 10:00 merely touches the start and fails.
TEST(NormalizeWindows, TradesAndBarsMustFitTheWindow) {
  const UtcDateTime start = at(10, 0);
  const UtcDateTime end = at(10, 5);
  const char* kTrades = "replay execution-window trades must match the ticker and half-open window";
  const char* kBars = "replay execution-window bars must be well formed and overlap the window";
  // The prices go in as open, low, high, close, so "2, 1, 3, 2" means low 1 and high 3. Keep that
  // order when adding rows. The NaN row matters because comparisons with NaN are false, so a test
  // such as "high < close" would not catch it.
  auto bar = [&](UtcDateTime from, UtcDateTime to, double open, double low, double high, double close) {
    return ReplayExecutionBar{Ticker::symbol("A"), from, to, open, low, high, close, 0, replay_test::ib_bars()};
  };
  const struct {
    const char* name;
    ReplayExecutionWindow window;
    const char* failure;  // null: normalises
  } cases[] = {
      {"empty interval", window("A", start, start), "replay execution window must be a valid half-open interval"},
      {"trade at start", window("A", start, end, {trade("A", start, 1.0)}), nullptr},
      {"trade at end", window("A", start, end, {trade("A", end, 1.0)}), kTrades},
      {"trade before start", window("A", start, end, {trade("A", start - minutes(1), 1.0)}), kTrades},
      {"foreign trade", window("A", start, end, {trade("B", start, 1.0)}), kTrades},
      {"bar starting before, ending inside", window("A", start, end, {}, {bar(at(9, 59), at(10, 1), 2, 1, 3, 2)}),
       nullptr},
      {"bar ending at start", window("A", start, end, {}, {bar(at(9, 59), start, 2, 1, 3, 2)}), kBars},
      {"bar starting at end", window("A", start, end, {}, {bar(end, at(10, 6), 2, 1, 3, 2)}), kBars},
      {"bar with zero low", window("A", start, end, {}, {bar(start, end, 2, 0, 3, 2)}), kBars},
      {"bar with high below close", window("A", start, end, {}, {bar(start, end, 2, 1, 3, 3.5)}), kBars},
      {"bar with open below low", window("A", start, end, {}, {bar(start, end, 0.5, 1, 3, 2)}), kBars},
      {"bar with NaN", window("A", start, end, {}, {bar(start, end, 2, 1, std::nan(""), 2)}), kBars},
      {"bar not well ordered in time", window("A", start, end, {}, {bar(end, start, 2, 1, 3, 2)}), kBars},
      {"foreign bar", window("A", start, end, {}, {replay_test::execution_bar("B", start, end, 2)}), kBars},
  };
  for (const auto& c : cases) {
    // failure_of yields "no error" when nothing is thrown, which is what a null failure in the
    // table stands for.
    EXPECT_EQ(failure_of([&] { normalize_execution_windows({c.window}); }), c.failure ? c.failure : "no error")
        << c.name;
  }
  // The first failing window in input order decides.
  EXPECT_EQ(failure_of([&] {
              // The first window fails on its foreign trade, the second because it ends before it
              // starts. Getting the trades message shows that the intervals are not all checked
              // ahead of the contents.
              normalize_execution_windows({window("B", start, end, {trade("A", start, 1.0)}), window("A", end, start)});
            }),
            kTrades);
}

// first and second differ in trades, interest ids and evidence yet count as one window, so none of
// these belongs to the identity. The survivor is kept as it is, with no trades merged in from the
// other. A different coverage does make a separate window, which is why no_trade remains.
TEST(NormalizeWindows, FirstWindowOfEachIdentityStaysWhole) {
  const UtcDateTime start = at(10, 0);
  const UtcDateTime end = at(10, 5);
  ReplayExecutionWindow first = window("A", start, end, {trade("A", start, 1.0)});
  first.interest_ids = {"i2", "i1", "i2"};
  ReplayExecutionWindow second = window("A", start, end, {trade("A", start + minutes(1), 2.0)});
  second.evidence = ReplayWindowEvidence::PaperBookSettled;
  ReplayExecutionWindow no_trade = window("A", start, end);
  no_trade.coverage = ReplayCoverageKind::NoTrade;
  const auto normal = normalize_execution_windows({no_trade, first, second});
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_EQ(normal[0].trades, first.trades);
  EXPECT_EQ(normal[0].interest_ids, (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(normal[1].coverage, ReplayCoverageKind::NoTrade);
  EXPECT_EQ(normalize_execution_windows(normal), normal);

  // One print in two windows of different intervals stays in both.
  const TradeEvent shared = trade("A", start + minutes(2), 1.0);
  // Summing the trades makes the check independent of window order. Removing repeats across
  // windows would give 1 instead of 2.
  const auto both = normalize_execution_windows({window("A", start, end, {shared}), window("A", start, at(10, 3), {shared})});
  EXPECT_EQ(both[0].trades.size() + both[1].trades.size(), 2u);
}

// Bars are compared only with their neighbour. The ends 10:01, 10:02, 10:01 keep all three,
// whereas sorting by interval first would bring the two 10:01 bars together and lose one. When
// they are neighbours the earlier one stays, even though the prices differ.
TEST(NormalizeWindows, OnlyAdjacentRepeatedBarsAreDropped) {
  const UtcDateTime start = at(10, 0);
  auto bar = [&](UtcDateTime end, double price) {
    return ReplayExecutionBar{Ticker::symbol("A"), start, end, price, price, price, price, 0, replay_test::ib_bars()};
  };
  const auto kept = normalize_execution_windows(
      {window("A", start, at(10, 5), {}, {bar(at(10, 1), 1), bar(at(10, 2), 2), bar(at(10, 1), 3)})});
  EXPECT_EQ(kept[0].bars.size(), 3u);
  const auto merged =
      normalize_execution_windows({window("A", start, at(10, 5), {}, {bar(at(10, 1), 1), bar(at(10, 1), 2)})});
  ASSERT_EQ(merged[0].bars.size(), 1u);
  EXPECT_EQ(merged[0].bars[0].open, 1);
}

// A missing bid and 0.0 give the same identity, but -0.0 gives another, so identity cannot rest on
// ==, under which the two zeros are equal. Sequence 5 and, without a sequence, ordinal 5 also
// coincide. Hence zero and by_ordinal fold into absent.
TEST(NormalizeVenueData, IdentityIgnoresSourceAndOrdinalButNotNegativeZero) {
  ReplayVenueObservation absent{Ticker::symbol("A"), at(10, 0), 5, 1, std::nullopt, 2.0, {"x"}, replay_test::ib_trades()};
  ReplayVenueObservation zero = absent;
  zero.bid = 0.0;
  zero.source = replay_test::ib_bars();
  ReplayVenueObservation negative_zero = absent;
  negative_zero.bid = -0.0;
  ReplayVenueObservation by_ordinal = absent;
  by_ordinal.provider_sequence.reset();
  by_ordinal.source_ordinal = 5;
  const auto normal = normalize_optional_venue_data({absent, zero, negative_zero, by_ordinal});
  EXPECT_EQ(normal, (std::vector<ReplayVenueObservation>{absent, negative_zero}));
}

// The bar's prices are not part of the identity, so the copy with close 12 is dropped in favour of
// the one given first. Ticker "0" sorts before "A".
TEST(NormalizeSessionBars, FirstOfTickerSessionAndTimeStays) {
  const Bar day{10, 11, 9, 10.5, 100, at(21, 0)};
  const ReplayCanonicalSessionBar a{Ticker::symbol("A"), replay_test::nyse_session(1), day, SourceBarKind::Standard};
  ReplayCanonicalSessionBar repriced = a;
  repriced.bar.c = 12;
  ReplayCanonicalSessionBar other_ticker = a;
  other_ticker.ticker = Ticker::symbol("0");
  EXPECT_EQ(normalize_canonical_session_bars({a, repriced, other_ticker}),
            (std::vector<ReplayCanonicalSessionBar>{other_ticker, a}));
}

// Here every difference counts: volume 11 instead of 10 keeps a second bar at the same time,
// sorted after the smaller volume.
TEST(NormalizeWarmup, OnlyExactRepeatsGo) {
  const ReplayWarmupBar a{Ticker::symbol("A"), Bar{1, 2, 0.5, 1.5, 10, at(9, 0)}};
  ReplayWarmupBar more_volume = a;
  more_volume.bar.v = 11;
  ReplayWarmupBar earlier = a;
  earlier.bar.t = at(8, 0);
  EXPECT_EQ(normalize_warmup({more_volume, a, a, earlier}),
            (std::vector<ReplayWarmupBar>{earlier, a, more_volume}));
}

// Each bad action repeats the id of split and would be dropped as a duplicate, so an error proves
// that validation sees the full input.
TEST(NormalizeCorporateActions, FactorsAreCheckedBeforeDuplicatesGo) {
  const CorporateAction split{Ticker::symbol("A"), make_utc(2024, 6, 10), 2.0, "x", std::string("id")};
  for (const double factor : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    CorporateAction bad = split;
    bad.factor = factor;
    EXPECT_EQ(failure_of([&] { normalize_corporate_actions({split, bad}); }),
              "replay corporate actions require a finite factor greater than zero");
  }
  // The shared id makes split and earlier one action despite their different dates. Sorting comes
  // before the choice, so the action of 9 June survives although split was given first.
  CorporateAction earlier = split;
  earlier.effective_at = make_utc(2024, 6, 9);
  CorporateAction unrelated{Ticker::symbol("B"), make_utc(2024, 6, 9), 3.0, "x", std::nullopt};
  EXPECT_EQ(normalize_corporate_actions({split, unrelated, earlier}),
            (std::vector<CorporateAction>{earlier, unrelated}));
}

// Sorting makes equal entries neighbours, so the two copies of close collapse although they were
// given apart. Ordinal 7 differs from 1, so renumbered stays, after close.
TEST(NormalizeTimelineInputs, EdgesAndControlsDropAdjacentRepeats) {
  const ReplayScheduledSessionEdge open{0, at(14, 30), replay_test::nyse_session(1), SessionEdge::OpenReconcile};
  const ReplayScheduledSessionEdge close{1, at(21, 0), replay_test::nyse_session(1), SessionEdge::CanonicalClose};
  ReplayScheduledSessionEdge renumbered = close;
  renumbered.ordinal = 7;
  EXPECT_EQ(normalize_session_edges({renumbered, close, open, close}),
            (std::vector<ReplayScheduledSessionEdge>{open, close, renumbered}));

  // At the same time, kind is compared before the number: timer with 9 precedes unlabelled with 1.
  // A missing label and an empty one are distinct, the missing one first.
  const ReplayControlEvent unlabelled{std::nullopt, 1, at(21, 0), ReplayControlKind::EndOfSession};
  ReplayControlEvent labelled = unlabelled;
  labelled.label = "";
  const ReplayControlEvent timer{std::nullopt, 9, at(21, 0), ReplayControlKind::OrderTimer};
  EXPECT_EQ(normalize_control_events({labelled, unlabelled, timer, unlabelled}),
            (std::vector<ReplayControlEvent>{timer, unlabelled, labelled}));
}

}  // namespace
}  // namespace zir
