// The plugin "ui-mcp" as the web view and the application call it: the
// command table and its grants, the book records' refusals, and the
// document, scope and initialisation commands on real books.

#include <gtest/gtest.h>

#include "plugin_test_support.h"

namespace {

using namespace book_testing;
using quenlor::uimcp::PluginState;

using BookCommands = PluginFixture;

// A command can fail in two ways before it runs: it exists but is not granted to the web view, or
// the table does not know it. The two give different messages.
TEST_F(BookCommands, TheTableHasThirtyOneCommandsAndItsGrants) {
  EXPECT_EQ(quenlor::uimcp::plugin_commands().size(), 31u);
  for (const char* name : {"unregister_resource", "clear_all_resources", "init_sqlite_resources",
                           "search_sqlite_resources", "get_sqlite_resource_content"}) {
    EXPECT_EQ(refused(name, request(JsonValue::object())),
              std::string("Command plugin:ui-mcp|") + name + " is not allowed for the web view");
  }
  // Names are matched exactly, so a capital letter is enough to make a known command unknown.
  for (const char* name : {"ping", "handle_mcp_request", "Vesko_book_get_document"}) {
    EXPECT_EQ(refused(name), std::string("Command plugin:ui-mcp|") + name + " not found");
  }
  // A new book lists no blocks: its block table is made with the first one.
  EXPECT_EQ(ok("vesko_book_get_zir_actions", JsonValue{{"documentId", "x"}}).dump(),
            R"({"success":true,"actionBlocks":[],"error":null})");
  // The application may call what the web view was just refused. The pair holds whether the
  // command went through and its reply or error. With no document in the book, the catalogue is
  // empty and the count is 0.
  const auto [good, value] = as_app("init_sqlite_resources", request(JsonValue::object()));
  EXPECT_TRUE(good) << value.dump();
  EXPECT_EQ(value.dump(), R"({"success":true,"connected":true,"resourceCount":0,"error":null})");
}

// These refusals come from reading the arguments, before the command does any work. Callers see
// the exact text, so the wording is compared in full.
TEST_F(BookCommands, RecordsThatDoNotReadAreRefusedWithTheReadersText) {
  const std::string lead = "invalid args `request` for command `vesko_book_create_document`: ";
  struct Case {
    JsonValue args;
    std::string detail;
  };
  // A record may be an object or an array of its fields in order. An object may leave out optional
  // fields, but an array must have all five places: one element is too few and six are too many,
  // even when the extra ones are null.
  const std::vector<Case> cases = {
      {JsonValue::object(), "command vesko_book_create_document missing required key request"},
      {request(JsonValue::object()), "missing field `title`"},
      {request(JsonValue{{"title", nullptr}}), "invalid type: null, expected a string"},
      {request(JsonValue::array({"t"})),
       "invalid length 1, expected struct VeskoBookCreateDocumentRequest with 5 elements"},
      {request(JsonValue::array({"t", nullptr, nullptr, nullptr, nullptr, nullptr})),
       "invalid length 6, expected fewer elements in array"},
      {request(5), "invalid type: integer `5`, expected struct VeskoBookCreateDocumentRequest"},
      {request(JsonValue{{"title", "t"}, {"tags", JsonValue::array({"a", 1})}}),
       "invalid type: integer `1`, expected a string"},
  };
  // The first case passes no request at all, the others a request that does not read. Both get the
  // same lead, which names the argument and the command.
  for (const auto& c : cases) EXPECT_EQ(refused("vesko_book_create_document", c.args), lead + c.detail);
  // Both spellings name the same field, so giving the two together is a duplicate even though the
  // keys differ.
  EXPECT_EQ(refused("vesko_book_update_document", request(JsonValue{{"documentId", "a"}, {"document_id", "b"}})),
            "invalid args `request` for command `vesko_book_update_document`: duplicate field `documentId`");
  // This command takes documentId as a direct argument, not inside a request record, so the lead
  // names documentId.
  EXPECT_EQ(refused("vesko_book_get_document"),
            "invalid args `documentId` for command `vesko_book_get_document`: command vesko_book_get_document "
            "missing required key documentId");
  // Five elements, four of them null, read as the title alone.
  const JsonValue made = ok("vesko_book_create_document", request(JsonValue::array({"t", nullptr, nullptr, nullptr, nullptr})));
  EXPECT_EQ(made["success"], true);
  // A workspace that was not given stays null and does not become an empty string. The listings
  // below tell the two apart.
  EXPECT_EQ(made["workspace"], nullptr);
}

TEST_F(BookCommands, DocumentsAreCreatedListedSearchedUpdatedAndDeleted) {
  const JsonValue made = ok("vesko_book_create_document", request(JsonValue{{"title", "A&B"}, {"workspace", "W"},
                                                                            {"project", "P"}, {"tags", {"x"}}}));
  const std::string id = made["documentId"];
  // Without content the new document gets a default body made from its title. The title is escaped
  // on the way into the HTML, so "A&B" becomes "A&amp;B", while the title field keeps the plain
  // text.
  EXPECT_EQ(made["content"], R"(<h1 dir="auto" style="text-align: center">A&amp;B</h1><toc></toc><p dir="auto"></p>)");
  EXPECT_EQ(made["createdAt"], made["updatedAt"]);
  // The loop collects the keys in the order they are stored, so this checks the field order of the
  // reply as well as its fields. The error key is present even on success.
  std::vector<std::string> keys;
  for (const auto& [key, value] : made.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "documentId", "title", "content", "workspace", "project",
                                            "createdAt", "updatedAt", "error"}));
  ok("vesko_book_create_document", request(JsonValue{{"title", "loose"}}));

  const JsonValue all = ok("vesko_book_list_documents");
  EXPECT_EQ(all["count"], 2);
  // The document made first stands second in the listing, after "loose". An entry carries only
  // these five fields, so the content has to be fetched separately.
  EXPECT_EQ(all["documents"][1].dump(), JsonValue({{"id", id}, {"title", "A&B"}, {"workspace", "W"}, {"project", "P"},
                                                   {"updatedAt", made["updatedAt"]}})
                                            .dump());
  // With a scope the listing narrows to it; the search does not.
  ok("set_vesko_book_scope", request(JsonValue{{"workspace", "W"}, {"project", "P"}}));
  // The count drops from 2 to 1 because "loose" has neither workspace nor project and so lies
  // outside (W, P).
  EXPECT_EQ(ok("vesko_book_list_documents")["count"], 1);
  EXPECT_EQ(ok("vesko_book_list_documents", JsonValue{{"workspace", "W"}})["count"], 1);
  // An empty workspace is a filter that matches nothing here: one document has "W" and the other
  // null. It does not mean "no filter".
  EXPECT_EQ(ok("vesko_book_list_documents", JsonValue{{"workspace", ""}})["count"], 0);
  // The query finds "loose" although the scope set above excludes it.
  EXPECT_EQ(ok("vesko_book_search_documents", request(JsonValue{{"query", "loo"}}))["count"], 1);

  const JsonValue renamed = ok("vesko_book_update_document", request(JsonValue{{"document_id", id}, {"title", "New"}}));
  EXPECT_EQ(renamed["title"], "New");
  // An update changes only the fields it is given. The heading inside the content was made from
  // the old title and still reads "A&amp;B" after the rename.
  EXPECT_EQ(renamed["content"], made["content"]);
  EXPECT_EQ(renamed["createdAt"], made["createdAt"]);

  // An unknown id is not a refused command: the call goes through and the reply itself says
  // success false. The other fields are present as null, so the shape stays the same for callers.
  const JsonValue missing = ok("vesko_book_get_document", JsonValue{{"documentId", "nope"}});
  EXPECT_EQ(missing.dump(), R"({"success":false,"documentId":null,"title":null,"content":null,"workspace":null,)"
                            R"("project":null,"createdAt":null,"updatedAt":null,"error":"Document not found"})");
  const JsonValue deleted = ok("vesko_book_delete_document", JsonValue{{"documentId", id}});
  // A delete confirms only the id. It does not hand back what the document held.
  EXPECT_EQ(deleted.dump(), R"({"success":true,"documentId":")" + id +
                                R"(","title":null,"content":null,"workspace":null,"project":null,"createdAt":null,)"
                                R"("updatedAt":null,"error":null})");
  // Deleting twice is reported as an error in the reply, so a caller can tell a removal from a
  // document that was already gone.
  EXPECT_EQ(ok("vesko_book_delete_document", JsonValue{{"documentId", id}})["error"], "Document not found");
}

