// The tool-server tool handler and the resource tools, through a
// standalone session whose connections are the real manager over zirserve
// and scripted servers.
#include <gtest/gtest.h>

#include "mcp_test_support.h"
#include "ordano/mcp/connection_manager.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "ordano/tools/handlers/mcp_resource_handler.h"
#include "ordano/records/response_input.h"
#include "ordano/tools/standalone_session.h"
#include "support/fake_http_server.h"

namespace {

using namespace ordano;
using namespace std::chrono_literals;
using mcp_testing::json;
using mcp_testing::run;
namespace asio = boost::asio;

class Handlers : public ::testing::Test {
 protected:
  // The route is in place before a test can start zirserve, whose environment points at this
  // address.
  Handlers() {
    profile.route("GET", "/v1/benchmark/profile", quenlor::testing::FakeReply{.status = 200, .body = "{}"});
  }

  // Home folder, log and profile address all lead into the fixture, so the process works on this
  // test's own files and fake server. Without credentials the two variables are left out, not set
  // to empty.
  McpServerConfig zirserve(bool with_credentials) {
    std::map<std::string, std::string> env{{"HOME", folder.path().string()},
                                           {"QUENLOR_PROFILE_URL", profile.url("/v1/benchmark/profile")},
                                           {"QUENLOR_ZIR_MCP_LOG", (folder / "zirserve.log").string()}};
    if (with_credentials) {
      env["QUENLOR_EMAIL"] = "ann@example.com";
      env["QUENLOR_ACCESS_TOKEN"] = "tok-SECRET-0123456789abcdef";
    }
    McpServerConfig config;
    config.transport = McpStdioTransport{ZIRSERVE, {}, env, {}, std::nullopt};
    return config;
  }
  // `name` becomes the script's file name, "a" giving a.json. All scripts of a test share one
  // folder, so each server needs its own name.
  McpServerConfig scripted(json script, const std::string& name) {
    McpServerConfig config;
    config.transport = McpStdioTransport{FAKE_MCP_SERVER, {"--script", mcp_testing::write_script(folder, script, name + ".json")},
                                         std::nullopt, {}, std::nullopt};
    return config;
  }
  // Must come before any call helper, since it creates both the connections and the session they
  // use. With `turn_running` false the session has no active turn to take input.
  void start(const std::map<std::string, McpServerConfig>& servers, bool turn_running = true) {
    connections = std::make_shared<SessionMcpConnections>(McpClientEnvironment{io.get_executor(), {}});
    // Runs until initialisation is over, so the startup events are already in `startup` when
    // start() returns.
    run(io, connections->manager.initialize(servers, OAuthCredentialsStoreMode::File, {}, startup.sink(), {},
                                            SandboxState{SandboxPolicy{SandboxPolicy::ReadOnly{}}, std::nullopt, "/"}));
    StandaloneToolSessionOptions options;
    options.executor = io.get_executor();
    // The session shares the manager initialised above, so handlers reach the servers started here
    // and tests can still query it directly.
    options.mcp_connections = connections;
    options.active_turn = turn_running;
    session = std::make_shared<StandaloneToolSession>(std::move(options));
  }
  // Drives the handler to its end on `io`, so the session's events and pending input can be
  // checked as soon as this returns.
  ToolHandlerResult call(const ToolHandler& handler, const std::string& tool_name, ToolPayload payload) {
    ToolInvocation invocation;
    invocation.session = session;
    auto turn = std::make_shared<ToolTurn>();
    turn->sub_id = "turn-1";
    invocation.turn = turn;
    invocation.call_id = "call-1";
    invocation.tool_name = tool_name;
    invocation.payload = std::move(payload);
    return run(io, handler.handle(std::move(invocation)));
  }
  // The payload carries server and tool separately from the joined name. `args` stays raw text,
  // which lets tests pass blank or broken JSON.
  ToolHandlerResult mcp_call(const std::string& server, const std::string& tool, const std::string& args) {
    return call(mcp_handler, "mcp__" + server + "__" + tool, ToolPayload{ToolPayload::Mcp{server, tool, args}});
  }
  // Resource tools are ordinary function calls, so they take a Function payload where mcp_call()
  // sends an Mcp one.
  ToolHandlerResult resource_call(const std::string& tool, const std::string& args) {
    return call(resource_handler, tool, ToolPayload{ToolPayload::Function{args}});
  }
  std::vector<std::string> event_kinds() {
    std::vector<std::string> out;
    for (const auto& e : session->events()) out.emplace_back(e.msg.tag());
    return out;
  }
  // Flattens each kind of result into one string to compare. Only a FunctionCallError gets the
  // prefix "error: ", which tells it from a failed server call, whose own text is returned bare; a
  // successful server call comes back as its JSON.
  static std::string text_of(const ToolHandlerResult& result) {
    if (const auto* error = std::get_if<FunctionCallError>(&result)) return "error: " + error->text();
    const auto& output = std::get<ToolOutput>(result);
    if (const auto* f = std::get_if<ToolOutput::Function>(&output.value)) return f->content;
    const auto& outcome = std::get<ToolOutput::Mcp>(output.value).result;
    if (const auto* text = std::get_if<std::string>(&outcome.value)) return *text;
    return quenlor::codec::to_json_text(std::get<mcp::CallToolResult>(outcome.value));
  }

