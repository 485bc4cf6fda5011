// The connection manager's records and helpers: qualified tool names, the
// tool filter, the sandbox state's JSON, error renderings, time-out texts,
// a server's environment and headers, and tool results.
#include <gtest/gtest.h>

#include "mcp_test_support.h"
#include "ordano/mcp/mcp_error.h"
#include "ordano/mcp/mcp_records.h"
#include "ordano/mcp/server_env.h"
#include "support/scoped_env.h"

namespace {

using namespace ordano;
using mcp_testing::CapturedLog;
using test_support::ScopedEnv;

// Feeds hand-built configs, tool lists and JSON text to the MCP record helpers and compares the
// results with exact strings, so a change in wording, key order or rounding fails here. No server
// is started. Tool cases build their input with a small helper that fills in just the server and
// tool names, and tests add a description where they must tell two tools apart. Cases that depend
// on the process environment or on warnings set up their scoped variables and log catcher before
// calling the helper under test.
ToolInfo info(const std::string& server, const std::string& tool) {
  mcp::Tool t;
  t.name = tool;
  return ToolInfo{server, tool, t};
}

TEST(QualifiedToolNames, LongNamesAreCutToTheirDigestAndShortOnesStayWhole) {
  const std::string joined65 = "mcp__zir__" + std::string(55, 'a');
  // The joined name is 10 + 55 = 65 bytes, one over the limit. It becomes its first 24 bytes,
  // "mcp__zir__" and 14 letters, followed by a 40-digit SHA-1, which makes 64.
  EXPECT_EQ(qualified_tool_name("zir", std::string(55, 'a')),
            "mcp__zir__aaaaaaaaaaaaaabb7f17db1b8af58ec33b76bd3b2c27573abae692");
  // 10 + 54 = 64 bytes just fits, so no digest is added.
  EXPECT_EQ(qualified_tool_name("zir", std::string(54, 'a')), "mcp__zir__" + std::string(54, 'a'));
  EXPECT_EQ(qualified_tool_name("zir", std::string(54, 'a')).size(), 64u);
  // Two names sharing their first 24 bytes differ by their digests.
  EXPECT_NE(qualified_tool_name("zir", std::string(55, 'a')), qualified_tool_name("zir", std::string(56, 'a')));
  // Bytes count, not characters: 28 "é" (56 bytes) push the name over 64.
  std::string accents;
  for (int i = 0; i < 28; ++i) accents += "\xC3\xA9";
  const std::string cut = qualified_tool_name("zir", accents);
  EXPECT_LE(cut.size(), 64u);
  // The digest covers the whole uncut name, prefix included, not just the part that was dropped.
  EXPECT_EQ(cut.substr(cut.size() - 40), sha1_hex("mcp__zir__" + accents));
  // The cut falls inside an "é": the partial character is left out.
  EXPECT_EQ(cut.substr(0, cut.size() - 40), "mcp__zir__" + accents.substr(0, 14));
}

TEST(QualifiedToolNames, ARepeatedNameKeepsTheFirstAndWarns) {
  CapturedLog log;
  auto first = info("s", "t");
  first.tool.description = "first";
  // The second "t" has no description, so the description found below shows which of the two was
  // kept.
  const auto listed = qualify_tools({first, info("s", "t"), info("s", "u")});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.at("mcp__s__t").tool.description, "first");
  EXPECT_EQ(log.containing("skipping duplicated tool mcp__s__t").size(), 1u);
  // A shortened name still finds its server and tool.
  const auto shortened = qualify_tools({info("zir", std::string(60, 'x'))});
  ASSERT_EQ(shortened.size(), 1u);
  // The 70-byte joined name is cut in the map's key, while the entry keeps the full 60-byte tool
  // name.
  EXPECT_EQ(shortened.begin()->second.tool_name, std::string(60, 'x'));
}

