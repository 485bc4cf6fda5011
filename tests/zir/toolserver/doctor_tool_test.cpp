// The zir_doctor tool: its argument forms, its published definition and its
// run over a script.
#include "zir/toolserver/tools/doctor_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolserver_test_support.h"

namespace {

using namespace zir::toolserver;
using toolserver_testing::parse;
using toolserver_testing::run_to_end;

// The decoded record, or the failure as "error: <message>: <cause>".
std::string decoded(const std::string& arguments) {
  // A refused call becomes text as well, so one expected string per row covers both outcomes. The
  // failure uses chain(), which carries the cause that follows the tool's name in the expected
  // messages.
  try {
    const DoctorArgs args = decode_arguments<DoctorArgs>("zir_doctor", parse(arguments));
    // The last two characters are the switches, stop loss first and backtest config second: "01"
    // means the stop loss check is off and the config check is on.
    return args.script + "|" + args.title + "|" + (args.check_missing_stop_loss ? "1" : "0") +
           (args.check_missing_backtest_config ? "1" : "0");
  } catch (const ToolError& error) {
    return "error: " + error.chain();
  }
}

// An object is matched by key and an array by position, in the order script, title, stop loss
// switch, config switch. Keys left out of an object take their defaults, here the title "ZIR
// Script" and both checks on.
TEST(DoctorArgs, ReadsObjectsAndPositionalArrays) {
  struct Case {
    const char* arguments;
    const char* expected;
  };
  // The rows also fix what is tolerated: the unknown key "provider" is ignored, and an array with
  // just the script is filled up with defaults. An explicit null is not the same as a key left
  // out, and the text "false" is not taken for a boolean. An empty array fails on its length,
  // while an empty object fails on the missing script.
  const Case cases[] = {
      {R"({"script":"s"})", "s|ZIR Script|11"},
      {R"({"script":"s","title":"T","check_missing_stop_loss":false,"provider":"x"})", "s|T|01"},
      {R"(["s"])", "s|ZIR Script|11"},
      {R"(["s","T",true,false])", "s|T|10"},
      {R"({})", "error: Invalid arguments for zir_doctor: missing field `script`"},
      {R"({"script":"s","title":null})", "error: Invalid arguments for zir_doctor: invalid type: null, expected a string"},
      {R"({"script":"s","check_missing_stop_loss":"false"})",
       R"(error: Invalid arguments for zir_doctor: invalid type: string "false", expected a boolean)"},
      {R"({"script":"s","check_missing_backtest_config":null})",
       "error: Invalid arguments for zir_doctor: invalid type: null, expected a boolean"},
      {"[]", "error: Invalid arguments for zir_doctor: invalid length 0, expected struct DoctorArgs with 4 elements"},
      {R"(["s","T",true,true,1])",
       "error: Invalid arguments for zir_doctor: invalid length 5, expected fewer elements in array"},
      {"null", "error: Invalid arguments for zir_doctor: invalid type: null, expected struct DoctorArgs"},
      {"7", "error: Invalid arguments for zir_doctor: invalid type: integer `7`, expected struct DoctorArgs"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.arguments), c.expected) << c.arguments;
}

// The definition is compared member by member, so adding, renaming or reordering an argument has
// to be matched here.
TEST(DoctorTool, DefinitionListsItsFourArguments) {
  const Json definition = doctor_tool_def();
  EXPECT_EQ(definition["name"], "zir_doctor");
  const Json& schema = definition["inputSchema"];
  std::vector<std::string> keys;
  // Keys are gathered in iteration order and compared as a list, so their order counts. "type"
  // before "properties" is not alphabetical, so the Json type has to keep insertion order.
  for (const auto& member : schema.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required"}));
  EXPECT_EQ(schema["required"], parse(R"(["script"])"));
  std::vector<std::string> properties;
  for (const auto& member : schema["properties"].items()) properties.push_back(member.key());
  EXPECT_EQ(properties, (std::vector<std::string>{"script", "title", "check_missing_stop_loss",
                                                   "check_missing_backtest_config"}));
  const Json& stop_loss = schema["properties"]["check_missing_stop_loss"];
  std::vector<std::string> order;
  for (const auto& member : stop_loss.items()) order.push_back(member.key());
  EXPECT_EQ(order, (std::vector<std::string>{"type", "default", "description"}));
  EXPECT_EQ(stop_loss["default"], true);
  EXPECT_EQ(schema["properties"]["check_missing_backtest_config"]["default"], true);
  // The decoder does fill in a title when none is given, but the schema does not announce that
  // default, unlike those of the two switches.
  EXPECT_FALSE(schema["properties"]["title"].contains("default"));
}

// The rule names a report holds.
std::vector<std::string> rules(const Json& report) {
  std::vector<std::string> out;
  for (const Json& finding : report["findings"]) out.push_back(finding["rule"]);
  return out;
}

// Rule names are grouped by the part before the dot, so a prefix such as "stop." asks for a whole
// group without tying the test to single rules.
bool any_rule_starts_with(const Json& report, std::string_view prefix) {
  for (const std::string& rule : rules(report)) {
    if (rule.starts_with(prefix)) return true;
  }
  return false;
}

TEST(DoctorTool, TheTwoSwitchesLeaveOutTheirFindings) {
  const ScriptFiles files;
  // This script sets a position size but has neither a stop nor any backtest option, so it draws
  // findings from all three groups. A switch can only be shown to work if its group is present
  // without it.
  const std::string script = "Buy = C > O;\nSell = C < O;\nPositionSize = C;\n";
  // Only the first member is given; the title and both switches keep the defaults of DoctorArgs.
  const Json all = run_doctor_tool(DoctorArgs{script}, files);
  EXPECT_EQ(all["script_title"], "ZIR Script");
  EXPECT_TRUE(any_rule_starts_with(all, "stop."));
  EXPECT_TRUE(any_rule_starts_with(all, "config."));
  EXPECT_TRUE(any_rule_starts_with(all, "portfolio."));

  // The initialisers follow the member order: script, title, stop loss check, config check.
  // Swapping the two booleans would still compile and would test the other switch.
  const Json no_stop = run_doctor_tool(DoctorArgs{script, "T", false, true}, files);
  EXPECT_EQ(no_stop["script_title"], "T");
  EXPECT_FALSE(any_rule_starts_with(no_stop, "stop."));
  EXPECT_TRUE(any_rule_starts_with(no_stop, "config."));

  const Json no_config = run_doctor_tool(DoctorArgs{script, "T", true, false}, files);
  // The portfolio findings must survive this switch, so it removes its own group and not
  // everything about settings.
  EXPECT_FALSE(any_rule_starts_with(no_config, "config."));
  EXPECT_TRUE(any_rule_starts_with(no_config, "portfolio."));

  std::vector<std::string> keys;
  for (const auto& member : all.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"script_title", "ok", "summary", "findings"}));
}

