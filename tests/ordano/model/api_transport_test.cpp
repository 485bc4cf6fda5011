/*
 * Checks the request path of the API client: HttpClientTransport sends one Request, run_with_retry
 * sends again as RetryPolicy allows, and a final TransportError passes through ApiError::from into
 * map_api_error, which picks the OrdanoErr kind that callers see. Retry tests record or ignore the
 * waits instead of sleeping, and count the requests the fake server saw. The trace propagator is
 * process-wide, so the test that installs one also clears it. The rest covers URL joining, request
 * ids, Azure detection and telemetry.
 */
#include "ordano/model/api_transport.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ordano/records/usage.h"
#include "support/fake_http_server.h"

namespace ordano::api {
namespace {

using namespace std::chrono_literals;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;

TEST(Backoff, DoublesWithTenPercentJitterAndSaturates) {
  // Attempt 0 gives the base itself, without jitter.
  EXPECT_EQ(backoff(200ms, 0), 200ms);
  // The jitter is random, hence many rounds. From attempt 1 on, the delay doubles each time:
  // attempt 3 is 200 * 2^2 = 800 ms, give or take 80 ms.
  for (int i = 0; i < 200; ++i) {
    const auto one = backoff(200ms, 1);
    EXPECT_GE(one, 180ms);
    EXPECT_LT(one, 220ms);
    const auto three = backoff(200ms, 3);
    EXPECT_GE(three, 720ms);
    EXPECT_LT(three, 880ms);
  }
  // 200 ms * 2^999 fits no counter, so the longest duration is returned instead of an overflowed
  // one.
  EXPECT_EQ(backoff(200ms, 1000), std::chrono::milliseconds::max());
}

TEST(ShouldRetry, ByKindStatusAndAttempt) {
  const RetryOn on;  // the providers' defaults: 5xx and transport, not 429
  // The arguments after the error are the attempt, counted from 0, and the number of retries
  // allowed: with 4 allowed, attempt 3 may still be retried and attempt 4 may not.
  EXPECT_TRUE(on.should_retry(TransportError::http(503, {}, {}), 0, 4));
  EXPECT_FALSE(on.should_retry(TransportError::http(503, {}, {}), 4, 4)) << "the last attempt's failure stands";
  EXPECT_FALSE(on.should_retry(TransportError::http(429, {}, {}), 0, 4));
  EXPECT_FALSE(on.should_retry(TransportError::http(401, {}, {}), 0, 4));
  EXPECT_TRUE(on.should_retry(TransportError::timeout(), 0, 4));
  EXPECT_TRUE(on.should_retry(TransportError::network("x"), 3, 4));
  EXPECT_FALSE(on.should_retry(TransportError::build("x"), 0, 4));
  EXPECT_FALSE(on.should_retry(TransportError::network("x"), 0, 0)) << "no retries: sent once";
  EXPECT_TRUE((RetryOn{true, false, false}).should_retry(TransportError::http(429, {}, {}), 0, 1));
}

// Runs the retry loop against a scripted server; waits holds the delays the loop asked for, none
// of which is slept.
struct RetryFixture : ::testing::Test {
  FakeHttpServer server;
  std::vector<std::chrono::milliseconds> waits;
  HttpClientTransport transport{OrdanoHttpClient::build()};

