// The corporate-action record: identity keys, its JSON form, due actions,
// rescaling bars, the two orders and de-duplications, and split inference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/codec/record.h"
#include "zir/history/corporate_action.h"

namespace zir {
namespace {

using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

// Defaults stand for the common record: source "yahoo" and no id. The braces fill CorporateAction
// by position (ticker, instant, factor, source, id), so a reordered field in the struct must be
// matched here. The strings are taken by value and moved in.
CorporateAction split_of(std::string symbol, UtcDateTime at, double factor, std::string source = "yahoo",
                         std::optional<std::string> id = std::nullopt) {
  return CorporateAction{Ticker::symbol(std::move(symbol)), at, factor, std::move(source), std::move(id)};
}

// Labels each record so that a whole ordering can be compared in one assertion. A record with an
// id is shown by that id, which is also its identity key, so both branches agree with
// identity_key().
std::vector<std::string> identities(const std::vector<CorporateAction>& actions) {
  std::vector<std::string> out;
  for (const CorporateAction& a : actions) out.push_back(a.id ? *a.id : a.identity_key());
  return out;
}

// Parses the text as a list of actions and hands back the error message. Only CodecError is
// caught, so an exception of another type escapes and fails the calling test.
std::string codec_error(std::string_view text) {
  try {
    (void)read_json_text<std::vector<CorporateAction>>(text);
  } catch (const CodecError& e) {
    // The message is copied into the returned string before the exception object goes away.
    return e.what();
  }
  return "no error";
}

// The key joins ticker JSON, instant, factor and source with "|". The instant ends in +00:00 and
// shows a fraction only when there is one, the factor has twelve decimals, and the source is
// trimmed and lower-cased. An empty source still leaves the last "|" in place.
TEST(CorporateActionKey, ExactTextOfEveryPart) {
  const UtcDateTime june10 = make_utc(2024, 6, 10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    CorporateAction action;
    std::string key;
  };
  // The source with a leading no-break space and a trailing tab shows that trimming goes beyond
  // plain ASCII blanks. Factors that are not finite still need a stable text, spelled NaN, inf and
  // -inf. A change to any of these texts changes which records count as the same action.
  const std::vector<Case> cases = {
      {split_of("AAPL", june10, 4, "Yahoo "), R"({"Symbol":"AAPL"}|2024-06-10T00:00:00+00:00|4.000000000000|yahoo)"},
      {split_of("AAPL", make_utc(2020, 8, 31, 4, 0, 0, 500'000'000), 0.1, "\u00a0Split\t"),
       R"({"Symbol":"AAPL"}|2020-08-31T04:00:00.500+00:00|0.100000000000|split)"},
      {split_of("X", june10, nan, ""), R"({"Symbol":"X"}|2024-06-10T00:00:00+00:00|NaN|)"},
      {split_of("X", june10, inf, ""), R"({"Symbol":"X"}|2024-06-10T00:00:00+00:00|inf|)"},
      {split_of("X", june10, -inf, ""), R"({"Symbol":"X"}|2024-06-10T00:00:00+00:00|-inf|)"},
      {split_of("X", june10, -2, ""), R"({"Symbol":"X"}|2024-06-10T00:00:00+00:00|-2.000000000000|)"},
      {split_of("X", june10, 1.0 / 3.0, ""), R"({"Symbol":"X"}|2024-06-10T00:00:00+00:00|0.333333333333|)"},
      {CorporateAction{Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}), june10, 2, "s", std::nullopt},
       R"({"FutuSecurity":{"market":"HK","code":"00700","name":null}}|2024-06-10T00:00:00+00:00|2.000000000000|s)"},
      // With an id, the id is the key, untrimmed (and an empty id is the empty key).
      {split_of("AAPL", june10, 4, "x", " AAPL-4 "), " AAPL-4 "},
      {split_of("AAPL", june10, 4, "x", ""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.action.identity_key(), c.key);
}

TEST(CorporateActionKey, WhatCountsAsTheSameAction) {
  const UtcDateTime t = make_utc(2024, 6, 10);
  EXPECT_EQ(split_of("A", t, 2, "Split").identity_key(), split_of("A", t, 2, "split ").identity_key());
  // The factors differ by 1e-13, which vanishes at twelve decimals: both print as 2.000000000000.
  EXPECT_EQ(split_of("A", t, 2.0).identity_key(), split_of("A", t, 2.0000000000001).identity_key());
  // Lower-casing touches ASCII letters only, so an accented capital and its small form stay two
  // different sources.
  EXPECT_NE(split_of("A", t, 2, "\u00c9").identity_key(), split_of("A", t, 2, "\u00e9").identity_key());
  // Once an id is present, ticker, instant, factor and source play no part in the key.
  EXPECT_EQ(split_of("A", t, 2, "a", "id-1").identity_key(), split_of("B", t + std::chrono::hours(1), 3, "b", "id-1").identity_key());
}

// The JSON instant ends in Z, unlike the +00:00 of the identity key, so the two texts are not
// interchangeable. A whole factor keeps its decimal point (4.0), and a missing id is written as
// null instead of being left out.
TEST(CorporateActionJson, WrittenForm) {
  EXPECT_EQ(to_json_text(split_of("AAPL", make_utc(2020, 8, 31, 4, 0, 0, 500'000'000), 4, "yahoo_chart_splits")),
            R"({"ticker":{"Symbol":"AAPL"},"effective_at":"2020-08-31T04:00:00.500Z","factor":4.0,)"
            R"("source":"yahoo_chart_splits","id":null})");
  EXPECT_EQ(to_json_text(split_of("AAPL", make_utc(2020, 8, 31, 4), 0.1, "", "AAPL-1")),
            R"({"ticker":{"Symbol":"AAPL"},"effective_at":"2020-08-31T04:00:00Z","factor":0.1,"source":"","id":"AAPL-1"})");
  // A factor that is not finite is written as null, and refused on reading.
  const std::string written = to_json_text(split_of("X", make_utc(2024, 1, 1), std::nan("")));
  EXPECT_NE(written.find(R"("factor":null)"), std::string::npos);
  EXPECT_THROW((void)read_json_text<CorporateAction>(written), CodecError);
}

TEST(CorporateActionJson, ReadForms) {
  // Only ticker, effective_at and factor are required. A missing source reads as empty and a
  // missing id as none. The offset is converted to UTC: midnight at -04:00 becomes 04:00.
  const CorporateAction minimal =
      read_json_text<CorporateAction>(R"({"ticker":{"Symbol":"AAPL"},"effective_at":"2020-08-31T00:00:00-04:00","factor":4})");
  EXPECT_EQ(minimal, split_of("AAPL", make_utc(2020, 8, 31, 4), 4, ""));
  // Fields may come in any order, an unknown field is skipped, and an explicit null id equals a
  // missing one.
  EXPECT_EQ(read_json_text<CorporateAction>(
                R"({"extra":1,"id":null,"factor":2.5,"effective_at":"2020-08-31T04:00:00Z","ticker":{"Symbol":"A"}})"),
            split_of("A", make_utc(2020, 8, 31, 4), 2.5, ""));
  // The array form goes by position: ticker, instant, factor, source, id. The last two may be left
  // off, with the same defaults as in the object form.
  EXPECT_EQ(read_json_text<CorporateAction>(R"([{"Symbol":"A"},"2020-08-31T04:00:00Z",2.0])"),
            split_of("A", make_utc(2020, 8, 31, 4), 2, ""));
  EXPECT_EQ(read_json_text<CorporateAction>(R"([{"Symbol":"A"},"2020-08-31T04:00:00Z",2.0,"s","k"])"),
            split_of("A", make_utc(2020, 8, 31, 4), 2, "s", "k"));

  // An empty fragment is found in every string, so those rows check only that reading fails, not
  // how the message is worded.
  struct Bad {
    const char* text;
    const char* fragment;
  };
  for (const Bad& bad : std::vector<Bad>{
           {R"([{"effective_at":"2020-08-31T04:00:00Z","factor":2}])", "missing field `ticker`"},
           {R"([{"ticker":{"Symbol":"A"},"factor":2}])", "missing field `effective_at`"},
           {R"([{"ticker":{"Symbol":"A"},"effective_at":"2020-08-31T04:00:00Z"}])", "missing field `factor`"},
           {R"([{"ticker":{"Symbol":"A"},"factor":2,"factor":3,"effective_at":"2020-08-31T04:00:00Z"}])",
            "duplicate field `factor`"},
           {R"([7])", "struct CorporateAction"},
           {R"([[{"Symbol":"A"},"2020-08-31T04:00:00Z"]])", ""},
           {R"([[{"Symbol":"A"},"2020-08-31T04:00:00Z",2,"s",null,1]])", ""},
           {R"([{"ticker":{"Symbol":"A"},"effective_at":"yesterday","factor":2}])", ""},
           {R"([] x)", ""},
       }) {
    const std::string error = codec_error(bad.text);
    // This has to be checked on its own, because an empty fragment would also be found in "no
    // error".
    EXPECT_NE(error, "no error") << bad.text;
    EXPECT_NE(error.find(bad.fragment), std::string::npos) << bad.text << " -> " << error;
  }
  // A list stops at its first bad element.
  EXPECT_NE(codec_error(R"([{"ticker":{"Symbol":"A"},"effective_at":"2020-08-31T04:00:00Z","factor":2},{"factor":1}])")
                .find("missing field"),
            std::string::npos);
}

TEST(CorporateActionOrder, CanonicalAndReplay) {
  const UtcDateTime t = make_utc(2024, 6, 10);
  // Both records share one instant, so the identity key decides. "AAPL-1" is a prefix of "AAPL-10"
  // and therefore sorts first, although the input has them the other way round.
  std::vector<CorporateAction> same_instant = {split_of("AAPL", t, 10, "", "AAPL-10"), split_of("AAPL", t, 1, "", "AAPL-1")};
  sort_canonical_order(same_instant);
  EXPECT_EQ(identities(same_instant), (std::vector<std::string>{"AAPL-1", "AAPL-10"}));

  // Replay order puts the ticker before the identity key.
  std::vector<CorporateAction> two_tickers = {split_of("MSFT", t, 2, "", "a"), split_of("AAPL", t, 2, "", "z")};
  sort_replay_order(two_tickers);
  EXPECT_EQ(identities(two_tickers), (std::vector<std::string>{"z", "a"}));
  // The same two records now swap places: at equal instants the canonical order compares keys, and
  // "a" comes before "z" whatever the ticker.
  sort_canonical_order(two_tickers);
  EXPECT_EQ(identities(two_tickers), (std::vector<std::string>{"a", "z"}));

  std::vector<CorporateAction> empty;
  sort_canonical_order(empty);
  EXPECT_TRUE(dedup_fetched_corporate_actions(empty).empty());
  const std::vector<CorporateAction> one = {split_of("A", t, 2)};
  EXPECT_EQ(dedup_fetched_corporate_actions(one), one);
  EXPECT_EQ(keep_first_of_each_identity(one), one);
}

TEST(CorporateActionOrder, DeduplicationRules) {
  const UtcDateTime t = make_utc(2024, 6, 10);
  const auto later = t + std::chrono::hours(24);
  const auto latest = t + std::chrono::hours(48);
  // Equal sources up to case and blanks: the first stays.
  const std::vector<CorporateAction> sources = {split_of("A", t, 2, "Split"), split_of("A", t, 2, "split ")};
  const std::vector<CorporateAction> fetched = dedup_fetched_corporate_actions(sources);
  ASSERT_EQ(fetched.size(), 1U);
  // The surviving record keeps its source as given; trimming and lower-casing serve the key alone.
  EXPECT_EQ(fetched[0].source, "Split");

  // One id at two instants, with a third record between them: both stay;
  // as neighbours: only the earlier.
  const std::vector<CorporateAction> apart = {split_of("A", latest, 2, "", "dup"), split_of("A", later, 3, "", "mid"),
                                              split_of("A", t, 2, "", "dup")};
  // In time order the list is "dup", "mid", "dup". Only adjacent records with equal keys are
  // merged here, so "mid" keeps the two apart.
  EXPECT_EQ(identities(dedup_fetched_corporate_actions(apart)), (std::vector<std::string>{"dup", "mid", "dup"}));
  const std::vector<CorporateAction> neighbours = {split_of("A", later, 2, "", "dup"), split_of("A", t, 2, "", "dup")};
  const auto kept = dedup_fetched_corporate_actions(neighbours);
  ASSERT_EQ(kept.size(), 1U);
  // The input lists the later record first, yet the earlier one survives, so the result does not
  // depend on input order.
  EXPECT_EQ(kept[0].effective_at, t);

  // Replay normalisation always keeps only the earlier.
  std::vector<CorporateAction> replay = apart;
  // Sorting comes first because the first record of each identity is the one kept. In the order of
  // the input, the "dup" at the latest instant would be met before the one at t.
  sort_replay_order(replay);
  const auto normalised = keep_first_of_each_identity(replay);
  ASSERT_EQ(normalised.size(), 2U);
  EXPECT_EQ(normalised[0].effective_at, t);
  EXPECT_EQ(*normalised[1].id, "mid");
}

TEST(CorporateActionDue, WhichActionsAreDue) {
  const UtcDateTime as_of = make_utc(2024, 6, 10, 14, 30);
  // One nanosecond past as_of is enough to make an action not due, while an action exactly at
  // as_of is due.
  const std::chrono::nanoseconds ns(1);
  const CorporateAction at = split_of("A", as_of, 2, "a");
  const CorporateAction just_after = split_of("B", as_of + ns, 2, "b");
  const CorporateAction earlier = split_of("C", as_of - std::chrono::hours(1), 4, "c");
  std::vector<CorporateAction> scheduled = {at, just_after, earlier};
  std::vector<CorporateAction> due = due_corporate_actions(as_of, scheduled, {}, {});
  // The input order was at, just_after, earlier; the result runs from the earliest instant to the
  // latest.
  EXPECT_EQ(due, (std::vector<CorporateAction>{earlier, at}));

  // Applied keys are never returned again.
  EXPECT_EQ(due_corporate_actions(as_of, scheduled, {}, {earlier.identity_key()}), (std::vector<CorporateAction>{at}));

  // Unusable factors are never due, whatever the time.
  for (const double factor : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The instant is an hour before as_of, so the factor is the only thing that can keep these
    // actions out.
    EXPECT_TRUE(due_corporate_actions(as_of, std::vector{split_of("D", earlier.effective_at, factor)}, {}, {}).empty());
  }

  // Two actions with one id count once; incoming is walked first.
  const CorporateAction scheduled_one = split_of("E", earlier.effective_at, 2, "sched", "same");
  const CorporateAction incoming_one = split_of("E", earlier.effective_at, 3, "inc", "same");
  due = due_corporate_actions(as_of, std::vector{scheduled_one}, std::vector{incoming_one}, {});
  ASSERT_EQ(due.size(), 1U);
  // Factor 3 from the incoming list wins over factor 2 from the scheduled list, as the source
  // shows.
  EXPECT_EQ(due[0].source, "inc");

  // An incoming action not yet due does not hide a due scheduled one of the same key.
  const CorporateAction future_incoming = split_of("E", as_of + std::chrono::hours(5), 3, "inc", "same");
  // A key may be marked as seen only after the action has passed the due check. Marked earlier,
  // the future incoming record would swallow the scheduled one and nothing would be returned.
  due = due_corporate_actions(as_of, std::vector{scheduled_one}, std::vector{future_incoming}, {});
  ASSERT_EQ(due.size(), 1U);
  EXPECT_EQ(due[0].source, "sched");
}

TEST(CorporateActionApply, RescalesEarlierBarsOnly) {
  const Ticker a = Ticker::symbol("A");
  const UtcDateTime t = make_utc(2024, 6, 10);
  std::unordered_map<Ticker, std::vector<Bar>> bars;
  bars[a] = {Bar{10, 12, 0, 11, 3, t - std::chrono::seconds(1)}, Bar{10, 12, 8, 11, 3, t},
             Bar{std::nan(""), -4, 8, 11, 7, t - std::chrono::hours(1)}};
  bars[Ticker::symbol("B")] = {Bar{10, 10, 10, 10, 10, t - std::chrono::hours(1)}};
  // Only the first action has an effect: a zero factor is skipped, and Z has no bars in the map.
  apply_corporate_actions_to_bars(bars, std::vector{split_of("A", t, 2), split_of("A", t, 0), split_of("Z", t, 2)});
  // Prices are divided by the factor and volume is multiplied: 10, 12 and 11 become 5, 6 and 5.5,
  // and volume 3 becomes 6.
  EXPECT_EQ(bars[a][0], (Bar{5, 6, 0, 5.5, 6, t - std::chrono::seconds(1)}));  // low 0 kept
  EXPECT_EQ(bars[a][1], (Bar{10, 12, 8, 11, 3, t}));                             // at the instant: untouched
  EXPECT_TRUE(std::isnan(bars[a][2].o));
  EXPECT_EQ(bars[a][2].h, -4);
  // Each field is handled on its own. The NaN open and the negative high stay as they are, but the
  // volume of the same bar still doubles from 7 to 14.
  EXPECT_EQ(bars[a][2].v, 14);
  EXPECT_EQ(bars[Ticker::symbol("B")][0].c, 10);

  struct VolumeCase {
    std::int64_t volume;
    double factor;
    std::int64_t expected;
  };
  // Halves round away from zero: 4.5 gives 5, 3.5 gives 4 and -4.5 gives -5. Rounding to even
  // would turn the first into 4. A product beyond the int64 range stops at the maximum instead of
  // wrapping.
  for (const VolumeCase& c : std::vector<VolumeCase>{{3, 1.5, 5},
                                                      {7, 0.5, 4},
                                                      {-3, 1.5, -5},
                                                      {std::numeric_limits<std::int64_t>::max(), 4, std::numeric_limits<std::int64_t>::max()}}) {
    std::unordered_map<Ticker, std::vector<Bar>> one;
    one[a] = {Bar{1, 1, 1, 1, c.volume, t - std::chrono::hours(1)}};
    apply_corporate_actions_to_bars(one, std::vector{split_of("A", t, c.factor)});
    EXPECT_EQ(one[a][0].v, c.expected) << c.volume << " x " << c.factor;
  }

  // Two actions of one ticker compound.
  std::unordered_map<Ticker, std::vector<Bar>> twice;
  twice[a] = {Bar{100, 100, 100, 100, 1, t - std::chrono::hours(1)}};
  apply_corporate_actions_to_bars(twice, std::vector{split_of("A", t, 2), split_of("A", t, 5, "other")});
  // 100 / 2 / 5 = 10, and the volume grows by the same steps, 1 x 2 x 5 = 10.
  EXPECT_EQ(twice[a][0].c, 10);
  EXPECT_EQ(twice[a][0].v, 10);
}

TEST(CorporateActionInference, GapTable) {
  const Ticker stock = Ticker::symbol("AAA");
  const UtcDateTime today = make_utc(2024, 6, 11);
  struct Case {
    double previous_close;
    double open;
    double close;
    std::optional<double> factor;
  };
  // The ratio is previous close over open, matched to a nearby split factor. 100/48 = 2.08 is
  // about 4% from 2 and counts; 100/47.5 = 2.11 is over 5% away and does not. Likewise 1.27 is
  // taken as 4/3 and 1.26 is not. When the open is zero or NaN the close stands in, as in 100/25 =
  // 4. With neither usable, or a previous close of zero, nothing is inferred.
  const std::vector<Case> cases = {
      {100, 50, 50, 2},           {100, 48, 48, 2},          {100, 47.5, 47.5, std::nullopt},
      {127, 100, 100, 4.0 / 3.0}, {126, 100, 100, std::nullopt}, {100, 80, 80, std::nullopt},
      {100, 30, 30, std::nullopt}, {10, 100, 100, 0.1},       {100, 0, 50, 2},
      {100, std::nan(""), 25, 4},  {100, 0, 0, std::nullopt}, {0, 50, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    const Bar previous{c.previous_close, c.previous_close, c.previous_close, c.previous_close, 1, make_utc(2024, 6, 10)};
    const Bar current{c.open, c.open, c.close, c.close, 1, today};
    const auto action = infer_split_from_daily_discontinuity(stock, BarSize::Kind::Daily, previous, current, false);
    // A fatal check, so that the factor is not read below from an empty optional in a row that
    // expects one, or the reverse.
    ASSERT_EQ(action.has_value(), c.factor.has_value()) << c.previous_close << " -> " << c.open;
    if (!action) continue;
    // The result is the nominal factor, not the measured ratio: an open of 48 gives exactly 2.
    EXPECT_EQ(action->factor, *c.factor);
    EXPECT_EQ(action->effective_at, today);
    EXPECT_EQ(action->source, kInferredSplitSource);
    // Without an id, the identity key of an inferred split is built from its ticker, instant,
    // factor and source.
    EXPECT_FALSE(action->id);
  }
  const Bar previous{100, 100, 100, 100, 1, make_utc(2024, 6, 10)};
  // A fall from 100 to 50 gives factor 2 in the table above, so each refusal below comes from the
  // one argument that was changed: bar size, ticker, missing previous bar or final flag.
  const Bar halved{50, 50, 50, 50, 1, today};
  EXPECT_FALSE(infer_split_from_daily_discontinuity(stock, BarSize::Kind::Hour1, previous, halved, false));
  EXPECT_FALSE(infer_split_from_daily_discontinuity(Ticker::symbol("ES=H25"), BarSize::Kind::Daily, previous, halved, false));
  EXPECT_FALSE(infer_split_from_daily_discontinuity(stock, BarSize::Kind::Daily, std::nullopt, halved, false));
  EXPECT_FALSE(infer_split_from_daily_discontinuity(stock, BarSize::Kind::Daily, previous, halved, true));
}

}  // namespace
}  // namespace zir
