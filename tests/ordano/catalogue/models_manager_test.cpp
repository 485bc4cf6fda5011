/*
 * Checks where the model catalogue comes from and which model is picked. A refresh goes from the
 * feature switch and the signed-in user to the cache file, then to a local server, and its result
 * feeds the presets, the default model and the model families. Each manager() call builds a new
 * ModelsManager on the same home, so the cache file is what carries a catalogue from one to the
 * next. Tests count server requests to tell a cached answer from a fetched one.
 */
#include "ordano/model/catalogue/models_manager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec/record.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ordano {
namespace {

using namespace std::chrono;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

// Starts from a built-in entry so that the remaining fields hold realistic values. The context
// window of 1234 is a marker: a test that sees it knows the value came from the served entry.
ModelInfo entry(std::string slug, int priority, ModelVisibility visibility = ModelVisibility::List) {
  ModelInfo m = initial_catalogue().at(0);
  m.slug = std::move(slug);
  m.display_name = m.slug;
  m.priority = priority;
  m.visibility = visibility;
  m.context_window = 1234;
  return m;
}

std::string models_body(const std::vector<ModelInfo>& models, std::string etag = "") {
  ModelsResponse r{models, std::move(etag)};
  return quenlor::codec::to_json_text(r);
}

// The server precedes the environment overrides because their values are its URLs. Both the models
// and the token endpoint point at it, so an unexpected request would show up in its count.
struct CatalogueFixture : ::testing::Test {
  test_support::TempFolder t;
  std::filesystem::path home = t.folder("home");
  FakeHttpServer server;
  test_support::ScopedEnv base{"ZAZERO_BASE_URL", server.url("/v1")};
  test_support::ScopedEnv no_key{"ORDANO_API_KEY", std::nullopt};
  test_support::ScopedEnv no_refresh{"ORDANO_REFRESH_TOKEN_URL_OVERRIDE", server.url("/oauth/token")};
  Config config;

  // A test that needs the feature off makes its own default Config and leaves this one unused.
  CatalogueFixture() { config.features.enable(Feature::RemoteModels); }
  void sign_in_with_key() {
    AuthDotJson key;
    key.api_key = "sk";
    FileAuthStorage(home).save(key);
  }
  std::unique_ptr<ModelsManager> manager() {
    return std::make_unique<ModelsManager>(AuthManager::shared(home, false, AuthCredentialsStoreMode::File));
  }
  void serve(std::vector<ModelInfo> models, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The body always carries "body-tag", so a test that adds an ETag header can see which of the
    // two is kept. Calling serve again replaces the earlier answer.
    server.route("GET", "/v1/models", FakeReply{.status = 200, .headers = std::move(headers), .body = models_body(models, "body-tag")});
  }
};

TEST(InitialCatalogue, NineEntriesInPriorityOrderWithBasePrompts) {
  const auto models = initial_catalogue();
  ASSERT_EQ(models.size(), 9u);
  EXPECT_EQ(models.front().slug, "zuz-5.1-ordano-max");
  EXPECT_EQ(models.back().slug, "ordano-mini-latest");
  for (std::size_t i = 0; i < models.size(); ++i) {
    // Priorities run from 0 to 8 without gaps and match the positions, so an entry inserted in the
    // middle means renumbering those after it.
    EXPECT_EQ(models[i].priority, static_cast<int>(i));
    EXPECT_TRUE(models[i].base_instructions && !models[i].base_instructions->empty());
  }
  EXPECT_EQ(format_client_version_to_whole(), "99.99.99");
}

TEST_F(CatalogueFixture, FeatureOffFetchesNothingAndAppliesNoOverrides) {
  Config off;
  serve({entry("zuz-5.1", 0)});
  auto m = manager();
  m->refresh_available_models(off);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(m->cache_path()));
  EXPECT_TRUE(m->remote_models(off).empty());
  // The served entry says 1234; getting 272000 shows that the built-in value is untouched.
  EXPECT_EQ(m->construct_model_family("zuz-5.1", off).context_window, 272000);
}

TEST_F(CatalogueFixture, RefreshFetchesOnceAndTheCacheAnswersWithinItsLifetime) {
  serve({entry("zuz-5.1", 0)}, {{"ETag", "header-tag"}});
  auto m = manager();
  m->refresh_available_models(config);
  // An assertion, because at(0) below would throw with no request recorded.
  ASSERT_EQ(server.request_count("/v1/models"), 1u);
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/models?client_version=99.99.99");
  EXPECT_FALSE(sent.has_header("authorization")) << "nobody signed in, no provider key";
  EXPECT_EQ(m->etag(), "header-tag") << "the header's tag wins over the body's";
  EXPECT_EQ(m->construct_model_family("zuz-5.1", config).context_window, 1234);
  const auto cached = load_cache(m->cache_path()).value();
  EXPECT_EQ(cached.etag, "header-tag");

  // The new manager has fetched nothing itself, so its one model must come from the file the first
  // one wrote.
  auto again = manager();
  again->refresh_available_models(config);
  EXPECT_EQ(server.request_count("/v1/models"), 1u) << "a fresh cache answers";
  EXPECT_EQ(again->remote_models(config).size(), 1u);
}

