/*
 * Implements the commands of the UI-control plugin that work on the SQLite-backed book, and binds
 * these and the server commands to their names. A call is renamed by plugin_call, its arguments
 * are decoded, the shared PluginState is looked up, and the operation's reply record is turned
 * into JSON. Most book operations run through book_operation, which opens the database on first
 * use, holds the store's lock for the whole operation and turns exceptions into failed replies.
 * Opening the store or changing its scope also refreshes the server's resource registry.
 * install_ui_mcp_plugin checks the bindings against kCommands before the plugin is added.
 */
#include "uimcp/plugin/book_commands.h"

#include <array>
#include <filesystem>

#include <sodium.h>

#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "common/log/log.h"
#include "uimcp/plugin/server_commands.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

namespace {

// The one list of command names, each with the view_granted flag that install_ui_mcp_plugin passes
// to the plugin. A new command needs an entry here and a bind call: a bind without an entry
// throws, and so does an entry left without a bind.
constexpr PluginCommand kCommands[] = {
    {"register_ui_action", true},
    {"list_ui_actions", true},
    {"execute_action", true},
    {"complete_tool_execution", true},
    {"register_resource", true},
    {"read_resource", true},
    {"list_resources", true},
    {"unregister_resource", false},
    {"clear_all_resources", false},
    {"register_prompt", true},
    {"get_prompt", true},
    {"list_prompts", true},
    {"start_mcp_server", true},
    {"stop_mcp_server", true},
    {"start_ag_ui_event_listener_command", true},
    {"start_ag_ui_action_listener_command", true},
    {"stop_ag_ui_listeners", true},
    {"set_vesko_book_scope", true},
    {"init_sqlite_resources", false},
    {"search_sqlite_resources", false},
    {"get_sqlite_resource_content", false},
    {"vesko_book_create_document", true},
    {"vesko_book_update_document", true},
    {"vesko_book_delete_document", true},
    {"vesko_book_get_document", true},
    {"vesko_book_list_documents", true},
    {"vesko_book_search_documents", true},
    {"vesko_book_create_zir_action", true},
    {"vesko_book_get_zir_actions", true},
    {"vesko_book_update_zir_action", true},
    {"vesko_book_execute_zir_action", true},
};

// Registers each entry with the server, in order; how many were handed on.
asio::awaitable<std::uint64_t> register_all(const AgUiMcpServer& server, std::vector<RegisterResourceRequest> entries) {
  std::uint64_t count = 0;
  for (auto& entry : entries) {
    // Whatever register_resource answers is dropped, so the count tells how many entries were
    // handed over and not how they were received. An exception ends the loop and leaves the
    // earlier entries registered.
    co_await server.register_resource(std::move(entry));
    ++count;
  }
  co_return count;
}

// A raw key of 32 bytes written as two digits per byte, in upper or lower case. An empty text or
// one of 63 digits fails on length, before its characters matter.
bool is_hex_key(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Runs one book operation after ensure_sqlite_connected, under the store's
// lock; any failure becomes the reply's error.
template <class Reply, class Operation>
asio::awaitable<Reply> book_operation(PluginState& state, Operation operation) {
  std::optional<std::string> failure;
  try {
    // This step takes and releases the store's lock itself, so it has to be finished before the
    // lock is taken below. Another call may get the lock in between.
    co_await ensure_sqlite_connected(state);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) co_return Reply::failed(std::move(*failure));
  try {
    // The guard stays in this coroutine's frame until the operation has finished, across its
    // suspensions too, so an operation must use the manager it is given and not lock the store
    // again. The closure is a by-value parameter for a like reason: the coroutine it starts reads
    // its captures through it, and it must live as long.
    auto held = co_await state.sqlite_manager->lock();
    co_return co_await operation(*held);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return Reply::failed(std::move(*failure));
}

// Callers keep the returned pointer in their own coroutine frame, which holds the state alive
// while an operation that has only a reference to it is suspended. An app that does not manage a
// PluginState gives an AppError naming the command.
std::shared_ptr<PluginState> plugin_state(const app::CommandContext& call) {
  auto state = call.app().try_state<PluginState>();
  if (!state) throw app::AppError(app::state_not_managed_text(call.command(), "state"));
  return state;
}

// The call as the plugin names it: its argument errors name the command
// without the plugin's prefix ("invalid args `request` for command
// `vesko_book_create_document`: ...").
app::CommandContext plugin_call(const app::CommandContext& call) {
  // A name that does not split as a plugin command is used unchanged.
  const auto split = app::split_plugin_command(call.command());
  const std::string name = split ? std::string(split->second) : call.command();
  app::CommandContext renamed(call.app(), name, std::make_shared<const JsonValue>(call.args()), call.window(),
                               call.from_app(), call.bytes_payload());
  // The caller's argument text (repeated keys kept), held by `call`, which
  // outlives the renamed context in every command body.
  renamed.set_args_source(std::shared_ptr<const codec::Content>(std::shared_ptr<const codec::Content>(),
                                                                 call.args_source()));
  return renamed;
}

template <class T>
JsonValue reply_of(const T& record) {
  return codec::to_json_value(record);
}

// A command whose one argument is its record under "request".
template <class Request, auto Operation>
asio::awaitable<JsonValue> record_command(app::CommandContext outer) {
  const app::CommandContext call = plugin_call(outer);
  // Arguments are decoded before the state is looked up, so a malformed request is reported as
  // such even when no state is managed. The same order holds in the other command bodies that take
  // arguments.
  auto request = call.arg<Request>("request");
  auto state = plugin_state(call);
  auto reply = co_await Operation(*state, std::move(request));
  co_return reply_of(reply);
}

// A command whose one argument is the text "documentId".
template <auto Operation>
asio::awaitable<JsonValue> document_command(app::CommandContext outer) {
  // Serves the delete, get and formula-block listing commands, which differ in the operation but
  // share the argument name.
  const app::CommandContext call = plugin_call(outer);
  auto id = call.arg<std::string>("documentId");
  auto state = plugin_state(call);
  auto reply = co_await Operation(*state, std::move(id));
  co_return reply_of(reply);
}

// A command without arguments.
template <auto Operation>
asio::awaitable<JsonValue> plain_command(app::CommandContext outer) {
  const app::CommandContext call = plugin_call(outer);
  auto state = plugin_state(call);
  auto reply = co_await Operation(*state);
  co_return reply_of(reply);
}

// A forwarder command: no arguments, answers null.
template <auto Operation>
asio::awaitable<JsonValue> listener_command(app::CommandContext outer) {
  const app::CommandContext call = plugin_call(outer);
  auto state = plugin_state(call);
  // The operation needs the app as well as the state, and has no reply record; nullptr becomes
  // JSON null.
  co_await Operation(call.app(), *state);
  co_return nullptr;
}

// Takes the bind callable of install_ui_mcp_plugin, so names bound here go through the same lookup
// in kCommands as the book commands do. Commands with an argument shape of their own, or that need
// the app, get a lambda in place of one of the templates above.
template <class Bind>
void bind_server_commands(const Bind& bind) {
  using app::CommandContext;
  bind("register_ui_action", record_command<RegisterActionRequest, &register_ui_action>);
  bind("list_ui_actions", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    // The group travels as plain text, so it is not checked against UiActionGroup at this point.
    // The operation's result is returned as it is, without reply_of.
    auto group = call.optional_arg<std::string>("group");
    auto state = plugin_state(call);
    co_return co_await list_ui_actions(*state, std::move(group));
  });
  bind("execute_action", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    auto request = call.arg<ExecuteActionRequest>("request");
    // Runs without a co_await and is given the app in place of the plugin state, so this body does
    // no state lookup of its own.
    co_return reply_of(execute_action(call.app(), std::move(request)));
  });
  bind("complete_tool_execution", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    auto id = call.arg<std::string>("executionId");
    // Present and null, or absent: the web view's result is null.
    JsonValue result = call.args().is_object() && call.args().contains("result") ? call.args()["result"] : JsonValue();
    auto state = plugin_state(call);
    auto reply = co_await complete_tool_execution(*state, std::move(id), std::move(result));
    co_return reply_of(reply);
  });
  bind("register_resource", record_command<RegisterResourceRequest, &register_resource>);
  bind("read_resource", record_command<ReadResourceRequest, &read_resource>);
  bind("list_resources", plain_command<&list_resources>);
  bind("unregister_resource", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    auto uri = call.arg<std::string>("uri");
    auto state = plugin_state(call);
    auto reply = co_await unregister_resource(*state, std::move(uri));
    co_return reply_of(reply);
  });
  bind("clear_all_resources", plain_command<&clear_all_resources>);
  bind("register_prompt", record_command<RegisterPromptRequest, &register_prompt>);
  bind("get_prompt", record_command<GetPromptRequest, &get_prompt>);
  bind("list_prompts", plain_command<&list_prompts>);
  bind("start_mcp_server", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    auto request = call.arg<McpServerStartRequest>("request");
    auto state = plugin_state(call);
    // A failed start rejects the command with an AppError carrying the exception's text, where
    // book operations would answer with a failed reply. A start that returns normally passes its
    // record on, whatever its success field says.
    std::optional<std::string> failure;
    McpServerStartResponse reply;
    try {
      reply = co_await start_mcp_server(call.app(), *state, std::move(request));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) throw app::AppError(*failure);
    co_return reply_of(reply);
  });
  bind("stop_mcp_server", plain_command<&stop_mcp_server>);
  bind("start_ag_ui_event_listener_command", listener_command<&start_ag_ui_event_listener>);
  bind("start_ag_ui_action_listener_command", listener_command<&start_ag_ui_action_listener>);
  bind("stop_ag_ui_listeners", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    auto state = plugin_state(call);
    // This operation takes the state alone, so listener_command, which also passes the app, does
    // not fit it.
    co_await stop_ag_ui_listeners(*state);
    co_return nullptr;
  });
}

}  // namespace