TEST(ToolFilter, AllowsByItsLists) {
  struct Case {
    // An absent list and an empty one differ: without an enabled list every tool not disabled
    // passes, while an empty one lets none through.
    std::optional<std::vector<std::string>> enabled, disabled;
    std::string tool;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "a", true},
      {std::vector<std::string>{}, std::nullopt, "a", false},        // given but empty: nothing
      {std::vector<std::string>{"a"}, std::nullopt, "a", true},
      {std::vector<std::string>{"a"}, std::nullopt, "A", false},     // case matters
      {std::vector<std::string>{"a"}, std::vector<std::string>{"a"}, "a", false},  // in both: refused
      {std::nullopt, std::vector<std::string>{"b"}, "b", false},
      {std::nullopt, std::vector<std::string>{"b"}, "c", true},
  };
  for (const auto& c : cases) {
    McpServerConfig config;
    config.enabled_tools = c.enabled;
    config.disabled_tools = c.disabled;
    EXPECT_EQ(ToolFilter::from_config(config).allows(c.tool), c.allowed) << c.tool;
  }
  McpServerConfig config;
  config.enabled_tools = std::vector<std::string>{"b"};
  // The lists hold bare tool names: "b" matches here, not "mcp__s__b".
  const auto kept = filter_tools({info("s", "a"), info("s", "b")}, ToolFilter::from_config(config));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].tool_name, "b");
}

TEST(SandboxState, WritesItsKeysInOrderWithANullExecutable) {
  SandboxState state{SandboxPolicy{SandboxPolicy::ReadOnly{}}, std::nullopt, "/work"};
  EXPECT_EQ(state.to_json().text(),
            R"({"sandboxPolicy":{"type":"read-only"},"ordanoLinuxSandboxExe":null,"sandboxCwd":"/work"})");
  // The byte 0xFF never occurs in UTF-8, so this path has no JSON form and the conversion must
  // throw. The other fields are unchanged from the state that was just written successfully.
  state.sandbox_cwd = std::string("/bad\xFF");
  EXPECT_THROW(state.to_json(), McpError);
}

TEST(McpErrorRenderings, ChainAndReport) {
  const McpError lone("unknown MCP server 'x'");
  EXPECT_EQ(lone.report(), "unknown MCP server 'x'");
  // context() puts the new message on top and turns the old one into the first cause.
  const McpError one = McpError("MCP startup failed: boom").context("failed to get client");
  EXPECT_EQ(one.chain(), "failed to get client: MCP startup failed: boom");
  // A single cause is indented but not numbered; numbering from 0 starts with two, as in the next
  // report.
  EXPECT_EQ(one.report(), "failed to get client\n\nCaused by:\n    MCP startup failed: boom");
  const McpError two = McpError("timed out awaiting tools/call after 60s", {"deadline has elapsed"})
                           .context("tool call failed for `s/t`");
  EXPECT_EQ(two.report(),
            "tool call failed for `s/t`\n\nCaused by:\n    0: timed out awaiting tools/call after 60s\n"
            "    1: deadline has elapsed");
  // Each line of a cause that spans several is indented, so the second stays under its heading.
  const McpError lines = McpError("a\nb").context("top");
  EXPECT_EQ(lines.report(), "top\n\nCaused by:\n    a\n    b");
}

TEST(TimeoutText, WritesTheLargestFittingUnit) {
  using namespace std::chrono;
  EXPECT_EQ(timeout_text(seconds(60)), "60s");
  // A value that is not a whole number of seconds gets a decimal fraction instead of dropping to
  // 1500ms; only below one second does the unit change.
  EXPECT_EQ(timeout_text(milliseconds(1500)), "1.5s");
  EXPECT_EQ(timeout_text(milliseconds(500)), "500ms");
  EXPECT_EQ(timeout_text(microseconds(250)), "250\xC2\xB5s");
  EXPECT_EQ(timeout_text(nanoseconds(10)), "10ns");
}