TEST(DoctorTool, ErrorsOfTheLoaderAndTheParserEndTheCall) {
  const ToolContext context;
  // Gives the message of a ToolError, or the word "report" when the call completes. Starting the
  // call and running it to its end both sit inside the try, so it does not matter which of the two
  // throws.
  const auto failure = [&](const std::string& arguments) {
    try {
      run_to_end(run_doctor_call(parse(arguments), context));
      return std::string("report");
    } catch (const ToolError& error) {
      return std::string(error.what());
    }
  };
  // Without the closing semicolon the text is not taken as inline script, so it is looked up as a
  // name and not found. The same statement with its semicolon, passed as an array below, gives a
  // report.
  EXPECT_EQ(failure(R"({"script":"Buy = C > O"})"),
            "ZIR script not found: Buy = C > O. (tried file path, script library, and inline)");
  // Only a fragment is searched for, which leaves the parser's own detail in the message free to
  // change.
  EXPECT_NE(failure(R"({"script":"Buy = (C > ;\nSell = 1;"})").find("Failed to parse ZIR script"), std::string::npos);
  EXPECT_EQ(failure(R"(["Buy = C > O;"])"), "report");
  // A look-ahead is a finding, not a failure.
  const Json leak = run_doctor_tool(DoctorArgs{"Buy = Ref(C, 1) > C;"}, ScriptFiles{});
  // The call returns normally with "ok" set to false, so a caller has to read this member and
  // cannot rely on an error to learn of the finding.
  EXPECT_EQ(leak["ok"], false);
}

}  // namespace
