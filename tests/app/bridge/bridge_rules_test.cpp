// The bridge's rules without a connection: the argument scan, the session
// stamps, the message shapes, the SSE addresses, the error chain and the
// log levels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/bridge/compact_json.h"
#include "app/bridge/mcp_messages.h"
#include "app/bridge/sse_endpoint.h"
#include "common/log/log_setup.h"
#include "support/scoped_env.h"

namespace {

using quenlor::app::bridge::BridgeCliConfig;
using quenlor::app::bridge::CliParseError;
using quenlor::app::bridge::CliScan;
using quenlor::app::bridge::NotBridgeMode;
using quenlor::jsonrpc::Json;
namespace bridge = quenlor::app::bridge;

// Flattens a scan result into one line of text, so that a table row can state its outcome as a
// string. A config with URL u and session T reads "bridge u session T". Without a session the
// suffix is missing, so "bridge u" also proves that no session was taken.
std::string describe(const CliScan& scan) {
  if (const auto* e = std::get_if<CliParseError>(&scan)) return "error: " + e->text;
  if (std::holds_alternative<NotBridgeMode>(scan)) return "not bridge mode";
  // The two checks above leave BridgeCliConfig. std::get throws std::bad_variant_access for
  // anything else, so an alternative added to CliScan later fails loudly here instead of being
  // described as a bridge.
  const auto& c = std::get<BridgeCliConfig>(scan);
  return "bridge " + c.sse_url + (c.agent_session ? " session " + *c.agent_session : "");
}

// An option that takes a value swallows the next argument whatever it looks like: in "--sse-url
// --ui-mcp-stdio-bridge" the flag becomes the URL, and the result is "not bridge mode". A value
// missing at the end is an error even without the bridge flag, while an absent --sse-url is an
// error only with it. The last of repeated options wins, names match exactly in case and form, and
// unknown arguments are passed over.
TEST(BridgeArguments, ScanAsTheProcessEntryDoes) {
  const struct {
    // The program name comes first, as in argv. The first row leaves even that out, so the scan
    // must cope with a list that has no element 0.
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{}, "not bridge mode"},
      {{"quenlor"}, "not bridge mode"},
      {{"quenlor", "ipc"}, "not bridge mode"},
      {{"quenlor", "--ui-mcp-stdio-bridge"}, "error: --sse-url must be provided in bridge mode"},
      {{"quenlor", "--ui-mcp-stdio-bridge", "--sse-url"}, "error: --sse-url requires a value"},
      {{"quenlor", "--sse-url"}, "error: --sse-url requires a value"},
      {{"quenlor", "ipc", "--agent-session"}, "error: --agent-session requires a value"},
      {{"quenlor", "--ui-mcp-stdio-bridge", "--sse-url", "u", "--agent-session"},
       "error: --agent-session requires a value"},
      {{"quenlor", "--sse-url", "a", "--sse-url", "b", "--ui-mcp-stdio-bridge"}, "bridge b"},
      {{"quenlor", "--sse-url", "--ui-mcp-stdio-bridge"}, "not bridge mode"},
      {{"quenlor", "--agent-session", "x", "--sse-url", "u"}, "not bridge mode"},
      {{"quenlor", "--ui-mcp-stdio-bridge", "--ui-mcp-stdio-bridge", "--sse-url", "u", "--agent-session", "S",
        "--agent-session", "T"},
       "bridge u session T"},
      {{"quenlor", "--ui-mcp-stdio-bridge", "--sse-url", "--agent-session", "--agent-session", "S"},
       "bridge --agent-session session S"},
      {{"quenlor", "--UI-MCP-STDIO-BRIDGE", "--sse-url", "u"}, "not bridge mode"},
      {{"quenlor", "--ui-mcp-stdio-bridge", "--sse-url=u"}, "error: --sse-url must be provided in bridge mode"},
      {{"quenlor", "stray", "--ui-mcp-stdio-bridge", "more", "--sse-url", "u", "tail"}, "bridge u"},
  };
  for (const auto& c : cases) {
    // The rows carry no label, so the printed argument list is what identifies a failing one.
    EXPECT_EQ(describe(bridge::from_args(c.args)), c.expected) << ::testing::PrintToString(c.args);
  }
}