TEST(ServerEnvironment, HoldsOnlyTheSetDefaultNamesAndTheConfiguredOnes) {
  ScopedEnv home("HOME", "/home/ann");
  ScopedEnv tz("TZ", std::nullopt);
  ScopedEnv secret("QUENLOR_TEST_SECRET", "s3cret");
  ScopedEnv passed("QUENLOR_TEST_PASSED", "yes");
  ScopedEnv bad("QUENLOR_TEST_BAD", std::string("\xFF"));
  // The first argument gives literal values, the second names variables to copy from this process.
  // PATH comes from the first, so its value replaces the inherited one.
  const auto env = create_env_for_mcp_server(std::map<std::string, std::string>{{"PATH", "/opt/bin"}, {"X", "1"}},
                                             {"QUENLOR_TEST_PASSED", "HOME", "QUENLOR_TEST_BAD"});
  EXPECT_EQ(env.at("HOME"), "/home/ann");
  EXPECT_EQ(env.at("PATH"), "/opt/bin");  // configured wins
  EXPECT_EQ(env.at("X"), "1");
  EXPECT_EQ(env.at("QUENLOR_TEST_PASSED"), "yes");
  EXPECT_FALSE(env.contains("TZ"));                   // unset: left out
  EXPECT_FALSE(env.contains("QUENLOR_TEST_SECRET"));  // never named
  EXPECT_FALSE(env.contains("QUENLOR_TEST_BAD"));     // not UTF-8
  // Catches variables of the test process that the checks above don't name. HOME and PATH must be
  // among the defaults to pass, since only the other two are excepted.
  for (const auto& [name, value] : env) {
    const bool known = std::find(std::begin(kDefaultMcpEnvVars), std::end(kDefaultMcpEnvVars), name) !=
                       std::end(kDefaultMcpEnvVars);
    EXPECT_TRUE(known || name == "X" || name == "QUENLOR_TEST_PASSED") << name;
  }
}

TEST(DefaultHeaders, SkipsInvalidOnesAndLetsEnvironmentValuesWin) {
  CapturedLog log;
  ScopedEnv token("QUENLOR_TEST_HEADER", "from-env");
  ScopedEnv blank("QUENLOR_TEST_BLANK", "   ");
  // The second map pairs a header name with the environment variable holding its value, not with
  // the value itself.
  const auto headers = build_default_headers(
      std::map<std::string, std::string>{{"X-Team", "a"}, {"X-Bad", "line\nfeed"}, {"Bad Name", "v"}},
      std::map<std::string, std::string>{{"x-team", "QUENLOR_TEST_HEADER"}, {"X-Blank", "QUENLOR_TEST_BLANK"},
                                         {"X-Unset", "QUENLOR_TEST_UNSET_VARIABLE"}});
  // Of six entries one header is left: "x-team" replaces the value of "X-Team" because names match
  // without regard to case, and the other four are dropped.
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].first, "X-Team");
  EXPECT_EQ(headers[0].second, "from-env");
  EXPECT_EQ(log.containing("invalid HTTP header value for `X-Bad`").size(), 1u);
  EXPECT_EQ(log.containing("invalid HTTP header name `Bad Name`").size(), 1u);
  // A blank variable drops its header without a warning, unlike the invalid entries.
  EXPECT_TRUE(log.containing("X-Blank").empty());
  EXPECT_TRUE(build_default_headers(std::nullopt, std::nullopt).empty());
}

TEST(CallToolResults, MissingOrNullContentBecomesEmpty) {
  for (const char* text : {R"({"structuredContent":{"ok":true}})", R"({"content":null,"isError":true})"}) {
    const auto result = convert_call_tool_result(quenlor::codec::JsonValue::parse(text));
    EXPECT_TRUE(result.content.empty()) << text;
  }
  try {
    // Only missing or null content counts as empty; any other non-array, such as this number, is
    // an error whose parse detail is kept as a cause, apart from the message.
    convert_call_tool_result(quenlor::codec::JsonValue::parse(R"({"content":7})"));
    FAIL();
  } catch (const McpError& error) {
    EXPECT_EQ(error.message(), "failed to convert call tool result");
    ASSERT_EQ(error.causes().size(), 1u);
  }
}

}  // namespace
