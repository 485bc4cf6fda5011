// The model providers' settings and the key check, the vendors faked on
// 127.0.0.1 through their base URL settings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../app_test_support.h"
#include "app/agent/conversation.h"
#include "app/shell/state/app_state.h"
#include "support/captured_log.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "vesko/common/types.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

struct LlmCommandsTest : ::testing::Test {
  std::shared_ptr<CommandRegistry> commands = std::make_shared<CommandRegistry>();
  // The initialiser fills the command registry as well as the services, so it must run after
  // commands is made and before t receives both. The order of the members guarantees that.
  std::shared_ptr<AppServices> services = [this] {
    auto made = std::make_shared<AppServices>();
    install_agent_conversations(*made, *commands);
    return made;
  }();
  app_testing::TestApp t{services, commands};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  void SetUp() override { t.app.manage(state); }

  // The stored credentials of each provider, as {"Provider": {...}}.
  nlohmann::ordered_json stored() {
    // The table stays locked during the walk while each entry is locked in turn. Ordered JSON
    // keeps the order in which entries and credentials are visited, which the test's comparison of
    // dumps relies on.
    return t.app.runtime().block_on([&]() -> boost::asio::awaitable<nlohmann::ordered_json> {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      auto table = co_await state->llm_configs->lock();
      for (const auto& [provider, shared] : table->entries()) {
        auto config = co_await shared->lock();
        nlohmann::ordered_json credentials = nlohmann::ordered_json::object();
        for (const auto& [key, value] : config->credentials) credentials[key] = value;
        out[std::string(vesko::provider_type_name(config->provider))] = {{"model", config->model_name},
                                                                          {"credentials", credentials}};
      }
      co_return out;
    }());
  }
};

TEST_F(LlmCommandsTest, CredentialsAreStoredPerProvider) {
  CapturedLog log;
  // The provider name is trimmed and "Claude" is taken as another name for Anthropic.
  EXPECT_TRUE(t.ok("setup_llm_config", {{"providerType", "  Claude "}, {"credentials", {{"api_key", "k1"}}}}).is_null());
  EXPECT_TRUE(log.has("Created and stored new LLM config for Anthropic."));
  // The whole name has to match, so "Claude 3" is refused. The next error quotes the name as it
  // was given, with its spaces.
  EXPECT_EQ(t.error("setup_llm_config", {{"providerType", "Claude 3"}, {"credentials", JsonValue::object()}}),
            "Unsupported or unknown provider type: 'Claude 3'");
  EXPECT_EQ(t.error("setup_llm_config", {{"providerType", " vertex "}, {"credentials", JsonValue::object()}}),
            "Unsupported or unknown provider type: ' vertex '");
  // The entry the state was made with is updated, credential by credential.
  EXPECT_TRUE(t.ok("setup_llm_config", {{"providerType", "vesko"}, {"credentials", {{"api_key", "a"}}}}).is_null());
  // The case of the name does not matter, and this second call adds to the entry: api_key "a" from
  // the first call remains beside base_url and n.
  EXPECT_TRUE(
      t.ok("setup_llm_config", {{"providerType", "VESKO"}, {"credentials", {{"base_url", "https://b"}, {"n", 3}}}})
          .is_null());
  EXPECT_EQ(log.containing("Updated Vesko LLM config credentials.").size(), 2u);
  // The refused providers left no entry behind, and n is still the number 3, not text.
  EXPECT_EQ(stored().dump(),
            R"({"Anthropic":{"model":"@gemini/gemini-2.0-flash-lite","credentials":{"api_key":"k1"}},)"
            R"("Vesko":{"model":"@gemini/gemini-2.0-flash-lite","credentials":{"api_key":"a","base_url":"https://b","n":3}}})");
  EXPECT_EQ(t.error("setup_llm_config", {{"providerType", "groq"}, {"credentials", JsonValue::array()}})
                .rfind("invalid args `credentials` for command `setup_llm_config`: invalid type", 0),
            0u);
}

TEST_F(LlmCommandsTest, AKeyIsCheckedWithOnePromptToTheVendor) {
  quenlor::testing::FakeModelServer vendor;
  // The two base URLs differ in form: this one includes /v1, while the other is the bare server
  // address, to which the request itself adds /v1/messages.
  test_support::ScopedEnv zazero("ZAZERO_BASE_URL", vendor.url("/v1"));
  test_support::ScopedEnv anthropic("QUENLOR_LLM_ANTHROPIC_BASE_URL", vendor.url(""));
  // The replies are used in order: the first key is accepted, the second gets the 401.
  vendor.route("POST /v1/chat/completions",
               {quenlor::testing::zazero_chat_reply({"Hello!"}), quenlor::testing::api_error_reply("bad key", 401)});
  vendor.route("POST /v1/messages", {quenlor::testing::anthropic_reply({{{"type", "text"}, {"text", "Hi"}}})});

  // Unlike the provider names in setup_llm_config, the API type is matched by exact case, and a
  // mismatch is refused before a request goes out.
  EXPECT_EQ(t.error("api_verify_key", {{"apiType", "ZazeRO"}, {"apiKey", "k"}}), "Unsupported API type");
  EXPECT_TRUE(vendor.request_log().empty());
  // The baseUrl argument does not redirect the check: the request still arrives at the server
  // named by the environment.
  EXPECT_EQ(t.ok("api_verify_key", {{"apiType", "zazero"}, {"apiKey", "sk-1"}, {"baseUrl", "https://elsewhere"}}), true);
  auto log = vendor.request_log();
  ASSERT_EQ(log.size(), 1u);
  const auto& body = log[0]["body"];
  EXPECT_EQ(body["model"], "zuz-4o-mini");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer sk-1");
  ASSERT_EQ(body["messages"].size(), 2u) << body.dump();
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // The dump is searched, so the test does not depend on whether the content is a plain string or
  // a list of parts.
  EXPECT_NE(body["messages"][0].dump().find("You are a helpful assistant."), std::string::npos);
  EXPECT_EQ(body["messages"][1]["role"], "user");
  EXPECT_NE(body["messages"][1].dump().find("\"hi\""), std::string::npos);
  EXPECT_FALSE(body.contains("tools"));

  CapturedLog warnings(log::Level::warn);
  EXPECT_EQ(t.error("api_verify_key", {{"apiType", "zazero"}, {"apiKey", "wrong"}}), "API verification failed");
  // The caller gets a fixed message, so the log is where the cause can be found.
  EXPECT_TRUE(warnings.has("API key verification failed: ")) << "the vendor's reason goes to the log";

  EXPECT_EQ(t.ok("api_verify_key", {{"apiType", "anthropic"}, {"apiKey", "ak"}}), true);
  log = vendor.request_log();
  // Three requests for three checks: the 401 was not retried. This makes index 2 the request to
  // the second vendor.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["path"], "/v1/messages");
  EXPECT_EQ(log[2]["headers"]["anthropic-version"], "2023-06-01");
  EXPECT_EQ(log[2]["body"]["model"], "claude-3-5-haiku-20241022");
  // The Messages API requires max_tokens, so even this short prompt has to carry it.
  EXPECT_TRUE(log[2]["body"].contains("max_tokens"));
}

}  // namespace
}  // namespace quenlor::app
