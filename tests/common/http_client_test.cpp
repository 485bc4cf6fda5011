// The HTTP client against a local fake server on 127.0.0.1. Nothing here
// reaches beyond this machine: the one non-loopback address used, 0.0.0.0,
// is refused before any connection (and would reach this host if it were not).
#include "common/http/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/http/url.h"
#include "support/fake_http_server.h"

namespace {

using namespace quenlor::http;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;
using namespace std::chrono_literals;

// googletest builds a new fixture object for each test, so every test has its own server with its
// own routes and request log, and counts start at zero.
class HttpClientTest : public ::testing::Test {
 protected:
  // The host and port as the client's messages name them, without scheme or path. The port is
  // asked of the server at each call, so expected texts are built at run time.
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  FakeHttpServer server;
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  server.route("GET", "/api/v1/quotes",
               {.status = 200, .headers = {{"X-Request-Id", "r-1"}}, .body = R"({"ok":true})",
                .content_type = "application/json"});
  HttpClient client;
  auto request = HttpRequest::get(server.url("/api/v1/quotes"));
  // The parameters show the encoding: the comma becomes %2C, the space %20 rather than a plus, and
  // the ampersand %26, so "a b&c" cannot split into two parameters. They appear in the target in
  // the order they were added.
  request.param("series", "GDP,CPI").param("q", "a b&c").bearer("local-token").header("X-Quenlor-Email", "a@b.c");
  const HttpResult result = client.send(request);
  ASSERT_TRUE(result) << result.error().message;
  const HttpResponse& r = result.value();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.status_text(), "200 OK");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.body, R"({"ok":true})");
  // The lookup ignores case: the server sent X-Request-Id. A missing header gives a null pointer,
  // so this has to be a fatal check before the next line dereferences the result.
  ASSERT_NE(r.header("x-request-id"), nullptr);
  EXPECT_EQ(*r.header("x-request-id"), "r-1");
  EXPECT_EQ(r.header("X-Missing"), nullptr);

  // Fatal, because the next line indexes the first request and would read past the end of an empty
  // list.
  ASSERT_EQ(server.request_count(), 1u);
  const RecordedRequest sent = server.requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/api/v1/quotes?series=GDP%2CCPI&q=a%20b%26c");
  EXPECT_EQ(sent.header("Authorization"), "Bearer local-token");  // loopback: credentials allowed
  EXPECT_EQ(sent.header("X-Quenlor-Email"), "a@b.c");
  EXPECT_EQ(sent.header("User-Agent"), "quenlor");
}

TEST_F(HttpClientTest, PostSendsBodyAndContentType) {
  server.route("POST", "/v1/chat", {.status = 201, .body = "created"});
  HttpClient client;
  const auto result = client.send(HttpRequest::post(server.url("/v1/chat"), R"({"a":1})", "application/json"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().status_text(), "201 Created");
  const RecordedRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"a":1})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // With an Expect header a client may hold the body back until the server sends an interim
  // answer. The request must go out without one.
  EXPECT_FALSE(sent.has_header("Expect"));
}

TEST_F(HttpClientTest, PatchSendsItsBodyAndDeleteNoneUnderTheirOwnNames) {
  server.route("PATCH", "/tasks/t1", {.status = 200, .body = "patched"});
  server.route("DELETE", "/tasks/t1", {.status = 204});
  HttpClient client;
  auto patch = HttpRequest::patch(server.url("/tasks/t1"), R"({"a":1})", "application/json");
  ASSERT_TRUE(client.send(patch.bearer("tok")));
  auto del = HttpRequest::del(server.url("/tasks/t1"));
  // A content type on a request without a body is unusual, and the client must neither drop it nor
  // invent a body to go with it.
  del.header("Content-Type", "application/json").bearer("tok");
  const auto deleted = client.send(del);
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(deleted.value().status, 204);
  const auto sent = server.requests();
  // Both requests share one path and differ only in method, so the log is checked by position: the
  // PATCH was sent first.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(sent[0].body, R"({"a":1})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(sent[1].body, "");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json") << "a body-less DELETE keeps the header it was given";
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok");
}

