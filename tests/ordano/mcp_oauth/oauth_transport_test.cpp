/*
 * Runs OAuth token sources against HTTP servers on this machine, from metadata discovery through
 * refresh to the saving of new tokens. A source is built from stored tokens; asking it for the
 * access token refreshes a due set first, and the persist calls bring the store in line with what
 * the manager holds. The fake authorization server records its requests, so the number of token
 * posts tells whether a refresh took place. A failed refresh is logged and not thrown, so those
 * tests capture warnings, while a failed set-up throws.
 */
#include "ordano/mcp/oauth_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/log/log_setup.h"
#include "oauth_test_support.h"
#include "support/fake_http_server.h"

namespace ordano::mcp {
namespace {

using mcp_test::CredentialsHome;
using mcp_test::tokens_for;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;

// Warnings as the log writes them, for the test's lifetime.
class WarningLines {
 public:
  // The log callback keeps a pointer to this object, so the object must outlive the logging that
  // goes to it. The lock is there because lines may be logged from several threads.
  WarningLines() {
    quenlor::log::setup({.default_level = quenlor::log::Level::warn,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) {
                           std::lock_guard lock(mutex_);
                           lines_.emplace_back(line);
                         }});
  }
  // Sets up logging again without the callback, before the members it writes to are destroyed.
  ~WarningLines() { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }
  // Counts the lines that contain the text, not the occurrences within a line.
  std::size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A tool server on 127.0.0.1 whose protected-resource metadata names
// itself as the authorization server, with a token endpoint.
class FakeAuthorizationServer {
 public:
  // An empty argument means this server's own /token. A test passes another address to have the
  // metadata point away from this machine.
  explicit FakeAuthorizationServer(std::string token_endpoint = "") {
    server.route("GET", "/.well-known/oauth-protected-resource/mcp",
                 FakeReply{.status = 200, .body = R"({"authorization_servers":[")" + server.url("/") + R"("]})"});
    const std::string endpoint = token_endpoint.empty() ? server.url("/token") : token_endpoint;
    // Served at the root only, because the resource metadata above names the root URL as the
    // authorization server.
    server.route("GET", "/.well-known/oauth-authorization-server",
                 FakeReply{.status = 200,
                           .body = R"({"issuer":"x","authorization_endpoint":")" + server.url("/authorize") +
                                   R"(","token_endpoint":")" + endpoint + R"("})",
                           .content_type = "application/json"});
    // The default answer carries no refresh token, so a client has to keep the one it already has.
    answer_with(FakeReply{.status = 200,
                          .body = R"({"access_token":"at-2","token_type":"Bearer","expires_in":3600})",
                          .content_type = "application/json"});
  }
  // Sets the answer for later refreshes, so a test can change it after the source has been built.
  void answer_with(FakeReply reply) { server.route("POST", "/token", reply); }
  std::string url() const { return server.url("/mcp"); }
  // Discovery uses GET, so the POST requests are the refreshes.
  std::vector<RecordedRequest> token_posts() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  FakeHttpServer server;
};

class OAuthTokenSourceTest : public ::testing::Test {
 protected:
  // Stored tokens of "docs" at the fake, expiring `ms_from_now` from now.
  StoredOAuthTokens store_tokens(std::int64_t ms_from_now) {
    auto tokens = tokens_for("docs", fake_.url(), "at-1", now_millis() + ms_from_now);
    save_oauth_tokens("docs", tokens, OAuthCredentialsStoreMode::File, *keyring_);
    return tokens;
  }
  // Needs stored tokens, so a test calls store_tokens first; with nothing stored the result is
  // null. Discovery runs on each call, against the fake.
  std::shared_ptr<OAuthTokenSource> source(const OAuthHeaders& headers = {}) {
    return oauth_token_source_for("docs", fake_.url(), OAuthCredentialsStoreMode::File, headers, keyring_);
  }

  CredentialsHome home_;
  std::shared_ptr<MemoryKeyringStore> keyring_ = std::make_shared<MemoryKeyringStore>();
  FakeAuthorizationServer fake_;
};

