// The exploration's table as the view receives it, from engine rows: its
// columns, the cells of rows that differ from the first, the history rows
// merged in, and the indicators' listing of a small library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/charts/explore_command.h"
#include "app/charts/indicator_info.h"
#include "app/charts/payload_records.h"
#include "zir/runs/explore_table.h"

namespace quenlor::app {
namespace explore_table_test {

using codec::JsonValue;

// Parses a fixture; text that is not valid JSON throws and fails the test at once.
JsonValue j(const char* text) { return JsonValue::parse(text); }

// Only the data varies between cells. The fixed format and width give each expected cell the same
// ending, and the optional members left unset here do not appear in the written text.
zir::ExploreCell cell(std::string data) {
  zir::ExploreCell c;
  c.data = std::move(data);
  c.format = "1.2";
  c.width = 6;
  return c;
}

// The cells stay a list of pairs and not a map, so a row can hold its cells in any order and even
// two of one name, which the tests below need.
zir::ExploreRow row(std::string ticker, std::string date, std::vector<std::pair<std::string, zir::ExploreCell>> cells) {
  zir::ExploreRow r;
  r.ticker = std::move(ticker);
  r.date = std::move(date);
  r.cells = std::move(cells);
  return r;
}

TEST(ExploreTable, ColumnsAreTheFirstRowsMembersInByteOrder) {
  const std::vector<zir::ExploreRow> rows = {
      row("AAA", "2024/05/02", {{"zeta", cell("1")}, {"Close", cell("2")}, {"beta", cell("3")}}),
      row("BBB", "2024/05/02", {{"Close", cell("4")}, {"Other", cell("5")}}),
  };
  // The columns are the first row's cells plus Date and Ticker. Byte order puts capitals before
  // small letters, so Ticker comes before beta, and Other, found only in the second row, gives no
  // column.
  const std::vector<std::string> columns = explore_columns(rows);
  EXPECT_EQ(columns, (std::vector<std::string>{"Close", "Date", "Ticker", "beta", "zeta"}));
  const JsonValue table = JsonValue::parse(explore_table_text(rows, columns));
  EXPECT_EQ(table["colnames"], j(R"(["Close","Date","Ticker","beta","zeta"])"));
  EXPECT_EQ(table["coltypes"], JsonValue::array());
  // The dumped text is compared, which also fixes the order of the members within a row.
  EXPECT_EQ(table["data"][0].dump(),
            R"({"Close":{"data":"2","format":"1.2","width":6},"Date":"2024/05/02","Ticker":"AAA",)"
            R"("beta":{"data":"3","format":"1.2","width":6},"zeta":{"data":"1","format":"1.2","width":6}})");
  EXPECT_EQ(table["data"][1].dump(),
            R"({"Close":{"data":"4","format":"1.2","width":6},"Date":"2024/05/02","Ticker":"BBB",)"
            R"("beta":null,"zeta":null})")
      << "missing cells are null, cells that are no column are dropped";
}

TEST(ExploreTable, ALaterCellOfOneNameWinsAsInTheRowsObject) {
  const std::vector<zir::ExploreRow> rows = {
      row("AAA", "2024/05/02", {{"v", cell("first")}, {"Date", cell("own")}, {"v", cell("last")}})};
  // A name that occurs twice still gives one column, and a cell called Date shares the column of
  // the row's own date.
  const std::vector<std::string> columns = explore_columns(rows);
  EXPECT_EQ(columns, (std::vector<std::string>{"Date", "Ticker", "v"}));
  const JsonValue table = JsonValue::parse(explore_table_text(rows, columns));
  EXPECT_EQ(table["data"][0]["v"]["data"], "last");
  // The cell replaces the row's date string, so the member is an object here and not plain text.
  EXPECT_EQ(table["data"][0]["Date"]["data"], "own");
  // The engine's own JSON table, read as a value, says the same.
  const JsonValue engine = JsonValue::parse(zir::explore_table_json(rows));
  EXPECT_EQ(engine[0]["v"], table["data"][0]["v"]);
  EXPECT_EQ(engine[0]["Date"], table["data"][0]["Date"]);
}

TEST(ExploreTable, NoRowsNoColumns) {
  EXPECT_TRUE(explore_columns({}).empty());
  // An empty exploration still writes all three members, each as an empty list.
  EXPECT_EQ(explore_table_text({}, {}), R"({"colnames":[],"coltypes":[],"data":[]})");
  EXPECT_EQ(explore_table_text_with_history({}, {}, {j(R"({"Date":"2024/01/01"})")}),
            R"({"colnames":[],"coltypes":[],"data":[]})")
      << "without columns a history row has nothing to give";
}

TEST(ExploreTable, HistoryRowsJoinInTheSameFormAndOrder) {
  zir::ExploreCell rich = cell("0.1");
  rich.color = "#ff0000";
  // Numbers with an exponent or with many digits are where two ways of writing could differ; the
  // comparison of the explored rows further down would show it.
  rich.chart_config = zir::ChartConfig{2, 0.25, 1e21};
  rich.barchart = 3.3333333333333335;
  const std::vector<zir::ExploreRow> rows = {
      row("AAA", "2024/05/02", {{"Close", rich}}),
      row("BBB", "2024/05/02", {{"Close", cell("1e-7")}}),
  };
  const std::vector<std::string> columns = explore_columns(rows);
  const std::string plain = explore_table_text(rows, columns);
  // With no history the text is the same byte for byte.
  EXPECT_EQ(explore_table_text_with_history(rows, columns, {}), plain);

  // Of the four history rows two join. The second is dropped because an explored row already has
  // its date and ticker, and the third because its date is empty. The first loses Note, which is
  // no column.
  const std::string merged = explore_table_text_with_history(
      rows, columns,
      {j(R"({"Date":"2024/05/01","Ticker":"AAA","Close":{"data":"9"},"Note":"x"})"),
       j(R"({"Date":"2024/05/02","Ticker":"AAA","Close":{"data":"stale"}})"), j(R"({"Date":"","Ticker":"CCC"})"),
       j(R"({"Date":{"data":"2024/05/03"},"Ticker":"ZZZ"})")});
  // The explored rows are written alike on both paths.
  const std::string data_of_plain = plain.substr(plain.find("\"data\":[") + 8);
  // Cuts the closing bracket and brace, so that only the explored rows remain, separated by
  // commas. They must appear unchanged inside the merged text, next to each other.
  const std::string explored_rows = data_of_plain.substr(0, data_of_plain.size() - 2);
  EXPECT_NE(merged.find(explored_rows), std::string::npos) << merged << "\n" << plain;
  const JsonValue table = JsonValue::parse(merged);
  ASSERT_EQ(table["data"].size(), 4u);
  // The newest date comes first, and a date given as a cell is ordered by its data. The missing
  // Close becomes null, as for explored rows.
  EXPECT_EQ(table["data"][0], j(R"({"Close":null,"Date":{"data":"2024/05/03"},"Ticker":"ZZZ"})"));
  EXPECT_EQ(table["data"][1]["Ticker"], "AAA");
  // The two rows of 2024/05/02 keep the order in which they were explored.
  EXPECT_EQ(table["data"][2]["Ticker"], "BBB");
  EXPECT_EQ(table["data"][3], j(R"({"Close":{"data":"9"},"Date":"2024/05/01","Ticker":"AAA"})"));
}

TEST(ExploreTable, TheDashboardNamesItsTable) {
  // Title, datasource and grid key all carry the runtime id, so dashboards of different runs do
  // not share names.
  const DashboardData dashboard = explorer_dashboard("rt-1");
  EXPECT_EQ(dashboard.config.dashboard_title, "Explorer Dashboard: rt-1");
  ASSERT_EQ(dashboard.chart_data.size(), 1u);
  EXPECT_EQ(dashboard.chart_data[0].form_data.datasource, "ds-rt-1-explore");
  EXPECT_EQ(dashboard.chart_data[0].form_data.all_columns, std::vector<std::string>{});
  // find gives a pointer into the map, null when the key is absent.
  EXPECT_NE(dashboard.config.position_data.find("pos-explorer-rt-1-1"), nullptr);
}

TEST(IndicatorInfo, ScriptsThatDoNotParseStayListedWithoutParameters) {
  // Three cases: a script that does not parse, one that declares a parameter, and one that parses
  // and declares none. The second group has no name.
  const std::vector<IndicatorSources> sources = {
      {"Bands_And_More", {{"Broken", "x = ;"}, {"Fine", "len = Param(\"Length\", 10, 1, 100, 1);\nPlot(MA(C, len), \"ma\", 1, 1);"}}},
      {"", {{"Loose", "x = 1;"}}},
  };
  const IndicatorInfo info = indicator_info_of(sources);
  ASSERT_EQ(info.groups.size(), 2u);
  // Underscores in a group's name become spaces in its title.
  EXPECT_EQ(info.groups[0].title, "Bands And More");
  EXPECT_EQ(info.groups[0].data, (std::vector<std::string>{"Broken", "Fine"}));
  EXPECT_EQ(info.groups[1].title, "");
  // The broken script is listed in its group but has no entry in either map.
  EXPECT_EQ(info.params.find("Broken"), nullptr);
  EXPECT_EQ(info.param_values.find("Broken"), nullptr);
  // Checked with ASSERT because the following lines dereference the pointer.
  ASSERT_NE(info.params.find("Fine"), nullptr);
  ASSERT_EQ(info.params.find("Fine")->size(), 1u);
  EXPECT_EQ(info.params.find("Fine")->at(0).name, "Length");
  const JsonValue written = JsonValue::parse(indicator_info_json_text(info));
  EXPECT_EQ(written["param_values"]["Fine"].size(), 1u) << written.dump();
  // An empty list is different from a missing entry: Loose was read, while Broken could not be.
  EXPECT_EQ(written["params"]["Loose"], JsonValue::array()) << "parsed, nothing declared";
}

}  // namespace explore_table_test
}  // namespace quenlor::app
