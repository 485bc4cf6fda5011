// Recording lines and recorded items: the two-step line reader (a repeated
// key keeps its first place and its last value), the items' adjacent tags
// in either order, the size cap, whole-line writes, overlong lines cut to
// fit, the golden recording written back byte for byte, and the histories a
// conversation starts from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "common/codec/bson_codec.h"
#include "ordano/records/rollout.h"
#include "record_rows.h"

namespace rollout_test {

using namespace ordano;
using record_rows::check_rows;

// Reads one line and writes it back, so a table row can state either the rewritten line or the
// failure as plain text. Only CodecError becomes text. Any other exception escapes and fails the
// test.
std::string line_of(std::string_view text) {
  try {
    std::string out;
    append_rollout_line(out, read_rollout_line(text));
    // append_rollout_line ends what it writes with a line feed, which the expected strings leave
    // out.
    return out.substr(0, out.size() - 1);
  } catch (const quenlor::codec::CodecError& error) {
    return "error: " + error.message();
  }
}

// A line in exactly the form the writer gives it: timestamp, type, payload, with no spaces. That
// lets it serve both as an input and as the expected result for inputs that are reordered, padded
// or repeated.
constexpr const char* kWarningLine =
    R"({"timestamp":"2025-03-05T14:07:09.005Z","type":"event_msg","payload":{"type":"warning","message":"m"}})";

// Covers the fields of the line itself and of its payload. Unknown members such as `extra` are
// dropped, and members may come in any order, since the writer puts them back in its own.
TEST(RolloutLine, ReadsThroughTheJsonTree) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // An event's type may also be given as a number counted from 0 in the variant list: 1 reads as
  // `warning`, and 54 is the first number past the 54 known names. A null replacement_history is
  // dropped on writing, while an empty array stays an empty array. The unfinished input is 16
  // characters long, hence column 16 in its error.
  const Case cases[] = {
      {kWarningLine, kWarningLine},
      {R"({"payload":{"type":"warning","message":"m"},"type":"event_msg","timestamp":"2025-03-05T14:07:09.005Z"})",
       kWarningLine},
      {R"({"timestamp":"2025-03-05T14:07:09.005Z","extra":[1],"type":"event_msg","payload":{"type":"warning","message":"m"}})",
       kWarningLine},
      // A repeated key keeps its first place and its last value, at any depth.
      {R"({"timestamp":"2025-03-05T14:07:09.005Z","type":"event_msg","payload":{"type":"error","message":"m","type":"warning"}})",
       kWarningLine},
      {R"({"timestamp":"x","type":"event_msg","payload":{"type":"warning","message":"a","message":"m"},"timestamp":"2025-03-05T14:07:09.005Z"})",
       kWarningLine},
      {R"({"timestamp":"x","type":"event_msg","payload":{"type":1,"message":"m"}})",
       R"({"timestamp":"x","type":"event_msg","payload":{"type":"warning","message":"m"}})"},
      {R"({"timestamp":"x","type":"event_msg","payload":{"type":54}})",
       "error: invalid value: integer `54`, expected variant index 0 <= i < 54"},
      {R"({"type":"event_msg","payload":{"type":"warning","message":"m"}})", "error: missing field `timestamp`"},
      {R"({"timestamp":5,"type":"event_msg","payload":{"type":"warning","message":"m"}})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"timestamp":"x","type":"event_msg"})", "error: missing field `payload`"},
      {R"({"timestamp":"x","type":"compacted"})", "error: missing field `payload`"},
      {R"({"timestamp":"x","payload":{}})", "error: missing field `type`"},
      {R"({"timestamp":"x","type":"Compacted","payload":{}})",
       "error: unknown variant `Compacted`, expected one of `session_meta`, `response_item`, `compacted`, "
       "`turn_context`, `event_msg`"},
      {R"({"timestamp":"x","type":"compacted","payload":{"message":"s","replacement_history":null}})",
       R"({"timestamp":"x","type":"compacted","payload":{"message":"s"}})"},
      {R"({"timestamp":"x","type":"compacted","payload":{"message":"","replacement_history":[]}})",
       R"({"timestamp":"x","type":"compacted","payload":{"message":"","replacement_history":[]}})"},
      {R"({"timestamp":"x","type":"event_msg","payload":{"type":"warning"}})", "error: missing field `message`"},
      {"{\"timestamp\":\"x\"", "error: EOF while parsing an object at line 1 column 16"},
  };
  // The input is printed on a mismatch, because the rows carry no names.
  for (const Case& c : cases) EXPECT_EQ(line_of(c.input), c.expected) << c.input;
}

