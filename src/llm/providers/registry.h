#pragma once
// The vendor clients by name, each behind DynCompletionModel: what the
// developer program (`vesko --provider NAME`) and a caller checking a key
// make their model from. A new vendor adds one row to registry.cpp.
//
// The settings only some vendors take (the account id, the API version and
// betas, the referer and title) are named by each entry's `takes`; the
// others leave them unused.
//
// Errors: make() fails as the vendor's client creation does (HttpError for
// a key, or another header value, that is not header text).

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llm/core/dyn_model.h"

namespace llm {

struct ProviderSettings {
  std::string api_key;
  // The base URL as given; none: the vendor's setting or default.
  std::optional<std::string> base_url;
  std::string model;
  // The whole request; none: QUENLOR_LLM_TIMEOUT_MS, else 120 s.
  std::optional<std::chrono::milliseconds> request_timeout;
  // Cloudflare: the account whose models run.
  std::string account_id;
  // Anthropic: the API version (none: the client's default) and the beta
  // features (none: no "anthropic-beta").
  std::optional<std::string> api_version;
  std::vector<std::string> betas;
  // OpenRouter: "HTTP-Referer" and "X-Title" (none: the setting or default).
  std::optional<std::string> referer;
  std::optional<std::string> title;
  // Vertex AI: the Google Cloud project and its location (region); the key
  // is the access token. A base URL is the template whose "{region}" the
  // location replaces.
  std::string project;
  std::string location;
  // Vesko: the signed-in user's e-mail (the key is the access token).
  std::string email;
};

// The settings beyond key, base, model and time-out that an entry reads.
enum class ProviderSetting { AccountId, ApiVersion, Betas, Referer, Title, Project, Location, Email };

struct ProviderEntry {
  std::string_view name;  // "zazero"
  Result<DynCompletionModel, CompletionError> (*make)(const ProviderSettings& settings);
  std::span<const ProviderSetting> takes = {};
  // Those of them without which no request can be sent.
  std::span<const ProviderSetting> required = {};
};

std::span<const ProviderEntry> providers();
// The entry of that name, or null.
const ProviderEntry* find_provider(std::string_view name);

}  // namespace llm
