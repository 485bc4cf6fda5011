/*
 * Covers both directions of the chat wire format. process_chat_sse and process_chat_json read a
 * body from memory and push ApiResult items into an event queue; the helpers then close the
 * sender, drain the receiver and turn each item into a line of text, so a whole exchange is
 * compared as a list of strings. aggregate_stream can sit between queue and drain.
 * ChatRequestBuilder goes the other way, turning conversation items into the messages of a request
 * body.
 */
#include <gtest/gtest.h>

#include "common/codec/record.h"
#include "ordano/model/chat_request.h"
#include "ordano/model/chat_sse.h"

namespace ordano::api {
namespace {

using namespace std::chrono_literals;
using K = ResponseEvent::Kind;

std::string chat_chunk(const std::string& json) { return "data: " + json + "\n\n"; }
// text goes into the JSON string as it is, so the caller must escape quotes and backslashes in it.
std::string chat_content(const std::string& text) { return chat_chunk(R"({"choices":[{"delta":{"content":")" + text + R"("}}]})"); }

// Each item: its event name with what it carries, or "error: <text or kind>".
std::string describe_chat(const ApiResult& item) {
  if (const auto* e = std::get_if<ResponseEvent>(&item)) {
    std::string out(response_event_name(e->kind));
    if (e->kind == K::OutputTextDelta || e->kind == K::ReasoningContentDelta) out += " " + e->delta;
    if (e->item) out += " " + quenlor::codec::to_json_text(*e->item);
    // The quotes make an empty response id visible, as in completed ''.
    if (e->kind == K::Completed) out += " '" + e->response_id + "'";
    return out;
  }
  const auto& error = std::get<ApiError>(item);
  // Only the kind Stream has its message shown; an error of another kind reads "context window".
  return "error: " + (error.kind == ApiError::Kind::Stream ? error.message : std::string("context window"));
}

// Runs until recv() gives nothing, which needs the sending side closed first.
std::vector<std::string> chat_drain(ResponseStream& rx) {
  std::vector<std::string> out;
  while (auto item = rx.recv()) out.push_back(describe_chat(*item));
  return out;
}

std::vector<std::string> read_sse(std::vector<std::string> chunks, bool aggregate = false) {
  // The reader runs to its end on this thread before anything is drained, so the queue must be
  // large enough for all its events.
  auto [tx, rx] = make_event_queue<ApiResult>(10'000);
  MemoryByteStream bytes(std::move(chunks));
  process_chat_sse(bytes, tx, 5s, nullptr);
  tx.close();
  if (!aggregate) return chat_drain(rx);
  ResponseStream folded = aggregate_stream(std::move(rx));
  return chat_drain(folded);
}

std::vector<std::string> read_json(std::string body) {
  auto [tx, rx] = make_event_queue<ApiResult>(10'000);
  MemoryByteStream bytes({std::move(body)});
  process_chat_json(bytes, tx, 5s);
  tx.close();
  return chat_drain(rx);
}

const std::string kEmptyMessage = R"({"type":"message","role":"assistant","content":[]})";
const std::string kHello = R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello"}]})";

TEST(ChatStream, ContentChunksThenDone) {
  // The message is announced empty, grows by deltas and is then sent whole. The chunks hold no
  // response id, so Completed has an empty one.
  const std::vector<std::string> expected = {"output_item_added " + kEmptyMessage, "output_text_delta Hel",
                                             "output_text_delta lo", "output_item_done " + kHello, "completed ''"};
  EXPECT_EQ(read_sse({chat_content("Hel"), chat_content("lo"), "data: [DONE]\n\n"}), expected);
  EXPECT_EQ(read_sse({chat_content("Hel"), chat_content("lo")}), expected) << "the end of input completes too";
  EXPECT_EQ(read_sse({chat_content("Hel"), chat_content("lo"), "data: [DONE]\n\n"}, true),
            (std::vector<std::string>{"output_item_added " + kEmptyMessage, "output_item_done " + kHello, "completed ''"}));
}

TEST(ChatStream, ToolCallsAreAssembledFromTheirPieces) {
  const auto call = [](const std::string& delta) { return chat_chunk(R"({"choices":[{"delta":{"tool_calls":[)" + delta + "]}}]}"); };
  // The arguments come in two halves, {"a": and 1}, joined by index 0. The third piece has neither
  // index nor id and adds nothing, so the result is one call and Completed.
  const auto done = read_sse({call(R"({"index":0,"id":"c1","function":{"name":"f","arguments":"{\"a\":"}})"),
                              call(R"({"index":0,"function":{"arguments":"1}"}})"),
                              call(R"({"function":{"arguments":""}})"),
                              chat_chunk(R"({"choices":[{"finish_reason":"tool_calls"}]})")});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0], R"(output_item_done {"type":"function_call","name":"f","arguments":"{\"a\":1}","call_id":"c1"})");

