// The sign-in session against fake-hosted: its state, the access context
// and its refresh, sign-in, the profile, the session file, restore and
// sign-out.
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "account_fixture.h"
#include "app/secure/purposes.h"
#include "common/codec/json_value_codec.h"
#include "support/captured_log.h"

namespace quenlor::app {
namespace {

using account_testing::AccountFixture;
using account_testing::HostedJson;

// The state is turned into JSON and its keys are collected as they are iterated, so both the set
// of keys and their order are pinned. A key that is added, dropped or moved in the serialized
// state has to be changed here too.
TEST_F(AccountFixture, ANewSessionIsSignedOutWithElevenKeysInOrder) {
  const AuthState state = run(auth->get_state());
  const codec::JsonValue json = codec::to_json_value(state);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"user_id", "email", "full_name", "avatar_url", "username", "title",
                                            "biography", "expires_at", "is_authenticated", "error_code",
                                            "is_new_user"}));
  for (const auto& key : {"user_id", "email", "full_name", "expires_at", "error_code"}) EXPECT_TRUE(json[key].is_null());
  EXPECT_EQ(json["is_authenticated"], false);
  EXPECT_EQ(json["is_new_user"], false);
}

// A user counts as new while the confirmation is less than 60 seconds old and onboarding has not
// been seen: 59 passes, 60 does not. A confirmation 30 seconds in the future still counts, and a
// missing one does not. Having seen onboarding wins even at age 0.
TEST_F(AccountFixture, IsNewUserFollowsTheConfirmationAgeAndOnboarding) {
  const struct {
    std::optional<std::int64_t> confirmed_ago;
    bool onboarding_seen;
    bool new_user;
  } cases[] = {{59, false, true}, {60, false, false}, {0, true, false}, {-30, false, true}, {std::nullopt, false, false}};
  for (const auto& c : cases) {
    // One manager serves all the cases, so each pass sets every field the result depends on.
    // Nothing carries over from the case before.
    run(auth->edit([&](AuthSessionInner& inner) {
      inner.confirmed_at = c.confirmed_ago ? std::optional(clock - *c.confirmed_ago) : std::nullopt;
      inner.onboarding_seen = c.onboarding_seen;
      inner.access_token = "t";
    }));
    // The -1 is only a label in the failure message for the case without a confirmation time.
    EXPECT_EQ(run(auth->get_state()).is_new_user, c.new_user) << c.confirmed_ago.value_or(-1);
    EXPECT_FALSE(run(auth->get_state()).is_authenticated) << "a token without a user id";
  }
}