TEST_F(HttpClientTest, NonSuccessStatusesAreResponsesWithPlainTexts) {
  // One status with the body the server sends and the end of the message expected for it. The
  // start of the message, naming the host, is added in the loop because it is the same for each
  // case.
  struct Case {
    int status;
    std::string body;
    std::string expected_suffix;
  };
  HttpClient client;
  // The four cases fix the message's rules: an empty body leaves out the colon, a trailing line
  // break in the body is dropped, and a body of 400 characters is cut to 300 followed by three
  // dots.
  for (const Case& c : {Case{404, "", "failed with status 404 Not Found"},
                        Case{500, "database down\n", "failed with status 500 Internal Server Error: database down"},
                        Case{503, std::string(400, 'x'),
                             "failed with status 503 Service Unavailable: " + std::string(300, 'x') + "..."},
                        Case{599, "", "failed with status 599 Internal Server Error"}}) {  // 599: the server's phrase
    const std::string path = "/s" + std::to_string(c.status);
    server.route("GET", path, {.status = c.status, .body = c.body});
    const auto result = client.send(HttpRequest::get(server.url(path)));
    // An answer with an error status is still a result. It becomes an error only when the caller
    // passes it to status_error, which is why success() is checked apart from the result itself.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result.value().success());
    const HttpError error = status_error(result.value());
    EXPECT_EQ(error.kind, HttpErrorKind::status);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.message, "HTTP request to " + host() + " " + c.expected_suffix);
  }
}

TEST_F(HttpClientTest, SlowServerHitsTheTotalTimeOut) {
  // The delay of 5 s is longer than both bounds tried here, 200 ms and 1 s, so in either run the
  // time-out comes before the answer.
  server.route("GET", "/slow", {.body = "late", .delay = 5000ms});
  HttpClient client({.request_timeout = 200ms});
  const auto result = client.send(HttpRequest::get(server.url("/slow")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::timed_out);
  EXPECT_EQ(result.error().message, "HTTP request to " + host() + " timed out after 0.2 s");

  // A request's own bound replaces the client's.
  auto request = HttpRequest::get(server.url("/slow"));
  request.timeout = 1000ms;
  const auto own = client.send(request);
  ASSERT_FALSE(own);
  // The bound is written in seconds without needless decimals: 200 ms gave "0.2 s" above and 1000
  // ms gives "1 s".
  EXPECT_EQ(own.error().message, "HTTP request to " + host() + " timed out after 1 s");
}

TEST_F(HttpClientTest, ASilentServerHitsTheStallTimeOutLongBeforeTheTotal) {
  server.route("GET", "/silent", {.body = "late", .delay = 10000ms});
  // The total bound of 60 s and the server's delay of 10 s both lie far above the 300 ms stall
  // bound, so the stall bound is the one that ends the request.
  HttpClient client({.request_timeout = 60000ms});
  auto request = HttpRequest::get(server.url("/silent"));
  request.stall_timeout = 300ms;
  const auto result = client.send(request);
  ASSERT_FALSE(result);
  // A stall has the same kind as a total time-out; only the message tells the two apart.
  EXPECT_EQ(result.error().kind, HttpErrorKind::timed_out);
  EXPECT_EQ(result.error().message, "HTTP request to " + host() + " stalled: nothing arrived for 0.3 s");

  // Bytes that keep arriving are no stall.
  server.route("GET", "/steady", {.body = std::string(64, 'x'), .delay = 100ms, .chunk_size = 8});
  auto steady = HttpRequest::get(server.url("/steady"));
  steady.stall_timeout = 2000ms;
  const auto ok = client.send(steady);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok.value().body, std::string(64, 'x'));
}

// A request told to stop ends within a second or two, whether it waits for
// the head or for the next piece of a stream, however long its time-outs.
TEST_F(HttpClientTest, ACancelledRequestEndsSoonWhateverItWaitsFor) {
  server.route("GET", "/silent", {.body = "late", .delay = 120000ms});
  server.route("GET", "/events", {.events = {"data: one\n\n"}, .stall_after_events = true});
  // All three bounds are 300 s and the silent route waits 120 s, so an end within the 20 s allowed
  // below can only come from the cancellation.
  HttpClient client({.request_timeout = 300000ms, .stream_timeout = 300000ms, .stream_idle_timeout = 300000ms});
  for (const char* path : {"/silent", "/events"}) {
    SCOPED_TRACE(path);
    // Written by the stopper thread and read through the request's cancelled callback, hence
    // atomic. It is declared inside the loop so that the second path starts uncancelled, and
    // before the request and the thread that refer to it so that it outlives both.
    std::atomic<bool> stop{false};
    auto request = HttpRequest::get(server.url(path));
    request.cancelled = [&stop] { return stop.load(); };
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(200ms);
      stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = client.stream(request, [](std::string_view) { return true; });
    // Joined before any fatal check: an ASSERT returns from the test, and destroying a thread that
    // is still joinable ends the whole process.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
    EXPECT_EQ(result.error().message, "HTTP request to " + host() + " was cancelled");
  }
}

