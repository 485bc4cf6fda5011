// Finishing an exploration table on hand-written rows: settings, sort,
// trim, rank, summary rows, free rows and automatic widths.
#include <gtest/gtest.h>

#include "zir/runs/explore_table.h"

namespace zir {
namespace {

// A width of -1 asks for an automatic width, which finish_explore_table fills in; any other width
// used here is kept as given.
ExploreCell cell(std::string data, std::int64_t width = -1, std::string format = "1.2") {
  ExploreCell c;
  c.data = std::move(data);
  c.format = std::move(format);
  c.width = width;
  return c;
}

// The ticker serves as the row's name in the expected orders, and the date is the same everywhere,
// so it can't affect a sort.
ExploreRow row(std::string ticker, std::vector<std::pair<std::string, ExploreCell>> cells) {
  ExploreRow r;
  r.ticker = std::move(ticker);
  r.date = "2024/03/15";
  r.cells = std::move(cells);
  return r;
}

// The column order also gives the numbers that sort_columns uses, counted from 1: with {"Name",
// "Value"}, 2 is Value.
ExploreSettings order(std::vector<std::string> names) {
  ExploreSettings settings;
  settings.column_order = std::move(names);
  return settings;
}

std::vector<std::string> tickers(const std::vector<ExploreRow>& rows) {
  std::vector<std::string> out;
  for (const ExploreRow& r : rows) out.push_back(r.ticker);
  return out;
}

TEST(ExploreTable, SortsBySecondColumnNumericallyThenFirstByBytesDescending) {
  std::vector<ExploreRow> rows = {
      row("A", {{"Name", cell("b")}, {"Value", cell("10")}}), row("B", {{"Name", cell("a")}, {"Value", cell("9")}}),
      row("C", {{"Name", cell("c")}, {"Value", cell("abc")}}), row("D", {{"Name", cell("z")}, {"Value", cell("")}}),
      row("E", {{"Name", cell("d")}, {"Value", cell("10")}}),
  };
  rows[0].settings = order({"Name", "Value"});
  // The spaces are ignored, 2 sorts ascending by Value and -1 then descending by Name. 0, 7 and x
  // name no column and change nothing. A and E tie at 10, so "d" puts E before A's "b".
  rows[0].settings->sort_columns = " 2, -1 ,0, 7,x";
  finish_explore_table(rows);
  // "" before numbers and text; 9 < 10 as numbers; "abc" after "9" by bytes;
  // the two 10s by the first column descending.
  EXPECT_EQ(tickers(rows), (std::vector<std::string>{"D", "B", "E", "A", "C"}));
  // The settings are used up by the call: no row carries them afterwards, not even the first.
  for (const ExploreRow& r : rows) EXPECT_FALSE(r.settings.has_value());
}

TEST(ExploreTable, NaNRowsGoLastAndLeaveTheOtherRowsSorted) {
  // A ticker without a value (its column reads NaN) must not split the
  // table into separately sorted pieces, whichever the direction.
  const char* values[] = {"5", "4", "NaN", "3", "2", "1", "0", "9", "8"};
  struct Case {
    const char* sort;
    std::vector<std::string> data;  // "V" of every row, in order
  };
  // The descending result is not the ascending one reversed: NaN stays at the end in both. A
  // comparison that treats NaN as equal to every number is no valid ordering for a sort, since 5
  // and 3 would both equal NaN but not each other.
  const Case cases[] = {
      {"1", {"0", "1", "2", "3", "4", "5", "8", "9", "NaN"}},
      {"-1", {"9", "8", "5", "4", "3", "2", "1", "0", "NaN"}},
  };
  for (const Case& c : cases) {
    std::vector<ExploreRow> rows;
    // The value doubles as the ticker, so the list of tickers shows the sorted values directly.
    for (const char* v : values) rows.push_back(row(v, {{"V", cell(v)}}));
    rows[0].settings = order({"V"});
    rows[0].settings->sort_columns = c.sort;
    finish_explore_table(rows);
    EXPECT_EQ(tickers(rows), c.data) << c.sort;
  }
  // Two NaN rows keep their order and fall through to the next column.
  std::vector<ExploreRow> rows = {row("A", {{"V", cell("NaN")}, {"W", cell("2")}}),
                                  row("B", {{"V", cell("1")}, {"W", cell("9")}}),
                                  row("C", {{"V", cell("nan")}, {"W", cell("1")}})};
  // Both spellings, "NaN" and "nan", count as NaN. B comes first although its W of 9 is the
  // largest, and the tie between A and C is settled by W: 1 before 2.
  rows[0].settings = order({"V", "W"});
  rows[0].settings->sort_columns = "1,2";
  finish_explore_table(rows);
  EXPECT_EQ(tickers(rows), (std::vector<std::string>{"B", "C", "A"}));
}

TEST(ExploreTable, OnlyTheFirstSettingsCountAndRowsWithoutSettingsOnlyGetWidths) {
  std::vector<ExploreRow> rows = {row("A", {{"Price", cell("123.456")}, {"Symbol", cell("AB")}, {"Fixed", cell("1", 12)}}),
                                  row("B", {{"Price", cell("1.5")}, {"Symbol", cell("ABC")}, {"Fixed", cell("2", 12)}})};
  // Copied before any settings are added, so this table shows what happens without them: the order
  // stays and only widths are filled in.
  std::vector<ExploreRow> plain = rows;
  finish_explore_table(plain);
  EXPECT_EQ(tickers(plain), (std::vector<std::string>{"A", "B"}));
  // "123.456" has 7 characters, more than the name "Price" with 5. The width belongs to the
  // column, so the row with "1.5" would get 7 as well.
  EXPECT_EQ(plain[0].cell("Price")->width, 7);
  EXPECT_EQ(plain[1].cell("Symbol")->width, 6);  // the name is longer than any text
  // A width given by the script is not recomputed, though "Fixed" and its data would need only 5.
  EXPECT_EQ(plain[1].cell("Fixed")->width, 12);

  rows[1].settings = order({"Price"});
  rows[1].settings->sort_columns = "1";
  std::vector<ExploreRow> later = rows;
  // Row B still asks for a sort that would put 1.5 before 123.456. Row A's settings come first and
  // have no sort, so B's are ignored instead of being merged in.
  later[0].settings = order({"Price"});  // the first settings: no sort
  finish_explore_table(later);
  EXPECT_EQ(tickers(later), (std::vector<std::string>{"A", "B"}));
}

TEST(ExploreTable, TrimRankSummaryAndFreeRows) {
  auto base = [] {
    // X has two finite numbers, 1 and 3, and an infinity that the summaries leave out. Y has no
    // usable number at all.
    std::vector<ExploreRow> rows = {row("A", {{"X", cell("1")}, {"Y", cell("n/a")}}),
                                    row("B", {{"X", cell("3")}, {"Y", cell("NaN")}}),
                                    row("C", {{"X", cell("inf")}, {"Y", cell("x")}})};
    rows[0].settings = order({"X", "Y"});
    return rows;
  };
  struct Case {
    const char* name;
    std::optional<std::int64_t> trim;
    std::optional<std::int64_t> flags;
    std::optional<std::string> format;
    std::optional<std::string> free_rows;
    std::vector<std::string> labels;
    std::vector<std::string> x_data;  // "X" of every row, in order
  };
  // The flags are bits: 1 total, 2 average, 4 min, 8 max, 16 count, 32 standard deviation. A total
  // on its own is labelled *SUMMARY*, and a format without flags also asks for it. The deviation
  // of 1 and 3 around their mean 2 is 1, so it divides by the count of 2, not by 1. Trimming comes
  // before the summary, which is why COUNT finds nothing after a trim to 0.
  const Case cases[] = {
      {"one flag", std::nullopt, 1, std::nullopt, std::nullopt, {"A", "B", "C", "*SUMMARY*"}, {"1", "3", "inf", "4"}},
      {"total and average", std::nullopt, 3, std::string("1.1"), std::nullopt,
       {"A", "B", "C", "TOTAL", "AVERAGE"}, {"1", "3", "inf", "4.0", "2.0"}},
      {"format alone", std::nullopt, 0, std::string("1.2"), std::nullopt, {"A", "B", "C", "*SUMMARY*"},
       {"1", "3", "inf", "4.00"}},
      {"min max count stddev", std::nullopt, 4 | 8 | 16 | 32, std::nullopt, std::nullopt,
       {"A", "B", "C", "MIN", "MAX", "COUNT", "STDDEV"}, {"1", "3", "inf", "1", "3", "2", "1"}},
      {"trim to none", 0, 16, std::nullopt, std::string("first\r\nsecond\n"), {"COUNT", "", ""}, {""}},
  };
  for (const Case& c : cases) {
    std::vector<ExploreRow> rows = base();
    rows[0].settings->trim_rows = c.trim;
    rows[0].settings->add_summary_flags = c.flags;
    rows[0].settings->add_summary_format = c.format;
    rows[0].settings->add_rows = c.free_rows;
    rows[0].settings->add_rank = true;
    finish_explore_table(rows);
    EXPECT_EQ(tickers(rows), c.labels) << c.name;
    std::vector<std::string> x;
    for (const ExploreRow& r : rows) {
      // Free rows have no X cell and are skipped, so "trim to none" gives one value for three
      // rows.
      if (const ExploreCell* found = r.cell("X")) x.push_back(found->data);
    }
    EXPECT_EQ(x, c.x_data) << c.name;
    for (const ExploreRow& r : rows) {
      // Only the data rows have one-letter tickers: summary labels are longer and free rows have
      // an empty one. Summary and free rows must not get a rank.
      const bool data_row = r.ticker.size() == 1;
      EXPECT_EQ(r.cell("Rank") != nullptr, data_row) << c.name << " " << r.ticker;
    }
  }
  // COUNT of a column without numbers is empty, not 0; free rows carry their line.
  std::vector<ExploreRow> rows = base();
  rows[0].settings->add_summary_flags = 16;
  rows[0].settings->add_rows = "first\r\nsecond\n";
  rows[0].settings->add_rank = true;
  finish_explore_table(rows);
  // Three data rows, one COUNT row and two free rows. The line break at the end of the text adds
  // no empty seventh row.
  ASSERT_EQ(rows.size(), 6U);
  EXPECT_EQ(rows[3].cell("Y")->data, "");
  EXPECT_EQ(rows[0].cell("Rank")->data, "1");
  EXPECT_EQ(rows[2].cell("Rank")->data, "3");
  EXPECT_EQ(rows[4].cell("Row")->data, "first");
  EXPECT_EQ(rows[5].cell("Row")->data, "second");
  // "second" has 6 characters, the name "Row" only 3. A leftover carriage return would make
  // "first" differ from the expected text above.
  EXPECT_EQ(rows[5].cell("Row")->width, 6);
  EXPECT_EQ(rows[5].cell("Row")->format, "TEXT");
}

TEST(ExploreTable, ChartCellsAreAsWideAsTheirWidestElement) {
  std::vector<ExploreRow> rows = {row("A", {{"C", cell("[\"1.25\",\"100.50\"]", -1, "CHART|1|1.2")}}),
                                  row("B", {{"C", cell("[]", -1, "CHART|1")}})};
  finish_explore_table(rows);
  // The widest element is 100.50 with 6 characters; the brackets, quotes and commas of the JSON
  // text don't count. Row B's empty chart gets the same 6 because the width is the column's.
  EXPECT_EQ(rows[0].cell("C")->width, 6);
  EXPECT_EQ(rows[1].cell("C")->width, 6);
}

TEST(ExploreTable, JsonFormOfCells) {
  ExploreRow r = row("AAA", {{"C", cell("1.00", 4)}});
  ExploreCell& c = r.cells[0].second;
  c.color = "#0000ff";
  // The empty optional in the middle is left out of the JSON, while the 0.0 is written as
  // maxRange: zero is a value, not an absence.
  c.chart_config = ChartConfig{0, std::nullopt, 0.0};
  c.barchart = 2.5;
  // The row goes to the JSON form without being finished first, so the width of 4 is the one given
  // above.
  EXPECT_EQ(explore_table_json({r}),
            "[{\"Ticker\":\"AAA\",\"Date\":\"2024/03/15\",\"C\":{\"data\":\"1.00\",\"format\":\"1.2\",\"width\":4,"
            "\"color\":\"#0000ff\",\"chartConfig\":{\"type\":0,\"maxRange\":0.0},\"barchart\":2.5}}]");
}

}  // namespace
}  // namespace zir