// Follows one password sign-in through its effects: the returned state, the keychain entry, the
// request sent and the encrypted file. The token lasts 3600 seconds, counted from the test's clock
// and not from real time.
TEST_F(AccountFixture, PasswordSignInFillsTheSessionLoadsTheKeyAndPersists) {
  add_user("ann@example.com", "pw", "2024-01-01T00:00:00Z");
  const AuthState state = run(auth->login_email_password("ann@example.com", "pw"));
  EXPECT_EQ(state.user_id, "user-7");
  EXPECT_EQ(state.email, "ann@example.com");
  EXPECT_EQ(state.expires_at, clock + 3600);
  EXPECT_TRUE(state.is_authenticated);
  const AuthSessionInner inner = run(auth->snapshot());
  // 2024-01-01T00:00:00Z, as given to add_user, in Unix seconds.
  EXPECT_EQ(inner.confirmed_at, 1704067200);
  ASSERT_TRUE(inner.master_key);
  // The keychain holds the key as hex text under the user id plus "_mk". Restore looks for the
  // same entry, so changing the name would cut stored sessions off from their keys.
  EXPECT_EQ(keychain->load("quenlor", "user-7_mk"), inner.master_key->hex());
  const auto body = hosted.log_of("POST /auth/v1/token")[0];
  // Comparing the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(body["body"].dump(), R"({"email":"ann@example.com","password":"pw"})");
  EXPECT_EQ(body["headers"]["apikey"], hosted.state()["auth"]["anon_key"]);
  EXPECT_TRUE(hosted.log_of("GET /app/user/profile").empty()) << "a password sign-in fetches no profile";
  const auto file = home / ".quenlor/auth/user-7_session.enc";
  // Reading the file back with the key from the session and the session purpose shows that it was
  // sealed under exactly those two.
  const auto stored = read_encrypted_json<PersistableAuth>(*inner.master_key, purposes::kSession, file);
  EXPECT_EQ(stored.refresh_token, inner.refresh_token);
  EXPECT_EQ(stored.user_id, "user-7");
  EXPECT_EQ(stored.expires_at, clock + 3600);
  // The mask keeps only the permission bits. The folder must be open to its owner and to nobody
  // else, so group or other bits fail the check.
  EXPECT_EQ(std::filesystem::status(home / ".quenlor/auth").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// The address goes out as typed, with its leading space, capital letter and plus sign, in both the
// code request and the verification. Unlike a password sign-in, this path also fetches the
// profile.
TEST_F(AccountFixture, CodeSignInSendsTheTypedTextsAndFetchesTheProfile) {
  EXPECT_EQ(error_of(auth->send_otp_email(" Ann+x@Example.com")), "no error");
  EXPECT_EQ(hosted.log_of("POST /auth/v1/otp")[0]["body"].dump(), R"({"email":" Ann+x@Example.com","create_user":true})");
  // The profile has to be in the backend before the code is verified, because verify_otp_email
  // fetches it before returning its state. The entry sits under user-1, the id the fake gives to
  // the first user it creates.
  hosted.merge_state({{"app", {{"profiles", {{"user-1", {{"full_name", "Ann"}, {"title", ""}}}}}}}});
  const AuthState state = run(auth->verify_otp_email(" Ann+x@Example.com", "123456"));
  EXPECT_EQ(hosted.log_of("POST /auth/v1/verify")[0]["body"].dump(),
            R"({"type":"email","email":" Ann+x@Example.com","token":"123456"})");
  EXPECT_EQ(state.user_id, "user-1") << "new users are user-1, user-2, ...";
  EXPECT_EQ(state.full_name, "Ann");
  EXPECT_EQ(state.title, "") << "an empty text replaces";
  // In the query the space becomes %20, the plus %2B and the at sign %40. A bare plus could be
  // read as a space by a server that decodes form-style queries.
  EXPECT_EQ(hosted.log_of("GET /app/user/profile")[0]["target"],
            "/app/user/profile?email=%20Ann%2Bx%40Example.com");
  EXPECT_TRUE(state.is_new_user) << "confirmed just now";
}

// Each case pairs a scripted or default backend answer with one sign-in step and the exact error
// text. HTTP failures name the step and the status, while a 2xx answer with a malformed body gives
// a decoding error.
TEST_F(AccountFixture, SignInFailuresNameTheStatusAndLeaveTheSessionAlone) {
  const struct {
    const char* what;
    HostedJson routes;
    // The steps return different types, so the coroutine lambdas drop their result to fit one
    // signature. They capture nothing and take the manager by reference, which stays valid because
    // the fixture owns it for the whole test.
    std::function<boost::asio::awaitable<void>(AuthManager&)> step;
    std::string error;
  } cases[] = {
      {"code request 429", {{"POST /auth/v1/otp", {{{"status", 429}, {"body", {{"msg", "slow down"}}}}}}},
       [](AuthManager& a) { return a.send_otp_email("a@b.c"); }, "send otp failed: status 429 Too Many Requests"},
      {"password 400", HostedJson::object(),
       [](AuthManager& a) -> boost::asio::awaitable<void> { co_await a.login_email_password("nobody@b.c", "x"); },
       "login failed: status 400 Bad Request"},
      {"verify 403", HostedJson::object(),
       [](AuthManager& a) -> boost::asio::awaitable<void> { co_await a.verify_otp_email("nobody@b.c", "1"); },
       "verify otp failed: status 403 Forbidden"},
      {"no user id", {{"POST /auth/v1/token", {{{"body", {{"access_token", "a"}, {"refresh_token", "r"},
                                                          {"expires_in", 60}, {"user", {{"email", "e"}}}}}}}}},
       [](AuthManager& a) -> boost::asio::awaitable<void> { co_await a.login_email_password("x@b.c", "x"); },
       "invalid response: error decoding response body: missing field `id` at line 1 column 77"},
      {"expires_in a text", {{"POST /auth/v1/token", {{{"body", {{"access_token", "a"}, {"refresh_token", "r"},
                                                                 {"expires_in", "60"}, {"user", {{"id", "u"}, {"email", "e"}}}}}}}}},
       [](AuthManager& a) -> boost::asio::awaitable<void> { co_await a.login_email_password("x@b.c", "x"); },
       "invalid response: error decoding response body: invalid type: string \"60\", expected i64 at line 1 column 88"},
  };
  for (const auto& c : cases) {
    hosted.reset();
    hosted.script({{"routes", c.routes}});
    // In the two decoding cases the column is the length of the compact body, 77 and 88
    // characters. It marks the end of the body and not the place of the bad field, so changing a
    // scripted value's length changes the expected text.
    EXPECT_EQ(error_of(c.step(*auth)), c.error) << c.what;
    EXPECT_FALSE(run(auth->get_state()).is_authenticated) << c.what;
    EXPECT_FALSE(hosted.log().back()["body"].dump().empty());
  }
  // None of the failed attempts got as far as storing a key.
  EXPECT_EQ(keychain->size(), 0u);
}

// Tokens are put in the session first, then the key is fetched, then the file is written. A
// refused key request therefore makes the call fail with the session already authenticated in
// memory but with no file on disk.
TEST_F(AccountFixture, AKeyStepThatFailsFailsTheSignInAndPersistsNothing) {
  add_user("ann@example.com", "pw");
  hosted.script({{"routes", {{"GET /app/user/local-key", {{{"status", 401}}}}}}});
  EXPECT_EQ(error_of(auth->login_email_password("ann@example.com", "pw")),
            "GET /user/local-key failed with status 401 Unauthorized");
  EXPECT_TRUE(run(auth->get_state()).is_authenticated) << "the new tokens stay in memory";
  EXPECT_FALSE(std::filesystem::exists(home / ".quenlor/auth/user-7_session.enc"));
}

TEST_F(AccountFixture, ProfileAndPersistFailuresDoNotFailTheSignIn) {
  // Two failures are queued, one for the fetch made inside verify_otp_email and one for the direct
  // call at the end.
  hosted.script({{"routes", {{"GET /app/user/profile", {{{"status", 500}}, {{"status", 500}}}}}}});
  std::filesystem::create_directories(home / ".quenlor");
  // A regular file in place of the auth folder makes writing the session fail whatever user the
  // test runs as. The parent folder must exist first, or this file could not be created.
  std::ofstream(home / ".quenlor/auth") << "a file where the folder belongs";
  run(auth->send_otp_email("ann@example.com"));
  const AuthState state = run(auth->verify_otp_email("ann@example.com", "123456"));
  EXPECT_TRUE(state.is_authenticated);
  // Called directly, the fetch reports the same kind of failure that the sign-in passes over.
  EXPECT_EQ(error_of(auth->fetch_and_update_profile()), "profile fetch failed: status 500 Internal Server Error");
}

// A refresh happens when less than 300 seconds are left: 299 triggers one, 300 does not. A session
// without an expiry is not refreshed.
TEST_F(AccountFixture, RequireContextRefreshesInsideTheWindowOnly) {
  sign_in();
  const auto set_left = [&](std::optional<std::int64_t> left, bool refresh_token = true) {
    run(auth->edit([&](AuthSessionInner& inner) {
      inner.expires_at = left ? std::optional(clock + *left) : std::nullopt;
      if (!refresh_token) inner.refresh_token.reset();
    }));
  };
  // Sign-ins and refreshes post to the same path, so the one sign-in is subtracted. This is only
  // valid after sign_in(), since the count is unsigned and would wrap below zero.
  const auto refreshes = [&] { return hosted.log_of("POST /auth/v1/token").size() - 1; };
  struct Case {
    std::optional<std::int64_t> left;
    std::size_t refreshed;
  };
  std::size_t before = refreshes();
  for (const Case c : {Case{300, 0}, Case{std::nullopt, 0}, Case{299, 1}, Case{30, 1}}) {
    set_left(c.left);
    const AuthContext context = run(auth->require_context());
    // The count runs on over the whole loop, so each case is measured against the count left by
    // the one before.
    EXPECT_EQ(refreshes() - before, c.refreshed) << c.left.value_or(-1);
    before = refreshes();
    if (!c.left) {
      EXPECT_EQ(context.expires_at, clock + 600) << "600 s assumed without an expiry";
    }
    if (c.refreshed) {
      EXPECT_EQ(context.expires_at, clock + 3600);
    }
    // Every successful call leaves its token in the shared slot for that email, whether or not it
    // refreshed.
    EXPECT_EQ(latest_access_token_for("ann@example.com"), context.access_token);
  }
  // Without a refresh token the call fails even though the access token has 200 seconds left. This
  // case comes last because it removes the refresh token for good.
  set_left(200, false);
  EXPECT_EQ(error_of(auth->require_context()), "AUTH_SESSION_EXPIRED");
}

// The time left decides what a failed refresh means. With 120 seconds the current token still
// serves and a warning is logged; with 30 the refresh is required and its error reaches the
// caller. The test pins one point on either side, not the exact limit between them.
TEST_F(AccountFixture, AFailedProactiveRefreshWarnsAndAFailedRequiredOneFails) {
  sign_in();
  const std::string token = *run(auth->snapshot()).access_token;
  // The capture has to be in place before require_context runs, or the warning would be missed.
  CapturedLog log(log::Level::warn);
  hosted.script({{"routes", {{"POST /auth/v1/token?grant_type=refresh_token", {{{"status", 500}}}}}}});
  run(auth->edit([&](AuthSessionInner& inner) { inner.expires_at = clock + 120; }));
  EXPECT_EQ(run(auth->require_context()).access_token, token);
  EXPECT_TRUE(log.has("Proactive token refresh failed (refresh failed: status 500 Internal Server Error); continuing "
                      "with current token (120s left)"));
  hosted.script({{"routes", {{"POST /auth/v1/token?grant_type=refresh_token", {{{"status", 400}}}}}}});
  run(auth->edit([&](AuthSessionInner& inner) { inner.expires_at = clock + 30; }));
  EXPECT_EQ(error_of(auth->require_context()), "refresh failed: status 400 Bad Request");
  // Even a 400 leaves the tokens in memory untouched here. In a restore from disk the same status
  // deletes the stored file.
  EXPECT_EQ(run(auth->snapshot()).access_token, token) << "the session stands as it was";
}

// The refresh itself succeeds, but its answer has no email and the address from the sign-in is not
// kept in its place. The context needs one, so the call fails after the refresh.
TEST_F(AccountFixture, ARefreshAnswerWithoutAnEmailLeavesTheContextWithoutOne) {
  sign_in();
  hosted.script({{"routes", {{"POST /auth/v1/token?grant_type=refresh_token",
                              {{{"body", {{"access_token", "a2"}, {"refresh_token", "r2"}, {"expires_in", 3600},
                                          {"user", {{"id", "user-7"}}}}}}}}}}});
  run(auth->edit([&](AuthSessionInner& inner) { inner.expires_at = clock + 10; }));
  EXPECT_EQ(error_of(auth->require_context()), "Unauthenticated: no email");
}

TEST_F(AccountFixture, NoAccessTokenButARefreshTokenRefreshesAndSignedOutIsExpired) {
  EXPECT_EQ(error_of(auth->require_context()), "AUTH_SESSION_EXPIRED");
  sign_in();
  // The expiry still lies 3600 seconds ahead, so it is the missing access token alone that causes
  // the refresh.
  run(auth->edit([](AuthSessionInner& inner) { inner.access_token.reset(); }));
  const AuthContext context = run(auth->require_context());
  EXPECT_EQ(context.user_id, "user-7");
  // The sign-in was given the first token of the fake backend, so the second one proves a single
  // refresh.
  EXPECT_EQ(context.access_token, "access-token-2");
}

// Four coroutines ask for a context at 30 seconds left, where each alone would have to refresh.
// They must all get the same token from a single request.
TEST_F(AccountFixture, ConcurrentCallersInsideTheWindowShareOneRefresh) {
  sign_in();
  run(auth->edit([&](AuthSessionInner& inner) { inner.expires_at = clock + 30; }));
  // One context run by one thread resumes all four coroutines, so the two vectors need no lock.
  boost::asio::io_context context;
  std::vector<std::string> tokens;
  std::vector<std::string> errors;
  for (int i = 0; i < 4; ++i) {
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          // With the detached handler an exception leaving the coroutine would be dropped, so
          // errors are gathered here and checked after the run.
          try {
            tokens.push_back((co_await auth->require_context()).access_token);
          } catch (const std::exception& e) {
            errors.push_back(e.what());
          }
        },
        boost::asio::detached);
  }
  context.run();
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), tokens[0]), 4);
  EXPECT_EQ(hosted.log_of("POST /auth/v1/token").size(), 2u) << "one sign-in, one refresh";
}

