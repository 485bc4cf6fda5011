// The working context: recording rules and bounds, resolving a script
// reference against the agent folder, and reading tool results.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/agent/agent_context.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_value_codec.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Checks the bounded, newest-first lists of an agent's working context and the readers that work
// beside it. The context tests push symbols, documents, tabs and runs and look at the ends of each
// list: a new entry goes to the front, a known one moves there or is replaced, and the oldest
// drops off the back. The script tests resolve references against a user's agent folder on disk,
// and the last two tables turn tool results into JSON and into created documents.
TEST(AgentContextSymbols, TrimsDollarsAndKeepsCase) {
  struct Case {
    const char* given;
    std::vector<std::string> recorded;
  };
  // Outer spaces go first, then the leading dollars, and the rest is not trimmed again: "$ AAPL"
  // keeps the space after its dollar. If nothing is left, as with "$", nothing is recorded.
  const std::vector<Case> cases = {
      {"  $$msft ", {"msft"}}, {"$", {}}, {"   ", {}}, {"$ AAPL", {" AAPL"}}, {"aapl", {"aapl"}},
  };
  for (const auto& c : cases) {
    AgentContext context("w", "p");
    context.track_symbol(c.given);
    EXPECT_EQ(std::vector<std::string>(context.symbols().begin(), context.symbols().end()), c.recorded) << c.given;
  }
  // Symbols that differ in case are separate entries. After two calls the list is AAPL, aapl; the
  // third finds aapl already held and moves it to the front without adding an entry.
  AgentContext both("w", "p");
  both.track_symbol("aapl");
  both.track_symbol("AAPL");
  both.track_symbol("aapl");
  EXPECT_EQ(std::vector<std::string>(both.symbols().begin(), both.symbols().end()),
            (std::vector<std::string>{"aapl", "AAPL"}));
}

TEST(AgentContextBounds, TheOldestGoPastEachBound) {
  AgentContext context("w", "p");
  // Each loop goes one past its bound, so just the first entry is lost: S0 to S32 are 33 symbols,
  // 32 stay, and S1 is now the oldest.
  for (int i = 0; i < 33; ++i) context.track_symbol("S" + std::to_string(i));
  // Every document needs an id of its own here, since a repeated id would replace an entry and the
  // list would stay under its bound.
  for (int i = 0; i < 17; ++i) {
    context.push_created_document({"t", "call" + std::to_string(i), "doc" + std::to_string(i), std::nullopt, {}});
  }
  for (int i = 0; i < 65; ++i) context.track_tab("tab" + std::to_string(i), UiTabKind::Chart, std::nullopt);
  for (int i = 0; i < 33; ++i) {
    ZirRunContext run;
    run.call_id = "c" + std::to_string(i);
    context.push_zir_run(run);
  }
  EXPECT_EQ(context.symbols().size(), 32u);
  EXPECT_EQ(context.symbols().back(), "S1");
  EXPECT_EQ(context.created_documents().size(), 16u);
  EXPECT_EQ(context.created_documents().back().document_id, "doc1");
  EXPECT_EQ(context.tabs().size(), 64u);
  EXPECT_EQ(context.tabs().back().tab_id, "tab1");
  EXPECT_EQ(context.zir_runs().size(), 32u);
  EXPECT_EQ(context.zir_runs().front().call_id, "c32");
}