// The limit is 64 MiB (67108864 bytes) and the line is one byte longer. It consists of open
// brackets, so a parser that saw it would report a nesting or end-of-input error. Getting the size
// message shows that the length is checked first.
TEST(RolloutLine, RefusesAnOverlongLineBeforeParsingIt) {
  const std::string line(kMaxRecordingLineBytes + 1, '[');
  EXPECT_EQ(line_of(line), "error: recording line of 67108865 bytes is over the limit of 67108864 bytes");
  // Nesting stays bounded by the text reader's depth limit.
  const std::string deep = R"({"timestamp":"x","type":"event_msg","payload":)" + std::string(200, '[');
  // At 200 brackets the line is far below the size cap, so only the depth check can stop it. The
  // search looks for part of the message, which leaves the reported position free to change.
  EXPECT_NE(line_of(deep).find("recursion limit exceeded"), std::string::npos);
}

// Several lines may be collected in one buffer, so an append has to be all or nothing: half a line
// would spoil the lines before and after it.
TEST(RolloutLine, AFailedWriteLeavesNoPartOfALine) {
  std::string buffer = "kept\n";
  // The byte 0xff never occurs in UTF-8, so this path cannot be written as a JSON string. The
  // other fields are valid, which makes the path the only cause of the failure.
  const RolloutLine bad{"x", RolloutItem{EventMsg{ViewImageToolCallEvent{"c", std::filesystem::path("\xff.png")}}}};
  EXPECT_THROW(append_rollout_line(buffer, bad), quenlor::codec::CodecError);
  EXPECT_EQ(buffer, "kept\n");
  // The buffer stays usable after the failure: the next line starts right behind the kept one.
  append_rollout_line(buffer, read_rollout_line(kWarningLine));
  EXPECT_EQ(buffer, std::string("kept\n") + kWarningLine + "\n");
}

