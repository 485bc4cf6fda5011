/*
 * Checks what the telemetry manager writes, by capturing log lines through a callback and
 * searching their text. The tests make a manager, call one of its reporting methods and look at
 * the line that appears, so the index into the captured lines follows the order of the calls.
 * Prompts, tool arguments and stream contents are planted with recognizable text to show what is
 * hidden, cut or kept. Trace context is covered too: how a parent header is parsed, and how a
 * conversation's span is shared by copies and ends with the last of them.
 */
#include "ordano/model/client/otel_manager.h"

#include <gtest/gtest.h>

#include "common/log/log_setup.h"

namespace ordano {
namespace {

using namespace std::chrono;

// The logger calls back into this object, so a test sees the lines written between its
// construction and its destruction, at info level or above unless it raises the level.
struct TelemetryFixture : ::testing::Test {
  std::vector<std::string> lines;
  TelemetryFixture() {
    quenlor::log::setup({.default_level = quenlor::log::Level::info,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) { lines.emplace_back(line); }});
  }
  // Sets logging up without the callback, which holds a pointer to this fixture and must not be
  // called once it is gone.
  ~TelemetryFixture() override { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }
  // Leaves the account fields of the metadata unset, which is why the lines carry no credential
  // attributes.
  static OtelManager manager(bool log_prompts = false) {
    OtelEventMetadata m;
    m.conversation_id = "c-1";
    m.model = "m";
    m.slug = "m";
    m.terminal_type = "xterm";
    m.log_user_prompt = log_prompts;
    return OtelManager(m, SessionSource{SessionSource::Exec{}});
  }
  // The attribute keys of a line, in order.
  static std::vector<std::string> keys(const std::string& line) {
    // At each equals sign the key is the text back to the previous space; a quoted value is then
    // skipped, so that an equals sign inside it isn't taken for a key. From a b=1 c="x=y" d=2 come
    // b, c and d.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = line.find('=', at)) != std::string::npos) {
      // If no space comes before the key, rfind gives npos and start + 1 wraps to 0, so the key is
      // read from the start of the line.
      std::size_t start = line.rfind(' ', at);
      out.push_back(line.substr(start + 1, at - start - 1));
      ++at;
      if (at < line.size() && line[at] == '"') at = line.find('"', at + 1);
    }
    return out;
  }
};