TEST_F(HttpClientTest, BodyOverTheCapFails) {
  const std::string big(4096, 'b');
  server.route("GET", "/sized", {.body = big});
  server.route("GET", "/chunked", {.body = big, .chunk_size = 512});
  server.route("GET", "/exact", {.body = std::string(1000, 'e')});
  HttpClient client({.max_response_bytes = 1000});
  // The two routes exceed the cap in different ways. A plain body can announce its length up
  // front, while a chunked one shows its size only as the pieces come in. Both must end in the
  // same error.
  for (const char* path : {"/sized", "/chunked"}) {
    const auto result = client.send(HttpRequest::get(server.url(path)));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind, HttpErrorKind::too_large) << path;
    EXPECT_EQ(result.error().message, "HTTP response from " + host() + " is larger than the limit of 1000 bytes");
  }
  // The limit is inclusive: a body of exactly 1000 bytes passes under a cap of 1000.
  const auto exact = client.send(HttpRequest::get(server.url("/exact")));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact.value().body.size(), 1000u);

  auto larger = HttpRequest::get(server.url("/sized"));
  // The request's own cap replaces the client's 1000 bytes, so the 4096-byte body that failed
  // above now fits.
  larger.max_response_bytes = 8192;
  EXPECT_TRUE(client.send(larger));
}

TEST_F(HttpClientTest, BodyCutAtTheCapKeepsWhatWasRead) {
  const std::string big(4096, 'b');
  server.route("GET", "/sized", {.body = big});
  server.route("GET", "/chunked", {.body = big, .chunk_size = 512});
  server.route("GET", "/exact", {.body = std::string(1000, 'e')});
  HttpClient client({.max_response_bytes = 1000});
  for (const char* path : {"/sized", "/chunked", "/exact"}) {
    auto request = HttpRequest::get(server.url(path));
    // Turns the over-the-cap error into a success that carries the first 1000 bytes.
    request.cut_body_at_cap = true;
    const auto result = client.send(request);
    ASSERT_TRUE(result) << path << ": " << result.error().message;
    EXPECT_EQ(result.value().body.size(), 1000u) << path;
    // The flag is set only if something was left out: the exact body also has 1000 bytes but lost
    // none. The path is wrapped in a string_view so that the characters are compared and not two
    // pointers.
    EXPECT_EQ(result.value().body_cut, std::string_view(path) != "/exact") << path;
    EXPECT_EQ(result.value().status, 200) << path;
  }
}

// The hop check is asked before each hop and again on the connection it
// got, and a refusal on the connected address sends nothing on it.
TEST_F(HttpClientTest, HopCheckSeesEveryHopAndTheAddressConnected) {
  server.route("GET", "/a", {.status = 302, .headers = {{"Location", "/b"}}});
  server.route("GET", "/b", {.body = "there"});
  struct Seen {
    int hop;
    std::string url;
    std::string ip;
  };
  std::vector<Seen> seen;
  HttpClient client;
  auto request = HttpRequest::get(server.url("/a"));
  request.hop_check = [&](const HopTarget& hop) -> std::optional<HttpError> {
    // The strings are copied into the list because they are compared after the request has ended.
    seen.push_back({hop.hop, std::string(hop.url), std::string(hop.connected_ip)});
    EXPECT_FALSE(hop.proxied);
    EXPECT_EQ(hop.parts->host, "127.0.0.1");
    // An empty optional lets the hop go on; a returned error ends the request and becomes its
    // result, as the second check below shows.
    return std::nullopt;
  };
  const auto followed = client.send(request);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed.value().body, "there");
  // Two hops asked twice each. Fatal, since the loop below reads four entries by index.
  ASSERT_EQ(seen.size(), 4u);
  // Within a hop the first question comes with an empty address, as nothing is connected yet, and
  // the second with the address reached. The hop number starts at 0 for the original URL.
  const std::pair<int, std::string> expected[] = {{0, ""}, {0, "127.0.0.1"}, {1, ""}, {1, "127.0.0.1"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].hop, expected[i].first) << i;
    EXPECT_EQ(seen[i].ip, expected[i].second) << i;
    EXPECT_EQ(seen[i].url, server.url(i < 2 ? "/a" : "/b")) << i;
  }

  request.hop_check = [](const HopTarget& hop) -> std::optional<HttpError> {
    // Lets hop 0 pass and also the first question for hop 1, then refuses once an address is
    // known. That is the latest point at which a refusal can still keep the request from being
    // sent.
    if (hop.hop == 1 && !hop.connected_ip.empty()) return HttpError{HttpErrorKind::refused, "no: " + std::string(hop.url)};
    return std::nullopt;
  };
  const auto refused = client.send(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::refused);
  // The check's own error reaches the caller unchanged, without the usual text naming the host.
  EXPECT_EQ(refused.error().message, "no: " + server.url("/b"));
  EXPECT_EQ(server.request_count("/b"), 1u);  // only the first, followed run reached it
}

