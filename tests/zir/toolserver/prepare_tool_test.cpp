// The zir_prepare_backtest_script tool: its argument reading, its answer
// through the server, and the files it may read.
#include "zir/toolserver/tools/prepare_tool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "toolserver_test_support.h"
#include "zir/toolserver/server.h"

namespace {

using namespace zir::toolserver;
using toolserver_testing::parse;
using toolserver_testing::run_to_end;

// The tool's payload as one line, or "error: " and the message.
std::string called(const std::string& arguments, const ScriptFiles& files = {}) {
  // Reading the arguments and running the tool share one try, so a row can expect an error from
  // either stage.
  try {
    return quenlor::jsonrpc::to_line(run_prepare_tool(read_prepare_args(parse(arguments)), files));
  } catch (const ToolError& error) {
    return std::string("error: ") + error.what();
  }
}

// Two or more tickers or a named watchlist make the run a portfolio; an explicit portfolio_mode is
// checked against them.
TEST(PrepareTool, TickersAndWatchlistDecideThePortfolioFlag) {
  struct Case {
    const char* arguments;
    const char* flag;  // "true", "false" or the error
  };
  // Blank entries do not count: "AAPL,,MSFT," still holds two tickers, the list of "AAPL" and two
  // spaces holds one, and a watchlist of spaces is no watchlist. Tickers may be a comma-separated
  // string or an array. Mode names are case-sensitive, so "Auto" is refused. Unlike zir_doctor,
  // this tool takes no positional array.
  const Case cases[] = {
      {R"({"script":"x = 1;","tickers":"AAPL,MSFT"})", "true"},
      {R"({"script":"x = 1;","tickers":"AAPL"})", "false"},
      {R"({"script":"x = 1;","tickers":"AAPL,,MSFT,"})", "true"},
      {R"({"script":"x = 1;","tickers":"AAPL, ,MSFT"})", "true"},
      {R"({"script":"x = 1;","tickers":""})", "false"},
      {R"({"script":"x = 1;","tickers":["AAPL","  "]})", "false"},
      {R"({"script":"x = 1;","tickers":"AAPL","watchlist":"w"})", "true"},
      {R"({"script":"x = 1;","tickers":"AAPL","watchlist":"   "})", "false"},
      {R"({"script":"x = 1;","tickers":"AAPL,MSFT","portfolio_mode":"single"})",
       "error: portfolio_mode=single requires exactly one explicit ticker and no watchlist"},
      {R"({"script":"x = 1;","tickers":"AAPL","watchlist":"w","portfolio_mode":"single"})",
       "error: portfolio_mode=single requires exactly one explicit ticker and no watchlist"},
      {R"({"script":"x = 1;","portfolio_mode":"single"})", "false"},
      {R"({"script":"x = 1;","portfolio_mode":"portfolio"})", "true"},
      {R"({"script":"x = 1;","portfolio_mode":"Auto"})",
       "error: Invalid portfolio_mode 'Auto' (expected auto, single, or portfolio)"},
      {R"({"script":"x = 1;","tickers":5})", "error: data did not match any variant of untagged enum TickersInput"},
      {R"({"script":"x = 1;","commission_bps":"abc"})", "error: invalid float literal"},
      {R"({"script":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"tickers":"A"})", "error: missing field `script`"},
      {R"(["x = 1;"])", "error: invalid type: sequence, expected struct PrepareArgs"},
      {"null", "error: invalid type: null, expected struct PrepareArgs"},
      {R"({"script":"nowhere"})",
       "error: ZIR script not found: nowhere. (tried file path, script library, and inline)"},
  };
  for (const Case& c : cases) {
    const std::string out = called(c.arguments);
    const std::string flag = c.flag;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Error rows compare the whole text; the others parse the payload and look at the flag alone.
    if (flag.rfind("error: ", 0) == 0) {
      EXPECT_EQ(out, flag) << c.arguments;
    } else {
      const Json payload = parse(out);
      EXPECT_EQ(payload["portfolio_semantics"], flag == "true") << c.arguments;
    }
  }
}

// The same tool is reached through a JSON-RPC request here, which also covers how a payload and an
// error are wrapped in the reply.
TEST(PrepareTool, AnswersThroughTheServer) {
  const Zirserve server({}, AuthGuard::disabled(), nullptr);
  const auto reply = [&](const std::string& arguments) {
    // The arguments are pasted in as raw JSON, so each caller has to pass a complete, valid
    // object.
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_prepare_backtest_script","arguments":)" +
        arguments + "}}";
    // The result is dereferenced without a check, which relies on the server answering; the
    // request carries an id, so by JSON-RPC it is due a reply.
    return *run_to_end(server.handle_request(parse(request)));
  };
  const Json only_script = reply(R"({"script":"Buy = C > O;\nSell = C < O;"})");
  // With no settings given, the script comes back unchanged, with no generated block and an empty
  // list. Comparing the serialized line also fixes the order of the members.
  EXPECT_EQ(quenlor::jsonrpc::to_line(only_script["result"]["structuredContent"]),
            R"({"effective_script":"Buy = C > O;\nSell = C < O;","portfolio_semantics":false,"applied_settings":[]})");

  // One ticker makes this a single run, so the requested 5 positions become 1. The slippage
  // arrives as text and is still read as a number: 3 basis points are 0.0003 as a fraction.
  const Json single = reply(R"({"script":"Buy = C > O;","tickers":["AAPL"],"max_positions":5,"slippage_bps":"3"})");
  const Json& payload = single["result"]["structuredContent"];
  // The amount is compared digit for digit, including the floating-point tail. Reordering the
  // arithmetic behind it could yield a plain 0.0003 and break this text.
  EXPECT_EQ(payload["effective_script"],
            "Buy = C > O;\n\n// --- Quenlor backtest config (generated) ---\nSetOption(\"CommissionMode\", 1);\n"
            "SetOption(\"CommissionAmount\", 0.00030000000000000003);\nSetOption(\"MaxOpenPositions\", 1);\n"
            "// --- End Quenlor backtest config ---");
  // The two commission options are reported as one entry, so the list is shorter than the number
  // of generated SetOption lines.
  EXPECT_EQ(payload["applied_settings"], parse(R"(["CommissionMode/CommissionAmount","MaxOpenPositions"])"));

  // A refusal arrives in the "error" member of the reply, with the same message as in the direct
  // call.
  const Json refused = reply(R"({"script":"Buy = C > O;","watchlist":"mine","portfolio_mode":"single"})");
  EXPECT_EQ(refused["error"]["message"], "portfolio_mode=single requires exactly one explicit ticker and no watchlist");
}

TEST(PrepareTool, ReadsScriptFilesOnlyWhereScriptsMayBeRead) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/prepare_tool_XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const std::filesystem::path file = folder / "secret.zir";
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before the tool reads it.
  std::ofstream(file) << "Buy = C > O;\n";
  // The path goes into the JSON without escaping, which works because it holds no quotes or
  // backslashes.
  const std::string arguments = R"({"script":")" + file.string() + R"("})";

  ScriptFiles allowed;
  // The root is stored with its symbolic links resolved, which matters on systems where /tmp is
  // itself a link.
  allowed.roots.push_back(std::filesystem::canonical(folder));
  EXPECT_EQ(parse(called(arguments, allowed))["effective_script"], "Buy = C > O;\n");
  // Outside the permitted folders the name is not a script file, and not a
  // script of the library or inline text either.
  EXPECT_EQ(called(arguments, ScriptFiles{}),
            "error: ZIR script not found: " + file.string() + ". (tried file path, script library, and inline)");
  ScriptFiles small = allowed;
  // The file holds 13 bytes, so a limit of 4 must refuse it although its folder is permitted.
  small.max_file_bytes = 4;
  // Only the prefix is required, so the wording of the size error stays open.
  EXPECT_NE(called(arguments, small).rfind("error: ", 0), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
