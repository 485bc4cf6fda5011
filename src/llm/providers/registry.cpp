#include "llm/providers/registry.h"

#include "llm/providers/zazero/client.h"

namespace llm {

namespace {

Result<DynCompletionModel, CompletionError> make_zazero(const ProviderSettings& settings) {
  const zazero::Client::Options options{settings.request_timeout};
  auto client = settings.base_url ? zazero::Client::from_url(settings.api_key, *settings.base_url, options)
                                  : zazero::Client::create(settings.api_key, options);
  if (!client) return std::move(client).error();
  return DynCompletionModel(client.value().completion_model(settings.model));
}

constexpr ProviderEntry kProviders[] = {
    {"zazero", &make_zazero},
};

}  // namespace

std::span<const ProviderEntry> providers() { return kProviders; }

const ProviderEntry* find_provider(std::string_view name) {
  for (const ProviderEntry& entry : kProviders) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace llm