  // Replies with the given statuses in turn, the last repeating.
  void script(std::vector<int> statuses) {
    // The route's handler outlives this call, so it shares ownership of the counter; the counter
    // is atomic because the handler does not run on the test's thread.
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    server.route("GET", "/v1/models", [statuses, calls](const RecordedRequest&) {
      const std::size_t n = (*calls)++;
      FakeReply reply;
      // Past the end the last status repeats: {503} answers 503 to every call. The list must not
      // be empty, since size() - 1 would wrap around.
      reply.status = statuses[std::min(n, statuses.size() - 1)];
      reply.body = reply.status == 200 ? "ok" : R"({"error":{"message":"busy"}})";
      reply.headers = {{"cf-ray", "ray-1"}, {"x-request-id", "req-1"}};
      return reply;
    });
  }
  Response run(std::uint64_t max_retries = 4) {
    RetryPolicy policy;
    policy.max_retries = max_retries;
    return run_with_retry(
        policy, [&] { return Request{"GET", server.url("/v1/models"), {}, std::nullopt, std::nullopt}; },
        [&](const Request& r) { return transport.execute(r); }, [&](auto wait) { waits.push_back(wait); });
  }
};

TEST_F(RetryFixture, A503IsRetriedUntilItSucceeds) {
  script({503, 503, 200});
  EXPECT_EQ(run().body, "ok");
  EXPECT_EQ(server.request_count("/v1/models"), 3u);
  // Three sends have two waits between them. With a 200 ms base the second is 400 ms less at most
  // a tenth, hence 360.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GE(waits[1], 360ms) << "the second wait is about twice the base";
}

TEST_F(RetryFixture, The503OfTheLastAttemptIsReturnedAsItIs) {
  script({503});
  try {
    run(2);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Http);
    EXPECT_EQ(e.status(), 503);
  }
  EXPECT_EQ(server.request_count("/v1/models"), 3u);
}

TEST_F(RetryFixture, A429IsNotRetriedAndMapsToRetryLimitWithTheCfRay) {
  script({429});
  try {
    run();
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(server.request_count("/v1/models"), 1u);
    const OrdanoErr err = map_api_error(ApiError::from(e));
    EXPECT_EQ(err.kind(), OrdanoErr::Kind::RetryLimit);
    EXPECT_EQ(err.retry_limit_error()->status, 429);
    EXPECT_EQ(err.retry_limit_error()->request_id, "ray-1") << "cf-ray wins over x-request-id";
  }
}

TEST_F(RetryFixture, RequestsCarryTheOriginatorAndErrorBodiesThatAreNotUtf8AreAbsent) {
  server.route("GET", "/bad", FakeReply{.status = 502, .body = std::string("\xff\xfe", 2)});
  try {
    transport.execute(Request{"GET", server.url("/bad"), {}, std::nullopt, std::nullopt});
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.status(), 502);
    // execute() drops an error body that is not UTF-8, where stream() keeps it with U+FFFD in
    // place of the bad bytes.
    EXPECT_FALSE(e.body());
  }
  const RecordedRequest sent = server.requests().back();
  EXPECT_EQ(sent.header("originator"), "ordano_cli_rs");
  EXPECT_TRUE(sent.header("user-agent").starts_with("ordano_cli_rs/0.0.0 (")) << sent.header("user-agent");
}

TEST(Transport, ConnectionFailureIsNetwork) {
  HttpClientTransport transport{OrdanoHttpClient::build()};
  std::string url;
  {
    // The server is gone at the end of this block, so its URL names a port that no longer listens
    // and the connection fails.
    FakeHttpServer gone;
    url = gone.url("/x");
  }
  try {
    transport.execute(Request{"GET", url, {}, std::nullopt, std::nullopt});
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Network);
    EXPECT_EQ(map_api_error(ApiError::from(e)).kind(), OrdanoErr::Kind::Stream);
  }
}

// A reply slower than the HTTP client's whole-request default (made small
// here; 30 s otherwise, shorter than a long compaction) is waited for, not
// timed out and sent again; a request's own time limit still holds.
TEST(Transport, OnlyARequestsOwnTimeLimitCutsItShort) {
  FakeHttpServer server;
  // The 600 ms delay is four times the client's 150 ms default, so a default still in force would
  // show as a timeout and a second request.
  server.route("POST", "/v1/responses/compact", FakeReply{.status = 200, .body = "compacted", .delay = 600ms});
  quenlor::http::HttpSettings settings;
  settings.request_timeout = 150ms;
  HttpClientTransport transport{OrdanoHttpClient::build(settings)};
  const auto send = [&](std::optional<std::chrono::milliseconds> timeout) {
    RetryPolicy policy;
    policy.max_retries = 2;
    return run_with_retry(
        policy,
        [&] {
          return Request{"POST", server.url("/v1/responses/compact"), {}, std::string("{}"), timeout};
        },
        [&](const Request& r) { return transport.execute(r); }, [](auto) {});
  };
  EXPECT_EQ(send(std::nullopt).body, "compacted");
  EXPECT_EQ(server.request_count("/v1/responses/compact"), 1u) << "sent once";
  try {
    // The same 150 ms, now set on the request itself, cuts an attempt off before the reply at 600
    // ms; once the two retries are used up, the Timeout comes out.
    send(150ms);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
  }
  server.stop();
}

