/*
 * Feeds server-sent event text to the parser and checks which events and errors come out of its
 * queue, in what order. For bytes held in memory, frame() wraps the JSON, parse() runs process_sse
 * to its end on the calling thread, closes the sender and collects the queue, and drain() turns
 * items into short names that are easy to compare. A test that makes its own queue and drains it
 * must close the sender first, since that is what lets the drain loop end. The fixture at the
 * bottom goes through a fake HTTP server instead, so response headers and the idle timeout take
 * part.
 */
#include "ordano/model/responses_sse.h"

#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/temp_folder.h"

namespace ordano::api {
namespace {

using namespace std::chrono_literals;
using K = ResponseEvent::Kind;

// The event line carries the same name x in each frame, so the kind a test sees can only come from
// the type member of the JSON. The blank line at the end closes the frame.
std::string frame(const std::string& json) { return "event: x\ndata: " + json + "\n\n"; }

// One line per item: the event's name, or "error " and the text.
std::vector<std::string> drain(ResponseStream& stream, std::vector<ApiResult>* keep = nullptr) {
  std::vector<std::string> out;
  // recv() gives an empty result once the sender is closed and the queue is used up, and that ends
  // the loop.
  while (auto item = stream.recv()) {
    if (const auto* e = std::get_if<ResponseEvent>(&*item)) {
      out.emplace_back(response_event_name(e->kind));
    } else {
      const auto& error = std::get<ApiError>(*item);
      // Only Stream errors show their text. Other kinds become the fixed "error kind", so a test
      // that cares which kind it was has to look at the ApiError itself.
      out.push_back("error " + std::string(error.kind == ApiError::Kind::Stream ? error.message : "kind"));
    }
    // The move has to come last: e and error above refer into *item, and what is needed from them
    // is in out by now.
    if (keep) keep->push_back(std::move(*item));
  }
  return out;
}

std::vector<ApiResult> parse(std::vector<std::string> chunks) {
  // process_sse fills the queue on this thread and nothing reads until it returns, so the capacity
  // must cover all the items the chunks can produce. With fewer slots, sending would wait for a
  // reader that never comes.
  auto [tx, rx] = make_event_queue<ApiResult>(10'000);
  MemoryByteStream bytes(std::move(chunks));
  process_sse(bytes, tx, 5s, nullptr);
  tx.close();
  std::vector<ApiResult> items;
  drain(rx, &items);
  return items;
}

const char* kCreated = R"({"type":"response.created","response":{}})";
const char* kItemDone =
    R"({"type":"response.output_item.done","item":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"hi"}]}})";
const char* kCompleted =
    R"({"type":"response.completed","response":{"id":"resp-1","usage":{"input_tokens":10,"output_tokens":5,"total_tokens":15}}})";

TEST(ResponsesSse, EventsThenCompletedWithTheUsage) {
  // Split anywhere: the parser joins chunks into frames.
  const std::string body = frame(kCreated) + frame(kItemDone) + frame(kCompleted);
  // Both cuts fall in awkward places. The first frame is 58 bytes long: 15 before the JSON, 41 of
  // JSON and two line breaks. The cut at 7 splits "event: " from its value, and the cut at 57
  // separates the two line breaks that end the frame.
  const auto items = parse({body.substr(0, 7), body.substr(7, 50), body.substr(57)});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<ResponseEvent>(items[0]).kind, K::Created);
  EXPECT_EQ(std::get<ResponseEvent>(items[1]).kind, K::OutputItemDone);
  const auto& done = std::get<ResponseEvent>(items[2]);
  EXPECT_EQ(done.kind, K::Completed);
  EXPECT_EQ(done.response_id, "resp-1");
  EXPECT_EQ(done.token_usage, (TokenUsage{10, 0, 5, 0, 15})) << "no details: cached and reasoning counts 0";
}

// The frames are bare JSON texts; the test wraps them with frame() and sends them joined as one
// chunk.
struct EndCase {
  std::vector<std::string> frames;
  std::string last;  // what the receiver gets last
};

// Deltas come out exactly as the JSON says, whichever reader takes the
// event: escapes decoded, characters whole, members before and after.
TEST(ResponsesSse, DeltasAreTheirDecodedText) {
  struct Case {
    std::string json;
    std::string delta;
  };
  const Case cases[] = {
      {R"({"type":"response.output_text.delta","delta":"plain"})", "plain"},
      {R"({"type":"response.output_text.delta","delta":""})", ""},
      {R"({"type":"response.output_text.delta","delta":"a\"b\\c\/d\ne\tf\rg\bh\fi"})", "a\"b\\c/d\ne\tf\rg\bh\fi"},
      {R"({"delta":"h\u00e9 \ud83d\ude00","type":"response.output_text.delta"})", "h\xC3\xA9 \xF0\x9F\x98\x80"},
      {"{\"type\":\"response.output_text.delta\",\"delta\":\"h\xC3\xA9\xE2\x82\xAC\"}", "h\xC3\xA9\xE2\x82\xAC"},
      {R"({"item_id":"m","delta":"x\ny","obfuscation":"zz","output_index":0,"type":"response.output_text.delta"})", "x\ny"},
      {R"( { "type" : "response.output_text.delta" , "delta" : "spaced" } )", "spaced"},
      {R"({"type":"response.output_text.delta","delta":"nested","extra":{"a":[1,2]}})", "nested"},
      {R"({"type":"response.output_text.delta","delta":")" + std::string(100, 'x') + R"(\n"})", std::string(100, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    // The completed frame gives the stream a regular end, so exactly two items are due and a
    // skipped delta would show as a size of one.
    const auto items = parse({frame(c.json) + frame(kCompleted)});
    ASSERT_EQ(items.size(), 2u) << c.json;
    const auto& e = std::get<ResponseEvent>(items[0]);
    EXPECT_EQ(e.kind, K::OutputTextDelta) << c.json;
    EXPECT_EQ(e.delta, c.delta) << c.json;
  }
  // Several events in one chunk each keep their own text.
  const auto items = parse({frame(R"({"type":"response.output_text.delta","delta":"one"})") +
                            frame(R"({"type":"response.reasoning_text.delta","delta":"t\"wo","content_index":3})") +
                            frame(R"({"type":"response.reasoning_summary_text.delta","delta":"three","summary_index":1})") +
                            frame(kCompleted)});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(std::get<ResponseEvent>(items[0]).delta, "one");
  EXPECT_EQ(std::get<ResponseEvent>(items[1]).delta, "t\"wo");
  // The index comes from content_index for reasoning text; for summary deltas it is filled from
  // summary_index.
  EXPECT_EQ(std::get<ResponseEvent>(items[1]).index, 3);
  EXPECT_EQ(std::get<ResponseEvent>(items[2]).delta, "three");
}

TEST(ResponsesSse, WhatTheStreamEndsWith) {
  const std::string quota = R"({"type":"response.failed","response":{"error":{"code":"insufficient_quota","message":"no"}}})";
  // A response.failed is held back until the stream ends, and a completion wins over it in either
  // order. A failure without an error object leaves nothing to hold, so the stream ends with the
  // general "closed before" message. An error with an unusable resets_at still counts as a
  // failure, but under a general text. A completion without an id becomes an error rather than a
  // completed event.
  const std::vector<EndCase> cases = {
      {{kCreated}, "error stream closed before response.completed"},
      {{quota, R"({"type":"response.output_text.delta","delta":"after"})"}, "error kind"},
      {{quota, kCompleted}, "completed"},
      {{kCompleted, quota}, "completed"},
      {{R"({"type":"response.failed","response":{"error":{"code":"x","resets_at":"soon"}}})"},
       "error response.failed event received"},
      {{R"({"type":"response.failed"})"}, "error stream closed before response.completed"},
      {{R"({"type":"response.completed","response":{"usage":{}}})"},
       "error failed to parse ResponseCompleted: missing field `id`"},
  };
  for (const EndCase& c : cases) {
    std::string body;
    for (const auto& f : c.frames) body += frame(f);
    auto items = parse({body});
    ASSERT_FALSE(items.empty());
    // parse() has already emptied its queue, and drain() reads only from a stream, so the items go
    // through a second queue to get their names. Its capacity is the number of items, so no send
    // has to wait.
    auto [tx, rx] = make_event_queue<ApiResult>(items.size());
    for (auto& item : items) tx.send(std::move(item));
    tx.close();
    EXPECT_EQ(drain(rx).back(), c.last) << c.frames.front();
  }
  // This looks at the items themselves because drain() would show the quota failure only as "error
  // kind".
  const auto quota_items = parse({frame(quota) + frame(R"({"type":"response.output_text.delta","delta":"after"})")});
  ASSERT_EQ(quota_items.size(), 2u);
  EXPECT_EQ(std::get<ResponseEvent>(quota_items[0]).delta, "after") << "the failure waits for the end";
  EXPECT_EQ(std::get<ApiError>(quota_items[1]).kind, ApiError::Kind::QuotaExceeded);
}

TEST(ResponsesSse, EventsMissingWhatTheyNeedAndUnreadableFramesAreSkipped) {
  // Six of these nine frames must vanish without an error: a delta event with no delta, reasoning
  // text with no content_index, text that is not JSON, an event with no type, a delta that is a
  // number, and a message item with only its type. The three left are the summary delta, the added
  // summary part and the completion.
  const auto items = parse({frame(R"({"type":"response.output_text.delta"})") +
                            frame(R"({"type":"response.reasoning_text.delta","delta":"d"})") + frame("not json") +
                            frame(R"({"delta":"no type"})") + frame(R"({"type":"response.output_text.delta","delta":7})") +
                            frame(R"({"type":"response.output_item.done","item":{"type":"message"}})") +
                            frame(R"({"type":"response.reasoning_summary_text.delta","delta":"s","summary_index":2})") +
                            frame(R"({"type":"response.reasoning_summary_part.added","summary_index":3})") + frame(kCompleted)});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<ResponseEvent>(items[0]).kind, K::ReasoningSummaryDelta);
  EXPECT_EQ(std::get<ResponseEvent>(items[0]).index, 2);
  EXPECT_EQ(std::get<ResponseEvent>(items[1]).kind, K::ReasoningSummaryPartAdded);
  EXPECT_EQ(std::get<ResponseEvent>(items[2]).kind, K::Completed);
}

