// Output payloads of tool calls: the text or list wire form, the parts, the
// payload of a tool-server result, and the debug line of every write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/log/log_setup.h"
#include "ordano/records/function_call_output.h"
#include "record_rows.h"

namespace {

using ordano::FunctionCallOutputContentItem;
using ordano::FunctionCallOutputPayload;
using record_rows::check_rows;
using record_rows::kSame;

// Both forms are tried, and when neither fits this one message replaces the detailed error, so it
// can't tell which part of a list was wrong.
constexpr const char* kUntagged = "error: data did not match any variant of untagged enum FunctionCallOutputPayloadSerde";

// One bad part makes the whole list fail; the good parts are not kept. A single part outside a
// list is refused, and so is null. A null metadata counts as missing and is not written back, and
// unknown members are dropped. In the array form of a part the metadata may be left out, so
// `["input_text","t"]` is read, but the text may not. As a number, 1 names input_image and 2 is
// out of range.
TEST(FunctionCallOutputPayload, ReadsAStringOrAListOfParts) {
  check_rows<FunctionCallOutputPayload>({
      {R"("done")", R"("done")"},
      {R"("")", R"("")"},
      {"[]", "[]"},
      {R"([{"type":"input_text","text":"ok"}])", R"([{"type":"input_text","text":"ok"}])"},
      {R"([{"text":"ok","x":[1],"type":"input_text"},{"image_url":"u","type":"input_image","metadata":null}])",
       R"([{"type":"input_text","text":"ok"},{"type":"input_image","image_url":"u"}])"},
      {R"([{"type":"input_text","text":"a","metadata":{"clientMessageId":"c"}}])",
       R"([{"type":"input_text","text":"a","metadata":{"clientMessageId":"c"}}])"},
      // JSON positions name parts; BSON integers never do.
      {R"([{"type":1,"image_url":"u"}])", R"([{"type":"input_image","image_url":"u"}])", kSame, kUntagged},
      {R"([["input_text","t"]])", R"([{"type":"input_text","text":"t"}])"},
      {"5", kUntagged},
      {"null", kUntagged},
      {"true", kUntagged},
      {R"({"type":"input_text","text":"a"})", kUntagged},
      {R"([{"type":"output_text","text":"a"}])", kUntagged},
      {R"([{"type":"input_text","text":"a"},{"type":"input_text"}])", kUntagged},
      {R"([{"type":2,"text":"a"}])", kUntagged},
      {R"([["input_text"]])", kUntagged},
  });
}

// The payload keeps text and parts side by side. The text is always filled on reading; the parts
// are there only when the input was a list.
TEST(FunctionCallOutputPayload, ListsReadBackWithTheirTextAndNoSuccess) {
  const auto read = [](const char* json) { return quenlor::codec::read_json_text<FunctionCallOutputPayload>(json); };
  const FunctionCallOutputPayload text = read(R"("done")");
  EXPECT_EQ(text.content, "done");
  EXPECT_FALSE(text.content_items.has_value());
  EXPECT_FALSE(text.success.has_value());
  // The spaces and the member order differ from the written form on purpose: content holds the
  // parts written anew, not a copy of the input.
  const FunctionCallOutputPayload parts = read(R"([ {"text": "ok", "type": "input_text"} ])");
  EXPECT_EQ(parts.content, R"([{"type":"input_text","text":"ok"}])");
  ASSERT_TRUE(parts.content_items.has_value());
  EXPECT_EQ(parts.content_items->size(), 1u);
  const FunctionCallOutputPayload empty = read("[]");
  EXPECT_EQ(empty.content, "[]");
  // An empty list must stay a present but empty list. With no parts at all, the content "[]" would
  // be written back as a string instead of a list.
  ASSERT_TRUE(empty.content_items.has_value());
  EXPECT_TRUE(empty.content_items->empty());

  // The parts win over a text that disagrees; success is never written.
  FunctionCallOutputPayload payload;
  payload.content = "something else";
  payload.content_items = parts.content_items;
  // Success has no place in either wire form, so it is lost when a payload is written and read
  // again.
  payload.success = false;
  EXPECT_EQ(quenlor::codec::to_json_text(payload), R"([{"type":"input_text","text":"ok"}])");
  // Without the parts the writer falls back to content, which their presence had only hidden, not
  // changed.
  payload.content_items.reset();
  EXPECT_EQ(quenlor::codec::to_json_text(payload), R"("something else")");
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(payload)), R"("something else")");
}