TEST_F(HttpClientTest, FollowsRedirectsWithinTheLimit) {
  server.route("GET", "/old", {.status = 301, .headers = {{"Location", "/mid"}}});
  server.route("GET", "/mid", {.status = 307, .headers = {{"Location", "/new?x=1"}}});
  server.route("GET", "/new", {.body = "here"});
  HttpClient client;
  const auto result = client.send(HttpRequest::get(server.url("/old")));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().body, "here");
  // The response names the URL that finally answered, not the one asked for. The relative Location
  // was resolved against the server and its query was kept.
  EXPECT_EQ(result.value().url, server.url("/new?x=1"));
}

TEST_F(HttpClientTest, RedirectLoopStopsAtTheLimit) {
  server.route("GET", "/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  HttpClient client({.max_redirects = 3});
  const auto result = client.send(HttpRequest::get(server.url("/loop")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::too_many_redirects);
  EXPECT_EQ(result.error().message, "HTTP request to " + host() + " was redirected more than 3 times");
  // Four requests for a limit of three: the first one plus three followed redirects. The fourth
  // answer redirects again, and that one is not followed.
  EXPECT_EQ(server.request_count("/loop"), 4u);
}

TEST_F(HttpClientTest, RedirectIsTheAnswerWhenNotFollowed) {
  server.route("GET", "/old", {.status = 302, .headers = {{"Location", "/new"}}, .body = "moved"});
  server.route("GET", "/new", {.body = "here"});
  HttpClient client({.follow_redirects = false});
  const auto result = client.send(HttpRequest::get(server.url("/old")));
  // With following switched off, a 302 is an ordinary result with its own body, and its target is
  // never requested.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().status, 302);
  EXPECT_EQ(result.value().body, "moved");
  EXPECT_EQ(server.request_count("/new"), 0u);
}

TEST_F(HttpClientTest, SeeOtherAfterPostContinuesAsGet) {
  server.route("POST", "/submit", {.status = 303, .headers = {{"Location", "/result"}}});
  server.route("GET", "/result", {.body = "done"});
  HttpClient client;
  const auto result = client.send(HttpRequest::post(server.url("/submit"), "x=1", "text/plain"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().body, "done");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The 303 changes the method to GET and drops the body, so "x=1" is sent only to the first
  // address. The server has a GET route alone for the result, so a repeated POST would not match
  // it.
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_TRUE(sent[1].body.empty());
}

TEST_F(HttpClientTest, CredentialsStayWithTheOriginTheyWereMeantFor) {
  // Both servers run on this machine, and their different ports are enough to make them different
  // origins.
  FakeHttpServer other;
  other.route("GET", "/landing", {.body = "other"});
  server.route("GET", "/same", {.status = 302, .headers = {{"Location", "/landing"}}});
  server.route("GET", "/landing", {.body = "same"});
  server.route("GET", "/away", {.status = 302, .headers = {{"Location", other.url("/landing")}}});
  HttpClient client;

  auto same = HttpRequest::get(server.url("/same"));
  same.bearer("abc").api_key("X-Api-Key", "k").header("X-Quenlor-Email", "me@example.com").header("Accept", "application/json");
  ASSERT_TRUE(client.send(same));
  // The last request recorded is the one to the landing page, after the redirect. Staying on the
  // same origin keeps the bearer, the API key and the e-mail header alike.
  const RecordedRequest kept = server.requests().back();
  EXPECT_EQ(kept.path, "/landing");
  EXPECT_EQ(kept.header("Authorization"), "Bearer abc");
  EXPECT_EQ(kept.header("X-Api-Key"), "k");
  EXPECT_EQ(kept.header("X-Quenlor-Email"), "me@example.com");

  // To another origin only what says what is wanted goes on: no credential,
  // and nothing else that says who asks (the e-mail header).
  auto away = HttpRequest::get(server.url("/away"));
  away.bearer("abc").api_key("X-Api-Key", "k").cookie("sid=1").header("X-Quenlor-Email", "me@example.com");
  away.header("Accept", "application/json").header("Accept-Language", "en").header("X-Trace", "t-1");
  const auto result = client.send(away);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().body, "other");
  const RecordedRequest moved = other.requests().at(0);
  // X-Trace is no credential and is dropped all the same: headers go on to another origin because
  // they are known to be harmless, not because they fail to look secret.
  for (const char* dropped : {"Authorization", "X-Api-Key", "Cookie", "X-Quenlor-Email", "X-Trace"}) {
    EXPECT_FALSE(moved.has_header(dropped)) << dropped;
  }
  EXPECT_EQ(moved.header("Accept"), "application/json");
  EXPECT_EQ(moved.header("Accept-Language"), "en");
}

// 0.0.0.0 is not a loopback address, yet on Linux a connection to it reaches
// this host: had the client connected, the fake server would have counted it.
TEST_F(HttpClientTest, CredentialsOverPlainHttpToANonLoopbackHostAreRefusedUnsent) {
  const std::string url = "http://0.0.0.0:" + std::to_string(server.port()) + "/api";
  server.route("GET", "/api", {.body = "should not be reached"});
  struct Case {
    const char* name;
    HttpRequest request;
  };
  // Each case carries a credential by a different road: the three helper calls, a header whose
  // name alone suggests a secret, and a user and password inside the URL.
  std::vector<Case> cases;
  cases.push_back({"bearer", HttpRequest::get(url).bearer("abcdef")});
  cases.push_back({"api_key", HttpRequest::get(url).api_key("X-Api-Key", "k")});
  cases.push_back({"cookie", HttpRequest::get(url).cookie("sid=1")});
  cases.push_back({"secret_named_header", HttpRequest::get(url).header("X-Session-Token", "t")});
  cases.push_back({"url_userinfo", HttpRequest::get("http://ann:pw@0.0.0.0:" + std::to_string(server.port()) + "/api")});
  HttpClient client;
  for (const Case& c : cases) {
    const auto result = client.send(c.request);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, HttpErrorKind::insecure_credentials) << c.name;
    // The message names host and port but not the credential, and for the last case not the user
    // and password from the URL either.
    EXPECT_EQ(result.error().message, "Refusing to send credentials to 0.0.0.0:" + std::to_string(server.port()) +
                                          " over plain http; use an https address (plain http is allowed only to a "
                                          "loopback address)")
        << c.name;
  }
  // Checked once after the loop, so it covers all the cases together: not one request got as far
  // as the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, RedirectToPlainHttpWithUserinfoIsRefused) {
  // The bearer is dropped at the origin change, but the next hop names a
  // user and password of its own, over plain http.
  server.route("GET", "/hop", {.status = 302, .headers = {{"Location", "http://ann:pw@0.0.0.0:1/x"}}});
  HttpClient client;
  const auto result = client.send(HttpRequest::get(server.url("/hop")).bearer("abcdef"));
  ASSERT_FALSE(result);
  // The kind matters here: an attempt to connect to port 1 would normally end in a connection
  // error, so this one shows that the refusal came first.
  EXPECT_EQ(result.error().kind, HttpErrorKind::insecure_credentials);
}

TEST_F(HttpClientTest, PathSegmentsFromUserTextArePercentEncoded) {
  // The route is registered under the decoded path, while the check on the target below looks at
  // the raw form that was sent.
  server.route("GET", "/api/v1/symbols/A/B C?/fundamental", {.body = "{}"});
  HttpClient client;
  const auto result =
      client.send(HttpRequest::get(url_with_segments(server.base_url(), "/api/v1/symbols/{}/fundamental", {"A/B C?"})));
  ASSERT_TRUE(result) << result.error().message;
  const RecordedRequest sent = server.requests().at(0);
  // The slash and question mark of "A/B C?" arrive as %2F and %3F, so the text stays one segment
  // and no query begins. The slashes of the template itself are left as they are.
  EXPECT_EQ(sent.target, "/api/v1/symbols/A%2FB%20C%3F/fundamental");
  EXPECT_TRUE(sent.query.empty());
}

TEST_F(HttpClientTest, MalformedRequestsFailWithoutConnecting) {
  HttpClient client;
  struct Case {
    const char* name;
    HttpRequest request;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"ftp", HttpRequest::get("ftp://127.0.0.1/x"), "'ftp://127.0.0.1/x' is not an absolute http or https URL"});
  cases.push_back({"relative", HttpRequest::get("/x"), "'/x' is not an absolute http or https URL"});
  // The line break would end the X-A header and start a second one, X-B, that the caller never
  // set. The message names the header but does not repeat its value.
  cases.push_back({"header_injection", HttpRequest::get(server.url("/x")).header("X-A", "v\r\nX-B: w"),
                   "The value of the HTTP header X-A holds a line break or NUL, which is not allowed"});
  cases.push_back({"bad_header_name", HttpRequest::get(server.url("/x")).header("Bad Name", "v"),
                   "'Bad Name' is not a valid HTTP header name"});
  // Built apart from the others because the time-out is a plain field and not one of the chained
  // calls.
  auto zero = HttpRequest::get(server.url("/x"));
  zero.timeout = 0ms;
  cases.push_back({"zero_timeout", zero, "An HTTP request needs a time-out longer than zero"});
  for (const Case& c : cases) {
    const auto result = client.send(c.request);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, HttpErrorKind::invalid_request) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
  // The cases with a usable URL point at the running server, so a request sent in spite of the
  // error would be counted here.
  EXPECT_EQ(server.request_count(), 0u);
}