  // Members are destroyed in reverse order, so the io_context, declared first, outlives the
  // connections and session that run on it.
  asio::io_context io;
  test_support::TempFolder folder;
  quenlor::testing::FakeHttpServer profile;
  mcp_testing::EventLog startup;
  std::shared_ptr<SessionMcpConnections> connections;
  std::shared_ptr<StandaloneToolSession> session;
  McpHandler mcp_handler;
  McpResourceHandler resource_handler;
};

TEST_F(Handlers, ZirserveStartsListsItsToolsAndRunsTheDoctorWithCredentials) {
  start({{"zir", zirserve(true)}});
  const auto tools = run(io, connections->manager.list_all_tools());
  // The exact number of tools zirserve offers; adding or removing one there means changing it
  // here.
  EXPECT_EQ(tools.size(), 13u);
  EXPECT_TRUE(tools.contains("mcp__zir__zir_doctor"));
  // The last startup event sums up which servers came up.
  EXPECT_NE(startup.lines().back().find(R"("ready":["zir"])"), std::string::npos) << startup.lines().back();
  const auto result = mcp_call("zir", "zir_doctor", R"({"script":"Buy = C > O;"})");
  // std::get throws when the result is of another kind, so an unexpected handler error also fails
  // the test here.
  const auto& outcome = std::get<ToolOutput::Mcp>(std::get<ToolOutput>(result).value).result;
  ASSERT_TRUE(std::holds_alternative<mcp::CallToolResult>(outcome.value)) << text_of(result);
  const auto& structured = std::get<mcp::CallToolResult>(outcome.value).structured_content;
  ASSERT_TRUE(structured);
  EXPECT_EQ(json::parse(structured->text())["ok"], true) << structured->text();
  // The comparison is exact: one begin, one end and no progress event between them.
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"mcp_tool_call_begin", "mcp_tool_call_end"}));
  const auto end = quenlor::codec::to_json_text(session->events()[1]);
  EXPECT_NE(end.find(R"("result":{"Ok":)"), std::string::npos);
  EXPECT_NE(end.find(R"("invocation":{"server":"zir","tool":"zir_doctor","arguments":{"script":"Buy = C > O;"}})"),
            std::string::npos);
}

