// The built zirserve program end to end: started with pipes, spoken to over
// them, with a local fake of the sign-in profile endpoint.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_run.h"
#include "zirserve_program.h"

namespace {

using quenlor::jsonrpc::Json;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;
using zirserve_testing::ChildProcess;
using zirserve_testing::kProfilePath;
using zirserve_testing::kToken;
using zirserve_testing::ZirserveProgram;

// Five messages go out in one write and four replies are read back, because the notification has
// no id and gets no answer. Reading the replies by position also proves their order.
TEST_F(ZirserveProgram, InitializesListsToolsAndRunsTheDoctor) {
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"
             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"Buy = C > O;"},"_meta":{"progressToken":7}}})" "\n"
             R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"zir_scan","arguments":{}}})" "\n");
  // Comparing the whole line pins the order of the keys and the exact text, not just the values.
  EXPECT_EQ(quenlor::jsonrpc::to_line(reply(child)),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":"zirserve","version":"0.1.0"},"capabilities":{"tools":{}}}})");
  const Json tools = reply(child);
  EXPECT_EQ(tools["id"], 2);
  // Fatal, because the checks below index into the list: with 13 tools the last valid index is 12.
  ASSERT_EQ(tools["result"]["tools"].size(), 13u);
  EXPECT_EQ(tools["result"]["tools"][0]["name"], "zir_backtest");
  EXPECT_EQ(tools["result"]["tools"][6]["name"], "zir_doctor");
  EXPECT_EQ(tools["result"]["tools"][12]["name"], "zir_min_capital");
  const Json doctor = reply(child);
  EXPECT_EQ(doctor["id"], 3);
  EXPECT_EQ(doctor["result"]["structuredContent"]["script_title"], "ZIR Script") << doctor.dump();
  // The text block holds the structured result as JSON in a string. Parsing it first makes the
  // comparison one of values, so spacing does not matter.
  EXPECT_EQ(quenlor::jsonrpc::parse_message(doctor["result"]["content"][0]["text"].get<std::string>()),
            doctor["result"]["structuredContent"]);
  const Json scan = reply(child);
  EXPECT_EQ(scan["id"], 4);
  // Empty arguments fail this one call with an error reply under its own id. The session goes on
  // and still ends with status 0 below.
  EXPECT_EQ(scan["error"]["code"], -32000);
  EXPECT_EQ(scan["error"]["message"], "Invalid arguments for zir_scan") << scan.dump();

  child.close_stdin();
  // After the fourth reply the next thing on the pipe must be its end, so a stray answer to the
  // notification would show up here.
  EXPECT_EQ(child.read_line(), "<eof>");
  EXPECT_EQ(child.wait_exit(), 0);

  // The sign-in check sent the credentials; nothing kept the token.
  ASSERT_GE(server.request_count(kProfilePath), 1u);
  const RecordedRequest sent = server.requests().back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + kToken);
  // Read after the exit, when the program can add no more lines to it.
  const std::string log = event_log();
  EXPECT_NE(log.find("] REQUEST {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\""), std::string::npos) << log;
  EXPECT_NE(log.find("] RESPONSE notification/no-response"), std::string::npos);
  EXPECT_NE(log.find("] RESPONSE {\"jsonrpc\":\"2.0\",\"id\":3,\"result\""), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(child.error_text().find(kToken), std::string::npos);
  // Masking with perms::all leaves the nine read, write and execute bits, so the test asks for
  // exactly 0600: the owner reads and writes, nobody else has access.
  EXPECT_EQ(std::filesystem::status(home / "logs" / "zirserve.log").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The program starts without credentials and must refuse a tool call, then take them over the pipe
// and serve the identical call. The same string is sent both times, so the credentials are the one
// thing that differs.
TEST_F(ZirserveProgram, ToolsWaitForCredentialsFromAuthSet) {
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(false));
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"Buy = C > O;"}}})" "\n";
  child.send(call);
  const Json refused = reply(child);
  EXPECT_EQ(refused["error"]["code"], -32001);
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "starts with". The message may go on after this prefix.
  EXPECT_EQ(refused["error"]["message"].get<std::string>().rfind(
                "auth check failed: zirserve is not authenticated yet (no credentials received from the Quenlor app). "
                "This is an zirserve environment/credential problem",
                0),
            0u);
  // The refusal was decided locally: with no credentials to present, the profile endpoint was not
  // asked.
  EXPECT_EQ(server.request_count(), 0u);

  // The auth/set message carries no id and so has no reply; the next line read belongs to the tool
  // call. Both travel in one write with auth/set first, which shows that the credentials take
  // effect before the message after them is handled.
  child.send(R"({"jsonrpc":"2.0","method":"auth/set","params":{"email":"ann@example.com","access_token":")" + kToken +
             "\"}}\n" + call);
  const Json accepted = reply(child);
  EXPECT_TRUE(accepted.contains("result")) << accepted.dump();
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
  // Each diagnostic line: local time with milliseconds and a "+hh:mm" offset, the level (aligned), the message.
  static const std::regex kStartupLine(
      R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d +WARN zirserve: startup auth check failed \(will )"
      R"(retry on each tool call\): zirserve is not authenticated yet)");
  // The pattern may start at the beginning of the text or after a line break, so the timestamp has
  // to open a line, though other diagnostics may come before it.
  EXPECT_TRUE(std::regex_search(child.error_text(), kStartupLine)) << child.error_text();
  EXPECT_EQ(event_log().find(kToken), std::string::npos);
  // The auth/set message is logged, but with the token's value replaced. Together with the check
  // above, this shows that the line was kept and the secret was not.
  EXPECT_NE(event_log().find("\"access_token\":\"[redacted]\""), std::string::npos) << event_log();
}

