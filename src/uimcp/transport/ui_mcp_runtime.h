#pragma once
// The UI-control server in the application: the plugin's set-up and the
// start-up's SSE transport, installed into the application's services.
//
//   install_ui_mcp(services);   // once, before the App is built
//
// Set-up (AppServices::ui.init) builds the PluginState (book store
// configured with the given book, not connected) and puts it under
// management. The start-up's step (ui.start_sse, run by start_ui_mcp_runtime)
// builds its own transport manager around a copy of the plugin's server,
// kept in UiMcpRuntime outside the plugin's slot (no web-view stop can cut
// agents off), starts SSE on the address it is given and, once listening,
// writes $QUENLOR_HOME/runtime/ui-mcp.json (0600, replaced atomically):
//   {"pid":N,"sse_url":"http://127.0.0.1:P/sse","token":"<64 hex>"}
// The exit removes that file (when it is still this process's) and stops
// the transport. Agent sessions' bridge processes read the token from
// there, or get it as QUENLOR_UI_MCP_TOKEN, and send it as
// "Authorization: Bearer <token>"; it never goes in a URL or a log.
//
// Errors: the set-up and start throw std::runtime_error (start-up adds its
// lead-in: "failed to start UI MCP SSE server: ..."); a runtime file that
// cannot be written is logged as an error and start-up goes on.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/shell/services.h"

namespace quenlor::app {
class App;
}

namespace quenlor::uimcp {

class AgUiMcpTransportManager;

// The start-up's transport, managed by the App.
struct UiMcpRuntime {
  std::shared_ptr<AgUiMcpTransportManager> manager;
  std::optional<std::filesystem::path> runtime_file;

  // Starts SSE on `listen`; the port bound.
  static boost::asio::awaitable<std::uint16_t> start(app::App& app, app::SseListen listen);
  // Stops the transport and removes the runtime file when it is still ours.
  static void stop(app::App& app);
};

// $QUENLOR_HOME/runtime/ui-mcp.json, or nothing without a home.
std::optional<std::filesystem::path> ui_mcp_runtime_file();

void install_ui_mcp(app::AppServices& services);

}  // namespace quenlor::uimcp
