/*
 * Builds the application anew for each test: services and commands are filled first, the app is
 * made from them, and the signed-in state is attached last. The fake host, the environment, the
 * home folder and the key store are members, so they exist before SetUp runs. Tests then talk to
 * the app through invoke, and sign_in leaves it with a user.
 */
#pragma once
// An application with the account and the workspace's commands (and those
// a derived fixture adds) on fake-hosted, its home a fresh folder, and
// sign-in through the account's own commands.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/account/account_commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/state/app_state.h"
#include "app/workspace/get_started_docs.h"
#include "app/workspace/learn.h"
#include "app/workspace/skills.h"
#include "common/keyring/keyring.h"
#include "../app_test_support.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {

// The member order matters. The environment settings come from hosted and home, so those two are
// declared first, and on destruction the settings are undone before the fake and the folder go
// away.
struct WorkspaceApp : ::testing::Test {
  quenlor::testing::FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  // Held in memory and shared with the account code, so a test can look at what was stored, and
  // the keychain of the machine stays untouched.
  std::shared_ptr<keyring::MemoryKeyringStore> keychain = std::make_shared<keyring::MemoryKeyringStore>();
  std::unique_ptr<app_testing::TestApp> t;

  void SetUp() override {
    auto services = std::make_shared<AppServices>();
    auto commands = std::make_shared<CommandRegistry>();
    AccountOptions options;
    // The lambda holds its own reference to the store and hands out the same one at each call.
    options.keychain = [k = keychain] { return k; };
    options.home = home.path();
    install_account(*services, *commands, options);
    install_skills(*commands);
    install_get_started_docs(*services, *commands);
    install_learn(*commands);
    install_more(*services, *commands);
    // These three hooks return at once, which leaves out the work a change of user would start.
    // They are assigned after the installs so that nothing installed earlier can overwrite them.
    services->user_scope.refresh_user_scoped_paths = [](App&, AppState&, std::string) -> boost::asio::awaitable<void> {
      co_return;
    };
    services->user_scope.refresh_user_scoped_vesko_book_db =
        [](App&, std::string, std::shared_ptr<const MasterKey>) -> boost::asio::awaitable<void> { co_return; };
    services->stop_all_agent_sessions = [](App&) -> boost::asio::awaitable<void> { co_return; };
    t = std::make_unique<app_testing::TestApp>(services, commands);
    auto state = std::make_shared<AppState>();
    // The auth object is made from the app, so the state cannot be completed until TestApp exists.
    state->auth = services->make_auth(t->app);
    t->app.manage(state);
  }

  // The commands of another area, for a fixture built on this one.
  virtual void install_more(AppServices&, CommandRegistry&) {}

  // The first member of the result tells whether the command succeeded, the second is its reply.
  std::pair<bool, codec::JsonValue> invoke(const std::string& command,
                                          codec::JsonValue args = codec::JsonValue::object()) {
    return t->invoke(command, std::move(args));
  }
  // The code has to be requested before it is verified. A failed step is reported but does not
  // stop the calling test.
  void sign_in(const std::string& email = "ann@example.com") {
    EXPECT_TRUE(invoke("auth_send_otp_email", {{"email", email}}).first);
    EXPECT_TRUE(invoke("auth_verify_otp_email", {{"email", email}, {"token", "123456"}}).first);
  }
  // The fake's id of a user who signed in.
  std::string user_id(const std::string& email = "ann@example.com") {
    return hosted.state()["auth"]["users"][email]["id"].get<std::string>();
  }
};

}  // namespace quenlor::app
