/*
 * Exercises how a configured MCP server is turned into an auth status, and which requests and log
 * lines that decision produces. The fixture pairs one fake server that publishes OAuth metadata
 * with one that does not, adds an in-memory keyring, and records log output. Tests build configs
 * against those servers, ask for one status or a whole map, then compare the result with the
 * request counts and the recorded lines. The counts show where a decision stopped: zero means it
 * was settled before any probe went out.
 */
#include "ordano/mcp/auth_status.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/log/log_setup.h"
#include "oauth_test_support.h"
#include "support/fake_http_server.h"

namespace ordano::mcp {
namespace {

using mcp_test::CredentialsHome;
using mcp_test::tokens_for;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

constexpr char kMetadata[] = R"({"authorization_endpoint":"https://a/authorize","token_endpoint":"https://a/token"})";

// `bearer` is the name of a variable, not a token. Left out, the status depends on stored tokens
// and then on the probe.
McpServerConfig http_server(const std::string& url, std::optional<std::string> bearer = std::nullopt) {
  McpServerConfig config;
  config.transport = McpStreamableHttpTransport{url, std::move(bearer), std::nullopt, std::nullopt};
  return config;
}

McpServerConfig stdio_server() {
  McpServerConfig config;
  config.transport = McpStdioTransport{"server", {}, std::nullopt, {}, std::nullopt};
  return config;
}

class AuthStatusTest : public ::testing::Test {
 protected:
  AuthStatusTest() {
    // Only the root path is routed. For a server at `/mcp` the two path-specific candidates miss
    // first, so a successful probe costs three requests.
    oauth_.route("GET", "/.well-known/oauth-authorization-server", FakeReply{.status = 200, .body = kMetadata});
    // Debug level is needed because a failed probe is reported only at debug; a higher threshold
    // would drop the line expected for `bad-url`.
    quenlor::log::setup({.default_level = quenlor::log::Level::debug,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level level, std::string_view line) {
                           std::lock_guard lock(mutex_);
                           // The prefix lets a plain text search check the level too. Any level
                           // other than warn is recorded as "D ".
                           lines_.push_back((level == quenlor::log::Level::warn ? "W " : "D ") + std::string(line));
                         }});
  }
  // The callback holds `this`, so logging is set up again while `mutex_` and `lines_` still exist;
  // members are destroyed only after this body has run.
  ~AuthStatusTest() override { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }

  bool logged(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  CredentialsHome home_;
  std::shared_ptr<MemoryKeyringStore> keyring_ = std::make_shared<MemoryKeyringStore>();
  FakeHttpServer oauth_;  // publishes OAuth metadata
  FakeHttpServer plain_;  // does not
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(AuthStatusTest, EachServerGetsItsStatusInTheFixedOrder) {
  // Name, URL, store mode and keyring all match the later lookup. "offers" uses the same URL
  // without saved tokens and must not pick these up.
  save_oauth_tokens("stored", tokens_for("stored", oauth_.url("/mcp")), OAuthCredentialsStoreMode::Auto, *keyring_);
  const std::map<std::string, McpServerConfig> servers = {
      {"local", stdio_server()},
      {"bearer", http_server(oauth_.url("/mcp"), "TOKEN_VARIABLE_THAT_IS_NOT_SET")},
      {"stored", http_server(oauth_.url("/mcp"))},
      {"offers", http_server(oauth_.url("/mcp"))},
      {"plain", http_server(plain_.url("/mcp"))},
      {"bad-url", http_server("::not a url")},
  };
  const auto statuses = compute_auth_status_values(servers, OAuthCredentialsStoreMode::Auto, nullptr, keyring_);
  // "bearer" counts as BearerToken although its variable is not set: naming one is enough.
  const std::map<std::string, McpAuthStatus> expected = {
      {"local", McpAuthStatus::Unsupported},  {"bearer", McpAuthStatus::BearerToken},
      {"stored", McpAuthStatus::OAuth},       {"offers", McpAuthStatus::NotLoggedIn},
      {"plain", McpAuthStatus::Unsupported},  {"bad-url", McpAuthStatus::Unsupported},
  };
  EXPECT_EQ(statuses, expected);
  // Only "offers" asked the OAuth server: the bearer and stored ones sent nothing.
  EXPECT_EQ(oauth_.request_count(), 3u);  // the two path candidates, then the root
  EXPECT_EQ(plain_.request_count(), 3u);
  EXPECT_TRUE(logged("D failed to detect OAuth support for MCP server `bad-url` at ::not a url: "));
  // A probe that fails on a bad URL is an ordinary "no", so it must not warn.
  EXPECT_FALSE(logged("W "));
  EXPECT_TRUE(compute_auth_status_values({}, OAuthCredentialsStoreMode::Auto, nullptr, keyring_).empty());
}

TEST_F(AuthStatusTest, UndecidableStatusesAreUnsupportedWithAWarning) {
  // A token store that cannot be read.
  std::ofstream(home_.file()) << "{broken";
  // File mode makes the lookup read the broken file instead of the keyring.
  EXPECT_EQ(auth_status_of("docs", http_server(oauth_.url("/mcp")), OAuthCredentialsStoreMode::File, nullptr, *keyring_),
            McpAuthStatus::Unsupported);
  EXPECT_TRUE(logged("W failed to determine auth status for MCP server `docs`: failed to parse credentials file at "));
  // Headers that cannot be built.
  std::filesystem::remove(home_.file());
  const DefaultHeadersBuilder failing = [](const McpStreamableHttpTransport&) -> OAuthHeaders {
    throw McpError("invalid HTTP header name `a b`");
  };
  EXPECT_EQ(auth_status_of("hdr", http_server(oauth_.url("/mcp")), OAuthCredentialsStoreMode::File, failing, *keyring_),
            McpAuthStatus::Unsupported);
  EXPECT_TRUE(logged("W failed to determine auth status for MCP server `hdr`: invalid HTTP header name `a b`"));
  // Both errors end the decision before the probe. Had it run, this server would have given
  // NotLoggedIn.
  EXPECT_EQ(oauth_.request_count(), 0u);
}

TEST_F(AuthStatusTest, TheProbeCarriesTheServersHeaders) {
  auto config = http_server(oauth_.url("/mcp"));
  std::get<McpStreamableHttpTransport>(config.transport).http_headers = std::map<std::string, std::string>{{"X-Team", "blue"}};
  const DefaultHeadersBuilder literal = [](const McpStreamableHttpTransport& http) {
    OAuthHeaders out;
    for (const auto& [name, value] : http.http_headers.value_or(std::map<std::string, std::string>{})) {
      out.emplace_back(name, value);
    }
    return out;
  };
  EXPECT_EQ(auth_status_of("docs", config, OAuthCredentialsStoreMode::File, literal, *keyring_),
            McpAuthStatus::NotLoggedIn);
  // NotLoggedIn above needs a metadata answer, so there are requests for this loop to check.
  for (const auto& request : oauth_.requests()) EXPECT_EQ(request.header("X-Team"), "blue");
}

TEST_F(AuthStatusTest, ASlowServerDelaysTheAnswerButNotTheOthersStatus) {
  FakeHttpServer slow;
  slow.route("GET", "/.well-known/oauth-authorization-server",
             FakeReply{.status = 200, .body = kMetadata, .delay = std::chrono::milliseconds(300)});
  const auto statuses = compute_auth_status_values(
      {{"slow", http_server(slow.url("/"))}, {"fast", http_server(plain_.url("/"))}}, OAuthCredentialsStoreMode::File,
      nullptr, keyring_);
  // This status can only come from the delayed reply, so the probe has to wait longer than 300 ms.
  EXPECT_EQ(statuses.at("slow"), McpAuthStatus::NotLoggedIn);
  EXPECT_EQ(statuses.at("fast"), McpAuthStatus::Unsupported);
}

}  // namespace
}  // namespace ordano::mcp
