// VeskoAgent::spawn over a temporary agent home: the working folder, the
// per-conversation headers, the settings kept whole, what dropping and
// shutting down the agent lets go of, and the first-event time-out; and the
// retrying wrapper over a spawned agent against the fake model service.
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "common/async/blocking_pool.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/model/request_headers.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "vesko/agents/agent.h"
#include "vesko/agents/turn.h"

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
  Result<VeskoAgent, AgentError> spawn(AgentConfig config, std::shared_ptr<ordano::ConversationManager> over = nullptr,
                                       std::chrono::milliseconds first_event_limit = kAgentFirstEventLimit) {
    if (!over) over = manager;
    // Held apart: a VeskoAgent has no default value for the future to start from.
    auto run = [&]() -> asio::awaitable<std::shared_ptr<Result<VeskoAgent, AgentError>>> {
      co_return std::make_shared<Result<VeskoAgent, AgentError>>(
          co_await VeskoAgent::spawn(std::move(config), over, first_event_limit));
    };
    auto spawned = asio::co_spawn(io, run(), asio::use_future);
    if (spawned.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "spawn did not return";
      std::abort();  // its frame still refers to this test's locals
    }
    return std::move(*spawned.get());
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


// A conversation whose first event never comes: its session runs on an
// executor nothing runs, so the recorder never hands the event on.
TEST_F(SpawnTest, NoFirstEventWithinTheLimitIsATimeout) {
  asio::io_context stalled;
  ordano::SpawnOptions options;
  options.runtime.executor = stalled.get_executor();
  options.runtime.blocking = pool;
  auto auth = ordano::AuthManager::shared(home, true, ordano::AuthCredentialsStoreMode::File);
  auto silent = std::make_shared<ordano::ConversationManager>(auth, ordano::SessionSource{ordano::SessionSource::Exec{}},
                                                              std::move(options));
  const auto begin = std::chrono::steady_clock::now();
  auto agent = spawn(AgentConfig{}, silent, std::chrono::milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(agent.ok());
  EXPECT_EQ(agent.error().display(), "Timeout waiting for agent response");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  silent.reset();
  // The abandoned session ends once its loops run and find no handle left.
  stalled.run_for(std::chrono::seconds(5));
}

// --- the wrapper over a spawned agent and the fake model service --------------

// The conversation as the wrapper sees it, timed: how long the wrapper
// waited between the end of one attempt (its last event) and the next
// attempt's input.
class TimedPort final : public ConversationPort {
 public:
  explicit TimedPort(std::shared_ptr<ConversationPort> inner) : inner_(std::move(inner)) {}
  std::vector<std::chrono::milliseconds> waits;

  asio::awaitable<std::string> submit(ordano::Op op) override {
    if (std::holds_alternative<ordano::Op::UserInput>(op.value)) {
      if (inputs_++ > 0) {
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_));
      }
    }
    co_return co_await inner_->submit(std::move(op));
  }
  asio::awaitable<ordano::Event> next_event() override {
    auto event = co_await inner_->next_event();
    last_ = std::chrono::steady_clock::now();
    co_return event;
  }

 private:
  std::shared_ptr<ConversationPort> inner_;
  int inputs_ = 0;
  std::chrono::steady_clock::time_point last_;
};

nlohmann::json chat_chunk(const nlohmann::json& delta, const char* finish = nullptr) {
  nlohmann::json choice = {{"delta", delta}};
  if (finish) choice["finish_reason"] = finish;
  return "data: " + nlohmann::json{{"choices", nlohmann::json::array({choice})}}.dump() + "\n\n";
}

