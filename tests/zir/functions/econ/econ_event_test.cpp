// EconEvent over an in-memory release calendar: the windows around releases,
// its arguments, batches, failures of the calendar and the warning about a
// calendar that ends before the data.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include "../builtin_call_fixture.h"
#include "zir/functions/datetime/civil_time.h"
#include "zir/functions/econ/econ_event.h"

namespace zir::testing {
namespace {

using namespace econ_fns;
using std::chrono::year_month_day;

// 2024-03-12 12:30:00 UTC, a CPI release.
constexpr std::int64_t kRelease = 1710246600;
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kDay = 86400;

// Each request is recorded and then answered from the maps or refused, so a test can check both
// what the handler asked for and what it makes of a failure.
class MemoryCalendar final : public EconCalendarSource {
 public:
  std::map<std::string, SharedEconReleases> calendars;
  std::map<std::string, EconCalendarFailure::Kind> failing;
  bool crash = false;
  // Both logs are mutable because load and warn are const overrides that still have to record
  // their calls.
  mutable std::vector<std::vector<std::string>> loads;
  mutable std::vector<std::string> warnings;

  std::vector<SharedEconReleases> load(std::span<const std::string> series) const override {
    // The request is logged before anything can throw, so a load that fails still counts as a
    // load.
    loads.emplace_back(series.begin(), series.end());
    if (crash) throw std::runtime_error("index out of range");
    std::vector<SharedEconReleases> out;
    for (const std::string& name : series) {
      // Names are checked in request order and the first failing one ends the whole load, even if
      // earlier names were found. An entry in failing wins over a calendar of the same name.
      if (const auto failure = failing.find(name); failure != failing.end())
        throw EconCalendarFailure(failure->second, name, "HTTP 503 busy");
      const auto found = calendars.find(name);
      if (found == calendars.end()) throw EconCalendarFailure(EconCalendarFailure::Kind::Unavailable, name, "not returned by the data API");
      out.push_back(found->second);
    }
    return out;
  }
  void warn(std::string_view message) const override { warnings.emplace_back(message); }

  // Releases must be passed in ascending order, because the last date is taken from the final
  // element. A second add under the same name replaces the first.
  void add(const std::string& name, std::vector<std::int64_t> releases) {
    std::optional<year_month_day> last;
    // back() on an empty vector is undefined, so an empty calendar keeps last without a value; the
    // warning then prints "(empty)" in place of a date.
    if (!releases.empty())
      last = year_month_day(std::chrono::sys_days(std::chrono::days(civil::day_number(releases.back()))));
    calendars[name] = std::make_shared<const EconReleaseCalendar>(EconReleaseCalendar{name, std::move(releases), last});
  }
};

// The calendar source is set globally, not per call, so every test installs a fresh calendar and
// TearDown removes it again. Otherwise one test's releases and logs would reach the next.
class EconEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calendar_ = std::make_shared<MemoryCalendar>();
    calendar_->add("cpi", {kRelease - 30 * kDay, kRelease, kRelease + 30 * kDay});
    calendar_->add("nfp", {kRelease + 3 * kDay});
    set_econ_calendar_source(calendar_);
  }
  void TearDown() override { set_econ_calendar_source(nullptr); }

  std::vector<std::uint8_t> flags(std::vector<std::int64_t> bars, std::vector<Value> arguments) {
    HandlerCall call(bars_at(std::move(bars)));
    const Value result = call(handle_econ_event, arguments);
    const Array* array = result.get_if<Array>();
    // EXPECT is used because the ASSERT macros return without a value and need a void function.
    // When the result is no array, the empty vector returned below makes the caller's comparison
    // fail too, instead of dereferencing null.
    EXPECT_TRUE(array != nullptr && array->dtype() == DType::U8) << result.debug_string();
    if (array == nullptr) return {};
    const std::span<const std::uint8_t> values = array->values<std::uint8_t>();
    return {values.begin(), values.end()};
  }

  std::shared_ptr<MemoryCalendar> calendar_;
};

using Flags = std::vector<std::uint8_t>;

