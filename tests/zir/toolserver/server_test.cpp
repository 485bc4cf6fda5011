// The tool server's request handling: reply shapes, protocol errors, the
// sign-in gate in front of tool calls, the tool list and progress lines.
#include "zir/toolserver/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolserver_test_support.h"
#include "zir/toolserver/dispatch.h"

namespace {

using namespace zir::toolserver;
using toolserver_testing::parse;
using toolserver_testing::run_to_end;

std::string answer(const Zirserve& server, const std::string& request) {
  const std::optional<Json> reply = run_to_end(server.handle_request(parse(request)));
  return reply ? quenlor::jsonrpc::to_line(*reply) : "<none>";
}

// A guard that checks but holds no credentials: every check fails at once,
// without a request.
std::shared_ptr<AuthGuard> signed_out_guard() {
  // With this guard a tools/call stops at the sign-in with code -32001. Tests that must get as far
  // as the tool itself use AuthGuard::disabled() instead.
  return std::make_shared<AuthGuard>(AuthGuardSettings{}, std::nullopt, std::nullopt, nullptr);
}

// The text is spliced unescaped into an expected JSON line below, so it must hold nothing that
// JSON would escape, such as a double quote or a backslash. Otherwise the printed reply and the
// expected line would differ.
const std::string kNotSignedIn =
    "auth check failed: zirserve is not authenticated yet (no credentials received from the Quenlor app). " +
    std::string(kCredentialNote);

// One row of a table: the name only labels a failure, and the reply is compared as complete text,
// so the order of its members counts as well as their values.
struct ProtocolCase {
  const char* name;
  std::string request;
  std::string reply;
};

// The id decides whether there is an answer at all, and the method and parameters decide which
// one. One server takes all the rows, one after another.
TEST(ToolServerProtocol, AnswersEachMessageAsTheProtocolSays) {
  const Zirserve server({}, signed_out_guard(), nullptr);
  // An id of false is still an id and comes back as given, while a null id counts as no id and
  // gets silence. A message that is no object, such as 42 or an array, cannot carry an id, yet it
  // is answered with an error under id null. An object without both id and method stays
  // unanswered. The last row shows the sign-in refusing a call whose tool name is good.
  const ProtocolCase cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {"ping_id_false", R"({"id":false,"method":"ping"})", R"({"jsonrpc":"2.0","id":false,"result":{}})"},
      {"ping_without_id", R"({"jsonrpc":"2.0","method":"ping"})", "<none>"},
      {"ping_with_null_id", R"({"id":null,"method":"ping"})", "<none>"},
      {"initialized_notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
      {"missing_method", R"({"jsonrpc":"2.0","id":3})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Missing method"}})"},
      {"method_not_a_string", R"({"id":3,"method":5})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Missing method"}})"},
      {"missing_method_without_id", R"({"method":5})", "<none>"},
      {"array", R"([{"id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Missing method"}})"},
      {"number", "42", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Missing method"}})"},
      {"unknown_method", R"({"id":1,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {"method_case_matters", R"({"id":1,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: Ping"}})"},
      {"auth_set_with_id", R"({"id":9,"method":"auth/set","params":{"email":"a@b.c","access_token":"t"}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found: auth/set"}})"},
      // The tool name is checked before the sign-in.
      {"tool_name_not_a_string", R"({"id":"x","method":"tools/call","params":{"name":42}})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32602,"message":"Missing tool name"}})"},
      {"tool_call_without_params", R"({"id":1,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing tool name"}})"},
      {"not_signed_in", R"({"id":2,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"x;"}}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32001,"message":")" + kNotSignedIn + R"("}})"},
  };
  for (const ProtocolCase& c : cases) EXPECT_EQ(answer(server, c.request), c.reply) << c.name;
}

// The client's own version has no influence: a request naming 1999-01-01 and one without params
// both get 2025-06-18. It also works without credentials, since the guard here has none.
TEST(ToolServerProtocol, InitializeGivesTheSameResultEveryTime) {
  const Zirserve server({}, signed_out_guard(), nullptr);
  const std::string expected =
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":"zirserve","version":"0.1.0"},"capabilities":{"tools":{}}}})";
  EXPECT_EQ(answer(server, R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})"), expected);
  EXPECT_EQ(answer(server, R"({"id":1,"method":"initialize"})"), expected);
}