// An absent member is created at the end of its object, and an existing one keeps its place. A
// present "params", "capabilities" or "arguments" of the wrong type, null included, leaves the
// message alone; "experimental" is the exception, where 5 gives way to an object. The session
// entry is replaced whole, so the "x":1 beside an old token goes. Session S is written as
// {"token":"S"} for initialize and as "agent-session:S" for the tool call.
TEST(BridgeStamps, WriteTheSessionIntoInitializeAndTriggerUiAction) {
  const struct {
    const char* what;
    const char* in;
    const char* out;  // nullptr: unchanged
  } cases[] = {
      {"initialize gets the capability",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{"roots":{}},"clientInfo":{"name":"c"}}})",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{"roots":{},"experimental":{"quenlor/agentSession":{"token":"S"}}},"clientInfo":{"name":"c"}}})"},
      {"missing capabilities are created last",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"a":1}})",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"a":1,"capabilities":{"experimental":{"quenlor/agentSession":{"token":"S"}}}}})"},
      {"no params", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", nullptr},
      {"params not an object", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[1]})", nullptr},
      {"capabilities a text", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":"x"}})",
       nullptr},
      {"capabilities null", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":null}})",
       nullptr},
      {"experimental a number is replaced",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"experimental":5,"z":0}}})",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"experimental":{"quenlor/agentSession":{"token":"S"}},"z":0}}})"},
      {"an earlier token is overwritten in place",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"experimental":{"quenlor/agentSession":{"token":"old","x":1},"other":{}}}}})",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"experimental":{"quenlor/agentSession":{"token":"S"},"other":{}}}}})"},
      {"trigger_ui_action without arguments",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trigger_ui_action"}})",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trigger_ui_action","arguments":{"thread_id":"agent-session:S"}}})"},
      {"a thread_id is replaced in its place",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trigger_ui_action","arguments":{"thread_id":"x","action":"open"}}})",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trigger_ui_action","arguments":{"thread_id":"agent-session:S","action":"open"}}})"},
      {"arguments an array", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trigger_ui_action","arguments":[]}})",
       nullptr},
      {"arguments null", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"trigger_ui_action","arguments":null}})",
       nullptr},
      {"another tool", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_doc","arguments":{}}})",
       nullptr},
      {"a tool name that is not a text", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":7}})",
       nullptr},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {"a response", R"({"jsonrpc":"2.0","id":9,"result":{"method":"initialize"}})", nullptr},
      {"a method that is not a text", R"({"jsonrpc":"2.0","id":1,"method":5,"params":{}})", nullptr},
      {"not an object", R"([{"method":"initialize","params":{}}])", nullptr},
  };
  for (const auto& c : cases) {
    // The stamp edits its argument in place, so each row is parsed afresh for the second half of
    // the check.
    Json message = Json::parse(c.in);
    bridge::stamp_agent_session(message, std::string("S"));
    // Comparing dumps instead of values also pins the order of the keys. It works for the
    // unchanged rows because their inputs are written without white space, just as dump() writes
    // them.
    EXPECT_EQ(message.dump(), c.out ? c.out : c.in) << c.what;
    Json unstamped = Json::parse(c.in);
    // Without a session the call must change nothing, even in the rows that were stamped a moment
    // ago.
    bridge::stamp_agent_session(unstamped, std::nullopt);
    EXPECT_EQ(unstamped.dump(), c.in) << c.what << " (no session)";
  }
}