// A syntax error reads the same from the tool server's doctor, its backtest
// and `zir backtest`: the same words after each caller's own prefix, at the
// same line and column.
TEST_F(ZirserveProgram, ParseErrorsReadAsInTheZirTool) {
  // The bars are copied into the fixture's home because the requests below name the folder as
  // "~/.quenlor/market", and HOME in the child's environment points there. The 1_day folder sits
  // below the folder that is passed.
  const std::filesystem::path market = home / ".quenlor" / "market" / "1_day";
  std::filesystem::create_directories(market);
  std::filesystem::copy_file(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data/market/1_day/ACME.csv",
                             market / "ACME.csv");
  std::map<std::string, std::string> env = environment(true);
  env["QUENLOR_SYMBOL_INDEX_FILE"] = std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";
  ChildProcess child(ZIRSERVE_PROGRAM, {}, env);
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"x = ;"}}})" "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zir_backtest","arguments":{"script":"x = ;","title":"T","tickers":["ACME"],"provider":"csv","data_dir":"~/.quenlor/market","start_date":"2023-01-01","end_date":"2023-06-30"}}})" "\n");
  const Json doctor = reply(child);
  const Json backtest = reply(child);
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);

  // The command line tool takes a script file, so the same text is written out with no line break
  // added. The temporary stream closes at the end of its statement, before the tool runs.
  const std::string script = (home / "x.zir").string();
  std::ofstream(script) << "x = ;";
  const test_support::ToolRun tool = test_support::run_tool(
      ZIR_TOOL, {"backtest", script, "--data", (home / ".quenlor" / "market").string(), "--tickers", "ACME"});
  // Fatal, so that a result in place of an error prints the whole reply and the message lookups
  // below are not tried.
  ASSERT_TRUE(doctor["error"].is_object()) << doctor.dump();
  ASSERT_TRUE(backtest["error"].is_object()) << backtest.dump();
  EXPECT_EQ(tool.exit_code, 1) << tool.err;

  // The part that all callers share. Each check puts the caller's own prefix in front of it and
  // looks for the position separately, so the text between the two is left open.
  const std::string words = "Parsing Error: expected an expression after \"=\", found \";\"";
  const std::string doctor_text = doctor["error"]["message"].get<std::string>();
  EXPECT_NE(doctor_text.find("Failed to parse ZIR script: " + words), std::string::npos) << doctor_text;
  EXPECT_NE(doctor_text.find("line 1 column 5"), std::string::npos) << doctor_text;
  const std::string backtest_text = backtest["error"]["message"].get<std::string>();
  EXPECT_NE(backtest_text.find("Failed to parse script: " + words), std::string::npos) << backtest_text;
  EXPECT_NE(backtest_text.find("line 1 column 5"), std::string::npos) << backtest_text;
  EXPECT_NE(tool.err.find("Failed to parse script: " + words), std::string::npos) << tool.err;
  EXPECT_NE(tool.err.find("line 1 column 5"), std::string::npos) << tool.err;
}