// The new settings are checked before anything is replaced. A refused key or path must leave the
// open book, its scope and its missing key as they were.
TEST_F(BookCommands, AKeyOrPathThatIsNoKeyOrAbsolutePathChangesNothing) {
  ok("vesko_book_create_document", request(JsonValue{{"title", "t"}}));
  ok("set_vesko_book_scope", request(JsonValue{{"workspace", "W"}, {"project", "P"}}));
  struct Case {
    JsonValue record;
    std::string reply;
  };
  // A key is exactly 64 hexadecimal digits, so 63 valid ones are one short and are refused with
  // the same text as a key of other characters.
  const std::vector<Case> cases = {
      {JsonValue{{"dbKey", "x'; ATTACH DATABASE '/tmp/x' AS y; --"}},
       R"({"success":false,"connected":false,"resourceCount":0,"error":"dbKey must be 64 hexadecimal digits"})"},
      {JsonValue{{"dbKey", std::string(63, 'a')}},
       R"({"success":false,"connected":false,"resourceCount":0,"error":"dbKey must be 64 hexadecimal digits"})"},
      {JsonValue{{"dbPath", "relative/book.db"}},
       R"({"success":false,"connected":false,"resourceCount":0,"error":"dbPath must be an absolute path"})"},
  };
  for (const auto& c : cases) {
    auto [good, value] = as_app("init_sqlite_resources", request(c.record));
    // The command itself goes through; the refusal is in its reply. The reply says connected false
    // although the book opened before stays open, as the view below shows.
    EXPECT_TRUE(good);
    EXPECT_EQ(value.dump(), c.reply);
  }
  const BookView held = book_view();
  EXPECT_TRUE(held.connected);
  EXPECT_TRUE(held.scoped);
  EXPECT_FALSE(held.keyed);
}

