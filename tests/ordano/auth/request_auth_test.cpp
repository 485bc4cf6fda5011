/*
 * Checks what happens when a request is answered 401, and which credentials a request carries.
 * Tests save a record to the file store, obtain an AuthManager for that home and call
 * handle_unauthorized, while a local server plays the token endpoint and counts refreshes. The
 * refreshed flag belongs to the caller and passes from one 401 to the next, which limits a request
 * to one refresh. The last test covers the choice between provider key and login, and the headers
 * built from it.
 */
#include "ordano/auth/request_auth.h"

#include <gtest/gtest.h>

#include "auth_test_support.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ordano {
namespace {

using namespace std::chrono;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

// The server must be declared before endpoint, whose value is the server's URL. The override sends
// refreshes to this local server, and no_key keeps a key in the surrounding environment out of the
// tests.
struct UnauthorizedFixture : ::testing::Test {
  test_support::TempFolder t;
  std::filesystem::path home = t.folder("home");
  FakeHttpServer server;
  test_support::ScopedEnv endpoint{"ORDANO_REFRESH_TOKEN_URL_OVERRIDE", server.url("/oauth/token")};
  test_support::ScopedEnv no_key{"ORDANO_API_KEY", std::nullopt};
  FileAuthStorage storage{home};

  UnauthorizedFixture() {
    // The reply holds an access token and nothing else. A test that needs another answer routes
    // the same path again.
    server.route("POST", "/oauth/token", FakeReply{.status = 200, .body = R"({"access_token":"at-new"})"});
  }
  std::shared_ptr<AuthManager> manager() { return AuthManager::shared(home, false, AuthCredentialsStoreMode::File); }
};

TEST_F(UnauthorizedFixture, ApiKeyModeFailsAtOnceWithoutARefresh) {
  AuthDotJson key;
  key.api_key = "sk";
  storage.save(key);
  const auto m = manager();
  bool refreshed = false;
  try {
    handle_unauthorized(401, refreshed, m, m->auth());
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.kind(), OrdanoErr::Kind::UnexpectedStatus);
    EXPECT_EQ(e.unexpected_response()->status, 401);
    EXPECT_EQ(e.unexpected_response()->body, "");
  }
  // An API key has nothing to refresh, so the 401 is reported without contacting the token
  // endpoint.
  EXPECT_EQ(server.request_count("/oauth/token"), 0u);
}

TEST_F(UnauthorizedFixture, LoginModeRefreshesOnceThenTheSecond401Stands) {
  // Dated now, the record gives no reason to refresh by age, so the request counted below comes
  // from the 401.
  storage.save(auth_test::login_record(time_point_cast<nanoseconds>(system_clock::now())));
  const auto m = manager();
  const auto used = m->auth();
  bool refreshed = false;
  handle_unauthorized(401, refreshed, m, used);
  EXPECT_TRUE(refreshed);
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
  EXPECT_EQ(m->auth()->get_token_data().access_token, "at-new") << "the resend carries the new token";
  try {
    // refreshed is still true from the first call, so this 401 is thrown to the caller and the
    // request count stays at one.
    handle_unauthorized(401, refreshed, m, m->auth());
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.kind(), OrdanoErr::Kind::UnexpectedStatus);
    EXPECT_EQ(e.unexpected_response()->status, 401);
  }
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
}

TEST_F(UnauthorizedFixture, ARefusedRefreshIsRefreshTokenFailed) {
  server.route("POST", "/oauth/token", FakeReply{.status = 401, .body = R"({"error":{"code":"refresh_token_reused"}})"});
  storage.save(auth_test::login_record(time_point_cast<nanoseconds>(system_clock::now())));
  const auto m = manager();
  bool refreshed = false;
  try {
    handle_unauthorized(401, refreshed, m, m->auth());
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.kind(), OrdanoErr::Kind::RefreshTokenFailed);
    // The refresh_token_reused code in the reply's body selects this reason.
    EXPECT_EQ(e.refresh_token_error()->reason, RefreshTokenFailedReason::Exhausted);
  }
  // The flag records a refresh that succeeded, so a refused one leaves it false.
  EXPECT_FALSE(refreshed);
}

TEST_F(UnauthorizedFixture, RequestCredentialsInOrder) {
  storage.save(auth_test::login_record(time_point_cast<nanoseconds>(system_clock::now())));
  const auto login = manager()->auth();
  ModelProviderInfo provider;
  // The provider names no env_key, so the login's access token and account are used.
  CoreAuthProvider from_login = auth_provider_from_auth(login, provider);
  EXPECT_EQ(from_login.token, "at-old");
  EXPECT_EQ(from_login.account, "acct-1");

  test_support::ScopedEnv key("TEST_PROVIDER_KEY", "pk");
  provider.env_key = "TEST_PROVIDER_KEY";
  // A provider key takes precedence over the login, and the login's account is not sent with it.
  const CoreAuthProvider from_key = auth_provider_from_auth(login, provider);
  EXPECT_EQ(from_key.token, "pk");
  api::Request request;
  add_auth_headers(from_key, request);
  EXPECT_EQ(request.headers, (api::HeaderList{{"authorization", "Bearer pk"}})) << "no account header with a provider key";

  api::Request delegated;
  delegated.headers = {{"Authorization", "Bearer mine"}};
  // The caller's own Authorization header is kept, though its capitals differ from the name the
  // code writes; the account header is still added.
  add_auth_headers(from_login, delegated);
  EXPECT_EQ(*api::find_header(delegated.headers, "authorization"), "Bearer mine");
  EXPECT_EQ(*api::find_header(delegated.headers, "ZizeZAD-Account-ID"), "acct-1");

  const auto keyless = OrdanoAuth::from_api_key_with_client("", api::OrdanoHttpClient::build());
  api::Request empty;
  add_auth_headers(auth_provider_from_auth(keyless, ModelProviderInfo{}), empty);
  // An empty key still yields a header, with nothing after "Bearer ".
  EXPECT_EQ(*api::find_header(empty.headers, "authorization"), "Bearer ");
  api::Request bad;
  add_auth_headers(CoreAuthProvider{"a\nb", std::nullopt}, bad);
  EXPECT_TRUE(bad.headers.empty()) << "a token no header can carry is dropped";

  provider.env_key.reset();
  // Hides the value set by key above until the end of the test; the two scopes unwind in reverse
  // order.
  test_support::ScopedEnv missing("TEST_PROVIDER_KEY", std::nullopt);
  provider.env_key = "TEST_PROVIDER_KEY";
  // A provider that names an unset variable is an error; the login is not used in its place.
  EXPECT_THROW(auth_provider_from_auth(login, provider), OrdanoErr);
}

}  // namespace
}  // namespace ordano
