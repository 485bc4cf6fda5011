// The sign-in guard against a local fake profile endpoint: which addresses
// it accepts, what it sends, retries, the result cache and "auth/set".
#include "zir/toolserver/auth_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/async/blocking_pool.h"
#include "support/fake_http_server.h"
#include "toolserver_test_support.h"

namespace {

using namespace zir::toolserver;
using namespace std::chrono_literals;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;
using toolserver_testing::parse;
using toolserver_testing::run_to_end;

// Follows the sign-in guard from the choice of address to the verdict it keeps. The ProfileUrl
// tests call profile_url directly, while most GuardTest cases run a guard against a local fake
// whose statuses the test sets and whose request count shows whether a verdict was asked for
// afresh or taken from the cache. Cache age is measured on a clock the fixture moves by hand;
// retry pauses are real time, cut to 1 ms except where the defaults are measured. The AuthSet test
// feeds messages to a disabled guard and reads back the credentials it holds.
const std::string kNote(kCredentialNote);
const std::string kProfilePath = "/v1/benchmark/profile";

// Folds both outcomes into one string, so a table can list an address or a refusal in the same
// column. The "refused: " prefix keeps an error from being mistaken for an address.
std::string refusal_of(std::string_view email, std::optional<std::string> override_url,
                       const AuthGuardSettings& settings = {}) {
  const auto url = profile_url(email, override_url, settings);
  if (const auto* error = std::get_if<AuthCheckError>(&url)) return "refused: " + error->message;
  return std::get<std::string>(url);
}

TEST(ProfileUrl, AnOverrideMustNameTheBenchmarkEndpointOrALoopbackOne) {
  const std::string refused =
      "refused: QUENLOR_PROFILE_URL must be an explicit HTTPS quenlor-benchmark workers.dev benchmark profile endpoint";
  struct Case {
    const char* override_url;
    std::string expected;
  };
  // An accepted address comes back normalised: scheme and host in lower case, the default port 443
  // dropped. The path must match to the character, so a trailing slash, a query or a fragment is
  // refused. The remote host needs exactly one non-empty label between the benchmark name and the
  // fixed ending, and the benchmark label may not end in a hyphen or hold an underscore.
  const Case cases[] = {
      {"https://quenlor-benchmark.team.workers.dev/v1/benchmark/profile",
       "https://quenlor-benchmark.team.workers.dev/v1/benchmark/profile"},
      {"https://quenlor-benchmark-dev-2.team.workers.dev:443/v1/benchmark/profile",
       "https://quenlor-benchmark-dev-2.team.workers.dev/v1/benchmark/profile"},
      {"HTTPS://Quenlor-Benchmark.Team.Workers.Dev/v1/benchmark/profile",
       "https://quenlor-benchmark.team.workers.dev/v1/benchmark/profile"},
      {"https://quenlor-benchmark.team.workers.dev/v1/benchmark/profile/", refused},
      {"https://quenlor-benchmark.team.workers.dev/v1/benchmark/profile?x=1", refused},
      {"https://quenlor-benchmark.team.workers.dev/v1/benchmark/profile#top", refused},
      {"https://quenlor-benchmark.team.workers.dev:8443/v1/benchmark/profile", refused},
      {"http://quenlor-benchmark.team.workers.dev/v1/benchmark/profile", refused},
      {"https://user:pw@quenlor-benchmark.team.workers.dev/v1/benchmark/profile", refused},
      {"https://quenlor-benchmark-.team.workers.dev/v1/benchmark/profile", refused},
      {"https://quenlor-benchmark_x.team.workers.dev/v1/benchmark/profile", refused},
      {"https://other.team.workers.dev/v1/benchmark/profile", refused},
      {"https://quenlor-benchmark..workers.dev/v1/benchmark/profile", refused},
      {"https://quenlor-benchmark.a.b.workers.dev/v1/benchmark/profile", refused},
      {"https://quenlor-benchmark.team.evil.dev/v1/benchmark/profile", refused},
      {"", refused},
      {"not a url", refused},
      // A loopback endpoint: tests and local development, any port, http allowed.
      {"http://127.0.0.1:8080/v1/benchmark/profile", "http://127.0.0.1:8080/v1/benchmark/profile"},
      {"http://localhost/v1/benchmark/profile", "http://localhost/v1/benchmark/profile"},
      {"https://[::1]:9000/v1/benchmark/profile", "https://[::1]:9000/v1/benchmark/profile"},
      {"http://127.0.0.1:8080/user/profile", refused},
      {"http://127.0.0.1:8080/v1/benchmark/profile?email=x", refused},
      {"ftp://127.0.0.1/v1/benchmark/profile", refused},
      {"http://10.0.0.1/v1/benchmark/profile", refused},
  };
  // The account is an ordinary one, so each refusal here is due to the address alone.
  for (const Case& c : cases) EXPECT_EQ(refusal_of("anyone@example.com", c.override_url), c.expected) << c.override_url;
  // With an override, a benchmark account is fine.
  EXPECT_EQ(refusal_of("benchmark-1@example.com", "http://127.0.0.1:1/v1/benchmark/profile"),
            "http://127.0.0.1:1/v1/benchmark/profile");
}

TEST(ProfileUrl, WithoutAnOverrideTheAppServiceIsAskedExceptForBenchmarkAccounts) {
  const std::string benchmark =
      "refused: benchmark credentials require an explicit dev QUENLOR_PROFILE_URL; production profile requests are "
      "forbidden";
  EXPECT_EQ(refusal_of("ann@example.com", std::nullopt), "https://app.quenlor.com/user/profile");
  // The account is trimmed and compared without case, and just its beginning counts: "
  // Benchmark-7" is refused, while "my-benchmark-x" below goes to the app service. No "@" is
  // needed for the match.
  EXPECT_EQ(refusal_of(" Benchmark-7@example.com", std::nullopt), benchmark);
  EXPECT_EQ(refusal_of("BENCHMARK-x", std::nullopt), benchmark);
  EXPECT_EQ(refusal_of("my-benchmark-x", std::nullopt), "https://app.quenlor.com/user/profile");
  // Credentials never go to a remote plain-http address, whatever the setting says.
  AuthGuardSettings plain;
  plain.app_base_url = "http://app.example.com/";
  EXPECT_EQ(refusal_of("ann@example.com", std::nullopt, plain).rfind("refused: ", 0), 0u);
  plain.app_base_url = "http://127.0.0.1:4000/";
  // Plain http is accepted for a loopback base. The slash that ends the base does not double up
  // with the one that starts the path.
  EXPECT_EQ(refusal_of("ann@example.com", std::nullopt, plain), "http://127.0.0.1:4000/user/profile");
}

TEST(ProfileCheck, RetryableStatusesAndAuthorizationValues) {
  // Retryable are 408, 429 and the whole range 500 to 599; 499 and 600 mark its two edges.
  for (int status : {408, 429, 500, 503, 599}) EXPECT_TRUE(is_retryable_status(status)) << status;
  for (int status : {200, 302, 400, 401, 403, 404, 499, 600}) EXPECT_FALSE(is_retryable_status(status)) << status;
  EXPECT_EQ(authorization_value("  abc \n"), "Bearer abc");
  EXPECT_EQ(authorization_value("bEaReR xyz"), "bEaReR xyz");
  EXPECT_EQ(authorization_value(" Bearer  xyz "), "Bearer  xyz");
  // Without a blank after it, "Bearer" is taken as part of the token and the scheme is put in
  // front. A value that already has the scheme keeps its case and inner blanks, and loses just the
  // blanks at its ends.
  EXPECT_EQ(authorization_value("Bearerxyz"), "Bearer Bearerxyz");
}

// A guard pointed at a local fake, with a clock the test moves.
class GuardTest : public ::testing::Test {
 protected:
  // A test that needs other behaviour registers the same path again, which replaces this handler.
  GuardTest() { server.route("GET", kProfilePath, [this](const RecordedRequest& r) { return answer(r); }); }