// The optimise tool and `zir optimize` give the same rows for a script whose
// combinations share the statements no parameter reaches.
TEST_F(ZirserveProgram, OptimizeRowsAreTheZirToolsRows) {
  const std::filesystem::path market = home / ".quenlor" / "market" / "1_day";
  std::filesystem::create_directories(market);
  for (const char* symbol : {"ACME", "BOLT"}) {
    std::filesystem::copy_file(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data/market/1_day" / (std::string(symbol) + ".csv"),
                               market / (std::string(symbol) + ".csv"));
  }
  // n runs from 6 to 14 in steps of 4, giving 6, 10 and 14; level runs from 30 to 50 in steps of
  // 10, giving 30, 40 and 50. That makes the 3 x 3 = 9 rows expected below. The lines for r,
  // smooth and gate use neither parameter, while Buy depends on level and Sell on both.
  const std::string source =
      "n = Optimize(\"n\", 10, 6, 14, 4);\n"
      "level = Optimize(\"level\", 40, 30, 50, 10);\n"
      "r = RSI(C, 14);\n"
      "smooth = MA(r, 3);\n"
      "gate = smooth > 20 AND C > MA(C, 30);\n"
      "Buy = Cross(smooth, level) AND gate; Sell = Cross(level + 20, smooth) OR C < MA(C, n);\n";
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  // The script has line breaks and quotes in it. Dumping it as a JSON string escapes them, which
  // keeps the request on one line; a raw line break would end the message early.
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_optimize","arguments":{"script":)" +
             Json(source).dump() +
             R"(,"tickers":["ACME","BOLT"],"provider":"csv","data_dir":"~/.quenlor/market","start_date":"2021-01-01","end_date":"2023-12-31"}}})"
             "\n");
  const Json optimize = reply(child);
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);

  const std::string script = (home / "sweep.zir").string();
  std::ofstream(script) << source;
  // The folder, tickers and dates match those of the request above, since a different range would
  // give different rows.
  const test_support::ToolRun tool =
      test_support::run_tool(ZIR_TOOL, {"optimize", script, "--data", (home / ".quenlor" / "market").string(),
                                        "--tickers", "ACME,BOLT", "--from", "2021-01-01", "--to", "2023-12-31"});
  // Fatal, because the next line parses the tool's output and would throw if a failed run left no
  // JSON there.
  ASSERT_EQ(tool.exit_code, 0) << tool.err;
  const Json rows = Json::parse(tool.out);
  const Json& answered = optimize["result"]["structuredContent"]["result"];
  ASSERT_EQ(rows.size(), 9u);
  // Checked before the loop, which indexes both lists by the same i.
  ASSERT_EQ(answered.size(), rows.size()) << optimize.dump().substr(0, 400);
  // Rows are compared as text and by position, so the order of the combinations and the printed
  // digits of each number must agree as well.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(answered[i].dump(), rows[i].dump()) << i;
}