TEST_F(CatalogueFixture, AStaleOrBrokenCacheIsFetchedAgain) {
  serve({entry("a", 0)});
  // The cache is well formed but 301 seconds old, which has to count as stale.
  save_cache(home / "models_cache.json",
             ModelsCache{time_point_cast<nanoseconds>(system_clock::now() - seconds(301)), std::nullopt, {}});
  manager()->refresh_available_models(config);
  EXPECT_EQ(server.request_count("/v1/models"), 1u);
  // Overwrites the good cache the refresh above left. A broken file is treated like a missing one:
  // the refresh fetches again and does not throw.
  t.file("home/models_cache.json", "{broken");
  manager()->refresh_available_models(config);
  EXPECT_EQ(server.request_count("/v1/models"), 2u);
}

TEST_F(CatalogueFixture, FailuresLeaveTheCatalogueAsItWas) {
  // Status 200 with an unreadable body, so the failure comes from decoding and the error text
  // quotes the body.
  server.route("GET", "/v1/models", FakeReply{.status = 200, .body = "not json"});
  auto m = manager();
  try {
    m->refresh_available_models(config);
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.kind(), OrdanoErr::Kind::Stream);
    EXPECT_TRUE(e.text().starts_with("failed to decode models response: ")) << e.text();
    EXPECT_TRUE(e.text().ends_with("; body: not json"));
  }
  // Still the built-in entries: a failed refresh neither empties the catalogue nor, as checked
  // below, writes a cache file.
  EXPECT_EQ(m->remote_models(config).size(), 9u);
  server.route("GET", "/v1/models", FakeReply{.status = 404, .body = "gone"});
  EXPECT_THROW(m->refresh_available_models(config), OrdanoErr);
  EXPECT_FALSE(std::filesystem::exists(m->cache_path()));
}

TEST_F(CatalogueFixture, ApiKeyUsersFetchNothingAndGetTheMaxModel) {
  sign_in_with_key();
  serve({entry("a", 0)});
  auto m = manager();
  EXPECT_EQ(m->get_model(std::nullopt, config), "zuz-5.1-ordano-max");
  EXPECT_EQ(server.request_count(), 0u);
  // An explicitly named model is returned as it is, though no catalogue lists it.
  EXPECT_EQ(m->get_model("my-own", config), "my-own");
}

TEST_F(CatalogueFixture, AvailablePresetsAreSortedStablyMergedAndGetADefault) {
  auto m = manager();
  // The priorities 2, 0, 2, 5 are out of order on purpose. Sorting puts "zero" first, and the two
  // entries with priority 2 keep their given order, two-a before two-b.
  std::vector<ModelInfo> remote = {entry("two-a", 2), entry("zero", 0), entry("two-b", 2), entry("zuz-5.2", 5)};
  std::vector<std::string> slugs;
  const auto presets = m->build_available_models(remote);
  for (const auto& p : presets) slugs.push_back(p.model);
  EXPECT_EQ(slugs, (std::vector<std::string>{"zero", "two-a", "two-b", "zuz-5.2", "zuz-5.1-ordano-max", "zuz-5.1-ordano-mini"}))
      << "nobody signed in: only API presets; the built-in zuz-5.2 listed once, in the remote place";
  EXPECT_TRUE(presets.front().is_default);
  int defaults = 0;
  for (const auto& p : presets) defaults += p.is_default;
  EXPECT_EQ(defaults, 1);
  // Index 3 is zuz-5.2 in both lists: the last remote entry, and also fourth after sorting.
  EXPECT_EQ(presets[3].description, remote[3].description.value_or("")) << "the remote entry's values";
  // A hidden entry is left out, which leaves the three built-in API presets: zuz-5.2, max and
  // mini.
  EXPECT_TRUE(m->build_available_models({entry("hidden", 0, ModelVisibility::Hide)}).size() == 3u);
}

TEST_F(CatalogueFixture, LoginUsersFetchWithTheirTokenAndMayGetTheAutoModel) {
  AuthDotJson login;
  TokenData tokens;
  // The claims are empty, so a login without a plan or account claim is enough here; the account
  // header comes from tokens.account_id.
  tokens.id_token = parse_id_token("h." + encode_base64_url("{}") + ".s");
  tokens.access_token = "at";
  tokens.refresh_token = "rt";
  tokens.account_id = "acct";
  login.tokens = tokens;
  login.last_refresh = time_point_cast<nanoseconds>(system_clock::now());
  FileAuthStorage(home).save(login);
  serve({entry("zuz-5.1", 0)});
  // The served catalogue has no ordano-auto-balanced, so the login default is chosen; the second
  // half serves that model and gets it.
  EXPECT_EQ(manager()->get_model(std::nullopt, config), "zuz-5.2-ordano");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.header("authorization"), "Bearer at");
  EXPECT_EQ(sent.header("zizezad-account-id"), "acct");
  // Otherwise the next manager would be answered by the cache from the first fetch and never see
  // the new list.
  std::filesystem::remove(home / "models_cache.json");
  serve({entry("ordano-auto-balanced", 0)});
  EXPECT_EQ(manager()->get_model(std::nullopt, config), "ordano-auto-balanced");
}

TEST_F(CatalogueFixture, ConfigurationOverridesWinOverTheCatalogue) {
  config.model_context_window = 999;
  auto m = manager();
  // Puts the entries in place without a server or cache. The entry's 1234 then loses to the
  // configured 999.
  m->apply_remote_models({entry("zuz-5.1", 0)});
  EXPECT_EQ(m->construct_model_family("zuz-5.1", config).context_window, 999);
  // o3 is not among the applied entries, so the override also holds for a family the remote list
  // does not describe.
  EXPECT_EQ(m->construct_model_family("o3", config).context_window, 999);
}

}  // namespace
}  // namespace ordano
