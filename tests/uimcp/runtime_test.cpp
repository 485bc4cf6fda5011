// The UI-control server in the application: the plugin's set-up, the
// start-up's SSE transport on a port the system picks, the runtime file
// agents take the token from, and its removal at exit.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>

#include "app/app_test_support.h"
#include "app/main/startup.h"
#include "app/shell/state/app_state.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "uimcp/plugin/plugin_state.h"
#include "uimcp/transport/ui_mcp_runtime.h"
#include "uimcp_test_support.h"

namespace {

using namespace quenlor;
using uimcp_testing::Json;

// Drives one full life of the server: plugin set-up, start-up, the written runtime file, requests
// against the open port, then stop. QUENLOR_HOME points at a temporary folder, so the runtime file
// lands there and not in the user's own home.
TEST(UiMcpRuntime, StartsSseAndWritesTheRuntimeFileUntilExit) {
  test_support::TempFolder home;
  test_support::ScopedEnv env("QUENLOR_HOME", home.path().string());
  auto services = std::make_shared<app::AppServices>();
  uimcp::install_ui_mcp(*services);
  app_testing::TestApp t(services);
  services->ui.init(t.app, t.folder.path() / "data" / "users" / "anonymous" / "vesko-book.db");
  ASSERT_TRUE(t.app.try_state<uimcp::PluginState>());
  t.app.runtime().block_on(app::start_ui_mcp_runtime(t.app));

  const auto runtime = t.app.try_state<app::UiMcpRuntimeState>();
  ASSERT_TRUE(runtime);
  EXPECT_NE(runtime->port, 0);
  const auto file = home.path() / "runtime" / "ui-mcp.json";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
  // alone, since the file holds the token.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file);
  const Json body = Json::parse(in);
  EXPECT_EQ(body["pid"], static_cast<std::int64_t>(::getpid()));
  EXPECT_EQ(body["sse_url"], runtime->sse_url);
  EXPECT_EQ(body["sse_url"], "http://127.0.0.1:" + std::to_string(runtime->port) + "/sse");
  const std::string token = body["token"];
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token, uimcp::ui_mcp_launch_token());

  httplib::Client client("127.0.0.1", runtime->port);
  // The same unknown session is asked for twice. Without a token the answer is 401; with the
  // file's token the request gets as far as the session lookup and fails there with 404, so the
  // token was accepted.
  EXPECT_EQ(client.Post("/message?sessionId=x", "{}", "application/json")->status, 401);
  auto known = client.Post("/message?sessionId=x", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
  EXPECT_EQ(known->status, 404);

  uimcp::UiMcpRuntime::stop(t.app);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(UiMcpRuntime, AnotherProcesssFileStays) {
  test_support::TempFolder home;
  test_support::ScopedEnv env("QUENLOR_HOME", home.path().string());
  auto services = std::make_shared<app::AppServices>();
  uimcp::install_ui_mcp(*services);
  app_testing::TestApp t(services);
  services->ui.init(t.app, t.folder.path() / "book.db");
  t.app.runtime().block_on(app::start_ui_mcp_runtime(t.app));
  const auto file = home.path() / "runtime" / "ui-mcp.json";
  // Every field now differs from what this process wrote, so stop has to look at the content
  // before it removes the file. The test does not tell which field decides.
  std::ofstream(file) << R"({"pid":1,"sse_url":"http://127.0.0.1:1/sse","token":"x"})";
  uimcp::UiMcpRuntime::stop(t.app);
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