TEST_F(ZirserveProgram, AFailingProfileEndpointIsTransient) {
  // Set before the child starts, so the check at startup meets the 503 as well as the one made for
  // the call.
  profile_status = 503;
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  child.send(R"({"id":1,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"x;"}}})" "\n");
  const Json failed = reply(child);
  // This code differs from the -32001 given when credentials are missing, so a client can tell an
  // endpoint that is down from a sign-in that is needed. The message shows that the program tried
  // three times before giving up.
  EXPECT_EQ(failed["error"]["code"], -32002);
  EXPECT_NE(failed["error"]["message"].get<std::string>().find("(status 503 Service Unavailable after 3 attempts)"),
            std::string::npos);
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(ZirserveProgram, BadInputIsSurvived) {
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  // An empty line and one of blanks and a tab. Neither has a reply in the list expected below.
  std::string input = "\n   \t\n";
  // Each value would be a valid ping alone. The first takes 24 characters and a space follows, so
  // the second begins at column 26, which is the position in the diagnostic checked below. Neither
  // id is answered.
  input += "{\"id\":1,\"method\":\"ping\"} {\"id\":2,\"method\":\"ping\"}\n";  // two values on one line
  input += "not json\n";
  // Valid JSON but not an object, so it is answered with "Missing method" and a null id, unlike
  // the unparsable line before it, which gets no reply.
  input += "[1,2]\n";
  input += "{\"id\":3,\"method\":\"nope\"}\n";
  // 16 << 20 is 16777216, the limit itself, and one more byte gives the 16777217 quoted in the
  // error. The line break is not counted.
  input += std::string((std::size_t{16} << 20) + 1, ' ') + "\n";  // over the line cap
  // The end of input has to finish this line, so its reply shows that the last request is not
  // dropped.
  input += "{\"id\":4,\"method\":\"ping\"}";                          // no final line break
  // The input is far larger than a pipe holds, so sending it blocks until the program has read
  // most of it. A second thread does the sending while this one drains the replies, so neither
  // side waits on a full pipe. Input is closed after the send, once the last request has gone out.
  std::thread writer([&] {
    child.send(input);
    child.close_stdin();
  });
  // A ping is answered at once when a request is being served, so its reply
  // may overtake the others; they keep their order.
  std::vector<std::string> lines;
  // read_line reports the end and a timeout as marker strings. Stopping on both keeps a program
  // that hangs from holding the loop forever.
  for (std::string line = child.read_line(); line != "<eof>" && line != "<timeout>"; line = child.read_line()) {
    lines.push_back(line);
  }
  // The ping is found by its exact text and taken out, which leaves the remaining replies to be
  // compared in order.
  const auto ping = std::find(lines.begin(), lines.end(), R"({"jsonrpc":"2.0","id":4,"result":{}})");
  ASSERT_NE(ping, lines.end());
  lines.erase(ping);
  // Three replies remain, in input order: for the array, for the unknown method and for the
  // overlong line. The blank lines, the doubled value and the text that is not JSON add nothing
  // here.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Missing method"}})",
                       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: nope"}})",
                       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line of 16777217 bytes exceeds the limit of 16777216 bytes"}})",
                   }));
  writer.join();
  EXPECT_EQ(child.wait_exit(), 0);
  const std::string& diagnostics = child.error_text();
  EXPECT_NE(diagnostics.find("WARN zirserve: parse error: trailing characters at line 1 column 26"), std::string::npos)
      << diagnostics;
  EXPECT_NE(diagnostics.find("WARN zirserve: request line of 16777217 bytes exceeds the limit of 16777216 bytes"),
            std::string::npos);
  const std::string log = event_log();
  // "not json" has 8 characters: a line that does not parse is logged by its length.
  EXPECT_NE(log.find("] REQUEST malformed len=8"), std::string::npos) << log;
  EXPECT_NE(log.find("] ERROR parse error: "), std::string::npos);
  EXPECT_NE(log.find("] ERROR_RESPONSE {\"jsonrpc\":\"2.0\",\"id\":3"), std::string::npos);
}

// Standard output is closed before the request is sent, so the program meets the failure when it
// tries to write the reply. It must then stop with an error on standard error, even though its
// input is still open.
TEST_F(ZirserveProgram, AClosedStandardOutputEndsWithStatusOne) {
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  child.close_stdout();
  child.send(R"({"id":1,"method":"ping"})" "\n");
  EXPECT_EQ(child.wait_exit(), 1);
  EXPECT_NE(child.error_text().find("Error: "), std::string::npos) << child.error_text();
}

// Past a file-size limit the event log's writes fail with EFBIG, which the
// server reports and goes on from; the signal the kernel would otherwise
// send ends no request.
TEST_F(ZirserveProgram, AFileSizeLimitFailsTheLogWritesNotTheServer) {
  // The limit is set in the shell and inherited through exec, which replaces the shell with the
  // program in the same process, so the pipes and the exit status are the program's own. The shell
  // counts in blocks of 512 bytes, so 2 blocks are 1024 bytes. The single quotes keep a path with
  // spaces in one piece.
  ChildProcess child("/bin/sh", {"-c", std::string("ulimit -f 2 && exec '") + ZIRSERVE_PROGRAM + "'"},
                     environment(true));
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"
             R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n");
  // A ping is answered while an earlier request still runs, so the three
  // replies may come in any order.
  std::vector<int> ids;
  // Three reads for three requests. The ids are sorted before the comparison so that the order of
  // arrival does not matter.
  for (int i = 0; i < 3; ++i) ids.push_back(reply(child)["id"].get<int>());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  child.close_stdin();
  EXPECT_EQ(child.read_line(), "<eof>");
  EXPECT_EQ(child.wait_exit(), 0);
  // "File too large" is the system's text for EFBIG, so this shows that the limit was really
  // reached and the replies above were not given merely because the log stayed small.
  EXPECT_NE(child.error_text().find("zirserve: failed to write request log: File too large"), std::string::npos)
      << child.error_text();
  // The bytes written before the limit stay in the file, which may not grow past the 2 x 512 set
  // above.
  EXPECT_LE(std::filesystem::file_size(home / "logs" / "zirserve.log"), 1024u);
}

