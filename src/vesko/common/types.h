#pragma once
// The application's own per-vendor LLM settings, beside the agent core's
// provider table: which vendor, which model, which credentials. The
// API-key check starts from the default, sets the model under test and
// stores the entered key under "api_key"; the LLM settings command adds or
// updates one vendor's record.
//
//   LLMConfig()                          "@gemini/gemini-2.0-flash-lite", Vesko, no credentials
//     .with_model_name("m").with_credential("api_key", "k")
//
// The application state holds the records shared (SharedLLMConfig: one
// record behind an async mutex, so a settings command can change it while
// others read) in a map with one record per vendor (LLMSettingsMap). A new
// map holds exactly one entry, Vesko, and that same shared record is the
// state's current settings: a change through either handle shows in both.
// Nothing here fails or blocks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/async/async_locked.h"

namespace vesko {

using Json = nlohmann::ordered_json;

enum class ProviderType : std::uint8_t {
  Gemini,
  ZazeRO,
  Anthropic,
  Groq,
  Cloudflare,
  OpenRouter,
  VertexAI,
  DeepSeek,
  Vesko,  // the maker's model service
};

// The variant's name as written above (display and debug form alike).
std::string_view provider_type_name(ProviderType provider) noexcept;

inline constexpr std::string_view kDefaultLlmModel = "@gemini/gemini-2.0-flash-lite";

struct LLMConfig {
  std::string model_name{kDefaultLlmModel};
  std::map<std::string, Json> credentials;  // by credential name
  ProviderType provider = ProviderType::Vesko;

  LLMConfig with_model_name(std::string_view name) &&;
  // Stores `value` under `name`, dropping an earlier value of that name.
  LLMConfig with_credential(std::string_view name, Json value) &&;
  // Replaces the whole credential map.
  LLMConfig with_credentials(std::map<std::string, Json> credentials) &&;

  bool operator==(const LLMConfig&) const = default;
};

using SharedLLMConfig = std::shared_ptr<quenlor::async::AsyncLocked<LLMConfig>>;

// A new shared record around LLMConfig().
SharedLLMConfig shared_default_llm_config();

class LLMSettingsMap {
 public:
  // Exactly one entry: Vesko, a new shared default record.
  LLMSettingsMap();

  // Puts `settings` under `provider`; the record that was there, if any.
  SharedLLMConfig insert(ProviderType provider, SharedLLMConfig settings);
  // The record of `provider`, or null.
  SharedLLMConfig get(ProviderType provider) const;
  const std::map<ProviderType, SharedLLMConfig>& entries() const noexcept { return entries_; }

 private:
  std::map<ProviderType, SharedLLMConfig> entries_;
};

}  // namespace vesko
