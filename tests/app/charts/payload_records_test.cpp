// The dashboard payloads as the web view reads them: every member written,
// nulls included, in declared and insertion order.

#include <gtest/gtest.h>

#include "app/charts/payload_records.h"
#include "app/charts/strategy_dashboard.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

TEST(PayloadRecords, ConfigWithoutDescriptionOrMetadataWritesNulls) {
    DashboardData dashboard;
    dashboard.config.id = "d";
    dashboard.config.dashboard_title = "T";
    // The unset members are written as null and the empty collections as {} and [], so the view
    // finds each key without testing for it.
    EXPECT_EQ(dashboard_json_text(dashboard),
              R"({"config":{"id":"d","dashboard_title":"T","description":null,"position_data":{},"metadata":null},)"
              R"("chart_data":[],"dataset_data":[]})");
    // The text and the value come from two separate calls that have to agree, down to the order of
    // the members.
    EXPECT_EQ(dashboard_json_value(dashboard).dump(), dashboard_json_text(dashboard));
    // The same comparison again with a chart in the list, so that the nested form data is covered
    // too.
    dashboard.chart_data.push_back({"c", "C", create_line_chart("ds", {"m"}, "x")});
    EXPECT_EQ(codec::to_json_text(dashboard_json_value(dashboard)), dashboard_json_text(dashboard));
}

TEST(PayloadRecords, StandardChartsWriteEveryMember) {
    const JsonValue bar = codec::to_json_value(create_bar_chart("ds", {"m"}, {"g"}));
    // The number of members does not depend on the chart type's needs: what a bar chart leaves
    // unset is still written.
    ASSERT_EQ(bar.size(), 20u);
    int nulls = 0;
    // is_null adds 1 or 0. With 14 nulls among 20 members, 6 carry a value, two of which are
    // checked by name below.
    for (const auto& [key, value] : bar.items()) nulls += value.is_null();
    EXPECT_EQ(nulls, 14);
    EXPECT_EQ(bar["color_scheme"], "supersetColors");
    EXPECT_EQ(bar["show_legend"], true);

    const std::string table = codec::to_json_text(create_table_chart("ds", {"a"}));
    // The comma inside the pattern ends the number, so a page length of 200 would not match.
    EXPECT_NE(table.find(R"("page_length":20,)"), std::string::npos);
    EXPECT_NE(table.find(R"("opacity":null)"), std::string::npos);

    const std::string line = codec::to_json_text(create_line_chart("ds", {"m"}, "x"));
    // Unlike the table, a line chart sets an opacity. The comma after it rules out trailing
    // digits, such as those of a float widened to double.
    EXPECT_NE(line.find(R"("opacity":0.2,)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("y_axis_format":"~s")"), std::string::npos);
}

// The view reads the groups in order, each indicator's declared parameters
// and their current values under the same key, both maps in the order the
// indicators were added (a later value for a key replaces, keeping its place).
TEST(PayloadRecords, IndicatorInfoWritesGroupsParamsAndValuesInOrder) {
    IndicatorInfo info;
    EXPECT_EQ(indicator_info_json_text(info), R"({"groups":[],"params":{},"param_values":{}})");

    info.groups.push_back({"Oscillators", {"RSI14", "MACD"}});
    // The four numbers are minimum, maximum, step and default, as the expected text shows. This
    // parameter has a section and no description, the next one the reverse, so both members are
    // seen empty and filled.
    zir::ParamConfig length{"Length", zir::ParamType{zir::ParamType::Integer{1, 200, 1, 14}}, std::nullopt,
                            std::string("RSI")};
    zir::ParamConfig source{"Source", zir::ParamType{zir::ParamType::String{"close"}}, std::string("price"),
                            std::nullopt};
    info.params.insert_or_assign("RSI14", {length, source});
    // An indicator without parameters keeps its key, with an empty list.
    info.params.insert_or_assign("MACD", {});
    InsertionMap<zir::ParamValue> rsi;
    rsi.insert_or_assign("Length", zir::ParamValue{zir::ParamValue::Integer{21}});
    rsi.insert_or_assign("Weight", zir::ParamValue{zir::ParamValue::Number{0.5}});
    // MACD goes in first and empty, to claim the first place in this map. In params RSI14 comes
    // first, so the two maps are written in different orders.
    info.param_values.insert_or_assign("MACD", {});
    // The map keeps a copy: the change to rsi on the next line does not reach RSI14, which is
    // still written with 21.
    info.param_values.insert_or_assign("RSI14", rsi);
    // Length is replaced and keeps its place before Weight.
    rsi.insert_or_assign("Length", zir::ParamValue{zir::ParamValue::Integer{7}});
    // Filling MACD now does not move it behind RSI14.
    info.param_values.insert_or_assign("MACD", rsi);

    EXPECT_EQ(indicator_info_json_text(info),
              R"({"groups":[{"title":"Oscillators","data":["RSI14","MACD"]}],)"
              R"("params":{"RSI14":[)"
              R"({"name":"Length","param_type":{"Integer":{"min":1,"max":200,"step":1,"default":14}},)"
              R"("description":null,"section":"RSI"},)"
              R"({"name":"Source","param_type":{"String":{"default":"close"}},"description":"price","section":null}],)"
              R"("MACD":[]},)"
              R"("param_values":{"MACD":{"Length":{"Integer":7},"Weight":{"Number":0.5}},)"
              R"("RSI14":{"Length":{"Integer":21},"Weight":{"Number":0.5}}}})");
}