// A missing path keeps the current file. A missing key keeps the current key only when the path is
// missing too: a path on its own drops the key. The steps build on each other, so their order
// matters.
TEST_F(BookCommands, InitReconfiguresOnlyWhatItIsGiven) {
  ok("vesko_book_create_document", request(JsonValue{{"title", "t"}, {"workspace", "W"}, {"project", "P"}}));
  ok("set_vesko_book_scope", request(JsonValue{{"workspace", "W"}, {"project", "P"}}));
  // Neither: the same file again, the scope kept.
  auto [good, again] = as_app("init_sqlite_resources", request(JsonValue::object()));
  // The five resources are two listings for workspace W, two for project P and the one document.
  EXPECT_EQ(again.dump(), R"({"success":true,"connected":true,"resourceCount":5,"error":null})");
  // Only a key: the same file under it (encrypted now), the scope cleared.
  std::tie(good, again) = as_app("init_sqlite_resources", request(JsonValue{{"dbKey", std::string(64, 'A')}}));
  // The count is still 5 with the scope gone, because the whole book holds just this one
  // workspace, project and document.
  EXPECT_EQ(again.dump(), R"({"success":true,"connected":true,"resourceCount":5,"error":null})");
  {
    const BookView held = book_view();
    EXPECT_FALSE(held.scoped);
    EXPECT_TRUE(held.keyed);
    EXPECT_EQ(held.path, book.string());
  }
  // A plain SQLite without the key can no longer query the file, so the existing file really was
  // encrypted and not merely noted as keyed.
  EXPECT_NE(plain_sqlite(book, "SELECT count(*) FROM docs").first, 0);
  // Only a path: the key goes, so this keyed book does not open.
  std::tie(good, again) = as_app("init_sqlite_resources", request(JsonValue{{"dbPath", book.string()}}));
  // Failing to open is no error of the init command: it reports success with connected false and
  // leaves the reason to the next book command.
  EXPECT_EQ(again.dump(), R"({"success":true,"connected":false,"resourceCount":0,"error":null})");
  // The next book command tries again and says why it cannot.
  EXPECT_EQ(ok("vesko_book_list_documents")["error"], "SQLite database not connected");
  // The lower-case key of the same digits opens it.
  std::tie(good, again) = as_app("init_sqlite_resources", request(JsonValue::array({book.string(), std::string(64, 'a')})));
  // The array form gives the path first and the key second. Both are needed here, since a path
  // alone has just dropped the key.
  EXPECT_EQ(again["connected"], true);
  // The document from the start of the test is still there, so encrypting and reopening the file
  // lost nothing.
  EXPECT_EQ(ok("vesko_book_list_documents")["count"], 1);
}