TEST(AgentContextReplacement, SameKeysMoveToTheFront) {
  AgentContext context("w", "p");
  context.push_created_document({"t", "call-1", "doc-1", std::string("Old"), {}});
  context.push_created_document({"t", "call-2", "doc-2", std::nullopt, {}});
  // A new call id with an earlier document's id replaces that entry.
  context.push_created_document({"t", "call-3", "doc-1", std::string("New"), {}});
  // Three pushes leave two entries: the third brings doc-1 again under another call id, so "Old"
  // is gone and "New" stands ahead of doc-2.
  ASSERT_EQ(context.created_documents().size(), 2u);
  EXPECT_EQ(context.created_documents().front().title, "New");
  ZirRunContext run;
  run.call_id = "same";
  run.script_ref = "a";
  context.push_zir_run(run);
  // The call id stays the same, so the second push takes the place of the first run, although its
  // script differs.
  run.script_ref = "b";
  context.push_zir_run(run);
  ASSERT_EQ(context.zir_runs().size(), 1u);
  EXPECT_EQ(context.zir_runs().front().script_ref, "b");
  context.track_tab("t1", UiTabKind::Chart, std::nullopt);
  context.track_tab("t2", UiTabKind::Chart, std::nullopt);
  // A tab is matched by its id alone: t1 moves ahead of t2 and takes on the new kind.
  context.track_tab("t1", UiTabKind::Portfolio, std::string("P"));
  EXPECT_EQ(context.tabs().front().tab_id, "t1");
  EXPECT_EQ(context.tabs().front().kind, UiTabKind::Portfolio);
  EXPECT_EQ(context.tabs().size(), 2u);
}

// Lays out a home folder with two agents of user u1 and points HOME at it. home must stay the
// first member, since the environment setting and agent_dir are both built from its path.
struct ScriptRefTest : ::testing::Test {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  AppState state;
  std::filesystem::path agent_dir = home.path() / ".quenlor" / "users" / "u1" / "agents" / "w" / "p";
  void SetUp() override {
    // The agent folder is found through the active user, so a state without one resolves no file,
    // as the signed_out check shows.
    state.active_user_id.write(std::string("u1"));
    std::filesystem::create_directories(agent_dir);
    std::ofstream(agent_dir / "strategy.zir") << "Buy = C > O;";
    std::filesystem::create_directories(agent_dir.parent_path() / "other");
    // Has the same file name as the agent's own script but other text, so a reference that escaped
    // into the neighbour's folder would show in the result.
    std::ofstream(agent_dir.parent_path() / "other" / "strategy.zir") << "secret";
    // 1,048,576 bytes plus one, so the file is just over 1 MiB.
    std::ofstream(agent_dir / "big.zir") << std::string((std::size_t{1} << 20) + 1, 'x');
  }
  // Without a state of its own a call uses the fixture's, which has u1 signed in.
  std::string resolve(std::string_view ref, const AppState* s = nullptr) {
    return resolve_script_source_from_ref(s ? s : &state, "w", "p", ref);
  }
};

TEST_F(ScriptRefTest, ReferencesResolveOrStandForThemselves) {
  struct Case {
    std::string ref;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"   ", ""},
      {"  Buy = 1;\nSell = 0;  ", "Buy = 1;\nSell = 0;"},
      {"file://strategy.zir", "Buy = C > O;"},
      {" strategy.zir ", "Buy = C > O;"},
      {(agent_dir / "strategy.zir").string(), "Buy = C > O;"},
      {"../other/strategy.zir", "../other/strategy.zir"},
      {(agent_dir.parent_path() / "other" / "strategy.zir").string(),
       (agent_dir.parent_path() / "other" / "strategy.zir").string()},
      {"missing.zir", "missing.zir"},
      // Above the engine's script cap: the reference, not a megabyte of text.
      {"big.zir", "big.zir"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.ref), c.expected) << c.ref;
  AppState signed_out;
  EXPECT_EQ(resolve("file://strategy.zir", &signed_out), "file://strategy.zir");
}