// The span views a constant with static storage, so callers may keep it for as long as the program
// runs.
std::span<const PluginCommand> plugin_commands() { return kCommands; }

// ---- connection, initialisation and scope

asio::awaitable<void> ensure_sqlite_connected(PluginState& state) {
  // Declared outside the locked block so that the entries can be registered after the store's lock
  // is released.
  std::vector<RegisterResourceRequest> entries;
  {
    auto held = co_await state.sqlite_manager->lock();
    // An open store returns at once and registers nothing, which makes this cheap enough to run
    // before every book operation. The resources are handed on by the call that found the store
    // closed and opened it.
    if (held->is_connected()) co_return;
    const InitOutcome opened = co_await held->init();
    if (opened.error) throw std::runtime_error("Failed to initialize SQLite resources: " + *opened.error);
    // init can report no error and still leave the store closed. Callers of this function need a
    // working connection, so that outcome is thrown as well; init_sqlite_resources treats it as a
    // success without a connection.
    if (!opened.connected) throw std::runtime_error("SQLite database not connected");
    entries = co_await held->generate_dynamic_resources();
  }
  co_await register_all(state.server, std::move(entries));
}

// Checks the request, applies the new settings, opens the store and registers its resources,
// holding the store's lock from the settings to the last registration. Refusals and an error
// reported by init come back in the reply, while exceptions from the store pass on to the caller.
asio::awaitable<InitSqliteResourcesResponse> init_sqlite_resources(PluginState& state,
                                                                   InitSqliteResourcesRequest request) {
  InitSqliteResourcesResponse reply;
  // Refused before anything changes: a key that is no raw key, and a path
  // that would depend on the process's working folder.
  if (request.db_key && !is_hex_key(*request.db_key)) {
    reply.error = "dbKey must be 64 hexadecimal digits";
    co_return reply;
  }
  if (request.db_path && !std::filesystem::path(*request.db_path).is_absolute()) {
    reply.error = "dbPath must be an absolute path";
    co_return reply;
  }
  auto held = co_await state.sqlite_manager->lock();
  // With neither a path nor a key, the store is opened with the settings it already has. With a
  // key alone, the current path is handed back to configure so that it is not lost; with a path
  // alone, configure receives no key.
  if (request.db_path || request.db_key) {
    std::optional<BookKey> key;
    if (request.db_key) {
      key = BookKey::from_hex(*request.db_key);
      // The key must be decoded before this line, which overwrites the 64 characters with zero
      // bytes. sodium_memzero does what a plain memset might not, since clearing a buffer that is
      // not read again may be optimised away.
      sodium_memzero(request.db_key->data(), request.db_key->size());  // the key lives on as bytes only
    }
    std::optional<std::string> path = request.db_path ? request.db_path : held->db_path();
    co_await held->configure(std::move(path), std::move(key));
  }
  const InitOutcome opened = co_await held->init();
  if (opened.error) {
    reply.error = *opened.error;
    co_return reply;
  }
  reply.success = true;
  // Success with connected still unset means that init had no error but there is no open database;
  // no resources are generated then.
  if (!opened.connected) co_return reply;
  reply.connected = true;
  std::vector<RegisterResourceRequest> entries = co_await held->generate_dynamic_resources();
  reply.resource_count = co_await register_all(state.server, std::move(entries));
  co_return reply;
}

