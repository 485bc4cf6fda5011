// The agent and service errors: display texts, user messages, hints,
// statuses and the retry rule; the LLM settings records.
#include <chrono>

#include <gtest/gtest.h>

#include "common/async/run_blocking.h"
#include "vesko/agents/error.h"
#include "vesko/common/error.h"
#include "vesko/common/types.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using K = AgentError::Kind;

ordano::OrdanoErr status_error(std::uint16_t status) {
  return ordano::OrdanoErr::unexpected_status({.status = status, .body = "body", .request_id = std::nullopt});
}

TEST(AgentErrorTest, DisplaysEachVariant) {
  struct Case {
    AgentError error;
    std::string display;
  };
  const Case cases[] = {
      {AgentError::config("bad home"), "Agent configuration error: bad home"},
      {AgentError::text(K::NotFound, "a1"), "Agent not found: a1"},
      {AgentError::text(K::InvalidRole, "boss"), "Invalid agent role: boss"},
      {AgentError::task_execution("x"), "Task execution error: x"},
      {AgentError::text(K::EventStream, "closed"), "Event stream error: closed"},
      {AgentError::plain(K::ResponseTimeout), "Timeout waiting for agent response"},
      {AgentError::plain(K::Interrupted), "Agent was interrupted"},
      {AgentError::interrupt_timeout(5s), "Interruption timeout after 5s"},
      {AgentError::interrupt_timeout(1500ms), "Interruption timeout after 1.5s"},
      {AgentError::interrupt_timeout(200ms), "Interruption timeout after 200ms"},
      {AgentError::text(K::MissingEvent, "task_complete"), "Missing expected event: task_complete"},
      {AgentError::text(K::Serialization, "EOF"), "Serialization error: EOF"},
      {AgentError::core(ordano::OrdanoErr(ordano::OrdanoErr::Kind::QuotaExceeded)),
       "Quota exceeded. Check your plan and billing details."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(AgentErrorTest, UserMessagesHintsAndStatuses) {
  const auto timeout = AgentError::interrupt_timeout(5s);
  EXPECT_EQ(timeout.to_user_message(), "Interruption requested, but the agent did not stop within 5s.");
  EXPECT_EQ(AgentError::plain(K::Interrupted).to_user_message(),
            "Agent was interrupted. Partial results may be available.");

  const auto response = AgentError::plain(K::ResponseTimeout);
  EXPECT_EQ(response.to_user_message(), response.display());
  EXPECT_FALSE(response.recovery_hint());
  EXPECT_FALSE(response.http_status());

  const auto context = AgentError::core(ordano::OrdanoErr(ordano::OrdanoErr::Kind::ContextWindowExceeded));
  EXPECT_EQ(context.display(), ordano::OrdanoErr(ordano::OrdanoErr::Kind::ContextWindowExceeded).display());
  EXPECT_EQ(context.recovery_hint(), "Start a new conversation or clear earlier history to reduce context size.");
  EXPECT_EQ(AgentError::core(ordano::OrdanoErr(ordano::OrdanoErr::Kind::UsageNotIncluded)).recovery_hint(),
            "Check your plan/billing and try again later, or upgrade for more capacity.");
  EXPECT_FALSE(AgentError::config("x").recovery_hint());
}

TEST(AgentErrorTest, TransientIsTheRunnersRetryRule) {
  struct Case {
    AgentError error;
    bool transient;
    std::optional<std::uint16_t> status;
  };
  const Case cases[] = {
      {AgentError::core(status_error(404)), false, 404},
      {AgentError::core(status_error(429)), true, 429},
      {AgentError::core(status_error(500)), true, 500},
      {AgentError::core(status_error(503)), true, 503},
      {AgentError::core(status_error(401)), false, 401},
      {AgentError::core(ordano::OrdanoErr::stream("cut")), true, std::nullopt},
      {AgentError::core(ordano::OrdanoErr(ordano::OrdanoErr::Kind::Timeout)), true, std::nullopt},
      {AgentError::core(ordano::OrdanoErr(ordano::OrdanoErr::Kind::InternalServerError)), true, std::nullopt},
      {AgentError::core(ordano::OrdanoErr::retry_limit({.status = 502})), true, 502},
      {AgentError::core(ordano::OrdanoErr::connection_failed({.source = {"refused", 503}})), true, 503},
      {AgentError::core(ordano::OrdanoErr(ordano::OrdanoErr::Kind::QuotaExceeded)), false, std::nullopt},
      {AgentError::plain(K::ResponseTimeout), false, std::nullopt},
      {AgentError::task_execution("x"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.is_transient(), c.transient) << c.error.display();
    EXPECT_EQ(c.error.http_status(), c.status) << c.error.display();
  }
}

TEST(VeskoErrorTest, DisplaysEachVariant) {
  using VK = VeskoError::Kind;
  struct Case {
    VeskoError error;
    std::string display;
  };
  const Case cases[] = {
      {VeskoError::text(VK::LLMConfigError, "x"), "LLM config error: x"},
      {VeskoError::text(VK::ToolError, "x"), "Tool error: x"},
      {VeskoError::text(VK::MissingObject, "x"), "Missing Object on Builder: x"},
      {VeskoError::text(VK::MissingInputVariable, "x"), "Missing input variable: x"},
      {VeskoError::text(VK::DatabaseError, "locked"), "Database error: locked"},
      {VeskoError::text(VK::PathError, "x"), "Path error: x"},
      {VeskoError::text(VK::OtherError, "x"), "Error in Kestrune: x"},
      {VeskoError::json(llm::JsonError("expected value at line 1 column 1")),
       "JSON error: expected value at line 1 column 1"},
      {VeskoError::embedding(llm::EmbeddingError::provider("down")), "Embedding error - ProviderError: down"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
  EXPECT_EQ(VeskoError::text(VK::DatabaseError, "locked").debug(), "DatabaseError(\"locked\")");
  EXPECT_EQ(VeskoError::text(VK::PathError, "p").into_text(), "Path error: p");
}

TEST(LLMConfigTest, DefaultsBuildersAndTheSettingsMap) {
  const LLMConfig defaults;
  EXPECT_EQ(defaults.model_name, "@gemini/gemini-2.0-flash-lite");
  EXPECT_EQ(defaults.provider, ProviderType::Vesko);
  EXPECT_TRUE(defaults.credentials.empty());
  EXPECT_EQ(provider_type_name(ProviderType::Vesko), "Vesko");
  EXPECT_EQ(provider_type_name(ProviderType::ZazeRO), "ZazeRO");

  const LLMConfig built = LLMConfig{}.with_model_name("m").with_credential("api_key", "a").with_credential(
      "api_key", "b").with_credential("org", 7);
  EXPECT_EQ(built.model_name, "m");
  EXPECT_EQ(built.credentials.size(), 2u);
  EXPECT_EQ(built.credentials.at("api_key"), "b");
  EXPECT_TRUE(LLMConfig(built).with_credentials({}).credentials.empty());

  LLMSettingsMap map;
  ASSERT_EQ(map.entries().size(), 1u);
  const SharedLLMConfig first = map.get(ProviderType::Vesko);
  ASSERT_TRUE(first);
  const LLMConfig held = quenlor::async::run_blocking([](SharedLLMConfig s) -> boost::asio::awaitable<LLMConfig> {
    auto value = co_await s->lock();
    co_return *value;
  }(first));
  EXPECT_EQ(held, LLMConfig{});
  EXPECT_FALSE(map.get(ProviderType::Gemini));

  const SharedLLMConfig second = shared_default_llm_config();
  EXPECT_EQ(map.insert(ProviderType::Vesko, second), first);
  EXPECT_EQ(map.get(ProviderType::Vesko), second);
  EXPECT_EQ(map.insert(ProviderType::Groq, first), nullptr);
}

}  // namespace
}  // namespace vesko