TEST_F(BookCommands, TheScopeNeedsBothPartsAndReplacesOnlyBookResources) {
  ok("vesko_book_create_document", request(JsonValue{{"title", "t"}, {"workspace", "W"}, {"project", "P"}}));
  // The state is passed as a parameter and not captured. The lambda is a temporary that is gone
  // after this statement, and a coroutine reads captures through the lambda object, while its
  // parameters live in its own frame.
  t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<void> {
    for (const char* uri : {"docs://stale", "doc:x", "documents://y", "file:///z"}) {
      quenlor::uimcp::RegisterResourceRequest r;
      r.uri = uri;
      r.name = uri;
      r.content = "c";
      co_await s.server.register_resource(std::move(r));
    }
  }(*state));
  // The book was opened (and its then empty catalogue registered) before
  // the document was made: docs://stale is the one book entry.
  EXPECT_EQ(registered_book_resources(), 1u);
  // A workspace without a project is echoed in the reply but narrows nothing. The whole book is
  // registered: two listings each for W and P and the document, 5 in all, although the workspace
  // "w1" holds none of it.
  const JsonValue half = ok("set_vesko_book_scope", request(JsonValue{{"workspace", "w1"}}));
  EXPECT_EQ(half.dump(), R"({"success":true,"workspace":"w1","project":null,"registeredResourceCount":5,)"
                         R"("clearedResourceCount":1,"error":null})");
  const JsonValue scoped = ok("set_vesko_book_scope", request(JsonValue{{"workspace", "W"}, {"project", "Q"}}));
  EXPECT_EQ(scoped["registeredResourceCount"], 4);  // the listings of (W, Q), no document
  // These are the five entries the half scope registered. Each call first removes the book entries
  // of the one before, so they do not pile up.
  EXPECT_EQ(scoped["clearedResourceCount"], 5);
  EXPECT_EQ(ok("vesko_book_list_documents")["count"], 0);
  const JsonValue empty = ok("set_vesko_book_scope", request(JsonValue{{"workspace", ""}, {"project", "Q"}}));
  // An empty workspace counts as a missing part, so the scope is lifted and the listing shows the
  // whole book again. This differs from the listing's own workspace argument, where an empty
  // string is matched as a value.
  EXPECT_EQ(ok("vesko_book_list_documents")["count"], 1);
  EXPECT_EQ(empty["workspace"], "");
  // Other resources stay.
  const std::size_t all = t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<std::size_t> {
    // What read_state returns is kept in held until the coroutine ends, so it covers the reading
    // of the size.
    auto held = co_await s.server.read_state();
    co_return s.server.state().resources.size();
  }(*state));
  EXPECT_EQ(all, 3u + registered_book_resources());
}

