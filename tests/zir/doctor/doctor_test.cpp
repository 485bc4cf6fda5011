// The driver and the report: analyzer order, sorting, summary, verdict,
// JSON form and parse failures.
#include "zir/doctor/doctor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctor_test_util.h"

namespace zir::doctor {
namespace {

using testing::report_of;
using testing::rules_of;

DoctorFinding finding(std::string rule, DoctorSeverity severity, std::size_t line, std::size_t column) {
  DoctorFinding f;
  f.rule = std::move(rule);
  f.severity = severity;
  f.class_name = "Test";
  f.source = DoctorSource{"", line, column};
  return f;
}

DoctorOptions both_switches() {
  DoctorOptions options;
  options.check_missing_stop_loss = true;
  options.check_missing_backtest_config = true;
  return options;
}

TEST(DoctorReport, EmptyAndCommentOnlyScriptsAreClean) {
  for (const std::string text : {"", "   \n", "// nothing here\n/* at all */\n"}) {
    const DoctorReport report = report_of(text, both_switches());
    EXPECT_TRUE(report.ok);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_EQ(report.summary, (DoctorSummary{0, 0, 0}));
    EXPECT_EQ(to_json(report), R"({"script_title":"test","ok":true,"summary":{"leaks":0,"warnings":0,"unknown":0},"findings":[]})");
  }
}

TEST(DoctorReport, LookAheadLeakMakesTheReportFail) {
  const DoctorReport report = report_of("Buy = Ref(Close, 1) > Close;");
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.summary, (DoctorSummary{1, 0, 0}));
  EXPECT_EQ(to_json(report),
            R"({"script_title":"test","ok":false,"summary":{"leaks":1,"warnings":0,"unknown":0},"findings":[{"rule":"future.ref.positive_shift","severity":"error","class":"Shift","message":"Future reference reaches `Buy`: net shift +1 bar(s).","sink":{"symbol":"Buy","line":1,"column":1},"source":{"expr":"Buy = Ref(Close, 1) > Close;","line":1,"column":7},"trace":[{"line":1,"text":"Buy = Ref(Close, 1) > Close;"}]}]})");
}

TEST(DoctorReport, DynamicShiftCountsAsWarningAndUnknown) {
  const DoctorReport report = report_of("Buy = Ref(Close, n);");
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(report.summary, (DoctorSummary{0, 1, 1}));
}

TEST(DoctorReport, BareEntryWithBothSwitches) {
  const DoctorReport report = report_of("Buy = 1;", both_switches());
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(rules_of(report.findings),
            (std::vector<std::string>{"stop.loss.missing", "config.initial_equity.missing",
                                      "config.commission.missing", "config.trade_scenario.missing",
                                      "config.trade_delays.missing", "config.position_sizing.missing",
                                      "config.max_open_positions.missing", "config.same_bar_exit.missing",
                                      "config.position_sizing_equity.missing", "config.reentry_cooldown.missing"}));
  EXPECT_EQ(report.summary, (DoctorSummary{0, 9, 0}));
}

TEST(DoctorReport, SwitchesOffLeaveNoStopOrConfigurationFindings) {
  const DoctorReport report = report_of("Buy = 1;");
  EXPECT_TRUE(report.findings.empty());
}

TEST(DoctorReport, PercentOutOfRangeFailsTheReport) {
  const DoctorReport report = report_of("Buy = C > O;\nPositionSize = -150;");
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(rules_of(report.findings), std::vector<std::string>{"portfolio.position_size.percent_out_of_range"});
}

TEST(DoctorReport, FindingsAreOrderedBySourcePositionThenAnalyzer) {
  // The stop-loss finding sits at the Buy target (line 1), before the
  // look-ahead finding whose source is the Ref call on line 2.
  const DoctorReport report = report_of("Buy = C > O;\nSell = Ref(C, 1) > C;\n", both_switches());
  ASSERT_GE(report.findings.size(), 2u);
  EXPECT_EQ(report.findings.front().rule, "stop.loss.missing");
  EXPECT_EQ(report.findings.back().rule, "future.ref.positive_shift");

  // On one line the column decides: the entry findings sit at column 1, the
  // Ref call at column 7.
  const DoctorReport same = report_of("Buy = Ref(Close, 1);", both_switches());
  ASSERT_GE(same.findings.size(), 3u);
  EXPECT_EQ(same.findings[0].rule, "stop.loss.missing");
  EXPECT_EQ(same.findings[1].rule, "config.initial_equity.missing");
  EXPECT_EQ(same.findings.back().rule, "future.ref.positive_shift");
}

TEST(DoctorReport, ConstructionSortsStablyAndCounts) {
  std::vector<DoctorFinding> findings = {
      finding("b", DoctorSeverity::Warn, 2, 5),  finding("a", DoctorSeverity::Error, 1, 9),
      finding("c", DoctorSeverity::Info, 2, 5),  finding("future.ref.dynamic_shift", DoctorSeverity::Warn, 2, 1),
      finding("d", DoctorSeverity::Info, 1, 9),
  };
  const DoctorReport report("title", findings, DoctorSeverity::Error);
  EXPECT_EQ(rules_of(report.findings), (std::vector<std::string>{"a", "d", "future.ref.dynamic_shift", "b", "c"}));
  EXPECT_EQ(report.summary, (DoctorSummary{1, 2, 1}));
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.script_title, "title");
}