// Only the shape is judged: a method name the bridge does not know passes, so new protocol methods
// need no change here. An "id" may be missing on a call, which makes it a notification, but not on
// a reply; null and 1.5 are refused as ids.
TEST(BridgeMessages, TellClientAndServerMessagesFromOtherJson) {
  const struct {
    const char* text;
    const char* problem;  // nullptr: a message
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", nullptr},
      {R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"x"}})", nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"jsonrpc":"2.0","method":"some/future/method","params":{}})", nullptr},
      {R"({"jsonrpc":"2.0","id":7,"result":{}})", nullptr},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"no","data":[1]}})", nullptr},
      {"42", "a JSON-RPC message must be an object"},
      {"[]", "a JSON-RPC message must be an object"},
      {"{}", "\"jsonrpc\" must be \"2.0\""},
      {R"({"jsonrpc":"1.0","id":1,"method":"x"})", "\"jsonrpc\" must be \"2.0\""},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", "\"id\" must be a string or an integer"},
      {R"({"jsonrpc":"2.0","id":null,"method":"x"})", "\"id\" must be a string or an integer"},
      {R"({"jsonrpc":"2.0","id":1,"method":3})", "\"method\" must be a string"},
      {R"({"jsonrpc":"2.0","id":1,"method":"x","params":[1]})", "\"params\" must be an object"},
      {R"({"jsonrpc":"2.0","id":1,"method":"x","result":{}})", "a message cannot be both a call and a reply"},
      {R"({"jsonrpc":"2.0","id":1})", "a message needs \"method\", \"result\" or \"error\""},
      {R"({"jsonrpc":"2.0","result":{}})", "a reply needs an \"id\""},
      {R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":"m"}})",
       "a reply cannot hold both \"result\" and \"error\""},
      {R"({"jsonrpc":"2.0","id":1,"result":5})", "\"result\" must be an object"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})", "\"error.code\" must be an integer"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", "\"error.message\" must be a string"},
  };
  for (const auto& c : cases) {
    const auto problem = bridge::mcp_message_problem(Json::parse(c.text));
    if (c.problem) {
      // The fallback text turns a wrongly accepted message into a readable mismatch, where
      // dereferencing the empty optional would be undefined behaviour.
      EXPECT_EQ(problem.value_or("(none)"), c.problem) << c.text;
    } else {
      EXPECT_EQ(problem, std::nullopt) << c.text;
    }
  }
}

TEST(BridgeAddresses, TheSseUrlMustBeLocalHttp) {
  const struct {
    const char* url;
    const char* target_or_error;
  } cases[] = {
      {"http://127.0.0.1:8805/sse", "127.0.0.1:8805 /sse"},
      {"http://localhost:9/sse?x=1", "localhost:9 /sse?x=1"},
      {"http://[::1]:9/a/b", "[::1]:9 /a/b"},
      {"http://127.0.0.1", "127.0.0.1:80 /"},
      {"https://127.0.0.1:9/sse", "error: the SSE URL must be http: the UI-control server is local"},
      {"http://example.com/sse", "error: the SSE URL must name 127.0.0.1, localhost or [::1], not example.com"},
      {"http://127.0.0.2:9/sse", "error: the SSE URL must name 127.0.0.1, localhost or [::1], not 127.0.0.2"},
      {"http://user:pw@127.0.0.1:9/sse", "error: the SSE URL must not carry credentials"},
      {"/sse", "error: the SSE URL is not an absolute http URL"},
      {"not a url", "error: the SSE URL is not an absolute http URL"},
  };
  for (const auto& c : cases) {
    const auto origin = bridge::parse_sse_url(c.url);
    const std::string got =
        origin ? origin->authority() + " " + origin->sse_target : "error: " + origin.error().text;
    EXPECT_EQ(got, c.target_or_error) << c.url;
  }
}

// The result is only a request target, as the connection stays with the origin of the SSE URL. An
// absolute URL must match that origin in scheme, host and port; letter case in the scheme does not
// matter, but localhost does not count as 127.0.0.1. A space becomes %20 and a fragment is
// dropped. "//evil.example/x" comes back as a plain path, not read as a host name.
TEST(BridgeAddresses, TheMessageEndpointStaysOnTheSseOrigin) {
  // The base has a query of its own so that the "?sessionId=2" row can show what happens to it:
  // the path /sse is kept, but token=no is replaced and does not leak into the target.
  const auto origin = bridge::parse_sse_url("http://127.0.0.1:8805/sse?token=no");
  // The loop below calls origin.value(), so the test has to stop here if the address was refused.
  ASSERT_TRUE(origin);
  const struct {
    const char* data;
    const char* target_or_error;
  } cases[] = {
      {"/message?sessionId=1", "/message?sessionId=1"},
      {"?sessionId=2", "/sse?sessionId=2"},
      {"/a b", "/a%20b"},
      {"/x#fragment", "/x"},
      {"http://127.0.0.1:8805/post?s=3", "/post?s=3"},
      {"HTTP://127.0.0.1:8805/post", "/post"},
      {"http://127.0.0.1:8806/post", "error: the server named a message endpoint on another origin than 127.0.0.1:8805"},
      {"http://localhost:8805/post", "error: the server named a message endpoint on another origin than 127.0.0.1:8805"},
      {"https://127.0.0.1:8805/post", "error: the server named a message endpoint on another origin than 127.0.0.1:8805"},
      {"http://evil.example:8805/post", "error: the server named a message endpoint on another origin than 127.0.0.1:8805"},
      {"message", "error: the server named no usable message endpoint (a path, a query or an http URL)"},
      {"", "error: the server named no usable message endpoint (a path, a query or an http URL)"},
      {"//evil.example/x", "//evil.example/x"},
  };
  for (const auto& c : cases) {
    const auto target = bridge::resolve_message_endpoint(origin.value(), c.data);
    EXPECT_EQ(target ? target.value() : "error: " + target.error().text, c.target_or_error) << c.data;
  }
}

