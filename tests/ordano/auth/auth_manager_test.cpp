#include "ordano/auth/auth_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "auth_test_support.h"
#include "common/process/file_lock.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace ordano {
namespace {

using namespace std::chrono;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

AuthTime utc(system_clock::time_point t) { return time_point_cast<nanoseconds>(t); }

struct RefreshFixture : ::testing::Test {
  test_support::TempFolder t;
  std::filesystem::path home = t.folder("home");
  FakeHttpServer server;
  test_support::ScopedEnv endpoint{"ORDANO_REFRESH_TOKEN_URL_OVERRIDE", server.url("/oauth/token")};
  test_support::ScopedEnv no_key{"ORDANO_API_KEY", std::nullopt};
  std::shared_ptr<const AuthStorageBackend> storage = std::make_shared<FileAuthStorage>(home);

  void answer(int status, std::string body) {
    server.route("POST", "/oauth/token", FakeReply{.status = status, .body = std::move(body), .content_type = "application/json"});
  }
  void answer_new_tokens() {
    answer(200, R"({"access_token":"at-new","refresh_token":"rt-new","id_token":")" + auth_test::id_token("new@x.y") + "\"}");
  }
  OrdanoAuth login(AuthTime last_refresh) {
    storage->save(auth_test::login_record(last_refresh));
    return OrdanoAuth::from_tokens(storage, storage->load(), api::OrdanoHttpClient::build());
  }
  std::string refusal(int status, std::string body) {
    answer(status, std::move(body));
    try {
      try_refresh_token("rt", api::OrdanoHttpClient::build());
    } catch (const RefreshTokenError& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(RefreshFixture, RequestBodyIsTheRefreshGrant) {
  answer_new_tokens();
  const RefreshResponse r = try_refresh_token("rt", api::OrdanoHttpClient::build());
  EXPECT_EQ(r.access_token, "at-new");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.body, R"({"client_id":")" + std::string(kOAuthClientId) +
                           R"(","grant_type":"refresh_token","refresh_token":"rt","scope":"openid profile email"})");
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(RefreshFixture, RefusalsAreClassified) {
  EXPECT_EQ(refusal(401, R"({"error":{"code":"REFRESH_TOKEN_EXPIRED"}})"),
            "Your access token could not be refreshed because your refresh token has expired. Please log out and sign in again.");
  EXPECT_EQ(refusal(401, R"({"error":"refresh_token_reused"})"),
            "Your access token could not be refreshed because your refresh token was already used. Please log out and sign in again.");
  EXPECT_EQ(refusal(401, R"({"code":"refresh_token_invalidated"})"),
            "Your access token could not be refreshed because your refresh token was revoked. Please log out and sign in again.");
  EXPECT_EQ(refusal(401, "<html>"), "Your access token could not be refreshed. Please log out and sign in again.");
  EXPECT_EQ(refusal(500, R"({"error":{"message":"boom"}})"), "Failed to refresh token: 500 Internal Server Error: boom");
  EXPECT_EQ(refusal(502, "gateway"), "Failed to refresh token: 502 Bad Gateway: gateway");
  EXPECT_EQ(refusal(500, ""), "Failed to refresh token: 500 Internal Server Error: Unknown error");
}

TEST_F(RefreshFixture, ARedirectIsNotFollowedWithTheRefreshToken) {
  server.route("POST", "/oauth/token",
               FakeReply{.status = 307, .headers = {{"Location", server.url("/elsewhere")}}, .body = "moved"});
  server.route("POST", "/elsewhere", FakeReply{.status = 200, .body = R"({"access_token":"x"})"});
  storage->save(auth_test::login_record(utc(system_clock::now())));
  const auto manager = AuthManager::shared(home, false, AuthCredentialsStoreMode::File);
  try {
    manager->refresh_token();
    FAIL();
  } catch (const RefreshTokenError& e) {
    EXPECT_STREQ(e.what(), "Failed to refresh token: 307 Temporary Redirect: moved");
  }
  EXPECT_EQ(server.request_count("/elsewhere"), 0u);
}

TEST_F(RefreshFixture, EndpointOverrideMustBeHttpsOrLoopback) {
  for (const char* ok : {"https://auth.example.com/oauth/token", "http://127.0.0.1:9/t", "http://localhost/t", "http://[::1]:8/t"}) {
    test_support::ScopedEnv e("ORDANO_REFRESH_TOKEN_URL_OVERRIDE", ok);
    EXPECT_EQ(refresh_token_endpoint(), ok);
  }
  for (const char* bad : {"http://evil.example.com/t", "http://127.0.0.1.evil.com/t", "http://user@localhost/t", "ftp://x/t"}) {
    test_support::ScopedEnv e("ORDANO_REFRESH_TOKEN_URL_OVERRIDE", bad);
    try {
      refresh_token_endpoint();
      ADD_FAILURE() << bad;
    } catch (const OrdanoErr& err) {
      EXPECT_EQ(err.display(), std::string("refusing refresh token endpoint ") + bad + ": not https or loopback");
    }
  }
  test_support::ScopedEnv unset("ORDANO_REFRESH_TOKEN_URL_OVERRIDE", std::nullopt);
  EXPECT_EQ(refresh_token_endpoint(), kRefreshTokenEndpoint);
}

TEST_F(RefreshFixture, TokensExactlyEightDaysOldAreNotRefreshedOneSecondOlderAre) {
  answer_new_tokens();
  const auto now = system_clock::now();
  EXPECT_EQ(login(utc(now - kTokenRefreshInterval)).get_token_data(now).access_token, "at-old");
  EXPECT_EQ(server.request_count("/oauth/token"), 0u);
  const OrdanoAuth stale = login(utc(now - kTokenRefreshInterval - seconds(1)));
  EXPECT_EQ(stale.get_token_data(now).access_token, "at-new");
  EXPECT_EQ(server.request_count("/oauth/token"), 1u);
  EXPECT_EQ(stale.get_current_auth_json()->tokens->access_token, "at-new") << "the shared cell sees the refresh";
  const auto stored = storage->load().value();
  EXPECT_EQ(stored.tokens->refresh_token, "rt-new");
  EXPECT_EQ(stored.tokens->account_id, "acct-1") << "the account id is kept";
  EXPECT_EQ(stored.tokens->id_token.email, "new@x.y");
}

TEST_F(RefreshFixture, MissingTokenDataAndABadNewIdToken) {
  const OrdanoAuth empty = OrdanoAuth::from_tokens(storage, AuthDotJson{}, api::OrdanoHttpClient::build());
  try {
    empty.get_token_data();
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.display(), "Token data is not available.");
  }
  answer(200, R"({"id_token":"only.two"})");
  const OrdanoAuth stale = login(utc(system_clock::now() - hours(24 * 9)));
  try {
    stale.get_token_data();
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.display(), "invalid ID token format");
  }
  EXPECT_EQ(storage->load()->tokens->access_token, "at-old") << "nothing written";
}