// Whether `fitted` is `whole` with some strings cut as fit_rollout_line cuts
// them (a start and an end kept around the marker); counts the cut strings.
::testing::AssertionResult same_but_cut(const quenlor::codec::Content& whole, const quenlor::codec::Content& fitted,
                                        std::size_t limit, std::size_t& cut) {
  using Kind = quenlor::codec::Content::Kind;
  // Comes first because the branches below look only at the kind of `whole` and then read `fitted`
  // as the same kind.
  if (whole.kind() != fitted.kind()) return ::testing::AssertionFailure() << "kinds differ";
  if (whole.kind() == Kind::String) {
    const std::string& a = whole.as_string();
    const std::string& b = fitted.as_string();
    // Equal texts pass without being counted, so `cut` rises only for texts that were really
    // changed.
    if (a == b) return ::testing::AssertionSuccess();
    // Static, so the pattern is compiled once and not at every string of the recursion. The first
    // group is the number of bytes removed, the second the limit the line was cut to.
    static const std::regex marker("…\\[(\\d+) bytes cut: the recording line was over (\\d+) bytes\\]…");
    std::smatch m;
    if (!std::regex_search(b, m, marker)) return ::testing::AssertionFailure() << "changed without a marker";
    // What stands before the marker must be the start of the original text, and what stands after
    // it must be the end.
    const std::string head = m.prefix(), tail = m.suffix();
    const std::size_t removed = std::stoul(m[1]);
    // The order matters: head and tail together must be no longer than the original before
    // `a.size() - tail.size()` is used, or the subtraction would wrap around. The last condition
    // checks the marker's own number. If 900 bytes are kept on each side of a 5000-byte text, it
    // has to say 3200.
    if (std::stoul(m[2]) != limit || a.compare(0, head.size(), head) != 0 || head.size() + tail.size() > a.size() ||
        a.compare(a.size() - tail.size(), tail.size(), tail) != 0 || head.size() + removed + tail.size() != a.size()) {
      return ::testing::AssertionFailure() << "not a cut of the text: " << b.substr(0, 200);
    }
    // The counter is shared by the whole recursion and only ever added to, so the caller has to
    // start it at zero.
    ++cut;
    return ::testing::AssertionSuccess();
  }
  if (whole.kind() == Kind::Array) {
    // Nothing may be dropped from a list to save room. Equal lengths also make it valid to index
    // both arrays with the same `i` below.
    if (whole.as_array().size() != fitted.as_array().size()) return ::testing::AssertionFailure() << "lengths differ";
    for (std::size_t i = 0; i < whole.as_array().size(); ++i) {
      // The first failure is handed up unchanged, so the test prints the innermost reason.
      if (auto r = same_but_cut(whole.as_array()[i], fitted.as_array()[i], limit, cut); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (whole.kind() == Kind::Object) {
    const auto& a = whole.as_object();
    const auto& b = fitted.as_object();
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "member counts differ";
    // Members are compared by position, so a changed order fails just as a missing member does.
    // Keys must match exactly, because only values may be cut.
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].key != b[i].key) return ::testing::AssertionFailure() << "keys differ: " << a[i].key;
      if (auto r = same_but_cut(a[i].value, b[i].value, limit, cut); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  // Numbers, booleans and nulls have no text to cut and must be equal.
  return whole == fitted ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "values differ";
}

// The result has `times * piece.size()` bytes, which is more than `times` characters' worth for
// longer pieces: 3000 times "é" makes 6000 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The payload is pasted in as it stands, so it must already be valid JSON.
std::string payload_line(const std::string& payload) {
  return R"({"timestamp":"2025-03-05T14:07:09.005Z","type":"response_item","payload":)" + payload + "}";
}
// The text is not escaped here. A caller that wants quotes or line feeds in it has to pass them as
// JSON escapes.
std::string output_text(const std::string& text) { return R"({"type":"output_text","text":")" + text + R"("})"; }

// Each line is written once in full and once fitted, and the two are compared as JSON trees. The
// size, the number of cuts and the content are therefore checked separately.
TEST(RolloutLine, AnOverlongLineHasItsLongestTextsCutToFit) {
  struct Case {
    const char* name;
    std::string line;
    std::size_t limit;
    std::size_t cut;  // texts cut; the line fits
  };
  // Left open inside the string: each row that uses it adds its text and then the closing quote
  // and brace.
  const std::string output = R"({"type":"function_call_output","call_id":"call_1","output":")";
  // The escaped row repeats four written characters that stand for two bytes, so its 5000-byte
  // text takes 10000 bytes in the line, and the limit has to be measured on the written form. With
  // two texts of 3000 bytes under 2048, removing one entirely still leaves too much, so both are
  // cut. With 1000 and 5000 bytes under 4096, shortening the longer one is enough. The last row
  // shows that strings nested inside free-form JSON are found too.
  const Case cases[] = {
      {"within the limit", kWarningLine, 2048, 0},
      {"a tool output", payload_line(output + repeat("x", 5000) + R"("})"), 2048, 1},
      {"a custom tool output",
       payload_line(R"({"type":"custom_tool_call_output","call_id":"c","output":")" + repeat("ab", 3000) + R"("})"),
       2048, 1},
      // Written twice as long as they are.
      {"escaped characters", payload_line(output + repeat("\\\"\\n", 2500) + R"("})"), 2048, 1},
      // Cuts fall between characters: the kept parts are the text's own bytes.
      {"characters of several bytes", payload_line(output + repeat("é", 3000) + repeat("😀", 500) + R"("})"), 2048, 1},
      // The longer text goes whole and the other is cut as well.
      {"two long texts",
       payload_line(R"({"type":"message","role":"assistant","content":[)" + output_text(repeat("a", 3000)) + "," +
                    output_text(repeat("b", 3000)) + "]}"),
       2048, 2},
      // Cutting the longest is enough: the other stays whole.
      {"longest first",
       payload_line(R"({"type":"message","role":"assistant","content":[)" + output_text(repeat("a", 1000)) + "," +
                    output_text(repeat("b", 5000)) + "]}"),
       4096, 1},
      {"a text inside a JSON value",
       payload_line(R"({"type":"function_call","name":"f","arguments":"{}","call_id":"c","extra":{"blob":[")" +
                    repeat("y", 5000) + R"("]}})"),
       2048, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RolloutLine line = read_rollout_line(c.line);
    std::string whole;
    // The uncut form is the yardstick for everything below: the reported full length, the
    // unchanged case and the comparison of trees.
    append_rollout_line(whole, line);
    const FittedRolloutLine fitted = fit_rollout_line(line, c.limit);
    // The full length is the one before cutting, without the line feed, and is reported whether or
    // not anything was cut.
    EXPECT_EQ(fitted.full_bytes, whole.size() - 1);
    // These two stop the test on failure: back() may not be called on an empty string, and the
    // substr below relies on the last byte being the line feed.
    ASSERT_FALSE(fitted.text.empty());
    ASSERT_EQ(fitted.text.back(), '\n');
    const std::string_view text = std::string_view(fitted.text).substr(0, fitted.text.size() - 1);
    // The limit applies to the JSON text alone. The line feed comes on top, so the written line
    // may be one byte longer than the limit.
    EXPECT_LE(text.size(), c.limit);
    EXPECT_EQ(fitted.cut_texts, c.cut);
    // A cut through the middle of a character must not leave an escaped replacement character
    // behind.
    EXPECT_EQ(text.find("\\ufffd"), std::string_view::npos);
    // A line that already fits has to come out byte for byte as the plain writer gives it.
    if (c.cut == 0) {
      EXPECT_EQ(fitted.text, whole);
    }
    // The same record, only cut: it reads back, and every other value is as it was.
    EXPECT_NO_THROW(read_rollout_line(text));
    // Counted afresh from the two trees, then held against the expected number, so the reported
    // cut_texts is confirmed by what really changed.
    std::size_t cut = 0;
    EXPECT_TRUE(same_but_cut(parse_rollout_line_json(whole.substr(0, whole.size() - 1)), parse_rollout_line_json(text),
                             c.limit, cut));
    EXPECT_EQ(cut, c.cut);
  }
}

