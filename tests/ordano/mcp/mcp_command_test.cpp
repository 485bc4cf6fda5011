// `ordano mcp list`, `ordano mcp call` and `ordano tool call` with the
// configured tool servers, from outside.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "mcp_test_support.h"

namespace {

using mcp_testing::json;

// `output` is standard output alone; ordano() throws standard error away.
struct CommandResult {
  std::string output;
  int status = 0;
};

class McpCommand : public ::testing::Test {
 protected:
  // The script lists only "echo" as a tool, but also holds an answer for "fails", so a test can
  // call that one and get the server's error -32001.
  McpCommand() {
    const json script{{"tools", {mcp_testing::tool("echo")}},
                      {"calls", {{"echo", {{"result", mcp_testing::text_result("hi")},
                                           {"progress", {{{"progress", 1}, {"total", 2}, {"message", "half"}}}}}},
                                 {"fails", {{"error", {{"code", -32001}, {"message", "no"}}}}}}},
                      {"resources", {{{"items", {{{"name", "r"}, {"uri", "mem://r"}}}}}}}};
    const std::string path = mcp_testing::write_script(home, script);
    // The table name "fake" becomes the server part of names such as mcp__fake__echo. The
    // temporary stream closes at the end of the statement, so the file is complete before a
    // command starts.
    std::ofstream(home / "config.toml") << "[mcp_servers.fake]\ncommand = \"" << FAKE_MCP_SERVER << "\"\nargs = [\"--script\", \""
                                        << path << "\"]\n";
  }
  // `args` goes into a shell command as it stands, so callers put single quotes around JSON.
  // Standard error is dropped because lines() needs every line to be JSON.
  CommandResult ordano(const std::string& args) {
    const std::string command = "QUENLOR_HOME=" + home.path().string() + " " + ORDANO_TOOL + " " + args + " 2>/dev/null";
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), n);
    // pclose gives a wait status, from which WEXITSTATUS takes the exit code.
    result.status = WEXITSTATUS(::pclose(pipe));
    return result;
  }
  // Parses each line as one JSON value. A line that is not JSON makes json::parse throw, which
  // fails the test.
  static std::vector<json> lines(const std::string& text) {
    std::vector<json> out;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      out.push_back(json::parse(text.substr(start, end - start)));
      // Without a final newline `end` is npos, and npos + 1 would wrap to 0 and start over; the
      // text's size ends the loop instead.
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }

  test_support::TempFolder home;
};

TEST_F(McpCommand, ListPrintsTheStartupThenTheSnapshot) {
  const auto result = ordano("mcp list");
  ASSERT_EQ(result.status, 0) << result.output;
  const auto out = lines(result.output);
  // Stops the test on any other count, as the checks below index up to out[3].
  ASSERT_EQ(out.size(), 4u) << result.output;
  EXPECT_EQ(out[0]["msg"]["status"]["state"], "starting");
  EXPECT_EQ(out[1]["msg"]["status"]["state"], "ready");
  EXPECT_EQ(out[2]["msg"]["type"], "mcp_startup_complete");
  EXPECT_EQ(out[3]["msg"]["type"], "mcp_list_tools_response");
  EXPECT_TRUE(out[3]["msg"]["tools"].contains("mcp__fake__echo"));
  EXPECT_EQ(out[3]["msg"]["resources"]["fake"][0]["uri"], "mem://r");
  EXPECT_EQ(out[3]["msg"]["auth_statuses"]["fake"], "unsupported");
}

TEST_F(McpCommand, CallPrintsBeginProgressAndEnd) {
  const auto result = ordano("mcp call fake echo '{\"a\":1}'");
  ASSERT_EQ(result.status, 0) << result.output;
  const auto out = lines(result.output);
  ASSERT_EQ(out.size(), 3u) << result.output;
  EXPECT_EQ(out[0]["msg"]["type"], "mcp_tool_call_begin");
  // The quoted text from the command line arrives as a parsed object, not as a string.
  EXPECT_EQ(out[0]["msg"]["invocation"]["arguments"], json({{"a", 1}}));
  EXPECT_EQ(out[1]["msg"]["type"], "mcp_tool_call_progress");
  // The shared call_id is what ties a progress event to its call.
  EXPECT_EQ(out[1]["msg"]["call_id"], out[0]["msg"]["call_id"]);
  EXPECT_EQ(out[1]["msg"]["message"], "half");
  EXPECT_EQ(out[2]["msg"]["result"]["Ok"]["content"][0]["text"], "hi");
  const auto failed = ordano("mcp call fake fails");
  // A failed call sets exit status 1 but still prints its end event, with the whole error chain
  // under "Err" instead of "Ok".
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(lines(failed.output).back()["msg"]["result"]["Err"],
            "tool call error: tool call failed for `fake/fails`\n\nCaused by:\n    tools/call failed: JSON-RPC error -32001: no");
}

TEST_F(McpCommand, ToolCallReachesServerToolsAndResourceTools) {
  const auto call = ordano("tool call mcp__fake__echo '{}'");
  ASSERT_EQ(call.status, 0) << call.output;
  const auto out = lines(call.output);
  EXPECT_EQ(out.back()["output"]["type"], "function_call_output") << call.output;
  EXPECT_NE(out.back()["output"]["output"].get<std::string>().find("hi"), std::string::npos);
  const auto listed = ordano("tool call list_mcp_resources '{}'");
  ASSERT_EQ(listed.status, 0) << listed.output;
  // The tool's output is JSON text inside a string, so it is compared as text, including the order
  // of its keys.
  EXPECT_EQ(lines(listed.output).back()["output"]["output"],
            R"({"resources":[{"server":"fake","name":"r","uri":"mem://r"}]})");
}

}  // namespace
