/*
 * Maps a provider name to a function that builds its model from one common ProviderSettings. A
 * caller looks up an entry with find_provider() or walks providers(), then calls the entry's
 * function. That function picks the client's constructor by whether a base URL is set, and
 * model_of() turns the outcome into a DynCompletionModel or passes the error on. Adding a vendor
 * takes a make function and a row in kProviders, plus a settings array if it reads settings of its
 * own.
 */
#include "llm/providers/registry.h"

#include "llm/providers/anthropic/client.h"
#include "llm/providers/cloudflare/client.h"
#include "llm/providers/deepseek/client.h"
#include "llm/providers/gemini/client.h"
#include "llm/providers/groq/client.h"
#include "llm/providers/openrouter/client.h"
#include "llm/providers/vertexai/client.h"
#include "llm/providers/vesko/client.h"
#include "llm/providers/zazero/client.h"

namespace llm {

namespace {

// A client of the given base, or of the vendor's setting or default.
template <class Client, class Options>
Result<Client, CompletionError> bearer_client(const ProviderSettings& settings, Options options) {
  // Options may be ClientOptions or a type derived from it; the timeout is set here so that
  // callers fill in only their vendor's own fields.
  options.request_timeout = settings.request_timeout;
  // A base URL that is set goes to from_url(), which skips the vendor's environment variable. This
  // fits any client whose create() takes key and options and whose from_url() takes the base
  // between them.
  return settings.base_url ? Client::from_url(settings.api_key, *settings.base_url, std::move(options))
                           : Client::create(settings.api_key, std::move(options));
}

// Takes the client's Result by value, so a make function can pass its construction call straight
// in and needs no error check of its own. The concrete model type disappears here, which lets all
// make functions share one signature.
template <class Client>
Result<DynCompletionModel, CompletionError> model_of(Result<Client, CompletionError> client, const std::string& model) {
  if (!client) return std::move(client).error();
  return DynCompletionModel(client.value().completion_model(model));
}

Result<DynCompletionModel, CompletionError> make_zazero(const ProviderSettings& settings) {
  return model_of(bearer_client<zazero::Client>(settings, ClientOptions{}), settings.model);
}

Result<DynCompletionModel, CompletionError> make_deepseek(const ProviderSettings& settings) {
  return model_of(bearer_client<deepseek::Client>(settings, ClientOptions{}), settings.model);
}

Result<DynCompletionModel, CompletionError> make_groq(const ProviderSettings& settings) {
  return model_of(bearer_client<groq::Client>(settings, ClientOptions{}), settings.model);
}

Result<DynCompletionModel, CompletionError> make_openrouter(const ProviderSettings& settings) {
  openrouter::Client::Options options;
  // Both stay optional: an unset one lets the client fall back to its environment variable and
  // then its default.
  options.referer = settings.referer;
  options.title = settings.title;
  return model_of(bearer_client<openrouter::Client>(settings, std::move(options)), settings.model);
}

Result<DynCompletionModel, CompletionError> make_cloudflare(const ProviderSettings& settings) {
  const ClientOptions options{settings.request_timeout};
  return model_of(settings.base_url
                      ? cloudflare::Client::from_url(settings.account_id, settings.api_key, *settings.base_url, options)
                      : cloudflare::Client::create(settings.account_id, settings.api_key, options),
                  settings.model);
}

Result<DynCompletionModel, CompletionError> make_anthropic(const ProviderSettings& settings) {
  // Each optional setting is passed on only when present, so the builder otherwise keeps its own
  // value; an empty betas list counts as not given.
  anthropic::ClientBuilder builder(settings.api_key);
  builder.options(ClientOptions{settings.request_timeout});
  if (settings.base_url) builder.base_url(*settings.base_url);
  if (settings.api_version) builder.anthropic_version(*settings.api_version);
  if (!settings.betas.empty()) builder.anthropic_betas(settings.betas);
  return model_of(builder.build(), settings.model);
}

Result<DynCompletionModel, CompletionError> make_gemini(const ProviderSettings& settings) {
  return model_of(bearer_client<gemini::Client>(settings, ClientOptions{}), settings.model);
}

Result<DynCompletionModel, CompletionError> make_vertexai(const ProviderSettings& settings) {
  const ClientOptions options{settings.request_timeout};
  // Here the base URL setting is a template, handed over together with location and project, and
  // not a finished address as with the other vendors.
  return model_of(settings.base_url ? vertexai::Client::from_template(*settings.base_url, settings.location, settings.project,
                                                                      settings.api_key, options)
                                    : vertexai::Client::create(settings.location, settings.project, settings.api_key, options),
                  settings.model);
}

Result<DynCompletionModel, CompletionError> make_vesko(const ProviderSettings& settings) {
  const ClientOptions options{settings.request_timeout};
  return model_of(settings.base_url ? vesko::Client::from_url(settings.email, settings.api_key, *settings.base_url, options)
                                    : vesko::Client::create(settings.email, settings.api_key, options),
                  settings.model);
}

// These arrays name the settings, beyond those used by several vendors, that each make function
// reads. They must be kept in step with those functions by hand, since nothing ties the two
// together at compile time.
constexpr ProviderSetting kCloudflareSettings[] = {ProviderSetting::AccountId};
constexpr ProviderSetting kAnthropicSettings[] = {ProviderSetting::ApiVersion, ProviderSetting::Betas};
constexpr ProviderSetting kOpenRouterSettings[] = {ProviderSetting::Referer, ProviderSetting::Title};
constexpr ProviderSetting kVertexAiSettings[] = {ProviderSetting::Project, ProviderSetting::Location};
constexpr ProviderSetting kVeskoSettings[] = {ProviderSetting::Email};

// The third value lists the vendor's own settings. Cloudflare, vertexai and vesko repeat the list
// as a fourth value: their make functions pass these settings straight to the client, whereas
// those of openrouter and anthropic may be left unset. The rows' order is the order providers()
// shows.
constexpr ProviderEntry kProviders[] = {
    {"zazero", &make_zazero},
    {"deepseek", &make_deepseek},
    {"groq", &make_groq},
    {"openrouter", &make_openrouter, kOpenRouterSettings},
    {"cloudflare", &make_cloudflare, kCloudflareSettings, kCloudflareSettings},
    {"anthropic", &make_anthropic, kAnthropicSettings},
    {"gemini", &make_gemini},
    {"vertexai", &make_vertexai, kVertexAiSettings, kVertexAiSettings},
    {"vesko", &make_vesko, kVeskoSettings, kVeskoSettings},
};

}  // namespace

// The span views a constant array with static lifetime, so it and pointers to its entries stay
// valid for the whole run.
std::span<const ProviderEntry> providers() { return kProviders; }

// Names must match exactly, case included: "groq" is found, "Groq" gives nullptr, which the caller
// has to test before using the entry.
const ProviderEntry* find_provider(std::string_view name) {
  for (const ProviderEntry& entry : kProviders) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace llm
