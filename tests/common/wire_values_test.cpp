// The small wire values of the record codec and the options that came with
// them: base64 text and bytes, durations with their carry, 32-bit floats,
// signed 32-bit integers kept 32-bit in BSON, maps keyed by paths compared
// as paths, enumerations with a catch-all, tagged bodies and the one-pass
// wording of a whole read.

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/base64.h"
#include "common/codec/base64_bytes.h"
#include "common/codec/bson_codec.h"
#include "common/codec/duration_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/path_codec.h"
#include "common/codec/record.h"
#include "read_cases.h"

namespace wire_values {

using namespace quenlor::codec;
using namespace codec_cases;

// Gives the decoded bytes, or the fault as text, so that one table can hold both outcomes. The
// output starts out as "kept:" to show that decoding appends; on a fault the string is quoted in
// brackets, where anything after "kept:" would reveal bytes left behind by a failed decode.
std::string decoded(std::string_view text) {
  std::string out = "kept:";
  if (auto fault = quenlor::append_base64_decoded(out, text)) return "error: " + *fault + " (" + out + ")";
  // Drops the five characters of "kept:".
  return out.substr(5);
}

TEST(Base64, EncodesPaddedAndDecodesWithOrWithoutPadding) {
  const std::string all = [] {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
  }();
  // 17 leaves remainder 2 when divided by 3, so the lengths 0, 17, 34 and so on pass through all
  // three remainders, and with them no padding, one "=" and two.
  for (std::size_t n = 0; n <= all.size(); n += 17) {
    const std::string bytes = all.substr(0, n);
    const std::string text = quenlor::to_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(decoded(text), bytes);
    // The same text without its padding must decode to the same bytes.
    std::string bare = text;
    while (!bare.empty() && bare.back() == '=') bare.pop_back();
    EXPECT_EQ(decoded(bare), bytes) << bare;
  }
  struct Case {
    std::string_view text;
    std::string_view bytes_or_error;
  };
  // The symbols "/" and "w" are 63 and 48, twelve bits in all: eight ones make the byte 0xff and
  // the four left over are zero. "x" is 49, which sets the lowest of those four, so "/x==" is
  // refused. Five symbols leave one over after a group of four, and its six bits are too few for a
  // byte. The "-" of the URL-safe alphabet is not accepted.
  const Case cases[] = {
      {"", ""},
      {"/w==", "\xff"},
      {"/w", "\xff"},
      {"/+8=", "\xff\xef"},
      {"Zm9vYmFy", "foobar"},
      // The same byte with bits set past the data: two texts for one value.
      {"/x==", "error: invalid base64: the last symbol, at offset 1, has bits set beyond the data (kept:)"},
      {"/+9", "error: invalid base64: the last symbol, at offset 2, has bits set beyond the data (kept:)"},
      {"/w=", "error: invalid base64: padding misplaced at offset 2 (kept:)"},
      {"/w===", "error: invalid base64: padding misplaced at offset 3 (kept:)"},
      {"Zg=a", "error: invalid base64: padding misplaced at offset 2 (kept:)"},
      {"Zm9vY", "error: invalid base64: 5 symbols encode no whole number of bytes (kept:)"},
      {"Zm9v!mFy", "error: invalid base64: symbol 33 at offset 4 is not in the alphabet (kept:)"},
      {"Zm-v", "error: invalid base64: symbol 45 at offset 2 is not in the alphabet (kept:)"},
      {"Zm9vYm\n", "error: invalid base64: symbol 10 at offset 6 is not in the alphabet (kept:)"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.bytes_or_error) << c.text;
}

// A required chunk next to a duration that may be left out. The tests below reuse this record for
// durations, so their inputs carry an empty chunk.
struct Delta {
  Base64Bytes chunk;
  Duration duration;
  QUENLOR_RECORD(Delta, QUENLOR_FIELD(chunk, "chunk"), QUENLOR_FIELD(duration, "duration").with_default())
  bool operator==(const Delta&) const = default;
};

TEST(Base64Bytes, TravelAsBase64TextInEveryForm) {
  // Each row pairs an input with the JSON written back after reading it, or with the error.
  // Unpadded "/w" comes back as "/w==", and a duration missing from the input is written out as
  // zero.
  expect_cases(read_buffered<Delta>,
               {
                   {R"({"chunk":"/w=="})", R"({"chunk":"/w==","duration":{"secs":0,"nanos":0}})"},
                   {R"({"chunk":"/w"})", R"({"chunk":"/w==","duration":{"secs":0,"nanos":0}})"},
                   {R"({"chunk":""})", R"({"chunk":"","duration":{"secs":0,"nanos":0}})"},
                   {R"({"chunk":[255]})", "error: invalid type: sequence, expected a base64 encoded string"},
                   {R"({"chunk":null})", "error: invalid type: null, expected a base64 encoded string"},
                   {R"({"chunk":"/x=="})",
                    "error: invalid base64: the last symbol, at offset 1, has bits set beyond the data"},
               });
  // Bytes that are not UTF-8 come back as they were, through JSON text, a
  // JSON value and BSON, and BSON holds the text, not a binary element.
  const Delta delta{Base64Bytes{std::string("\xff\x00\xc3(", 4)}, {}};
  EXPECT_EQ(read_json_text<Delta>(to_json_text(delta)), delta);
  EXPECT_EQ(read_json_value<Delta>(to_json_value(delta)), delta);
  const BsonDocument document = to_bson(delta);
  EXPECT_EQ(read_bson<Delta>(document), delta);
  // The iterator points into the document's memory, so `document` has to outlive it.
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "chunk"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_UTF8);
  // 26 characters reach just past the chunk, which keeps the duration's debug text out of this
  // check. The debug form lists byte values, a form that the JSON reader refuses as input.
  EXPECT_EQ(debug_text(Delta{Base64Bytes{"\x01\xff"}, {}}).substr(0, 26), "Delta { chunk: [1, 255], d");
}

TEST(Duration, ObjectOrPairWithTheCarry) {
  const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  // `with` and `as` build the same text; the two names only mark which side of a row is input and
  // which is expected output.
  const auto with = [](std::string duration) { return R"({"chunk":"","duration":)" + duration + "}"; };
  const auto as = [](std::string duration) { return R"({"chunk":"","duration":)" + duration + "}"; };
  // Whole seconds in `nanos` move into `secs`: 2500000000 becomes 2 s and 500000000 ns, whatever
  // the order of the fields. `nanos` itself must fit 32 unsigned bits, so 4294967296 fails before
  // any carry. With `secs` at its maximum, 999999999 ns still fits because nothing is carried,
  // while 1000000000 would add one second too many. A pair that is too short and one that is too
  // long give different messages.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with(R"({"secs":1,"nanos":500000000})"), as(R"({"secs":1,"nanos":500000000})")},
      {with(R"({"nanos":2500000000,"secs":0})"), as(R"({"secs":2,"nanos":500000000})")},
      {with(R"({"secs":1,"nanos":1500000000})"), as(R"({"secs":2,"nanos":500000000})")},
      {with("[3,7]"), as(R"({"secs":3,"nanos":7})")},
      {with(R"({"secs":1,"nanos":0,"millis":3})"), "error: unknown field `millis`, expected `secs` or `nanos`"},
      {with(R"({"nanos":0})"), "error: missing field `secs`"},
      {with(R"({"secs":0})"), "error: missing field `nanos`"},
      {with(R"({"secs":0,"secs":1,"nanos":0})"), "error: duplicate field `secs`"},
      {with(R"({"secs":-1,"nanos":0})"), "error: invalid value: integer `-1`, expected u64"},
      {with(R"({"secs":1.5,"nanos":0})"), "error: invalid type: floating point `1.5`, expected u64"},
      {with(R"({"secs":0,"nanos":4294967296})"), "error: invalid value: integer `4294967296`, expected u32"},
      {with("[1]"), "error: invalid length 1, expected struct Duration with 2 elements"},
      {with("[]"), "error: invalid length 0, expected struct Duration with 2 elements"},
      {with("[1,2,3]"), "error: invalid length 3, expected 2 elements in sequence"},
      {with("1.5"), "error: invalid type: floating point `1.5`, expected struct Duration"},
      // The carry past the largest u64 fails instead of wrapping round.
      {with(R"({"secs":)" + max + R"(,"nanos":1000000000})"), "error: invalid value: overflow deserializing Duration"},
      {with(R"({"secs":)" + max + R"(,"nanos":999999999})"), as(R"({"secs":)" + max + R"(,"nanos":999999999})")},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read_buffered<Delta>(input), expected) << input;

