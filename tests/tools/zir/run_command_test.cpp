// `zir run` end to end: the tool runs a script over the sample bars and
// prints what it computed, or the located error.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

using test_support::ToolRun;

// Runs the tool as a separate process with a short script and checks its exit code, standard
// output and standard error. A successful run exits 0 and prints one JSON document, which the
// tests parse and compare with the sample CSV files under kData, laid out as bar size directory,
// then ticker.csv. Exit code 1 goes with a script, data or option value that is refused, and 2
// with a malformed command line; both leave the reason on standard error. The expected prices and
// bar counts are read from the CSV files during the test, so the sample data can grow without
// edits here.
const std::string kData = std::string(QUENLOR_SOURCE_DIR) + "/data/market";

// Recomputes the expected value from the CSV row by row and compares it with the bar at the same
// position in x. A row with open 10 and close 11 must give 0.5; one with close equal to open gives
// 0, since the comparison is strict.
TEST(ZirRun, HalfWhereTheCloseIsAboveTheOpen) {
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = (C > O) * 0.5;", "--data", kData, "--ticker", "ACME"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  // The parsed document is const, so operator[] cannot add a missing key, and reading one that is
  // absent is undefined in nlohmann::json. A renamed key in the tool's output may therefore stop
  // the test program instead of failing one expectation.
  const nlohmann::json& x = result["variables"]["x"];

  std::ifstream csv(kData + "/1_day/ACME.csv");
  std::string line;
  // The header must be consumed first; std::stod would throw on a column title.
  std::getline(csv, line);  // header
  std::size_t bar = 0;
  std::size_t up_bars = 0;
  while (std::getline(csv, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    // Column 1 is the open and column 4 the close, so a row needs at least five fields before
    // either is read.
    ASSERT_GE(fields.size(), 5u);
    const bool up = std::stod(fields[4]) > std::stod(fields[1]);
    up_bars += up ? 1 : 0;
    // Indexing a const JSON array past its end is not checked, so the test has to stop here if the
    // tool printed fewer bars than the file has rows.
    ASSERT_LT(bar, x.size());
    // Exact comparison of doubles is sound here: 0.5 and 0.0 are both represented exactly and
    // survive the trip through JSON text.
    EXPECT_EQ(x[bar].get<double>(), up ? 0.5 : 0.0) << "bar " << bar;
    ++bar;
  }
  // The check inside the loop catches too few bars; this one catches extra bars after the last
  // row.
  EXPECT_EQ(bar, x.size());
  // Without at least one rising bar the loop would also pass for a tool that printed zeros
  // throughout.
  EXPECT_GT(up_bars, 0u);
  EXPECT_TRUE(result["plots"].is_array());
  EXPECT_TRUE(result["options"].contains("__run_id"));
}

// Only the signals a script assigns appear in the output, so Short and Cover must be absent, not
// present and filled with zeros.
TEST(ZirRun, PrintsTheSignalsTheScriptAssignedPerBar) {
  const ToolRun run =
      test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = C > O; Buy = x; Sell = NOT x;", "--data", kData, "--ticker", "ACME"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  const nlohmann::json& signals = result["signals"];
  const nlohmann::json& x = result["variables"]["x"];
  ASSERT_TRUE(signals.contains("Buy"));
  ASSERT_TRUE(signals.contains("Sell"));
  EXPECT_FALSE(signals.contains("Short"));
  EXPECT_FALSE(signals.contains("Cover"));
  // Equal lengths are asserted before the loop because x alone sets its bound, while both signal
  // arrays are indexed with the same bar.
  ASSERT_EQ(signals["Buy"].size(), x.size());
  ASSERT_EQ(signals["Sell"].size(), x.size());
  for (std::size_t bar = 0; bar < x.size(); ++bar) {
    // Both sides are reduced to zero or nonzero, so the test fixes which bars signal and not the
    // number used to mark them.
    EXPECT_EQ(signals["Buy"][bar].get<double>() != 0, x[bar].get<double>() != 0) << "bar " << bar;
    // Sell is NOT x, so on any bar exactly one of the two signals is set.
    EXPECT_NE(signals["Buy"][bar].get<double>() != 0, signals["Sell"][bar].get<double>() != 0) << "bar " << bar;
  }
}

// One script touches plots, parameters and exploration columns, and the checks follow it into
// three separate parts of the JSON. Param is declared inside the section MA and Optimize after
// that section has ended, which is what makes their entries differ.
TEST(ZirRun, PrintsThePlotsParametersAndColumnsTheScriptDeclared) {
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e",
                                "_SECTION_BEGIN(\"MA\"); n = Param(\"Periods\", 20, 2, 50, 1); "
                                "Plot(C * 0 + n, _DEFAULT_NAME(), colorRed); PlotText(\"hi\", 1, 2.5, 255); "
                                "_SECTION_END(); Optimize(\"Len\", 10, 5, 20, 5); AddColumn(C, \"Close\", 1.2);",
                                "--data", kData, "--ticker", "ACME"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  const nlohmann::json& plot = result["plots"][0];
  // The default name is built from the open section and its parameter value: section MA with
  // Periods at 20 gives MA(20). Plot therefore has to come after Param and before _SECTION_END in
  // the script.
  EXPECT_EQ(plot["name"], "MA(20)");
  EXPECT_EQ(plot["color"], "#ff0000");
  EXPECT_EQ(plot["width"], 1);
  EXPECT_EQ(plot["text_annotations"][0]["text"], "hi");
  // The number 255 is 0x0000ff, read as red, green, blue, so it prints as pure blue.
  EXPECT_EQ(plot["text_annotations"][0]["color_hex"], "#0000ff");
  const nlohmann::json& params = result["params"];
  // Param and Optimize both count as declarations, in script order, while the optimize list
  // further down holds Len alone.
  ASSERT_EQ(params["declarations"].size(), 2u);
  EXPECT_EQ(params["declarations"][0]["name"], "Periods");
  EXPECT_EQ(params["declarations"][0]["section"], "MA");
  // Values are keyed by section and name joined with a dot, and each carries its kind as a tag, so
  // the whole number 20 is told apart from a Double 20.
  EXPECT_EQ(params["values"]["MA.Periods"], nlohmann::json::parse(R"({"Integer":20})"));
  EXPECT_EQ(params["optimize"], nlohmann::json::parse(R"(["Len"])"));
  const nlohmann::json& column = result["columns"][0];
  EXPECT_EQ(column["name"], "Close");
  EXPECT_EQ(column["format"], "1.2");
  // C has a value per bar, yet the column holds a single entry for the one ticker run.
  EXPECT_EQ(column["data"].size(), 1u);
  EXPECT_TRUE(column["texts"].is_null());
}

// A string may hold any bytes (a script's literal, a file's text); the JSON
// printed is valid UTF-8 all the same.
TEST(ZirRun, TextThatIsNotUtf8PrintsAsReplacementCharacters) {
  // The byte ff can never occur in UTF-8, and c3 opens a two-byte sequence that the closing quote
  // cuts short. Each becomes its own U+FFFD, written ef bf bd, so two replacements are expected
  // after the a.
  const ToolRun run =
      test_support::run_tool(ZIR_TOOL, {"run", "-e", "label = \"a\xff\xc3\";", "--data", kData, "--ticker", "ACME"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);  // throws on text that is not UTF-8
  EXPECT_EQ(result["variables"]["label"].get<std::string>(), "a\xef\xbf\xbd\xef\xbf\xbd");
}

// A script that assigns no signal still succeeds. empty() holds for null as well as for an object
// without members, so either form is accepted.
TEST(ZirRun, AScriptWithoutSignalsPrintsNone) {
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;", "--data", kData, "--ticker", "ACME"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(nlohmann::json::parse(run.out)["signals"].empty());
}

TEST(ZirRun, ReadsTheScriptFromAFile) {
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's script.
  const fs::path script = fs::temp_directory_path() / ("zir_run_test_" + std::to_string(::getpid()) + ".zir");
  // The stream is a temporary destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it. A named stream still in scope could leave the text in its
  // buffer.
  std::ofstream(script) << "function twice(v) { return v * 2; }\nn = twice(BarCount);\nlabel = \"bars\";\n";
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", script.string(), "--data", kData, "--ticker", "ACME"});
  // Removal comes before the first ASSERT, since a failed ASSERT returns from the test at once and
  // would leave the file behind.
  fs::remove(script);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_GT(result["variables"]["n"].get<std::int64_t>(), 0);
  EXPECT_EQ(result["variables"]["label"], "bars");
}

// The first statement succeeds and the second fails, yet standard output must stay empty: results
// computed before the error are not printed. The error quotes the source line with its number,
// hence the 2 in front of y.
TEST(ZirRun, AFailingScriptPrintsTheLocatedErrorAndExitsOne) {
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;\ny = nothing + 1;", "--data", kData, "--ticker", "ACME"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("undefined variable `nothing`"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2 | y = nothing + 1;"), std::string::npos) << run.err;
}

