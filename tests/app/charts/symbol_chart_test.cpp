// A symbol's chart under a live chart session's chart script, over the
// bundled daily sample bars, and the rules of opening such a session.
#include "app/charts/symbol_chart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/captured_log.h"
#include "zir/history/csv_data_provider.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using provider_selection::ProviderChoice;

// Builds chart payloads from a year of sample bars by running a chart script and a strategy script
// together, then checks the rows and plots that come out; the remaining tests cover pure rules on
// indicator lists, provider names and provider order. The script library is created on first use
// and shared by the tests, and is not changed by them. Each payload run gets its own data
// provider, and plots are looked up by the start of their name because the full name can carry
// parameters.
const zir::Scripts& library() {
  static const zir::Scripts scripts;
  return scripts;
}

std::shared_ptr<zir::DataProvider> samples() {
  // The path is fixed at build time by QUENLOR_SOURCE_DIR, so the tests do not depend on the
  // folder they are started from.
  return std::make_shared<zir::CsvDataProvider>(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "market");
}

// Only the ticker is varied by the failure test; the display symbol stays ACME. The end is set at
// 23:00 so that the bar of 31 December falls inside the range.
std::optional<JsonValue> acme_2020(const GrafynChartScript& chart, std::string_view strategy,
                                   zir::Ticker ticker = zir::Ticker::symbol("ACME")) {
  return build_symbol_chart_payload(ticker, chart, samples(), strategy, "ACME", zir::make_utc(2020, 1, 1),
                                    zir::make_utc(2020, 12, 31, 23), zir::BarSize::Kind::Daily);
}

// The chart script of candles and a moving average, with the average's
// period set to 3 by the chart's indicator list.
GrafynChartScript candles_with_average(std::size_t sections) {
  const std::string average = library().get_indicator_name_map().at("MA");
  zir::MergedScript merged = library().merge({"charts/Candles", average});
  // Cuts the section list but not the text. With one section the average is still plotted, but its
  // parameters can no longer be matched to it.
  merged.sections.resize(sections);
  return GrafynChartScript{merged.text, merged.sections,
                           JsonValue::parse(R"({"overlay":[{"id":"MA1","instanceKey":"k","params":{"Period":3}}]})")};
}

// The pointer refers into the payload and is valid only as long as that payload lives. The first
// matching plot wins, and null means there is none.
const JsonValue* plot_named(const JsonValue& payload, std::string_view prefix) {
  for (const JsonValue& plot : payload["config"]["plots"]) {
    if (plot["name"].get_ref<const std::string&>().starts_with(prefix)) return &plot;
  }
  return nullptr;
}

TEST(SymbolChart, TheScriptRunAndItsPayload) {
  EXPECT_EQ(symbol_chart_script({}, "Plot(C, \"c\");"), "Plot(C, \"c\");");
  // The chart script runs first and the strategy follows under a separating comment; with no chart
  // script, as above, the strategy is passed on unchanged.
  EXPECT_EQ(symbol_chart_script({"x = 1;", {}, nullptr}, "y = 2;"),
            "x = 1;\n\n// Portfolio merged strategy script\ny = 2;");

  const std::string strategy = "Plot(MA(C, 20), \"MA20\", colorRed);";
  const auto payload = acme_2020({library().merge({"charts/Candles"}).text, {"charts/Candles1"}, nullptr}, strategy);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["symbol"], "ACME");
  EXPECT_EQ((*payload)["timezone"], "UTC") << "a plain symbol has no contract time zone";
  // 2020 has 262 weekdays: 52 full weeks give 260, and the two days left over are a Wednesday and
  // a Thursday. The samples hold a bar for each, 1 January included.
  EXPECT_EQ((*payload)["data"].size(), 262u);
  EXPECT_EQ((*payload)["data"][0]["Date"], "20200101");
  ASSERT_TRUE(plot_named(*payload, "OHLC"));
  EXPECT_EQ((*plot_named(*payload, "OHLC"))["data"], JsonValue::array({"Open", "High", "Low", "Close"}));
  ASSERT_TRUE(plot_named(*payload, "MA20"));
  EXPECT_TRUE((*payload)["data"][0]["MA20"].is_null()) << "before the average's twentieth bar";
  EXPECT_TRUE((*payload)["data"][30]["MA20"].is_number());
  ASSERT_TRUE(plot_named(*payload, "Volume"));

  const auto alone = acme_2020({}, strategy);
  ASSERT_TRUE(alone);
  EXPECT_FALSE(plot_named(*alone, "OHLC")) << "an empty chart script: the strategy alone";
}