// An agent's connection over MCP sees the book of its session's scope:
// "resources/list" computes the catalogue, "resources/read" resolves the
// URI, and a document out of scope is a resource that does not exist.
TEST_F(BookCommands, AgentsReadTheBookAsResourcesWithinTheirScope) {
  // Both documents are in workspace W and differ only in their project, so the checks below show
  // that the project limits the agent too.
  const JsonValue in_scope = ok("vesko_book_create_document",
                                request(JsonValue{{"title", "In"}, {"content", "<p>mine</p>"}, {"workspace", "W"},
                                                  {"project", "P"}}));
  const JsonValue out_of_scope =
      ok("vesko_book_create_document", request(JsonValue{{"title", "Out"}, {"workspace", "W"}, {"project", "Q"}}));
  uimcp_testing::Runtime runtime;
  uimcp_testing::Connection agent(runtime, state->server);
  uimcp_testing::Json params =
      uimcp_testing::Json::parse(R"({"protocolVersion":"2025-03-26","clientInfo":{"name":"t","version":"1"}})");
  // The agent names its session by this token when it initialises. The scope is bound to the same
  // token on the server's side, so the agent does not choose its own scope.
  params["capabilities"]["experimental"]["quenlor/agentSession"]["token"] = "session-1";
  agent.call(1, "initialize", params);
  // The scope is bound only after the handshake and still applies to the requests that follow. The
  // result is held to the end of the test.
  auto binding = state->server.bind_session_scope("session-1", "W", "P");
  std::vector<std::string> uris;
  const uimcp_testing::Json listed = agent.call(2, "resources/list");
  for (const auto& r : listed["result"]["resources"]) uris.push_back(r["uri"]);
  const std::string mine = in_scope["documentId"];
  const std::string theirs = out_of_scope["documentId"];
  // The order is part of the check: the workspace's listings, then the project's, then the
  // documents in scope.
  EXPECT_EQ(uris, (std::vector<std::string>{"docs://wid-W", "excalidraws://wid-W", "docs://pid-P",
                                            "excalidraws://pid-P", "doc://" + mine}));
  const auto read = [&](const std::string& uri) {
    uimcp_testing::Json params = uimcp_testing::Json::object();
    params["uri"] = uri;
    return agent.call(3, "resources/read", params);
  };
  EXPECT_EQ(read("doc://" + mine)["result"]["contents"][0]["text"], in_scope["content"]);
  // MCP uses -32002 for a resource that was not found. A document or project out of scope gets
  // this code, so the answer does not reveal that it exists.
  EXPECT_EQ(read("doc://" + theirs)["error"]["code"], -32002);
  EXPECT_EQ(read("docs://pid-Q")["error"]["code"], -32002);
  // The listing travels as JSON inside a text field, so it has to be parsed a second time.
  const uimcp_testing::Json listing = uimcp_testing::Json::parse(
      read("docs://wid-W")["result"]["contents"][0]["text"].get<std::string>());
  // The workspace listing is narrowed by the project as well: W holds two documents, but only the
  // one in P is shown.
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["id"], mine);
}

// No book command runs before the scope is set, so the file is not open yet. The resource is put
// directly into the server to give the scope change something to clear.
TEST_F(BookCommands, AScopeBeforeTheBookWasOpenedRegistersNothingAndStillClears) {
  t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<void> {
    quenlor::uimcp::RegisterResourceRequest r;
    r.uri = "docs://old";
    r.name = "old";
    co_await s.server.register_resource(std::move(r));
  }(*state));
  EXPECT_EQ(ok("set_vesko_book_scope", request(JsonValue{{"workspace", "W"}, {"project", "P"}})).dump(),
            R"({"success":true,"workspace":"W","project":"P","registeredResourceCount":0,"clearedResourceCount":1,)"
            R"("error":null})");
  // Setting a scope does not open the book; it leaves that to the first command that needs the
  // documents.
  EXPECT_FALSE(book_view().connected);
}

// This test does without the fixture, because it needs a configuration that has no path. It calls
// the command functions directly, not through the command table, so there are no grants or
// argument records involved.
TEST(BookInit, AStoreWithoutAPathIsNotConnectedAndBookCommandsSaySo) {
  use_built_engine();
  uimcp_testing::Runtime runtime;
  auto state = PluginState::create(quenlor::uimcp::PluginConfig{});
  // The empty request supplies neither path nor key, so there is no file to open. As with a wrong
  // key, init answers success with connected false and no error.
  EXPECT_EQ(quenlor::codec::to_json_value(runtime.run(quenlor::uimcp::init_sqlite_resources(*state, {}))).dump(),
            R"({"success":true,"connected":false,"resourceCount":0,"error":null})");
  // The document id is irrelevant here: the missing connection is reported instead of "Document
  // not found".
  EXPECT_EQ(runtime.run(quenlor::uimcp::vesko_book_get_document(*state, "x")).error,
            std::string("SQLite database not connected"));
}

}  // namespace