// Works in three steps: set the scope, drop the book's resources from the registry, then generate
// and register them again. Each step takes its own lock and releases it at the end of its block,
// so other calls can run between the steps.
asio::awaitable<SetVeskoBookScopeResponse> set_vesko_book_scope(PluginState& state, SetVeskoBookScopeRequest request) {
  SetVeskoBookScopeResponse reply;
  {
    auto held = co_await state.sqlite_manager->lock();
    held->set_scope(request.workspace, request.project);
  }
  {
    auto registry = co_await state.server.write_state();
    auto& resources = state.server.state().resources;
    for (auto it = resources.begin(); it != resources.end();) {
      if (is_vesko_book_uri(it->first)) {
        // erase returns the iterator after the removed entry, so the loop must not advance again
        // in this branch. With three resources of which two have book URIs, two are counted as
        // cleared and the third stays registered.
        it = resources.erase(it);
        ++reply.cleared_resource_count;
      } else {
        ++it;
      }
    }
  }
  {
    auto held = co_await state.sqlite_manager->lock();
    // A closed store is not opened for this. The new scope is kept, the registered count stays at
    // its initial value, and the entries are registered once ensure_sqlite_connected or
    // init_sqlite_resources opens the store.
    if (held->is_connected()) {
      std::vector<RegisterResourceRequest> entries = co_await held->generate_dynamic_resources();
      reply.registered_resource_count = co_await register_all(state.server, std::move(entries));
    }
  }
  reply.success = true;
  // The request's texts are moved out only now, since set_scope read them in the first step.
  reply.workspace = std::move(request.workspace);
  reply.project = std::move(request.project);
  co_return reply;
}