// The same method and params are sent twice, first with an id and then without. Only the message
// without an id may change the credentials.
TEST(ToolServerProtocol, AuthSetNotificationReachesTheGuardAndAnAuthSetRequestDoesNot) {
  // The test keeps its own share of the guard, because the credentials live there and not in the
  // const server. That is how it can see what a message changed.
  auto guard = signed_out_guard();
  const Zirserve server({}, guard, nullptr);
  // The request with an id has to come first. After the notification the guard would hold
  // credentials anyway, and an empty guard could no longer show that the request was ignored.
  EXPECT_EQ(answer(server, R"({"id":9,"method":"auth/set","params":{"email":"a@b.c","access_token":"t"}})")
                .find("-32601") != std::string::npos,
            true);
  EXPECT_FALSE(guard->current());
  EXPECT_EQ(answer(server, R"({"method":"auth/set","params":{"email":"a@b.c","access_token":"t"}})"), "<none>");
  EXPECT_EQ(guard->current(), (Credentials{"a@b.c", "t"}));
}

// Answers a request as read from JSON text, so that repeated keys are known.
std::string answer_text(const Zirserve& server, const std::string& text) {
  const std::optional<Json> reply = run_to_end(server.handle_request(quenlor::jsonrpc::parse_incoming(text)));
  return reply ? quenlor::jsonrpc::to_line(*reply) : "<none>";
}

// The depth of the repeat picks the error code: -32600 for a key of the message itself, -32602
// within params, and -32000 within a tool's arguments, where it is an ordinary tool error. A
// notification gets no answer even then.
TEST(ToolServerProtocol, RepeatedKeysAreRefusedWhereTheyStand) {
  // The disabled guard lets tool calls past the sign-in, so that the checks behind it can be seen.
  const Zirserve server({}, AuthGuard::disabled(), nullptr);
  // An unfinished request that stops right after "arguments":. Each use appends the arguments
  // object and then two more braces, which close params and the message.
  const std::string doctor_call = R"({"id":4,"method":"tools/call","params":{"name":"zir_doctor","arguments":)";
  // A repeated id leaves no single id to answer under, so neither 1 nor 2 is used and the reply
  // has id null. With a repeated method the id is still clear and comes back as 1. An unknown
  // method or tool is reported ahead of the repeat in its params or arguments. A ping's params are
  // checked although a ping works without them. For zir_doctor the repeat is found even in an
  // object inside an array, and the reply leaves out the key's name.
  const ProtocolCase cases[] = {
      {"in_the_message", R"({"id":1,"method":"ping","method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request: duplicate key `method`"}})"},
      {"the_id_itself", R"({"id":1,"method":"ping","id":2})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: duplicate key `id`"}})"},
      {"in_a_notification", R"({"method":"ping","method":"x"})", "<none>"},
      {"tool_name", R"({"id":2,"method":"tools/call","params":{"name":"zir_doctor","name":"zir_scan","arguments":{"script":"x;"}}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params: duplicate field `name`"}})"},
      {"progress_token", R"({"id":3,"method":"tools/call","params":{"name":"zir_doctor","_meta":{"progressToken":1,"progressToken":2}}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params: duplicate field `progressToken`"}})"},
      {"params_of_a_ping", R"({"id":3,"method":"ping","params":{"a":1,"a":1}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params: duplicate field `a`"}})"},
      {"unknown_method_first", R"({"id":3,"method":"x/y","params":{"a":1,"a":1}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: x/y"}})"},
      {"tool_argument", doctor_call + R"({"script":"Buy = C > O;","script":"Sell = 1;"}}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Invalid arguments for zir_doctor"}})"},
      {"nested_tool_argument", doctor_call + R"({"script":"Buy = C > O;","extra":[{"a":1,"a":2}]}}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Invalid arguments for zir_doctor"}})"},
      // The preparation tool's reader puts no lead-in before its message.
      {"prepare_argument", R"({"id":5,"method":"tools/call","params":{"name":"zir_prepare_backtest_script","arguments":{"script":"a;","script":"b;"}}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":"duplicate field `script`"}})"},
      {"unknown_tool_first", R"({"id":6,"method":"tools/call","params":{"name":"zir_nope","arguments":{"a":1,"a":2}}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32000,"message":"Unknown tool: zir_nope"}})"},
  };
  for (const ProtocolCase& c : cases) EXPECT_EQ(answer_text(server, c.request), c.reply) << c.name;
  // Without repeats the same calls run.
  EXPECT_NE(answer_text(server, doctor_call + R"({"script":"Buy = C > O;"}}})").find("\"result\""), std::string::npos);

  // The sign-in still comes before the tool's arguments.
  const Zirserve signed_out({}, signed_out_guard(), nullptr);
  // The script is repeated here as well, yet the code is -32001 and not -32000, so the guard
  // answered before the arguments were looked at.
  EXPECT_NE(answer_text(signed_out, doctor_call + R"({"script":"a;","script":"b;"}}})").find("-32001"),
            std::string::npos);
  try {
    refuse_repeated_argument("zir_scan", "tickers");
  } catch (const ToolError& error) {
    // The chain joins the outer message and its cause with a colon. A client sees only the part
    // before the colon, as the zir_doctor rows above show, so the field name has to be checked
    // here.
    EXPECT_EQ(error.chain(), "Invalid arguments for zir_scan: duplicate field `tickers`");
  }
}