// The window is half open: a bar t is flagged when release - before <= t < release + after.
TEST_F(EconEventTest, FlagsTheBarsInsideTheWindowAroundEachRelease) {
  const std::int64_t r = kRelease;
  // Default window: from the release up to (not including) one minute after.
  EXPECT_EQ(flags({r - 1, r, r + 59, r + 60}, {Value("CPI")}), (Flags{0, 1, 1, 0}));
  // 30 minutes before, none after: up to but not including the release.
  EXPECT_EQ(flags({r - 1801, r - 1800, r - 1, r}, {Value("cpi"), Value(30), Value(0)}), (Flags{0, 1, 1, 0}));
  // With both sides 0 the window runs from r up to but not including r, so it is empty and even
  // the bar at the release stays 0.
  EXPECT_EQ(flags({r - 1, r, r + 1}, {Value("cpi"), Value(0), Value(0)}), (Flags{0, 0, 0}));
  // Half a minute is 30 seconds; a week is the widest window.
  EXPECT_EQ(flags({r - 31, r - 30}, {Value("cpi"), Value(0.5), Value(0)}), (Flags{0, 1}));
  // 10080 minutes are 604800 seconds, exactly 7 days, so the bar at the left edge is flagged and
  // the one a second earlier is not.
  EXPECT_EQ(flags({r - 7 * kDay, r - 7 * kDay - 1}, {Value("cpi"), Value(10080.0), Value(0)}), (Flags{1, 0}));
  // Every listed series counts; bars at 0 are no bars.
  EXPECT_EQ(flags({0, r, r + 3 * kDay, r + 2 * kDay}, {Value(" cpi , NFP ,, ")}), (Flags{0, 1, 1, 0}));
  // The bars go back in time here, and the first and last releases of the series are the ones
  // matched. The second bar is the final second of its one-minute window.
  EXPECT_EQ(flags({r + 30 * kDay, r - 30 * kDay + 59}, {Value("cpi")}), (Flags{1, 1}));
  // Daily bars stamped at midnight are flagged only when the window reaches
  // the stamp.
  const std::int64_t midnight = r - (r % kDay);
  // The release is at 12:30, 45000 seconds after midnight, so a window of one minute after it
  // reaches neither that midnight nor the next.
  EXPECT_EQ(flags({midnight, midnight + kDay}, {Value("cpi"), Value(0), Value(1)}), (Flags{0, 0}));
  // 12 * 60 + 30 is 750 minutes or 45000 seconds, which puts the start of the window exactly on
  // the midnight stamp.
  EXPECT_EQ(flags({midnight, midnight + kDay}, {Value("cpi"), Value(12 * 60 + 30), Value(0)}), (Flags{1, 0}));
}

// The result is compared with a plain search over every release for each bar, so a faster method
// inside event_window_flags cannot drift from the definition of the window.
TEST(EconEventFlags, AgreeWithEveryWindowCheckedOneByOne) {
  // Bar times rising, falling back (the next row of a batch) and jumping;
  // releases close together so that windows overlap.
  std::vector<std::int64_t> bars;
  // Rows step by 37, 48 and 59 seconds. Row 1 starts again at 1000 after row 0 has come near 5000,
  // and row 2 runs downwards from 5000 because of 6000 - t.
  for (std::int64_t row = 0; row < 3; ++row)
    for (std::int64_t t = 1000; t < 5000; t += 37 + row * 11) bars.push_back(row == 2 ? 6000 - t : t);
  bars.push_back(0);
  // The lists include a repeated release (1250 twice) and a calendar with no releases.
  const std::vector<SharedEconReleases> calendars = {
      std::make_shared<const EconReleaseCalendar>(EconReleaseCalendar{"a", {1200, 1250, 1250, 3000}, {}}),
      std::make_shared<const EconReleaseCalendar>(EconReleaseCalendar{"b", {900, 4100}, {}}),
      std::make_shared<const EconReleaseCalendar>(EconReleaseCalendar{"c", {}, {}})};
  // These widths are in seconds, unlike the minutes of the script function. With 0/60 the windows
  // of 1200 and 1250 overlap as [1200, 1260) and [1250, 1310); with 300/300 windows of different
  // calendars overlap as well.
  for (const auto& [before, after] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 60}, {120, 0}, {0, 0}, {300, 300}}) {
    const std::vector<std::uint8_t> flags = event_window_flags(bars, calendars, before, after);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      bool inside = false;
      for (const SharedEconReleases& calendar : calendars)
        for (const std::int64_t r : calendar->release_times)
          inside = inside || (bars[i] != 0 && r - before <= bars[i] && bars[i] < r + after);
      ASSERT_EQ(flags[i], inside ? 1 : 0) << "bar " << bars[i] << " window " << before << "/" << after;
    }
  }
}