// Pins the boundary: a line of exactly the limit is left alone, and one byte less forces a cut.
TEST(RolloutLine, AnOverlongLineIsCutOnlyPastTheLimit) {
  const RolloutLine line = read_rollout_line(
      payload_line(R"({"type":"function_call_output","call_id":"call_1","output":")" + repeat("x", 5000) + R"("})"));
  std::string whole;
  append_rollout_line(whole, line);
  // Leaves out the line feed, because fit_rollout_line measures its limit without it.
  const std::size_t length = whole.size() - 1;
  EXPECT_EQ(fit_rollout_line(line, length).text, whole);
  const FittedRolloutLine one_over = fit_rollout_line(line, length - 1);
  EXPECT_EQ(one_over.cut_texts, 1u);
  EXPECT_LE(one_over.text.size() - 1, length - 1);
  // The marker takes room too: more is cut than the one byte over.
  EXPECT_NE(one_over.text.find("bytes cut"), std::string::npos);
  // The reader's own limit is the default.
  EXPECT_EQ(fit_rollout_line(line).text, whole);
}

// When even cutting every eligible text would not be enough, the result is an empty text and not a
// line over the limit.
TEST(RolloutLine, ALineThatNoCutCanFitIsNotWritten) {
  // Only short texts: tags, ids and names are never cut.
  std::string parts;
  // Each text has exactly kMinCutTextBytes bytes, which is still too short to be cut. A single
  // byte more could make a text eligible and change what this test shows. The comma goes before
  // every element but the first.
  for (int i = 0; i < 30; ++i) parts += (i ? "," : "") + output_text(repeat("z", kMinCutTextBytes));
  const RolloutLine line =
      read_rollout_line(payload_line(R"({"type":"message","role":"assistant","content":[)" + parts + "]}"));
  std::string whole;
  append_rollout_line(whole, line);
  // The empty text is the only sign of failure, as nothing is thrown, so a caller has to check for
  // it before writing. full_bytes still tells how long the line would have been.
  const FittedRolloutLine fitted = fit_rollout_line(line, 2048);
  EXPECT_TRUE(fitted.text.empty());
  EXPECT_EQ(fitted.full_bytes, whole.size() - 1);
  EXPECT_EQ(fitted.cut_texts, 0u);
}

