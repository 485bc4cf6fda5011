// The model provider table: built-in entries and the environment they read,
// the local server's port, retry budgets, headers HTTP refuses, the API key
// lookup and the client settings a provider gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ordano/common/ordano_err.h"
#include "ordano/model/providers.h"
#include "support/scoped_env.h"

namespace {

using ordano::ModelProviderInfo;
using test_support::ScopedEnv;

// A port is accepted when it is a whole number up to 65535 with an optional plus sign. Otherwise
// nothing is thrown, and each server falls back to its own default, 11434 or 1234. So "+8080"
// gives port 8080, while 70000 is out of range and " 8080" fails on its space.
TEST(Providers, LocalServerPort) {
  // A base URL would outrank the port and make every case below give the same address.
  ScopedEnv base("ORDANO_OSS_BASE_URL", std::nullopt);
  // Each entry holds the port text, then the URLs expected for ollama and lmstudio.
  const std::vector<std::pair<const char*, std::pair<const char*, const char*>>> cases = {
      {"8080", {"http://localhost:8080/v1", "http://localhost:8080/v1"}},
      {"+8080", {"http://localhost:8080/v1", "http://localhost:8080/v1"}},
      {" 8080", {"http://localhost:11434/v1", "http://localhost:1234/v1"}},
      {"-1", {"http://localhost:11434/v1", "http://localhost:1234/v1"}},
      {"70000", {"http://localhost:11434/v1", "http://localhost:1234/v1"}},
      {"80a", {"http://localhost:11434/v1", "http://localhost:1234/v1"}},
      {"+", {"http://localhost:11434/v1", "http://localhost:1234/v1"}},
  };
  for (const auto& [port, urls] : cases) {
    ScopedEnv env("ORDANO_OSS_PORT", port);
    // The table is built inside the loop because the environment is read when it is built.
    const auto table = ordano::built_in_model_providers();
    EXPECT_EQ(table.at("ollama").base_url, urls.first) << port;
    EXPECT_EQ(table.at("lmstudio").base_url, urls.second) << port;
  }
  // A valid port stays set from here on, so it is visible whether the base URL or the port
  // decides.
  ScopedEnv port("ORDANO_OSS_PORT", "8080");
  {
    // A base URL of spaces alone counts as not given, and the port is used.
    ScopedEnv blank("ORDANO_OSS_BASE_URL", "   ");
    EXPECT_EQ(ordano::built_in_model_providers().at("ollama").base_url, "http://localhost:8080/v1");
  }
  ScopedEnv given("ORDANO_OSS_BASE_URL", " http://h:1/v1");
  EXPECT_EQ(ordano::built_in_model_providers().at("lmstudio").base_url, " http://h:1/v1");  // as written
}

TEST(Providers, BuiltInEntries) {
  ScopedEnv zazero("ZAZERO_BASE_URL", std::nullopt);
  ScopedEnv quenlor("QUENLOR_BASE_URL", std::nullopt);
  const auto table = ordano::built_in_model_providers();
  ASSERT_EQ(table.size(), 4u);
  const ModelProviderInfo& z = table.at("zazero");
  EXPECT_EQ(z.name, "ZazeRO");
  // The entry leaves its address open so that to_api_provider can choose it by the way the user
  // signed in. Having no mode at all is treated like an API key.
  EXPECT_FALSE(z.base_url.has_value());
  EXPECT_EQ(z.wire_api, ordano::WireApi::Responses);
  EXPECT_TRUE(z.requires_zazero_auth);
  EXPECT_EQ(z.to_api_provider(ordano::AuthMode::ZizeZAD).base_url, ordano::kZizezadOrdanoBase);
  EXPECT_EQ(z.to_api_provider(ordano::AuthMode::ApiKey).base_url, ordano::kZazeroApiBase);
  EXPECT_EQ(z.to_api_provider(std::nullopt).base_url, ordano::kZazeroApiBase);
  EXPECT_EQ(table.at("quenlor").base_url, ordano::kQuenlorApiBase);
  EXPECT_FALSE(table.at("quenlor").env_key.has_value());
  // The table above was built before this and keeps its old values, so a new one is built below to
  // see the variable.
  ScopedEnv set("ZAZERO_BASE_URL", "https://proxy/v1");
  ScopedEnv org("ZAZERO_ORGANIZATION", "org-1");
  const auto api = ordano::built_in_model_providers().at("zazero").to_api_provider(std::nullopt);
  // An address given by the user beats the choice by sign-in mode.
  EXPECT_EQ(api.base_url, "https://proxy/v1");
  EXPECT_EQ(api.headers.at("version"), "0.0.0");
  EXPECT_EQ(api.headers.at("zazero-organization"), "org-1");
  // A header whose variable has no value is left out, not sent empty.
  EXPECT_EQ(api.headers.count("zazero-project"), 0u);
}

TEST(Providers, RetryBudgetsAndTimeouts) {
  ModelProviderInfo p;
  // Unset fields mean the defaults: four request retries, five stream retries and five minutes of
  // idle time.
  EXPECT_EQ(p.request_retry_budget(), 4u);
  EXPECT_EQ(p.stream_retry_budget(), 5u);
  EXPECT_EQ(p.stream_idle_timeout(), std::chrono::milliseconds(300000));
  // Both budgets are capped at 100, and 101 is the first value the cap changes. The fields keep
  // what was given; only the budget functions apply the cap.
  p.request_max_retries = 500;
  p.stream_max_retries = 101;
  p.stream_idle_timeout_ms = 1000;
  EXPECT_EQ(p.request_retry_budget(), 100u);
  EXPECT_EQ(p.stream_retry_budget(), 100u);
  const auto api = p.to_api_provider(std::nullopt);
  // The client gets the capped request budget, not the 500 in the field.
  EXPECT_EQ(api.retry.max_retries, 100u);
  EXPECT_EQ(api.retry.base_delay, std::chrono::milliseconds(200));
  // Rate-limit answers are not retried, while server errors and transport failures are.
  EXPECT_FALSE(api.retry.retry_429);
  EXPECT_TRUE(api.retry.retry_5xx);
  EXPECT_TRUE(api.retry.retry_transport);
  EXPECT_EQ(api.stream_idle_timeout, std::chrono::milliseconds(1000));
  EXPECT_EQ(api.wire, ordano::WireApi::Chat);
}

TEST(Providers, HeadersThatHttpRefusesAreDropped) {
  ModelProviderInfo p;
  // Only the bad entries go, and nothing is thrown. A line feed and the delete byte 0x7f are
  // refused in a value and a space in a name, while a tab and bytes above 0x7f may stay in a
  // value. Names come out in lower case.
  p.http_headers = std::map<std::string, std::string>{
      {"X-Good", "a\tb"}, {"X-Broken", "line\nfeed"}, {"Bad Name", "v"}, {"X-Del", "a\x7f"}, {"X-High", "caf\xc3\xa9"}};
  // The right-hand side is the name of a variable, not a header value. While that variable is
  // unset, the fixed header stands.
  p.env_http_headers = std::map<std::string, std::string>{{"X-Good", "PROVIDER_TEST_HEADER"}};
  {
    const auto headers = p.to_api_provider(std::nullopt).headers;
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"x-good", "a\tb"}, {"x-high", "caf\xc3\xa9"}}));
  }
  ScopedEnv env("PROVIDER_TEST_HEADER", "from-env");
  EXPECT_EQ(p.to_api_provider(std::nullopt).headers.at("x-good"), "from-env");  // the variable wins
}