TEST_F(RefreshFixture, UpdateTokensWaitsForTheHomesRefreshLock) {
  storage->save(auth_test::login_record(utc(system_clock::now())));
  auto held = quenlor::process::FileLock::acquire(home / "auth.json.lock", quenlor::process::FileLock::Mode::Exclusive);
  auto update = std::async(std::launch::async, [&] { return update_tokens(*storage, std::nullopt, "at-2", std::nullopt); });
  EXPECT_EQ(update.wait_for(milliseconds(200)), std::future_status::timeout) << "a second refresh must wait its turn";
  { auto release = std::move(held); }
  EXPECT_EQ(update.get().tokens->access_token, "at-2");
}

TEST_F(RefreshFixture, EveryRefreshIsBoundedByItsTimeOut) {
  server.route("POST", "/oauth/token", FakeReply{.status = 200, .body = R"({"access_token":"late"})", .delay = seconds(5)});
  const OrdanoAuth stale = login(utc(system_clock::now() - hours(24 * 9)));
  OrdanoAuth bounded = stale;
  bounded.set_refresh_timeout(milliseconds(150));
  try {
    bounded.get_token_data();
    FAIL();
  } catch (const OrdanoErr& e) {
    EXPECT_EQ(e.display(), "timed out while refreshing ZazeRO API key");
  }
  const auto manager = AuthManager::shared(home, false, AuthCredentialsStoreMode::File);
  manager->set_refresh_timeout(milliseconds(150));
  try {
    manager->refresh_token();
    FAIL();
  } catch (const RefreshTokenError& e) {
    EXPECT_FALSE(e.is_rejected());
    EXPECT_STREQ(e.what(), "timed out while refreshing ZazeRO API key") << "the forced refresh of a 401 too";
  }
  EXPECT_EQ(storage->load()->tokens->access_token, "at-old");
  server.stop();
}