TEST(FunctionCallOutputContentItem, ReadsAloneByTheTaggedRules) {
  // The same faults that end in one general message inside a payload are reported exactly here,
  // because the item is read directly. Array lengths don't count the tag: `["input_text"]` has
  // length 0, and `["input_image","u",null,1]` has length 3 where text or image_url and metadata
  // make 2.
  check_rows<FunctionCallOutputContentItem>({
      {R"({"type":"input_image","image_url":"u"})", R"({"type":"input_image","image_url":"u"})"},
      {R"({"type":"input_file","x":1})", "error: unknown variant `input_file`, expected `input_text` or `input_image`"},
      {R"({"type":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2", kSame,
       "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"text":"a"})", "error: missing field `type`"},
      {R"({"type":"input_text"})", "error: missing field `text`"},
      {R"({"type":"input_image","image_url":"a","image_url":"b"})", "error: duplicate field `image_url`", nullptr, nullptr},
      {R"({"type":"input_text","text":"a","metadata":5})", "error: invalid type: integer `5`, expected struct ContentMetadata"},
      {R"(["input_text"])",
       "error: invalid length 0, expected struct variant FunctionCallOutputContentItem::InputText with 2 elements"},
      {R"(["input_image","u",null,1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"("input_text")", "error: invalid type: string \"input_text\", expected internally tagged enum FunctionCallOutputContentItem"},
  });
}

// The payload of a tool-server result, written as a function-call output.
struct Conversion {
  const char* result;       // a CallToolResult
  const char* content;      // the payload's text
  const char* items;        // its parts as JSON text, or nullptr for none
  // The opposite of isError; a result without isError counts as a success.
  bool success;
};