// A repeated token must not be settled by taking either value: the guard ends up with neither "t"
// nor "u".
TEST(ToolServerProtocol, AnAuthSetThatRepeatsAKeyChangesNothing) {
  auto guard = signed_out_guard();
  const Zirserve server({}, guard, nullptr);
  EXPECT_EQ(answer_text(server, R"({"method":"auth/set","params":{"email":"a@b.c","access_token":"t","access_token":"u"}})"),
            "<none>");
  EXPECT_FALSE(guard->current());
  // The same guard then gets a well-formed message directly, without the server. It takes the
  // credentials, so the refused message has not put it into a state that blocks later ones.
  EXPECT_TRUE(guard->handle_notification(
      quenlor::jsonrpc::parse_message(R"({"method":"auth/set","params":{"email":"a@b.c","access_token":"t"}})")));
  EXPECT_EQ(guard->current(), (Credentials{"a@b.c", "t"}));
}

// The quick path takes a ping with an id and nothing else. For other messages it returns no reply,
// which means that they are left to the normal handling and not that they stay unanswered.
TEST(ToolServerProtocol, OnlyAPingRequestIsAnsweredAtOnce) {
  const auto at_once = [](const std::string& text) {
    // The function is static, so it has no server, guard or configuration to consult. Whatever
    // needs one of those must go the normal way.
    const std::optional<Json> reply = Zirserve::answer_at_once(quenlor::jsonrpc::parse_incoming(text));
    return reply ? quenlor::jsonrpc::to_line(*reply) : "<queued>";
  };
  EXPECT_EQ(at_once(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  EXPECT_EQ(at_once(R"({"method":"ping"})"), "<queued>");
  // A ping with a repeated key in its params is not answered here, because handle_request has to
  // refuse it with -32602. Answering at once would turn that error into a success.
  EXPECT_EQ(at_once(R"({"id":1,"method":"ping","params":{"a":1,"a":2}})"), "<queued>");
  EXPECT_EQ(at_once(R"({"id":1,"method":"tools/list"})"), "<queued>");
  EXPECT_EQ(at_once(R"({"id":1,"method":"Ping"})"), "<queued>");
}

// What the list must show for one tool: how many properties its schema has and which of them are
// required, in order. An empty required list means that the schema has no such member at all.
struct ListedTool {
  const char* name;
  std::size_t properties;
  std::vector<std::string> required;
};

// The guard has no credentials, so this also shows that the list can be read before a sign-in.
TEST(ToolServerTools, TheListShowsAllThirteenToolsInThePublishedOrderWithTheirSchemas) {
  const Zirserve server({}, signed_out_guard(), nullptr);
  const Json reply = parse(answer(server, R"({"id":1,"method":"tools/list"})"));
  const Json& tools = reply["result"]["tools"];
  ASSERT_TRUE(tools.is_array());
  // The numbers count the top-level properties only; those of a nested object such as "validation"
  // are not included. Adding or removing a property of a tool means changing its number here.
  const ListedTool expected[] = {
      {"zir_backtest", 36, {"script", "title", "start_date", "end_date"}},
      {"zir_prepare_backtest_script", 17, {"script"}},
      {"zir_scan", 15, {"script", "title", "start_date", "end_date"}},
      {"zir_explore", 15, {"script", "title", "start_date", "end_date"}},
      {"zir_optimize", 13, {"script", "start_date", "end_date"}},
      {"zir_analyze", 12, {"script", "title", "ticker", "start_date", "end_date"}},
      {"zir_doctor", 4, {"script"}},
      {"zir_list_plates", 2, {}},
      {"zir_list_indices", 0, {}},
      {"zir_define_index", 7, {"name"}},
      {"zir_align_tickers", 1, {"tickers"}},
      {"zir_resolve_future", 2, {"root"}},
      {"zir_min_capital", 36, {"script"}},
  };
  // The loop uses one index for the reply and for this table, so the sizes must agree before it
  // starts. A longer list would otherwise read past the end of the table.
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const Json& tool = tools[i];
    const ListedTool& want = expected[i];
    std::vector<std::string> keys;
    // The keys are gathered in the order in which the object yields them, so the comparison below
    // checks the order of the members as well as their presence.
    for (const auto& member : tool.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"})) << want.name;
    EXPECT_EQ(tool["name"], want.name);
    // The order is also kept in a constant of its own, which has to agree with the list at each
    // position.
    EXPECT_EQ(kToolOrder[i], want.name);
    EXPECT_FALSE(tool["description"].get<std::string>().empty()) << want.name;
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object") << want.name;
    ASSERT_TRUE(schema["properties"].is_object()) << want.name;
    EXPECT_EQ(schema["properties"].size(), want.properties) << want.name;
    // Every property says its type first (the one-of "tickers" of the
    // preparation tool describes itself first instead).
    for (const auto& property : schema["properties"].items()) {
      // Takes the first key of the property's schema, which is meaningful only because the objects
      // keep their members in order.
      const std::string first = property.value().begin().key();
      EXPECT_TRUE(first == "type" || property.key() == "tickers") << want.name << "." << property.key();
    }
    // A tool without required arguments leaves the member out; an empty array would fail here.
    if (want.required.empty()) {
      EXPECT_FALSE(schema.contains("required")) << want.name;
    } else {
      EXPECT_EQ(schema["required"], Json(want.required)) << want.name;
    }
  }
}

// Numbers are compared as printed text where their kind matters. Compared as JSON values, 20 and
// 20.0 would be equal and a changed kind would go unnoticed.
TEST(ToolServerTools, PublishedDefaultsKeepTheirNumberKinds) {
  std::map<std::string, Json> by_name;
  // Each tool is copied into the map, whose entries do not move. The references taken below
  // therefore stay valid while further names are looked up with the inserting operator.
  for (const Json& tool : list_tools()) by_name[tool["name"].get<std::string>()] = tool;
  const Json& backtest = by_name["zir_backtest"]["inputSchema"]["properties"];
  EXPECT_EQ(quenlor::jsonrpc::to_line(backtest["initial_capital"]), R"({"type":"number","default":100000,"description":"Starting equity, written as InitialEquity. When omitted, the script's own SetOption(\"InitialEquity\", ...) stands, else the backtester's default of 100000."})");
  EXPECT_EQ(backtest["provider"]["default"], "vesko");
  // Either exactly 0 or something strictly above 100: a margin of 50 or of 100 itself does not fit
  // the schema, while 100.5 does.
  EXPECT_EQ(quenlor::jsonrpc::to_line(backtest["short_maintenance_margin"]["anyOf"]),
            R"([{"const":0},{"exclusiveMinimum":100}])");
  // The nested object has 14 optional properties of its own, which the count of 36 for the whole
  // tool does not include.
  EXPECT_EQ(backtest["validation"]["properties"].size(), 14u);
  EXPECT_FALSE(backtest["validation"].contains("required"));
  const Json& min_capital = by_name["zir_min_capital"]["inputSchema"]["properties"];
  // The default prints with a fraction and the minimum below prints without one, although both
  // belong to the same property.
  EXPECT_EQ(quenlor::jsonrpc::to_line(min_capital["headroom_pct"]["default"]), "20.0");
  EXPECT_EQ(quenlor::jsonrpc::to_line(min_capital["headroom_pct"]["minimum"]), "0");
  EXPECT_EQ(by_name["zir_scan"]["inputSchema"]["properties"]["max_workers"], parse(R"({"type":"number","default":4})"));
  // A tool without arguments still publishes a complete object schema with empty properties.
  EXPECT_EQ(quenlor::jsonrpc::to_line(by_name["zir_list_indices"]["inputSchema"]),
            R"({"type":"object","properties":{}})");
}

TEST(ToolServerTools, ListedToolsThatAreNotBuiltYetSaySoAfterTheSignIn) {
  // The sign-in still comes first.
  const Zirserve signed_out({}, signed_out_guard(), nullptr);
  // The call has no arguments and names a listed tool, but the answer is the sign-in error, so a
  // client that is not signed in does not learn whether the tool is built.
  EXPECT_EQ(parse(answer(signed_out, R"({"id":1,"method":"tools/call","params":{"name":"zir_backtest"}})"))["error"]["code"],
            -32001);

  const Zirserve server({}, AuthGuard::disabled(), nullptr);
  // The loop goes by the table and not by a list of names. A tool given a run function drops out
  // of this test by itself, and the test need not change.
  for (const ToolEntry& tool : tool_table()) {
    if (tool.run != nullptr) continue;  // built
    const std::string_view name = tool.name;
    const Json reply = parse(answer(
        server, R"({"id":2,"method":"tools/call","params":{"name":")" + std::string(name) + R"(","arguments":{}}})"));
    // The tool is known, so the reply is a tool error with its own text and not "Unknown tool".
    EXPECT_EQ(reply["error"]["code"], -32000) << name;
    EXPECT_EQ(reply["error"]["message"], std::string(name) + std::string(kNotBuiltYet)) << name;
    // The check above uses the shared constant and would follow any change to it. This one fixes
    // the opening words themselves.
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(std::string(name) + " is not built yet"));
  }
}

// Case, a trailing space and an added suffix each make another name. The arguments would suit
// zir_doctor, so only the name can be the cause of the refusal.
TEST(ToolServerTools, NamesAreMatchedExactly) {
  const Zirserve server({}, AuthGuard::disabled(), nullptr);
  // The empty name is still a string. It therefore passes the check for a missing name, which
  // would give -32602, and fails at the lookup with nothing after the colon.
  for (const std::string name : {"ZIR_DOCTOR", "zir_doctor ", "", "zir_backtest_x", "ZIR_SCAN", "zir_scan "}) {
    const Json reply = parse(answer(
        server, R"({"id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":{"script":"x;"}}})"));
    EXPECT_EQ(reply["error"]["code"], -32000) << name;
    EXPECT_EQ(reply["error"]["message"], "Unknown tool: " + name);
  }
}

// A good call gives its report in two forms, and a call without usable arguments gives a short
// error.
TEST(ToolServerTools, ADoctorCallReturnsItsReportAsStructuredContentAndText) {
  const Zirserve server({}, AuthGuard::disabled(), nullptr);
  const Json reply = parse(answer(
      server, R"({"id":5,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"Buy = C > O;"}}})"));
  const Json& result = reply["result"];
  ASSERT_TRUE(result.is_object()) << reply.dump();
  // Success is shown by leaving the member out, not by setting it to false.
  EXPECT_FALSE(result.contains("isError"));
  // The request names no title, so this is the one the report falls back to.
  EXPECT_EQ(result["structuredContent"]["script_title"], "ZIR Script");
  EXPECT_EQ(result["structuredContent"]["ok"], true);
  ASSERT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  // The text is itself JSON. It is parsed before the comparison, so its line breaks and indents do
  // not matter, only that both forms hold the same report.
  EXPECT_EQ(parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);

  // Only the outermost message of a tool error reaches the client.
  const Json refused =
      parse(answer(server, R"({"id":6,"method":"tools/call","params":{"name":"zir_doctor","arguments":null}})"));
  EXPECT_EQ(quenlor::jsonrpc::to_line(refused),
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32000,"message":"Invalid arguments for zir_doctor"}})");
  // Leaving the arguments out is refused with the same message as giving null.
  const Json absent = parse(answer(server, R"({"id":7,"method":"tools/call","params":{"name":"zir_doctor"}})"));
  EXPECT_EQ(absent["error"]["message"], "Invalid arguments for zir_doctor");
}