struct MapCase {
  int status;
  std::string body;
  OrdanoErr::Kind kind;
};

TEST(MapApiError, HttpStatusesAndBodies) {
  // A 400 with the image message is InvalidImageRequest, with other text InvalidRequest. A 429 is
  // sorted by error.type in its JSON body, and falls back to RetryLimit when the type is unknown
  // or the body is not JSON. Of the server errors, 500 has a kind of its own, while 503 is
  // UnexpectedStatus.
  const std::vector<MapCase> cases = {
      {400, "The image data you provided does not represent a valid image.", OrdanoErr::Kind::InvalidImageRequest},
      {400, "bad field", OrdanoErr::Kind::InvalidRequest},
      {429, R"({"error":{"type":"usage_not_included"}})", OrdanoErr::Kind::UsageNotIncluded},
      {429, R"({"error":{"type":"usage_limit_reached","plan_type":"pro","resets_at":1700000000}})",
       OrdanoErr::Kind::UsageLimitReached},
      {429, R"({"error":{"type":"other"}})", OrdanoErr::Kind::RetryLimit},
      {429, "not json", OrdanoErr::Kind::RetryLimit},
      {500, "", OrdanoErr::Kind::InternalServerError},
      {401, "no", OrdanoErr::Kind::UnexpectedStatus},
      {503, "down", OrdanoErr::Kind::UnexpectedStatus},
  };
  for (const MapCase& c : cases) {
    const OrdanoErr err = map_api_error(
        ApiError::from(TransportError::http(static_cast<std::uint16_t>(c.status), HeaderList{{"x-request-id", "r"}}, c.body)));
    EXPECT_EQ(err.kind(), c.kind) << c.status << " " << c.body;
  }
  const OrdanoErr limit = map_api_error(ApiError::from(TransportError::http(
      429, std::nullopt, std::string(R"({"error":{"type":"usage_limit_reached","plan_type":"pro","resets_at":1700000000}})"))));
  EXPECT_EQ(limit.usage_limit()->resets_at, std::chrono::sys_seconds{std::chrono::seconds{1700000000}});
  EXPECT_EQ(std::get<KnownPlan>(limit.usage_limit()->plan_type->value), KnownPlan::Pro);
  // 180789930245 s is about 1.8 * 10^20 ns, beyond the 9.2 * 10^18 of a signed 64-bit nanosecond
  // count. The usage limit is still reported, only without a time, so the message says "later".
  const OrdanoErr far = map_api_error(ApiError::from(TransportError::http(
      429, std::nullopt, std::string(R"({"error":{"type":"usage_limit_reached","resets_at":180789930245}})"))));
  EXPECT_FALSE(far.usage_limit()->resets_at) << "a reset time beyond the clock's range is none";
  EXPECT_EQ(far.display(), "You've hit your usage limit. Try again later.");
  const OrdanoErr unauthorized =
      map_api_error(ApiError::from(TransportError::http(401, HeaderList{{"x-request-id", "r"}}, std::string("denied"))));
  EXPECT_EQ(unauthorized.unexpected_response()->status, 401);
  EXPECT_EQ(unauthorized.unexpected_response()->body, "denied");
  EXPECT_EQ(unauthorized.unexpected_response()->request_id, "r");
}

TEST(MapApiError, NonHttpKinds) {
  EXPECT_EQ(map_api_error(ApiError::from(TransportError::timeout())).kind(), OrdanoErr::Kind::Timeout);
  const OrdanoErr limit = map_api_error(ApiError::from(TransportError::retry_limit()));
  // The retry-limit error was made without an HTTP status, so 500 is filled in.
  EXPECT_EQ(limit.retry_limit_error()->status, 500);
  const OrdanoErr stream = map_api_error(ApiError::stream("broken"));
  EXPECT_EQ(stream.kind(), OrdanoErr::Kind::Stream);
  EXPECT_EQ(stream.text(), "broken");
  EXPECT_FALSE(stream.retry_delay());
}

