// Finishing the exploration table: settings, sort, trim, rank, summary and
// free rows, automatic widths; on hand-written rows.
#include "zir/toolserver/tools/explore_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolserver_test_support.h"

namespace {

using namespace zir::toolserver;
using toolserver_testing::parse;

// A width of -1 leaves the width to be worked out by finish_explore_table; a width such as 3 is
// kept as given.
Json cell(const std::string& data, int width = -1) {
  Json c = Json::object();
  c["data"] = data;
  c["format"] = "1.2";
  c["width"] = width;
  return c;
}

// Ticker and Date are plain strings, while A and Price are cell objects. The optional settings
// travel inside the row under "__exploreMeta".
Json row(const std::string& ticker, const std::string& a, const std::string& b, const char* meta = nullptr) {
  Json r = Json::object();
  r["Ticker"] = ticker;
  r["Date"] = "2024/03/01";
  if (meta != nullptr) r["__exploreMeta"] = parse(meta);
  r["A"] = cell(a);
  r["Price"] = cell(b);
  return r;
}

std::vector<std::string> column(const std::vector<Json>& rows, const std::string& key) {
  std::vector<std::string> out;
  // Accepts both shapes a column can have: a cell object, read through its "data", or a bare
  // string.
  for (const Json& r : rows) out.push_back(r[key].is_object() ? r[key]["data"].get<std::string>() : r[key].get<std::string>());
  return out;
}

// sortColumns counts from 1 in columnOrder: 2 sorts by Price ascending, then -1 by A descending; 0
// and 7 name no column and change nothing. Prices compare as numbers, so 9 comes before 10, with
// the empty cell first and "abc" last. T1 precedes T5 because both cost 9 and "x" is above "v".
// The second row's own "-2" has no effect.
TEST(ExploreTable, SortsTrimsAndRanks) {
  std::vector<Json> rows = {
      row("T1", "x", "9", R"({"columnOrder":["A","Price"],"sortColumns":"2, -1, 0, 7","addRank":true})"),
      row("T2", "y", "10", R"({"sortColumns":"-2"})"),
      row("T3", "z", "abc"),
      row("T4", "w", ""),
      row("T5", "v", "9"),
  };
  finish_explore_table(rows);
  EXPECT_EQ(column(rows, "Ticker"), (std::vector<std::string>{"T4", "T1", "T5", "T2", "T3"}));
  EXPECT_EQ(column(rows, "Rank"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  for (const Json& r : rows) EXPECT_FALSE(r.contains("__exploreMeta"));

  // trimRows 0 removes both data rows before the extra rows are added, so the total has nothing to
  // sum and stays empty. Flags 3 is 1 + 2, total and average. The free text is split at line ends,
  // and the last newline adds no empty row.
  std::vector<Json> trimmed = {row("T1", "1", "2", R"({"columnOrder":["A","Price"],"trimRows":0,"addSummaryFlags":3,"addRows":"note\r\nsecond\n"})"),
                               row("T2", "3", "4")};
  finish_explore_table(trimmed);
  EXPECT_EQ(column(trimmed, "Ticker"), (std::vector<std::string>{"TOTAL", "AVERAGE", "", ""}));
  EXPECT_EQ(trimmed[0]["A"]["data"], "");
  EXPECT_EQ(trimmed[2]["Row"]["data"], "note");
  EXPECT_EQ(trimmed[3]["Row"]["data"], "second");
  EXPECT_EQ(trimmed[3]["Row"]["width"], 6);
}

// Cells that are not finite numbers are left out of the sum: A gives 1 + 3 = 4.0 without "x", and
// Price keeps 1234.5 without NaN and inf.
TEST(ExploreTable, SummaryRowsAndWidths) {
  std::vector<Json> rows = {
      row("T1", "1", "1234.50", R"({"columnOrder":["A","Price"],"addSummaryFormat":"1.1"})"),
      row("T2", "3", "NaN"),
      row("T3", "x", "inf"),
  };
  rows[0]["Fixed"] = cell("long text here", 3);
  finish_explore_table(rows);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3]["Ticker"], "*SUMMARY*");
  EXPECT_EQ(rows[3]["A"]["data"], "4.0");
  EXPECT_EQ(rows[3]["Price"]["data"], "1234.5");
  // The widest text decides: "1234.50" has 7 characters, the summary's "1234.5" has 6 and the name
  // has 5.
  EXPECT_EQ(rows[0]["Price"]["width"], 7);
  EXPECT_EQ(rows[0]["A"]["width"], 3);  // "4.0" is longer than the name
  EXPECT_EQ(rows[0]["Fixed"]["width"], 3);

  // Flags 60 is 4 + 8 + 16 + 32, one bit for each of the four rows. The "1" in addSummaryCols
  // selects Price, so this list counts from 0 where sortColumns counts from 1.
  std::vector<Json> counted = {row("T1", "a", "2", R"({"columnOrder":["A","Price"],"addSummaryFlags":60,"addSummaryCols":"1"})"),
                               row("T2", "b", "4")};
  finish_explore_table(counted);
  EXPECT_EQ(column(counted, "Ticker"), (std::vector<std::string>{"T1", "T2", "MIN", "MAX", "COUNT", "STDDEV"}));
  EXPECT_EQ(counted[4]["Price"]["data"], "2");
  EXPECT_EQ(counted[4]["A"]["data"], "");
  // The population deviation: 2 and 4 lie 1 away from their mean 3. Dividing by n - 1 would give
  // about 1.41.
  EXPECT_EQ(counted[5]["Price"]["data"], "1");
}

TEST(ExploreTable, RowsWithoutSettingsOnlyGetWidths) {
  std::vector<Json> rows = {row("T1", "1", "22"), row("T2", "333", "4")};
  const Json before = rows[1];
  finish_explore_table(rows);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["Ticker"], before["Ticker"]);
  EXPECT_EQ(rows[1]["A"]["width"], 3);
  // No price has more than 2 characters, so the 5 letters of the name set the width.
  EXPECT_EQ(rows[1]["Price"]["width"], 5);
}

}  // namespace