TEST_F(RefreshFixture, TheBoundCoversTheWaitForAnotherRefresh) {
  answer_new_tokens();
  storage->save(auth_test::login_record(utc(system_clock::now())));
  auto held = quenlor::process::FileLock::acquire(home / "auth.json.lock", quenlor::process::FileLock::Mode::Exclusive);
  OrdanoAuth auth = OrdanoAuth::from_tokens(storage, storage->load(), api::OrdanoHttpClient::build());
  auth.set_refresh_timeout(milliseconds(150));
  try {
    auth.refresh_token();
    FAIL();
  } catch (const RefreshTokenError& e) {
    EXPECT_STREQ(e.what(), "timed out while refreshing ZazeRO API key");
  }
  EXPECT_EQ(server.request_count("/oauth/token"), 0u);
}

TEST_F(RefreshFixture, TwoHoldersRefreshingAtOnceMakeOneExchange) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  server.route("POST", "/oauth/token", [calls](const quenlor::testing::RecordedRequest&) {
    const int n = ++*calls;
    return FakeReply{.status = 200,
                     .body = R"({"access_token":"at-)" + std::to_string(n) + R"(","refresh_token":"rt-)" + std::to_string(n) + "\"}",
                     .content_type = "application/json",
                     .delay = milliseconds(300)};
  });
  storage->save(auth_test::login_record(utc(system_clock::now() - hours(24 * 9))));
  // Each as another process would hold it: its own copy of the record.
  const OrdanoAuth first = OrdanoAuth::from_tokens(storage, storage->load(), api::OrdanoHttpClient::build());
  const OrdanoAuth second = OrdanoAuth::from_tokens(storage, storage->load(), api::OrdanoHttpClient::build());
  auto a = std::async(std::launch::async, [&] { return first.refresh_token(); });
  auto b = std::async(std::launch::async, [&] { return second.get_token_data().access_token; });
  EXPECT_EQ(a.get(), "at-1");
  EXPECT_EQ(b.get(), "at-1") << "the second takes the tokens the first stored";
  EXPECT_EQ(calls->load(), 1) << "a refresh token is spent once";
  EXPECT_EQ(storage->load()->tokens->refresh_token, "rt-1");
  EXPECT_EQ(second.get_current_auth_json()->tokens->access_token, "at-1");
}

TEST_F(RefreshFixture, RefusalBodiesAreReadInTheirCharset) {
  server.route("POST", "/oauth/token", FakeReply{.status = 502, .body = "d\xE9j\xE0 vu", .content_type = "text/plain; charset=iso-8859-1"});
  try {
    try_refresh_token("rt", api::OrdanoHttpClient::build());
    FAIL();
  } catch (const RefreshTokenError& e) {
    EXPECT_STREQ(e.what(), "Failed to refresh token: 502 Bad Gateway: d\xC3\xA9j\xC3\xA0 vu");
  }
}

