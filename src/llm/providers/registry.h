#pragma once
// The vendor clients by name, each behind DynCompletionModel: what the
// developer program (`vesko --provider NAME`) and a caller checking a key
// make their model from. A new vendor adds one row to registry.cpp.
//
// Errors: make() fails as the vendor's client creation does (HttpError for
// a key that cannot be a header value).

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "llm/core/dyn_model.h"

namespace llm {

struct ProviderSettings {
  std::string api_key;
  // The base URL as given; none: the vendor's setting or default.
  std::optional<std::string> base_url;
  std::string model;
  // The whole request; none: QUENLOR_LLM_TIMEOUT_MS, else 120 s.
  std::optional<std::chrono::milliseconds> request_timeout;
};

struct ProviderEntry {
  std::string_view name;  // "zazero"
  Result<DynCompletionModel, CompletionError> (*make)(const ProviderSettings& settings);
};

std::span<const ProviderEntry> providers();
// The entry of that name, or null.
const ProviderEntry* find_provider(std::string_view name);

}  // namespace llm