TEST(PortfolioRecords, TradeEventLeavesEmptyOptionalsOut) {
    // Both optional values are empty and the position is not open, so the list of keys below has
    // neither profit nor isOpen.
    TradeEventJson event{"p1:open", "AAPL", "2024-01-02", "Buy", 10.5, 2, 0, {}, {}, false, "p1", "open"};
    const JsonValue value = codec::to_json_value(event);
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    // Members are left out here instead of written as null, as the dashboard records do.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "symbol", "ts", "side", "price", "qty", "commission",
                                              "positionId", "scaleType"}));
    // Once set, both members appear in their declared place, between commission and positionId,
    // and not at the end.
    event.is_open = true;
    event.profit = 3;
    EXPECT_EQ(codec::to_json_text(event),
              R"({"id":"p1:open","symbol":"AAPL","ts":"2024-01-02","side":"Buy","price":10.5,"qty":2.0,)"
              R"("commission":0.0,"profit":3.0,"isOpen":true,"positionId":"p1","scaleType":"open"})");
}

TEST(PortfolioRecords, PositionDataAndNonFiniteEquity) {
    // The initializer follows the declared order: id, type, meta, row, column, width, height.
    PositionData item{"pos-c", "CHART", {"c", "Chart"}, 1, 1, 12, 3};
    EXPECT_EQ(codec::to_json_text(item),
              R"({"id":"pos-c","type":"CHART","meta":{"chart_id":"c","slice_name":"Chart"},)"
              R"("row":1,"column":1,"width":12,"height":3})");
    EXPECT_EQ(codec::to_json_value(item).dump(), codec::to_json_text(item));

    PortfolioTimeseriesJson series;
    series.dates = {"2024-01-02T00:00:00Z"};
    // JSON has no form for NaN. It is written as null, so the list keeps one entry per date.
    series.equity_total = {std::nan("")};
    const std::string text = codec::to_json_text(series);
    EXPECT_NE(text.find(R"("equityTotal":[null])"), std::string::npos);
    // Optional series that were never filled do not appear at all, unlike the required ones.
    EXPECT_EQ(text.find("marginUsed"), std::string::npos);
    EXPECT_EQ(text.find("perTicker"), std::string::npos);
}

TEST(PortfolioRecords, PositionMapKeepsInsertionOrderAndReplaces) {
    PositionMap grid;
    grid.insert_or_assign("z", PositionData{"z", "CHART", {"z", "Z"}, 1, 1, 1, 1});
    grid.insert_or_assign("a", PositionData{"a", "CHART", {"a", "A"}, 2, 1, 1, 1});
    // The second z replaces the first one's data but keeps its place ahead of a, so the map has
    // two entries and starts with z, now on row 3.
    grid.insert_or_assign("z", PositionData{"z", "CHART", {"z", "Z2"}, 3, 1, 1, 1});
    const JsonValue value = codec::to_json_value(grid);
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value.begin().key(), "z");
    EXPECT_EQ(value["z"]["row"], 3);
}

