// `zir builtins` end to end: the function catalogue as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/tool_run.h"

namespace {

using test_support::ToolRun;

// Runs zir builtins with no name, with one name and with bad arguments. With no name the output is
// an array of rows; with a name it is that single row as an object, and the lower-case rsi finds
// RSI. Refusals leave stdout empty and exit with 1 for an unknown name, 2 for a wrong command
// line.
TEST(ZirBuiltins, ListsTheCatalogueOrOneBuiltin) {
  const ToolRun all = test_support::run_tool(ZIR_TOOL, {"builtins"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const nlohmann::json rows = nlohmann::json::parse(all.out);
  ASSERT_TRUE(rows.is_array());
  // Adding or removing a built-in changes this count, so update it in the same step.
  EXPECT_EQ(rows.size(), 259u);
  EXPECT_EQ(rows.front()["name"], "CONCAT");

  const ToolRun rsi = test_support::run_tool(ZIR_TOOL, {"builtins", "rsi"});
  ASSERT_EQ(rsi.exit_code, 0) << rsi.err;
  const nlohmann::json row = nlohmann::json::parse(rsi.out);
  EXPECT_EQ(row["name"], "RSI");
  EXPECT_EQ(row["result"]["range"], "percent");
  EXPECT_EQ(row["indicator"]["parameters"][0]["default"], 14.0);
}

TEST(ZirBuiltins, RefusesUnknownNamesAndStrayArguments) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string first_line;
  };
  for (const Case& c : {Case{{"builtins", "NOSUCH"}, 1, "zir builtins: unknown built-in 'NOSUCH'\n"},
                        Case{{"builtins", "RSI", "MA"}, 2, "zir builtins: one NAME only, not 'RSI' and 'MA'\n"},
                        Case{{"builtins", "-x"}, 2, "zir builtins: unexpected argument '-x'\n"}}) {
    const ToolRun run = test_support::run_tool(ZIR_TOOL, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back();
    EXPECT_TRUE(run.out.empty());
    // Only the start of stderr is compared, so more text may follow the first line.
    EXPECT_EQ(run.err.substr(0, c.first_line.size()), c.first_line) << run.err;
  }
}

}  // namespace
