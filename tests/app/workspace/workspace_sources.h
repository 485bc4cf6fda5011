/*
 * Brings up the application for tests that read real sources, and offers helpers to fill them.
 * SetUp prepares the folders and the environment, registers the plugin and the commands of the
 * derived fixture, makes the app, and then opens the way to the book and signs in. A derived SetUp
 * calls this one first, then open_book, and creates documents after that. The watchlist helpers
 * work on the folder of the user set by sign_in.
 */
#pragma once
// An application with the workspace's real sources: the document book of
// the "ui-mcp" plugin on a file of this test (through the SQL engine of the
// build), a signed-in user's encrypted watchlist store, and the sample
// symbol index as the application's own (~/.quenlor). The book is made with
// the plugin's own commands; the area's commands are called as the web
// view calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "app/secure/secure_storage.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/store.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "uimcp/book_test_support.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/plugin/plugin_state.h"
#include "uimcp/transport/ui_mcp_runtime.h"

namespace workspace_testing {

namespace fs = std::filesystem;
using quenlor::codec::JsonValue;

// Fixed ids, shared by the documents and the watchlists of a test, so that a search by workspace
// and project can find both.
constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";
constexpr const char* kOtherProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a003";

inline JsonValue j(const char* text) { return JsonValue::parse(text); }

// Each folder is declared before the setting that points to it, and so outlives it. The app
// pointer comes after the services and commands and is destroyed before the members that hold
// them.
struct WorkspaceSources : ::testing::Test {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::TempFolder runtime;
  std::unique_ptr<test_support::ScopedEnv> runtime_env;
  std::shared_ptr<quenlor::app::AppServices> services = std::make_shared<quenlor::app::AppServices>();
  std::shared_ptr<quenlor::app::CommandRegistry> commands = std::make_shared<quenlor::app::CommandRegistry>();
  std::unique_ptr<app_testing::TestApp> t;
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  std::shared_ptr<quenlor::uimcp::PluginState> book;

  void SetUp() override {
    // The engine is chosen before anything can open the book.
    book_testing::use_built_engine();
    // A runtime directory is expected to be accessible to its owner alone, so the rights are
    // narrowed before the variable names the folder. That is why runtime_env is a pointer filled
    // here and not a plain member like home_env.
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    runtime_env = std::make_unique<test_support::ScopedEnv>("XDG_RUNTIME_DIR", runtime.path().string());
    fs::create_directories(home.path() / ".quenlor");
    // Throws if the source file is missing, which ends the setup at once instead of leaving later
    // searches empty.
    fs::copy_file(fs::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json",
                  home.path() / ".quenlor" / "symbol_search_index.json");
    quenlor::uimcp::install_ui_mcp(*services);
    quenlor::uimcp::install_ui_mcp_plugin(*commands);
    // A virtual call is fine here, because SetUp runs on the finished object; from the constructor
    // it would not reach the derived fixture.
    install(*commands);
    t = std::make_unique<app_testing::TestApp>(services, commands);
    // Needs the running app and its folder, so it cannot move above the line that makes TestApp.
    services->ui.init(t->app, t->folder.path() / "data" / "users" / "anonymous" / "vesko-book.db");
    book = t->app.try_state<quenlor::uimcp::PluginState>();
    t->app.manage(state);
    sign_in();
  }

  // The area's commands under test.
  virtual void install(quenlor::app::CommandRegistry& registry) = 0;

  // The id also names the folder that damage_watchlist_store writes to, so the two must change
  // together. Each call generates a new key; signing in again does not bring the former one back.
  void sign_in() {
    state->active_user_id.write(std::string("user-1"));
    state->master_key.write(quenlor::app::MasterKey::generate());
  }
  void sign_out() {
    state->active_user_id.write(std::nullopt);
    state->master_key.write(nullptr);
  }

  // Plugin commands are addressed by the plugin name, a bar and the command name, and take their
  // input under the member request.
  JsonValue plugin(const std::string& name, JsonValue request) {
    JsonValue args = JsonValue::object();
    args["request"] = std::move(request);
    return t->ok("plugin:ui-mcp|" + name, std::move(args));
  }
  void open_book() {
    JsonValue args = JsonValue::object();
    args["request"] = JsonValue::object();
    const auto [good, value] = t->invoke("plugin:ui-mcp|init_sqlite_resources", std::move(args), true);
    // A failed assertion returns from this helper alone; the calling SetUp or test goes on. The
    // reply must also say connected, since a successful call by itself does not prove an open
    // book.
    ASSERT_TRUE(good && value["connected"] == true) << value.dump();
  }
  // A document made as the view makes one; its id.
  std::string create_document(const std::string& title, const std::string& content,
                              const std::string& project = kProject) {
    JsonValue request = JsonValue::object();
    request["title"] = title;
    request["content"] = content;
    request["workspace"] = kWorkspace;
    request["project"] = project;
    const JsonValue made = plugin("vesko_book_create_document", std::move(request));
    EXPECT_EQ(made["success"], true) << made.dump();
    return made["documentId"].get<std::string>();
  }
  // Sets the scope through the plugin, with the fixed workspace and the first project unless
  // another is given.
  void scope(const std::string& project = kProject) {
    JsonValue request = JsonValue::object();
    request["workspace"] = kWorkspace;
    request["project"] = project;
    EXPECT_EQ(plugin("set_vesko_book_scope", std::move(request))["success"], true);
  }
  void store_watchlists(const JsonValue& document) { quenlor::app::watchlists::write_watchlists_json(t->app, document); }
  void damage_watchlist_store() {
    // A file stream does not create missing folders and fails without a sound, so a store has to
    // be written for this user first. Truncating replaces the whole content, leaving nothing of
    // the earlier store to read.
    std::ofstream(t->folder.path() / "data" / "users" / "user-1" / "watchlists.enc", std::ios::trunc) << "damaged";
  }

  // Commands take one argument named request, so the payload is wrapped once more before it is
  // sent.
  JsonValue request_args(JsonValue request) {
    JsonValue args = JsonValue::object();
    args["request"] = std::move(request);
    return args;
  }
  JsonValue ok(const std::string& command, JsonValue args) { return t->ok(command, std::move(args)); }
  std::string error(const std::string& command, JsonValue args) { return t->error(command, std::move(args)); }
};

}  // namespace workspace_testing
