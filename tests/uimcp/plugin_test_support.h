#pragma once
// The plugin "ui-mcp" in an App over temporary folders, with its book set
// up on the anonymous user's file (not opened) and a recording view sink:
// calls as the web view and as the application make them.

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/shell/commands.h"
#include "book_test_support.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/plugin/plugin_state.h"
#include "uimcp/plugin/server_commands.h"
#include "uimcp/transport/ui_mcp_runtime.h"

namespace book_testing {

using quenlor::uimcp::PluginState;

inline std::shared_ptr<quenlor::app::CommandRegistry> ui_commands() {
  auto commands = std::make_shared<quenlor::app::CommandRegistry>();
  quenlor::uimcp::install_ui_mcp_plugin(*commands);
  return commands;
}

class PluginFixture : public ::testing::Test {
 protected:
  PluginFixture() : services(std::make_shared<quenlor::app::AppServices>()) {
    use_built_engine();
    quenlor::uimcp::install_ui_mcp(*services);
    t = std::make_unique<app_testing::TestApp>(services, ui_commands());
    book = t->folder.path() / "data" / "users" / "anonymous" / "vesko-book.db";
    services->ui.init(t->app, book);
    state = t->app.try_state<PluginState>();
  }

  // A call as the web view makes it: ok and its value.
  std::pair<bool, JsonValue> view(const std::string& name, JsonValue args = JsonValue::object()) {
    return t->invoke("plugin:ui-mcp|" + name, std::move(args));
  }
  JsonValue ok(const std::string& name, JsonValue args = JsonValue::object()) {
    return t->ok("plugin:ui-mcp|" + name, std::move(args));
  }
  std::string refused(const std::string& name, JsonValue args = JsonValue::object()) {
    return t->error("plugin:ui-mcp|" + name, std::move(args));
  }
  // A call the application makes itself.
  std::pair<bool, JsonValue> as_app(const std::string& name, JsonValue args) {
    return t->invoke("plugin:ui-mcp|" + name, std::move(args), true);
  }
  static JsonValue request(JsonValue record) {
    JsonValue args = JsonValue::object();
    args["request"] = std::move(record);
    return args;
  }
  struct BookView {
    bool connected = false;
    bool scoped = false;
    bool keyed = false;
    std::optional<std::string> path;
  };
  BookView book_view() {
    return t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<BookView> {
      auto held = co_await s.sqlite_manager->lock();
      co_return BookView{held->is_connected(), held->scope().has_value(), held->has_key(), held->db_path()};
    }(*state));
  }
  std::size_t registered_book_resources() {
    return t->app.runtime().block_on([](PluginState& s) -> boost::asio::awaitable<std::size_t> {
      auto held = co_await s.server.read_state();
      std::size_t n = 0;
      for (const auto& [uri, entry] : s.server.state().resources) n += quenlor::uimcp::is_vesko_book_uri(uri);
      co_return n;
    }(*state));
  }

  std::shared_ptr<quenlor::app::AppServices> services;
  std::unique_ptr<app_testing::TestApp> t;
  std::filesystem::path book;
  std::shared_ptr<PluginState> state;
};

}  // namespace book_testing