TEST(PortfolioRecords, IndicatorPathsByNameWithoutTrailingDigits) {
    // The list starts with an entry, because found paths are appended and the existing content
    // stays.
    std::vector<std::string> paths{"price.zir"};
    // RSI14 and RSI2 both become RSI, so the same path is added twice: duplicates are not removed.
    // MACD is not in the map and adds nothing.
    collect_indicator_paths({"RSI14", "MACD", "RSI2"}, {{"RSI", "rsi.zir"}}, paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"price.zir", "rsi.zir", "rsi.zir"}));
    std::vector<std::string> digits;
    // A name of digits alone is stripped to the empty string, which is looked up like any other
    // key.
    collect_indicator_paths({"42"}, {{"", "empty.zir"}}, digits);
    EXPECT_EQ(digits, (std::vector<std::string>{"empty.zir"}));
}

TEST(StrategyDashboard, NamesFollowTheRuntimeId) {
    const JsonValue d = dashboard_json_value(build_strategy_dashboard("rt-abc"));
    EXPECT_EQ(d["config"]["dashboard_title"], "Strategy Dashboard: rt-abc");
    EXPECT_EQ(d["config"]["metadata"].dump(), R"({"filter_configuration":null,"color_scheme":"supersetColors"})");
    // The equal sizes matter for the loop below, which moves the grid's iterator once per chart
    // without testing for its end.
    ASSERT_EQ(d["chart_data"].size(), 6u);
    ASSERT_EQ(d["config"]["position_data"].size(), 6u);
    // Slice ids are numbered from 1, so the six charts run from strategy-rt-abc-1 to
    // strategy-rt-abc-6.
    int n = 1;
    auto grid = d["config"]["position_data"].begin();
    // Charts and grid entries are walked side by side: the same position must hold the same id in
    // the slice, in the grid key and in the entry's meta.
    for (const JsonValue& chart : d["chart_data"]) {
        const std::string id = "strategy-rt-abc-" + std::to_string(n++);
        EXPECT_EQ(chart["slice_id"], id);
        EXPECT_EQ(grid.key(), "pos-" + id);
        EXPECT_EQ((*grid)["meta"]["chart_id"], id);
        ++grid;
    }
    const std::vector<std::string> ids = {"ds-rt-abc-summary", "ds-rt-abc-equity", "ds-rt-abc-metrics",
                                          "ds-rt-abc-daily-pnl", "ds-rt-abc-daily-pnl-distribution",
                                          "ds-rt-abc-trades"};
    // The order counts too, as dataset i is compared with id i.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(d["dataset_data"][i]["id"], ids[i]);
    // Column types are written as strings that hold a number, not as JSON numbers.
    EXPECT_EQ(d["dataset_data"][1]["columns"].dump(),
              R"([{"name":"__timestamp","type":"2"},{"name":"Equity","type":"0"}])");

    const JsonValue& summary = d["chart_data"][0]["form_data"];
    EXPECT_EQ(summary["viz_type"], "summary");
    EXPECT_TRUE(summary["color_scheme"].is_null());
    EXPECT_TRUE(summary["show_legend"].is_null());
    // Counted from 0, the charts 1 to 3 carry the colour scheme; the summary at 0 and the charts 4
    // and 5 have null.
    for (int chart : {1, 2, 3}) EXPECT_EQ(d["chart_data"][chart]["form_data"]["color_scheme"], "supersetColors");
    for (int chart : {4, 5}) EXPECT_TRUE(d["chart_data"][chart]["form_data"]["color_scheme"].is_null());
    const JsonValue& key_metrics = d["config"]["position_data"]["pos-strategy-rt-abc-1"];
    // The whole entry, compared as text, shows that the key metrics start the grid on row 1 at a
    // width of 12.
    EXPECT_EQ(key_metrics.dump(),
              R"({"id":"pos-strategy-rt-abc-1","type":"CHART","meta":{"chart_id":"strategy-rt-abc-1",)"
              R"("slice_name":"Key Metrics"},"row":1,"column":1,"width":12,"height":3})");
}

}  // namespace
}  // namespace quenlor::app