// The constructor throws on these values, whereas a bad value on a single request comes back as an
// error result. No request is made, so the test needs no server and uses no fixture.
TEST(HttpClientSettings, RefusesUnboundedSettings) {
  EXPECT_THROW(HttpClient({.connect_timeout = 0ms}), std::invalid_argument);
  EXPECT_THROW(HttpClient({.request_timeout = -1ms}), std::invalid_argument);
  EXPECT_THROW(HttpClient({.stream_idle_timeout = 0ms}), std::invalid_argument);
  EXPECT_THROW(HttpClient({.max_response_bytes = 0}), std::invalid_argument);
  EXPECT_THROW(HttpClient({.max_redirects = -1}), std::invalid_argument);
}

TEST_F(HttpClientTest, DroppedConnectionIsReported) {
  // A body is promised but the connection closes before it is complete. What did arrive is not
  // handed back as a short success; the result is an error.
  server.route("GET", "/drop", {.body = std::string(2000, 'd'), .drop_connection = true});
  HttpClient client;
  const auto result = client.send(HttpRequest::get(server.url("/drop")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::connection_dropped);
  EXPECT_EQ(result.error().message,
            "HTTP request to " + host() + " failed: the connection closed before the response was complete");
}

TEST(HttpClientConnect, RefusedConnectionIsReported) {
  std::string url;
  {
    // This server exists only to obtain a port. It is gone at the end of the block, so the URL
    // then names a port where nothing should be listening.
    FakeHttpServer gone;
    url = gone.url("/x");
  }
  HttpClient client;
  const auto result = client.send(HttpRequest::get(url));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::connect_failed);
  EXPECT_EQ(result.error().message, "HTTP request to " + url.substr(7, url.size() - 9) +
                                        " failed: could not connect to the server");
}