TEST_F(SpawnTest, TheWrapperRetriesTransientFailuresAndReportsTheLastOnce) {
  using nlohmann::json;
  const json dropped = {{"sse", {chat_chunk({{"content", "x"}})}}, {"drop", true}};
  const json unavailable = {{"status", 503}, {"body", {{"error", {{"message", "overloaded"}}}}}};
  const json missing = {{"status", 404}, {"body", {{"error", {{"message", "no such model"}}}}}};
  const json full = {{"sse", {chat_chunk({{"content", "par"}}), chat_chunk(json::object(), "length"), "data: [DONE]\n\n"}}};
  struct Case {
    const char* name;
    std::vector<json> replies;
    std::size_t requests;
    std::optional<std::uint16_t> status;   // failed turns only
    std::optional<std::string> hint;
    std::string detail;                     // a part of the record's detail
  };
  const std::vector<Case> cases = {
      {"two dropped replies then success", {dropped, dropped, quenlor::testing::chat_chunks_reply({"ok"}, true)}, 3,
       std::nullopt, std::nullopt, ""},
      {"503 three times", {unavailable}, 3, 503, std::nullopt, "overloaded"},
      {"404 once", {missing}, 1, 404, std::nullopt, "no such model"},
      {"a full context window", {full}, 1, std::nullopt,
       "Start a new conversation or clear earlier history to reduce context size.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quenlor::testing::FakeModelServer server;
    server.route("POST /v1/chat/completions", c.replies);
    AgentConfig config;
    config.base_url = server.base_url();
    config.max_retries = 0;  // the core's own request retries: only the wrapper's count
    auto spawned = spawn(config);
    ASSERT_TRUE(spawned.ok()) << spawned.error().display();
    VeskoAgent& agent = spawned.value();
    auto timed = std::make_shared<TimedPort>(agent.port);
    agent.port = timed;
    int notified = 0;
    std::optional<Result<InterruptibleOutput, AgentError>> result;
    std::vector<ErrorRecord> records;
    RetryState retry;
    auto turn = [&]() -> asio::awaitable<void> {
      co_await agent.errors.add_handler([&notified](const ErrorRecord&) { ++notified; });
      ordano::Op op{ordano::Op::UserInput{{ordano::UserInput{ordano::UserInput::Text{"hi", std::nullopt}}}}};
      result = co_await execute_interruptible_user_inputs_streaming(agent, std::move(op), [](const ordano::Event&) {});
      records = co_await agent.errors.records();
      retry = *co_await agent.retry.state()->lock();
    };
    asio::co_spawn(io, turn(), asio::use_future).get();
    EXPECT_EQ(server.request_count("/v1/chat/completions"), c.requests);
    EXPECT_EQ(retry.attempt, c.requests);
    if (c.requests == 3) {
      // delay_for_attempt: 1000 and 2000 ms plus a jitter below 250; beyond
      // that only the wrapper's own few steps (generous under load).
      ASSERT_EQ(timed->waits.size(), 2u);
      EXPECT_GE(timed->waits[0].count(), 1000);
      EXPECT_LT(timed->waits[0].count(), 1250 + 500);
      EXPECT_GE(timed->waits[1].count(), 2000);
      EXPECT_LT(timed->waits[1].count(), 2250 + 500);
    }
    if (!c.status && !c.hint) {
      ASSERT_TRUE(result->ok()) << result->error().display();
      EXPECT_EQ(result->value().outcome, InterruptibleOutput::Outcome::Completed);
      EXPECT_EQ(result->value().output.get_text(), "ok");
      EXPECT_EQ(retry.last_error, std::nullopt);
      EXPECT_EQ(notified, 0);
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_FALSE(result->ok());
      const AgentError& error = result->error();
      EXPECT_EQ(error.display().rfind("Task execution error: ", 0), 0u) << error.display();
      EXPECT_EQ(error.http_status(), c.status);
      EXPECT_EQ(error.recovery_hint(), c.hint);
      EXPECT_EQ(notified, 1) << "reported once, after the last attempt";
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, error.display());
      EXPECT_EQ(records[0].context.operation, "turn");
      EXPECT_EQ(records[0].context.conversation_id, agent.conversation_id.to_string());
      EXPECT_EQ(records[0].context.attempt, c.requests);
      EXPECT_EQ(records[0].context.http_status, c.status);
      EXPECT_EQ(records[0].context.recovery_hint, c.hint);
      EXPECT_EQ(records[0].context.user_message, error.to_user_message());
      if (!c.detail.empty()) {
        ASSERT_TRUE(records[0].detail);
        EXPECT_NE(records[0].detail->find(c.detail), std::string::npos) << *records[0].detail;
      }
    }
    shutdown(agent);
  }
}

}  // namespace
}  // namespace vesko