// ---- documents

asio::awaitable<VeskoBookSearchDocumentsResponse> vesko_book_list_documents(PluginState& state,
                                                                            std::optional<std::string> workspace,
                                                                            std::optional<std::string> project) {
  co_return co_await book_operation<VeskoBookSearchDocumentsResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookSearchDocumentsResponse> {
        // Each filter falls back on the scope's own part.
        std::optional<std::string> w = workspace;
        std::optional<std::string> p = project;
        // The two parts fall back separately, so a request and the scope can mix. Asked for
        // workspace "a" under a scope of workspace "b" and project "p", the list covers workspace
        // "a" and project "p". Without arguments and without a scope, both stay empty and
        // get_all_docs is used.
        if (!w && book.scope()) w = book.scope()->workspace;
        if (!p && book.scope()) p = book.scope()->project;
        std::vector<SqliteDoc> docs;
        if (w && p) {
          docs = co_await book.get_filtered_docs(w, p);
        } else if (w) {
          docs = co_await book.list_workspace_docs(*w);
        } else if (p) {
          docs = co_await book.list_project_docs(*p);
        } else {
          docs = co_await book.get_all_docs();
        }
        co_return VeskoBookSearchDocumentsResponse::of(docs);
      });
}

// A missing document is an ordinary outcome here: it gives a failed reply with the fixed
// kDocumentNotFound text, not an exception.
asio::awaitable<VeskoBookDocumentResponse> vesko_book_get_document(PluginState& state, std::string id) {
  co_return co_await book_operation<VeskoBookDocumentResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookDocumentResponse> {
        const auto doc = co_await book.get_doc(id);
        if (!doc) co_return VeskoBookDocumentResponse::failed(std::string(kDocumentNotFound));
        co_return VeskoBookDocumentResponse::of(*doc);
      });
}