TEST(ToolResultJson, StructuredContentThenTheFirstReadableText) {
  struct Case {
    const char* result;
    const char* expected;  // "none" for nothing
  };
  // Filled structured content wins over the text. If it is empty, the texts are tried in order and
  // those that are not JSON are skipped, so "plain words" gives way to [1,2]. The snake_case key
  // counts when the camelCase one is absent: a structuredContent of null still hides it, and the
  // result is nothing.
  const std::vector<Case> cases = {
      {R"({"structuredContent":{"a":1},"content":[{"text":"{\"b\":2}"}]})", R"({"a":1})"},
      {R"({"structuredContent":{},"content":[{"type":"text","text":"  {\"b\":2}  "}]})", R"({"b":2})"},
      {R"({"content":[{"text":"plain words"},{"text":"[1,2]"}]})", "[1,2]"},
      {R"({"content":[]})", "none"},
      {R"({"structuredContent":null,"structured_content":{"x":1},"content":[]})", "none"},
      {R"({"structured_content":{"x":1}})", R"({"x":1})"},
      {R"({"structuredContent":[],"content":[{"text":"   "}]})", "none"},
  };
  for (const auto& c : cases) {
    const auto read = parse_tool_result_json(JsonValue::parse(c.result));
    EXPECT_EQ(read ? read->dump() : std::string("none"), c.expected) << c.result;
  }
}

// Builds the event of a finished tool call, with result_json as its structured content. The call
// id is fixed, so each document found must carry call-9.
ordano::McpToolCallEndEvent book_call(const std::string& tool, const char* result_json, const char* arguments = "{}",
                                      bool is_error = false) {
  ordano::McpToolCallEndEvent event;
  event.call_id = "call-9";
  event.invocation.server = "ui-mcp";
  event.invocation.tool = tool;
  event.invocation.arguments = codec::JsonData(JsonValue::parse(arguments));
  ordano::mcp::CallToolResult result;
  result.structured_content = codec::JsonData(JsonValue::parse(result_json));
  if (is_error) result.is_error = true;
  event.result.value = result;
  return event;
}

// A key that is present decides, even when its value is of no use. document_id 7 is not a string,
// yet documentId is not tried after it, and a blank title in the result hides the one in the
// arguments. The arguments' title is used when the result has none at all, as in "From args".
TEST(CreatedDocuments, BookChangesByNameAndTheirResults) {
  struct Case {
    ordano::McpToolCallEndEvent event;
    std::optional<std::string> id;
    std::optional<std::string> title;
  };
  // Both values are padded with spaces, so the rows that expect "d1" and "Plan" also show the
  // trimming.
  const char* doc = R"({"document_id":" d1 ","title":" Plan "})";
  // A tool counts by its full name or by what follows a "__" prefix, so ns__ passes and a bare x
  // in front does not. For trigger_ui_action the name inside the arguments decides, and without
  // one nothing is found. A result marked as an error gives nothing, even with a valid document in
  // it.
  const std::vector<Case> cases = {
      {book_call("vesko_book_update_document", doc), "d1", "Plan"},
      {book_call("ns__vesko_book_update_document", doc), "d1", "Plan"},
      {book_call("xvesko_book_update_document", doc), std::nullopt, std::nullopt},
      {book_call("trigger_ui_action", doc, R"({"name":"vesko_book_create_document"})"), "d1", "Plan"},
      {book_call("trigger_ui_action", doc, R"({"name":"open_chart"})"), std::nullopt, std::nullopt},
      {book_call("trigger_ui_action", doc), std::nullopt, std::nullopt},
      {book_call("vesko_book_create_document", R"({"document_id":7,"documentId":"d2"})"), std::nullopt, std::nullopt},
      {book_call("vesko_book_create_document", R"({"documentId":"d2"})",
                 R"({"parameters":{"title":" From args "}})"),
       "d2", "From args"},
      {book_call("vesko_book_create_document", R"({"documentId":"d2","title":"  "})",
                 R"({"parameters":{"title":"ignored"}})"),
       "d2", std::nullopt},
      {book_call("vesko_book_create_document", doc, "{}", true), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = extract_created_document_context(c.event);
    EXPECT_EQ(found ? std::optional<std::string>(found->document_id) : std::nullopt, c.id) << c.event.invocation.tool;
    // Rows that expect no document stop at the id check; their title is not compared.
    if (found) {
      EXPECT_EQ(found->title, c.title) << c.event.invocation.tool;
      EXPECT_EQ(found->call_id, "call-9");
    }
  }
}

}  // namespace
}  // namespace quenlor::app
