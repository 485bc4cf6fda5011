/*
 * Streams replies from a local fake HTTP server through HttpClientTransport and checks what the
 * head and chunk callbacks receive, which TransportError comes out and which time limits apply.
 * The fixture's run() posts one request and appends to seen in callback order, so a test first
 * sets a route, then calls run(), then reads seen. Two more tests call the body decoders
 * decode_body_text and lossy_utf8 directly, with no server.
 */
#include <gtest/gtest.h>

#include "ordano/model/api_transport.h"
#include "support/fake_http_server.h"

namespace ordano::api {
namespace {

using namespace std::chrono_literals;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

struct StreamFixture : ::testing::Test {
  FakeHttpServer server;
  HttpClientTransport transport{OrdanoHttpClient::build()};
  std::vector<std::string> seen;  // "head 200", then each chunk

  // Blocks until the stream ends or a TransportError is thrown; what arrived before a throw stays
  // in seen. Without idle the request carries no idle limit of its own.
  void run(const std::string& path, std::optional<std::chrono::milliseconds> idle = std::nullopt) {
    Request request{"POST", server.url(path), {}, std::string(R"({"a":1})"), std::nullopt, idle};
    transport.stream(
        request, [&](const StreamHead& head) { seen.push_back("head " + std::to_string(head.status)); },
        [&](std::string_view chunk) {
          seen.emplace_back(chunk);
          return true;
        });
  }
};

TEST_F(StreamFixture, TheHeadComesBeforeTheFirstChunk) {
  server.route("POST", "/s", FakeReply{.status = 200, .headers = {{"x-request-id", "r"}}, .events = {"data: 1\n\n", "data: 2\n\n"}, .event_gap = 20ms});
  run("/s");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "head 200");
  // Event boundaries need not be chunk boundaries, so only the joined text is compared.
  std::string body;
  for (std::size_t i = 1; i < seen.size(); ++i) body += seen[i];
  EXPECT_EQ(body, "data: 1\n\ndata: 2\n\n");
  EXPECT_EQ(server.requests().at(0).body, R"({"a":1})");
  EXPECT_EQ(server.requests().at(0).header("content-type"), "application/json");
}

TEST_F(StreamFixture, AnErrorStatusIsHttpWithTheBodyDecodedLossily) {
  server.route("POST", "/e", FakeReply{.status = 503, .body = std::string("busy \xff!", 7)});
  try {
    run("/e");
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Http);
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.body(), "busy \xEF\xBF\xBD!");
  }
  EXPECT_TRUE(seen.empty()) << "no head for an error answer";
}

TEST_F(StreamFixture, AnErrorBodyIsDecodedByTheCharsetItNames) {
  server.route("POST", "/latin", FakeReply{.status = 400, .body = "caf\xE9", .content_type = "text/plain; charset=ISO-8859-1"});
  try {
    run("/latin");
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.body(), "caf\xC3\xA9");
  }
}

struct CharsetCase {
  std::string bytes;
  std::optional<std::string> content_type;
  std::string text;
};

TEST(DecodeBodyText, CharsetByteOrderMarkAndFallback) {
  // A byte order mark outranks the named charset: FF FE makes the six bytes UTF-16LE although the
  // header says iso-8859-1. A missing or unknown charset falls back to lossy UTF-8, where a lone
  // E9 becomes U+FFFD. The last case ends in half a Shift_JIS pair, which becomes one U+FFFD.
  const std::vector<CharsetCase> cases = {
      {"caf\xE9", "text/plain; charset=windows-1252", "caf\xC3\xA9"},
      {"caf\xE9", "text/html;charset=\"latin1\"", "caf\xC3\xA9"},
      {"\xA4", "text/plain; charset=iso-8859-15", "\xE2\x82\xAC"},
      {"\x82\xA0", "text/plain; charset=Shift_JIS", "\xE3\x81\x82"},
      {"caf\xE9", std::nullopt, "caf\xEF\xBF\xBD"},
      {"caf\xE9", "text/plain; charset=no-such-charset", "caf\xEF\xBF\xBD"},
      {std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=iso-8859-1", "hi"},
      {"\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},
      {"\x82\xA0\x82", "text/plain; charset=shift_jis", "\xE3\x81\x82\xEF\xBF\xBD"},
  };
  for (const CharsetCase& c : cases) {
    const std::string* type = c.content_type ? &*c.content_type : nullptr;
    EXPECT_EQ(decode_body_text(c.bytes, type), c.text) << c.content_type.value_or("(none)");
  }
}

TEST_F(StreamFixture, SilenceLongerThanTheIdleTimeOutIsATimeout) {
  server.route("POST", "/stall", FakeReply{.status = 200, .events = {"data: 1\n\n"}, .stall_after_events = true});
  try {
    run("/stall", 300ms);
    FAIL();
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
  }
  // The time-out does not take back what came before the silence: the head was already handed
  // over.
  EXPECT_EQ(seen.front(), "head 200");
  server.stop();
}

// A provider may set an idle time-out far beyond any real silence (the
// largest number it can write) to mean "never": such a stream is read to
// its end instead of being cut at its first pause.
TEST_F(StreamFixture, AnIdleTimeOutBeyondTheClockNeverFires) {
  server.route("POST", "/pause",
               FakeReply{.status = 200, .events = {"data: 1\n\n", "data: 2\n\n"}, .event_gap = 1500ms});
  // 10^13 ms is 10^19 ns, more than the 9.2 * 10^18 that a signed 64-bit count of nanoseconds
  // holds, so adding either value to the current time of such a clock would overflow.
  for (const std::chrono::milliseconds idle :
       {std::chrono::milliseconds::max(), std::chrono::milliseconds{10'000'000'000'000}}) {
    seen.clear();
    EXPECT_NO_THROW(run("/pause", idle)) << idle.count();
    std::string body;
    for (std::size_t i = 1; i < seen.size(); ++i) body += seen[i];
    EXPECT_EQ(body, "data: 1\n\ndata: 2\n\n") << idle.count();
  }
}

// A stream is bounded by the silence between its bytes, not by its length:
// one that outlasts the HTTP client's whole-stream default (made small here;
// 30 min otherwise) arrives whole.
TEST_F(StreamFixture, ALongStreamIsNotCutByTheClientsTotal) {
  // Six events 100 ms apart take about 500 ms, well past the 200 ms total, while each gap stays
  // far below the 5 s idle limit.
  const std::vector<std::string> events(6, "data: x\n\n");
  server.route("POST", "/long", FakeReply{.status = 200, .events = events, .event_gap = 100ms});
  quenlor::http::HttpSettings settings;
  settings.stream_timeout = 200ms;
  const HttpClientTransport short_total{OrdanoHttpClient::build(settings)};
  std::string body;
  short_total.stream(
      Request{"POST", server.url("/long"), {}, std::string("{}"), std::nullopt, 5s}, [](const StreamHead&) {},
      [&](std::string_view chunk) {
        body += chunk;
        return true;
      });
  std::string expected;
  for (const std::string& e : events) expected += e;
  EXPECT_EQ(body, expected);
}

TEST(LossyUtf8, OneReplacementPerIllFormedPiece) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  // E2 82 starts a three-byte character that is never finished: one piece, one U+FFFD. The literal
  // is split so that b is not read as part of the hex escape.
  EXPECT_EQ(lossy_utf8(std::string("a\xe2\x82" "b", 4)), "a\xEF\xBF\xBD" "b");
  // Neither FF nor FE can start a character, so each is a piece of its own.
  EXPECT_EQ(lossy_utf8(std::string("\xff\xfe", 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ordano::api