TEST_F(AccountFixture, TheTokenSlotMatchesTheEmailExactly) {
  // The slot lives outside the manager and can hold a token from an earlier test in the same
  // process, so it is emptied first.
  clear_latest_access_token();
  EXPECT_EQ(latest_access_token_for("a@b.c"), std::nullopt);
  publish_access_token("a@b.c", "t1");
  EXPECT_EQ(latest_access_token_for("a@b.c"), "t1");
  // The lookup is case-sensitive: an address in another case finds nothing.
  EXPECT_EQ(latest_access_token_for("A@b.c"), std::nullopt);
}

TEST_F(AccountFixture, PersistNeedsAUserAndAKey) {
  // Both the user id and the key are missing here, and the error names the user id, so that check
  // comes first.
  EXPECT_EQ(error_of(auth->persist_to_disk()), "Cannot persist auth session without user_id");
  run(auth->edit([](AuthSessionInner& inner) { inner.user_id = "abc"; }));
  EXPECT_EQ(error_of(auth->persist_to_disk()), "Cannot persist auth session without master_key");
  run(auth->edit([](AuthSessionInner& inner) { inner.master_key = MasterKey::generate(); }));
  run(auth->persist_to_disk());
  const auto path = auth->session_path_for_user("abc");
  EXPECT_EQ(path, home / ".quenlor/auth/abc_session.enc");
  const auto key = run(auth->snapshot()).master_key;
  // Unset fields are written as null and not left out. The access token is not part of the file,
  // which is why a restore has to refresh.
  EXPECT_EQ(codec::to_json_text(read_encrypted_json<PersistableAuth>(*key, purposes::kSession, path)),
            R"({"refresh_token":null,"user_id":"abc","email":null,"expires_at":null})");
  auth->delete_persisted_for_user("abc");
  EXPECT_FALSE(std::filesystem::exists(path));
  // Deleting a file that is already gone is not an error.
  auth->delete_persisted_for_user("abc");
  // The user id becomes part of a file name, so one that would lead out of the auth folder is
  // refused with an exception.
  EXPECT_THROW(auth->session_path_for_user("../x"), std::exception);
}

