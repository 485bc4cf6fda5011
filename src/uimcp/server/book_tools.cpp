// The nine book tools of the UI-control server: documents and formula
// action blocks of the book, for agents. Each answers one compact JSON text
// or -32602 with a fixed message and {"error": the book's text}
// ("Database not connected" carries none). The formula tools run nothing:
// they record the block's state and tell the web view through AG-UI events.
#include "common/log/log.h"
#include "common/utc_text.h"
#include "common/uuid.h"
#include "uimcp/server/ag_ui_mcp_server.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

namespace server_detail {

// Never returns, so a catch block can end with it and needs no co_return. A cause equal to
// kNotConnected becomes the bare error that hold_book throws, so an agent sees one form of it
// whether the connection is missed before the work or during it. Other causes keep the caller's
// fixed message and travel in the data.
[[noreturn]] void book_failure(const char* message, const std::string& cause) {
  if (cause == kNotConnected) throw McpError(jsonrpc::kInvalidParams, std::string(kNotConnected));
  JsonValue data = JsonValue::object();
  data["error"] = cause;
  throw McpError(jsonrpc::kInvalidParams, message, std::move(data));
}

// An absent text gives a default JsonValue instead of dropping the key, so an answer has the same
// keys with or without a workspace or project.
JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

// The object is sent as text inside the tool result, so the receiver parses twice:
// {"success":true} arrives as the string in content[0].text, not as fields of the result itself.
JsonValue answer_of(const JsonValue& object) { return text_tool_result(codec::to_json_text(object)); }

// The open book under the store's lock, then the state's read lock (the
// codebase's one order), both held to the end of the tool's call.
struct HeldBook {
  // Member order matters: members are destroyed in reverse, so the state guard goes first and the
  // store guard last, the opposite of the order in which hold_book takes them.
  BookStore::Guard book;
  async::RwLock::Guard state;
};

// Callers await this outside their try block, so its McpError leaves the tool unchanged and is not
// wrapped again by book_failure. A tool that holds the result must not ask for write_state(): the
// write lock would wait for the read guard in the tool's own frame.
asio::awaitable<HeldBook> hold_book(const AgUiMcpServer& server) {
  auto book = co_await server.store()->lock();
  auto state = co_await server.read_state();
  // Checked with the store's lock already held, so the answer still stands when the caller uses
  // the book under that same lock. A throw here releases both guards as the locals unwind.
  if (!book->is_connected()) throw McpError(jsonrpc::kInvalidParams, std::string(kNotConnected));
  co_return HeldBook{std::move(book), std::move(state)};
}

// The params are taken by value and so live in the coroutine frame across each wait. The answer is
// built from the document the book returns, not from the request, so id, title and creation time
// are those the book reports.
asio::awaitable<JsonValue> create_document(const AgUiMcpServer& server, CreateDocumentParams params,
                                           const jsonrpc::McpRequestContext&) {
  HeldBook held = co_await hold_book(server);
  // This reference is good only while held lives; held stays in the frame until the tool has
  // answered or thrown.
  SqliteResourceManager& book = *held.book;
  try {
    const SqliteDoc doc = co_await book.create_document(
        params.title, params.content, params.workspace, params.project, params.tags);
    log::info("Created document: " + doc.title + " (" + doc.id + ")");
    JsonValue out = JsonValue::object();
    out["success"] = true;
    out["document_id"] = doc.id;
    out["title"] = doc.title;
    out["workspace"] = optional_text(doc.workspace);
    out["project"] = optional_text(doc.project);
    out["created_at"] = doc.created_at;
    co_return answer_of(out);
  } catch (const std::exception& error) {
    book_failure("Failed to create document", error.what());
  }
}

// As in create_document, title and update time in the answer come from the returned document, so
// the agent sees the values as they stand after the change.
asio::awaitable<JsonValue> update_document(const AgUiMcpServer& server, UpdateDocumentParams params,
                                           const jsonrpc::McpRequestContext&) {
  HeldBook held = co_await hold_book(server);
  SqliteResourceManager& book = *held.book;
  try {
    const SqliteDoc doc = co_await book.update_document(
        params.document_id, params.title, params.content, params.tags, params.collection);
    log::info("Updated document: " + doc.title + " (" + doc.id + ")");
    JsonValue out = JsonValue::object();
    out["success"] = true;
    out["document_id"] = doc.id;
    out["title"] = doc.title;
    out["updated_at"] = doc.updated_at;
    co_return answer_of(out);
  } catch (const std::exception& error) {
    book_failure("Failed to update document", error.what());
  }
}

// Success means only that the book's call did not throw. No document comes back to report from, so
// the answer repeats the id that was asked for.
asio::awaitable<JsonValue> delete_document(const AgUiMcpServer& server, DeleteDocumentParams params,
                                           const jsonrpc::McpRequestContext&) {
  HeldBook held = co_await hold_book(server);
  SqliteResourceManager& book = *held.book;
  try {
    co_await book.delete_document(params.document_id);
    log::info("Deleted document: " + params.document_id);
    JsonValue out = JsonValue::object();
    out["success"] = true;
    out["document_id"] = params.document_id;
    out["message"] = "Document deleted successfully";
    co_return answer_of(out);
  } catch (const std::exception& error) {
    book_failure("Failed to delete document", error.what());
  }
}

// Items carry id, title, workspace, project and update time but not the content, which keeps the
// answer short. No match is not a failure: documents is then an empty array and count is 0.
asio::awaitable<JsonValue> search_documents(const AgUiMcpServer& server, SearchDocumentsParams params,
                                            const jsonrpc::McpRequestContext&) {
  HeldBook held = co_await hold_book(server);
  SqliteResourceManager& book = *held.book;
  try {
    const std::vector<SqliteDoc> docs =
        co_await book.search_documents(params.query, params.workspace, params.project);
    JsonValue documents = JsonValue::array();
    for (const SqliteDoc& doc : docs) {
      JsonValue item = JsonValue::object();
      item["id"] = doc.id;
      item["title"] = doc.title;
      item["workspace"] = optional_text(doc.workspace);
      item["project"] = optional_text(doc.project);
      item["updated_at"] = doc.updated_at;
      documents.push_back(std::move(item));
    }
    // Taken before documents is moved into the answer below; a moved-from array no longer has a
    // dependable size.
    const std::size_t count = documents.size();
    JsonValue out = JsonValue::object();
    out["success"] = true;
    out["documents"] = std::move(documents);
    out["count"] = count;
    co_return answer_of(out);
  } catch (const std::exception& error) {
    book_failure("Failed to search documents", error.what());
  }
}

// Sends the given object as the whole snapshot, stamped with the current time; the server's own
// agent_state is not written here. Callers set an "action" key that tells the snapshots apart.
asio::awaitable<void> publish_snapshot(const AgUiMcpServer& server, JsonValue state) {
  AgUiEvent event{StateSnapshot{std::move(state), rfc3339_now_with_offset()}};
  co_await server.emit_event(std::move(event));
}

// The block is stored before the snapshot goes out, so no event names a block whose creation
// threw. The event is sent with the book and the state still held, which fits the lock order
// because a channel's sender lock comes last.
asio::awaitable<JsonValue> create_zir_action(const AgUiMcpServer& server, CreateZirActionParams params,
                                             const jsonrpc::McpRequestContext&) {
  HeldBook held = co_await hold_book(server);
  SqliteResourceManager& book = *held.book;
  try {
    const ZirActionBlock block =
        co_await book.create_zir_action_block(params.document_id, params.prompt, params.position);
    log::info("Created ZIR action block: " + block.id + " in document " + params.document_id);
    JsonValue state = JsonValue::object();
    state["action"] = "zir_action_created";
    state["action_block_id"] = block.id;
    state["document_id"] = params.document_id;
    state["prompt"] = params.prompt;
    co_await publish_snapshot(server, std::move(state));
    JsonValue out = JsonValue::object();
    out["success"] = true;
    out["action_block_id"] = block.id;
    out["document_id"] = block.doc_id;
    out["prompt"] = block.prompt;
    out["status"] = block.status;
    out["created_at"] = block.created_at;
    co_return answer_of(out);
  } catch (const std::exception& error) {
    book_failure("Failed to create ZIR action block", error.what());
  }
}

asio::awaitable<JsonValue> update_zir_prompt(const AgUiMcpServer& server, UpdateZirPromptParams params,
                                             const jsonrpc::McpRequestContext&) {
  HeldBook held = co_await hold_book(server);
  SqliteResourceManager& book = *held.book;
  try {
    const std::optional<std::string> prompt(params.new_prompt);
    const std::optional<std::string> none;
    // The four optionals share one type and go by position: the prompt is first, the result third
    // and the status fourth. A swapped pair would still compile, so check the order when changing
    // a call.
    co_await book.update_zir_action_block(params.action_id, prompt, none, none, none);
    log::info("Updated ZIR action block prompt: " + params.action_id);
    JsonValue out = JsonValue::object();
    out["success"] = true;
    out["action_id"] = params.action_id;
    out["new_prompt"] = params.new_prompt;
    out["message"] = "Action block prompt updated successfully";
    co_return answer_of(out);
  } catch (const std::exception& error) {
    book_failure("Failed to update action block prompt", error.what());
  }
}

// Marks the block as executing, announces the start, records the result with its final status,
// then announces the end. Both events carry the action id, so a listener can pair them.
asio::awaitable<JsonValue> execute_zir_action(const AgUiMcpServer& server, ExecuteZirActionParams params,
                                              const jsonrpc::McpRequestContext&) {
  HeldBook held = co_await hold_book(server);
  SqliteResourceManager& book = *held.book;
  try {
    const std::optional<std::string> none;
    const std::optional<std::string> executing("executing");
    // Written before the start event: if the book refuses, the tool fails here and no listener
    // sees a start without an end.
    co_await book.update_zir_action_block(params.action_id, none, none, none, executing);
    AgUiEvent start{ToolCallStart{params.action_id, "zir_execution", rfc3339_now_with_offset()}};
    co_await server.emit_event(std::move(start));
    // Used three times: as text for the book, copied into the end event, and moved into the answer
    // last. With neither option given, target_app is "advanced-financial-charts" and
    // regenerate_script is false.
    JsonValue result = JsonValue::object();
    result["success"] = true;
    result["script_type"] = "indicator";
    result["target_app"] = params.target_app.value_or("advanced-financial-charts");
    result["summary"] = "ZIR script execution initiated";
    result["regenerate_script"] = params.regenerate_script.value_or(false);
    const std::optional<std::string> written(codec::to_json_text(result));
    const std::optional<std::string> completed("completed");
    // Only the text is kept, since the exception object ends with its handler. Catching it here
    // keeps a failed write from reaching the outer catch, so the end event and the answer still
    // follow.
    std::optional<std::string> unwritten;
    try {
      co_await book.update_zir_action_block(params.action_id, none, none, written, completed);
    } catch (const std::exception& error) {
      unwritten = error.what();
    }
    // The run was asked for: the agent hears so even when its record
    // could not be kept, and the block stays "executing".
    if (unwritten) log::error("Failed to update action block result: " + *unwritten);
    AgUiEvent end{ToolCallEnd{params.action_id, result, rfc3339_now_with_offset()}};
    co_await server.emit_event(std::move(end));
    JsonValue out = JsonValue::object();
    out["success"] = true;
    out["action_id"] = params.action_id;
    out["execution_result"] = std::move(result);
    out["message"] = "ZIR action execution initiated";
    co_return answer_of(out);
  } catch (const std::exception& error) {
    book_failure("Failed to update action block status", error.what());
  }
}

// Only sends a snapshot, so it takes no lock and also answers while no database is connected. The
// action id is passed on without being looked up, and success means that the snapshot was sent.
asio::awaitable<JsonValue> view_zir_results(const AgUiMcpServer& server, ViewZirResultsParams params,
                                            const jsonrpc::McpRequestContext&) {
  JsonValue state = JsonValue::object();
  state["action"] = "view_zir_results";
  state["action_id"] = params.action_id;
  state["target"] = "workbench_app";
  co_await publish_snapshot(server, std::move(state));
  JsonValue out = JsonValue::object();
  out["success"] = true;
  out["action_id"] = params.action_id;
  out["message"] = "Switched to workbench app to view ZIR results";
  co_return answer_of(out);
}

// Like view_zir_results, works without the book. The ids keep the order given, duplicates
// included, and an empty list gives an empty array.
asio::awaitable<JsonValue> create_zir_dashboard(const AgUiMcpServer& server, CreateZirDashboardParams params,
                                                const jsonrpc::McpRequestContext&) {
  JsonValue ids = JsonValue::array();
  for (const std::string& id : params.action_ids) ids.push_back(id);
  JsonValue state = JsonValue::object();
  state["action"] = "create_zir_dashboard";
  state["document_id"] = params.document_id;
  // A copy, because the same array is moved into the answer after the snapshot has gone.
  state["action_ids"] = ids;
  // New on each call, so asking twice for the same actions gives two different dashboard ids.
  state["dashboard_id"] = new_uuid_v4();
  co_await publish_snapshot(server, std::move(state));
  JsonValue out = JsonValue::object();
  out["success"] = true;
  out["document_id"] = params.document_id;
  out["action_ids"] = std::move(ids);
  out["message"] = "ZIR dashboard creation initiated";
  co_return answer_of(out);
}

// Each route ties a public tool name to its parameter type and its body, and the type named must
// be the body's second parameter. Agents call tools by these strings, so renaming one breaks its
// callers, and the order of the calls is the routing order.
void add_book_tools(ToolRouter& router) {
  router.add(make_route<CreateDocumentParams>("vesko_book_create_document", "Create a new document in Vesko Book",
                                              &create_document));
  router.add(make_route<UpdateDocumentParams>("vesko_book_update_document", "Update an existing document",
                                              &update_document));
  router.add(make_route<DeleteDocumentParams>("vesko_book_delete_document", "Delete a document", &delete_document));
  router.add(make_route<SearchDocumentsParams>("vesko_book_search_documents", "Search documents by title or content",
                                               &search_documents));
  router.add(make_route<CreateZirActionParams>(
      "vesko_book_create_zir_action",
      "Create an ZIR action block in a document that generates and executes ZIR scripts from natural language",
      &create_zir_action));
  router.add(make_route<ExecuteZirActionParams>(
      "vesko_book_execute_zir_action", "Execute an ZIR action block and launch results in appropriate workbench app",
      &execute_zir_action));
  router.add(make_route<UpdateZirPromptParams>("vesko_book_update_zir_prompt",
                                               "Update the prompt of an ZIR action block", &update_zir_prompt));
  router.add(make_route<ViewZirResultsParams>("vesko_book_view_zir_results",
                                              "View ZIR action block results in the appropriate workbench application",
                                              &view_zir_results));
  router.add(make_route<CreateZirDashboardParams>(
      "vesko_book_create_zir_dashboard", "Create a multi-app dashboard showing results from multiple ZIR action blocks",
      &create_zir_dashboard));
}

}  // namespace server_detail

}  // namespace quenlor::uimcp