  // Two pauses mean up to three attempts. The clock reads the fixture's now through this, so a
  // guard must not be used after the fixture is gone.
  std::shared_ptr<AuthGuard> make_guard(std::optional<Credentials> credentials,
                                        std::vector<std::chrono::milliseconds> pauses = {1ms, 1ms}) {
    AuthGuardSettings settings;
    settings.retry_pauses = std::move(pauses);
    settings.clock = [this] { return now; };
    return std::make_shared<AuthGuard>(settings, server.url(kProfilePath), std::move(credentials), pool);
  }

  // The server's threads answer while the test thread sets what they
  // answer: both sides take the lock (nothing else orders them, the
  // socket in between does not count).
  FakeReply answer(const RecordedRequest&) {
    const std::lock_guard lock(mutex);
    const std::size_t call = calls++;
    // Past the end of the list the last status repeats, so {503} answers 503 to every request. The
    // list must not be empty, since back() would then have nothing to return.
    const int status = call < statuses.size() ? statuses[call] : statuses.back();
    return FakeReply{.status = status, .body = "{\"email\":\"ann@example.com\"}"};
  }
  // The statuses of the next answers, from the first.
  void answer_with(std::vector<int> next) {
    // The list and the counter change under one lock. Without the reset, a new list would be read
    // from wherever the old one had got to.
    const std::lock_guard lock(mutex);
    statuses = std::move(next);
    calls = 0;
  }