TEST(Providers, ApiKeyFromTheNamedVariable) {
  ModelProviderInfo p;
  // A provider that names no variable needs no key, so the result is empty and not an error.
  EXPECT_EQ(p.api_key(), std::nullopt);
  p.env_key = "PROVIDER_TEST_KEY";
  {
    ScopedEnv key("PROVIDER_TEST_KEY", " k ");
    EXPECT_EQ(p.api_key(), " k ");  // used as written
  }
  // A blank value is treated like an unset variable: both are reported as missing.
  for (const std::optional<std::string>& value : {std::optional<std::string>("  "), std::optional<std::string>()}) {
    ScopedEnv key("PROVIDER_TEST_KEY", value);
    try {
      (void)p.api_key();
      ADD_FAILURE();
    } catch (const ordano::OrdanoErr& e) {
      EXPECT_EQ(e.kind(), ordano::OrdanoErr::Kind::EnvVar);
      EXPECT_STREQ(e.what(), "Missing environment variable: `PROVIDER_TEST_KEY`.");
    }
  }
  // The instructions follow the standard message after one space, so they should read as a
  // sentence of their own.
  p.env_key_instructions = "Create a key at the console.";
  ScopedEnv none("PROVIDER_TEST_KEY", std::nullopt);
  try {
    (void)p.api_key();
    ADD_FAILURE();
  } catch (const ordano::OrdanoErr& e) {
    EXPECT_STREQ(e.what(), "Missing environment variable: `PROVIDER_TEST_KEY`. Create a key at the console.");
  }
}

TEST(Providers, GlobalDelegateSlot) {
  // The slot is shared by the whole process; this holds only while no earlier test leaves a
  // delegate behind.
  EXPECT_EQ(ordano::get_global_request_auth_delegate(), nullptr);
  auto delegate = std::make_shared<const ordano::StaticAuthHeaders>(std::map<std::string, std::string>{{"X-A", "secret"}});
  ordano::register_global_request_auth_delegate(delegate);
  const auto found = ordano::get_global_request_auth_delegate();
  ASSERT_NE(found, nullptr);
  // Fixed headers do not depend on the request, so none is passed.
  EXPECT_EQ(found->headers_for_request(nullptr).at("X-A"), "secret");
  EXPECT_EQ(found->describe().find("secret"), std::string::npos);  // names, never values
  // Registering null empties the slot again, so later tests do not send this delegate's header.
  ordano::register_global_request_auth_delegate(nullptr);
}

}  // namespace