TEST(SymbolChart, IndicatorParametersNeedTwoSections) {
  const auto set = acme_2020(candles_with_average(2), "");
  const auto unset = acme_2020(candles_with_average(1), "");
  ASSERT_TRUE(set && unset);
  const JsonValue* average = plot_named(*set, "indicators/Moving_Average/MA1");
  const JsonValue* default_average = plot_named(*unset, "indicators/Moving_Average/MA1");
  ASSERT_TRUE(average && default_average);
  EXPECT_EQ((*average)["name"], "indicators/Moving_Average/MA1(Close,3,#FF0000)");
  EXPECT_EQ((*default_average)["name"], "indicators/Moving_Average/MA1(Close,14,#FF0000)")
      << "one section: the default period, the indicator list unread";
  // The plot's first data entry is the name of its column in the rows. With a period of 3, rows 0
  // and 1 lack enough bars and row 2 is the first with a value.
  const std::string key = (*average)["data"][0];
  EXPECT_TRUE((*set)["data"][1][key].is_null());
  EXPECT_TRUE((*set)["data"][2][key].is_number()) << "a three-bar average from the third bar";
}

TEST(SymbolChart, FailuresGiveNoPayloadAndAWarning) {
  CapturedLog log(log::Level::warn);
  // A script that does not parse and a symbol without sample bars both end in an empty result, not
  // an exception.
  EXPECT_FALSE(acme_2020({}, "x = ;"));
  EXPECT_TRUE(log.has("session prefetch: run_analysis failed symbol=ACME bar_size=\"1 day\""))
      << (log.lines.empty() ? "" : log.lines[0]);
  EXPECT_FALSE(acme_2020({}, "x = C;", zir::Ticker::symbol("NOPE")));
}

TEST(SymbolChartRules, IndicatorInstances) {
  EXPECT_TRUE(grafyn_indicator_instances(JsonValue::parse(R"([{"id":"MA1","instanceKey":"k","params":{}}])")).empty())
      << "an array is not an indicators object";
  // Groups are flattened into one list. The entry with a numeric id and the group that is plain
  // text are skipped without losing their valid neighbours.
  const auto mixed = grafyn_indicator_instances(JsonValue::parse(R"({
    "b": [{"id":"RSI1","instanceKey":"r","params":{}}, {"id": 5}],
    "a": "text",
    "c": [{"id":"MA2","instanceKey":"m","params":{}}]})"));
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].id, "RSI1") << "the object's order, not the keys' sorted order";
  EXPECT_EQ(mixed[1].id, "MA2");
  EXPECT_TRUE(grafyn_indicator_instances(nullptr).empty());
}

TEST(SymbolChartRules, HistoryProviderName) {
  // The requested name is trimmed and lower-cased, and counts only for daily bars, where tws and
  // futu are kept and anything else becomes vesko. Any other bar size takes the runtime's
  // provider, whatever was requested.
  struct Case {
    std::optional<std::string_view> requested;
    zir::BarSize bar_size;
    const char* want;
  } cases[] = {
      {" TWS ", zir::BarSize::Kind::Daily, "tws"},
      {"Futu", zir::BarSize::Kind::Daily, "futu"},
      {"yahoo", zir::BarSize::Kind::Daily, "vesko"},
      {"  ", zir::BarSize::Kind::Daily, "vesko"},
      {std::nullopt, zir::BarSize::Kind::Daily, "vesko"},
      {"tws", zir::BarSize::Kind::Minute5, "runtime"},
      {"futu", zir::BarSize::Kind::Weekly, "runtime"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grafyn_history_provider_name(c.requested, c.bar_size, "runtime"), c.want)
        << c.requested.value_or("(none)") << " " << c.bar_size.to_string();
  }
}

TEST(SymbolChartRules, FutuFirstOnlyWhenAllThreeHold) {
  const std::vector<ProviderChoice> given{ProviderChoice::Tws, ProviderChoice::Vesko, ProviderChoice::Futu};
  // The three low bits of the counter are the three conditions, so the loop covers all eight
  // combinations and only 7 has every one set.
  for (int flags = 0; flags < 8; ++flags) {
    // A fresh copy for each round, since the call reorders its argument in place.
    auto choices = given;
    prioritize_grafyn_live_provider(choices, flags & 1, flags & 2, flags & 4);
    if (flags == 7) {
      // Futu moves to the front while Tws and Vesko keep their relative order.
      EXPECT_EQ(choices, (std::vector<ProviderChoice>{ProviderChoice::Futu, ProviderChoice::Tws, ProviderChoice::Vesko}));
    } else {
      EXPECT_EQ(choices, given) << flags;
    }
  }
}

}  // namespace
}  // namespace quenlor::app
