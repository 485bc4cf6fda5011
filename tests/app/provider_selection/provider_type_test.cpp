// The model provider a settings screen names.
#include "app/provider_selection/provider_type.h"

#include <gtest/gtest.h>

namespace {

using quenlor::app::provider_selection::parse_provider_type;
using vesko::ProviderType;

// Each spelling goes through parse_provider_type, which returns either a provider or an error
// text, and a row without a provider expects the error.
TEST(ProviderType, SpellingsAndRefusals) {
  struct Case {
    const char* text;
    std::optional<ProviderType> provider;  // none: refused
  };
  // Case, surrounding blanks and the listed inner spaces do not matter, but the whole text must
  // match: "vertex ai" is accepted while " vertex " and "Claude 3" are refused, and a hyphen does
  // not stand in for a space.
  const Case cases[] = {
      {"gemini", ProviderType::Gemini},
      {"Open AI", ProviderType::ZazeRO},
      {"oai", ProviderType::ZazeRO},
      {"ZazeRO", ProviderType::ZazeRO},
      {"  Claude ", ProviderType::Anthropic},
      {"\tanthropic\n", ProviderType::Anthropic},
      {"groq", ProviderType::Groq},
      {"CF", ProviderType::Cloudflare},
      {"OPEN ROUTER", ProviderType::OpenRouter},
      {"Google Vertex", ProviderType::VertexAI},
      {"vertex ai", ProviderType::VertexAI},
      {"Deep Seek", ProviderType::DeepSeek},
      {"DEEPSEE\u212a", ProviderType::DeepSeek},  // the Kelvin sign lower-cases to "k"
      {"\u00a0vesko\u3000", ProviderType::Vesko},
      {"Claude 3", std::nullopt},
      {" vertex ", std::nullopt},
      {"open-router", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_provider_type(c.text);
    if (c.provider) {
      ASSERT_TRUE(std::holds_alternative<ProviderType>(got)) << c.text << ": " << std::get<std::string>(got);
      EXPECT_EQ(std::get<ProviderType>(got), *c.provider) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.text;
      // The message quotes the text as it was given, so " vertex " keeps its blanks and the empty
      // text shows as ''.
      EXPECT_EQ(std::get<std::string>(got), "Unsupported or unknown provider type: '" + std::string(c.text) + "'");
    }
  }
}

}  // namespace