// A script's plots or a universe's trades can make a result of gigabytes,
// more than any client takes: past the server's limit the call is a tool
// error that says what to narrow.
TEST(ToolServerTools, AResultPastTheServersLimitIsAToolError) {
  // The limit is lowered to 4096 bytes so that a script of some 8000 characters is enough to pass
  // it.
  ServerConfig small;
  small.max_result_bytes = 4096;
  const Zirserve server(small, AuthGuard::disabled(), nullptr);
  // The script goes through dump(), which adds the quotes and escapes the line breaks. Pasted in
  // raw, a newline inside the string would make the request invalid JSON.
  const auto prepare = [&](const std::string& script) {
    return parse(answer(server, R"({"id":4,"method":"tools/call","params":{"name":"zir_prepare_backtest_script",)"
                                R"("arguments":{"script":)" +
                                    Json(script).dump() + "}}}"));
  };
  const std::string rules = "Buy = C > O;\nSell = C < O;\n";
  // The long first line is only a comment in the script. It makes the result large without
  // changing the rules, so the two calls differ in size alone.
  const Json large = prepare("// " + std::string(8000, 'x') + "\n" + rules);
  ASSERT_TRUE(large.contains("error")) << large.dump().substr(0, 300);
  // Reads with a fallback, so a reply without a message fails the checks below instead of throwing
  // out of the test.
  const std::string message = large["error"].value("message", std::string());
  EXPECT_EQ(large["error"].value("code", 0), -32000);
  // The measured size stands between this opening and the words checked next. It is left open, so
  // small changes to the result's layout do not break the test.
  EXPECT_TRUE(message.starts_with("zir_prepare_backtest_script result of ")) << message;
  EXPECT_NE(message.find("more than the 4096 bytes"), std::string::npos) << message;
  // The same server then answers the short script as usual: the limit is applied to each result by
  // itself, and the refusal has no effect on the next call.
  const Json fits = prepare(rules);
  EXPECT_TRUE(fits.contains("result")) << fits.dump();
  EXPECT_EQ(fits["result"]["structuredContent"]["effective_script"], rules);
}