// Reads items without the timestamp around them. Unlike the line reader, which lets the last value
// win, this reader refuses a repeated tag or payload.
TEST(RolloutItem, StoredItemsTakeTheirTagInEitherOrder) {
  // Which error wins depends on the order of the members. If a second tag comes before the
  // payload, the duplicate is reported and the bad payload `{"nope":1}` is never read. If the
  // payload comes first, it waits for the tag and is then read before any later member, so the
  // repeated `message` inside it is reported ahead of the repeated `type`. In the array form the
  // first value is the tag, the second the payload, and further values are ignored.
  check_rows<RolloutItem>({
      {R"({"type":"event_msg","payload":{"type":"warning","message":"m"}})",
       R"({"type":"event_msg","payload":{"type":"warning","message":"m"}})"},
      {R"({"payload":{"type":"warning","message":"m"},"x":1,"type":"event_msg"})",
       R"({"type":"event_msg","payload":{"type":"warning","message":"m"}})"},
      {R"({"type":"event_msg","type":"event_msg","payload":{}})", "error: duplicate field `type`", nullptr, nullptr},
      {R"({"payload":{},"payload":{},"type":"compacted"})", "error: duplicate field `payload`", nullptr, nullptr},
      // Members after the tag and the payload are looked at once the payload
      // has been read: a payload that does not read fails as itself.
      {R"({"type":"event_msg","payload":{"type":"nope"},"type":"compacted"})",
       "error: unknown variant `nope`, expected one of `error`, `warning`, `context_compacted`, `task_started`, "
       "`task_complete`, `token_count`, `agent_message`, `user_message`, `agent_message_delta`, `agent_reasoning`, "
       "`agent_reasoning_delta`, `agent_reasoning_raw_content`, `agent_reasoning_raw_content_delta`, "
       "`agent_reasoning_section_break`, `session_configured`, `mcp_startup_update`, `mcp_startup_complete`, "
       "`mcp_tool_call_begin`, `mcp_tool_call_progress`, `mcp_tool_call_end`, `web_search_begin`, "
       "`web_search_end`, `exec_command_begin`, `exec_command_output_delta`, `terminal_interaction`, "
       "`exec_command_end`, `view_image_tool_call`, `exec_approval_request`, `elicitation_request`, "
       "`apply_patch_approval_request`, `deprecation_notice`, `background_event`, `undo_started`, "
       "`undo_completed`, `stream_error`, `patch_apply_begin`, `patch_apply_end`, `turn_diff`, "
       "`get_history_entry_response`, `mcp_list_tools_response`, `list_custom_prompts_response`, "
       "`list_skills_response`, `skills_update_available`, `plan_update`, `turn_aborted`, `shutdown_complete`, "
       "`entered_review_mode`, `exited_review_mode`, `raw_response_item`, `item_started`, `item_completed`, "
       "`agent_message_content_delta`, `reasoning_content_delta`, `reasoning_raw_content_delta`",
       nullptr, nullptr},
      {R"({"payload":{"message":"a","message":"b"},"type":"compacted","type":"compacted"})",
       "error: duplicate field `message`", nullptr, nullptr},
      {R"({"type":"compacted","payload":{"message":"m"},"x":1,"type":"compacted"})",
       "error: duplicate field `type`", nullptr, nullptr},
      {R"({"payload":{"message":"m"},"type":"compacted","payload":{}})", "error: duplicate field `payload`", nullptr,
       nullptr},
      {R"({"type":"compacted","x":1,"type":"compacted","payload":{"nope":1}})", "error: duplicate field `type`",
       nullptr, nullptr},
      {R"({"payload":{"message":"m"}})", "error: missing field `type`"},
      {R"({"type":"event_msg"})", "error: missing field `payload`"},
      {R"({"type":1,"payload":{}})", "error: invalid type: integer `1`, expected variant identifier"},
      {R"(["compacted",{"message":"m"},"ignored"])", R"({"type":"compacted","payload":{"message":"m"}})"},
      {R"(["compacted"])", "error: invalid length 1, expected adjacently tagged enum RolloutItem"},
      {R"("compacted")", "error: invalid type: string \"compacted\", expected adjacently tagged enum RolloutItem"},
  });
  // As an array the fields are taken by position. The history at the end may be left out, but the
  // message may not, so the empty array fails at length 0.
  check_rows<CompactedItem>({
      {R"(["m"])", R"({"message":"m"})"},
      {R"([])", "error: invalid length 0, expected struct CompactedItem with 2 elements"},
  });
}

