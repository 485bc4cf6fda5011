#pragma once
// The plugin "ui-mcp" in the command table, and the document-book
// operations behind its commands that the application also calls itself.
//
//   install_ui_mcp_plugin(commands);                  // the 31 commands
//   auto reply = co_await init_sqlite_resources(*state, {path, key_hex});
//
// The web view calls "plugin:ui-mcp|NAME"; unregister_resource,
// clear_all_resources, init_sqlite_resources, search_sqlite_resources and
// get_sqlite_resource_content have no web-view grant and answer only the
// application's own calls (`quenlor ipc --as-app`). The commands around the
// server object are in server_commands.h.
//
// init_sqlite_resources is the one operation that changes the book's file
// or key: under the store's lock from the change to the last registration,
// so every other user of the book sees the old book or the new one, whole.
// A "dbKey" that is not 64 hexadecimal digits or a relative "dbPath" is
// refused before anything changes. Lock order: the store, then the server's
// state lock (taken per registration).
//
// Errors: replies carry failures ("success" false, "error" the text); only
// arguments that do not read reject a call ("invalid args `request` for
// command `C`: ...").

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "uimcp/plugin/book_records.h"
#include "uimcp/plugin/plugin_state.h"

namespace quenlor::app {
class App;
class CommandRegistry;
}

namespace quenlor::uimcp {

inline constexpr std::string_view kPluginName = "ui-mcp";

// Opens the book when it has no connection and registers its resources;
// throws std::runtime_error ("Failed to initialize SQLite resources: ...",
// "SQLite database not connected").
boost::asio::awaitable<void> ensure_sqlite_connected(PluginState& state);

boost::asio::awaitable<InitSqliteResourcesResponse> init_sqlite_resources(PluginState& state,
                                                                          InitSqliteResourcesRequest request);
boost::asio::awaitable<SetVeskoBookScopeResponse> set_vesko_book_scope(PluginState& state,
                                                                       SetVeskoBookScopeRequest request);

boost::asio::awaitable<VeskoBookSearchDocumentsResponse> vesko_book_list_documents(
    PluginState& state, std::optional<std::string> workspace, std::optional<std::string> project);
boost::asio::awaitable<VeskoBookDocumentResponse> vesko_book_get_document(PluginState& state, std::string id);
boost::asio::awaitable<VeskoBookSearchDocumentsResponse> vesko_book_search_documents(
    PluginState& state, VeskoBookSearchDocumentsRequest request);
boost::asio::awaitable<VeskoBookDocumentResponse> vesko_book_delete_document(PluginState& state, std::string id);
boost::asio::awaitable<VeskoBookDocumentResponse> vesko_book_update_document(PluginState& state,
                                                                             VeskoBookUpdateDocumentRequest request);
boost::asio::awaitable<VeskoBookDocumentResponse> vesko_book_create_document(PluginState& state,
                                                                             VeskoBookCreateDocumentRequest request);

// Formula action blocks. The execution marks the block "executing" and asks
// the web view to run it ("ag-ui-event" {"action":"execute_zir_action",
// "action_id","regenerate_script","target_app"}); an emission refused marks
// it "error".
boost::asio::awaitable<VeskoBookZirActionResponse> vesko_book_create_zir_action(
    PluginState& state, VeskoBookCreateZirActionRequest request);
boost::asio::awaitable<VeskoBookGetZirActionsResponse> vesko_book_get_zir_actions(PluginState& state,
                                                                                  std::string document_id);
boost::asio::awaitable<VeskoBookZirActionResponse> vesko_book_update_zir_action(
    PluginState& state, VeskoBookUpdateZirActionRequest request);
boost::asio::awaitable<VeskoBookZirActionResponse> vesko_book_execute_zir_action(
    app::App& app, PluginState& state, VeskoBookExecuteZirActionRequest request);

// The book as resources: one URI's content (the book is not opened here),
// and the search of documents and diagrams (the book opened first). The
// application's workspace search calls both directly.
boost::asio::awaitable<GetSqliteResourceContentResponse> get_sqlite_resource_content(
    PluginState& state, GetSqliteResourceContentRequest request);
boost::asio::awaitable<SearchSqliteResourcesResponse> search_sqlite_resources(PluginState& state,
                                                                              SearchSqliteResourcesRequest request);

// The plugin's commands, in the order the plugin registers them.
struct PluginCommand {
  std::string_view name;
  bool view_granted;
};
std::span<const PluginCommand> plugin_commands();

void install_ui_mcp_plugin(app::CommandRegistry& commands);

}  // namespace quenlor::uimcp