// The structured form stays compact while the text form is indented by two spaces: {"a":1} becomes
// three lines, which appear here with escaped breaks and quotes.
TEST(ToolServerTools, SuccessReplyCarriesThePayloadTwice) {
  const Json reply = tool_success_reply(3, parse(R"({"a":1})"));
  EXPECT_EQ(quenlor::jsonrpc::to_line(reply),
            R"({"jsonrpc":"2.0","id":3,"result":{"structuredContent":{"a":1},"content":[{"type":"text","text":"{\n  \"a\": 1\n}"}]}})");
}

// What a stream sends: progress, total ("null" when none) and message per line.
struct SentProgress {
  double progress;
  // Kept as printed text, so "4.0" and "null" can be compared in the same way and a total sent as
  // 4 would be noticed.
  std::string total;
  std::string message;
  // The progress values are compared exactly, with no tolerance. The test depends on it, since
  // some expected values differ by a single step of a double.
  bool operator==(const SentProgress&) const = default;
};

// Reduces each notification to the three values that the tests compare. The method and the token
// are left out and are checked separately on one full line.
std::vector<SentProgress> sent_of(const std::vector<Json>& lines) {
  std::vector<SentProgress> out;
  for (const Json& line : lines) {
    const Json& params = line["params"];
    out.push_back({params["progress"].get<double>(), quenlor::jsonrpc::to_line(params["total"]),
                   params["message"].get<std::string>()});
  }
  return out;
}