// A stored document built member by member, so that a key may repeat.
std::string stored_item_failure(std::initializer_list<std::pair<const char*, const char*>> members) {
  quenlor::codec::BsonDocument document;
  {
    // The sink writes into `document` and is gone at the end of this block, before the document is
    // read.
    quenlor::codec::BsonSink sink(document);
    sink.begin_object();
    // Members are written one after another as given. Going through a JSON tree of the whole
    // object would not do, since a repeated key would end up there only once.
    for (const auto& [key, json] : members) {
      sink.key(key);
      sink.json_value(quenlor::codec::JsonValue::parse(json));
    }
    sink.end_object();
  }
  // Returns the bare message without the "error: " prefix that line_of adds. "read" stands for
  // success, so an item that is wrongly accepted shows up as a mismatch.
  try {
    quenlor::codec::read_bson<RolloutItem>(document);
    return "read";
  } catch (const quenlor::codec::CodecError& error) {
    return error.message();
  }
}

TEST(RolloutItem, AStoredDocumentWithTwoTagsFails) {
  // The second tag arrives before any payload, so it is refused at once.
  EXPECT_EQ(stored_item_failure({{"type", R"("compacted")"}, {"type", R"("compacted")"},
                                 {"payload", R"({"message":"m"})"}}),
            "duplicate field `type`");
  // Here the payload is valid and reads without trouble, which leaves the second tag behind it as
  // the first thing to fail.
  EXPECT_EQ(stored_item_failure({{"type", R"("compacted")"}, {"payload", R"({"message":"m"})"},
                                 {"type", R"("compacted")"}}),
            "duplicate field `type`");
  // The payload is read before the members after it are looked at.
  EXPECT_EQ(stored_item_failure({{"type", R"("compacted")"}, {"payload", R"({})"}, {"type", R"("compacted")"}}),
            "missing field `message`");
  // The first payload is held back until the tag is known and then fails for its missing message,
  // before the second payload is reached.
  EXPECT_EQ(stored_item_failure({{"payload", R"({})"}, {"type", R"("compacted")"}, {"payload", R"({})"}}),
            "missing field `message`");
  // Without a tag neither payload can be read yet, so the repetition is noticed first.
  EXPECT_EQ(stored_item_failure({{"payload", R"({})"}, {"payload", R"({})"}, {"type", R"("compacted")"}}),
            "duplicate field `payload`");
}

// The macro has to be turned into a std::string first, because two plain character pointers cannot
// be joined with `+`.
std::string golden_path() { return std::string(QUENLOR_FIXTURES) + "/ordano/recording.jsonl"; }