// Builds a chain of three errors. The outermost text stands first, then a blank line and the
// heading, then one indented line for each cause from the outside in, so the root cause comes
// last.
TEST(BridgeErrors, TheDebugFormListsEveryCause) {
  try {
    try {
      bridge::throw_caused("middle", "root cause");
    } catch (...) {
      // std::throw_with_nested attaches the exception being handled at this moment. Called outside
      // the handler it would have nothing to attach, and the chain would end with this message.
      std::throw_with_nested(bridge::BridgeError("failed to connect to UI MCP SSE endpoint"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(bridge::debug_form(e),
              "failed to connect to UI MCP SSE endpoint\n\nCaused by:\n    middle\n    root cause");
  }
  // An error without a cause prints its bare text, with neither heading nor trailing line break.
  EXPECT_EQ(bridge::debug_form(bridge::BridgeError("alone")), "alone");
}

// The variable moves the general level but not the HTML names: they stay at warn when it says
// "debug", when it says "error", and even when it names html_parse=trace directly. Text that is no
// level falls back to info, just like an unset variable.
TEST(BridgeLogging, LevelsComeFromQuenlorLogAndTheHtmlKitStaysAtWarnings) {
  using quenlor::log::Level;
  const struct {
    const char* env;  // nullptr: unset
    Level ordano;
    Level html_parse;
  } cases[] = {
      {nullptr, Level::info, Level::warn},
      {"debug", Level::debug, Level::warn},
      {"not a level", Level::info, Level::warn},
      {"error,html_parse=trace,html_markdown=debug", Level::error, Level::warn},
  };
  for (const auto& c : cases) {
    // Has to be in place before the filter is built, because bridge_log_filter() takes no argument
    // and reads the variable itself. The nullopt stands for the unset row, which differs from an
    // empty value.
    const test_support::ScopedEnv env("QUENLOR_LOG", c.env ? std::optional<std::string>(c.env) : std::nullopt);
    const auto filter = bridge::bridge_log_filter();
    const std::string name = c.env ? c.env : "(unset)";
    EXPECT_EQ(filter.level_for("ordano"), c.ordano) << name;
    // The single expected level applies to three names. html_scrape appears in none of the rows,
    // so its level shows the fixed setting without any attempt to override it.
    for (const char* html : {"html_parse", "html_scrape", "html_markdown"}) {
      EXPECT_EQ(filter.level_for(html), c.html_parse) << name << " " << html;
    }
  }
}

}  // namespace

namespace {

using bridge::CompactJson;

TEST(BridgeCompactJson, WritesTheTextWithoutItsWhiteSpaceOrSaysWhy) {
  const struct {
    const char* in;
    const char* out;  // or the reason, after "error: "
  } cases[] = {
      {R"( { "a" : [ 1 , 2.50 , -0 , 1E+2 ] , "b" : { } , "c" : [ ] , "d" : "x y" } )",
       R"({"a":[1,2.50,-0,1E+2],"b":{},"c":[],"d":"x y"})"},
      {"\t\"\\u00e9\\ud83d\\ude00\\n\\/\"\r\n", R"("\u00e9\ud83d\ude00\n\/")"},
      {R"({"id":123456789012345678901234567890})", R"({"id":123456789012345678901234567890})"},
      {"\"é ✓\"", "\"é ✓\""},
      {"true", "true"},
      {"[null,false]", "[null,false]"},
      {"", "error: the text ended inside a value at byte 1"},
      {"{", "error: expected a key at byte 2"},
      {"[1,]", "error: expected a value at byte 4"},
      {"01", "error: trailing characters at byte 2"},
      {"1.", "error: invalid number at byte 3"},
      {"-", "error: invalid number at byte 2"},
      {"{\"a\" 1}", "error: expected ':' at byte 6"},
      {"{\"a\":1 \"b\":2}", "error: expected ',' or '}' at byte 8"},
      {"[1 2]", "error: expected ',' or ']' at byte 4"},
      {"\"\\x\"", "error: invalid escape at byte 4"},
      {"\"\\u12\"", "error: invalid escape at byte 4"},
      {"\"\\ud800\"", "error: a lone surrogate at byte 8"},
      {"\"\\udc00\"", "error: a lone surrogate at byte 8"},
      {"\"\xff\"", "error: invalid UTF-8 at byte 2"},
      {"\"a\tb\"", "error: a control character inside a string at byte 3"},
      {"\"abc", "error: the text ended inside a string at byte 5"},
      {"tru", "error: expected a value at byte 1"},
      {"nul1", "error: expected a value at byte 1"},
      {"{} {}", "error: trailing characters at byte 4"},
  };
  // One result object serves all rows, so each successful call has to discard what the last one
  // left; otherwise the text of an earlier row would show up in a later one.
  CompactJson out;
  for (const auto& c : cases) {
    const auto problem = bridge::compact_json(c.in, out);
    // The text is compared only on success. What the result object holds after a failure is not
    // pinned here, so callers should not rely on it.
    EXPECT_EQ(problem ? "error: " + *problem : out.text, c.out) << c.in;
  }
  // The limit lies at 128 open brackets. With 129 the last opening one is refused, and the
  // position is that of this very bracket, byte 129, so the scan stops before it reaches any
  // closing bracket.
  EXPECT_EQ(bridge::compact_json(std::string(128, '[') + std::string(128, ']'), out), std::nullopt);
  EXPECT_EQ(bridge::compact_json(std::string(129, '[') + std::string(129, ']'), out).value_or(""),
            "nested too deeply at byte 129");
}

// Covers the member list that compacting leaves behind, then the check built on it. That check
// must give the same verdict as the one on parsed values, down to the wording, because the rule
// exists twice and the two could drift apart.
TEST(BridgeCompactJson, ListsTheTopLevelAndChecksServerMessagesByIt) {
  CompactJson out;
  ASSERT_EQ(bridge::compact_json(R"({ "jsonrpc":"2.0", "id":1, "result":{ "a":[1] } })", out), std::nullopt);
  ASSERT_EQ(out.members.size(), 3u);
  EXPECT_EQ(out.members[2].key, "result");
  EXPECT_EQ(out.members[2].kind, '{');
  // The offsets count from 0 in the compact text, not in the input, and the end lies one past the
  // value. Here the text is {"jsonrpc":"2.0","id":1,"result":{"a":[1]}}, so the value begins at 33
  // and ends at 42, nine bytes long.
  EXPECT_EQ(out.text.substr(out.members[2].begin, out.members[2].end - out.members[2].begin), R"({"a":[1]})");
  // The same rule as for a value, on the compact text.
  const char* texts[] = {
      R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})",
      R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})",
      R"({"jsonrpc":"2.0","id":"s1","method":"sampling/createMessage","params":{}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"boom","data":{"x":[1]}}})",
      R"({"jsonrpc":"2.0","id":7,"error":{"code":"x","message":"boom"}})",
      R"({"jsonrpc":"2.0","id":7,"result":[]})",
      R"({"jsonrpc":"2.0","method":"m","params":[1]})",
      R"({"jsonrpc":"2.0","id":1.5,"result":{}})",
      R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})",
      R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})",
      R"({"jsonrpc":"2.0","id":-9223372036854775808,"result":{}})",
      R"({"jsonrpc":"1.0","id":1,"result":{}})",
      R"([{"jsonrpc":"2.0","method":"m"}])",
      R"(42)",
      R"({"jsonrpc":"2.0","method":"m","method":"n"})",
      R"({"\u006asonrpc":"2.0","method":"m"})",
  };
  for (const char* text : texts) {
    // Every text in the list is well-formed JSON, so compacting has to succeed even where the
    // message is wrong. The check by text below reads the members filled in here.
    ASSERT_EQ(bridge::compact_json(text, out), std::nullopt) << text;
    const auto by_value = bridge::mcp_message_problem(Json::parse(text));
    const auto by_text = bridge::mcp_message_problem(out);
    // The one row where the two verdicts are not compared. The compact text still lists both
    // "method" members and can report the repetition, so only its own answer is checked.
    if (std::string_view(text).find("\"method\":\"n\"") != std::string_view::npos) {
      EXPECT_EQ(by_text.value_or(""), "the key \"method\" stands more than once");
    } else {
      EXPECT_EQ(by_text, by_value) << text;
    }
  }
}

}  // namespace