// A report with a lower count is dropped, and so is one at the same count with an empty or
// unchanged message. A new message at the same count is sent with the smallest possible rise. Of
// the eleven reports below eight are sent.
TEST(ToolServerProgress, StreamsRiseStrictlyWhateverTheReportsSay) {
  std::vector<Json> sent;
  auto sink = [&](const Json& notification) { sent.push_back(notification); };
  // The token is an object here, more than the usual number or string, to show that it is carried
  // along without being interpreted.
  const auto stream = ProgressStream::open(parse(R"({"k":[1]})"), sink);
  const zir::SharedProgressCallback report = stream->callback();
  const double nan = std::nan("");
  // The next double above 3. A new phase at count 3 is sent with this value, so the progress still
  // rises strictly while the client sees practically the same number.
  const double after_3 = std::nextafter(3.0, 4.0);
  // The order matters, since each report is judged against the last one sent. The report without a
  // number lands one step above the value for the new phase, and 4 is still higher than that. The
  // last two show that a missing total and one that is not a number are treated alike.
  const std::vector<zir::ZirExecutionProgress> reports = {
      {0, 4.0, "Fetching data 0/3 tickers"},
      {2, 4.0, "Fetching data 2/3 tickers"},
      {1, 4.0, "Fetching data 1/3 tickers"},  // late: older news
      {3, 4.0, "Fetching data 3/3 tickers"},
      {3, 4.0, "Interpreter inference"},      // a new phase at the same count
      {3, 4.0, "Interpreter inference"},      // nothing new
      {3, 4.0, ""},                           // nothing new
      {nan, 4.0, "validating"},               // no number: counts as the last one
      {4, 3.0, "past the total"},
      {5, std::nullopt, ""},
      {6, nan, "no total"},
  };
  for (const auto& update : reports) (*report)(update);
  // For the report of 4 out of 3 the total is raised to 4.0, so the progress does not exceed it.
  // The report of 5 is sent although its message is empty, because the count alone has risen.
  const std::vector<SentProgress> expected = {
      {0, "4.0", "Fetching data 0/3 tickers"},
      {2, "4.0", "Fetching data 2/3 tickers"},
      {3, "4.0", "Fetching data 3/3 tickers"},
      {after_3, "4.0", "Interpreter inference"},
      {std::nextafter(after_3, 4.0), "4.0", "validating"},
      {4, "4.0", "past the total"},
      {5, "null", ""},
      {6, "null", "no total"},
  };
  EXPECT_EQ(sent_of(sent), expected);
  // The line keeps the token as the request gave it, members in protocol order.
  EXPECT_EQ(quenlor::jsonrpc::to_line(sent[0]),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":{"k":[1]},"progress":0.0,"total":4.0,"message":"Fetching data 0/3 tickers"}})");
  // Closed with its call: nothing follows the reply.
  stream->close();
  (*report)(zir::ZirExecutionProgress{7, 8.0, "late"});
  // A count of 7 is above the last one sent and would have passed as a rise, so only the closing
  // can have held it back.
  EXPECT_EQ(sent.size(), expected.size());

  // A first report without a number starts the stream at 0.
  std::vector<Json> fresh;
  (*make_progress_reporter("t", [&](const Json& line) { fresh.push_back(line); }))({nan, std::nullopt, "start"});
  // With nothing sent before, there is no last value to repeat, and 0 takes its place.
  EXPECT_EQ(sent_of(fresh), (std::vector<SentProgress>{{0, "null", "start"}}));
}

