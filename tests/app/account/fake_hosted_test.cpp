// fake-hosted itself: its route table, scripts, control routes and log, and
// the models the account's tests lean on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/http/http_client.h"
#include "support/fake_hosted/fake_hosted.h"

namespace quenlor::testing {
namespace {

// Drives a fake of the hosted services over HTTP and checks what it answers. Each test gets its
// own fake and client; get, post and backend build a request against the fake's base URL and pass
// it through send, where a transport error becomes a test failure. Tests shape the fake with
// script and merge_state, or through its /__fake routes, and then compare the replies with its
// state and log. Spent scripts, state changes and log entries add up within a test, so the order
// of requests matters.
struct FakeHostedFixture : ::testing::Test {
  FakeHosted hosted;
  http::HttpClient client;
  // After a transport error the caller gets a default response and the test goes on. A test that
  // expects the transport to fail has to call client.send itself.
  http::HttpResponse send(http::HttpRequest request) {
    auto result = client.send(request);
    EXPECT_TRUE(result) << result.error().message;
    return result ? result.value() : http::HttpResponse{};
  }
  http::HttpResponse get(const std::string& path, const std::string& token = "") {
    auto request = http::HttpRequest::get(hosted.base_url() + path);
    if (!token.empty()) request.bearer(token);
    return send(request);
  }
  http::HttpResponse post(const std::string& path, const HostedJson& body, const std::string& token = "") {
    auto request = http::HttpRequest::post(hosted.base_url() + path, body.dump(), "application/json");
    if (!token.empty()) request.bearer(token);
    return send(request);
  }
  // The key goes out twice, as the apikey header and as the bearer token, and with_key false puts
  // "wrong" in both places. The right key is read from the fake's state at each call.
  http::HttpResponse backend(const std::string& path, const HostedJson& body, bool with_key = true) {
    auto request = http::HttpRequest::post(hosted.base_url() + path, body.dump(), "application/json");
    const std::string key = with_key ? hosted.state()["auth"]["anon_key"].get<std::string>() : "wrong";
    request.header("apikey", key);
    request.bearer(key);
    return send(request);
  }
};

TEST_F(FakeHostedFixture, ExportsOneSettingPerClientValue) {
  const auto settings = hosted.settings();
  std::vector<std::string> names;
  for (const auto& [name, value] : settings) names.push_back(name);
  // The order is part of the check, because the lines below pick settings by index: 1 is the anon
  // key, 3 the base URL, 7 and 8 the two data URLs, 9 and 10 the two cron URLs.
  EXPECT_EQ(names, (std::vector<std::string>{"QUENLOR_AUTH_URL", "QUENLOR_AUTH_ANON_KEY", "QUENLOR_APP_API_URL",
                                             "QUENLOR_BASE_URL", "QUENLOR_NOTIFY_URL", "QUENLOR_UPDATE_URL",
                                             "QUENLOR_UPDATE_PUBLIC_KEY", "QUENLOR_DATA_BASE_URL",
                                             "QUENLOR_DATA_URL", "QUENLOR_CRON_BASE_URL",
                                             "QUENLOR_VESKO_CRON_API_BASE_URL"}));
  EXPECT_EQ(settings[1].second.size(), 208u);
  EXPECT_EQ(settings[3].second, hosted.base_url() + "/api/v1");
  EXPECT_EQ(settings[7].second, hosted.base_url() + "/data");
  EXPECT_EQ(settings[8].second, hosted.base_url() + "/data");
  EXPECT_EQ(settings[9].second, hosted.base_url() + "/cron");
  EXPECT_EQ(settings[10].second, hosted.base_url() + "/cron");
}

TEST_F(FakeHostedFixture, DataAndCronMountsAnswerOnlyWhatIsScripted) {
  // Before the script is set both mounts answer 404, so the replies further down can come from
  // nothing but the script.
  EXPECT_EQ(get("/data/api/v1/markets/list.json").status, 404);
  EXPECT_EQ(get("/cron/api/v1/shared-candidates/america").status, 404);
  hosted.script({{"routes",
                  {{"GET /data/api/v1/markets/list.json", {{{"body", {{"symbols", HostedJson::array()}}}}}},
                   {"GET /cron/api/v1/shared-candidates/{market}?date=2025-03-05", {{{"status", 200}, {"body", "dated"}}}},
                   {"GET /cron/api/v1/shared-candidates/{market}", {{{"body", "latest"}}}}}}});
  // An object body is sent as its JSON text, while a string body such as "dated" is sent as it
  // stands, without quotes.
  EXPECT_EQ(get("/data/api/v1/markets/list.json").body, R"({"symbols":[]})");
  // Two keys share this path: the request with the date in its query takes the dated one, and the
  // same path without a query takes the plain one.
  EXPECT_EQ(get("/cron/api/v1/shared-candidates/hongkong?date=2025-03-05").body, "dated");
  EXPECT_EQ(get("/cron/api/v1/shared-candidates/hongkong").body, "latest");
  EXPECT_EQ(hosted.log().back()["by"], "script");
}

TEST_F(FakeHostedFixture, ScriptedRepliesComeFirstThenTheModelThenTheLastRepeats) {
  const std::string token = hosted.issue_access_token("u1", "a@b.c");
  // The first route has two replies and a model behind it, the second has one reply and no model.
  // So 500 and "busy" are used up in turn and the third request reaches the model, while the
  // single 201 serves both /nowhere/1 and /nowhere/2.
  hosted.script({{"routes",
                  {{"GET /app/user/local-key", {{{"status", 500}}, {{"status", 503}, {"body", "busy"}}}},
                   {"GET /nowhere/{id}", {{{"status", 201}, {"body", {{"ok", 1}}}}}}}}});
  EXPECT_EQ(get("/app/user/local-key", token).status, 500);
  EXPECT_EQ(get("/app/user/local-key", token).body, "busy");
  EXPECT_EQ(get("/app/user/local-key", token).status, 404) << "the model: no key held";
  EXPECT_EQ(get("/nowhere/1").status, 201);
  EXPECT_EQ(get("/nowhere/2").status, 201) << "no model there: the last reply repeats";
  // {id} stands for one segment, so the extra /3 leaves this path without a route.
  EXPECT_EQ(get("/nowhere/2/3").status, 404);
  const auto log = hosted.log();
  // Three local-key requests and three /nowhere requests make six entries, the unmatched one
  // included. seq counts from 1, so index 5 holds seq 6.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0]["by"], "script");
  EXPECT_EQ(log[2]["by"], "builtin");
  EXPECT_EQ(log[5]["by"], "none");
  EXPECT_EQ(log[5]["seq"], 6);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
}

TEST_F(FakeHostedFixture, AKeyWithAQueryTakesOnlyThoseRequests) {
  hosted.script({{"routes", {{"POST /auth/v1/token?grant_type=refresh_token", {{{"status", 500}}}}}}});
  EXPECT_EQ(backend("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", "x"}}).status, 500);
  // The scripted key names the refresh grant in its query, so this request on the same path passes
  // the script by.
  EXPECT_EQ(backend("/auth/v1/token?grant_type=password", {{"email", "a"}, {"password", "b"}}).status, 400)
      << "the model answers the password grant";
}