// A fraction where a whole number is needed is refused, and the message
// names the argument and the value rather than the kinds expected; a whole
// Double still runs as its Integer.
TEST(ZirRun, AFractionWhereAWholeNumberIsNeededIsNamed) {
  struct Case {
    const char* script;
    const char* message;
  };
  // Messages are matched as case-sensitive substrings. Some functions are reported in capitals,
  // such as `REF`, and others as the script spells them, such as `PlotText`, so a new row must
  // copy the form the tool prints.
  const Case cases[] = {
      {"x = Ref(C, -1.7);", "invalid arguments for function `REF`: period must be a whole number, got -1.7"},
      {"x = Percentile(C, 10.5, 50);", "invalid arguments for function `PERCENTILE`: period must be a whole number, got 10.5"},
      {"SetOption(\"MaxOpenPositions\", 2.5);",
       "invalid arguments for function `SETOPTION`: the value of MaxOpenPositions must be a whole number, got 2.5"},
      {"x = MA(C, 20.25);", "invalid arguments for function `MA`: period must be a whole number, got 20.25"},
      {"x = Sort(C, 1.5);", "invalid arguments for function `SORT`: first must be a whole number, got 1.5"},
      {"x = ArraySlice(C, 2, 0.5);", "invalid arguments for function `ARRAYSLICE`: count must be a whole number, got 0.5"},
      // chart
      {"PlotText(\"a\", 1.5, 10, 255);", "invalid arguments for function `PlotText`: x must be a whole number, got 1.5"},
      {"PlotText(\"a\", 1, 10, 255.5);",
       "invalid arguments for function `PlotText`: color must be a whole number, got 255.5"},
      {"PlotShapes(C > O, 2.5);", "invalid arguments for function `PlotShapes`: color must be a whole number, got 2.5"},
      // params
      {"x = ParamDate(\"d\", \"2024-01-02\", 0.5);",
       "invalid arguments for function `ParamDate`: format must be a whole number, got 0.5"},
      {"x = ParamTime(\"t\", \"10:00\", 1.5);",
       "invalid arguments for function `ParamTime`: format must be a whole number, got 1.5"},
      {"x = ParamList(\"l\", \"a|b\", 0.5);",
       "invalid arguments for function `ParamList`: default must be a whole number, got 0.5"},
      {"x = ParamToggle(\"g\", \"no|yes\", 0.5);",
       "invalid arguments for function `ParamToggle`: default must be a whole number, got 0.5"},
      {"x = ParamColor(\"c\", 255.5);",
       "invalid arguments for function `ParamColor`: default must be a whole number, got 255.5"},
      {"x = ParamStyle(\"s\", 1.5, 0);",
       "invalid arguments for function `ParamStyle`: default must be a whole number, got 1.5"},
      {"x = ParamStyle(\"s\", 1, 0.5);", "invalid arguments for function `ParamStyle`: mask must be a whole number, got 0.5"},
      {"x = ParamField(\"f\", 2.5);", "invalid arguments for function `ParamField`: field must be a whole number, got 2.5"},
      // datetime
      {"x = DateTimeAdd(DateTime(), 1, 0.5);",
       "invalid arguments for function `DateTimeAdd`: interval must be a whole number, got 0.5"},
      {"x = DateTimeAdd(1.5, 1, inDaily);",
       "invalid arguments for function `DateTimeAdd`: datetime must be a whole number, got 1.5"},
      {"x = DateTimeDiff(DateTime(), 0.5);",
       "invalid arguments for function `DateTimeDiff`: datetime2 must be a whole number, got 0.5"},
      {"x = DateTimeConvert(1.5, DateTime());",
       "invalid arguments for function `DateTimeConvert`: mode must be a whole number, got 1.5"},
      {"x = DateTimeConvert(0, 2.5);",
       "invalid arguments for function `DateTimeConvert`: datetime must be a whole number, got 2.5"},
      {"x = Now(1.5);", "invalid arguments for function `Now`: format must be a whole number, got 1.5"},
      {"x = Lookup(-0.5);", "invalid arguments for function `Lookup`: datetime must be a whole number, got -0.5"},
      // exploration
      {"AddColumn(C, \"c\", 1.2, 0, 0, 10.5);",
       "invalid arguments for function `ADDCOLUMN`: width must be a whole number, got 10.5"},
      {"AddColumnChart(C, \"c\", 1.2, 1.5);",
       "invalid arguments for function `ADDCOLUMNCHART`: chart type must be a whole number, got 1.5"},
      {"x = EncodeColor(3.5);", "invalid arguments for function `ENCODECOLOR`: color must be a whole number, got 3.5"},
      // misc
      {"x = FIR(C, C, 2.5);", "invalid arguments for function `FIR`: size must be a whole number, got 2.5"},
  };
  for (const Case& c : cases) {
    const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e", c.script, "--data", kData, "--ticker", "ACME"});
    // EXPECT is used rather than ASSERT so that one wrong message does not hide the results of the
    // remaining scripts.
    EXPECT_EQ(run.exit_code, 1) << c.script;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Every script in the table is a single line, so the quoted source line is numbered 1.
    EXPECT_NE(run.err.find("1 | " + std::string(c.script)), std::string::npos) << run.err;
  }
  // The 50.5 is accepted although 10.5 as the period was refused above: the rule belongs to the
  // argument, not to the function.
  const ToolRun whole =
      test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = Ref(C, -1.0); y = Percentile(C, 10.0, 50.5);", "--data",
                                        kData, "--ticker", "ACME"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;

  // A whole Double gives what its Integer gives, to the last value printed.
  const std::pair<const char*, const char*> same[] = {
      {"Plot(C, \"c\", 2.0, 1.0); PlotShapes(C > O, 2.0); PlotText(\"a\", 1.0, 10, 255.0);",
       "Plot(C, \"c\", 2, 1); PlotShapes(C > O, 2); PlotText(\"a\", 1, 10, 255);"},
      {"x = ParamDate(\"d\", \"2024-01-02\", 0.0); y = ParamTime(\"t\", \"10:00\", 1.0);",
       "x = ParamDate(\"d\", \"2024-01-02\", 0); y = ParamTime(\"t\", \"10:00\", 1);"},
      {"x = ParamList(\"l\", \"a|b\", 1.0); y = ParamToggle(\"g\", \"no|yes\", 1.0);",
       "x = ParamList(\"l\", \"a|b\", 1); y = ParamToggle(\"g\", \"no|yes\", 1);"},
      {"x = ParamColor(\"c\", 255.0); y = ParamStyle(\"s\", 1.0, 0.0); z = ParamField(\"f\", 2.0);",
       "x = ParamColor(\"c\", 255); y = ParamStyle(\"s\", 1, 0); z = ParamField(\"f\", 2);"},
      {"x = DateTimeAdd(1700000000, 2, 0.0 + inDaily); y = DateTimeDiff(1700000000, 1600000000.0);"
       " z = DateTimeConvert(0.0, 1700000000); w = Now(5.0) > 0;",
       "x = DateTimeAdd(1700000000, 2, inDaily); y = DateTimeDiff(1700000000, 1600000000);"
       " z = DateTimeConvert(0, 1700000000); w = Now(5) > 0;"},
      {"AddColumn(C, \"c\", 1.2, 0, 0, 10.0); AddColumnChart(C, \"k\", 1.2, 1.0); x = EncodeColor(3.0);",
       "AddColumn(C, \"c\", 1.2, 0, 0, 10); AddColumnChart(C, \"k\", 1.2, 1); x = EncodeColor(3);"},
      {"x = FIR(C, C, 2.0);", "x = FIR(C, C, 2);"},
  };
  // Runs one script and returns its JSON for comparison. Failures are recorded with EXPECT because
  // ASSERT needs a function returning void, and this lambda returns a value.
  const auto output = [](const char* script) {
    const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e", script, "--data", kData, "--ticker", "ACME"});
    EXPECT_EQ(run.exit_code, 0) << script << ": " << run.err;
    // With exceptions turned off, unreadable output gives a discarded value instead of throwing,
    // so the loop goes on to the next pair.
    nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    // The two outputs compared come from separate runs, so the run id is dropped first. The
    // is_object test keeps a discarded value from being searched or changed.
    if (result.is_object() && result.contains("options")) result["options"].erase("__run_id");
    return result;
  };
  // In each pair the first script has the whole Doubles and the second the Integers. The scripts
  // avoid printing the clock: Now is only compared with 0 and the other times are fixed numbers,
  // so two runs a moment apart still agree.
  for (const auto& [doubles, integers] : same) EXPECT_EQ(output(doubles), output(integers)) << doubles;
}