// The workspace and project go to the store as the request gives them; unlike the listing above,
// this function does not fill them in from the scope.
asio::awaitable<VeskoBookSearchDocumentsResponse> vesko_book_search_documents(PluginState& state,
                                                                              VeskoBookSearchDocumentsRequest request) {
  co_return co_await book_operation<VeskoBookSearchDocumentsResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookSearchDocumentsResponse> {
        const std::vector<SqliteDoc> docs =
            co_await book.search_documents(request.query, request.workspace, request.project);
        co_return VeskoBookSearchDocumentsResponse::of(docs);
      });
}

// Success means that delete_document did not throw. The reply carries the id alone, as there is no
// document left to describe.
asio::awaitable<VeskoBookDocumentResponse> vesko_book_delete_document(PluginState& state, std::string id) {
  co_return co_await book_operation<VeskoBookDocumentResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookDocumentResponse> {
        co_await book.delete_document(id);
        VeskoBookDocumentResponse reply;
        reply.success = true;
        reply.document_id = id;
        co_return reply;
      });
}

// The reply is built from the document the store returns, not from the request, so it also shows
// fields that the request left out. The lambda captures the request by reference, which holds
// because this coroutine awaits the operation to its end.
asio::awaitable<VeskoBookDocumentResponse> vesko_book_update_document(PluginState& state,
                                                                      VeskoBookUpdateDocumentRequest request) {
  co_return co_await book_operation<VeskoBookDocumentResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookDocumentResponse> {
        const SqliteDoc doc = co_await book.update_document(request.document_id, request.title, request.content,
                                                            request.tags, request.collection);
        co_return VeskoBookDocumentResponse::of(doc);
      });
}

asio::awaitable<VeskoBookDocumentResponse> vesko_book_create_document(PluginState& state,
                                                                      VeskoBookCreateDocumentRequest request) {
  co_return co_await book_operation<VeskoBookDocumentResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookDocumentResponse> {
        const SqliteDoc doc =
            co_await book.create_document(request.title, request.content, request.workspace, request.project, request.tags);
        co_return VeskoBookDocumentResponse::of(doc);
      });
}

// ---- formula action blocks

asio::awaitable<VeskoBookZirActionResponse> vesko_book_create_zir_action(PluginState& state,
                                                                         VeskoBookCreateZirActionRequest request) {
  co_return co_await book_operation<VeskoBookZirActionResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookZirActionResponse> {
        const ZirActionBlock block = co_await book.create_zir_action_block(request.document_id, request.prompt,
                                                                           request.position);
        // Filled by position, so the values must follow the member order of
        // VeskoBookZirActionResponse; a member moved or inserted there has to be matched here.
        co_return VeskoBookZirActionResponse{true,   block.id,         block.doc_id,     block.prompt,
                                             block.status, block.created_at, block.updated_at, std::nullopt};
      });
}