TEST(ExtractRequestId, OrderAndVisibleAscii) {
  EXPECT_FALSE(extract_request_id(nullptr));
  // Header names match in either letter case, and cf-ray wins even when it comes later in the
  // list.
  const HeaderList both{{"X-Request-Id", "b"}, {"CF-Ray", "a"}};
  EXPECT_EQ(extract_request_id(&both), "a");
  // A value with bytes outside visible ASCII is passed over and the next header is tried.
  const HeaderList bad_ray{{"cf-ray", "caf\xc3\xa9"}, {"x-oai-request-id", "c"}};
  EXPECT_EQ(extract_request_id(&bad_ray), "c");
  const HeaderList empty{{"x-request-id", ""}};
  // An empty value still counts as present: the result is an empty string, not nullopt.
  EXPECT_EQ(extract_request_id(&empty), "");
}

TEST(Provider, UrlsJoinWithOneSlashAndCarryTheQuery) {
  ApiProvider p;
  p.base_url = "https://h/v1/";
  EXPECT_EQ(url_for_path(p, "/models"), "https://h/v1/models");
  // A path of slashes alone counts as empty, so no slash is left at the end.
  EXPECT_EQ(url_for_path(p, "///"), "https://h/v1");
  // A query map that is set but empty adds no question mark.
  p.query_params = std::map<std::string, std::string>{};
  EXPECT_EQ(url_for_path(p, "models"), "https://h/v1/models");
  p.query_params = std::map<std::string, std::string>{{"api-version", "1"}};
  EXPECT_EQ(url_for_path(p, ""), "https://h/v1?api-version=1");
  p.headers = {{"x-a", "1"}};
  EXPECT_EQ(build_request(p, "GET", "models").headers, (HeaderList{{"x-a", "1"}}));
}

TEST(Provider, AzureResponsesEndpoints) {
  ApiProvider p;
  // Either the name or the base URL is enough to mark an Azure provider, whatever the letter case,
  // but only when the wire is Responses; the checks below change these three in turn.
  p.name = "AZURE";
  p.base_url = "https://example.com";
  p.wire = WireApi::Chat;
  EXPECT_FALSE(is_azure_responses_endpoint(p));
  p.wire = WireApi::Responses;
  EXPECT_TRUE(is_azure_responses_endpoint(p));
  p.name = "mine";
  EXPECT_FALSE(is_azure_responses_endpoint(p));
  p.base_url = "https://X.Zazero.Azure.com/v1";
  EXPECT_TRUE(is_azure_responses_endpoint(p));
}

}  // namespace
}  // namespace ordano::api