  // Without an id the call is named tool-call-1, matching its index. Missing arguments become {}
  // at finish_reason tool_calls, but stay an empty string when [DONE] ends the stream.
  const auto empty_at_finish = read_sse({call(R"({"index":1,"function":{"name":"g"}})"), chat_chunk(R"({"choices":[{"finish_reason":"tool_calls"}]})")});
  EXPECT_EQ(empty_at_finish[0], R"(output_item_done {"type":"function_call","name":"g","arguments":"{}","call_id":"tool-call-1"})");
  const auto empty_at_done = read_sse({call(R"({"index":1,"function":{"name":"g"}})"), "data: [DONE]\n\n"});
  EXPECT_EQ(empty_at_done[0], R"(output_item_done {"type":"function_call","name":"g","arguments":"","call_id":"tool-call-1"})");

  // Calls go out in the order they first appeared, 1 before 0, not by index. With the nameless
  // call 2 gone, two calls and Completed remain.
  const auto order = read_sse({call(R"({"index":1,"function":{"name":"b"}})"), call(R"({"index":0,"function":{"name":"a"}})"),
                               call(R"({"index":2,"function":{"arguments":"x"}})"), "data: [DONE]\n\n"});
  ASSERT_EQ(order.size(), 3u) << "a call without a name is dropped";
  EXPECT_NE(order[0].find(R"("name":"b")"), std::string::npos) << "first seen first";
  EXPECT_NE(order[1].find(R"("name":"a")"), std::string::npos);

  // An index no call number can hold (a float past 2^64, or one with a
  // fraction) is no index: the pieces are matched by their call's id.
  for (const char* index : {"6.666e24", "1e300", "2.5"}) {
    const std::string at = std::string(R"("index":)") + index + ",";
    const auto unheld = read_sse({call("{" + at + R"("id":"c","function":{"name":"f","arguments":"{\"a\":"}})"),
                                  call("{" + at + R"("id":"c","function":{"arguments":"2}"}})"), "data: [DONE]\n\n"});
    ASSERT_EQ(unheld.size(), 2u) << index;
    EXPECT_EQ(unheld[0],
              R"(output_item_done {"type":"function_call","name":"f","arguments":"{\"a\":2}","call_id":"c"})")
        << index;
  }

  const auto stopped = read_sse({call(R"({"index":0,"function":{"name":"f"}})"), chat_chunk(R"({"choices":[{"finish_reason":"stop"}]})")});
  EXPECT_EQ(stopped, (std::vector<std::string>{"completed ''"})) << "calls pending at stop are never sent";
}

TEST(ChatStream, Failures) {
  // A finish_reason of length means the answer was cut off, and is reported as the context window
  // error.
  EXPECT_EQ(read_sse({chat_content("a"), chat_chunk(R"({"choices":[{"finish_reason":"length"}]})")}).back(), "error: context window");
  // An error given as a plain string ends the stream with that text: the content after it is not
  // read.
  EXPECT_EQ(read_sse({chat_chunk(R"({"error":"overloaded"})"), chat_content("a")}).back(), "error: overloaded");
  EXPECT_EQ(read_sse({chat_chunk(R"({"error":{"message":"  "}})"), chat_content("a")}).back(), "completed ''") << "a blank message is no error";
  EXPECT_EQ(read_sse({chat_chunk(R"({"type":"response.failed","response":{"error":{"message":"gone"}}})")}).back(), "error: gone");
  // response.completed already ends the exchange with its id; the [DONE] after it adds no second
  // Completed.
  const auto both = read_sse({chat_chunk(R"({"type":"response.completed","response":{"id":"r9"}})"), "data: [DONE]\n\n"});
  EXPECT_EQ(both, (std::vector<std::string>{"completed 'r9'"})) << "one Completed";
}