  EXPECT_EQ(to_json_text(Duration::from(std::chrono::milliseconds(1500))), R"({"secs":1,"nanos":500000000})");
  // Trailing zeros of the fraction are dropped, and a whole number of seconds has no decimal
  // point.
  EXPECT_EQ(debug_text(Duration{1, 500000000}), "1.5s");
  EXPECT_EQ(debug_text(Duration{2, 0}), "2s");
  // BSON holds both as 64-bit integers: seconds past the signed range do not fit.
  EXPECT_THROW(to_bson(Delta{{}, Duration{std::uint64_t{1} << 63, 0}}), CodecError);
  // 2^63 - 1 is the largest signed 64-bit value, so this is the highest number of seconds that
  // BSON can hold; one more throws, as checked just above.
  EXPECT_EQ(read_bson<Delta>(to_bson(Delta{{}, Duration{(std::uint64_t{1} << 63) - 1, 9}})).duration.nanos, 9u);
}

struct Finding {
  float score = 0;
  std::int32_t priority = 0;
  QUENLOR_RECORD(Finding, QUENLOR_FIELD(score, "score"), QUENLOR_FIELD(priority, "priority"))
  bool operator==(const Finding&) const = default;
};

TEST(Float32, ShortestDigitsInTextWidenedInTrees) {
  // An integer is accepted for the float and written back as 1.0, but 2.0 is refused for the
  // integer field. Numbers past the float's range are clamped to its largest value with their sign
  // kept, whereas 2147483648, one past the largest i32, is an error.
  expect_cases(read_buffered<Finding>,
               {
                   {R"({"score":0.8,"priority":1})", R"({"score":0.8,"priority":1})"},
                   {R"({"score":1,"priority":1})", R"({"score":1.0,"priority":1})"},
                   {R"({"score":0.1,"priority":1})", R"({"score":0.1,"priority":1})"},
                   {R"({"score":1e-7,"priority":1})", R"({"score":1e-7,"priority":1})"},
                   {R"({"score":"0.8","priority":1})", "error: invalid type: string \"0.8\", expected f32"},
                   {R"({"score":null,"priority":1})", "error: invalid type: null, expected f32"},
                   // Beyond the float's range: the largest float, which every form writes back.
                   {R"({"score":1e39,"priority":1})", R"({"score":3.4028235e38,"priority":1})"},
                   {R"({"score":-1e300,"priority":1})", R"({"score":-3.4028235e38,"priority":1})"},
                   {R"({"score":0,"priority":2.0})", "error: invalid type: floating point `2.0`, expected i32"},
                   {R"({"score":0,"priority":2147483648})",
                    "error: invalid value: integer `2147483648`, expected i32"},
               });
  const Finding finding{0.8f, -1};
  // A JSON value holds the number as a double, so 0.8f appears there with the digits of its
  // widened value. Text written straight from the record has the short form 0.8.
  EXPECT_EQ(to_json_text(to_json_value(finding)), R"({"score":0.800000011920929,"priority":-1})");
  EXPECT_EQ(read_json_text<Finding>(to_json_text(finding)), finding);
  // The widened value is exactly the float's own, so rounding it back restores the same float.
  EXPECT_EQ(read_json_value<Finding>(to_json_value(finding)), finding);
  // BSON: the float as a double, the i32 as a 32-bit integer (0x10).
  const BsonDocument document = to_bson(finding);
  EXPECT_EQ(read_bson<Finding>(document), finding);
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "score"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_DOUBLE);
  // Exact equality is right here because widening loses nothing; comparing with the double literal
  // 0.8 would fail.
  EXPECT_EQ(bson_iter_double(&iter), static_cast<double>(0.8f));
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "priority"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_INT32);
  // Not finite: null in JSON, kept in BSON.
  EXPECT_EQ(to_json_text(Finding{std::numeric_limits<float>::infinity(), 0}), R"({"score":null,"priority":0})");
  EXPECT_EQ(debug_text(finding), "Finding { score: 0.8, priority: -1 }");
}