TEST_F(AccountFixture, ProfileFieldsReplaceOnlyWhenGiven) {
  sign_in();
  run(auth->edit([](AuthSessionInner& inner) {
    inner.full_name = "Old";
    inner.username = "old";
  }));
  // The answer gives one field as null and one as an empty text, to tell apart "nothing given" and
  // "set to empty".
  hosted.script({{"routes", {{"GET /app/user/profile", {{{"body", {{"user", {{"full_name", nullptr}, {"username", ""}}}}}}}}}}});
  run(auth->fetch_and_update_profile());
  const AuthState state = run(auth->get_state());
  EXPECT_EQ(state.full_name, "Old") << "null keeps";
  EXPECT_EQ(state.username, "") << "\"\" replaces";
  hosted.script({{"routes", {{"GET /app/user/profile", {{{"body", {{"profile", {}}}}}}}}}});
  // rfind with position 0 checks only the start of the text, so the decoder's own wording after
  // the prefix is left open.
  EXPECT_EQ(error_of(auth->fetch_and_update_profile()).rfind("profile invalid response: ", 0), 0u);
  auto signed_out = make_manager();
  const std::size_t before = hosted.log().size();
  EXPECT_EQ(error_of(signed_out->fetch_and_update_profile()), "AUTH_SESSION_EXPIRED");
  EXPECT_EQ(hosted.log().size(), before) << "no request without a session";
}