  // An empty result means that the check passed; otherwise the error gives the kind and the
  // message.
  std::optional<AuthCheckError> check(AuthGuard& guard) { return run_to_end(guard.ensure_valid()); }

  std::mutex mutex;
  std::vector<int> statuses{200};
  std::size_t calls = 0;
  // Moves only when a test adds to it, so the edge of the cache time can be hit to the nanosecond
  // without waiting.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::shared_ptr<quenlor::async::BlockingPool> pool = std::make_shared<quenlor::async::BlockingPool>(1);
  // The blanks around the token show the trimming: the header must read "Bearer tok-123".
  const Credentials ann{"ann@example.com", " tok-123 "};
  // Last, so that it stops (and its threads end) before what they read goes.
  FakeHttpServer server;
};

TEST_F(GuardTest, ASuccessIsAskedOnceAndKeptForAMinute) {
  auto guard = make_guard(ann);
  EXPECT_EQ(check(*guard), std::nullopt);
  EXPECT_EQ(check(*guard), std::nullopt);
  // The second check was answered from the cache. This is an ASSERT because the next line indexes
  // the first request.
  ASSERT_EQ(server.request_count(), 1u);
  const RecordedRequest sent = server.requests()[0];
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(sent.header("User-Agent"), "Quenlor-ZIR-MCP/1.0");
  ASSERT_EQ(sent.query.size(), 1u);
  EXPECT_EQ(sent.query[0], (std::pair<std::string, std::string>{"email", "ann@example.com"}));
  // Exactly 60 s later the result still holds; a moment later it does not.
  now += 60s;
  EXPECT_EQ(check(*guard), std::nullopt);
  EXPECT_EQ(server.request_count(), 1u);
  now += 1ns;
  // The check at exactly 60 s was answered from the cache and did not renew the result, or this
  // one would still find it valid.
  EXPECT_EQ(check(*guard), std::nullopt);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(GuardTest, ARefusalIsAskedOnceCachedAndForgottenWhenCredentialsChange) {
  answer_with({401});
  auto guard = make_guard(ann);
  const std::optional<AuthCheckError> refused = check(*guard);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, AuthCheckKind::Rejected);
  EXPECT_EQ(refused->message,
            "Quenlor rejected the zirserve's credentials (status 401 Unauthorized). The access token is stale or "
            "invalid; the Quenlor app must push refreshed credentials before ZIR tools can run. " +
                kNote);
  now += 30s;
  // The whole error is compared, kind and message. With no new request, this shows that a refusal
  // is still kept after 30 s.
  EXPECT_EQ(check(*guard), refused);
  EXPECT_EQ(server.request_count(), 1u);
  // New credentials are checked at once.
  answer_with({200});
  EXPECT_TRUE(guard->handle_notification(parse(R"({"method":"auth/set","params":{"email":"ann@example.com","access_token":"fresh"}})")));
  // The clock has not moved since the cached refusal was last used, so the new request is due to
  // the changed credentials and not to expiry.
  EXPECT_EQ(check(*guard), std::nullopt);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer fresh");
}

TEST_F(GuardTest, AFailingEndpointIsAskedThreeTimesAndNothingIsKept) {
  answer_with({503});
  auto guard = make_guard(ann);
  const std::optional<AuthCheckError> failed = check(*guard);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, AuthCheckKind::Transient);
  EXPECT_EQ(failed->message,
            "Quenlor profile endpoint is failing (status 503 Service Unavailable after 3 attempts). Retry the tool "
            "call in a few seconds. " + kNote);
  EXPECT_EQ(server.request_count(), 3u);
  // The clock stands still, so a kept failure would still be valid here; the three further
  // requests show that a transient one is not stored.
  EXPECT_TRUE(check(*guard));
  EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(GuardTest, OnlyRetryableStatusesAreAskedAgain) {
  struct Case {
    std::vector<int> statuses;
    bool ok;
    std::size_t requests;
  };
  // In the second case, 204 on the third and last attempt counts as a pass, so success is not
  // limited to 200. The final three get one request each, because their statuses are not
  // retryable.
  const Case cases[] = {
      {{429, 200}, true, 2}, {{408, 500, 204}, true, 3}, {{404}, false, 1}, {{302}, false, 1}, {{403}, false, 1},
  };
  for (const Case& c : cases) {
    answer_with(c.statuses);
    // The server counts requests over the whole test, so each case looks at the difference. A new
    // guard per case keeps one verdict from answering for the next.
    const std::size_t before = server.request_count();
    auto guard = make_guard(ann);
    EXPECT_EQ(!check(*guard).has_value(), c.ok) << c.statuses[0];
    EXPECT_EQ(server.request_count() - before, c.requests) << c.statuses[0];
  }
}

// A redirect from the override is an answer, never a hop: the credentials
// stay with the endpoint they were meant for.
TEST_F(GuardTest, RedirectsAreNotFollowed) {
  // The target would answer 200, so following the redirect would turn the refusal into a pass.
  server.route("GET", "/elsewhere", FakeReply{.status = 200});
  server.route("GET", kProfilePath, FakeReply{.status = 302, .headers = {{"Location", "/elsewhere"}}});
  auto guard = make_guard(ann);
  const std::optional<AuthCheckError> refused = check(*guard);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->message.find("(status 302 Found)"), std::string::npos) << refused->message;
  EXPECT_EQ(server.request_count("/elsewhere"), 0u);
}