// The flags come back row by row in the 2 by 3 shape of the batch. The second row starts before
// the first one ends, and the zeros that fill up the rows stay 0.
TEST_F(EconEventTest, KeepsTheShapeOfATickerBatch) {
  HandlerCall call(batch_at({{0, kRelease, kRelease + 60}, {kRelease - 60, kRelease + 30, 0}}));
  const Value result = call(handle_econ_event, {Value("cpi")});
  const Array& array = *result.get_if<Array>();
  EXPECT_EQ(array.shape(), (Shape{2, 3}));
  const std::span<const std::uint8_t> values = array.values<std::uint8_t>();
  EXPECT_EQ(Flags(values.begin(), values.end()), (Flags{0, 1, 0, 0, 1, 0}));
}

TEST_F(EconEventTest, LoadsEachSeriesOnceUnderItsLowerCaseName) {
  EXPECT_EQ(parse_series_list(" CPI, cpi ,Nfp,,  "), (std::vector<std::string>{"cpi", "nfp"}));
  EXPECT_TRUE(parse_series_list(" , ,").empty());
  // The flags themselves are ignored here; the call is made only for the load it leaves in the
  // log.
  flags({kRelease}, {Value("CPI,cpi")});
  ASSERT_EQ(calendar_->loads.size(), 1u);
  EXPECT_EQ(calendar_->loads[0], (std::vector<std::string>{"cpi"}));
}

TEST_F(EconEventTest, ChecksItsArgumentsBeforeTheBarsAndTheCalendar) {
  const std::string p = "Invalid arguments for function EconEvent: ";
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  // 10080.5 is just past the limit, and NaN is listed because it compares false with both bounds,
  // so a check for "too small or too large" would let it through.
  const Case cases[] = {
      {{}, p + "Expected (series, [minutesBefore], [minutesAfter])"},
      {{Value("cpi"), Value(1), Value(1), Value(1)}, p + "Expected (series, [minutesBefore], [minutesAfter])"},
      {{Value(1)}, p + "series must be a string such as \"FOMC\" or \"CPI,NFP\""},
      {{Value(" , ,")}, p + "series is empty"},
      {{Value("cpi"), Value("5")}, p + "minutesBefore must be a number of minutes"},
      {{Value("cpi"), Value(10080.5)}, p + "minutesBefore must be between 0 and 10080 minutes"},
      {{Value("cpi"), Value(-1)}, p + "minutesBefore must be between 0 and 10080 minutes"},
      {{Value("cpi"), Value(std::nan(""))}, p + "minutesBefore must be between 0 and 10080 minutes"},
      {{Value("cpi"), Value(0), Value(true)}, p + "minutesAfter must be a number of minutes"},
      {{Value("cpi"), Value(0), Value(1e9)}, p + "minutesAfter must be between 0 and 10080 minutes"},
  };
  HandlerCall no_bars;
  HandlerCall with_bars(bars_at({kRelease}));
  // Getting the same error with and without bars shows that the arguments are checked before the
  // bars are looked at.
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { return no_bars(handle_econ_event, c.arguments); }), c.error);
    EXPECT_EQ(error_text([&] { return with_bars(handle_econ_event, c.arguments); }), c.error);
  }
  EXPECT_EQ(error_text([&] { return no_bars(handle_econ_event, {Value("cpi")}); }),
            "Runtime error: No current ticker data");
  // Cutting 10080.5 down to 10080 would make it valid, so the error has to survive this call path
  // too.
  EXPECT_EQ(error_text([&] { return with_bars.protocol(handle_econ_event, {Value("cpi"), Value(10080.5)}); }),
            p + "minutesBefore must be between 0 and 10080 minutes")
      << "no retry narrows the window to a whole number of minutes";
  EXPECT_TRUE(calendar_->loads.empty()) << "nothing is loaded for a call that fails its checks";
}