// Sets up one usable session beside several that cannot be restored, then restores with new
// managers that share the home folder and the keychain. The files are not tried in a fixed order,
// so the checks hold for any listing order.
TEST_F(AccountFixture, RestoreTakesTheFirstWorkingSessionDeletesRefusedOnesAndKeepsKeylessOnes) {
  sign_in("ann@example.com");
  const auto dir = home / ".quenlor/auth";
  // A refused session: a file with a spent refresh token and a key.
  const auto bob_key = MasterKey::generate();
  keychain->save("quenlor", "bob_mk", bob_key->hex());
  write_encrypted_json(*bob_key, purposes::kSession, dir / "bob_session.enc",
                       PersistableAuth{"spent", "bob", "bob@example.com", 1});
  // A keyless one, one named "_session.enc", one of another name.
  write_encrypted_json(*MasterKey::generate(), purposes::kSession, dir / "carol_session.enc",
                       PersistableAuth{"r", "carol", "c@example.com", 1});
  // With nothing before the suffix there is no user id in the name, so the file is skipped and
  // left in place.
  std::ofstream(dir / "_session.enc") << "x";
  std::ofstream(dir / "notes.txt") << "x";

  auto fresh = make_manager();
  const AuthManager::Restored restored = run(fresh->restore_from_disk());
  EXPECT_FALSE(restored.error);
  ASSERT_TRUE(restored.state);
  EXPECT_EQ(restored.state->user_id, "user-7");
  EXPECT_TRUE(restored.state->is_authenticated);
  // Three token requests mean the sign-in, bob's refused refresh and the working one for user-7.
  // Only then was bob's file tried first, and it must be gone. With two requests the restore
  // stopped at user-7 and bob's file may remain.
  EXPECT_FALSE(std::filesystem::exists(dir / "bob_session.enc") && std::filesystem::exists(dir / "user-7_session.enc") &&
               hosted.log_of("POST /auth/v1/token").size() == 3)
      << "listing order decides whether bob's file was tried";
  EXPECT_TRUE(std::filesystem::exists(dir / "carol_session.enc")) << "no key: the file stays";
  EXPECT_TRUE(std::filesystem::exists(dir / "_session.enc"));
  EXPECT_TRUE(std::filesystem::exists(dir / "user-7_session.enc")) << "rewritten by the refresh";
  EXPECT_EQ(run(fresh->current_user_crypto_context()).user_id, "user-7");

  // Only bob's file left to try: refused, deleted.
  std::filesystem::remove(dir / "user-7_session.enc");
  auto third = make_manager();
  // This holds on both paths: bob's file is either refused and deleted now or was deleted by the
  // first restore. Carol's gives no state, as its key is not in the keychain.
  EXPECT_FALSE(run(third->restore_from_disk()).state);
  EXPECT_FALSE(std::filesystem::exists(dir / "bob_session.enc"));
  EXPECT_TRUE(std::filesystem::exists(dir / "carol_session.enc"));
}