// Empty arrays `depth` deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An event nesting deeper than the limit is unreadable and skipped, however
// deep (a million levels is 2 MB, well inside the event size limit); one at
// the limit is read.
TEST(ResponsesSse, EventsNestedTooDeepAreSkipped) {
  struct Case {
    std::string name;
    std::string json;
    std::vector<std::string> items;
  };
  const auto created = [](std::size_t depth) {  // the event is a level of its own
    return R"({"type":"response.created","response":)" + nested(depth - 1) + "}";
  };
  const auto item_done = [](std::size_t depth) {  // so are the event and the item
    return R"({"type":"response.output_item.done","item":{"type":"function_call","name":"f","arguments":"{}",)"
           R"("call_id":"c","extra":)" +
           nested(depth - 2) + "}}";
  };
  const std::string closed = "error stream closed before response.completed";
  // No case sends a completion, so each list ends with the closed error. Only the event exactly at
  // the limit adds "created" before it; one level more and the event leaves no trace.
  const std::vector<Case> cases = {
      {"created at the limit", created(kMaxSseEventDepth), {"created", closed}},
      {"created one past it", created(kMaxSseEventDepth + 1), {closed}},
      {"created a million deep", created(1'000'000), {closed}},
      {"item one past the limit", item_done(kMaxSseEventDepth + 1), {closed}},
      {"item a million deep", item_done(1'000'000), {closed}},
  };
  for (const Case& c : cases) {
    // The queue stays in the test, unlike in parse(), so that drain() can give the names directly.
    // One frame yields at most its event and the closing error here, well below 16.
    auto [tx, rx] = make_event_queue<ApiResult>(16);
    MemoryByteStream bytes({frame(c.json)});
    process_sse(bytes, tx, 5s, nullptr);
    tx.close();
    EXPECT_EQ(drain(rx), c.items) << c.name;
  }
  // The stream goes on after such an event.
  const auto items = parse({frame(item_done(1'000'000)) + frame(kItemDone) + frame(kCompleted)});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<ResponseEvent>(items[0]).kind, K::OutputItemDone);
  EXPECT_EQ(std::get<ResponseEvent>(items[1]).kind, K::Completed);
}