TEST_F(EconEventTest, ReportsWhatTheCalendarCannotGive) {
  calendar_->failing["gdp"] = EconCalendarFailure::Kind::Unavailable;
  calendar_->failing["ppi"] = EconCalendarFailure::Kind::Malformed;
  HandlerCall call(bars_at({kRelease}));
  // One series that fails makes the whole call fail, although "cpi" could be loaded.
  EXPECT_EQ(error_text([&] { return call(handle_econ_event, {Value("cpi,gdp")}); }),
            "Runtime error: EconEvent: release dates for 'gdp' are unavailable: HTTP 503 busy");
  EXPECT_EQ(error_text([&] { return call(handle_econ_event, {Value("ppi")}); }),
            "Runtime error: EconEvent: release dates for 'ppi' are malformed: HTTP 503 busy");
  // The crash is a plain runtime_error, not an EconCalendarFailure, so the message is a general
  // one and the text "index out of range" does not appear in it.
  calendar_->crash = true;
  EXPECT_EQ(error_text([&] { return call(handle_econ_event, {Value("cpi")}); }),
            "Runtime error: EconEvent: calendar loader panicked");
  // The same HandlerCall now fails differently, which shows that the source is looked up at each
  // call.
  set_econ_calendar_source(nullptr);
  EXPECT_EQ(error_text([&] { return call(handle_econ_event, {Value("cpi")}); }),
            "Runtime error: EconEvent: no economic release calendar is available");
}

TEST_F(EconEventTest, WarnsOncePerSeriesWhenTheCalendarEndsLongBeforeTheData) {
  // The last release of "late60" lies 60 days before the last bar's date,
  // that of "late61" 61 days.
  const std::int64_t last_bar = civil::days_from_civil(2024, 6, 30) * kDay + 15 * 3600;
  // The two series lie on either side of the limit only when dates are compared. Up to the last
  // bar at 15:00 this one is 60 days and 14 hours old and "late61" 60 days and 16 hours, so whole
  // elapsed days would be 60 for both.
  calendar_->add("late60", {civil::days_from_civil(2024, 5, 1) * kDay + 3600});
  calendar_->add("late61", {civil::days_from_civil(2024, 4, 30) * kDay + 23 * 3600});
  calendar_->add("nodates", {});
  // The trailing 0 must not be taken for the end of the data; the expected warning still names
  // 2024-06-30.
  HandlerCall call(bars_at({last_bar - kDay, last_bar, 0}));
  EXPECT_EQ(flags({last_bar}, {Value("nodates")}), (Flags{0})) << "a series without dates flags nothing";
  call(handle_econ_event, {Value("late60,late61")});
  EXPECT_EQ(calendar_->warnings,
            (std::vector<std::string>{
                "EconEvent: 'nodates' release dates end (empty) but the data runs to 2024-06-30; later events are not "
                "flagged",
                "EconEvent: 'late61' release dates end 2024-04-30 but the data runs to 2024-06-30; later events are "
                "not flagged"}));
  // Never twice for one series in a process, whatever run asks.
  HandlerCall another_run(bars_at({last_bar + kDay}));
  // The data now runs a day further and the call is a new one, yet both series have already
  // warned, so the count stays at 2.
  another_run(handle_econ_event, {Value("late61, nodates")});
  EXPECT_EQ(calendar_->warnings.size(), 2u);
  // Bars all empty: nothing to compare with.
  const SharedEconReleases quiet = calendar_->calendars["late60"];
  // "late60" has not warned so far, so the empty result does not come from the once-per-series
  // rule.
  EXPECT_TRUE(warn_if_calendar_ends_early(*calendar_, std::span(&quiet, 1), std::vector<std::int64_t>{0, 0}).empty());
}

TEST_F(EconEventTest, RunsEndToEndWithTheShippedBuiltins) {
  // Five minutes are 300 seconds on each side: the bar 600 seconds before the release is outside,
  // those 60 before and 240 after are inside.
  const ScriptOutcome outcome = run_with_builtins("e = EconEvent(\"CPI\", 5, 5);",
                                                  bars_at({kRelease - 600, kRelease - 60, kRelease + 240}));
  ASSERT_TRUE(outcome.ok()) << outcome.error->text();
  EXPECT_EQ(variable(outcome, "e"), "Array(Array[u8; [3]](0, 1, 1))");
}

}  // namespace
}  // namespace zir::testing