// Structured content, unless null, becomes the text and leaves no parts. Otherwise the text is the
// list of blocks written as JSON, and parts are made only if there is at least one image and every
// block is text or image; text alone gives none.
TEST(FunctionCallOutputPayload, FromAToolServerResult) {
  // Structured content keeps its own member order, b before a, while the blocks come out with
  // their members in alphabetical order. Bare image data is given a prefix made from its mimeType:
  // AAA becomes `data:image/png;base64,AAA`. Data that already begins with `data:` is taken as it
  // is, even if nothing follows, and then its mimeType is not used: the gif row keeps image/gif
  // although image/png is given.
  const Conversion cases[] = {
      {R"({"content":[{"type":"text","text":"x"}],"isError":true,"structuredContent":{"b":1,"a":2}})", R"({"b":1,"a":2})",
       nullptr, false},
      {R"({"content":[{"type":"text","text":"x"}],"structuredContent":null})", R"([{"text":"x","type":"text"}])", nullptr,
       true},
      {R"({"content":[{"type":"text","text":"t"},{"type":"image","data":"AAA","mimeType":"image/png"}]})",
       R"([{"text":"t","type":"text"},{"data":"AAA","mimeType":"image/png","type":"image"}])",
       R"([{"type":"input_text","text":"t"},{"type":"input_image","image_url":"data:image/png;base64,AAA"}])", true},
      {R"({"content":[{"type":"image","data":"data:","mimeType":"image/png"}],"isError":false})",
       R"([{"data":"data:","mimeType":"image/png","type":"image"}])", R"([{"type":"input_image","image_url":"data:"}])",
       true},
      {R"({"content":[{"type":"image","data":"data:image/gif;base64,R0","mimeType":"image/png"}]})",
       R"([{"data":"data:image/gif;base64,R0","mimeType":"image/png","type":"image"}])",
       R"([{"type":"input_image","image_url":"data:image/gif;base64,R0"}])", true},
      // An audio block ends the walk: no parts at all.
      {R"({"content":[{"type":"image","data":"A","mimeType":"image/png"},{"type":"audio","data":"B","mimeType":"audio/wav"}]})",
       R"([{"data":"A","mimeType":"image/png","type":"image"},{"data":"B","mimeType":"audio/wav","type":"audio"}])",
       nullptr, true},
      {R"({"content":[{"type":"image","data":"A","mimeType":"image/png"},{"type":"resource_link","name":"n","uri":"u"}]})",
       R"([{"data":"A","mimeType":"image/png","type":"image"},{"name":"n","type":"resource_link","uri":"u"}])", nullptr,
       true},
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})",
       R"([{"text":"a","type":"text"},{"text":"b","type":"text"}])", nullptr, true},
      {R"({"content":[]})", "[]", nullptr, true},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.result);
    const auto result = quenlor::codec::read_json_text<ordano::mcp::CallToolResult>(c.result);
    const FunctionCallOutputPayload payload = FunctionCallOutputPayload::from(result);
    EXPECT_EQ(payload.content, c.content);
    // Success is optional, and an empty one equals neither true nor false, so this also checks
    // that it was set.
    EXPECT_EQ(payload.success, c.success);
    // No parts and an empty list are written differently, so a null expectation asks for absence,
    // not for emptiness.
    if (c.items == nullptr) {
      EXPECT_FALSE(payload.content_items.has_value());
    } else {
      ASSERT_TRUE(payload.content_items.has_value());
      EXPECT_EQ(quenlor::codec::to_json_text(*payload.content_items), c.items);
    }
  }
}

// Sends the log to a vector for as long as the object lives. The log settings are shared by the
// whole program, and the callback keeps a pointer to this object, so it must not be copied or
// moved while installed, and the destructor has to replace the callback before the vector is gone.
struct LogCapture {
  // Owned copies, because the callback is handed only a view of each line.
  std::vector<std::string> lines;
  explicit LogCapture(quenlor::log::Level level) {
    quenlor::log::setup({.default_level = level,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level, std::string_view line) { lines.emplace_back(line); }});
    quenlor::log::set_level(level);
  }
  // Sets fixed values, standard error at warn level, and not the settings that were in force
  // before.
  ~LogCapture() {
    quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
    quenlor::log::set_level(quenlor::log::Level::warn);
  }
};

// A huge output is logged at debug level with its diagnostic text cut at
// 4 KiB, and nothing is built for the log when debug is off.
TEST(FunctionCallOutputPayload, EveryWriteLogsACutDebugLineOnlyWhenDebugIsOn) {
  FunctionCallOutputPayload payload;
  // One MiB, far beyond the 4 KiB cut, of a character that JSON writes without escaping.
  payload.content = std::string(1 << 20, 'x');
  {
    // The braces end this capture before the next one begins, so each counts only its own lines.
    LogCapture capture(quenlor::log::Level::debug);
    std::string out;
    quenlor::codec::write_json_text(out, payload);
    // The content plus its two quotes: 1048576 + 2 bytes. The cut applies to the log line and must
    // never shorten what is written.
    EXPECT_EQ(out.size(), payload.content.size() + 2);
    // One write gives exactly one line. ASSERT stops the test here if there is none, since
    // lines[0] would then be out of range.
    ASSERT_EQ(capture.lines.size(), 1u);
    const std::string& line = capture.lines[0];
    EXPECT_NE(line.find("Function call output payload: FunctionCallOutputPayload { content: \"xxx"), std::string::npos);
    // The extra 200 bytes leave room for what stands around the cut text, so the exact form of a
    // log line isn't fixed here.
    EXPECT_LT(line.size(), 4096u + 200u);
    // These are the UTF-8 bytes of the ellipsis that marks the cut.
    EXPECT_NE(line.find("\xe2\x80\xa6"), std::string::npos);
  }
  {
    // Info is above debug, so neither the JSON value nor the BSON write may leave a line; the
    // block above covers the text writer.
    LogCapture capture(quenlor::log::Level::info);
    quenlor::codec::to_json_value(payload);
    quenlor::codec::BsonDocument document;
    quenlor::codec::append_bson(document, "v", payload);
    EXPECT_TRUE(capture.lines.empty());
  }
}

}  // namespace