TEST(DoctorReport, VerdictFollowsFailOn) {
  const std::vector<DoctorFinding> info_only = {finding("i", DoctorSeverity::Info, 1, 1)};
  const std::vector<DoctorFinding> one_warning = {finding("w", DoctorSeverity::Warn, 1, 1)};

  const DoctorReport info(std::string("t"), info_only, DoctorSeverity::Error);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.summary, (DoctorSummary{0, 0, 0}));
  EXPECT_FALSE(DoctorReport("t", info_only, DoctorSeverity::Info).ok);
  EXPECT_TRUE(DoctorReport("t", one_warning, DoctorSeverity::Error).ok);
  EXPECT_FALSE(DoctorReport("t", one_warning, DoctorSeverity::Warn).ok);
  EXPECT_TRUE(DoctorReport("t", {}, DoctorSeverity::Info).ok);
}

TEST(DoctorReport, JsonKeepsEveryKeyInOrder) {
  DoctorFinding f = finding("r", DoctorSeverity::Info, 3, 4);
  f.message = "m \"quoted\"";
  f.sink = DoctorSink{"S", 1, 2};
  f.source.expr = "e";
  const DoctorReport report("t", {f}, DoctorSeverity::Error);
  EXPECT_EQ(to_json(report, 1),
            "{\n"
            " \"script_title\": \"t\",\n"
            " \"ok\": true,\n"
            " \"summary\": {\n  \"leaks\": 0,\n  \"warnings\": 0,\n  \"unknown\": 0\n },\n"
            " \"findings\": [\n  {\n"
            "   \"rule\": \"r\",\n   \"severity\": \"info\",\n   \"class\": \"Test\",\n"
            "   \"message\": \"m \\\"quoted\\\"\",\n"
            "   \"sink\": {\n    \"symbol\": \"S\",\n    \"line\": 1,\n    \"column\": 2\n   },\n"
            "   \"source\": {\n    \"expr\": \"e\",\n    \"line\": 3,\n    \"column\": 4\n   },\n"
            "   \"trace\": []\n  }\n ]\n}");
}

TEST(DoctorReport, InvalidUtf8InTheScriptDoesNotBreakTheJson) {
  const DoctorReport report = report_of("Buy = Ref(Close, 1); // caf\xff\n");
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_NO_THROW(to_json(report));
}

ZirError parse_failure_of(const std::string& text) {
  DoctorResult result = run_doctor(text, "t", DoctorOptions{});
  EXPECT_TRUE(std::holds_alternative<ZirError>(result));
  return std::get<ZirError>(std::move(result));
}

TEST(DoctorParseFailure, IsALocatedParserError) {
  const ZirError error = parse_failure_of("x = 1;\ny = 2;\n    z = ;\nw = 3;\n");
  EXPECT_EQ(error.kind(), ZirErrorKind::Parser);
  const ErrorAnnotation* annotation = error.annotation();
  ASSERT_NE(annotation, nullptr);
  EXPECT_TRUE(annotation->message.starts_with("Failed to parse ZIR script: Parsing Error: ")) << annotation->message;
  EXPECT_EQ(annotation->location, (Location{3, 5, std::nullopt}));
  EXPECT_EQ(annotation->source_line, "    z = ;");
  EXPECT_FALSE(annotation->help.has_value());
}

TEST(DoctorParseFailure, RemainingTextIsCutShort) {
  std::string text = "x = ;\n";
  for (int i = 0; i < 200; ++i) text.append("y").append(std::to_string(i)).append(" = MA(Close, 20) + EMA(Close, 50);\n");
  const ZirError error = parse_failure_of(text);
  const std::string& message = error.annotation()->message;
  EXPECT_LT(message.size(), 300u) << message;
  EXPECT_EQ(message.find("y150"), std::string::npos);
}

TEST(DoctorParseFailure, NeverGivesAPartialReport) {
  const ZirError error = parse_failure_of("Buy = Ref(Close, 1);\nSell = (;\n");
  EXPECT_EQ(error.annotation()->location.line, 2u);
  EXPECT_EQ(error.annotation()->source_line, "Sell = (;");
}

}  // namespace
}  // namespace zir::doctor