TEST(ResponsesSse, SourceFailures) {
  {
    auto [tx, rx] = make_event_queue<ApiResult>(10);
    // The source hands out its chunk and then fails with this error, which must reach the receiver
    // as the last item, with the transport's text kept.
    MemoryByteStream bytes({frame(kCreated)}, TransportError::network("reset"));
    process_sse(bytes, tx, 5s, nullptr);
    tx.close();
    EXPECT_EQ(drain(rx).back(), "error Transport error: network error: reset");
  }
  {
    // The byte E9 opens a three-byte sequence in UTF-8, but a line break follows it, so the text
    // is invalid.
    const auto items = parse({"data: caf\xE9\n\n"});
    EXPECT_TRUE(std::get<ApiError>(items.back()).message.starts_with("UTF8 error: "));
  }
  {
    // No blank line ends this data, so the size limit has to hold for a frame that is still
    // incomplete.
    const auto items = parse({"data: " + std::string(kMaxSseEventBytes + 1, 'a')});
    EXPECT_TRUE(std::get<ApiError>(items.back()).message.starts_with("Parse error: "));
  }
}

// An empty delay means that the error yields no waiting time, either because of its code or
// because the message has no usable one.
struct RetryCase {
  std::string code;
  std::string message;
  std::optional<std::chrono::nanoseconds> delay;
};