// Every reader takes a number as a double first and rounds that to a float.
// For a few floats the shortest digits, so read, round twice onto the
// neighbour: 7.038531e-26 is nearer to the float 0x15ae43fd, but its nearest
// double lies exactly between that float and the next one up.
TEST(Float32, TextReadsBackThroughADouble) {
  // The first two patterns differ only in the sign bit. The others are 0.8f, the smallest positive
  // float and the largest finite one.
  for (const std::uint32_t bits : {0x15ae43fdU, 0x95ae43fdU, 0x3f4ccccdU, 0x00000001U, 0x7f7fffffU}) {
    const Finding finding{std::bit_cast<float>(bits), 0};
    const std::string text = to_json_text(finding);
    // The same text goes through three readers: directly from text, by way of parsed content, and
    // by way of a JSON value. Comparing bits shows a result that is off by a single step.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_json_text<Finding>(text).score), bits) << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_content<Finding>(parse_json_text(text), ContentSource::Json).score),
              bits)
        << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_json_value<Finding>(JsonValue::parse(text)).score), bits) << text;
  }
  // This is one digit longer than 7.038531e-26, which moves the nearest double off the midpoint
  // between the two floats, so the second rounding goes the right way.
  EXPECT_EQ(to_json_text(Finding{std::bit_cast<float>(0x15ae43fdU), 0}), R"({"score":7.0385307e-26,"priority":0})");
}

