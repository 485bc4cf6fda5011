#pragma once
// PluginState: the UI-control plugin's shared state, built once at set-up
// and kept for the life of the process: the one server object, the book
// store it shares with the plugin, the slot of the transport the web view
// started, and the started flags of the two forwarders to the web view with
// the stop of the forwarder each started.
//
//   auto state = PluginState::create(PluginConfig().with_db_path(book));
//   state->server.subscribe_events();
//
// Set-up opens no database and starts no transport or forwarder. Each
// member that changes sits behind an asynchronous lock of its own, taken
// one at a time.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/async/async_locked.h"
#include "common/async/cancel.h"
#include "uimcp/book/sqlite_resource_manager.h"
#include "uimcp/server/ag_ui_mcp_server.h"

namespace quenlor::uimcp {

class AgUiMcpTransportManager;

struct PluginConfig {
  std::optional<std::string> db_path;
  std::optional<std::string> db_key;  // no setter: the key comes with the book's initialisation

  PluginConfig& with_db_path(std::string path) {
    db_path = std::move(path);
    return *this;
  }
};

// A forwarder's started flag, and the stop of the task it started (cancelled
// when the flag is cleared, so that a later start never doubles deliveries).
struct ForwarderSlot {
  bool active = false;
  std::optional<async::CancellationToken> task;
};

struct PluginState {
  SharedBookStore sqlite_manager;
  AgUiMcpServer server;
  async::AsyncLocked<std::shared_ptr<AgUiMcpTransportManager>> transport_manager;
  async::AsyncLocked<ForwarderSlot> event_listener_active;
  async::AsyncLocked<ForwarderSlot> action_listener_active;

  static std::shared_ptr<PluginState> create(const PluginConfig& config) {
    std::optional<BookKey> key;
    if (config.db_key) key = BookKey::from_hex(*config.db_key);
    auto store = std::make_shared<BookStore>(SqliteResourceManager(config.db_path, std::move(key)));
    return std::make_shared<PluginState>(store);
  }
  explicit PluginState(SharedBookStore store) : sqlite_manager(store), server(std::move(store)) {}
};

}  // namespace quenlor::uimcp