TEST(ResponsesSse, RetryAfterOfARateLimitFailure) {
  // The phrase matches in any letter case, and the space before the number may be a tab, a long
  // run or missing. Fractions of a millisecond are cut off: 2.7ms gives 2ms, while 1.5s stays
  // 1500ms. A number needs digits on both sides of its point, so .5s and 5.s give nothing. A first
  // phrase without a number does not stop the search, as the "a bit" row shows. Two hours is
  // refused as a delay, and so are the numbers of 200,000 digits.
  const std::vector<RetryCase> cases = {
      {"rate_limit_exceeded", "Rate limit reached. Please try again in 1.5s.", 1500ms},
      {"rate_limit_exceeded", "Please try again in 250ms", 250ms},
      {"rate_limit_exceeded", "Try Again In 20 Seconds", 20s},
      {"rate_limit_exceeded", "try again in 1 second", 1s},
      {"rate_limit_exceeded", "try again in 2.7ms", 2ms},
      {"rate_limit_exceeded", "try again in 7200s", std::nullopt},
      {"rate_limit_exceeded", "try again later", std::nullopt},
      {"other", "Rate limit reached. Please try again in 1.5s.", std::nullopt},
      // The unit is the first that fits: "s" before "seconds", so "sec" is seconds too.
      {"rate_limit_exceeded", "TRY AGAIN IN\t3 sec", 3s},
      {"rate_limit_exceeded", "try again in4s", 4s},
      {"rate_limit_exceeded", "try again in 1.5 ms", 1ms},
      {"rate_limit_exceeded", "try again in 2 m", std::nullopt},
      {"rate_limit_exceeded", "try again in .5s", std::nullopt},
      {"rate_limit_exceeded", "try again in 5.s", std::nullopt},
      {"rate_limit_exceeded", "try again in 1.5.5s", std::nullopt},
      {"rate_limit_exceeded", "try again in a bit; try again in 2s", 2s},
      // Long runs are read in one pass, not by recursion.
      {"rate_limit_exceeded", "try again in" + std::string(200'000, ' ') + "1s", 1s},
      {"rate_limit_exceeded", "try again in 0." + std::string(200'000, '0') + "5s", std::nullopt},
      {"rate_limit_exceeded", "try again in " + std::string(200'000, '1') + "ms", std::nullopt},
  };
  for (const RetryCase& c : cases) {
    // Only the code and the message are set, so the delay can come from nothing else. The failure
    // text is cut to 40 characters because some messages are 200,000 long.
    EXPECT_EQ(try_parse_retry_after(ResponseError{std::nullopt, c.code, c.message, std::nullopt, std::nullopt}), c.delay)
        << c.message.substr(0, 40);
  }
  // The same rule seen from outside: the failed event becomes a Retryable error that carries the
  // delay, and map_api_error must keep it for retry_delay().
  const auto items = parse({frame(
      R"({"type":"response.failed","response":{"error":{"code":"rate_limit_exceeded","message":"Please try again in 1.5s."}}})")});
  const auto& error = std::get<ApiError>(items.back());
  EXPECT_EQ(error.kind, ApiError::Kind::Retryable);
  EXPECT_EQ(error.delay, 1500ms);
  EXPECT_EQ(map_api_error(error).retry_delay(), 1500ms);
  // The long run of spaces also has to survive the way through the JSON reader, not just the
  // direct call above.
  const auto spaced = parse(
      {frame(R"({"type":"response.failed","response":{"error":{"code":"rate_limit_exceeded","message":"try again in)" +
             std::string(200'000, ' ') + R"(2s"}}})")});
  EXPECT_EQ(std::get<ApiError>(spaced.back()).delay, 2s);
}

TEST(ResponsesSse, AConsumerThatLeftStopsTheParser) {
  std::vector<std::string> chunks(5000, frame(R"({"type":"response.output_text.delta","delta":"x"})"));
  auto [tx, rx] = make_event_queue<ApiResult>(4);
  // Closing the receiver first matters: the queue has 4 slots against 5000 deltas, and nobody will
  // ever read from it.
  rx.close();
  MemoryByteStream bytes(std::move(chunks));
  process_sse(bytes, tx, 5s, nullptr);  // returns at the first delta instead of waiting on a full queue
  // Reaching this line is the whole check; a parser that kept waiting would hang the test.
  SUCCEED();
}

TEST(ResponsesSse, AFixtureFileIsOneFramePerLine) {
  test_support::TempFolder t;
  const auto path = t.file("fixture.sse",
                           "data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\r\n"
                           "data: {\"type\":\"response.output_text.delta\",\"delta\":\"b\"}\n");
  // The file has no blank lines, so the reader must make a frame of each line itself, with either
  // kind of line break. Neither line is a completion, hence the closing error.
  ResponseStream stream = stream_from_fixture(path, 5s);
  EXPECT_EQ(drain(stream), (std::vector<std::string>{"output_text_delta", "output_text_delta",
                                                     "error stream closed before response.completed"}));
  try {
    // A file that cannot be opened is reported by a throw from the call itself, not as an item in
    // a stream.
    stream_from_fixture(t.path() / "missing", 5s);
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind, ApiError::Kind::Stream);
  }
}

// Members are destroyed in reverse order, so the transport goes before the server it talks to.
struct ResponsesStreamFixture : ::testing::Test {
  quenlor::testing::FakeHttpServer server;
  std::shared_ptr<const HttpTransport> transport = std::make_shared<HttpClientTransport>(OrdanoHttpClient::build());
  ResponseStream open(std::vector<std::string> events, bool stall, std::chrono::milliseconds idle,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The reply must be in place before open_stream sends the request below. With stall set, the
    // server keeps the connection open after the last event instead of ending the reply.
    server.route("POST", "/v1/responses",
                 quenlor::testing::FakeReply{.status = 200, .headers = std::move(headers), .events = std::move(events),
                                             .stall_after_events = stall});
    Request request{"POST", server.url("/v1/responses"), {}, std::string("{}"), std::nullopt};
    return spawn_response_stream(open_stream(transport, request), idle, nullptr);
  }
};

TEST_F(ResponsesStreamFixture, RateLimitsComeFirstThenTheEvents) {
  std::vector<ApiResult> items;
  ResponseStream stream = open({frame(kCreated), frame(kItemDone), frame(kCompleted)}, false, 5s,
                               {{"x-ordano-primary-used-percent", "12.5"}});
  // The rate limits are read from the response headers, so they are queued ahead of anything in
  // the body.
  EXPECT_EQ(drain(stream, &items),
            (std::vector<std::string>{"rate_limits", "created", "output_item_done", "completed"}));
  const auto& limits = std::get<ResponseEvent>(items[0]).rate_limits;
  ASSERT_TRUE(limits && limits->primary);
  EXPECT_EQ(limits->primary->used_percent, 12.5);
  // No header gave a window, so the field stays empty rather than becoming 0.
  EXPECT_FALSE(limits->primary->window_minutes);
}

TEST_F(ResponsesStreamFixture, SilenceAfterTheCompletionIsAnIdleTimeOut) {
  // The completed event is held until the source ends. Here the connection stays open, so after
  // 300 ms of silence the receiver gets the timeout and never sees "completed". The rate_limits
  // item comes even though no such header was sent.
  ResponseStream stream = open({frame(kCreated), frame(kCompleted)}, true, 300ms);
  EXPECT_EQ(drain(stream), (std::vector<std::string>{"rate_limits", "created", "error idle timeout waiting for SSE"}));
  server.stop();
}

}  // namespace
}  // namespace ordano::api
