/*
 * Builds settings records and keeps them by vendor as shared handles. Each builder step consumes a
 * temporary record and returns it changed, so steps chain. The map swaps handles without touching
 * the records behind them, so a holder of a replaced record keeps the old one.
 */
#include "vesko/common/types.h"

#include <utility>

namespace vesko {

std::string_view provider_type_name(ProviderType provider) noexcept {
  switch (provider) {
    case ProviderType::Gemini: return "Gemini";
    case ProviderType::ZazeRO: return "ZazeRO";
    case ProviderType::Anthropic: return "Anthropic";
    case ProviderType::Groq: return "Groq";
    case ProviderType::Cloudflare: return "Cloudflare";
    case ProviderType::OpenRouter: return "OpenRouter";
    case ProviderType::VertexAI: return "VertexAI";
    case ProviderType::DeepSeek: return "DeepSeek";
    case ProviderType::Vesko: return "Vesko";
  }
  // Reached only by a value outside the enumerators, such as a cast number.
  return "Vesko";
}

LLMConfig LLMConfig::with_model_name(std::string_view name) && {
  model_name = std::string(name);
  return std::move(*this);
}

LLMConfig LLMConfig::with_credential(std::string_view name, Json value) && {
  credentials.insert_or_assign(std::string(name), std::move(value));
  return std::move(*this);
}

LLMConfig LLMConfig::with_credentials(std::map<std::string, Json> replacement) && {
  credentials = std::move(replacement);
  return std::move(*this);
}

SharedLLMConfig shared_default_llm_config() {
  return std::make_shared<quenlor::async::AsyncLocked<LLMConfig>>(LLMConfig{});
}

LLMSettingsMap::LLMSettingsMap() { entries_.emplace(ProviderType::Vesko, shared_default_llm_config()); }

SharedLLMConfig LLMSettingsMap::insert(ProviderType provider, SharedLLMConfig settings) {
  SharedLLMConfig before;
  // try_emplace leaves an existing vendor's entry alone, so its old handle can be swapped out and
  // returned. On a new map, inserting Vesko returns the default record and inserting Gemini
  // returns null.
  auto [it, inserted] = entries_.try_emplace(provider, settings);
  if (!inserted) before = std::exchange(it->second, std::move(settings));
  return before;
}

SharedLLMConfig LLMSettingsMap::get(ProviderType provider) const {
  // A lookup by find adds no entry for an absent vendor.
  const auto it = entries_.find(provider);
  return it == entries_.end() ? nullptr : it->second;
}

}  // namespace vesko