TEST_F(TelemetryFixture, PromptsHiddenKeepTheirLengthInCharacters) {
  // The accented letter takes two bytes but counts as one character: 2 for this text and 3 for
  // "llo" make 5, where a count of bytes would give 6. The image between them adds nothing.
  UserInput a{UserInput::Text{"h\xC3\xA9", std::nullopt}};
  UserInput image{UserInput::Image{"data:x"}};
  UserInput b{UserInput::Text{"llo", std::nullopt}};
  manager().user_prompt({a, image, b});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("prompt_length=5"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("prompt=\"[REDACTED]\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("auth_mode"), std::string::npos) << "no credentials, no credential attributes";
  // With prompts allowed, the two texts are joined without a separator and the image is left out.
  manager(true).user_prompt({a, image, b});
  EXPECT_NE(lines[1].find("prompt=\"h\xC3\xA9llo\""), std::string::npos) << lines[1];
}

TEST_F(TelemetryFixture, RequestsAndStreamEvents) {
  const OtelManager m = manager();
  // 1,999,900,000 ns are 1999.9 ms, and the expected 1999 shows that the fraction is cut off, not
  // rounded.
  m.record_api_request(2, std::nullopt, "network error: reset", nanoseconds(1'999'900'000));
  EXPECT_NE(lines[0].find("duration_ms=1999"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("http.response.status_code"), std::string::npos);
  // Compared as a list, so the order of the attributes is fixed as well. The status has no key
  // when there was no response.
  EXPECT_EQ(keys(lines[0]), (std::vector<std::string>{"target", "event.name", "event.timestamp", "conversation.id", "app.version",
                                                      "terminal.type", "model", "slug", "duration_ms", "error.message", "attempt"}));
  m.record_api_request(0, 200, std::nullopt, milliseconds(5));
  EXPECT_NE(lines[1].find("http.response.status_code=200"), std::string::npos);
  EXPECT_EQ(lines[1].find("error.message"), std::string::npos);

  // The end marker isn't JSON, yet it is reported as an ordinary event without an error, even with
  // blanks around it.
  m.log_sse_event({api::SsePoll::Outcome::Event, "  [DONE] ", "message"}, milliseconds(1));
  EXPECT_NE(lines[2].find("event.kind=message"), std::string::npos);
  EXPECT_EQ(lines[2].find("error.message"), std::string::npos);
  // The failed event's payload becomes the error message. The blank after the comma is gone, so
  // the JSON was read and written again in compact form, with its quotes escaped for the log.
  m.log_sse_event({api::SsePoll::Outcome::Event, R"({"type":"response.failed", "x": 1})", "response.failed"}, milliseconds(1));
  EXPECT_NE(lines[3].find(R"({\"type\":\"response.failed\",\"x\":1})"), std::string::npos) << lines[3];
  m.log_sse_event({api::SsePoll::Outcome::Timeout, "", ""}, milliseconds(1));
  EXPECT_EQ(lines[4].find("event.kind"), std::string::npos);
  EXPECT_NE(lines[4].find("idle timeout waiting for SSE"), std::string::npos);
  // Writes nothing, so the count stays at the five lines of the calls above.
  m.log_sse_event({api::SsePoll::Outcome::End, "", ""}, milliseconds(1));
  EXPECT_EQ(lines.size(), 5u) << "the end of a stream is no event";
}

// A frame is shown to the telemetry before the parser judges it: one
// nesting far deeper than any real event is reported as unreadable, not
// read or written back level by level (which would overflow the stack of
// the thread reading the reply).
TEST_F(TelemetryFixture, StreamEventsNestedTooDeepAreReportedUnreadable) {
  const OtelManager m = manager();
  const std::string deep =
      "{\"type\":\"x\",\"response\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
  // The limit must hold whichever kind the event claims to be, as the kinds needn't take the same
  // path through the telemetry.
  for (const std::string kind : {"response.failed", "response.output_item.done", "response.created"}) {
    lines.clear();
    m.log_sse_event({api::SsePoll::Outcome::Event, deep, kind}, milliseconds(1));
    ASSERT_EQ(lines.size(), 1u) << kind;
    EXPECT_NE(lines[0].find("event.kind=" + kind), std::string::npos) << kind;
    // The failure text shows just the first 400 characters, because the input is over two million
    // characters long and a bad line might carry it whole.
    EXPECT_NE(lines[0].find("error.message=\"nested deeper than 512 levels\""), std::string::npos)
        << kind << ": " << lines[0].substr(0, 400);
  }
}

TEST_F(TelemetryFixture, ToolAttributesAreRedactedAndCut) {
  const OtelManager m = manager();
  // One call tests both rules: the arguments hold a bearer token, and the output of 20,000
  // characters is well over the limit. The bound of 12,000 leaves room for the other attributes
  // next to 8,192 bytes of output, but not for uncut output.
  m.tool_result("shell", "c1", R"({"command":["curl","-H","Authorization: Bearer sk-live-123456"]})", milliseconds(3), true,
                std::string(20'000, 'x'));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("sk-live-123456"), std::string::npos) << "a secret in the arguments never reaches the log";
  EXPECT_LT(lines[0].size(), 12'000u) << "the output is cut at 8 KiB";
  // A failure reported this way has no call id and no measured time, so the id is left out and the
  // duration is written as zero.
  m.log_tool_failed("shell", "boom");
  EXPECT_NE(lines[1].find("duration_ms=0"), std::string::npos);
  EXPECT_NE(lines[1].find("success=false"), std::string::npos);
  EXPECT_EQ(lines[1].find("call_id"), std::string::npos);
  // The decision is written in lower case while the source keeps its capital, so searches of the
  // log have to match each as it stands.
  m.tool_decision("shell", "c1", "ApprovedForSession", DecisionSource::User);
  EXPECT_NE(lines[2].find("decision=approvedforsession"), std::string::npos);
  EXPECT_NE(lines[2].find("source=User"), std::string::npos);
  // The copy logs first, so its line comes before the original's. The original must still show its
  // old slug afterwards.
  const OtelManager other = m.with_model("n", "n-slug");
  other.sse_event("x", milliseconds(0));
  m.sse_event("x", milliseconds(0));
  EXPECT_NE(lines[3].find("slug=n-slug"), std::string::npos);
  EXPECT_NE(lines[4].find("slug=m"), std::string::npos) << "the copy's model is its own";
}

TEST(Traceparent, W3cFormReadByItsFirstFourFields) {
  // The three fields after the version: 32 hex digits of trace id, 16 of span id and 2 of flags.
  // The cases put different versions and endings around them.
  const std::string ids = "0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  struct Case {
    std::string text;
    bool read;
  };
  // Version 00 must match exactly, while a higher version may have more after a further dash.
  // Digits must be lower-case hex, which also rules out the flags "0A", and an id of zeros alone
  // is refused.
  const Case cases[] = {
      {"00-" + ids, true},
      {"01-" + ids, true},  // a later version
      {"cc-" + ids + "-what-comes-later", true},
      {"01-" + ids + "-", true},
      {"ff-" + ids, false},  // the version that is never valid
      {"00-" + ids + "-extra", false},  // version 00 has four fields
      {"01-" + ids + "x", false},  // a later version's next field follows a dash
      {"0g-" + ids, false},
      {"00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01", false},  // upper case
      {"00-0af7651916cd43dd8448eb211c80319c-B7AD6B7169203331-01", false},
      {"00-" + ids.substr(0, ids.size() - 2) + "0A", false},
      {"00-00000000000000000000000000000000-b7ad6b7169203331-01", false},
      {"00-0af7651916cd43dd8448eb211c80319c-0000000000000000-01", false},
      {"00-" + ids.substr(0, ids.size() - 1), false},  // short
      {"garbage", false},
  };
  for (const Case& c : cases) {
    const auto context = parse_traceparent(c.text);
    EXPECT_EQ(context.has_value(), c.read) << c.text;
    // Accepted texts give the same three values whatever their version, so fields beyond the
    // fourth are dropped.
    if (context) {
      EXPECT_EQ(context->trace_id, "0af7651916cd43dd8448eb211c80319c");
      EXPECT_EQ(context->span_id, "b7ad6b7169203331");
      EXPECT_EQ(context->flags, "01");
    }
  }
  // The time is written in UTC and keeps its three digits of milliseconds: the final 678 of the
  // input becomes .678.
  EXPECT_EQ(telemetry_timestamp(system_clock::time_point(milliseconds(1735787045678))), "2025-01-02T03:04:05.678Z");
}

TEST_F(TelemetryFixture, EachConversationHasItsOwnSpanSharedByItsCopies) {
  // Set up again at trace level, because the begin and end lines of a span don't appear at the
  // fixture's info level.
  quenlor::log::setup({.default_level = quenlor::log::Level::trace,
                       .output = quenlor::log::Output::callback,
                       .callback = [this](quenlor::log::Level, std::string_view line) { lines.emplace_back(line); }});
  // Held in an optional so that reset() below can destroy it while its copy is still in scope.
  std::optional<OtelManager> first = manager();
  const OtelManager second = manager();
  const TraceContext& a = first->span_context();
  EXPECT_EQ(a.trace_id.size(), 32u);
  EXPECT_EQ(a.span_id.size(), 16u);
  EXPECT_NE(a.span_id, second.span_context().span_id) << "a span of its own";
  const OtelManager copy = first->with_model("n", "n");
  EXPECT_EQ(copy.span_context().span_id, a.span_id) << "copies share the span";
  const auto headers = first->trace_headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].first, "traceparent");
  EXPECT_EQ(headers[0].second, "00-" + a.trace_id + "-" + a.span_id + "-" + a.flags);
  // The header the manager writes must be one that its own parser accepts.
  EXPECT_TRUE(parse_traceparent(headers[0].second));

  const auto count = [this](const std::string& needle) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  // One for each call of manager(); the copy made by with_model opens no span.
  EXPECT_EQ(count("new_session begin"), 2);
  EXPECT_EQ(count("conversation_id=c-1"), 2);
  EXPECT_EQ(count("session_source=exec"), 2);
  first.reset();
  EXPECT_EQ(count("new_session end"), 0) << "the span lives while a copy does";
}

TEST_F(TelemetryFixture, StreamEventSpansAreNamedByKindOrItemWithoutTheirContents) {
  // Raises the level only and keeps the fixture's callback, so the lines go on arriving in the
  // same vector.
  quenlor::log::set_level(quenlor::log::Level::trace);
  using Kind = api::ResponseEvent::Kind;
  auto item = [](Kind kind, ResponseItem i) { return api::ResponseEvent::item_event(kind, std::move(i)); };
  // Gives each such event a delta that holds the word "secret", even the kinds that have no use
  // for one, so a leak from any of them would show.
  auto plain = [](Kind kind) {
    api::ResponseEvent e;
    e.kind = kind;
    e.delta = "secret-delta";
    return e;
  };
  ResponseItem::FunctionCall call;
  call.name = "shell";
  call.arguments = R"({"command":["echo","secret-args"]})";
  call.call_id = "c1";
  ResponseItem::CustomToolCall custom;
  custom.name = "apply_patch";
  custom.input = "secret-patch";
  ResponseItem::Message message{std::nullopt, "assistant", {ContentItem{ContentItem::OutputText{"secret-text"}}}};
  struct Case {
    api::ResponseEvent event;
    std::string fields;  // the end line's own, in order
  };
  // An event that carries an item is named after the item and tells its own kind in "from"; tool
  // calls add the tool's name. The blanks at both ends let the text fit between "end" and the
  // duration.
  const std::vector<Case> cases = {
      {plain(Kind::Created), " otel.name=created "},
      {plain(Kind::Completed), " otel.name=completed "},
      {plain(Kind::OutputTextDelta), " otel.name=text_delta "},
      {plain(Kind::ReasoningSummaryDelta), " otel.name=reasoning_summary_delta "},
      {plain(Kind::ReasoningContentDelta), " otel.name=reasoning_content_delta "},
      {plain(Kind::ReasoningSummaryPartAdded), " otel.name=reasoning_summary_part_added "},
      {plain(Kind::RateLimits), " otel.name=rate_limits "},
      {item(Kind::OutputItemAdded, ResponseItem{message}), " from=output_item_added otel.name=message_from_assistant "},
      {item(Kind::OutputItemDone, ResponseItem{call}), " from=output_item_done otel.name=function_call tool_name=shell "},
      {item(Kind::OutputItemDone, ResponseItem{custom}),
       " from=output_item_done otel.name=custom_tool_call tool_name=apply_patch "},
  };
  const OtelManager m = manager();
  for (const Case& c : cases) {
    // Also drops what creating the manager may have logged, so that the two lines expected below
    // are the span's begin and end.
    lines.clear();
    {
      // The inner block ends the span, and its end line is written only then; the checks after the
      // block need that line.
      quenlor::log::Span span(quenlor::log::Level::trace, "handle_responses");
      m.record_responses(span, c.event);
    }
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. An unexpected attribute ahead of the duration would fail it.
    EXPECT_EQ(lines[1].rfind("handle_responses end" + c.fields + "duration_ms=", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].find("secret"), std::string::npos) << lines[1];
  }
}

}  // namespace
}  // namespace ordano