TEST(RolloutLine, GoldenRecordingIsWrittenBackByteForByte) {
  // Binary mode keeps the platform from translating line ends, which would spoil the comparison
  // byte for byte.
  std::ifstream file(golden_path(), std::ios::binary);
  ASSERT_TRUE(file) << golden_path();
  std::stringstream whole;
  whole << file.rdbuf();
  const std::string text = whole.str();
  std::string written;
  std::vector<RolloutItem> items;
  // One counter for each kind of item, indexed by the position of its alternative in the variant.
  // A new alternative needs a new slot here.
  std::size_t kinds_seen[5] = {};
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Has to stop the test: without a line feed `end` would be npos, `end + 1` would wrap to 0,
    // and the loop would start over for ever.
    ASSERT_NE(end, std::string::npos) << "the recording ends with a line feed";
    const RolloutLine line = read_rollout_line(std::string_view(text).substr(start, end - start));
    append_rollout_line(written, line);
    ++kinds_seen[line.item.value.index()];
    // The store's document form reads back equal too.
    const auto document = quenlor::codec::to_bson(line.item);
    EXPECT_EQ(quenlor::codec::read_bson<RolloutItem>(document), line.item);
    items.push_back(line.item);
    start = end + 1;
  }
  // Compared once over the whole text, so the order of the lines and their line feeds are covered
  // as well.
  EXPECT_EQ(written, text);
  // The fixture must hold at least one item of each kind, or the round trip would prove nothing
  // for the missing one. An empty file fails here too.
  for (std::size_t seen : kinds_seen) EXPECT_GT(seen, 0u);
  // Slot 4 is the event alternative, so collecting the events must find exactly as many as the
  // loop counted.
  EXPECT_EQ(collect_event_msgs(items).size(), kinds_seen[4]);
}

// Events must come out in recorded order and nothing else may slip in. Other items stand before,
// between and after the two events to show this.
TEST(InitialHistory, EventsComeFromEventItemsAlone) {
  const RolloutItem meta{SessionMetaLine{}};
  const RolloutItem a{EventMsg{WarningEvent{"A"}}};
  const RolloutItem response{ResponseItem{ResponseItem::Other{}}};
  const RolloutItem b{EventMsg{BackgroundEventEvent{"B"}}};
  const RolloutItem context{TurnContextItem{}};
  const std::vector<RolloutItem> items{meta, a, response, b, context};
  const auto events = collect_event_msgs(items);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::get<EventMsg>(a.value));
  EXPECT_EQ(events[1], std::get<EventMsg>(b.value));

  // A new conversation has no event list at all, while a recording without events has an empty
  // one. Callers can tell the two apart through the optional.
  EXPECT_FALSE(InitialHistory{}.get_event_msgs().has_value());
  EXPECT_TRUE(InitialHistory{}.get_rollout_items().empty());
  const InitialHistory none{InitialHistory::FromRecording{ConversationId{}, {meta, response}, "/r.jsonl"}};
  // Stops the test before the next line would dereference an empty optional.
  ASSERT_TRUE(none.get_event_msgs().has_value());
  EXPECT_TRUE(none.get_event_msgs()->empty());
  const InitialHistory given{InitialHistory::FromItems{items}};
  // Clearing the returned items must not touch the history they came from, which still holds its
  // five afterwards.
  auto copy = given.get_rollout_items();
  EXPECT_EQ(copy, items);
  copy.clear();
  EXPECT_EQ(given.get_rollout_items().size(), 5u);
  EXPECT_TRUE(rollout_items_from_response_items({}).empty());
  const std::vector<ResponseItem> responses{ResponseItem{ResponseItem::Other{}}};
  // Each response item is wrapped as one recorded item, with nothing added before or after.
  EXPECT_EQ(rollout_items_from_response_items(responses), std::vector<RolloutItem>{response});
}

// The argument counts nanoseconds from the start of 1970, and everything below a millisecond is
// cut off, not rounded: .005999999 becomes .005. Before 1970 the cut goes down to the earlier
// millisecond, so -1 gives the last one of 1969 and not zero. The final value falls on the leap
// day of 2000.
TEST(RolloutLine, TimestampsCutToTheMillisecond) {
  EXPECT_EQ(recording_timestamp(1741183629005999999), "2025-03-05T14:07:09.005Z");
  EXPECT_EQ(recording_timestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(recording_timestamp(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(recording_timestamp(951782400000000000), "2000-02-29T00:00:00.000Z");
}

}  // namespace rollout_test