TEST_F(HttpClientTest, StreamHandsTheBodyOverInChunks) {
  const std::string body(10000, 'z');
  server.route("GET", "/file.parquet", {.body = body, .chunk_size = 1000});
  HttpClient client({.max_response_bytes = 100});  // the cap is for kept bodies only
  std::string got;
  const auto result = client.stream(HttpRequest::get(server.url("/file.parquet")), [&](std::string_view chunk) {
    // The chunks are joined and only the total is compared, so the test does not depend on how the
    // client divides the body. Returning true asks for more.
    got.append(chunk);
    return true;
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(got, body);
  // Bytes given to the callback are not kept a second time in the response, which is why a
  // 10000-byte body passes a cap of 100.
  EXPECT_TRUE(result.value().body.empty());
}

// The stall clock counts the server's silence, not the time the caller
// spends on a chunk: a slow consumer followed by a short pause of the
// server is no stall.
TEST_F(HttpClientTest, ASlowConsumerIsNoStall) {
  server.route("GET", "/slow-reader", {.events = {"first ", "second"}, .event_gap = 3500ms});
  HttpClient client({.stream_idle_timeout = 2000ms});
  std::string got;
  const auto result = client.stream(HttpRequest::get(server.url("/slow-reader")), [&](std::string_view chunk) {
    // Sleeps on the first chunk only. The consumer's 3000 ms and the server's gap of 3500 ms are
    // both longer than the 2000 ms bound, but they overlap, leaving about half a second of silence
    // after the callback returns. A clock started at the last arrival would report a stall.
    if (got.empty()) std::this_thread::sleep_for(3000ms);
    got.append(chunk);
    return true;
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(got, "first second");
}

// A stream's error answer is kept up to its first megabyte and no further
// is read: a server that goes on (or goes silent) after that cannot hold
// the caller until a time-out, and the status is the result.
TEST_F(HttpClientTest, AStreamsErrorBodyIsReadNoFurtherThanWhatIsKept) {
  const std::string first_megabyte(std::size_t{1} << 20, 'e');
  // The server sends four bytes more than the megabyte and then goes silent with the connection
  // open. A client that tried to read to the end would hit the 2 s idle bound and return an error
  // in place of the status.
  server.route("GET", "/failing", {.status = 500, .events = {first_megabyte + "more"}, .stall_after_events = true});
  HttpClient client({.stream_idle_timeout = 2000ms});
  bool handed = false;
  const auto result = client.stream(HttpRequest::get(server.url("/failing")), [&](std::string_view) {
    handed = true;
    return true;
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().status, 500);
  EXPECT_EQ(result.value().body, first_megabyte);
  // The callback is for the body of a successful answer; an error body goes into the response
  // instead, so a caller cannot mistake it for content.
  EXPECT_FALSE(handed);
}

// --- server-sent events ---

struct Collected {
  std::vector<std::string> data;
  // The returned function holds a pointer to this object, which must therefore outlive the stream.
  // A negative stop_after never stops. With 1, the first event brings the size to 1, the
  // comparison 1 < 1 is false, and the stream is told to end.
  std::function<bool(const SseEvent&)> callback(int stop_after = -1) {
    return [this, stop_after](const SseEvent& e) {
      // The type is stored with the data so that one comparison covers both, for example "tick:1".
      data.push_back(e.type + ":" + e.data);
      return stop_after < 0 || static_cast<int>(data.size()) < stop_after;
    };
  }
};

TEST_F(HttpClientTest, EventStreamDeliversEachEvent) {
  server.route("GET", "/events",
               {.events = {"data: a\n\nev", "ent: tick\r\ndata: 1\r\n", "data: 2\r\n\r\n", ": ping\n\n"}});
  HttpClient client;
  Collected got;
  const auto result = client.stream_events(HttpRequest::get(server.url("/events")).bearer("abc"), got.callback());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value().status, 200);
  // The word "event" was split between two pieces, so lines must be assembled across reads, and
  // both LF and CRLF end a line. The two data lines of the tick event are joined by a line break,
  // an event without a name has the type "message", and the ping comment produces nothing.
  EXPECT_EQ(got.data, (std::vector<std::string>{"message:a", "tick:1\n2"}));
  const RecordedRequest sent = server.requests().at(0);
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  EXPECT_EQ(sent.header("Authorization"), "Bearer abc");
}

TEST_F(HttpClientTest, EventStreamPostLikeModelApis) {
  server.route("POST", "/v1/responses", {.events = {"data: {\"delta\":\"hi\"}\n\n", "data: [DONE]\n\n"}});
  HttpClient client;
  Collected got;
  const auto result = client.stream_events(
      HttpRequest::post(server.url("/v1/responses"), R"({"stream":true})", "application/json"), got.callback());
  ASSERT_TRUE(result) << result.error().message;
  // The [DONE] marker is handed over like any other data. The client does not interpret it, so
  // recognising the end is left to the caller's callback.
  EXPECT_EQ(got.data, (std::vector<std::string>{"message:{\"delta\":\"hi\"}", "message:[DONE]"}));
}

TEST_F(HttpClientTest, EventStreamErrorStatusReturnsTheBody) {
  server.route("GET", "/events", {.status = 401, .body = R"({"error":"expired"})", .content_type = "application/json"});
  HttpClient client;
  Collected got;
  const auto result = client.stream_events(HttpRequest::get(server.url("/events")), got.callback());
  ASSERT_TRUE(result) << result.error().message;
  // The answer is JSON, yet the result is not a content type error: for a failed status the caller
  // gets status and body, so the reason for the refusal is not lost.
  EXPECT_EQ(result.value().status, 401);
  EXPECT_EQ(result.value().body, R"({"error":"expired"})");
  EXPECT_TRUE(got.data.empty());
}

TEST_F(HttpClientTest, EventStreamRefusesOtherContentTypes) {
  // The body would parse as a valid event and the status is a success, so the content type alone
  // decides. The callback must not see anything before that check.
  server.route("GET", "/events", {.body = "data: a\n\n", .content_type = "text/plain"});
  HttpClient client;
  Collected got;
  const auto result = client.stream_events(HttpRequest::get(server.url("/events")), got.callback());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::not_event_stream);
  EXPECT_EQ(result.error().message,
            "HTTP stream from " + host() + " is not an event stream (Content-Type: text/plain)");
  EXPECT_TRUE(got.data.empty());
}

TEST_F(HttpClientTest, EventStreamEndings) {
  server.route("GET", "/drop", {.events = {"data: a\n\n", "data: b\n\n"}, .drop_connection = true});
  server.route("GET", "/stall", {.events = {"data: a\n\n"}, .stall_after_events = true});
  server.route("GET", "/many", {.events = {"data: a\n\n", "data: b\n\n", "data: c\n\n"}});
  server.route("GET", "/huge", {.events = {"data: " + std::string(100, 'h') + "\n\n"}});
  // Small bounds keep the test short: 300 ms of silence counts as a stall, and an event may have
  // 64 bytes.
  HttpClient client({.stream_idle_timeout = 300ms, .max_event_bytes = 64});

  Collected dropped;
  const auto drop = client.stream_events(HttpRequest::get(server.url("/drop")), dropped.callback());
  ASSERT_FALSE(drop);
  EXPECT_EQ(drop.error().kind, HttpErrorKind::connection_dropped);
  // Events that were complete before the connection broke have already been delivered and stay so;
  // the error only says that the stream did not end properly.
  EXPECT_EQ(dropped.data, (std::vector<std::string>{"message:a", "message:b"}));

  Collected stalled;
  const auto stall = client.stream_events(HttpRequest::get(server.url("/stall")), stalled.callback());
  ASSERT_FALSE(stall);
  EXPECT_EQ(stall.error().kind, HttpErrorKind::timed_out);
  EXPECT_EQ(stall.error().message, "HTTP stream from " + host() + " stalled: nothing arrived for 0.3 s");
  // The event before the silence arrives at once and is not held back until the stream ends.
  EXPECT_EQ(stalled.data, (std::vector<std::string>{"message:a"}));

  Collected first_only;
  const auto stopped = client.stream_events(HttpRequest::get(server.url("/many")), first_only.callback(1));
  // A stop asked for by the callback is a normal end, not a cancellation error, and the two events
  // after the first are not delivered.
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(first_only.data, (std::vector<std::string>{"message:a"}));

  Collected none;
  const auto huge = client.stream_events(HttpRequest::get(server.url("/huge")), none.callback());
  ASSERT_FALSE(huge);
  // The event carries 100 characters of data against a limit of 64. The same kind is used as for
  // an oversized body, with a message that speaks of an event, and no truncated part is delivered.
  EXPECT_EQ(huge.error().kind, HttpErrorKind::too_large);
  EXPECT_EQ(huge.error().message, "Server-sent event from " + host() + " is larger than the limit of 64 bytes");
  EXPECT_TRUE(none.data.empty());
}

}  // namespace