TEST_F(OAuthTokenSourceTest, DueTokensAreRefreshedWithAFormPostAndSavedAtOnce) {
  // With 10 seconds left the set is inside the 30-second margin, so it is due.
  store_tokens(10'000);
  const auto tokens = source({{"X-Team", "blue"}});
  ASSERT_NE(tokens, nullptr);
  // No token has been asked for yet, so these are the discovery requests alone; they must already
  // carry the protocol version and the caller's headers.
  for (const auto& request : fake_.server.requests()) {
    EXPECT_EQ(request.header("MCP-Protocol-Version"), "2024-11-05") << request.path;
    EXPECT_EQ(request.header("X-Team"), "blue") << request.path;  // the same origin
  }
  EXPECT_EQ(tokens->access_token(), "at-2");
  const auto posts = fake_.token_posts();
  ASSERT_EQ(posts.size(), 1u);
  // The client id travels in the form itself, and the order of the fields is compared as well.
  EXPECT_EQ(posts[0].body, "grant_type=refresh_token&refresh_token=rt-1&client_id=client-1");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");

  const auto saved = load_oauth_tokens_from_file("docs", fake_.url());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->token_response.access_token, "at-2");
  EXPECT_EQ(saved->token_response.refresh_token, "rt-1");  // none in the answer: the old one stands
  ASSERT_TRUE(saved->expires_at.has_value());
  // The answer gave 3,600 seconds. The bound is 100 seconds lower because the clock has moved on
  // since the expiry was computed.
  EXPECT_GT(*saved->expires_at, now_millis() + 3'500'000);
  // Now fresh: no second refresh.
  EXPECT_EQ(tokens->access_token(), "at-2");
  EXPECT_EQ(fake_.token_posts().size(), 1u);
}