// A document without blocks gives a successful reply with an empty list.
asio::awaitable<VeskoBookGetZirActionsResponse> vesko_book_get_zir_actions(PluginState& state,
                                                                           std::string document_id) {
  co_return co_await book_operation<VeskoBookGetZirActionsResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookGetZirActionsResponse> {
        const std::vector<ZirActionBlock> blocks = co_await book.list_zir_action_blocks(document_id);
        VeskoBookGetZirActionsResponse reply;
        reply.success = true;
        for (const ZirActionBlock& block : blocks) reply.action_blocks.push_back(VeskoBookZirActionItem::of(block));
        co_return reply;
      });
}

// The reply echoes the request and is not read back from the store, so a prompt or status that the
// request left out is left out of the reply too. The two none arguments pass no value for the
// fields this command does not offer.
asio::awaitable<VeskoBookZirActionResponse> vesko_book_update_zir_action(PluginState& state,
                                                                         VeskoBookUpdateZirActionRequest request) {
  co_return co_await book_operation<VeskoBookZirActionResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookZirActionResponse> {
        const std::optional<std::string> none;
        co_await book.update_zir_action_block(request.action_id, request.prompt, none, none, request.status);
        VeskoBookZirActionResponse reply;
        reply.success = true;
        reply.action_id = request.action_id;
        reply.prompt = request.prompt;
        reply.status = request.status;
        co_return reply;
      });
}

// Marks the block as executing, then announces the run to the web view through an event. A refused
// event sets the block's status to "error" and fails the reply. Success therefore says that the
// event was accepted, not how the run ended.
asio::awaitable<VeskoBookZirActionResponse> vesko_book_execute_zir_action(app::App& app, PluginState& state,
                                                                          VeskoBookExecuteZirActionRequest request) {
  co_return co_await book_operation<VeskoBookZirActionResponse>(
      state, [&](SqliteResourceManager& book) -> asio::awaitable<VeskoBookZirActionResponse> {
        const std::optional<std::string> none;
        const std::optional<std::string> executing("executing");
        const std::optional<std::string> error("error");
        std::optional<std::string> failure;
        // Caught here and not left to book_operation, so that the reply can say which step failed.
        // Nothing has been emitted by then.
        try {
          co_await book.update_zir_action_block(request.action_id, none, none, none, executing);
        } catch (const std::exception& e) {
          failure = e.what();
        }
        if (failure) co_return VeskoBookZirActionResponse::failed("Failed to update action block status: " + *failure);
        // Still under the book's lock: the web view hears of the run before
        // anyone can change the block again.
        JsonValue execution = JsonValue::object();
        execution["action"] = "execute_zir_action";
        execution["action_id"] = request.action_id;
        // Choices left out of the request are filled in before sending, so the event carries a
        // definite value for both keys.
        execution["regenerate_script"] = request.regenerate_script.value_or(false);
        execution["target_app"] = request.target_app.value_or("advanced-financial-charts");
        // emit gives back a text when it refuses the event and nothing when it accepts it, so this
        // branch is the failure path.
        if (auto refused = app.emit("ag-ui-event", execution)) {
          log::error("Failed to emit ZIR execution event: " + *refused);
          try {
            co_await book.update_zir_action_block(request.action_id, none, none, none, error);
          } catch (const std::exception&) {
            // The reply says what went wrong; the block keeps "executing".
          }
          co_return VeskoBookZirActionResponse::failed("Failed to emit ZIR execution event: " + *refused);
        }
        VeskoBookZirActionResponse reply;
        reply.success = true;
        reply.action_id = request.action_id;
        reply.status = "executing";
        co_return reply;
      });
}

