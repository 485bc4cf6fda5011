/*
 * Resolves a provider name to its enum value by folding the text once and scanning a fixed table
 * of accepted spellings for an exact match.
 */
#include "app/provider_selection/provider_type.h"

#include <array>
#include <utility>

#include "common/codec/utf8.h"
#include "common/unicode_case.h"

namespace quenlor::app::provider_selection {

std::variant<vesko::ProviderType, std::string> parse_provider_type(std::string_view text) {
  using vesko::ProviderType;
  // The spellings must be trimmed and lower case, as only the input is folded. Keep 17 equal to
  // the number of rows: a larger size leaves an empty spelling that blank input would match.
  static constexpr std::array<std::pair<std::string_view, ProviderType>, 17> kSpellings{{
      {"gemini", ProviderType::Gemini},
      {"zazero", ProviderType::ZazeRO},
      {"open ai", ProviderType::ZazeRO},
      {"oai", ProviderType::ZazeRO},
      {"anthropic", ProviderType::Anthropic},
      {"claude", ProviderType::Anthropic},
      {"groq", ProviderType::Groq},
      {"cloudflare", ProviderType::Cloudflare},
      {"cf", ProviderType::Cloudflare},
      {"openrouter", ProviderType::OpenRouter},
      {"open router", ProviderType::OpenRouter},
      {"vertexai", ProviderType::VertexAI},
      {"vertex ai", ProviderType::VertexAI},
      {"google vertex", ProviderType::VertexAI},
      {"deepseek", ProviderType::DeepSeek},
      {"deep seek", ProviderType::DeepSeek},
      {"vesko", ProviderType::Vesko},
  }};
  // "  Open AI " becomes "open ai" and matches, while white space inside the name is kept as
  // typed.
  const std::string name = unicode_lower(codec::trim_unicode_white_space(text));
  for (const auto& [spelling, provider] : kSpellings) {
    if (spelling == name) return provider;
  }
  return "Unsupported or unknown provider type: '" + std::string(text) + "'";
}

}  // namespace quenlor::app::provider_selection
