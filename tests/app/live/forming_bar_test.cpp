// The forming daily bars: symbol keys, replay runs hidden from live
// lookups, last publish wins, clearing, and the merge into chart rows.
#include <gtest/gtest.h>

#include "app/live/forming_bar/forming_bar.h"

namespace quenlor::app {
namespace forming_bar_test {

using codec::JsonValue;

// Open 10, high 12, low 9 and volume 500 are fixed, and the merge tests spell these numbers out in
// their expected rows. Just the date and the close tell one bar from another.
FormingDailyBar bar(std::string date, double close) { return {std::move(date), 10, 12, 9, close, 500}; }

TEST(FormingBar, SymbolKeysAndClearing) {
  // Published and looked up in different spellings: spaces and letter case are ignored. The bars
  // outlive a single call and are shared by the tests in this process, so each test clears what it
  // publishes.
  publish_forming_bar("R", " msft", bar("20260105", 11));
  ASSERT_TRUE(lookup_live_forming_bar("MSFT").has_value());
  EXPECT_EQ(lookup_live_forming_bar("MSFT")->close, 11);
  publish_forming_bar("R", "MSFT", bar("20260101", 13));
  EXPECT_EQ(lookup_live_forming_bar("msft")->date, "20260101") << "the last publish wins, whatever its day";
  clear_forming_symbol("R", "Msft ");
  EXPECT_FALSE(lookup_live_forming_bar("MSFT").has_value());
  // Clearing a run that never published anything must pass quietly.
  clear_forming_run("unknown");
}

TEST(FormingBar, ReplayRunsAreHiddenFromLiveLookups) {
  // A replay id needs digits, and nothing else, after "-replay-" up to its end. An "x", an empty
  // tail or "1x" leaves it an ordinary run, visible to live lookups.
  const struct {
    const char* run_id;
    bool replay;
  } cases[] = {{"R-replay-17", true}, {"A-replay-1-replay-2", true}, {"R-replay-x", false},
               {"R-replay-", false},  {"R", false},                  {"R-replay-1x", false}};
  for (const auto& c : cases) EXPECT_EQ(is_replay_run_id(c.run_id), c.replay) << c.run_id;
  publish_forming_bar("R-replay-17", "AAPL", bar("20260105", 1));
  EXPECT_FALSE(lookup_live_forming_bar("AAPL").has_value());
  publish_forming_bar("R-replay-x", "AAPL", bar("20260105", 2));
  ASSERT_TRUE(lookup_live_forming_bar("AAPL").has_value());
  EXPECT_EQ(lookup_live_forming_bar("AAPL")->close, 2);
  clear_forming_run("R-replay-17");
  clear_forming_run("R-replay-x");
}

TEST(FormingBar, MergingIntoRows) {
  // The row without a date stands last on purpose: the merge must move it to the front, and the
  // new day then lands between the 2nd and the 6th, at index 2.
  std::vector<JsonValue> rows = {JsonValue::parse(R"({"Date":"20260102","Close":5,"SMA":4})"),
                                 JsonValue::parse(R"({"Date":"20260106","Close":7})"), JsonValue::parse("3")};
  FormingDailyBar today = bar("20260105", 6);
  // JSON has no infinity, so the high is written as null. The repeat merge below must still
  // recognise the row as identical despite that null.
  today.high = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(overlay_into_rows(rows, today));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], JsonValue::parse("3")) << "rows without a date sort first";
  EXPECT_EQ(rows[2].dump(),
            R"({"Date":"20260105","Open":10.0,"High":null,"Low":9.0,"Close":6.0,"Volume":500,"Forming":true})");
  EXPECT_FALSE(overlay_into_rows(rows, today)) << "an identical forming row changes nothing";
  today.close = 6.5;
  EXPECT_TRUE(overlay_into_rows(rows, today));
  EXPECT_EQ(rows[2]["Close"], 6.5);

  std::vector<JsonValue> existing = {JsonValue::parse(R"({"Date":"20260102","Close":5,"SMA":4})")};
  EXPECT_TRUE(overlay_into_rows(existing, bar("20260102", 8)));
  EXPECT_EQ(existing[0].dump(),
            R"({"Date":"20260102","Close":8.0,"SMA":4,"Open":10.0,"High":12.0,"Low":9.0,"Volume":500,"Forming":true})")
      << "members replaced in place, others kept";

  // With no bar published for the symbol, the rows stay as they are and the result is false.
  std::vector<JsonValue> untouched = {JsonValue::parse(R"({"Date":"20260102"})")};
  EXPECT_FALSE(overlay_payload_rows("NO-SUCH-SYMBOL", untouched));
  EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace forming_bar_test
}  // namespace quenlor::app
