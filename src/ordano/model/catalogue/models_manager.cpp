/*
 * Keeps the list of known models and derives from it the presets to offer, the model to use and a
 * model's abilities. A refresh first tries the disk cache; failing that it fetches the list,
 * replaces the one in memory, then the tag, then writes the cache. Readers take copies under
 * shared locks, so no lock is held while they sort or filter. The catalogue and its tag have
 * separate locks and are not read as one atomic pair. get_model refreshes before it builds
 * presets, so its choice reflects the newest list it could get.
 */
#include "ordano/model/catalogue/models_manager.h"

#include <algorithm>
#include <chrono>

#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/model/client_identity.h"
#include "ordano/model/presets.h"

namespace ordano {

namespace {

// The whole catalogue request's limit, the one it had from the HTTP client.
constexpr std::chrono::seconds kModelsRequestTimeout{30};

// Accepts tab and the bytes 0x20 to 0x7E. The loop variable is unsigned so that bytes from 0x80 up
// compare as large numbers and are refused instead of turning negative. An empty value passes, as
// there is no byte to refuse.
bool visible_tag(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

}  // namespace

// Decodes the compiled JSON and completes it. A decoding error is swallowed and gives an empty
// list, so a manager can still be constructed and falls back on its built-in presets.
std::vector<ModelInfo> initial_catalogue() {
  std::vector<ModelInfo> models;
  try {
    models = quenlor::codec::read_json_text<ModelsResponse>(kInitialCatalogueJson).models;
  } catch (const quenlor::codec::CodecError&) {
    return {};
  }
  for (ModelInfo& m : models) {
    // Only a missing prompt is filled from the family found by slug; an entry that brings its own
    // keeps it.
    if (!m.base_instructions) m.base_instructions = ordano::find_family_for_model(m.slug).base_instructions;
  }
  return models;
}

std::string format_client_version_to_whole() {
  const std::string version(kAgentCoreVersion);
  // Version 0.0.0 would rank below minimal versions such as 0.62.0 in the compiled catalogue, so
  // it is reported as 99.99.99. Another version passes through unchanged.
  return version == "0.0.0" ? "99.99.99" : version;
}

// Runs the request under the retry policy, then picks the tag and decodes the body. Transport and
// decoding failures both leave through map_api_error, so callers see one family of errors.
ModelsListing list_models(const api::HttpTransport& transport, const ApiProvider& provider, const CoreAuthProvider& auth,
                          std::string_view client_version, const api::Sleeper& sleep) {
  const auto make = [&] {
    api::Request request = api::build_request(provider, "GET", "models");
    // The provider's URL may already carry a query. ".../models" gets "?client_version=...", while
    // ".../models?a=1" gets "&client_version=...". The version is appended without
    // percent-encoding, so it must already be fit for a URL.
    request.url += request.url.find('?') == std::string::npos ? '?' : '&';
    request.url += "client_version=" + std::string(client_version);
    add_auth_headers(auth, request);
    // A short reply: a server that takes the connection and never answers
    // must not hold the catalogue up for long.
    request.timeout = kModelsRequestTimeout;
    return request;
  };
  api::Response response;
  try {
    response = api::run_with_retry(api::RetryPolicy::of(provider.retry), make,
                                   [&](const api::Request& r) { return transport.execute(r); }, sleep);
  } catch (const api::TransportError& error) {
    throw api::map_api_error(api::ApiError::from(error));
  }
  std::optional<std::string> header_tag;
  // A header tag with other bytes than visible ASCII counts as absent, which lets the body's tag
  // take its place.
  if (const std::string* tag = api::find_header(response.headers, "etag"); tag && visible_tag(*tag)) header_tag = *tag;
  ModelsResponse body;
  try {
    body = quenlor::codec::read_json_text<ModelsResponse>(response.body);
  } catch (const quenlor::codec::CodecError& error) {
    throw api::map_api_error(api::ApiError::stream("failed to decode models response: " + std::string(error.what()) +
                                                   "; body: " + api::lossy_utf8(response.body)));
  }
  ModelsListing listing;
  listing.models = std::move(body.models);
  // The header's tag wins over the body's. The result may be an empty string, which stands for no
  // tag; refresh_available_models turns it into an unset optional.
  listing.etag = header_tag ? std::move(header_tag) : std::optional<std::string>(std::move(body.etag));
  return listing;
}

// Members are initialised in the order of their declaration, and ordano_home_ is declared before
// auth_manager_. The home path is therefore read while the parameter still holds its pointer;
// swapping the two declarations would dereference a moved-from pointer. The argument must not be
// null.
ModelsManager::ModelsManager(std::shared_ptr<AuthManager> auth_manager)
    : provider_(ModelProviderInfo::create_zazero_provider()),
      builtin_presets_(builtin_model_presets()),
      ordano_home_(auth_manager->ordano_home()),
      auth_manager_(std::move(auth_manager)),
      remote_catalogue_(initial_catalogue()) {}

std::optional<std::string> ModelsManager::etag() const {
  std::shared_lock lock(etag_mutex_);
  return etag_;
}

// Does nothing when the feature is off or the sign-in is by API key, and stops early when the
// cache is fresh. Otherwise it fetches, and an error on the way leaves the catalogue, the tag and
// the cache file as they were, since all three are changed only after list_models has returned.
void ModelsManager::refresh_available_models(const Config& config) {
  if (!config.features.enabled(Feature::RemoteModels)) return;
  if (auth_manager_->get_auth_mode() == AuthMode::ApiKey) return;
  if (try_load_cache()) return;
  const std::optional<OrdanoAuth> auth = auth_manager_->auth();
  // The provider is resolved for ZizeZAD whatever the current mode; ApiKey has already returned
  // above.
  const ApiProvider api_provider = provider_.to_api_provider(AuthMode::ZizeZAD);
  CoreAuthProvider credentials;
  try {
    credentials = auth_provider_from_auth(auth, provider_);
  } catch (const OrdanoErr&) {
    throw;
  }
  const api::HttpClientTransport transport(api::OrdanoHttpClient::build());
  ModelsListing listing = list_models(transport, api_provider, credentials, format_client_version_to_whole());
  // Normalised before use, so that etag_ and the cache file agree that an empty tag means none.
  if (listing.etag && listing.etag->empty()) listing.etag.reset();
  // Passed as a copy, because persist_cache below still needs the list.
  apply_remote_models(listing.models);
  {
    // The inner scope releases the tag's lock before the cache file is written, so readers of
    // etag() do not wait for the disk.
    std::unique_lock lock(etag_mutex_);
    etag_ = listing.etag;
  }
  persist_cache(listing.models, listing.etag);
}

// Returns true only when a cached list has been put in place. An unreadable, absent or outdated
// cache gives false, which sends the refresh to the network. With the 300 s limit, a list fetched
// 200 s ago is used and one fetched 400 s ago is not.
bool ModelsManager::try_load_cache() {
  std::optional<ModelsCache> cache;
  try {
    cache = load_cache(cache_path());
  } catch (const OrdanoErr& error) {
    quenlor::log::error("failed to load models cache: " + error.display());
    return false;
  }
  if (!cache || !cache->is_fresh(cache_ttl_)) return false;
  {
    std::unique_lock lock(etag_mutex_);
    etag_ = cache->etag;
  }
  // The models can be moved out because the cache object is local and its tag has already been
  // copied.
  apply_remote_models(std::move(cache->models));
  return true;
}

void ModelsManager::persist_cache(const std::vector<ModelInfo>& models, const std::optional<std::string>& etag) {
  // The time stamp uses the system clock because it must still mean something to a later process,
  // which a steady clock does not promise. The cast fixes the unit at nanoseconds, as the clock's
  // own unit differs between platforms.
  ModelsCache cache{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), etag, models};
  try {
    save_cache(cache_path(), cache);
  } catch (const OrdanoErr& error) {
    // A failed write is only logged; the fetched list is already in memory and stays in use.
    quenlor::log::error("failed to write models cache: " + error.display());
  }
}

// With the feature off this is an empty list, not the compiled catalogue. Families then get no
// catalogue overrides, and build_available_models falls back on the built-in presets.
std::vector<ModelInfo> ModelsManager::remote_models(const Config& config) const {
  if (!config.features.enabled(Feature::RemoteModels)) return {};
  std::shared_lock lock(catalogue_mutex_);
  return remote_catalogue_;
}

// Replaces the whole list instead of merging, so a model missing from the new list is gone from
// the catalogue.
void ModelsManager::apply_remote_models(std::vector<ModelInfo> models) {
  std::unique_lock lock(catalogue_mutex_);
  remote_catalogue_ = std::move(models);
}

// Layers three sources, each over the one before: the family found by slug, the catalogue's
// overrides, then the configuration. The order gives the user's settings the last word.
ModelFamily ModelsManager::construct_model_family(std::string_view slug, const Config& config) const {
  ModelFamily family = with_remote_overrides(ordano::find_family_for_model(slug), remote_models(config));
  // These tests ask whether a setting is present, not whether it is true, so an explicit false or
  // zero also overrides.
  if (config.model_supports_reasoning_summaries) family.supports_reasoning_summaries = *config.model_supports_reasoning_summaries;
  if (config.model_reasoning_summary_format) family.reasoning_summary_format = *config.model_reasoning_summary_format;
  if (config.model_context_window) family.context_window = *config.model_context_window;
  if (config.model_auto_compact_token_limit) family.auto_compact_token_limit = *config.model_auto_compact_token_limit;
  return family;
}

// Sorts the given models, turns them into presets, adds the built-in ones they lack, removes what
// this sign-in may not pick, and sees to a default last.
std::vector<ModelPreset> ModelsManager::build_available_models(std::vector<ModelInfo> models) const {
  // Lower numbers come first, and the stable sort keeps models of equal priority in their incoming
  // order. The parameter is a copy, so the caller's list is untouched.
  std::stable_sort(models.begin(), models.end(), [](const ModelInfo& a, const ModelInfo& b) { return a.priority < b.priority; });
  std::vector<ModelPreset> presets = model_presets_from(std::move(models));
  if (!presets.empty()) {
    // The count is taken before the loop appends, so built-in presets are compared with remote
    // ones only. With 3 remote presets the search covers indexes 0 to 2 however many follow.
    // begin() is called anew each time because push_back may reallocate.
    const std::size_t remote = presets.size();
    for (const ModelPreset& builtin : builtin_presets_) {
      const bool known = std::any_of(presets.begin(), presets.begin() + static_cast<std::ptrdiff_t>(remote),
                                     [&](const ModelPreset& p) { return p.model == builtin.model; });
      if (known) continue;
      // Appended after remote ones, a built-in preset is no default: the
      // first available preset becomes the default instead.
      ModelPreset copy = builtin;
      copy.is_default = false;
      presets.push_back(std::move(copy));
    }
  } else {
    // Without remote presets the built-in ones keep their own order and default flags.
    presets = builtin_presets_;
  }
  const std::optional<AuthMode> mode = auth_manager_->get_auth_mode();
  // An unlisted preset is dropped in every mode. A listed one stays for ZizeZAD regardless of API
  // support, while other modes, including no sign-in, also require supported_in_api.
  std::erase_if(presets, [&](const ModelPreset& p) {
    return !(p.listed && (mode == AuthMode::ZizeZAD || p.supported_in_api));
  });
  // Checked after the filter, since the filter may have removed the preset that was the default.
  // An empty result stays empty.
  const bool has_default = std::any_of(presets.begin(), presets.end(), [](const ModelPreset& p) { return p.is_default; });
  if (!has_default && !presets.empty()) presets.front().is_default = true;
  return presets;
}

// A configured model is returned as it is, without a refresh or a look at the catalogue. Otherwise
// a failed refresh is logged and the choice goes on with the list already in memory.
std::string ModelsManager::get_model(const std::optional<std::string>& configured, const Config& config) {
  if (configured) return *configured;
  try {
    refresh_available_models(config);
  } catch (const OrdanoErr& error) {
    quenlor::log::error("failed to refresh available models: " + error.display());
  }
  if (auth_manager_->get_auth_mode() == AuthMode::ZizeZAD) {
    // The balanced model is chosen only if it survives the filter of build_available_models, so it
    // is not returned when it is hidden or unknown.
    for (const ModelPreset& p : build_available_models(remote_models(config))) {
      if (p.model == "ordano-auto-balanced") return "ordano-auto-balanced";
    }
    return "zuz-5.2-ordano";
  }
  return "zuz-5.1-ordano-max";
}

}  // namespace ordano