namespace ordano::api {
namespace {

using namespace std::chrono_literals;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

TEST(TransportErrorText, HttpShowsTheReasonAndTheBodyInDebugForm) {
  EXPECT_STREQ(TransportError::http(503, std::nullopt, std::string("say \"hi\"\\\n\x01")).what(),
               "http 503 Service Unavailable: Some(\"say \\\"hi\\\"\\\\\\n\\u{1}\")");
  EXPECT_STREQ(TransportError::http(404, std::nullopt, std::nullopt).what(), "http 404 Not Found: None");
  EXPECT_STREQ(TransportError::http(599, std::nullopt, std::string()).what(), "http 599 <unknown status code>: Some(\"\")");
}

struct Attempt {
  std::uint64_t number;
  std::optional<std::uint16_t> status;
  std::optional<TransportError::Kind> error;
};

// Keeps one Attempt per call. error is null when the attempt succeeded; its kind is copied, so no
// pointer is kept past the call.
struct RecordingTelemetry final : RequestTelemetry {
  std::vector<Attempt> attempts;
  void on_request(std::uint64_t attempt, std::optional<std::uint16_t> status, const TransportError* error,
                  std::chrono::nanoseconds duration) override {
    EXPECT_GE(duration.count(), 0);
    attempts.push_back({attempt, status, error ? std::optional(error->kind()) : std::nullopt});
  }
};

TEST(RunWithRetry, EveryAttemptIsReportedToTheTelemetry) {
  RecordingTelemetry telemetry;
  int calls = 0;
  // The sender fails with a network error, then with a 503, then succeeds; the default policy
  // retries both failures. Attempts are numbered from 0.
  const Response r = run_with_retry(
      RetryPolicy{}, [] { return Request{}; },
      [&](const Request&) -> Response {
        ++calls;
        if (calls == 1) throw TransportError::network("reset");
        if (calls == 2) throw TransportError::http(503, std::nullopt, std::nullopt);
        return Response{200, {}, "ok"};
      },
      [](auto) {}, &telemetry);
  EXPECT_EQ(r.body, "ok");
  ASSERT_EQ(telemetry.attempts.size(), 3u);
  EXPECT_EQ(telemetry.attempts[0].number, 0u);
  EXPECT_FALSE(telemetry.attempts[0].status) << "no reply, no status";
  EXPECT_EQ(telemetry.attempts[0].error, TransportError::Kind::Network);
  EXPECT_EQ(telemetry.attempts[1].status, 503);
  EXPECT_EQ(telemetry.attempts[1].error, TransportError::Kind::Http);
  EXPECT_EQ(telemetry.attempts[2].status, 200);
  EXPECT_FALSE(telemetry.attempts[2].error);

  RecordingTelemetry once;
  RetryPolicy none;
  none.max_retries = 0;
  EXPECT_THROW(run_with_retry(
                   none, [] { return Request{}; },
                   [&](const Request&) -> Response { throw TransportError::timeout(); }, [](auto) {}, &once),
               TransportError);
  EXPECT_EQ(once.attempts.size(), 1u) << "no retries: one attempt, reported once";
}

// Sets four entries of which two are fit to send: a header name may not hold a space, nor a value
// a newline. The rejected tracestate does not block the good one after it.
struct FixedPropagator final : TextMapPropagator {
  void inject(HeaderMapInjector& injector) const override {
    injector.set("traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
    injector.set("bad name", "x");
    injector.set("tracestate", "a=1\nb=2");
    injector.set("tracestate", "a=1");
  }
};

TEST(TraceHeaders, ThePropagatorsValidEntriesReachEveryRequest) {
  EXPECT_TRUE(trace_headers().empty()) << "nothing installed, nothing sent";
  // This state is process-wide; it is cleared below, before the last checks, so that later tests
  // send no trace headers.
  set_text_map_propagator(std::make_shared<FixedPropagator>());
  const HeaderList headers = trace_headers();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(*find_header(headers, "tracestate"), "a=1");

  FakeHttpServer server;
  server.route("GET", "/t", FakeReply{.status = 200, .body = "ok"});
  HttpClientTransport transport{OrdanoHttpClient::build()};
  transport.execute(Request{"GET", server.url("/t"), {{"traceparent", "stale"}}, std::nullopt, std::nullopt});
  set_text_map_propagator(nullptr);
  EXPECT_EQ(server.requests().at(0).header("traceparent"), "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01")
      << "the span's context replaces a same-named header";
  EXPECT_EQ(server.requests().at(0).header("tracestate"), "a=1");
}

TEST(MapApiError, AUsageLimitCarriesTheRateLimitsOfItsHeaders) {
  const std::string body = R"({"error":{"type":"usage_limit_reached","plan_type":"plus","resets_at":1700000000}})";
  // Header names match in either letter case. The headers give 100 percent used of a 300 minute
  // window; none describes a second window, so secondary stays empty.
  const OrdanoErr with = map_api_error(ApiError::from(TransportError::http(
      429, HeaderList{{"X-Ordano-Primary-Used-Percent", "100"}, {"x-ordano-primary-window-minutes", "300"}}, body)));
  ASSERT_TRUE(with.usage_limit()->rate_limits);
  ASSERT_TRUE(with.usage_limit()->rate_limits->primary);
  EXPECT_EQ(with.usage_limit()->rate_limits->primary->used_percent, 100.0);
  EXPECT_EQ(with.usage_limit()->rate_limits->primary->window_minutes, 300);
  EXPECT_FALSE(with.usage_limit()->rate_limits->secondary);
  const OrdanoErr without = map_api_error(ApiError::from(TransportError::http(429, std::nullopt, body)));
  EXPECT_FALSE(without.usage_limit()->rate_limits) << "no headers, no snapshot";
}

}  // namespace
}  // namespace ordano::api
