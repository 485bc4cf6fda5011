// The interest windows: which stretch of market time a ticker's paper
// interest needs, when the replay has nothing more to deliver, the band a
// sealed bar proves, which sealed window answers a request, and where a
// window's coverage ends.
#include <gtest/gtest.h>

#include "interest_fixtures.h"

namespace {

using namespace interest_testing;
using E = zir::ReplayWindowEvidence;

// Indexes the bundle and asks for the window in one call. The index is a local, which works
// because the answer comes back by value and the bundle outlives the call. The two flags stand for
// an opening and a closing auction order, and the schedules default to empty, so a case that
// passes none has no auction to look for.
std::optional<ReplayInterestWindow> window_at(const zir::ReplaySealedBundle& bundle, UtcDateTime t, bool open,
                                              bool close, const ReplaySessionSchedules& schedules = {}) {
  const ReplayBundleIndex index(bundle);
  return replay_execution_interest_window(index, kSym, t, open, close, schedules);
}

// A request made before an auction is answered with a short stretch around that auction instead of
// the signal window. The five fields of the table cover the two venues: the New York schedule has
// no order-entry phase here, the Hong Kong one starts order entry 30 minutes before the open, and
// that start decides where the window begins.
TEST(InterestWindows, AuctionWindows) {
  // Two five-minute bars close at 14:35 and 14:40. The auction cases take their times from the
  // schedules, while the last check needs these closes to form a signal window.
  const zir::ReplaySealedBundle bundle =
      bundle_of({source_bar(kSym, instant("2024-03-04T14:30:00Z"), 300s), source_bar(kSym, instant("2024-03-04T14:35:00Z"), 300s)});
  const ReplaySessionSchedules us = nyse_sessions({"2024-03-04"});
  const zir::SessionKey hk_key{zir::VenueKey::Hkex, date("2024-03-04")};
  const UtcDateTime hk_open = instant("2024-03-04T01:30:00Z");
  const zir::AuctionSchedule hk = schedule_of(hk_key, hk_open, instant("2024-03-04T08:00:00Z"));
  // A copy of the schedule whose opening reconciliation comes 500ms after order entry starts. The
  // opening window normally lasts one second, so this earlier moment has to cut it: 01:00:00 to
  // 01:00:00.5 instead of 01:00:01.
  zir::AuctionSchedule hk_early_reconcile = hk;
  hk_early_reconcile.open_reconcile_at = hk.opening_auction->input_start + 500ms;
  struct Case {
    const char* name;
    ReplaySessionSchedules schedules;
    UtcDateTime t;
    bool open, close;
    ReplayInterestWindow expected;
  };
  const UtcDateTime before = instant("2024-03-04T00:00:00Z");
  // Expected windows list the start, the point from which data is acquired, the end and the
  // auction flag. In the auction cases the first two are equal. The New York closing window starts
  // at 20:59 and runs past 21:00 to the canonical close at 21:02, so the prints of the close fall
  // inside it. The Hong Kong one starts at 08:01, a minute after its 08:00 close, and also ends at
  // the canonical close.
  const Case cases[] = {
      {"opening, no order-entry phase: the open's first second", us, before, true, false,
       {instant("2024-03-04T14:30:00Z"), instant("2024-03-04T14:30:00Z"), instant("2024-03-04T14:30:01Z"), true}},
      {"opening with an order-entry start", {{hk_key, hk}}, before, true, false,
       {hk_open - 30min, hk_open - 30min, hk_open - 30min + 1s, true}},
      {"opening, reconciled within the second", {{hk_key, hk_early_reconcile}}, before, true, false,
       {hk_open - 30min, hk_open - 30min, hk_open - 30min + 500ms, true}},
      {"closing, no order-entry phase: the last minute to the canonical close", us,
       instant("2024-03-04T15:00:00Z"), false, true,
       {instant("2024-03-04T20:59:00Z"), instant("2024-03-04T20:59:00Z"), instant("2024-03-04T21:02:00Z"), true}},
      {"closing with an order-entry start", {{hk_key, hk}}, hk_open + 1h, false, true,
       {instant("2024-03-04T08:01:00Z"), instant("2024-03-04T08:01:00Z"), hk.canonical_close_at, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_at(bundle, c.t, c.open, c.close, c.schedules), c.expected) << c.name;
  }
  // No auction ahead: the signal window instead.
  const auto after_close = window_at(bundle, instant("2024-03-04T14:36:00Z"), true, false, {});
  // The opening flag is set but the schedules are empty, so no auction can be found. A window must
  // still come back, because 14:36 lies between the bar closes at 14:35 and 14:40.
  ASSERT_TRUE(after_close.has_value());
  EXPECT_FALSE(after_close->is_auction_window);
}

// A signal window starts at the asked time and ends when the next strategy bar closes. It needs a
// bar that closed at or before that time and another that closes after it; without either there is
// no window.
TEST(InterestWindows, SignalWindowsRunToTheNextStrategyBar) {
  // Five-minute bars closing at 14:35 and 14:40, and the session's
  // canonical bar closing at 21:00.
  const zir::ReplaySealedBundle bundle = bundle_of(
      {source_bar(kSym, instant("2024-03-04T14:30:00Z"), 300s), source_bar(kSym, instant("2024-03-04T14:35:00Z"), 300s),
       source_bar(kSym, instant("2024-03-04T14:30:00Z"), 23400s, true, zir::SourceBarKind::CanonicalSessionBar)});
  const UtcDateTime t = instant("2024-03-04T14:36:00Z");
  struct Case {
    const char* name;
    bool open, close;
    UtcDateTime end;
  };
  // At 14:36 the next close is 14:40. An opening order alone changes nothing when no schedule is
  // known, but with both flags set the end skips the 14:40 bar and moves to the canonical close at
  // 21:00.
  for (const Case& c : {Case{"no auction order", false, false, instant("2024-03-04T14:40:00Z")},
                        Case{"an opening order without a schedule", true, false, instant("2024-03-04T14:40:00Z")},
                        Case{"both auctions: pushed to the canonical bar", true, true, instant("2024-03-04T21:00:00Z")}}) {
    EXPECT_EQ(window_at(bundle, t, c.open, c.close), (ReplayInterestWindow{t, t, c.end, false})) << c.name;
  }
  // One second before the first close at 14:35, no bar has been sealed yet, so no signal can have
  // been given that would need a window.
  EXPECT_EQ(window_at(bundle, instant("2024-03-04T14:34:59Z"), false, false), std::nullopt)
      << "no strategy bar at or before t";
  // The canonical bar closes at exactly 21:00, and a close equal to the asked time counts as past,
  // so nothing is left to end the window.
  EXPECT_EQ(window_at(bundle, instant("2024-03-04T21:00:00Z"), false, false), std::nullopt) << "none after the last";
}

// Inside a forming observation the window is one minute long, cut at the close of the observation
// that comes first. Being inside means strictly after its start; at the start itself the signal
// rule applies.
TEST(InterestWindows, ObservationWindowsInsideAFormingBar) {
  // Forming daily observations from 14:30, one closing at 14:30 of a bar
  // begun at 14:25.
  const zir::ReplaySealedBundle bundle =
      bundle_of({observation(kSym, instant("2024-03-04T14:25:00Z"), instant("2024-03-04T14:30:00Z")),
                 observation(kSym, instant("2024-03-04T14:30:00Z"), instant("2024-03-04T14:35:00Z")),
                 observation(kSym, instant("2024-03-04T14:30:00Z"), instant("2024-03-04T14:40:00Z"))});
  struct Case {
    const char* name;
    UtcDateTime t;
    std::optional<ReplayInterestWindow> expected;
  };
  // At 14:31 a full minute fits, giving 14:32. At 14:34:30 a minute would reach 14:35:30, so the
  // 14:35 close ends it. At 14:30 an observation has just closed and the next one closes at 14:35,
  // so the window is five minutes long; an end of 14:31 would show that the minute rule was
  // wrongly applied at the boundary.
  const Case cases[] = {
      {"inside an observation: a minute", instant("2024-03-04T14:31:00Z"),
       ReplayInterestWindow{instant("2024-03-04T14:31:00Z"), instant("2024-03-04T14:31:00Z"),
                            instant("2024-03-04T14:32:00Z"), false}},
      {"up to the observation's close", instant("2024-03-04T14:34:30Z"),
       ReplayInterestWindow{instant("2024-03-04T14:34:30Z"), instant("2024-03-04T14:34:30Z"),
                            instant("2024-03-04T14:35:00Z"), false}},
      {"at an observation's start: the signal window", instant("2024-03-04T14:30:00Z"),
       ReplayInterestWindow{instant("2024-03-04T14:30:00Z"), instant("2024-03-04T14:30:00Z"),
                            instant("2024-03-04T14:35:00Z"), false}},
  };
  for (const Case& c : cases) EXPECT_EQ(window_at(bundle, c.t, false, false), c.expected) << c.name;
}

// The start of the interest and the start of the acquisition can differ. Interest begins at the
// asked time, but overnight there is nothing to fetch until the next observation begins.
TEST(InterestWindows, RegularHoursAcquisitionStartsAtTheNextObservation) {
  // An overnight gap: the last bar of Monday, then Tuesday's first forming
  // observation from the 14:30 open.
  std::vector<zir::SourceBarEvent> bars = {
      observation(kSym, instant("2024-03-04T14:30:00Z"), instant("2024-03-04T21:00:00Z")),
      observation(kSym, instant("2024-03-05T14:30:00Z"), instant("2024-03-05T14:35:00Z"))};
  const UtcDateTime t = instant("2024-03-04T22:00:00Z");
  // Asked at 22:00 on Monday, the window keeps that start, acquires from Tuesday's 14:30 open and
  // ends at the 14:35 close of the first observation.
  EXPECT_EQ(window_at(bundle_of(bars), t, false, false),
            (ReplayInterestWindow{t, instant("2024-03-05T14:30:00Z"), instant("2024-03-05T14:35:00Z"), false}));
  // With the last argument false, acquisition starts at the asked time itself, so the overnight
  // hours are part of the request. The end is the same in both calls.
  EXPECT_EQ(window_at(bundle_of(bars, zir::ReplayFidelity::TradeTicks, false), t, false, false),
            (ReplayInterestWindow{t, t, instant("2024-03-05T14:35:00Z"), false}));
}

// When intraday bars are the evidence, an end that falls within a session is moved to that
// session's close; an end outside a session is left alone. The bound used is the 21:00 close, not
// the later canonical close of 21:02 that the auction windows run to.
TEST(InterestWindows, IntradayBarWindowsRunToTheCloseOfTheSessionTheyReach) {
  const ReplaySessionSchedules schedules = nyse_sessions({"2024-03-04", "2024-03-05"});
  const UtcDateTime t = instant("2024-03-04T22:00:00Z");  // after Monday's close
  struct Case {
    bool intraday;
    UtcDateTime end, expected;
  };
  // The open itself counts as within the session, so 14:30 becomes 21:00, while 14:00 stays before
  // it. An end at 21:30 must not be pulled back to 21:00, and the last row shows that other
  // evidence keeps its end even at the open.
  const Case cases[] = {
      {true, instant("2024-03-05T14:00:00Z"), instant("2024-03-05T14:00:00Z")},  // before Tuesday's open
      {true, instant("2024-03-05T14:30:00Z"), instant("2024-03-05T21:00:00Z")},  // at the open
      {true, instant("2024-03-05T21:30:00Z"), instant("2024-03-05T21:30:00Z")},  // already past the close
      {false, instant("2024-03-05T14:30:00Z"), instant("2024-03-05T14:30:00Z")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replay_bar_acquisition_end(c.intraday, schedules, t, c.end), c.expected) << zir::format_rfc3339_utc(c.end);
  }
  // From March 6 both known sessions lie in the past, so the given end is returned unchanged, even
  // though it is earlier than the asked time here.
  EXPECT_EQ(replay_bar_acquisition_end(true, schedules, instant("2024-03-06T00:00:00Z"), t), t) << "no session ahead";
}

// The replay is finished for a ticker when the last session's canonical close has come, its
// canonical bar is there and nothing is still due after that. The table starts from a bundle that
// satisfies this and breaks one condition per case.
TEST(InterestWindows, TheHorizon) {
  const ReplaySessionSchedules schedules = nyse_sessions({"2024-03-04", "2024-03-05"});
  // The bound is the canonical close of the last session, which is later than the regular close.
  // The bars and windows added in the cases below end after it.
  const UtcDateTime close = schedules.at(nyse("2024-03-05")).canonical_close_at;
  // Builds a new bundle for each use, so a change made for one case can't leak into the next. It
  // holds one bar that closes at 14:35 and the canonical bar of March 5.
  const auto settled_bundle = [] {
    zir::ReplaySealedBundle b = bundle_of({source_bar(kSym, instant("2024-03-05T14:30:00Z"), 300s)});
    b.canonical_session_bars = {{kSym, nyse("2024-03-05"), zir::Bar{100, 101, 99, 100, 10, instant("2024-03-05T00:00:00Z")},
                                 zir::SourceBarKind::CanonicalSessionBar}};
    return b;
  };
  struct Case {
    const char* name;
    std::function<void(zir::ReplaySealedBundle&)> change;
    UtcDateTime t;
    bool reached;
  };
  // One nanosecond before the close is still too early, so the bound is inclusive and exact. The
  // added source bar closes at 21:05 and the added execution window ends at 21:10, both after the
  // close, and either is enough to keep the replay going.
  const Case cases[] = {
      {"all delivered at the last canonical close", {}, close, true},
      {"before the last canonical close", {}, close - 1ns, false},
      {"a terminal reconciliation tail", [](auto& b) { b.manifest.terminal_reconciliation_tail = nyse("2024-03-06"); },
       close, false},
      {"no canonical bar of the ticker", [](auto& b) { b.canonical_session_bars.front().ticker = kOther; }, close, false},
      {"a canonical bar of another kind",
       [](auto& b) { b.canonical_session_bars.front().source_bar_kind = zir::SourceBarKind::Standard; }, close, false},
      {"a source bar still to come",
       [](auto& b) { b.source_bars.push_back(source_bar(kSym, instant("2024-03-05T21:00:00Z"), 300s)); }, close, false},
      {"an execution window still to come",
       [](auto& b) {
         zir::ReplayExecutionWindow w;
         w.ticker = kSym;
         w.start_time = instant("2024-03-05T21:00:00Z");
         w.end_time = instant("2024-03-05T21:10:00Z");
         b.execution_windows.push_back(w);
       },
       close, false},
  };
  for (const Case& c : cases) {
    zir::ReplaySealedBundle bundle = settled_bundle();
    // The first two cases have no change, and calling an empty std::function would throw. The
    // change is applied before the index is built, so the index is made from the final contents.
    if (c.change) c.change(bundle);
    const ReplayBundleIndex index(bundle);
    EXPECT_EQ(replay_execution_horizon_reached(index, kSym, c.t, schedules), c.reached) << c.name;
  }
  const zir::ReplaySealedBundle bundle = settled_bundle();
  // The bundle is settled as before, but the schedules stop at March 4. Without a canonical close
  // for the last session the horizon can't be judged, and the answer is no.
  EXPECT_FALSE(replay_execution_horizon_reached(ReplayBundleIndex(bundle), kSym, close, nyse_sessions({"2024-03-04"})))
      << "no schedule for the last session";
}

// The band comes from the shortest valid bar that covers the whole asked window. A bar that covers
// just a part of it proves nothing about the rest, so no band is given when none spans it.
TEST(InterestWindows, TheTightestSpanningBarGivesTheRange) {
  const UtcDateTime base = instant("2024-03-04T14:30:00Z");
  // Times are minutes after the base, which lets the spans in the list below be compared directly
  // with the asked windows.
  auto bar = [&](int start_min, int end_min, double low, double high,
                 zir::SourceBarKind kind = zir::SourceBarKind::Standard) {
    zir::SourceBarEvent b = source_bar(kSym, base + std::chrono::minutes(start_min),
                                       std::chrono::minutes(end_min - start_min), true, kind, low, high);
    return b;
  };
  const zir::ReplaySealedBundle bundle = bundle_of({
      bar(0, 10, 98, 102),                                     // spans, 10 minutes
      bar(1, 6, 99, 101),                                      // spans, 5 minutes: the tightest
      bar(2, 7, 97, 103),                                      // spans, 5 minutes, but later
      bar(2, 5, 0, 101),                                       // tighter, but a low of zero
      bar(2, 5, 101, 99),                                      // tighter, but high below low
      bar(2, 5, 99.5, 100.5, zir::SourceBarKind::Control),     // tighter, but a control bar
      bar(3, 20, 90, 110),                                     // starts after the window
  });
  const ReplayBundleIndex index(bundle);
  // For minutes 2 to 5 the bars 0-10, 1-6 and 2-7 qualify. Two are five minutes long, and the tie
  // goes to 1-6, which starts earlier, giving 99 to 101. The three-minute bars would win on length
  // if their values or kind were not rejected.
  EXPECT_EQ(replay_execution_observation_range(index, kSym, base + 2min, base + 5min),
            (ReplayObservationRange{99, 101, false}));
  // Stretching the window to minute 8 drops both five-minute bars, which end at 6 and 7, so the
  // ten-minute bar gives the wider band.
  EXPECT_EQ(replay_execution_observation_range(index, kSym, base + 2min, base + 8min),
            (ReplayObservationRange{98, 102, false}));
  // The bar 3-20 is the one that reaches minute 11, but it starts a minute after the window does,
  // so nothing spans it.
  EXPECT_EQ(replay_execution_observation_range(index, kSym, base + 2min, base + 11min), std::nullopt);
  EXPECT_EQ(replay_execution_observation_range(index, kOther, base, base + 1min), std::nullopt);

  // A forming observation gives a band as well, and the last field of the range marks it as such,
  // in contrast with the sealed bars above.
  const zir::ReplaySealedBundle forming = bundle_of({observation(kSym, base, base + 5min, 95, 105)});
  EXPECT_EQ(replay_execution_observation_range(ReplayBundleIndex(forming), kSym, base + 1min, base + 2min),
            (ReplayObservationRange{95, 105, true}));
}

// A sealed window can serve a later request if it covers the asked time and its evidence does not
// depend on who asked. Evidence tied to particular interests must match their ids, and an unknown
// gap is refused whatever else matches.
TEST(InterestWindows, WhichSealedWindowAnswersARequest) {
  const UtcDateTime start = instant("2024-03-04T14:30:00Z");
  const UtcDateTime end = instant("2024-03-04T14:40:00Z");
  // Builds a window over the full ten minutes with one ordinary print. The synthetic variant adds
  // a closing auction print one nanosecond before the end, the last instant inside the window.
  auto sealed = [&](E evidence, std::vector<std::string> ids, bool synthetic = false,
                    zir::ReplayCoverageKind coverage = zir::ReplayCoverageKind::Covered) {
    zir::ReplayExecutionWindow w;
    w.ticker = kSym;
    w.start_time = start;
    w.end_time = end;
    w.interest_ids = std::move(ids);
    w.evidence = evidence;
    w.coverage = coverage;
    w.trades = {print_at(kSym, start + 1s, 100)};
    if (synthetic) w.trades.push_back(print_at(kSym, end - 1ns, 100, {"closing_auction", "AUCTION_EOD_Close"}));
    return w;
  };
  struct Case {
    const char* name;
    zir::ReplayExecutionWindow window;
    E asked;
    std::vector<std::string> ids;
    bool answers;
  };
  // A plain tape serves even a request for a settled book with other ids, while one synthetic
  // print limits the same tape to interest a. Opening prints and intraday bars ignore the ids but
  // insist on their kind. A settled book compares the id list as a whole, so a,b does not answer
  // b,a, nor does a alone answer a,b.
  const Case cases[] = {
      {"a continuous tape answers any request", sealed(E::ContinuousTape, {"a"}), E::PaperBookSettled, {"x"}, true},
      {"a synthetic auction print keeps it to its interest", sealed(E::ContinuousTape, {"a"}, true), E::ContinuousTape,
       {"x"}, false},
      {"... and answers that interest", sealed(E::ContinuousTape, {"a"}, true), E::ContinuousTape, {"a"}, true},
      {"opening prints answer their kind", sealed(E::OpeningAuctionPrint, {"a"}), E::OpeningAuctionPrint, {"b"}, true},
      {"opening prints answer no other kind", sealed(E::OpeningAuctionPrint, {"a"}), E::ContinuousTape, {"a"}, false},
      {"intraday bars answer their kind", sealed(E::IntradayBars, {"a"}), E::IntradayBars, {}, true},
      {"a settled book answers its own interest", sealed(E::PaperBookSettled, {"a", "b"}), E::PaperBookSettled,
       {"a", "b"}, true},
      {"... in its order only", sealed(E::PaperBookSettled, {"a", "b"}), E::PaperBookSettled, {"b", "a"}, false},
      {"... and no other", sealed(E::PaperBookSettled, {"a"}), E::PaperBookSettled, {"a", "b"}, false},
      {"an unknown gap answers nothing", sealed(E::ContinuousTape, {"a"}, false, zir::ReplayCoverageKind::UnknownGap),
       E::ContinuousTape, {"a"}, false},
  };
  for (const Case& c : cases) {
    zir::ReplaySealedBundle bundle = bundle_of({});
    bundle.execution_windows = {c.window};
    const auto found = cached_replay_window(bundle, kSym, start, end, c.asked, c.ids);
    EXPECT_EQ(found.has_value(), c.answers) << c.name;
    // The match has to be the sealed window itself, prints and ids included, not one rebuilt for
    // the request.
    if (found) EXPECT_EQ(*found, c.window) << c.name;
  }
  // A plain tape answers without matching ids, so the refusals below can come just from the time
  // bounds or the ticker. One nanosecond beyond either end is enough to refuse.
  zir::ReplaySealedBundle bundle = bundle_of({});
  bundle.execution_windows = {sealed(E::ContinuousTape, {"a"})};
  EXPECT_FALSE(cached_replay_window(bundle, kSym, start - 1ns, end, E::ContinuousTape, {}).has_value()) << "starts later";
  EXPECT_FALSE(cached_replay_window(bundle, kSym, start, end + 1ns, E::ContinuousTape, {}).has_value()) << "ends sooner";
  EXPECT_FALSE(cached_replay_window(bundle, kOther, start, end, E::ContinuousTape, {}).has_value()) << "another ticker";
}

// A settled book stops being evidence after its last print, because the fetch ended once the
// interest was settled. Other evidence covers its window to the end.
TEST(InterestWindows, ASettledBookIsCoveredUpToItsLastPrint) {
  const UtcDateTime start = instant("2024-03-04T14:30:00Z");
  const UtcDateTime end = instant("2024-03-04T14:40:00Z");
  auto window = [&](E evidence, std::vector<UtcDateTime> prints) {
    zir::ReplayExecutionWindow w;
    w.ticker = kSym;
    w.start_time = start;
    w.end_time = end;
    w.evidence = evidence;
    for (UtcDateTime p : prints) w.trades.push_back(print_at(kSym, p, 100));
    return w;
  };
  EXPECT_EQ(replay_window_coverage_end(window(E::PaperBookSettled, {start + 1min, start + 3min})), start + 3min);
  // With no print there is no earlier point to stop at, so the coverage is the whole window.
  EXPECT_EQ(replay_window_coverage_end(window(E::PaperBookSettled, {})), end);
  // A single print at the very start would give a coverage of zero length. One nanosecond is added
  // so that it still moves forward.
  EXPECT_EQ(replay_window_coverage_end(window(E::PaperBookSettled, {start})), start + 1ns);
  EXPECT_EQ(replay_window_coverage_end(window(E::ContinuousTape, {start + 1min})), end);
}

// This overload reads the auction flags from the orders the handler holds, so the same moment
// gives another window once an order is queued.
TEST(InterestWindows, TheHandlersAuctionOrdersPickTheWindow) {
  const zir::ReplaySealedBundle bundle =
      bundle_of({source_bar(kSym, instant("2024-03-04T14:30:00Z"), 300s), source_bar(kSym, instant("2024-03-04T14:35:00Z"), 300s)});
  const ReplayBundleIndex index(bundle);
  const ReplaySessionSchedules schedules = nyse_sessions({"2024-03-04"});
  const UtcDateTime t = instant("2024-03-04T14:36:00Z");
  zir::LiveExecutionHandler handler = paper_handler();
  // With no order queued, the answer is the signal window from 14:36 to the 14:40 close. The
  // result is dereferenced without a check, which relies on those two bars.
  EXPECT_FALSE(replay_execution_interest_window(index, kSym, t, handler, schedules)->is_auction_window);
  (void)handler.queue_paper_order(order_of(zir::BrokerOrderType::MarketOnClose), t);
  const auto closing = replay_execution_interest_window(index, kSym, t, handler, schedules);
  ASSERT_TRUE(closing.has_value());
  // The queued market-on-close order turns the window to the closing auction, one minute before
  // the 21:00 close.
  EXPECT_EQ(closing->start, instant("2024-03-04T20:59:00Z"));
  EXPECT_TRUE(closing->is_auction_window);
}

// An interest state's index follows the bundle it is asked about: a child
// revision of the same bars answers as its parent, a revision of other bars
// by its own.
TEST(InterestWindows, TheStateIndexesTheBundleAskedAbout) {
  // The state is asked about three bundles in turn, told apart by their revision hash. The parent
  // comes first, so that an index exists when the other two are asked about.
  zir::ReplaySealedBundle parent =
      bundle_of({source_bar(kSym, instant("2024-03-04T14:30:00Z"), 300s), source_bar(kSym, instant("2024-03-04T14:35:00Z"), 300s)});
  parent.manifest.revision_hash = "parent";
  ReplayInterestState state;
  const UtcDateTime t = instant("2024-03-04T14:36:00Z");
  const ReplayInterestWindow expected{t, t, instant("2024-03-04T14:40:00Z"), false};
  EXPECT_EQ(replay_execution_interest_window(state.index_for(parent), kSym, t, false, false, {}), expected);
  zir::ReplaySealedBundle child = parent;
  child.manifest.revision_hash = "child";
  // The child is an equal copy apart from its hash, and this link names the bundle whose bars it
  // shares.
  child.manifest.revision.parent_revision = "parent";
  // The addresses are compared, not the contents. An index that still pointed at the parent would
  // give the same windows here but would dangle once the parent was gone.
  EXPECT_EQ(&state.index_for(child).bundle(), &child);
  EXPECT_EQ(replay_execution_interest_window(state.index_for(child), kSym, t, false, false, {}), expected);
  zir::ReplaySealedBundle other =
      bundle_of({source_bar(kSym, instant("2024-03-04T15:00:00Z"), 300s), source_bar(kSym, instant("2024-03-04T15:05:00Z"), 300s)});
  other.manifest.revision_hash = "other";
  const UtcDateTime later = instant("2024-03-04T15:06:00Z");
  // The other bundle's bars close at 15:05 and 15:10, so 15:06 ends at 15:10. An index kept from
  // the parent has no close after 14:40 and would give no window.
  EXPECT_EQ(replay_execution_interest_window(state.index_for(other), kSym, later, false, false, {}),
            (ReplayInterestWindow{later, later, instant("2024-03-04T15:10:00Z"), false}));
}

}  // namespace
