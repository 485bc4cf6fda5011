// VeskoAgent::spawn over a temporary agent home: the working folder, the
// per-conversation headers, the settings kept whole, and what dropping and
// shutting down the agent lets go of.
#include <filesystem>
#include <fstream>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "common/async/blocking_pool.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/model/request_headers.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "vesko/agents/agent.h"

namespace vesko {
namespace {

namespace asio = boost::asio;
using test_support::ScopedEnv;
using test_support::TempFolder;

struct SpawnTest : ::testing::Test {
  TempFolder folder;
  std::filesystem::path home = folder / "home";
  ScopedEnv quenlor_home{"QUENLOR_HOME", home.string()};
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<quenlor::async::BlockingPool> pool = std::make_shared<quenlor::async::BlockingPool>(2);
  std::thread runner{[this] { io.run(); }};
  std::shared_ptr<ordano::ConversationManager> manager;

  SpawnTest() {
    std::filesystem::create_directories(home);
    ordano::SpawnOptions options;
    options.runtime.executor = io.get_executor();
    options.runtime.blocking = pool;
    options.record = false;
    auto auth = ordano::AuthManager::shared(home, true, ordano::AuthCredentialsStoreMode::File);
    manager = std::make_shared<ordano::ConversationManager>(auth, ordano::SessionSource{ordano::SessionSource::Exec{}},
                                                            std::move(options));
  }
  ~SpawnTest() override {
    manager.reset();
    work.reset();
    io.stop();
    runner.join();
    pool->join();
  }
  Result<VeskoAgent, AgentError> spawn(AgentConfig config) {
    // Held apart: a VeskoAgent has no default value for the future to start from.
    auto run = [&]() -> asio::awaitable<std::shared_ptr<Result<VeskoAgent, AgentError>>> {
      co_return std::make_shared<Result<VeskoAgent, AgentError>>(
          co_await VeskoAgent::spawn(std::move(config), manager));
    };
    return std::move(*asio::co_spawn(io, run(), asio::use_future).get());
  }
  bool registered(const ordano::ConversationId& id) const {
    try {
      return manager->get_conversation(id) != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }
  void shutdown(VeskoAgent& agent) {
    auto stop = [&]() -> asio::awaitable<void> { co_await agent.shutdown(); };
    asio::co_spawn(io, stop(), asio::use_future).get();
  }
};

TEST_F(SpawnTest, AGivenWorkingFolderIsMadeAndUsedWithoutAnAgentsTree) {
  AgentConfig config;
  config.working_directory = folder / "work" / "deep";
  config.instructions = "kept";
  auto agent = spawn(config);
  ASSERT_TRUE(agent.ok()) << agent.error().display();
  EXPECT_TRUE(std::filesystem::is_directory(folder / "work" / "deep"));
  EXPECT_FALSE(std::filesystem::exists(home / "agents"));
  EXPECT_EQ(agent.value().config.instructions, "kept");
  EXPECT_EQ(agent.value().config.working_directory, config.working_directory);
  shutdown(agent.value());
}

TEST_F(SpawnTest, WithoutOneEachSpawnGetsAPrivateFolderOfItsOwn) {
  auto first = spawn(AgentConfig{});
  auto second = spawn(AgentConfig{});
  ASSERT_TRUE(first.ok() && second.ok());
  const auto parent = home / "agents" / "default-workspace" / "default-project";
  std::vector<std::filesystem::path> made;
  for (const auto& entry : std::filesystem::directory_iterator(parent)) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 2u);
  for (const auto& dir : made) {
    EXPECT_EQ(dir.filename().string().rfind("agent-", 0), 0u);
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  }
  shutdown(first.value());
  shutdown(second.value());
}

TEST_F(SpawnTest, AFolderUnderAFileIsAConfigurationError) {
  std::ofstream(folder / "plain") << "x";
  AgentConfig config;
  config.working_directory = folder / "plain" / "sub";
  auto agent = spawn(config);
  ASSERT_FALSE(agent.ok());
  EXPECT_EQ(agent.error().display().rfind("Agent configuration error: Failed to create agent workspace: ", 0), 0u)
      << agent.error().display();
  EXPECT_TRUE(std::filesystem::is_directory(home));
}

TEST_F(SpawnTest, HeadersAreTheConversationsOwnAndGoWithTheAgent) {
  AgentConfig config;
  config.extra_headers = std::map<std::string, std::string>{};
  auto agent = spawn(config);
  ASSERT_TRUE(agent.ok());
  const auto id = agent.value().conversation_id;
  auto delegate = ordano::api::get_registered_request_auth_delegate(id.to_string());
  ASSERT_TRUE(delegate);
  EXPECT_TRUE(ordano::api::delegate_headers(delegate.get(), nullptr).empty());
  EXPECT_FALSE(ordano::api::get_registered_request_auth_delegate("another-conversation"))
      << "no process-wide delegate";
  EXPECT_TRUE(registered(id));

  auto plain = spawn(AgentConfig{});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(ordano::api::get_registered_request_auth_delegate(plain.value().conversation_id.to_string()));

  shutdown(agent.value());
  EXPECT_FALSE(registered(id));
  EXPECT_FALSE(ordano::api::get_registered_request_auth_delegate(id.to_string()));

  const auto plain_id = plain.value().conversation_id;
  plain = AgentError::plain(AgentError::Kind::Interrupted);  // the agent dropped
  EXPECT_FALSE(registered(plain_id));
}

}  // namespace
}  // namespace vesko