// The data rows of a local CSV file.
std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
  // A file that cannot be opened yields no rows and no error, which is why callers that index into
  // the result assert its size first.
  std::ifstream csv(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(csv, line);  // header
  while (std::getline(csv, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    // A plain split on commas: quoted fields are not understood, and an empty field at the very
    // end of a line is dropped, so "a,b," gives two fields.
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    rows.push_back(std::move(fields));
  }
  return rows;
}

bool is_one_line(const std::string& text) {
  // True when the first newline is also the last character: "a\n" passes, "a\nb\n" does not, since
  // its first newline is at 1 and its last character at 3. The empty check must come first because
  // back() on an empty string is undefined.
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// The expected bars come from the 5_mins directory, so a run that fell back to another bar size
// would differ in count or prices.
TEST(ZirRun, FiveMinuteBarsComeFromTheirOwnDirectory) {
  const auto rows = csv_rows(kData + "/5_mins/SYM.csv");
  ASSERT_GT(rows.size(), 100u);
  const ToolRun run = test_support::run_tool(ZIR_TOOL, 
      {"run", "-e", "n = BarCount; closes = C; volumes = V;", "--data", kData, "--ticker", "SYM", "--bar-size", "5_mins"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["variables"]["n"].get<std::size_t>(), rows.size());
  const nlohmann::json& close = result["variables"]["closes"];
  const nlohmann::json& volume = result["variables"]["volumes"];
  // Must hold before the loop, which takes its positions from the CSV rows and uses them on the
  // JSON arrays.
  ASSERT_EQ(close.size(), rows.size());
  // First, middle and last bar are enough to show a shift or a reversed order without comparing
  // the whole file.
  for (const std::size_t bar : {std::size_t{0}, rows.size() / 2, rows.size() - 1}) {
    EXPECT_EQ(close[bar].get<double>(), std::stod(rows[bar][4])) << "bar " << bar;
    EXPECT_EQ(volume[bar].get<std::int64_t>(), std::stoll(rows[bar][5])) << "bar " << bar;
  }
}

// Spaces, underscores, letter case, plural forms and the word daily all lead to the same
// directory. The tool's bar count is compared with the rows of the file that directory holds, so
// "5_MIN" for SYM must give the row count of 5_mins/SYM.csv.
TEST(ZirRun, BarSizeSpellingsNameTheSameBars) {
  struct Case {
    std::string ticker;
    std::string bar_size;
    std::string directory;
  };
  const std::vector<Case> cases = {
      {"ACME", "1_day", "1_day"},  {"ACME", "daily", "1_day"},    {"ACME", "1 day", "1_day"},
      {"ACME", "Daily", "1_day"},  {"SYM", "5_mins", "5_mins"},   {"SYM", "5 mins", "5_mins"},
      {"SYM", "5minutes", "5_mins"}, {"SYM", "5_MIN", "5_mins"},
  };
  for (const Case& c : cases) {
    const ToolRun run =
        test_support::run_tool(ZIR_TOOL, {"run", "-e", "n = BarCount;", "--data", kData, "--ticker", c.ticker, "--bar-size", c.bar_size});
    ASSERT_EQ(run.exit_code, 0) << c.bar_size << ": " << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["variables"]["n"].get<std::size_t>(),
              csv_rows(kData + "/" + c.directory + "/" + c.ticker + ".csv").size())
        << c.bar_size;
  }
}

// Refused sizes exit with 1, as a bad value, not with 2. That includes "-5_mins": the word after
// --bar-size is taken as its value even though it starts with a dash.
TEST(ZirRun, RefusesUnknownBarSizesWithOneLine) {
  for (const std::string bar_size : {"", "5m", "0_mins", "256_mins", "2_days", "fortnightly", "1m", "-5_mins"}) {
    const ToolRun run =
        test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;", "--data", kData, "--ticker", "ACME", "--bar-size", bar_size});
    EXPECT_EQ(run.exit_code, 1) << bar_size;
    EXPECT_TRUE(run.out.empty()) << bar_size;
    EXPECT_TRUE(is_one_line(run.err)) << run.err;
    // The size is quoted back exactly as it was typed, not in a normalised spelling.
    EXPECT_NE(run.err.find("unknown bar size '" + bar_size + "'"), std::string::npos) << run.err;
  }
}

// Takes both ends of the window from the sample file itself and checks that the bars on those two
// dates are kept.
TEST(ZirRun, FromAndToKeepBothEndsOfTheWindow) {
  const auto rows = csv_rows(kData + "/1_day/ACME.csv");
  ASSERT_GT(rows.size(), 10u);
  // Dates of the daily file are midnights in UTC: YYYY-MM-DD is the first ten characters.
  const std::string first = rows[3][0].substr(0, 10);
  const std::string last = rows[7][0].substr(0, 10);
  const ToolRun run = test_support::run_tool(ZIR_TOOL, 
      {"run", "-e", "closes = C;", "--data", kData, "--ticker", "ACME", "--from", first, "--to", last});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  const nlohmann::json& close = result["variables"]["closes"];
  // Rows 3 to 7 with both ends included are 7 - 3 + 1 = 5 bars. Leaving out either end would give
  // 4.
  ASSERT_EQ(close.size(), 5u);
  EXPECT_EQ(close[0].get<double>(), std::stod(rows[3][4]));
  EXPECT_EQ(close[4].get<double>(), std::stod(rows[7][4]));

  // An exact time is taken as it stands: the bar stamped at it is included.
  const auto intraday = csv_rows(kData + "/5_mins/SYM.csv");
  // The first 22 characters are the date (10), a separator (1), the time (8) and the sign and
  // hours of the offset (3). The colon goes in before the remaining two digits, the offset's
  // minutes.
  const std::string at = intraday[2][0].substr(0, 22) + ":" + intraday[2][0].substr(22);  // -0500 -> -05:00
  const ToolRun exact = test_support::run_tool(ZIR_TOOL, {"run", "-e", "n = BarCount;", "--data", kData, "--ticker", "SYM", "--bar-size",
                                  "5_mins", "--from", at, "--to", at});
  ASSERT_EQ(exact.exit_code, 0) << exact.err;
  // The same instant is both start and end, so exactly one bar remains, and only if both
  // comparisons include equality.
  EXPECT_EQ(nlohmann::json::parse(exact.out)["variables"]["n"].get<int>(), 1);
}

// Covers a month that does not exist, a word, a day February lacks, a real but refused far date,
// and two valid dates in the wrong order. These are bad values in a well-formed command line, so
// the exit code is 1.
TEST(ZirRun, RefusesBadDatesAndAnEmptyWindow) {
  const std::vector<std::vector<std::string>> cases = {
      {"--from", "2016-13-01"}, {"--to", "yesterday"}, {"--from", "2016-02-30"}, {"--to", "9999-12-31"},
      {"--from", "2016-02-01", "--to", "2016-01-31"},
  };
  for (const auto& dates : cases) {
    std::vector<std::string> args = {"run", "-e", "x = 1;", "--data", kData, "--ticker", "ACME"};
    args.insert(args.end(), dates.begin(), dates.end());
    const ToolRun run = test_support::run_tool(ZIR_TOOL, args);
    // dates[1] is the value after the first option, which is enough to tell the cases apart in a
    // failure message.
    EXPECT_EQ(run.exit_code, 1) << dates[1];
    EXPECT_TRUE(is_one_line(run.err)) << run.err;
  }
}

// The ticker becomes part of a file path, so names with a slash, a backslash or just two dots are
// refused. The message differs from the one for a missing file, which shows the name itself was
// rejected.
TEST(ZirRun, RefusesTickersThatCouldNameOtherFiles) {
  for (const std::string ticker : {"../ACME", "a/b", "..", "..\\ACME"}) {
    const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;", "--data", kData, "--ticker", ticker});
    EXPECT_EQ(run.exit_code, 1) << ticker;
    EXPECT_TRUE(run.out.empty()) << ticker;
    EXPECT_TRUE(is_one_line(run.err)) << run.err;
    EXPECT_NE(run.err.find("Invalid symbol for CSV provider"), std::string::npos) << run.err;
  }
}

// This ticker is acceptable as a name but has no file, so the failure comes from opening it, and
// the message must include the file name that was tried.
TEST(ZirRun, AMissingFileFailsWithOneLine) {
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;", "--data", kData, "--ticker", "NOSUCHTICKER"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(is_one_line(run.err)) << run.err;
  EXPECT_NE(run.err.find("Failed to open CSV file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("NOSUCHTICKER.csv"), std::string::npos) << run.err;
}

// Exit code 2 is kept for command lines that cannot be carried out as written, in this order: no
// data or ticker, no script, an option without its value, an unknown option.
TEST(ZirRun, UsageErrorsExitTwo) {
  EXPECT_EQ(test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;"}).exit_code, 2);
  EXPECT_EQ(test_support::run_tool(ZIR_TOOL, {"run", "--data", kData, "--ticker", "ACME"}).exit_code, 2);
  EXPECT_EQ(test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;", "--data", kData, "--ticker", "ACME", "--bar-size"}).exit_code, 2);
  EXPECT_EQ(test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = 1;", "--data", kData, "--ticker", "ACME", "--window", "1"}).exit_code, 2);
  // An option given twice is named, not settled by its last value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "-e", "x = 1;", "--data", kData, "--ticker", "ACME", "--ticker", "BOLT"},
        std::vector<std::string>{"run", "-e", "x = 1;", "-e", "x = 2;", "--data", kData, "--ticker", "ACME"},
        std::vector<std::string>{"run", "-e", "x = 1;", "--data", kData, "--ticker", "ACME", "--to", "2020-01-01",
                                 "--to", "2021-01-01"}}) {
    const test_support::ToolRun run = test_support::run_tool(ZIR_TOOL, args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    // The exit code alone would not tell a repeated option from the other usage errors, so the
    // wording is checked too.
    EXPECT_NE(run.err.find("given twice"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// The command has two faults at once, a script that does not parse and a ticker without a file.
// Only the first may be reported, which fixes the order: parse, then load bars.
TEST(ZirRun, ParsesBeforeReadingAnyBarsAndNamesTheFile) {
  const fs::path script = fs::temp_directory_path() / ("zir_run_parse_" + std::to_string(::getpid()) + ".zir");
  std::ofstream(script) << "x = 1;\ny = (2 +;\n";
  const ToolRun run = test_support::run_tool(ZIR_TOOL, {"run", script.string(), "--data", kData, "--ticker", "NOSUCHTICKER"});
  fs::remove(script);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("Failed to parse script"), std::string::npos) << run.err;
  // The location is the script's path, then the line number. The broken expression is on the
  // second line, hence :2: after the name.
  EXPECT_NE(run.err.find(script.string() + ":2:"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("NOSUCHTICKER"), std::string::npos) << "no bars are read for a script that does not parse";
}

}  // namespace