TEST_F(GuardTest, AnUnreachableEndpointIsANetworkError) {
  AuthGuardSettings settings;
  settings.retry_pauses = {1ms, 1ms};
  // The address is taken while the server still runs, and the guard is built by hand because
  // make_guard would ask the stopped server for it.
  const std::string url = server.url(kProfilePath);
  server.stop();
  auto guard = std::make_shared<AuthGuard>(settings, url, ann, pool);
  const std::optional<AuthCheckError> failed = check(*guard);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, AuthCheckKind::Transient);
  // The text in the middle comes from the failed connection and may differ between systems, so
  // just the fixed start and end are compared.
  EXPECT_EQ(failed->message.rfind("Quenlor profile network error: ", 0), 0u) << failed->message;
  EXPECT_TRUE(failed->message.ends_with(". Retry the tool call in a few seconds. " + kNote)) << failed->message;
}

TEST_F(GuardTest, TheDefaultPausesAreAQuarterAndThreeQuartersOfASecond) {
  std::vector<std::chrono::steady_clock::time_point> seen;
  // The handler holds a reference to the local vector, while the server lives on in the fixture,
  // so no request may arrive after the test body ends. That holds because check returns only once
  // the attempts are over.
  server.route("GET", kProfilePath, [&](const RecordedRequest&) {
    const std::lock_guard lock(mutex);
    seen.push_back(std::chrono::steady_clock::now());
    return FakeReply{.status = 500};
  });
  AuthGuardSettings settings;
  // The settings are left at their defaults, so the pauses are real and this test takes at least
  // 250 + 750 ms, one second.
  auto guard = std::make_shared<AuthGuard>(settings, server.url(kProfilePath), ann, pool);
  EXPECT_TRUE(check(*guard));
  const std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  // Each time is noted before the reply goes out, and the pause starts after that reply, so a gap
  // cannot be shorter than its pause. A busy machine can make it longer, so there is no upper
  // bound.
  EXPECT_GE(seen[1] - seen[0], 250ms);
  EXPECT_GE(seen[2] - seen[1], 750ms);
}

