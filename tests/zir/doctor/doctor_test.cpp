// The driver and the report: analyzer order, sorting, summary, verdict,
// JSON form and parse failures.
#include "zir/doctor/doctor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doctor_test_util.h"
#include "support/bounded_child.h"
#include "support/thread_stack.h"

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

// Generated hostile scripts: the report stays proportionate to the script.
TEST(DoctorReport, AVeryLongLineIsQuotedCutShort) {
  // About 200 KB on one line: look-ahead causes, stop candidates and sizing
  // declarations, each of which quotes its line in a finding.
  std::string line;
  for (int i = 0; line.size() < 200'000; ++i) {
    const std::string k = std::to_string(i);
    line += "x" + k + " = Ref(Close, " + std::to_string(i % 90 + 1) + ") + x" + std::to_string(i > 0 ? i - 1 : 0) +
            "; stop" + k + " = Max(Ref(stop" + k + ", -1), C * 0.9); Sell = C < stop" + k +
            "; SetPositionSize(" + std::to_string(i % 9 + 1) + ", spsPercentOfEquity); ";
  }
  line += "Buy = x100 > 0;";
  const DoctorReport report = report_of(line, both_switches());
  EXPECT_FALSE(report.ok);
  ASSERT_GT(report.findings.size(), 60u);
  const std::string quoted = line.substr(0, 1000) + "...";
  for (const DoctorFinding& f : report.findings) {
    EXPECT_EQ(f.source.expr, quoted) << f.rule;
    for (const DoctorTraceStep& step : f.trace) EXPECT_EQ(step.text, quoted) << f.rule;
  }
  // Whole, each finding would carry 200 KB per quote.
  EXPECT_LT(to_json(report).size(), 16'000'000u);
}

TEST(DoctorReport, ThousandsOfBranchesOverThousandsOfTaintedVariables) {
  constexpr int kCount = 8000;
  std::string text;
  for (int i = 0; i < kCount; ++i) text += "v" + std::to_string(i) + " = Ref(Close, " + std::to_string(i % 7 + 1) + ");\n";
  // Even variables are cleared on both paths, odd ones on one path only.
  for (int i = 0; i < kCount; ++i) {
    const std::string v = "v" + std::to_string(i);
    text += i % 2 == 0 ? "if (C > O) " + v + " = 0; else " + v + " = 1;\n" : "if (C > O) " + v + " = 0;\n";
  }
  text += "Buy = v0 + v2 > 0;\nSell = v1 + v3 > 0;\n";
  const DoctorReport report = report_of(text);
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].sink.symbol, "Sell");
  EXPECT_EQ(report.findings[0].source.line, 2u);
  EXPECT_EQ(report.findings[1].source.line, 4u);
}

// Eight user functions, each calling the next at the bottom of a long sum,
// the last reading a bar ahead: every body as deep as the parser allows, and
// the look-ahead analysis follows all eight at once.
std::string deeply_called_script() {
  constexpr int kLevels = 8;
  std::string text;
  for (int level = kLevels; level >= 1; --level) {
    text += "function f" + std::to_string(level) + "(a) {\n  return ";
    text += level < kLevels ? "f" + std::to_string(level + 1) + "(a)" : std::string("Ref(a, 1)");
    for (int i = 0; i < 1000; ++i) text += " + a";
    text += ";\n}\n";
  }
  return text + "Buy = f1(Close) > 0;\n";
}

