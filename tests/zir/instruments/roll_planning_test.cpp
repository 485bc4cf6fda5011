// Roll-segment planning: legs over a window, gaps, overlaps, staleness and
// the date and contract-month readers.
#include <gtest/gtest.h>

#include "zir/instruments/roll_planning.h"

namespace zir {
namespace {

// Checks how a roll calendar's dated segments become the contract legs that cover a requested time
// window. Each test builds a small calendar by hand, passes it to plan_segments with an offset and
// a window, and compares the whole list of legs, or reads the refusal through plan_error. Segment
// end dates are inclusive, so expected leg ends come from day_end, while starts are plain
// midnights. The last test exercises the two text readers on their own: dates to midnights, and
// contract names to the end of their month.
constexpr std::chrono::nanoseconds kLastNanosecondOfDay{86'399'999'999'999};

// Gives the last instant that still belongs to the day: day_end(2026, 3, 12) is one nanosecond
// before 13 March 00:00, where the following leg begins, so adjoining legs neither overlap nor
// leave a hole.
UtcDateTime day_end(int year, unsigned month, unsigned day) { return make_utc(year, month, day) + kLastNanosecondOfDay; }

// ES=H26 from 2025-12-12 to 2026-03-12, then ES=M26 open.
RollCalendar es_calendar() {
  return RollCalendar{"ES", 0, {{"ES=H26", "2025-12-12", "2026-03-12", 0}, {"ES=M26", "2026-03-13", std::nullopt, 0}}, {}};
}

// Turns a refusal into text that can be compared. A plan that succeeds yields "(planned)", which
// matches no expected message, so a missing error fails the test. Exceptions of other types pass
// through and fail it too.
std::string plan_error(const RollCalendar& calendar, std::uint8_t offset, UtcDateTime start, UtcDateTime end,
                       RollPlanError::Kind* kind = nullptr) {
  try {
    plan_segments(calendar, offset, start, end);
  } catch (const RollPlanError& error) {
    // Written only when planning throws; after a successful plan the caller's variable keeps its
    // initial value.
    if (kind != nullptr) *kind = error.kind();
    return error.what();
  }
  return "(planned)";
}

TEST(RollPlanning, LegsOverAWindowAcrossARoll) {
  const std::vector<PlannedSegment> plan =
      plan_segments(es_calendar(), 0, make_utc(2026, 3, 1), make_utc(2026, 4, 1));
  // The first leg is cut to the window's start and keeps its own end. The last leg has no end,
  // although the window stops on 1 April: nullopt means the leg runs to the requested end.
  EXPECT_EQ(plan, (std::vector<PlannedSegment>{{"ES=H26", make_utc(2026, 3, 1), day_end(2026, 3, 12)},
                                               {"ES=M26", make_utc(2026, 3, 13), std::nullopt}}));
}

TEST(RollPlanning, WindowBeforeTheFirstRoll) {
  // Inside the first segment: one leg that runs to the requested end.
  EXPECT_EQ(plan_segments(es_calendar(), 0, make_utc(2026, 1, 5), make_utc(2026, 3, 5)),
            (std::vector<PlannedSegment>{{"ES=H26", make_utc(2026, 1, 5), std::nullopt}}));
  // Starting before the calendar: the leg starts at the first segment's start.
  EXPECT_EQ(plan_segments(es_calendar(), 0, make_utc(2025, 11, 1), make_utc(2026, 1, 1)),
            (std::vector<PlannedSegment>{{"ES=H26", make_utc(2025, 12, 12), std::nullopt}}));
  // Wholly before it: nothing covers the window.
  RollPlanError::Kind kind{};
  // The window ends one second before the first segment starts on 12 December, the near edge of
  // being covered.
  EXPECT_EQ(plan_error(es_calendar(), 0, make_utc(2025, 11, 1), make_utc(2025, 12, 11, 23, 59, 59), &kind),
            "roll calendar for ES does not cover the requested window at offset 0");
  EXPECT_EQ(kind, RollPlanError::Kind::NoCoverage);
}

TEST(RollPlanning, CalendarWithAGap) {
  // The last value of each segment is its offset, so chain 0 stops on 10 February. The first
  // window runs on to 1 March, yet the uncovered tail is no error: CL=H26 just keeps its own end.
  const RollCalendar gapped{"CL",
                            0,
                            {{"CL=G26", "2026-01-01", "2026-01-10", 0},
                             {"CL=H26", "2026-01-20", "2026-02-10", 0},
                             {"CL=J26", "2026-02-11", "2026-03-10", 1}},
                            {}};
  // The gap from 11 to 19 January stays a gap; the offset-1 segment is another chain.
  EXPECT_EQ(plan_segments(gapped, 0, make_utc(2026, 1, 5), make_utc(2026, 3, 1)),
            (std::vector<PlannedSegment>{{"CL=G26", make_utc(2026, 1, 5), day_end(2026, 1, 10)},
                                         {"CL=H26", make_utc(2026, 1, 20), day_end(2026, 2, 10)}}));
  // A window inside the gap is not covered.
  EXPECT_EQ(plan_error(gapped, 0, make_utc(2026, 1, 12), make_utc(2026, 1, 15)),
            "roll calendar for CL does not cover the requested window at offset 0");
  // The leg starts at the segment's 11 February, not at the window's 1 January. The window closes
  // on 20 February, before the segment's 10 March, so the end is nullopt.
  EXPECT_EQ(plan_segments(gapped, 1, make_utc(2026, 1, 1), make_utc(2026, 2, 20)),
            (std::vector<PlannedSegment>{{"CL=J26", make_utc(2026, 2, 11), std::nullopt}}));
}

TEST(RollPlanning, StaleOpenLeg) {
  RollPlanError::Kind kind{};
  // M26 is June 2026, so the open leg can serve up to the end of 30 June; a window reaching 15
  // July asks for more.
  EXPECT_EQ(plan_error(es_calendar(), 0, make_utc(2026, 3, 1), make_utc(2026, 7, 15), &kind),
            "roll calendar for ES is stale: open leg ES=M26 cannot cover dates after its contract month; refresh the "
            "futures roll calendar");
  EXPECT_EQ(kind, RollPlanError::Kind::Stale);
  // Ending exactly at the month's last instant is not stale.
  EXPECT_EQ(plan_segments(es_calendar(), 0, make_utc(2026, 3, 1), day_end(2026, 6, 30)).size(), 2u);
  // An open leg without a month code is never stale.
  const RollCalendar front{"ES", 0, {{"ESFRONT", "2026-01-01", std::nullopt, 0}}, {}};
  // ESFRONT has no "=" and so no contract month to outlive, which is why even a four-year window
  // is planned.
  EXPECT_EQ(plan_segments(front, 0, make_utc(2026, 1, 1), make_utc(2030, 1, 1)),
            (std::vector<PlannedSegment>{{"ESFRONT", make_utc(2026, 1, 1), std::nullopt}}));
}

TEST(RollPlanning, Errors) {
  struct Case {
    const char* what;
    RollCalendar calendar;
    std::uint8_t offset;
    RollPlanError::Kind kind;
    std::string text;
  };
  // Every row is planned over March 2026. In the row "bad date before coverage" the first segment
  // ended in 2020, so coverage would fail as well; expecting BadDate pins which check comes first.
  // The escaped row shows that quotes, backslashes and newlines in a bad date are escaped in the
  // message.
  const Case cases[] = {
      {"no segments at all", RollCalendar{"NQ", 0, {}, {}}, 0, RollPlanError::Kind::NoSegments,
       "roll calendar for NQ has no segments at offset 0"},
      {"other offset", es_calendar(), 1, RollPlanError::Kind::NoSegments,
       "roll calendar for ES has no segments at offset 1"},
      {"impossible date", RollCalendar{"ES", 0, {{"ES=H26", "2026-02-30", std::nullopt, 0}}, {}}, 0,
       RollPlanError::Kind::BadDate, "roll calendar for ES has an unparseable segment date \"2026-02-30\""},
      {"escaped date", RollCalendar{"ES", 0, {{"ES=H26", "2026-01-01", "a\"b\\c\n", 0}}, {}}, 0,
       RollPlanError::Kind::BadDate, "roll calendar for ES has an unparseable segment date \"a\\\"b\\\\c\\n\""},
      // A bad date of another chain does not matter; a bad date is met before coverage.
      {"bad date in another chain", RollCalendar{"ES", 0, {{"ES=H26", "bad", std::nullopt, 1}}, {}}, 0,
       RollPlanError::Kind::NoSegments, "roll calendar for ES has no segments at offset 0"},
      {"bad date before coverage",
       RollCalendar{"ES", 0, {{"ES=H20", "2020-01-01", "2020-02-01", 0}, {"ES=M20", "x", std::nullopt, 0}}, {}}, 0,
       RollPlanError::Kind::BadDate, "roll calendar for ES has an unparseable segment date \"x\""},
      {"calendar root as written", RollCalendar{"es-root", 0, {{"ES=H26", "2026-01-01", std::nullopt, 7}}, {}}, 0,
       RollPlanError::Kind::NoSegments, "roll calendar for es-root has no segments at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RollPlanError::Kind kind{};
    // Must run before the next check, because this call is what fills kind.
    EXPECT_EQ(plan_error(c.calendar, c.offset, make_utc(2026, 3, 1), make_utc(2026, 4, 1), &kind), c.text);
    EXPECT_EQ(kind, c.kind);
  }
}

TEST(RollPlanning, OverlapsAndOrder) {
  // Same start: file order; the second only fills time after the first's end.
  const RollCalendar same_start{"ES",
                                0,
                                {{"ES=H26", "2026-03-01", "2026-03-10", 0}, {"ES=M26", "2026-03-01", std::nullopt, 0}},
                                {}};
  // The cursor stands after 10 March once the first leg is placed, so ES=M26 starts on 11 March
  // instead of its listed 1 March.
  EXPECT_EQ(plan_segments(same_start, 0, make_utc(2026, 3, 1), make_utc(2026, 3, 20)),
            (std::vector<PlannedSegment>{{"ES=H26", make_utc(2026, 3, 1), day_end(2026, 3, 10)},
                                         {"ES=M26", make_utc(2026, 3, 11), std::nullopt}}));
  // Listed out of order, with a segment wholly before the cursor.
  const RollCalendar shuffled{"ES",
                              0,
                              {{"ES=M26", "2026-03-13", std::nullopt, 0},
                               {"ES=H26", "2025-12-12", "2026-03-20", 0},
                               {"ES=Z25", "2025-09-12", "2025-12-11", 0}},
                              {}};
  // Segments are taken by start date, not list order. ES=Z25 ended before the window and gives no
  // leg; ES=H26 holds until 20 March, which pushes ES=M26 from 13 to 21 March.
  EXPECT_EQ(plan_segments(shuffled, 0, make_utc(2026, 1, 1), make_utc(2026, 4, 1)),
            (std::vector<PlannedSegment>{{"ES=H26", make_utc(2026, 1, 1), day_end(2026, 3, 20)},
                                         {"ES=M26", make_utc(2026, 3, 21), std::nullopt}}));
  // Blanks around a date are allowed.
  const RollCalendar blanks{"ES", 0, {{"ES=M26", " 2026-03-13 ", std::nullopt, 0}}, {}};
  // The window opens on 1 March, so a start of 13 March can only come from the date read between
  // the blanks.
  EXPECT_EQ(plan_segments(blanks, 0, make_utc(2026, 3, 1), make_utc(2026, 4, 1)).front().start, make_utc(2026, 3, 13));
}

TEST(RollPlanning, DayStartAndContractMonthEnd) {
  EXPECT_EQ(day_start("ES", "2026-03-13"), make_utc(2026, 3, 13));
  EXPECT_EQ(day_start("ES", "\t2026-03-13 "), make_utc(2026, 3, 13));
  // Surrounding blanks are dropped, but anything else after the day is refused, even a valid time.
  EXPECT_THROW(day_start("ES", "2026-03-13T00:00:00Z"), RollPlanError);
  EXPECT_THROW(day_start("ES", "9999-01-01"), RollPlanError);  // no instant holds it

  struct Case {
    const char* contract;
    std::optional<UtcDateTime> end;
  };
  // The letter after "=" gives the month (F January, G February, H March, Z December) and the next
  // two characters are a number added to 2000. That number may carry a sign, so "-1" gives 1999
  // and "+5" gives 2005. A suffix from the dot on is ignored, and G24 ends on the 29th because
  // 2024 is a leap year. Lowercase letters, letters that are no month code, a second "=" and years
  // of one or three characters give nullopt.
  const Case cases[] = {
      {"ES=H26", day_end(2026, 3, 31)},     {"ES=Z26", day_end(2026, 12, 31)}, {"ES=G24", day_end(2024, 2, 29)},
      {"HSI=F26.HK", day_end(2026, 1, 31)}, {"ES=H-1", day_end(1999, 3, 31)},  {"ES=H+5", day_end(2005, 3, 31)},
      {"ES=h26", std::nullopt},             {"ESH26", std::nullopt},           {"ES=H2", std::nullopt},
      {"ES=H266", std::nullopt},            {"ES=A26", std::nullopt},          {"ES=H2x", std::nullopt},
      {"ES=H-x", std::nullopt},             {"ESFRONT", std::nullopt},         {"A=B=H26", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(contract_month_end(c.contract), c.end) << c.contract;
}

}  // namespace
}  // namespace zir