TEST_F(GuardTest, NoCredentialsNoRequestAndADisabledGuardAlwaysPasses) {
  auto guard = make_guard(std::nullopt);
  const std::optional<AuthCheckError> refused = check(*guard);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, AuthCheckKind::NotAuthenticated);
  EXPECT_EQ(refused->message,
            "zirserve is not authenticated yet (no credentials received from the Quenlor app). " + kNote);
  EXPECT_EQ(server.request_count(), 0u);
  // This guard has no credentials either, yet passes. The temporary pointer lives to the end of
  // the full expression, long enough for check to finish.
  EXPECT_EQ(check(*AuthGuard::disabled()), std::nullopt);
}

TEST_F(GuardTest, AnUnacceptableOverrideIsRefusedOnEveryCheckWithoutARequest) {
  AuthGuardSettings settings;
  auto guard = std::make_shared<AuthGuard>(settings, "http://example.com/v1/benchmark/profile", ann, pool);
  // Building the guard with this address goes through; the refusal appears as the result of each
  // check instead.
  EXPECT_TRUE(check(*guard));
  EXPECT_TRUE(check(*guard));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(AuthSet, OnlyAuthSetNotificationsAreConsumed) {
  struct Case {
    const char* message;
    bool consumed;
    std::optional<Credentials> after;
  };
  const Credentials before{"old@example.com", "old"};
  // Parameters may come by name, where extra ones are ignored, or by position, where exactly two
  // are needed. The token is stored with its blanks, since trimming is left to the header. An id
  // of null still counts as a notification, and empty strings replace the old credentials like any
  // others.
  const Case cases[] = {
      {R"({"method":"auth/set","params":{"email":"n@example.com","access_token":" t ","extra":1}})", true,
       Credentials{"n@example.com", " t "}},
      {R"({"method":"auth/set","id":null,"params":["n@example.com","t2"]})", true, Credentials{"n@example.com", "t2"}},
      {R"({"method":"auth/set","params":{"email":"","access_token":""}})", true, Credentials{"", ""}},
      // Malformed: consumed, logged, nothing changes.
      {R"({"method":"auth/set","params":{"email":"n@example.com"}})", true, before},
      {R"({"method":"auth/set","params":["n@example.com"]})", true, before},
      {R"({"method":"auth/set","params":["a","b","c"]})", true, before},
      {R"({"method":"auth/set"})", true, before},
      {R"({"method":"auth/set","params":{"email":1,"access_token":"t"}})", true, before},
      // Not a notification, or not auth/set: left for the request handler.
      {R"({"method":"auth/set","id":4,"params":{"email":"n@example.com","access_token":"t"}})", false, before},
      {R"({"method":"auth/sets","params":{"email":"n@example.com","access_token":"t"}})", false, before},
      {"[1]", false, before},
  };
  for (const Case& c : cases) {
    auto guard = AuthGuard::disabled();
    // Starting from known credentials tells "left alone" apart from "cleared". A disabled guard
    // still stores what it is given, so no endpoint is needed here.
    guard->update(before);
    // True means that the message is used up, even when it was malformed; false leaves it to the
    // request handler, so the result says nothing about whether the credentials changed.
    EXPECT_EQ(guard->handle_notification(parse(c.message)), c.consumed) << c.message;
    EXPECT_EQ(guard->current(), c.after) << c.message;
  }
}

}  // namespace