// Workers that report counts they took in order but report out of order:
// what reaches the sink still rises, each line whole.
TEST(ToolServerProgress, ReportsFromManyThreadsReachTheSinkRising) {
  std::vector<double> seen;
  // Guards the vector, so the test does not depend on the reporter calling the sink from one
  // thread at a time. It has no influence on the order in which the lines arrive.
  std::mutex sink_mutex;
  auto sink = [&](const Json& notification) {
    std::lock_guard lock(sink_mutex);
    seen.push_back(notification["params"]["progress"].get<double>());
  };
  const zir::SharedProgressCallback report = make_progress_reporter(1, sink);
  // Hands out each count from 1 to 1600 once: eight threads take 200 each.
  std::atomic<int> counter{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Taking the count and reporting it are two steps, and another thread can come between
        // them. A thread holding 5 may report after 6 has been sent, and then 5 has to be dropped.
        const int done = ++counter;
        (*report)(zir::ZirExecutionProgress{static_cast<double>(done), 1600.0,
                                            "Fetching data " + std::to_string(done) + "/1600 tickers"});
      }
    });
  }
  // After the joins no thread writes any more, so the checks below read the vector without the
  // lock.
  for (std::thread& worker : workers) worker.join();
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  // How many lines arrive depends on the timing, but the highest count must be among them. Nothing
  // can outrank 1600, and anything reported after it is lower and is dropped.
  EXPECT_EQ(seen.back(), 1600.0);
}

}  // namespace
