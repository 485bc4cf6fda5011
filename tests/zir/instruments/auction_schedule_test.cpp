// Auction schedules of resolved sessions: US closing-order deadlines with
// their safety margin, Hong Kong auction windows, and the session edges.
#include <gtest/gtest.h>

#include "market_hours_fixture.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/auction_schedule.h"

namespace zir {
namespace {

using testing_support::hk;
using testing_support::ny;
using testing_support::ymd;

// Builds a session with one unbroken segment from open to close. The session key is fixed at 8
// March 2024, so callers should pass instants of that day. The close is passed twice in a row, so
// the session counts as finished at the close itself, unlike the Hong Kong one below.
ResolvedExchangeSession us_session(VenueKey venue, UtcDateTime open, UtcDateTime close) {
  return ResolvedExchangeSession{{{open, close}}, SessionKey{venue, ymd(2024, 3, 8)}, open, close, close,
                                 make_utc(2024, 3, 8)};
}

TEST(AuctionSchedule, UsClosingOrderDeadlines) {
  struct Case {
    const char* what;
    VenueKey venue;
    // Seconds taken off the submit deadline, and through it off the decision. The cutoff does not
    // move with it.
    std::int64_t margin;
    UtcDateTime open;
    UtcDateTime cutoff;
    // Two minutes before the cutoff, less the margin: 15:50 with 30 s gives 15:47:30.
    UtcDateTime submit_deadline;
    // One minute before the submit deadline, but not before the open. With an open at 15:50 the
    // deadline of 15:48 would give 15:47, so the open wins and 15:50 is expected.
    UtcDateTime decision;
  };
  const UtcDateTime open = ny(2024, 3, 8, 9, 30);
  const Case cases[] = {
      {"nyse", VenueKey::Nyse, 0, open, ny(2024, 3, 8, 15, 50), ny(2024, 3, 8, 15, 48), ny(2024, 3, 8, 15, 47)},
      {"nasdaq", VenueKey::Nasdaq, 0, open, ny(2024, 3, 8, 15, 55), ny(2024, 3, 8, 15, 53), ny(2024, 3, 8, 15, 52)},
      {"unknown_us", VenueKey::UnknownUs, 0, open, ny(2024, 3, 8, 15, 50), ny(2024, 3, 8, 15, 48),
       ny(2024, 3, 8, 15, 47)},
      {"nyse, 30 s margin", VenueKey::Nyse, 30, open, ny(2024, 3, 8, 15, 50), ny(2024, 3, 8, 15, 47, 30),
       ny(2024, 3, 8, 15, 46, 30)},
      // A session opening at 15:50: the decision cannot precede the open.
      {"late open", VenueKey::Nyse, 0, ny(2024, 3, 8, 15, 50), ny(2024, 3, 8, 15, 50), ny(2024, 3, 8, 15, 48),
       ny(2024, 3, 8, 15, 50)},
      {"decision exactly at the open", VenueKey::Nyse, 0, ny(2024, 3, 8, 15, 47), ny(2024, 3, 8, 15, 50),
       ny(2024, 3, 8, 15, 48), ny(2024, 3, 8, 15, 47)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ResolvedExchangeSession session = us_session(c.venue, c.open, ny(2024, 3, 8, 16, 0));
    const AuctionSchedule schedule = auction_schedule_for_session(session, AuctionRealization::NativeMoc, c.margin);
    // The next lines dereference the optional, so a missing value has to end the test here.
    ASSERT_TRUE(schedule.native_close);
    EXPECT_EQ(schedule.native_close->cutoff, c.cutoff);
    EXPECT_EQ(schedule.native_close->submit_deadline, c.submit_deadline);
    EXPECT_EQ(schedule.pre_close_decision_at, c.decision);
    // Two minutes after the 16:00 close, which all the cases share.
    EXPECT_EQ(schedule.canonical_close_at, ny(2024, 3, 8, 16, 2));
    // Counts from the case's own open, so the late open expects 15:51 and not 09:31.
    EXPECT_EQ(schedule.open_reconcile_at, c.open + std::chrono::seconds(60));
    EXPECT_FALSE(schedule.opening_auction);
    EXPECT_FALSE(schedule.closing_auction);
    EXPECT_FALSE(schedule.auction_submit_at);
    EXPECT_EQ(schedule.session_open, c.open);
    EXPECT_EQ(schedule.session, session.session);
    EXPECT_EQ(schedule.venue, c.venue);
    EXPECT_EQ(schedule.realization, AuctionRealization::NativeMoc);
  }
}

TEST(AuctionSchedule, HongKongAuctions) {
  const ResolvedExchangeSession session =
      fallback_resolved_live_session(Ticker::symbol("0700.HK"), VenueKey::Hkex, hk(2024, 3, 8, 10, 0));
  // The session is complete ten minutes after the 16:00 close, when the closing auction ends. The
  // canonical close expected below, 16:12, lies two minutes after this instant, so the test stops
  // if it is off.
  ASSERT_EQ(session.completed_at, hk(2024, 3, 8, 16, 10));
  const AuctionSchedule schedule = auction_schedule_for_session(session, AuctionRealization::HkAuction, 45);
  // The fields are filled by position. The last three repeat the second, second and third
  // instants, and the closing window follows the same pattern with 16:06, 16:06 and 16:08.
  const AuctionWindow opening{hk(2024, 3, 8, 9, 0),  hk(2024, 3, 8, 9, 15), hk(2024, 3, 8, 9, 20),
                              hk(2024, 3, 8, 9, 22), hk(2024, 3, 8, 9, 15), hk(2024, 3, 8, 9, 15),
                              hk(2024, 3, 8, 9, 20)};
  const AuctionWindow closing{hk(2024, 3, 8, 16, 1),  hk(2024, 3, 8, 16, 6), hk(2024, 3, 8, 16, 8),
                              hk(2024, 3, 8, 16, 10), hk(2024, 3, 8, 16, 6), hk(2024, 3, 8, 16, 6),
                              hk(2024, 3, 8, 16, 8)};
  EXPECT_EQ(schedule.opening_auction, opening);
  EXPECT_EQ(schedule.closing_auction, closing);
  // Five seconds after the closing window begins at 16:01, so that an order is not sent at the
  // very first instant.
  EXPECT_EQ(schedule.auction_submit_at, hk(2024, 3, 8, 16, 1, 5));
  EXPECT_EQ(schedule.pre_close_decision_at, hk(2024, 3, 8, 16, 0));
  EXPECT_EQ(schedule.canonical_close_at, hk(2024, 3, 8, 16, 12));
  // Thirty seconds after the opening window's last instant, 09:22. The US schedule counts from the
  // session open instead.
  EXPECT_EQ(schedule.open_reconcile_at, hk(2024, 3, 8, 9, 22, 30));
  EXPECT_FALSE(schedule.native_close);  // the margin is not used
  EXPECT_TRUE(schedule.has_safe_boundaries());
  // The realization changes no instant.
  AuctionSchedule disabled = auction_schedule_for_session(session, AuctionRealization::Disabled, 45);
  EXPECT_EQ(disabled.realization, AuctionRealization::Disabled);
  // The whole structs are compared next, so the one field that may differ is made equal first.
  disabled.realization = AuctionRealization::HkAuction;
  EXPECT_EQ(disabled, schedule);
}

TEST(AuctionSchedule, SafetyMarginLimits) {
  const ResolvedExchangeSession session =
      us_session(VenueKey::Nyse, ny(2024, 3, 8, 9, 30), ny(2024, 3, 8, 16, 0));
  // Returns the error's text, or a marker when nothing is thrown, so a missing error shows up as a
  // failed comparison. Exceptions of other types are not caught.
  const auto text_of = [&](std::int64_t margin) -> std::string {
    try {
      auction_schedule_for_session(session, AuctionRealization::NativeMoc, margin);
    } catch (const InterpreterError& error) {
      return error.text();
    }
    return "(no error)";
  };
  EXPECT_EQ(text_of(-1), "Runtime error: auction safety margin may only move a venue deadline earlier");
  // This is the largest 64-bit integer divided by 1000. It would still fit as a count of
  // milliseconds but not of microseconds, and the error is expected rather than a wrapped instant.
  EXPECT_EQ(text_of(9223372036854775), "Runtime error: auction safety margin of 9223372036854775 seconds is too large");
  EXPECT_EQ(text_of(std::numeric_limits<std::int64_t>::max()),
            "Runtime error: auction safety margin of 9223372036854775807 seconds is too large");
  // A large margin the instants can hold moves the deadline before the open;
  // the decision then stays at the open and the clock refuses nothing else.
  const AuctionSchedule early = auction_schedule_for_session(session, AuctionRealization::NativeMoc, 86'400);
  // 86400 s is one day, so 15:48 on 8 March becomes 15:48 on 7 March.
  EXPECT_EQ(early.native_close->submit_deadline, ny(2024, 3, 7, 15, 48));
  EXPECT_EQ(early.pre_close_decision_at, ny(2024, 3, 8, 9, 30));
  EXPECT_TRUE(early.has_safe_boundaries());
  EXPECT_TRUE(auction_schedule_for_session(session, AuctionRealization::NativeMoc, 0).has_safe_boundaries());
}

}  // namespace
}  // namespace zir
