#pragma once
// The model catalogue of a conversation manager, shared by its sessions:
// which model a session uses when none is configured (get_model), which
// presets the user may pick (build_available_models), and what a model can
// do after the catalogue's and the configuration's overrides
// (construct_model_family).
//
// The catalogue starts as the copy compiled into the program. With the
// feature "remote_models" on and no API key signed in, a refresh fetches
// GET {base}/models?client_version=99.99.99 from the built-in "zazero"
// provider (retries by its policy) and keeps it in "models_cache.json",
// which answers every refresh within 300 s of its fetch.
//
// Errors: refresh_available_models throws OrdanoErr (provider key,
// credentials, the mapped API error, "failed to decode models response:
// ..."); a cache that cannot be read or written is logged and ignored.
// Threads: any; the catalogue and its tag are each behind a lock.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/auth/auth_manager.h"
#include "ordano/auth/request_auth.h"
#include "ordano/config/config.h"
#include "ordano/model/api_transport.h"
#include "ordano/model/model_family.h"
#include "ordano/model/models_cache.h"
#include "ordano/records/model_preset.h"

namespace ordano {

extern const std::string_view kInitialCatalogueJson;
inline constexpr std::chrono::seconds kModelsCacheTtl{300};

// The catalogue compiled into the program (empty should it not parse).
std::vector<ModelInfo> initial_catalogue();
// "99.99.99" for the agent core's version 0.0.0.
std::string format_client_version_to_whole();

struct ModelsListing {
  std::vector<ModelInfo> models;
  std::optional<std::string> etag;  // the ETag header's, else the body's (empty: none)
};

// One GET of the models endpoint under the provider's retry policy.
ModelsListing list_models(const api::HttpTransport& transport, const ApiProvider& provider,
                          const CoreAuthProvider& auth, std::string_view client_version,
                          const api::Sleeper& sleep = {});

class ModelsManager {
 public:
  explicit ModelsManager(std::shared_ptr<AuthManager> auth_manager);

  std::string get_model(const std::optional<std::string>& configured, const Config& config);
  void refresh_available_models(const Config& config);
  std::vector<ModelInfo> remote_models(const Config& config) const;
  void apply_remote_models(std::vector<ModelInfo> models);
  ModelFamily construct_model_family(std::string_view slug, const Config& config) const;
  static ModelFamily find_family_for_model(std::string_view slug) { return ordano::find_family_for_model(slug); }
  std::vector<ModelPreset> build_available_models(std::vector<ModelInfo> models) const;
  std::filesystem::path cache_path() const { return ordano_home_ / "models_cache.json"; }
  std::optional<std::string> etag() const;

 private:
  bool try_load_cache();
  void persist_cache(const std::vector<ModelInfo>& models, const std::optional<std::string>& etag);

  ModelProviderInfo provider_;
  std::vector<ModelPreset> builtin_presets_;
  std::filesystem::path ordano_home_;
  std::chrono::nanoseconds cache_ttl_ = kModelsCacheTtl;
  std::shared_ptr<AuthManager> auth_manager_;
  mutable std::shared_mutex catalogue_mutex_;
  std::vector<ModelInfo> remote_catalogue_;
  mutable std::shared_mutex etag_mutex_;
  std::optional<std::string> etag_;
};

}  // namespace ordano