TEST_F(FakeHostedFixture, TheBackendChecksItsKeyAndSpendsRefreshTokensOnce) {
  EXPECT_EQ(backend("/auth/v1/otp", {{"email", "a@b.c"}, {"create_user", true}}, false).status, 401);
  EXPECT_EQ(backend("/auth/v1/otp", {{"email", "a@b.c"}, {"create_user", true}}).status, 200);
  // A wrong code is refused but does not end the sign-in: the next verify, with 123456, still
  // succeeds for the same address.
  EXPECT_EQ(backend("/auth/v1/verify", {{"type", "email"}, {"email", "a@b.c"}, {"token", "000000"}}).status, 403);
  const auto session = HostedJson::parse(
      backend("/auth/v1/verify", {{"type", "email"}, {"email", "a@b.c"}, {"token", "123456"}}).body);
  EXPECT_EQ(session["user"]["id"], "user-1");
  EXPECT_EQ(session["expires_in"], 3600);
  const std::string refresh = session["refresh_token"];
  EXPECT_EQ(backend("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}}).status, 200);
  // The line above spent this refresh token, so the same string now gets 400.
  EXPECT_EQ(backend("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}}).status, 400);
  EXPECT_EQ(get("/app/user/profile?email=a%40b.c").status, 401) << "no token";
  EXPECT_EQ(get("/app/user/profile?email=a%40b.c", session["access_token"]).status, 200);
}

// The faults a test scripts: a late answer, a connection closed half-way,
// an answer that never comes (until the fake stops).
TEST_F(FakeHostedFixture, FaultRepliesComeLateBreakOffOrNeverCome) {
  hosted.script({{"routes",
                  {{"GET /late", {{{"status", 202}, {"delay_ms", 300}}}},
                   {"GET /cut", {{{"drop", true}, {"body", std::string(4096, 'x')}}}},
                   {"GET /never", {{{"hang", true}}}}}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/late").status, 202);
  // The clock started before the request was sent, so the full delay lies inside the measured
  // time. There is no upper bound, so a slow machine does not fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  // Goes straight to the client, because send would report the expected broken connection as a
  // test failure.
  EXPECT_FALSE(client.send(http::HttpRequest::get(hosted.base_url() + "/cut")));

  auto request = http::HttpRequest::get(hosted.base_url() + "/never");
  // The client gives up after 300 ms, which turns a reply that never comes into an error the test
  // can read.
  request.timeout = std::chrono::milliseconds(300);
  const auto hung = client.send(request);
  // Must end the test if a reply did come, since the next line reads the error.
  ASSERT_FALSE(hung);
  EXPECT_NE(hung.error().message.find("timed out"), std::string::npos) << hung.error().message;

  // A request still hanging when the fake stops ends with it (the test
  // would wait for the client's 30 s otherwise).
  std::thread waiting([&] { (void)client.send(http::HttpRequest::get(hosted.base_url() + "/never")); });
  while (hosted.log_of("GET /never").size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second log entry for /never belongs to the waiting thread, so its request has reached the
  // fake and is still unanswered when the stop begins.
  const auto stopping = std::chrono::steady_clock::now();
  // Stopping has to come before the join: the thread sits in send until the fake drops its
  // request.
  hosted.stop();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
  // One /late, one /cut and two /never requests.
  EXPECT_EQ(hosted.log().size(), 4u) << "each logged before its reply";
}

TEST_F(FakeHostedFixture, ControlRoutesReadAndChangeTheFake) {
  EXPECT_EQ(post("/__fake/state", {{"auth", {{"code", "654321"}}}}).status, 200);
  EXPECT_EQ(HostedJson::parse(get("/__fake/state").body)["auth"]["code"], "654321");
  // A section name the state does not know is refused as a bad request.
  EXPECT_EQ(post("/__fake/state", {{"nosuch", {}}}).status, 400);
  EXPECT_EQ(post("/__fake/script", {{"routes", {{"GET /x", {{{"status", 418}}}}}}}).status, 200);
  EXPECT_EQ(get("/x").status, 418);
  // The one entry is GET /x; the state and script requests made before it left none.
  EXPECT_EQ(HostedJson::parse(get("/__fake/log").body).size(), 1u) << "control routes are not logged";
  EXPECT_EQ(post("/__fake/reset", HostedJson::object()).status, 200);
  // The reset has dropped the script, so /x goes from 418 to 404, and the code changed to 654321
  // above is back at 123456.
  EXPECT_EQ(get("/x").status, 404);
  EXPECT_EQ(hosted.state()["auth"]["code"], "123456");
  // Called directly, script reports input it cannot use by throwing, here for the route key "bad
  // key" and below for a reply that is the number 42.
  EXPECT_THROW(hosted.script({{"routes", {{"bad key", {}}}}}), std::invalid_argument);
  EXPECT_THROW(hosted.script({{"routes", {{"GET /y", {42}}}}}), std::invalid_argument);
}

TEST_F(FakeHostedFixture, NameSegmentsAreDecodedAndLiteralRoutesWin) {
  const std::string token = hosted.issue_access_token("u1", "a@b.c");
  hosted.merge_state({{"notify", {{"notifications", {{"u1", {{{"id", "a/b"}, {"state", "unread"}}}}}}}}});
  // The id holds a slash, sent as %2F. It has to stay one segment while the route is matched and
  // be decoded afterwards; decoded first, the path would have one segment too many.
  EXPECT_EQ(post("/notify/notifications/a%2Fb/state", {{"state", "read"}}, token).status, 200);
  EXPECT_EQ(hosted.state()["notify"]["notifications"]["u1"][0]["state"], "read");
  // "batch" stands where a notification id could, yet the batch route answers: its reply counts
  // one update, for the a/b named in the body.
  EXPECT_EQ(post("/notify/notifications/batch/state", {{"ids", {"a/b"}}, {"state", "unread"}}, token).body,
            R"({"updated":1})");
  // The token belongs to u1, so asking for u2's list is forbidden.
  EXPECT_EQ(get("/notify/notifications/u2", token).status, 403);
}


TEST_F(FakeHostedFixture, TheFeedIsPerUserAndPagesComeFromTheState) {
  EXPECT_EQ(get("/app/feed").status, 401);
  const std::string token = hosted.issue_access_token("user-3", "c@example.com");
  // A signed-in user without a feed in the state gets an empty list, not an error.
  EXPECT_EQ(HostedJson::parse(get("/app/feed", token).body), HostedJson({{"items", HostedJson::array()}}));
  const HostedJson items = {{{"id", "1"}, {"url", hosted.base_url() + "/pages/a.html"}}};
  // A page is either a string, served with status 200, or an object with its own status and html.
  // Its name may contain a slash, as gone/b does.
  HostedJson pages = HostedJson::object();
  pages["a.html"] = "<p>a</p>";
  pages["gone/b"] = {{"status", 410}, {"html", "x"}};
  HostedJson state = HostedJson::object();
  state["app"]["feeds"]["user-3"] = items;
  state["pages"]["pages"] = pages;
  hosted.merge_state(state);
  EXPECT_EQ(HostedJson::parse(get("/app/feed", token).body)["items"], items);
  const auto page = get("/pages/a.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>a</p>");
  EXPECT_EQ(*page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(get("/pages/gone/b").status, 410);
  EXPECT_EQ(get("/pages/none").status, 404);
}

}  // namespace
}  // namespace quenlor::testing