// ---- the book as resources

asio::awaitable<GetSqliteResourceContentResponse> get_sqlite_resource_content(PluginState& state,
                                                                              GetSqliteResourceContentRequest request) {
  // Does not open the store: a closed database is answered with an error, where
  // search_sqlite_resources would try to connect first.
  GetSqliteResourceContentResponse reply;
  auto held = co_await state.sqlite_manager->lock();
  if (!held->is_connected()) {
    reply.error = "SQLite database not connected";
    co_return reply;
  }
  ResolvedContent resolved = co_await held->resolve_resource_content(request.uri);
  // The resolved value has three outcomes: the content, a store failure with its text, or neither,
  // which is reported as not found.
  if (auto* text = std::get_if<std::string>(&resolved)) {
    reply.success = true;
    reply.content = std::move(*text);
    reply.mime_type = request.uri.starts_with("doc://")          ? "text/markdown"
                      : request.uri.starts_with("excalidraw://") ? "application/json"
                                                                 : "text/plain";
  } else if (auto* broken = std::get_if<StoreFailure>(&resolved)) {
    reply.error = "Failed to get resource content: " + broken->text;
  } else {
    reply.error = "Resource not found: " + request.uri;
  }
  co_return reply;
}

// Connects if needed, then searches documents and diagrams under one hold of the store's lock and
// lists the documents first. It handles its own errors in place of book_operation, which lets each
// search put its own prefix before the error text.
asio::awaitable<SearchSqliteResourcesResponse> search_sqlite_resources(PluginState& state,
                                                                       SearchSqliteResourcesRequest request) {
  std::optional<std::string> failure;
  try {
    co_await ensure_sqlite_connected(state);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) co_return SearchSqliteResourcesResponse::failed(std::move(*failure));
  auto held = co_await state.sqlite_manager->lock();
  std::optional<std::string> workspace = request.workspace;
  std::optional<std::string> project = request.project;
  if (!workspace && held->scope()) workspace = held->scope()->workspace;
  if (!project && held->scope()) project = held->scope()->project;
  const std::optional<std::string>& kind = request.resource_type;
  // Without a type both searches run. "doc" or "excalidraw" picks one of them, and another value
  // such as "note" runs neither and gives a successful, empty reply.
  const bool documents = !kind || *kind == "doc";
  const bool diagrams = !kind || *kind == "excalidraw";
  SearchSqliteResourcesResponse reply;
  reply.success = true;
  std::vector<SqliteDoc> found;
  if (documents) {
    try {
      found = co_await held->search_resource_documents(request.query, workspace, project);
    } catch (const std::exception& e) {
      failure = std::string("Failed to search documents: ") + e.what();
    }
    if (failure) co_return SearchSqliteResourcesResponse::failed(std::move(*failure));
    for (const SqliteDoc& doc : found) {
      reply.resources.push_back(SqliteResourceItem{"doc://" + doc.id, doc.title, "Document: " + doc.title,
                                                   "text/markdown", "doc", std::nullopt});
    }
  }
  if (diagrams) {
    std::vector<SqliteResourceManager::DiagramHit> hits;
    // Gives the diagram search the documents already found. A null pointer says that no document
    // search was made, which differs from one that found nothing. The pointer refers to found,
    // which must stay unchanged until the search returns.
    const std::vector<SqliteDoc>* already = documents ? &found : nullptr;
    try {
      hits = co_await held->search_resource_diagrams(request.query, workspace, project, already);
    } catch (const std::exception& e) {
      failure = std::string("Failed to search excalidraw diagrams: ") + e.what();
    }
    // A failed diagram search discards the document entries already collected; the caller gets the
    // error and no partial list.
    if (failure) co_return SearchSqliteResourcesResponse::failed(std::move(*failure));
    for (auto& hit : hits) {
      const ExcalidrawDiagram& diagram = hit.diagram;
      // Diagram entries carry the id of their document in the last field, which document entries
      // leave empty.
      reply.resources.push_back(SqliteResourceItem{
          "excalidraw://" + diagram.id, diagram.name,
          "Excalidraw diagram '" + diagram.name + "' from document '" + hit.doc_title + "'", "application/json",
          "excalidraw", diagram.doc_id});
    }
  }
  co_return reply;
}