// Only a backend that refuses the token ends a stored sign-in: a start
// while offline, or while the backend fails or throttles, keeps the file.
TEST_F(AccountFixture, ARestoreKeepsTheFileUnlessTheBackendRefusesTheToken) {
  const auto dir = home / ".quenlor/auth";
  std::filesystem::create_directories(dir);
  const auto key = MasterKey::generate();
  // The key is saved once for all the cases. The 400 case follows the 401 case and expects a
  // deletion, which needs the key, so a refused session must lose its file but not its keychain
  // entry.
  keychain->save("quenlor", "eve_mk", key->hex());
  const struct {
    const char* what;
    HostedJson reply;
    bool kept;
  } cases[] = {
      {"dropped", {{"drop", true}}, true},
      {"503", {{"status", 503}}, true},
      {"429", {{"status", 429}}, true},
      {"408", {{"status", 408}}, true},
      {"401", {{"status", 401}}, false},
      {"400", {{"status", 400}}, false},
  };
  for (const auto& c : cases) {
    // Written anew for each case, because a refused one deletes it. The expiry of 1 is long past
    // on any clock.
    write_encrypted_json(*key, purposes::kSession, dir / "eve_session.enc",
                         PersistableAuth{"r", "eve", "eve@example.com", 1});
    hosted.reset();
    hosted.script({{"routes", {{"POST /auth/v1/token?grant_type=refresh_token", {c.reply}}}}});
    // The temporary manager lives until the end of the full expression, so it outlasts the
    // coroutine that run() drives to its end.
    const AuthManager::Restored restored = run(make_manager()->restore_from_disk());
    EXPECT_FALSE(restored.state) << c.what;
    // Neither a refusal nor a network failure counts as a restore error; the result is simply no
    // session.
    EXPECT_FALSE(restored.error) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "eve_session.enc"), c.kept) << c.what;
  }
}

