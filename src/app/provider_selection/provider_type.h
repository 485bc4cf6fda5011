#pragma once
// The model provider a settings screen names, for `setup_llm_config`: the
// text trimmed of Unicode white space and lower-cased (full Unicode rules),
// then one of
//
//   "gemini"                                   Gemini
//   "zazero", "open ai", "oai"                 ZazeRO
//   "anthropic", "claude"                      Anthropic
//   "groq"                                     Groq
//   "cloudflare", "cf"                         Cloudflare
//   "openrouter", "open router"                OpenRouter
//   "vertexai", "vertex ai", "google vertex"   VertexAI
//   "deepseek", "deep seek"                    DeepSeek
//   "vesko"                                    Vesko
//
// Errors are values: "Unsupported or unknown provider type: '<the text as
// given>'".

#include <string>
#include <string_view>
#include <variant>

#include "vesko/common/types.h"

namespace quenlor::app::provider_selection {

std::variant<vesko::ProviderType, std::string> parse_provider_type(std::string_view text);

}  // namespace quenlor::app::provider_selection