TEST(DoctorReport, DeepScriptsOnASmallStackStillGiveAReport) {
  // A thread of 512 KB (the default of secondary threads on macOS) parses
  // these scripts; the doctor must then answer on it too, not overflow it.
  // The sanitizers' frames are several times larger.
  constexpr std::size_t kStack = (test_support::kSanitized ? 8 : 1) * 512 * 1024;
  std::string chain = "Buy = Ref(Close, 1)";
  for (int i = 0; i < 1000; ++i) chain += " + Close";
  chain += " > 0;\n";
  for (const std::string& text : {deeply_called_script(), chain}) {
    bool parsed = false;
    DoctorResult result;
    test_support::run_with_stack(kStack, [&] {
      parsed = parse_statements(text).ok();
      result = run_doctor(text, "deep", both_switches());
    });
    ASSERT_TRUE(parsed);
    const auto* report = std::get_if<DoctorReport>(&result);
    ASSERT_NE(report, nullptr);
    // The leak into Buy is reported, certain or possible, or the report says
    // that the analysis was cut short; it is never dropped in silence.
    bool accounted = false;
    for (const DoctorFinding& f : report->findings) {
      if (f.sink.symbol == "Buy" && f.rule.starts_with("future.") && f.severity >= DoctorSeverity::Warn) {
        accounted = true;
      }
      if (f.rule == "future.analysis.truncated") accounted = true;
    }
    EXPECT_TRUE(accounted) << to_json(*report, 2).substr(0, 2000);
  }
}

TEST(DoctorReport, AScriptThatParsesOnAThreadIsDiagnosedOnItToo) {
  // The parser keeps room on the stack for walks of the deepest tree it
  // returns; every analyzer's walk must fit in that room.
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers' frames are several times larger";
  std::string text = "Buy = Ref(Close, 1)";
  for (int i = 0; i < 1000; ++i) text += " + Close";
  text += " > 0;\nSell = Buy;\nPositionScore = Close";
  for (int i = 0; i < 1000; ++i) text += " + Close";
  text += ";\n";
  const std::size_t stack = test_support::smallest_stack_where([&] { return parse_statements(text).ok(); });
  ASSERT_NE(stack, 0u);
  DoctorResult result;
  test_support::run_with_stack(stack, [&] { result = run_doctor(text, "deep", both_switches()); });
  ASSERT_TRUE(std::holds_alternative<DoctorReport>(result));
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
  EXPECT_EQ(annotation->message,
            "Failed to parse ZIR script: Parsing Error: expected an expression after \"=\", found \";\"");
  EXPECT_EQ(annotation->location, (Location{3, 9, std::nullopt}));
  EXPECT_EQ(annotation->source_line, "    z = ;");
  EXPECT_FALSE(annotation->help.has_value());
}

TEST(DoctorParseFailure, MessageHoldsNoLaterText) {
  std::string text = "x = ;\n";
  for (int i = 0; i < 200; ++i) text.append("y").append(std::to_string(i)).append(" = MA(Close, 20) + EMA(Close, 50);\n");
  const ZirError error = parse_failure_of(text);
  const std::string& message = error.annotation()->message;
  EXPECT_LT(message.size(), 300u) << message;
  EXPECT_EQ(message.find("y150"), std::string::npos);
}

TEST(DoctorParseFailure, QuotesTheLineAsParsed) {
  // Positions count from after leading byte-order marks; so does the quote.
  const std::string bom = "\xEF\xBB\xBF";
  ZirError error = parse_failure_of(bom + bom + "x = ;\n");
  EXPECT_EQ(error.annotation()->location, (Location{1, 5, std::nullopt}));
  EXPECT_EQ(error.annotation()->source_line, "x = ;");
  error = parse_failure_of(bom + "x = 1;\r\n  y = ;\r\n");
  EXPECT_EQ(error.annotation()->location, (Location{2, 7, std::nullopt}));
  EXPECT_EQ(error.annotation()->source_line, "  y = ;");

  // A very long line is quoted cut short, like the lines of findings.
  std::string line = "x = ";
  while (line.size() < 50'000) line += "a + ";
  line += ";";
  error = parse_failure_of(line + "\n");
  EXPECT_EQ(error.annotation()->location.column, line.size());
  EXPECT_EQ(error.annotation()->source_line, line.substr(0, 1000) + "...");
}

TEST(DoctorParseFailure, NeverGivesAPartialReport) {
  const ZirError error = parse_failure_of("Buy = Ref(Close, 1);\nSell = (;\n");
  EXPECT_EQ(error.annotation()->location.line, 2u);
  EXPECT_EQ(error.annotation()->source_line, "Sell = (;");
}

}  // namespace
}  // namespace zir::doctor