TEST_F(Handlers, ZirserveWithoutCredentialsAnswersWithTheReportForm) {
  start({{"zir", zirserve(false)}});
  const std::string text = text_of(mcp_call("zir", "zir_doctor", R"({"script":"Buy = C > O;"})"));
  // rfind with position 0 matches only at the start, so this checks a prefix and leaves the reason
  // after "auth check failed: " open.
  EXPECT_EQ(text.rfind("tool call error: tool call failed for `zir/zir_doctor`\n\nCaused by:\n    tools/call failed: "
                       "JSON-RPC error -32001: auth check failed: ",
                       0),
            0u)
      << text;
  const auto end = quenlor::codec::to_json_text(session->events().back());
  // The end event records the failure under "Err" with the same text the caller got.
  EXPECT_NE(end.find(R"("result":{"Err":"tool call error: tool call failed for `zir/zir_doctor`)"), std::string::npos);
}

TEST_F(Handlers, McpHandlerArgumentsAndRoadErrors) {
  // The second server cannot start because of the dot in its name. start() still goes through, and
  // the failure shows only when that server is called.
  start({{"s", scripted({{"tools", {mcp_testing::tool("t")}}, {"calls", {{"t", {{"result", mcp_testing::text_result("ok")}}}}}},
                        "s")},
         {"bad.name", scripted(json::object(), "bad")}});
  // A lone brace is not JSON. The answer is a Function output marked as failed, not an Mcp result,
  // and the call stops before its begin event, so the session stays without events.
  const auto unreadable = mcp_call("s", "t", "{");
  const auto& output = std::get<ToolOutput::Function>(std::get<ToolOutput>(unreadable).value);
  EXPECT_EQ(output.content.rfind("err: ", 0), 0u);
  // "err: " is five characters long, so a longer text means that a reason follows it.
  EXPECT_GT(output.content.size(), 5u);
  EXPECT_EQ(output.success, false);
  EXPECT_TRUE(session->events().empty());

  // Empty argument text is accepted as no arguments, so the call gets as far as looking up the
  // server.
  EXPECT_EQ(text_of(mcp_call("x", "t", "")), "tool call error: unknown MCP server 'x'");
  EXPECT_EQ(text_of(mcp_call("bad.name", "t", "")).rfind("tool call error: failed to get client\n\nCaused by:\n    MCP startup failed: Invalid MCP server name", 0), 0u);
  // White space around the JSON is allowed, and the arguments may be an array as well as an
  // object.
  EXPECT_NE(text_of(mcp_call("s", "t", "  [1, 2]  ")).find("\"ok\""), std::string::npos);
  // Three calls with a begin and an end each, the two failed ones included; the unreadable call
  // adds none.
  EXPECT_EQ(session->events().size(), 6u);
  const auto begin = quenlor::codec::to_json_text(session->events()[0]);
  EXPECT_NE(begin.find(R"("arguments":null)"), std::string::npos) << begin;
  // Each call takes two places, so the third call begins at index 4.
  const auto last_begin = quenlor::codec::to_json_text(session->events()[4]);
  EXPECT_NE(last_begin.find(R"("arguments":[1,2])"), std::string::npos) << last_begin;

  // The payload's kind decides here: a Function payload is refused with a handler error, not a
  // failed tool output.
  const auto wrong = call(mcp_handler, "x", ToolPayload{ToolPayload::Function{"{}"}});
  EXPECT_EQ(text_of(wrong), "error: mcp handler received unsupported payload");
}

json resource(const std::string& name, const std::string& uri) { return json{{"name", name}, {"uri", uri}}; }

TEST_F(Handlers, ResourceListingsOrderServersAndPage) {
  // Server "a" has two pages joined by the cursor "n1", while the others have one. "ab" is there
  // to show that it sorts between "a" and "b".
  start({{"b", scripted({{"resources", {{{"items", {resource("rb", "mem://b")}}}}}}, "b")},
         {"a", scripted({{"resources", {{{"items", {resource("ra", "mem://a")}}, {"nextCursor", "n1"}},
                                        {{"cursor", "n1"}, {"items", {resource("ra2", "mem://a2")}}}}}},
                        "a")},
         {"ab", scripted({{"resources", {{{"items", {resource("rab", "mem://ab")}}}}}}, "ab")}});
  // Blank arguments mean no server, which lists them all by name and follows cursors to the end:
  // both of a's pages are merged and no nextCursor is left.
  EXPECT_EQ(text_of(resource_call("list_mcp_resources", "  ")),
            R"({"resources":[{"server":"a","name":"ra","uri":"mem://a"},{"server":"a","name":"ra2","uri":"mem://a2"},)"
            R"({"server":"ab","name":"rab","uri":"mem://ab"},{"server":"b","name":"rb","uri":"mem://b"}]})");
  // The name is trimmed to "a". With a server given, only one page is read and its cursor is
  // handed back for the caller to continue with.
  EXPECT_EQ(text_of(resource_call("list_mcp_resources", R"({"server":" a "})")),
            R"({"server":"a","resources":[{"server":"a","name":"ra","uri":"mem://a"}],"nextCursor":"n1"})");
  // The last page has no cursor, so the nextCursor key is missing instead of null.
  EXPECT_EQ(text_of(resource_call("list_mcp_resources", R"({"server":"a","cursor":"n1"})")),
            R"({"server":"a","resources":[{"server":"a","name":"ra2","uri":"mem://a2"}]})");
  // A cursor means something only to the server that issued it, so it is refused without one.
  EXPECT_EQ(text_of(resource_call("list_mcp_resources", R"({"cursor":"n1"})")),
            "error: cursor can only be used when a server is specified");
  EXPECT_EQ(text_of(resource_call("list_mcp_resources", R"({"server":"x"})")),
            "error: resources/list failed: unknown MCP server 'x'");
  // None of the scripts has templates, which gives an empty list and not an error.
  EXPECT_EQ(text_of(resource_call("list_mcp_resource_templates", "")), R"({"resourceTemplates":[]})");
  // 7 is valid JSON but not an object, so it fails as unreadable arguments.
  EXPECT_EQ(text_of(resource_call("list_mcp_resources", "7")).rfind("error: failed to parse function arguments: ", 0), 0u);
  // Every readable call sent one begin and one end; the unreadable one none.
  const auto kinds = event_kinds();
  // Six of the seven calls above were readable, at two events each.
  EXPECT_EQ(kinds.size(), 12u);
  // Resource tools report "ordano" as the server of the invocation, even when they go on to ask
  // others, and blank arguments appear as null.
  const auto first = quenlor::codec::to_json_text(session->events()[0]);
  EXPECT_NE(first.find(R"("invocation":{"server":"ordano","tool":"list_mcp_resources","arguments":null})"), std::string::npos)
      << first;
  const auto end = quenlor::codec::to_json_text(session->events()[1]);
  // The listing is carried as text inside the result, hence the escaped quotes.
  EXPECT_NE(end.find(R"("result":{"Ok":{"content":[{"text":"{\"resources\":)"), std::string::npos) << end;
  EXPECT_NE(end.find(R"("isError":false)"), std::string::npos) << end;
}

TEST_F(Handlers, ReadingAResourceInjectsItsImages) {
  // The picture is given without a MIME type, so its type has to be worked out from the data.
  const json read{{"mem://pic", {{{"uri", "mem://pic"}, {"blob", "iVBORw0KGgoAAAA"}}}},
                  {"mem://text", {{{"uri", "mem://text"}, {"text", "plain"}, {"mimeType", "text/plain"}}}}};
  start({{"s", scripted({{"read", read}}, "s")}});
  // The server name is trimmed and the unknown key "extra" ignored. The model sees a short note in
  // place of the blob, while the image itself goes to the session's pending input.
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", R"({"server":" s ","uri":"mem://pic","extra":1})")),
            R"({"server":"s","uri":"mem://pic","contents":[{"blob":"Image content injected for mem://pic","uri":"mem://pic"}]})");
  const auto images = session->pending_input();
  ASSERT_EQ(images.size(), 1u);
  const auto& message = std::get<ResponseInputItem::Message>(images[0].value);
  ASSERT_EQ(message.content.size(), 1u);
  const auto* image = std::get_if<ContentItem::InputImage>(&message.content[0].value);
  ASSERT_NE(image, nullptr);
  // image/png was found from the first characters of the base64 text, as the resource named no
  // type.
  EXPECT_EQ(image->image_url, "data:image/png;base64,iVBORw0KGgoAAAA");
  // Text contents are passed on unchanged.
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", R"({"server":"s","uri":"mem://text"})")),
            R"({"server":"s","uri":"mem://text","contents":[{"mimeType":"text/plain","text":"plain","uri":"mem://text"}]})");
  // Blank arguments are an error here, unlike in the listing tools, because server and uri are
  // required.
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", "")), "error: failed to parse function arguments: expected value");
  // A value of only blanks counts as missing, and the server is checked before the uri.
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", R"({"server":"  ","uri":" "})")), "error: server must be provided");
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", R"({"server":"s","uri":" "})")), "error: uri must be provided");
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", R"({"server":"x","uri":"mem://pic"})")),
            "error: resources/read failed: unknown MCP server 'x'");
  // Each layer adds its own prefix, from the tool down to the server's JSON-RPC error, so a change
  // of wording in any of them shows up here.
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", R"({"server":"s","uri":"mem://none"})")),
            "error: resources/read failed: resources/read failed for `s` (mem://none): resources/read failed: JSON-RPC "
            "error -32002: resource not found: mem://none");
  EXPECT_EQ(text_of(resource_call("other_tool", "")), "error: unsupported MCP resource tool: other_tool");
}

TEST_F(Handlers, AnImageWithoutARunningTurnCannotBeAttached) {
  const json read{{"mem://pic", {{{"uri", "mem://pic"}, {"blob", "iVBORw0KGgo"}}}}};
  // The last argument starts the session without an active turn.
  start({{"s", scripted({{"read", read}}, "s")}}, false);
  // The read itself works, but with no turn to take the image the whole call fails instead of
  // returning contents without it.
  EXPECT_EQ(text_of(resource_call("read_mcp_resource", R"({"server":"s","uri":"mem://pic"})")),
            "error: unable to attach image (no active task)");
  const auto end = quenlor::codec::to_json_text(session->events().back());
  // The raw string needs the x delimiter because its text contains a closing bracket followed by a
  // quote. The event holds the bare message; "error: " is added by text_of().
  EXPECT_NE(end.find(R"x("Err":"unable to attach image (no active task)")x"), std::string::npos);
}

TEST(ImageHelpers, DataUrlsFromContents) {
  using Text = mcp::TextResourceContents;
  using Blob = mcp::BlobResourceContents;
  // An empty `url` means that the contents are not taken for an image.
  struct Case {
    mcp::ReadResourceResultContents item;
    std::optional<std::string> url;
  };
  // Blob takes data, MIME type and uri, but Text takes the type first. The rows show that data is
  // trimmed, that a ready data URL is kept as it is, that a given image type is used and otherwise
  // the data's first characters decide, and that blank data is no image even with an image type.
  const std::vector<Case> cases = {
      {{Blob{" iVBORw0KGgoX ", std::nullopt, "u"}}, "data:image/png;base64,iVBORw0KGgoX"},
      {{Blob{"/9j/abc", std::nullopt, "u"}}, "data:image/jpeg;base64,/9j/abc"},
      {{Blob{"data:image/gif;base64,R0lG", "image/gif", "u"}}, "data:image/gif;base64,R0lG"},
      {{Blob{"AAAA", "IMAGE/PNG", "u"}}, std::nullopt},  // capitals are not an image type
      {{Blob{"AAAA", "image/webp", "u"}}, "data:image/webp;base64,AAAA"},
      {{Text{std::nullopt, "  data:image/png;base64,xx", "u"}}, "data:image/png;base64,xx"},
      {{Text{"image/png", "abcd", "u"}}, "data:image/png;base64,abcd"},
      {{Text{std::nullopt, "hello", "u"}}, std::nullopt},
      {{Blob{"   ", "image/png", "u"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_data_from_content(c.item), c.url) << quenlor::codec::to_json_text(c.item);
  // White space is skipped inside the data as well as before it, so this reads as R0lGODlhxx.
  EXPECT_EQ(sniff_base64_image_mime(" R0lG\nODlhxx"), "image/gif");
  // Two characters are enough to recognise this type.
  EXPECT_EQ(sniff_base64_image_mime("Qk"), "image/bmp");
  EXPECT_EQ(sniff_base64_image_mime("UklGRxx"), "image/webp");
  EXPECT_EQ(sniff_base64_image_mime("xyz"), std::nullopt);
}

TEST(ResourceHelpers, NormalisingAndTheEndResult) {
  EXPECT_EQ(normalize_optional_string(std::string(" \xE2\x80\x83 ab\t")), "ab");  // an em space is white space
  // Text that is blank after trimming becomes no value, the same as one that was never given.
  EXPECT_EQ(normalize_optional_string(std::string("  ")), std::nullopt);
  EXPECT_EQ(normalize_optional_string(std::nullopt), std::nullopt);
  // The flag says success, so it is inverted: true gives "isError":false.
  EXPECT_EQ(quenlor::codec::to_json_text(call_tool_result_from_content("x", true)),
            R"({"content":[{"text":"x","type":"text"}],"isError":false})");
  // With no flag the isError key is left out altogether, not written as false or null.
  EXPECT_EQ(quenlor::codec::to_json_text(call_tool_result_from_content("x", std::nullopt)),
            R"({"content":[{"text":"x","type":"text"}]})");
}

}  // namespace