// A missing key only skips its file, but a key that is present and not valid hex ends the restore
// with an error. The error is about the key and not the file's contents, so the key is read first.
TEST_F(AccountFixture, ARestoreStopsAtAKeychainKeyThatDoesNotRead) {
  const auto dir = home / ".quenlor/auth";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "dan_session.enc") << "x";
  keychain->save("quenlor", "dan_mk", std::string(64, 'z'));
  EXPECT_EQ(run(make_manager()->restore_from_disk()).error, "Invalid character 'z' at position 0");
}

TEST_F(AccountFixture, LogoutForgetsTheSessionItsFileItsKeyAndTheTokenSlot) {
  sign_in();
  // Makes sure the slot holds a token for this email, so that finding it empty after the logout
  // means something.
  run(auth->require_context());
  run(auth->logout());
  // Comparing the JSON form covers every field of the state at once against a default one.
  EXPECT_EQ(codec::to_json_value(run(auth->get_state())), codec::to_json_value(AuthState{}));
  EXPECT_FALSE(std::filesystem::exists(home / ".quenlor/auth/user-7_session.enc"));
  EXPECT_EQ(keychain->size(), 0u);
  EXPECT_EQ(latest_access_token_for("ann@example.com"), std::nullopt);
  EXPECT_EQ(error_of(auth->require_context()), "AUTH_SESSION_EXPIRED");
  EXPECT_TRUE(hosted.state()["app"]["local_keys"].contains("user-7")) << "the server copy stays";
  // A second logout with nothing left to forget must finish without throwing, since run() would
  // pass the exception on and fail the test.
  run(auth->logout());
}

}  // namespace
}  // namespace quenlor::app