TEST_F(ZirserveProgram, CommandLineHelpAndErrors) {
  {
    // No credentials are given, as help must not depend on signing in. One line is checked and the
    // rest of the text is left open.
    ChildProcess child(ZIRSERVE_PROGRAM, {"--help"}, environment(false));
    EXPECT_EQ(child.read_line(), "zirserve (stdio JSON-RPC)");
    EXPECT_EQ(child.wait_exit(), 0);
  }
  {
    // A usage error ends with 2, which sets it apart from the 1 of a failure while running. The
    // diagnostic names the argument and goes to standard error.
    ChildProcess child(ZIRSERVE_PROGRAM, {"--bogus"}, environment(false));
    EXPECT_EQ(child.wait_exit(), 2);
    EXPECT_NE(child.error_text().find("error: unexpected argument '--bogus' found"), std::string::npos);
    EXPECT_NE(child.error_text().find("Usage: zirserve [OPTIONS]"), std::string::npos);
  }
  {
    // Input closed at once: a clean end.
    ChildProcess child(ZIRSERVE_PROGRAM, {"--watchlist-store", "~/w.json"}, environment(true));
    child.close_stdin();
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.read_line(), "<eof>");
  }
}

}  // namespace

namespace {

TEST_F(ZirserveProgram, UniverseToolsAnswerOverStdio) {
  // A second fake server, for market data. It is separate from the fixture's own, which goes on
  // answering the profile checks, so the requests to each can be looked at apart.
  FakeHttpServer data;
  // Registered with HK in capitals while the request below says "hk", so the program has to turn
  // the market into upper case to reach this route.
  data.route("GET", "/api/v1/plates/HK",
             FakeReply{.body = R"({"success":true,"data":{"plates":[{"plate_name":"HK Banks","plate_slug":"hk-banks","count":3}]}})",
                       .content_type = "application/json"});
  std::filesystem::create_directories(home / ".quenlor");
  // The index holds two symbols and decides the results below: "700" becomes 0700.HK, and of AAPL
  // and ZZZ only AAPL is known, so the new index counts 1. The file is closed at the end of the
  // statement, before the program starts.
  std::ofstream(home / ".quenlor" / "symbol_search_index.json") << R"({"symbols":[{"symbol":"0700.HK"},{"symbol":"AAPL"}]})";
  auto env = environment(true);
  // The base is given with a slash at its end, so the program must join it to the path without
  // doubling the slash.
  env["QUENLOR_DATA_BASE_URL"] = data.base_url() + "/";
  ChildProcess child(ZIRSERVE_PROGRAM, {}, env);
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_align_tickers","arguments":{"tickers":["700","NASDAQ:aapl"]}}})" "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zir_define_index","arguments":{"name":"mine","tickers":["AAPL","ZZZ"]}}})" "\n"
             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zir_list_indices","arguments":{}}})" "\n"
             R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"zir_list_plates","arguments":{"market":"hk"}}})" "\n"
             R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"zir_define_index","arguments":{"name":"SP500","tickers":["AAPL"]}}})" "\n");
  const Json aligned = reply(child);
  EXPECT_EQ(aligned["result"]["structuredContent"]["results"][0]["symbol"], "0700.HK") << aligned.dump();
  EXPECT_EQ(aligned["result"]["structuredContent"]["results"][1]["status"], "normalized");
  const Json defined = reply(child);
  EXPECT_EQ(defined["result"]["structuredContent"]["count"], 1) << defined.dump();
  // Listing depends on the call before it: the index "mine" has to be stored before this request
  // is served.
  const Json listed = reply(child);
  EXPECT_EQ(listed["result"]["structuredContent"]["custom_indices"][0]["index"], "mine") << listed.dump();
  const Json plates = reply(child);
  EXPECT_EQ(plates["result"]["structuredContent"]["plates"][0]["plate_name"], "HK Banks") << plates.dump();
  const Json reserved = reply(child);
  // The name is refused although its ticker is valid, so a custom index cannot take the place of a
  // standard one.
  EXPECT_EQ(reserved["error"]["message"], "'SP500' is a reserved standard-index id; choose another index name");
  child.close_stdin();
  EXPECT_EQ(child.read_line(), "<eof>");
  EXPECT_EQ(child.wait_exit(), 0);
  // The data server is sent the same bearer token as the profile endpoint.
  EXPECT_EQ(data.requests().back().header("Authorization"), "Bearer " + kToken);
}