struct Changes {
  PathMap<std::string> changes;
  QUENLOR_RECORD(Changes, QUENLOR_FIELD(changes, "changes"))
  bool operator==(const Changes&) const = default;
};

TEST(PathMap, KeysAreComparedAsPaths) {
  // When two keys are equal as paths, the first spelling stays and the last value wins: "a/b/"
  // with "1" and then "a/./b" with "2" leave "a/b/" with "2". A leading "./" is a component that
  // counts, so "./a/b" is an entry of its own. Entries are written in path order, not input order.
  expect_cases(read_buffered<Changes>,
               {
                   {R"({"changes":{"a//b":"1","a/b":"2"}})", R"({"changes":{"a//b":"2"}})"},
                   {R"({"changes":{"a/b/":"1","a/./b":"2","/x":"3","./a/b":"4"}})",
                    R"({"changes":{"./a/b":"4","/x":"3","a/b/":"2"}})"},
                   {R"({"changes":{}})", R"({"changes":{}})"},
                   {R"({"changes":[]})", "error: invalid type: sequence, expected a map"},
                   {R"({"changes":{"a":5}})", "error: invalid type: integer `5`, expected a string"},
               });
  const auto order = [](std::string_view a, std::string_view b) { return PathOrder::compare_path_components(a, b); };
  EXPECT_EQ(order("a//b", "a/b"), 0);
  EXPECT_EQ(order("/a/./b/", "/a/b"), 0);
  EXPECT_NE(order("./a", "a"), 0);
  EXPECT_NE(order("/a", "a"), 0);
  // A path that is the beginning of another sorts before it, but the first differing component
  // decides before length does: a/c comes after a/b/c because c follows b.
  EXPECT_LT(order("a/b", "a/b/c"), 0);
  EXPECT_GT(order("a/c", "a/b/c"), 0);
  Changes bad;
  // A path can hold the byte FF, but JSON and BSON keys are UTF-8 text, so writing this map throws
  // in both forms.
  bad.changes.emplace(std::filesystem::path(std::string("\xff/x")), "1");
  EXPECT_THROW(to_json_text(bad), CodecError);
  EXPECT_THROW(to_bson(bad), CodecError);
}

enum class Plan { Free, Pro, Unknown };
// The unnamed parameter only selects the table for its type. Each row ties a value to a
// capitalised name and to the lower-case text used in JSON, and only the latter is matched on
// reading.
constexpr auto enum_table(Plan) {
  return enumeration<Plan>("Plan", {{Plan::Free, "Free", "free"}, {Plan::Pro, "Pro", "pro"}, {Plan::Unknown, "Unknown", "unknown"}})
      .with_catch_all(Plan::Unknown)
      .with_empty_map_as_unit();
}
struct Account {
  Plan plan = Plan::Free;
  QUENLOR_RECORD(Account, QUENLOR_FIELD(plan, "plan"))
};

TEST(EnumCatchAll, EveryOtherNameReadsAsTheCatchAll) {
  // The catch-all covers unknown names only. Matching respects case, so "Pro" becomes "unknown",
  // and since that is what gets written back, the original name is lost. In the map form the
  // single key is the name and its value must be null or an empty map; a wrong value, an empty map
  // in place of the name, or a number is still an error.
  expect_cases(read_buffered<Account>,
               {
                   {R"({"plan":"pro"})", R"({"plan":"pro"})"},
                   {R"({"plan":"Pro"})", R"({"plan":"unknown"})"},
                   {R"({"plan":""})", R"({"plan":"unknown"})"},
                   {R"({"plan":{"pro":null}})", R"({"plan":"pro"})"},
                   {R"({"plan":{"gold":{}}})", R"({"plan":"unknown"})"},
                   {R"({"plan":{"pro":1}})", "error: invalid type: integer `1`, expected unit"},
                   {R"({"plan":{}})", "error: invalid value: map, expected map with a single key"},
                   {R"({"plan":3})", "error: invalid type: integer `3`, expected string or map"},
               });
}

struct Begin {
  // The tag is a static constant outside the field list, so plain writing leaves it out and the
  // caller passes it to the tagged writers.
  static constexpr std::string_view event_tag = "begin";
  std::string call_id;
  std::optional<std::string> note;
  // An empty note is written as null instead of being left out.
  QUENLOR_RECORD(Begin, QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(note, "note").null_when_absent())
};

TEST(TaggedBody, TheTagFirstThenTheMembersInEveryForm) {
  const Begin begin{"c1", std::nullopt};
  const std::string expected = R"({"type":"begin","call_id":"c1","note":null})";
  EXPECT_EQ(to_tagged_json_text("type", Begin::event_tag, begin), expected);
  EXPECT_EQ(to_json_text(to_tagged_json_value("type", Begin::event_tag, begin)), expected);
  // Reading the BSON back into a JSON value and comparing its text checks the order of the members
  // as well, with the tag in front.
  EXPECT_EQ(to_json_text(read_bson<JsonValue>(to_tagged_bson("type", Begin::event_tag, begin))), expected);
  EXPECT_EQ(to_json_text(begin), R"({"call_id":"c1","note":null})");
}

// Two required strings, the smallest record whose positional form can be too long inside another
// record's.
struct Pair {
  std::string a;
  std::string b;
  QUENLOR_RECORD(Pair, QUENLOR_FIELD(a, "a"), QUENLOR_FIELD(b, "b"))
};
struct Pairs {
  std::vector<Pair> pairs;
  QUENLOR_RECORD(Pairs, QUENLOR_FIELD(pairs, "pairs"))
};

// Turns a codec error into text, so that one table can hold results and failures; any other
// exception fails the test.
std::string read_in_one_pass(std::string_view json) {
  try {
    return to_json_text(read_json_text_in_one_pass<Pairs>(json));
  } catch (const CodecError& error) {
    return "error: " + error.message();
  }
}

TEST(OnePassReading, TooLongAPositionalFormIsTrailingCharactersAtAnyDepth) {
  // A record may be written as an array of its fields in order: in [[["x","y"]]] the outer array
  // is Pairs, the next is its vector and the inner one is a Pair. The columns 17 and 6 in the
  // errors equal the length of each text; the surplus elements themselves begin at columns 12 and
  // 5.
  expect_cases(read_in_one_pass,
               {
                   {R"({"pairs":[["x","y"]]})", R"({"pairs":[{"a":"x","b":"y"}]})"},
                   {R"([[["x","y"]]])", R"({"pairs":[{"a":"x","b":"y"}]})"},
                   {R"([[["x","y","z"]]])", "error: trailing characters at line 1 column 17"},
                   {R"([[],1])", "error: trailing characters at line 1 column 6"},
               });
  // Buffered reading of the same text counts the elements instead.
  EXPECT_EQ(read_buffered<Pairs>(R"([[["x","y","z"]]])"), "error: invalid length 3, expected 2 elements in sequence");
}

}  // namespace wire_values