// Content `depth` levels deep in all (the event's own object, "choices",
// the choice and its delta or message take four), arrays around one text.
std::string deep_content(const char* holder, std::size_t depth) {
  // Depth 6, say, gives 6 - 4 = 2 arrays: [["deep"]]. depth must be at least 4, or the unsigned
  // subtraction wraps around.
  return std::string(R"({"choices":[{")") + holder + R"(":{"content":)" + std::string(depth - 4, '[') + R"("deep")" +
         std::string(depth - 4, ']') + "}}]}";
}

// A chunk or a body nesting deeper than the limit is unreadable, however deep
// (a hundred thousand levels is 200 KB), brackets inside strings not
// counting; one at the limit is read.
TEST(ChatStream, ChunksAndBodiesNestedTooDeepAreUnreadable) {
  const std::vector<std::string> deep_text = {
      "output_item_added " + kEmptyMessage, "output_text_delta deep",
      R"(output_item_done {"type":"message","role":"assistant","content":[{"type":"output_text","text":"deep"}]})",
      "completed ''"};
  EXPECT_EQ(read_sse({chat_chunk(deep_content("delta", kMaxSseEventDepth))}), deep_text);
  EXPECT_EQ(read_json(deep_content("message", kMaxSseEventDepth)), deep_text);
  // In a stream the unreadable chunk is skipped and the rest goes on; a JSON body is the whole
  // answer, so there the same depth is an error.
  for (const std::size_t depth : {kMaxSseEventDepth + 1, std::size_t{100'000}}) {
    EXPECT_EQ(read_sse({chat_chunk(deep_content("delta", depth)), "data: [DONE]\n\n"}),
              (std::vector<std::string>{"completed ''"}))
        << depth;
    EXPECT_EQ(read_sse({chat_chunk(deep_content("delta", depth)), chat_content("after")}).at(1),
              "output_text_delta after")
        << "the stream goes on";
    EXPECT_EQ(read_json(deep_content("message", depth)),
              (std::vector<std::string>{"error: failed to parse ChatCompletions JSON body: nested deeper than " +
                                        std::to_string(kMaxSseEventDepth) + " levels"}))
        << depth;
  }
  // The brackets alone are twice the limit, but inside a string they are text. The escaped quote
  // does not end the string, so the bracket after it is text as well.
  const std::string brackets(2 * kMaxSseEventDepth, '[');
  EXPECT_EQ(read_sse({chat_content(brackets + R"(\"[)")}).at(1), "output_text_delta " + brackets + "\"[");
}

TEST(ChatStream, AConsumerThatLeftStopsTheReaderAtOnce) {
  auto [tx, rx] = make_event_queue<ApiResult>(4);
  rx.close();
  // A body that never ends: the reader must not wait on it.
  struct Endless final : ByteStream {
    int reads = 0;
    ByteItem next(std::optional<std::chrono::steady_clock::time_point>) override {
      ++reads;
      // The chunk holds no choice, so it gives the reader nothing to send: the reader has to look
      // whether the receiver is still there, as no failed send would tell it.
      return ByteItem{ByteItem::Kind::Chunk, "data: {\"choices\":[]}\n\n", std::nullopt};
    }
  } bytes;
  process_chat_sse(bytes, tx, 300s, nullptr);
  EXPECT_LE(bytes.reads, 1);
}

TEST(ChatJsonBody, MessagesToolCallsAndItsErrors) {
  // A whole body is replayed as stream events, here eight. The arguments come as a JSON object and
  // are turned into text, and the call without an id is named after position 0.
  const auto full = read_json(
      R"({"id":"cmpl-1","choices":[{"message":{"content":"hi","reasoning":"think","tool_calls":[{"function":{"name":"f","arguments":{"x":1}}}]}}]})");
  ASSERT_EQ(full.size(), 8u);
  EXPECT_TRUE(full[0].starts_with("output_item_added {\"type\":\"reasoning\""));
  EXPECT_EQ(full[1], "reasoning_content_delta think");
  EXPECT_EQ(full[4], R"(output_item_done {"type":"function_call","name":"f","arguments":"{\"x\":1}","call_id":"tool-call-0"})");
  EXPECT_TRUE(full[5].starts_with("output_item_done {\"type\":\"reasoning\""));
  EXPECT_EQ(full[7], "completed 'cmpl-1'");
  // A tool call alone is not enough: without assistant content the last event is an error.
  EXPECT_EQ(read_json(R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f"}}]}}]})").back(),
            "error: ChatCompletions JSON response contained no assistant content");
  EXPECT_EQ(read_json("   ").back(), "error: ChatCompletions JSON body was empty");
  EXPECT_TRUE(read_json("{").back().starts_with("error: failed to parse ChatCompletions JSON body: "));
  EXPECT_EQ(read_json(R"({"choices":[{"finish_reason":"length","message":{"content":"x"}}]})").back(), "error: context window");
  {
    auto [tx, rx] = make_event_queue<ApiResult>(10);
    // 33 chunks of 1 MiB are one over the limit. They hold only spaces, yet the size error wins
    // over the one for an empty body.
    MemoryByteStream bytes(std::vector<std::string>(33, std::string(1 << 20, ' ')));
    process_chat_json(bytes, tx, 5s);
    tx.close();
    EXPECT_EQ(chat_drain(rx).back(), "error: ChatCompletions JSON body exceeds 32 MiB");
  }
  // With no content type the response is taken for an event stream. Otherwise letter case, a
  // leading space and parameters such as charset do not matter.
  EXPECT_TRUE(is_event_stream_response({}));
  EXPECT_TRUE(is_event_stream_response({{"Content-Type", " Text/Event-Stream; charset=utf-8"}}));
  EXPECT_FALSE(is_event_stream_response({{"content-type", "application/json"}}));
}

ResponseItem chat_item(const std::string& json) { return quenlor::codec::read_json_text<ResponseItem>(json); }

TEST(ChatBody, MessagesCallsAndTheirOrder) {
  const std::vector<ResponseItem> input = {
      chat_item(R"({"type":"message","role":"user","content":[{"type":"input_text","text":"go"}]})"),
      chat_item(R"({"type":"function_call","name":"a","arguments":"  {}  ","call_id":"c1"})"),
      chat_item(R"({"type":"function_call","name":"b","arguments":"not json","call_id":"c2"})"),
      chat_item(R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"working"}]})"),
      chat_item(R"({"type":"function_call_output","call_id":"c1","output":"one"})"),
  };
  const BuiltRequest r = ChatRequestBuilder("DeepSeek-Chat", "sys", input, {}).conversation_id("conv").build();
  const ToolJson& m = r.body["messages"];
  // Five items give five messages: the system prompt is added and the two calls share one.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].dump(), R"({"role":"system","content":"sys"})");
  EXPECT_EQ(m[1]["role"], "user");
  EXPECT_EQ(m[2].dump(), R"({"role":"assistant","content":"working","reasoning_content":""})") << "text moved before the call";
  ASSERT_EQ(m[3]["tool_calls"].size(), 2u) << "consecutive calls merge";
  // Arguments that are JSON lose the spaces around them, and those that are not become {}.
  EXPECT_EQ(m[3]["tool_calls"][0]["function"]["arguments"], "{}");
  EXPECT_EQ(m[3]["tool_calls"][1]["function"]["arguments"], "{}");
  // The empty reasoning_content is there for this model name; the request for model m further down
  // has none on its call.
  EXPECT_EQ(m[3]["reasoning_content"], "");
  EXPECT_EQ(m[4].dump(), R"({"role":"tool","tool_call_id":"c1","content":"one"})");
  // ToolJson keeps its keys in insertion order, which the dump() comparisons above rely on too. No
  // output schema was set, so response_format is not among them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", "tools"}));
  EXPECT_EQ(*find_header(r.headers, "session_id"), "conv");

  const std::vector<ResponseItem> reasoning = {
      chat_item(R"({"type":"message","role":"user","content":[{"type":"input_text","text":"go"}]})"),
      chat_item(R"({"type":"reasoning","summary":[],"content":[{"type":"reasoning_text","text":"plan"}],"encrypted_content":null})"),
      chat_item(R"({"type":"function_call","name":"a","arguments":"[1]","call_id":"c1"})"),
  };
  const BuiltRequest attached = ChatRequestBuilder("m", "sys", reasoning, {}).output_schema(ToolJson::object()).build();
  EXPECT_EQ(attached.body["messages"][2]["reasoning"], "plan") << "reasoning before a call goes to the call";
  // [1] is valid JSON, so it stays, though it is not an object.
  EXPECT_EQ(attached.body["messages"][2]["tool_calls"][0]["function"]["arguments"], "[1]");
  EXPECT_FALSE(attached.body["messages"][2].contains("reasoning_content"));
  EXPECT_TRUE(attached.body.contains("response_format"));
  EXPECT_EQ(ChatRequestBuilder("m", "s", {}, {}).build().body["messages"].size(), 1u);
}

}  // namespace
}  // namespace ordano::api