TEST_F(ZirserveProgram, ScriptToolsAnswerOverStdioOnTheBundledBars) {
  // The csv provider reads folders under ~/.quenlor (or the working folder).
  const std::filesystem::path market = home / ".quenlor" / "market" / "1_day";
  std::filesystem::create_directories(market);
  for (const char* symbol : {"ACME", "BOLT"}) {
    std::filesystem::copy_file(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data/market/1_day" / (std::string(symbol) + ".csv"),
                               market / (std::string(symbol) + ".csv"));
  }
  // A piece of the arguments object with no comma at either end. Each request puts a comma before
  // it and closes the arguments, the params and the message after it with three braces.
  const std::string data = R"("provider":"csv","data_dir":"~/.quenlor/market","start_date":"2023-01-01","end_date":"2023-06-30")";
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  // The first call gives its tickers as one comma-separated string and the slippage as a string,
  // so both looser forms must be accepted in place of a list and a number.
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_prepare_backtest_script","arguments":{"script":"Buy = C > O;","tickers":"ACME,BOLT","slippage_bps":"3"}}})" "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zir_scan","_meta":{"progressToken":"s"},"arguments":{"script":"Buy = Cross(C, MA(C, 20)); Sell = Cross(MA(C, 20), C);","title":"T","tickers":["ACME","BOLT"],)" + data + "}}}\n" +
             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zir_explore","arguments":{"script":"AddColumn(C, \"Close\");","title":"T","tickers":["ACME"],)" + data + "}}}\n" +
             R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"zir_analyze","arguments":{"script":"Plot(C, \"Close\", 255);","title":"T","ticker":"BOLT",)" + data + "}}}\n" +
             R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"zir_optimize","arguments":{"script":"n = Optimize(\"n\", 20, 10, 30, 10); Buy = Cross(C, MA(C, n)); Sell = Cross(MA(C, n), C);","tickers":["ACME"],)" + data + "}}}\n");
  const Json prepared = reply(child);
  // 3 basis points are 3 / 10000 = 0.0003. The script must carry the computed double with all its
  // digits, so a value shortened to 0.0003 would not match.
  EXPECT_EQ(prepared["result"]["structuredContent"]["portfolio_semantics"], true) << prepared.dump();
  EXPECT_NE(prepared["result"]["structuredContent"]["effective_script"].get<std::string>().find("0.00030000000000000003"),
            std::string::npos);
  // The scan's progress lines come before its reply.
  std::vector<Json> progress;
  Json scan = reply(child);
  // A reply has no method member, so value() gives the empty string and the loop ends with scan
  // holding the reply itself. A null from a line that could not be read would not have this member
  // either.
  while (scan.value("method", "") == "notifications/progress") {
    progress.push_back(scan);
    scan = reply(child);
  }
  EXPECT_EQ(scan["id"], 2);
  EXPECT_EQ(scan["result"]["structuredContent"]["scanned_count"], 2) << scan.dump();
  // Fatal, because front() below needs at least one element.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front()["params"]["message"], "Fetching data 0/2 tickers");
  // Reports of tickers read at once may be made in any order, and a stream
  // only rises: a "1/2" made after "2/2" is not sent. Inference comes once.
  std::size_t inference = 0;
  for (const Json& line : progress) inference += line["params"]["message"] == "Interpreter inference" ? 1 : 0;
  EXPECT_EQ(inference, 1u);
  // The longest stream is 0/2, 1/2, 2/2 and inference, which makes 4 lines; without the 1/2 it is
  // 3.
  EXPECT_GE(progress.size(), 3u);
  EXPECT_LE(progress.size(), 4u);
  // The last but one, because inference is expected to follow once the last ticker has been read.
  EXPECT_EQ(progress[progress.size() - 2]["params"]["message"], "Fetching data 2/2 tickers");
  const Json explore = reply(child);
  EXPECT_EQ(explore["result"]["structuredContent"]["ticker_count"], 1) << explore.dump();
  const Json analyze = reply(child);
  EXPECT_EQ(analyze["result"]["structuredContent"]["symbol"], "BOLT") << analyze.dump();
  // The script passes 255 as a plain number. That is 0x0000ff, with just the lowest byte set, and
  // it comes out as pure blue.
  EXPECT_EQ(analyze["result"]["structuredContent"]["config"]["plots"][0]["colorHex"], "#0000ff");
  const Json optimize = reply(child);
  // n runs from 10 to 30 in steps of 10, so there is one row each for 10, 20 and 30.
  EXPECT_EQ(optimize["result"]["structuredContent"]["result"].size(), 3u) << optimize.dump();
  child.close_stdin();
  EXPECT_EQ(child.read_line(), "<eof>");
  EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace

TEST_F(ZirserveProgram, StrategyToolsAnswerOverStdioOnTheBundledBars) {
  const std::filesystem::path market = home / ".quenlor" / "market" / "1_day";
  std::filesystem::create_directories(market);
  for (const char* symbol : {"SYM", "ACME", "BOLT"}) {
    std::filesystem::copy_file(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data/market/1_day" / (std::string(symbol) + ".csv"),
                               market / (std::string(symbol) + ".csv"));
  }
  std::map<std::string, std::string> env = environment(true);
  env["QUENLOR_SYMBOL_INDEX_FILE"] = std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";
  // Unlike the scan test's piece, this one leaves the dates out: the backtest sets both ends,
  // while the capital call gives an end and a number of days.
  const std::string data = R"("provider":"csv","data_dir":"~/.quenlor/market")";
  ChildProcess child(ZIRSERVE_PROGRAM, {}, env);
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_backtest","arguments":{"script":"Buy = Cross(C, MA(C, 20)); Sell = Cross(MA(C, 20), C);","title":"T","tickers":["ACME","BOLT"],"start_date":"2023-01-01","end_date":"2023-12-31",)" + data + "}}}\n" +
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zir_min_capital","arguments":{"script":"Buy = Close > MA(Close, 5); Sell = 0;","tickers":["SYM","ACME"],"end_date":"2024-06-30","lookback_days":30,)" + data + "}}}\n" +
             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zir_resolve_future","arguments":{"root":"es","selector":"front"}}})" "\n"
             R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"zir_resolve_future","arguments":{"root":" "}}})" "\n");
  const Json backtest = reply(child);
  EXPECT_EQ(backtest["id"], 1);
  // The exact count depends on the bundled bars, so the test asks just that some bars were found
  // in the range.
  EXPECT_GT(backtest["result"]["structuredContent"]["data_coverage"]["bar_count"].get<long>(), 0) << backtest.dump().substr(0, 400);
  EXPECT_EQ(quenlor::jsonrpc::parse_message(backtest["result"]["content"][0]["text"].get<std::string>()),
            backtest["result"]["structuredContent"]);
  const Json capital = reply(child);
  // The 30 days include the end date: June 1 to June 30 is 30 days, where subtracting 30 from June
  // 30 would give May 31.
  EXPECT_EQ(capital["result"]["structuredContent"]["window"]["start"], "2024-06-01") << capital.dump().substr(0, 400);
  const Json future = reply(child);
  // The root was sent as "es", so the answer shows it in upper case.
  EXPECT_EQ(future["result"]["structuredContent"]["root"], "ES") << future.dump().substr(0, 400);
  const Json missing = reply(child);
  EXPECT_EQ(missing["error"]["code"], -32000) << missing.dump();
  // The root was a single space, which counts as not given.
  EXPECT_EQ(missing["error"]["message"], "root is required");
  child.close_stdin();
  EXPECT_EQ(child.read_line(), "<eof>");
}