namespace {

struct CutCase {
  const char* name;
  const char* parts;
  // Sets the unit as well as the size of the budget: bytes(10) counts bytes, tokens(3) counts
  // tokens of about 4 bytes.
  ordano::TruncationPolicy policy;
  const char* expected;
};

// Parts cut to one shared budget: images are free, texts are copied while
// they fit, the first that does not is cut to what is left (keeping its
// metadata), and the rest are counted in one closing part.
TEST(FunctionCallOutputParts, CutToOneSharedBudget) {
  // In the first case abcdef takes 6 of 10 bytes and the image nothing. The next text has 10 bytes
  // for the 4 that are left, so it keeps two at each end and reports the 6 removed; the marker
  // itself is not charged. In the token case aaaa costs 1 of 3, and the 8 bytes left are split
  // into bbbb and dddd. With a budget of 0 no text is cut to a bare marker: both are counted as
  // omitted, and the count comes after the image.
  const CutCase cases[] = {
      {"text, image, text cut to the 4 bytes left, text omitted",
       R"([{"type":"input_text","text":"abcdef"},{"type":"input_image","image_url":"u"},)"
       R"({"type":"input_text","text":"abcdefghij","metadata":{"clientMessageId":"c"}},{"type":"input_text","text":"wxyz"}])",
       ordano::TruncationPolicy::bytes(10),
       R"([{"type":"input_text","text":"abcdef"},{"type":"input_image","image_url":"u"},)"
       R"({"type":"input_text","text":"ab…6 chars truncated…ij","metadata":{"clientMessageId":"c"}},)"
       R"({"type":"input_text","text":"[omitted 1 text items ...]"}])"},
      {"everything fits exactly",
       R"([{"type":"input_text","text":"abcde"},{"type":"input_text","text":"fghij"}])",
       ordano::TruncationPolicy::bytes(10),
       R"([{"type":"input_text","text":"abcde"},{"type":"input_text","text":"fghij"}])"},
      {"tokens: 1 of 3 spent, the next text cut to 2 tokens (8 bytes)",
       R"([{"type":"input_text","text":"aaaa"},{"type":"input_text","text":"bbbbccccdddd"}])",
       ordano::TruncationPolicy::tokens(3),
       R"([{"type":"input_text","text":"aaaa"},{"type":"input_text","text":"bbbb…1 tokens truncated…dddd"}])"},
      {"a zero budget keeps only the images",
       R"([{"type":"input_text","text":"a"},{"type":"input_image","image_url":"u"},{"type":"input_text","text":"b"}])",
       ordano::TruncationPolicy::bytes(0),
       R"([{"type":"input_image","image_url":"u"},{"type":"input_text","text":"[omitted 2 text items ...]"}])"},
      {"no parts", "[]", ordano::TruncationPolicy::bytes(10), "[]"},
  };
  for (const CutCase& c : cases) {
    const auto parts = quenlor::codec::read_json_text<std::vector<FunctionCallOutputContentItem>>(c.parts);
    // Comparing the written texts checks the order of the parts, the kept metadata and the closing
    // part at once.
    EXPECT_EQ(quenlor::codec::to_json_text(ordano::truncate_function_output_items_with_policy(parts, c.policy)),
              c.expected)
        << c.name;
  }
}

}  // namespace