TEST_F(OAuthTokenSourceTest, TokensNotDueAreSentAsTheyAreAndNotRewritten) {
  // One second above the margin: not due yet, and still not due if the test takes a moment to get
  // to its checks.
  store_tokens(31'000);
  const auto tokens = source();
  // Taken after the source was built, so the comparison covers the token call and the persist
  // call.
  const std::string before = fallback_file_json(*read_fallback_file());
  EXPECT_EQ(tokens->access_token(), "at-1");
  tokens->persist_if_needed();
  EXPECT_TRUE(fake_.token_posts().empty());
  EXPECT_EQ(fallback_file_json(*read_fallback_file()), before);
  // At the margin itself a refresh is due.
  OAuthPersistor due("docs", fake_.url(), tokens->manager(), OAuthCredentialsStoreMode::File,
                     tokens_for("docs", fake_.url(), "at-1", now_millis() + 30'000), keyring_);
  // This persistor shares the source's manager but starts from a set with at most 30,000 ms left,
  // which counts as due.
  due.refresh_if_needed();
  EXPECT_EQ(fake_.token_posts().size(), 1u);
}

TEST_F(OAuthTokenSourceTest, AFailedRefreshNeverFailsTheRequest) {
  WarningLines warnings;
  store_tokens(0);
  const auto tokens = source();
  // Replaced only after the source exists; discovery has already succeeded, so the failure lies in
  // the refresh alone.
  fake_.answer_with(FakeReply{.status = 400,
                              .body = R"({"error":"invalid_grant","error_description":"refresh token expired"})",
                              .content_type = "application/json"});
  // The old token is still handed out: the refresh failed, but the request goes ahead with what
  // there is.
  EXPECT_EQ(tokens->access_token(), "at-1");
  EXPECT_EQ(warnings.count("failed to refresh OAuth tokens: failed to refresh OAuth tokens for server docs: token "
                           "endpoint refused the refresh: invalid_grant: refresh token expired"),
            1u);
  // The set is still due, so the next call tries again. This body is not an OAuth error, so the
  // warning gives the status instead.
  fake_.answer_with(FakeReply{.status = 502, .body = "bad gateway"});
  EXPECT_EQ(tokens->access_token(), "at-1");
  EXPECT_EQ(warnings.count("failed with status 502"), 1u);
  // A failed refresh must leave the stored set as it was.
  EXPECT_EQ(load_oauth_tokens_from_file("docs", fake_.url())->token_response.access_token, "at-1");
}

// Two processes signed in to one server hold the same tokens. The first to
// find them due refreshes; the server rotates the refresh token, so the
// second must take the stored set rather than spend the old refresh token.
TEST_F(OAuthTokenSourceTest, TokensAnotherProcessRefreshedAreTakenFromTheStore) {
  WarningLines warnings;
  // Owned by the handler through its capture, so the flag lives as long as the route does.
  auto spent = std::make_shared<std::atomic<bool>>(false);
  fake_.server.route("POST", "/token", [spent](const RecordedRequest& request) {
    // Accepts rt-1 exactly once. exchange returns the earlier value, false for the first request
    // and true afterwards, so a second use is refused as a rotating server would. The "&" in the
    // pattern keeps a longer token that begins with rt-1 from matching.
    if (request.body.find("refresh_token=rt-1&") == std::string::npos || spent->exchange(true)) {
      return FakeReply{.status = 400, .body = R"({"error":"invalid_grant"})", .content_type = "application/json"};
    }
    return FakeReply{
        .status = 200,
        .body = R"({"access_token":"at-2","token_type":"Bearer","expires_in":3600,"refresh_token":"rt-2"})",
        .content_type = "application/json"};
  });
  store_tokens(0);
  // Both sources are built before either refreshes, so both start with at-1 and rt-1, as two
  // processes would.
  const auto first = source();
  const auto second = source();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->access_token(), "at-2");
  // This source's own set is due too, but the store already holds a newer one. It takes that set
  // without a post, which the count of one below confirms.
  EXPECT_EQ(second->access_token(), "at-2");
  EXPECT_EQ(fake_.token_posts().size(), 1u);
  EXPECT_EQ(warnings.count("failed to refresh OAuth tokens"), 0u);
  // The manager must take over the whole set. With the new access token alone, its next refresh
  // would send the spent rt-1.
  EXPECT_EQ(second->manager()->credentials().token_response->refresh_token, "rt-2");
  // Persisting now must not write the set this source started with over the newer one.
  second->persist_if_needed();
  EXPECT_EQ(load_oauth_tokens_from_file("docs", fake_.url())->token_response.refresh_token, "rt-2");
}

TEST_F(OAuthTokenSourceTest, RefreshEndsWithinTheRequestTimeOut) {
  WarningLines warnings;
  const auto stored = store_tokens(0);
  fake_.answer_with(FakeReply{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(5'000)});
  // Built directly, because this function accepts a time-out, here 300 ms against an answer held
  // back for 5,000 ms.
  const auto tokens = create_oauth_token_source("docs", fake_.url(), stored, OAuthCredentialsStoreMode::File, {},
                                                keyring_, std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(tokens->access_token(), "at-1");
  // The bound lies well above the time-out, to allow for a slow machine, yet below the server's
  // delay, so waiting for the answer would still fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4'000));
  EXPECT_EQ(warnings.count("timed out"), 1u);
  fake_.server.stop();
}

// Tokens are bearer secrets: whoever reads one can use it. Both the tool server and the token
// endpoint are therefore checked before anything is sent.
TEST(OAuthTokenSourceSafety, TokensGoOnlyToHttpsOrLoopback) {
  CredentialsHome home;
  auto keyring = std::make_shared<MemoryKeyringStore>();
  // A server on a plain-http address elsewhere: refused before anything is sent.
  const std::string plain = "http://192.0.2.1/mcp";
  save_oauth_tokens("docs", tokens_for("docs", plain), OAuthCredentialsStoreMode::File, *keyring);
  try {
    oauth_token_source_for("docs", plain, OAuthCredentialsStoreMode::File, {}, keyring);
    ADD_FAILURE() << "no error";
  } catch (const McpError& error) {
    EXPECT_EQ(error.chain(), "refusing to send OAuth tokens to http://192.0.2.1/mcp: tokens go only to https or "
                             "loopback addresses");
  }
  EXPECT_TRUE(may_receive_tokens("https://example.com/mcp"));
  EXPECT_TRUE(may_receive_tokens("http://localhost:9/x"));
  EXPECT_TRUE(may_receive_tokens("http://[::1]:9/x"));
  // The host only begins like a loopback address. A check by prefix would accept it, so the whole
  // host has to be compared.
  EXPECT_FALSE(may_receive_tokens("http://127.0.0.1.example.com/x"));
  // A loopback host is not enough; the scheme must be http or https as well.
  EXPECT_FALSE(may_receive_tokens("ftp://127.0.0.1/x"));

  // A token endpoint on a plain-http address elsewhere: the refresh token never leaves.
  WarningLines warnings;
  // The tool server itself is on loopback and passes the first check. Only the token endpoint in
  // its metadata points elsewhere.
  FakeAuthorizationServer fake("http://192.0.2.1/token");
  save_oauth_tokens("docs", tokens_for("docs", fake.url(), "at-1", now_millis()), OAuthCredentialsStoreMode::File,
                    *keyring);
  // Building the source succeeds; the endpoint is refused when the due refresh wants to use it, so
  // the refusal shows up as a warning and not as an exception.
  const auto tokens = oauth_token_source_for("docs", fake.url(), OAuthCredentialsStoreMode::File, {}, keyring);
  EXPECT_EQ(tokens->access_token(), "at-1");
  EXPECT_EQ(warnings.count("refusing to send the refresh token to http://192.0.2.1/token"), 1u);
}

// The token endpoint is read from the authorization server's metadata, so
// that document must come over https or from this machine: one read in the
// clear (named so by the resource, or reached by a redirect) could send the
// refresh token anywhere. An environment proxy on 127.0.0.1 stands in for
// the network and would serve such a document.
TEST(OAuthTokenSourceSafety, MetadataReadInTheClearIsRefused) {
  // The .test domain is reserved and has no public hosts, so a request for this name could be
  // answered only through the proxy below.
  const std::string elsewhere = "http://auth.example.test";
  FakeHttpServer proxy;
  FakeHttpServer resource;
  proxy.route("GET", elsewhere + "/.well-known/oauth-authorization-server",
              FakeReply{.status = 200,
                        .body = R"({"authorization_endpoint":")" + resource.url("/authorize") +
                                R"(","token_endpoint":")" + resource.url("/token") + R"("})",
                        .content_type = "application/json"});
  // Makes the proxy count requests that would leave the machine. Those to the resource on loopback
  // must go direct, or the count of zero below could not hold.
  test_support::ScopedEnv via_proxy("http_proxy", proxy.base_url());
  struct Case {
    const char* what;
    FakeReply resource_metadata;
  };
  const Case cases[] = {
      {"named by the resource",
       FakeReply{.status = 200, .body = R"({"authorization_servers":[")" + elsewhere + R"("]})"}},
      {"reached by a redirect",
       FakeReply{.status = 302, .headers = {{"Location", elsewhere + "/.well-known/oauth-authorization-server"}}}},
  };
  for (const Case& c : cases) {
    CredentialsHome home;
    auto keyring = std::make_shared<MemoryKeyringStore>();
    resource.route("GET", "/.well-known/oauth-protected-resource/mcp", c.resource_metadata);
    // The same answer on both paths. The first case's body has no token endpoint, so the resource
    // cannot serve as a substitute authorization server and hide the refusal.
    resource.route("GET", "/.well-known/oauth-authorization-server/mcp", c.resource_metadata);
    save_oauth_tokens("docs", tokens_for("docs", resource.url("/mcp")), OAuthCredentialsStoreMode::File, *keyring);
    EXPECT_THROW(oauth_token_source_for("docs", resource.url("/mcp"), OAuthCredentialsStoreMode::File, {}, keyring),
                 McpError)
        << c.what;
    // An exception alone would not be enough, since it could come after the document was fetched.
    // Zero requests show that the address was refused before it was contacted.
    EXPECT_EQ(proxy.request_count(), 0u) << c.what;
  }
}

TEST(OAuthTokenSourceSetUp, NothingStoredNoSourceAndNoMetadataAnError) {
  CredentialsHome home;
  auto keyring = std::make_shared<MemoryKeyringStore>();
  FakeHttpServer bare;
  // Without stored tokens there is nothing to send, so the result is null and discovery is not
  // even started.
  EXPECT_EQ(oauth_token_source_for("docs", bare.url("/mcp"), OAuthCredentialsStoreMode::Auto, {}, keyring), nullptr);
  EXPECT_EQ(bare.request_count(), 0u);

  save_oauth_tokens("docs", tokens_for("docs", bare.url("/mcp")), OAuthCredentialsStoreMode::Keyring, *keyring);
  try {
    // Now there are tokens, but this server has no routes, so every discovery attempt fails and
    // set-up ends in an error that names the server.
    oauth_token_source_for("docs", bare.url("/mcp"), OAuthCredentialsStoreMode::Auto, {}, keyring);
    ADD_FAILURE() << "no error";
  } catch (const McpError& error) {
    EXPECT_EQ(error.message(), "no OAuth authorization server metadata found for " + bare.url("/mcp"));
  }
  // Protected-resource metadata at the root, then the server's own discovery paths.
  std::vector<std::string> paths;
  for (const auto& r : bare.requests()) paths.push_back(r.path);
  // The order is part of the check. For a server at /mcp the well-known part is tried in front of
  // the path, then behind it, then at the root without the path.
  EXPECT_EQ(paths, (std::vector<std::string>{"/.well-known/oauth-protected-resource/mcp",
                                             "/.well-known/oauth-protected-resource",
                                             "/.well-known/oauth-authorization-server/mcp",
                                             "/mcp/.well-known/oauth-authorization-server",
                                             "/.well-known/oauth-authorization-server"}));

  WarningLines warnings;
  keyring->fail_with("no secret service");
  // A keychain that cannot be read is treated like one without tokens: the result is null, and a
  // warning carries the reason.
  EXPECT_EQ(oauth_token_source_for("docs", bare.url("/mcp"), OAuthCredentialsStoreMode::Keyring, {}, keyring), nullptr);
  EXPECT_EQ(warnings.count("failed to read tokens for server `docs`: failed to read OAuth tokens from keyring"), 1u);
}

class OAuthPersistorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written straight into the keychain, so the stored entry equals initial_ and the persistor
    // begins with nothing to save.
    keyring_->save(kMcpKeyringService, compute_store_key("docs", fake_.url()), stored_oauth_tokens_json(initial_));
    source_ = create_oauth_token_source("docs", fake_.url(), initial_, OAuthCredentialsStoreMode::Keyring, {}, keyring_);
  }

  CredentialsHome home_;
  std::shared_ptr<MemoryKeyringStore> keyring_ = std::make_shared<MemoryKeyringStore>();
  FakeAuthorizationServer fake_;
  // Uses fake_ in its initializer, so it must be declared after it. With an hour left the set is
  // not due, and a test brings about changes on purpose.
  StoredOAuthTokens initial_ = tokens_for("docs", fake_.url(), "at-1", now_millis() + 3'600'000);
  std::shared_ptr<OAuthTokenSource> source_;
};

TEST_F(OAuthPersistorTest, AFailedSaveIsTriedAgainByTheNextPersist) {
  source_->persist_if_needed();  // unchanged right after set-up: nothing written
  EXPECT_EQ(source_->persistor().last_persisted(), initial_);
  // Refreshes the manager directly. The new tokens are then in memory only, which is the state a
  // later persist has to save.
  source_->manager()->refresh();
  keyring_->fail_with("locked");
  // Called on the persistor itself, this throws; the same call on the source logs a warning
  // instead, as the next test shows.
  EXPECT_THROW(source_->persistor().persist_if_needed(), McpError);
  // The record of what was saved moves only when a save succeeds. Moving it earlier would make the
  // next persist see no difference, and the new tokens would be lost.
  EXPECT_EQ(source_->persistor().last_persisted(), initial_);
  keyring_->fail_with(std::nullopt);
  source_->persistor().persist_if_needed();
  EXPECT_EQ(source_->persistor().last_persisted()->token_response.access_token, "at-2");
  EXPECT_EQ(load_oauth_tokens("docs", fake_.url(), OAuthCredentialsStoreMode::Keyring, *keyring_)
                ->token_response.access_token,
            "at-2");
}

TEST_F(OAuthPersistorTest, TokensTheManagerLostAreDeletedOnce) {
  WarningLines warnings;
  source_->manager()->clear_token_response();
  keyring_->fail_with("locked");
  // The first call tries the removal, logs the failure and still forgets the saved set. The second
  // then finds nothing to remove, hence one warning for two calls.
  source_->persist_if_needed();
  source_->persist_if_needed();
  EXPECT_EQ(warnings.count("failed to remove OAuth tokens for server docs: failed to delete OAuth tokens from keyring"),
            1u);
  EXPECT_FALSE(source_->persistor().last_persisted().has_value());
  // No tokens gives no value, not an empty token.
  EXPECT_FALSE(source_->access_token().has_value());
}

TEST_F(OAuthPersistorTest, ConcurrentRequestsShareOneTokenSet) {
  // Expiring right now makes the set due for the first requests. The source from SetUp was built
  // with an hour left, so it has to be replaced.
  initial_.expires_at = now_millis();
  source_ = create_oauth_token_source("docs", fake_.url(), initial_, OAuthCredentialsStoreMode::Keyring, {}, keyring_);
  std::atomic<int> with_token{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (source_->access_token()) ++with_token;
        source_->persist_if_needed();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 20 rounds each: every one of the 80 requests must get a token, also while
  // another thread is refreshing.
  EXPECT_EQ(with_token.load(), 80);
  EXPECT_GE(fake_.token_posts().size(), 1u);
  EXPECT_LE(fake_.token_posts().size(), 4u);  // due only until the first new set was saved
  // The fake gives the same at-2 for each refresh, so this holds whichever thread saved last.
  EXPECT_EQ(load_oauth_tokens("docs", fake_.url(), OAuthCredentialsStoreMode::Keyring, *keyring_)
                ->token_response.access_token,
            "at-2");
}

}  // namespace
}  // namespace ordano::mcp
