/*
 * Serves two settings commands, one storing provider credentials in the shared in-memory configs
 * and the other testing a key with a single live prompt. Both are coroutines that read their
 * arguments from the command context and report failures by throwing AppError. Storing works under
 * the config table's lock, while testing picks a row of a fixed vendor table and builds a
 * throwaway client. The two share no state: a tested key is not stored, and a stored one is not
 * tested.
 */
#include "app/agent/comm/llm_commands.h"

#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/provider_selection/provider_type.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "llm/core/agent.h"
#include "llm/core/prompt_request.h"
#include "llm/providers/registry.h"
#include "vesko/common/types.h"

namespace quenlor::app {
namespace {

using boost::asio::awaitable;
using codec::JsonValue;

struct VerificationTarget {
  std::string_view api_type;
  std::string_view provider;  // the registry's name
  std::string_view model;
};

// A type without a row here is refused. Each provider name must be one the registry knows, because
// the lookup result is used directly.
constexpr VerificationTarget kTargets[] = {
    {"zazero", "zazero", "zuz-4o-mini"},
    {"gemini", "gemini", "gemini-2.0-flash-lite"},
    {"anthropic", "anthropic", "claude-3-5-haiku-20241022"},
};

awaitable<JsonValue> setup_llm_config(CommandContext call) {
  const auto provider_text = call.arg<std::string>("providerType");
  auto given = call.arg<std::unordered_map<std::string, JsonValue>>("credentials");
  auto state = call.state<AppState>("state");
  const auto parsed = provider_selection::parse_provider_type(provider_text);
  if (const auto* error = std::get_if<std::string>(&parsed)) throw AppError(*error);
  const vesko::ProviderType provider = std::get<vesko::ProviderType>(parsed);
  const std::string name(vesko::provider_type_name(provider));

  // The table stays locked until the command returns, so lookup and insert form one step and two
  // simultaneous calls cannot both create a record for one provider. An entry's own lock is taken
  // inside it, in that order.
  auto table = co_await state->llm_configs->lock();
  if (vesko::SharedLLMConfig entry = table->get(provider)) {
    {
      auto config = co_await entry->lock();
      for (auto& [key, value] : given) config->credentials.insert_or_assign(key, std::move(value));
    }
    log::info("Updated " + name + " LLM config credentials.");
  } else {
    std::map<std::string, vesko::Json> credentials;
    for (auto& [key, value] : given) credentials.emplace(key, std::move(value));
    vesko::LLMConfig config = vesko::LLMConfig{}.with_credentials(std::move(credentials));
    // Set after the credentials, since the config starts from a default one that does not know
    // which provider was asked for.
    config.provider = provider;
    table->insert(provider, std::make_shared<async::AsyncLocked<vesko::LLMConfig>>(std::move(config)));
    log::info("Created and stored new LLM config for " + name + ".");
  }
  co_return nullptr;
}

awaitable<JsonValue> api_verify_key(CommandContext call) {
  const auto api_type = call.arg<std::string>("apiType");
  const auto api_key = call.arg<std::string>("apiKey");
  (void)call.optional_arg<std::string>("baseUrl");
  log::info("Verifying llm config for api_type: " + JsonValue(api_type).dump());
  const VerificationTarget* target = nullptr;
  for (const auto& candidate : kTargets) {
    // The pointer refers into the static table, so it stays valid across the awaits below.
    if (candidate.api_type == api_type) target = &candidate;
  }
  if (target == nullptr) throw AppError("Unsupported API type");

  llm::ProviderSettings settings;
  settings.api_key = api_key;
  settings.model = std::string(target->model);
  auto model = llm::find_provider(target->provider)->make(settings);
  if (!model) {
    log::warn("API key verification could not build its client: " + model.error().display());
    throw AppError("API verification failed");
  }
  const auto agent = llm::AgentBuilder(std::move(model).value()).preamble("You are a helpful assistant.").build();
  llm::PromptRequest request(agent, "hi");
  auto answer = co_await std::move(request).send();
  // Only success counts; the text of the answer is ignored.
  if (!answer) {
    log::warn("API key verification failed: " + answer.error().display());
    throw AppError("API verification failed");
  }
  co_return JsonValue(true);
}

}  // namespace

void bind_llm_commands(CommandRegistry& commands) {
  commands.bind("setup_llm_config", AsyncBody(setup_llm_config));
  commands.bind("api_verify_key", AsyncBody(api_verify_key));
}

}  // namespace quenlor::app