// ---- the command table

void install_ui_mcp_plugin(app::CommandRegistry& commands) {
  using app::AsyncBody;
  using app::CommandContext;
  auto plugin = std::make_shared<app::Plugin>(std::string(kPluginName));
  // Looks the name up in kCommands and takes the view_granted flag from there, so that a bind call
  // cannot disagree with the table. A misspelt name throws here, at installation, not when the
  // command is first called.
  const auto bind = [&](std::string_view name, AsyncBody body) {
    for (const PluginCommand& command : kCommands) {
      if (command.name == name) {
        plugin->bind(std::string(name), command.view_granted, std::move(body));
        return;
      }
    }
    throw std::logic_error("no such ui-mcp command: " + std::string(name));
  };
  bind("init_sqlite_resources", record_command<InitSqliteResourcesRequest, &init_sqlite_resources>);
  bind("set_vesko_book_scope", record_command<SetVeskoBookScopeRequest, &set_vesko_book_scope>);
  bind("vesko_book_create_document", record_command<VeskoBookCreateDocumentRequest, &vesko_book_create_document>);
  bind("vesko_book_update_document", record_command<VeskoBookUpdateDocumentRequest, &vesko_book_update_document>);
  bind("vesko_book_search_documents",
       record_command<VeskoBookSearchDocumentsRequest, &vesko_book_search_documents>);
  bind("vesko_book_delete_document", document_command<&vesko_book_delete_document>);
  bind("vesko_book_get_document", document_command<&vesko_book_get_document>);
  bind("vesko_book_list_documents", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    auto workspace = call.optional_arg<std::string>("workspace");
    auto project = call.optional_arg<std::string>("project");
    auto state = plugin_state(call);
    auto reply = co_await vesko_book_list_documents(*state, std::move(workspace), std::move(project));
    co_return reply_of(reply);
  });
  bind("vesko_book_create_zir_action",
       record_command<VeskoBookCreateZirActionRequest, &vesko_book_create_zir_action>);
  bind("vesko_book_update_zir_action",
       record_command<VeskoBookUpdateZirActionRequest, &vesko_book_update_zir_action>);
  bind("vesko_book_get_zir_actions", document_command<&vesko_book_get_zir_actions>);
  // Written out because the operation needs the app to emit its event, which record_command does
  // not pass.
  bind("vesko_book_execute_zir_action", [](CommandContext outer) -> asio::awaitable<JsonValue> {
    const CommandContext call = plugin_call(outer);
    auto request = call.arg<VeskoBookExecuteZirActionRequest>("request");
    auto state = plugin_state(call);
    auto reply = co_await vesko_book_execute_zir_action(call.app(), *state, std::move(request));
    co_return reply_of(reply);
  });
  bind("get_sqlite_resource_content",
       record_command<GetSqliteResourceContentRequest, &get_sqlite_resource_content>);
  bind("search_sqlite_resources", record_command<SearchSqliteResourcesRequest, &search_sqlite_resources>);
  bind_server_commands(bind);
  // The reverse of the check in bind: a table entry that was given no body stops the installation.
  // It has to come after the last bind and before add_plugin, so that an incomplete plugin is not
  // added to the registry.
  for (const PluginCommand& command : kCommands) {
    if (!plugin->find(command.name)) throw std::logic_error("ui-mcp command not bound: " + std::string(command.name));
  }
  commands.add_plugin(std::move(plugin));
}

}  // namespace quenlor::uimcp