TEST_F(RefreshFixture, LoadAuthSourcesAndReload) {
  {
    test_support::ScopedEnv key("ORDANO_API_KEY", "  sk-env \n");
    EXPECT_EQ(load_auth(home, true, AuthCredentialsStoreMode::File)->api_key(), "sk-env");
    EXPECT_FALSE(load_auth(home, false, AuthCredentialsStoreMode::File)) << "the environment is not consulted";
  }
  {
    test_support::ScopedEnv blank("ORDANO_API_KEY", "   ");
    EXPECT_FALSE(load_auth(home, true, AuthCredentialsStoreMode::File));
  }
  // Unicode white space counts too: a no-break or ideographic space pasted
  // around a key is no part of it, and alone it is no key.
  {
    test_support::ScopedEnv blank("ORDANO_API_KEY", "\u00a0\u3000\u2028");
    EXPECT_FALSE(load_auth(home, true, AuthCredentialsStoreMode::File));
  }
  {
    test_support::ScopedEnv padded("ORDANO_API_KEY", "\u2003sk-env\u00a0\u0085\n");
    EXPECT_EQ(read_ordano_api_key_from_env(), "sk-env");
  }
  {
    test_support::ScopedEnv inner("ORDANO_API_KEY", "sk\u00a0env\u200b");
    EXPECT_EQ(read_ordano_api_key_from_env(), "sk\u00a0env\u200b") << "inner spaces and a zero-width space stay";
  }
  AuthDotJson both = auth_test::login_record(utc(system_clock::now()));
  both.api_key = "sk-file";
  storage->save(both);
  EXPECT_EQ(load_auth(home, true, AuthCredentialsStoreMode::File)->mode(), AuthMode::ApiKey);
  storage->save(AuthDotJson{});
  EXPECT_EQ(load_auth(home, true, AuthCredentialsStoreMode::File)->mode(), AuthMode::ZizeZAD);

  storage->save(auth_test::login_record(utc(system_clock::now())));
  const auto manager = AuthManager::shared(home, true, AuthCredentialsStoreMode::File);
  EXPECT_EQ(manager->auth()->get_account_id(), "acct-1") << "the stored account id, not the claim";
  storage->save(auth_test::login_record(utc(system_clock::now()), "rt-other"));
  EXPECT_FALSE(manager->reload()) << "other tokens of the same kind";
  EXPECT_EQ(manager->auth()->get_current_auth_json()->tokens->refresh_token, "rt-other");
  AuthDotJson key;
  key.api_key = "sk";
  storage->save(key);
  EXPECT_TRUE(manager->reload());
  std::filesystem::remove(home / "auth.json");
  t.file("home/auth.json", "{");
  EXPECT_TRUE(manager->reload()) << "an unreadable store signs out";
  EXPECT_FALSE(manager->get_auth_mode());
}

TEST_F(RefreshFixture, ForcedRefreshThroughTheManager) {
  answer_new_tokens();
  storage->save(auth_test::login_record(utc(system_clock::now())));
  const auto manager = AuthManager::shared(home, false, AuthCredentialsStoreMode::File);
  EXPECT_EQ(manager->refresh_token(), "at-new");
  EXPECT_EQ(manager->auth()->get_current_auth_json()->tokens->access_token, "at-new") << "reloaded";
  answer(401, R"({"error":{"code":"refresh_token_expired"}})");
  try {
    manager->refresh_token();
    FAIL();
  } catch (const RefreshTokenError& e) {
    EXPECT_TRUE(e.is_rejected());
    EXPECT_EQ(e.rejected_error()->reason, RefreshTokenFailedReason::Expired);
  }
  EXPECT_EQ(storage->load()->tokens->access_token, "at-new") << "a refused refresh changes nothing stored";
}

}  // namespace
}  // namespace ordano
