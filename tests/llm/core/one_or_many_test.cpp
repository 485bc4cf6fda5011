// OneOrMany and the lenient JSON field forms: every reader over its table of
// inputs (written again, or the reader's message), merge, and the
// stringified JSON value.
#include <gtest/gtest.h>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "llm/core/json_utils.h"
#include "llm/core/one_or_many.h"
#include "support/codec_failure.h"

namespace {

using llm::OneOrMany;
using quenlor::codec::JsonValue;

// An element that can be made from a bare string, as content parts are.
struct Part {
  // The default lets `{"text":"a"}` be read without a `type`; the key still appears when the part
  // is written, ahead of `text`.
  std::string kind = "text";
  std::string text;
  // Only `type` may be left out; `text` has no default.
  QUENLOR_RECORD(Part, QUENLOR_FIELD(kind, "type").with_default(), QUENLOR_FIELD(text, "text"))
  static Part from_text(std::string text) { return Part{"text", std::move(text)}; }
  bool operator==(const Part&) const = default;
};

// Four lists of the same element type that differ in how they are read. Each field has a default,
// so an input naming a single key is enough and a test can exercise one reader at a time.
struct Lists {
  // No reader is named for this field, so it shows the strict form that `OneOrMany` has by itself.
  OneOrMany<Part> plain;
  OneOrMany<Part> lenient;
  std::vector<Part> nullable;
  std::vector<Part> stringy;
  QUENLOR_RECORD(Lists, QUENLOR_FIELD(plain, "plain").with_default(),
                 QUENLOR_FIELD(lenient, "lenient").with_default().read_with(&llm::read_string_or_one_or_many<Part>),
                 QUENLOR_FIELD(nullable, "nullable").with_default().read_with(&llm::read_null_or_vec<Part>),
                 QUENLOR_FIELD(stringy, "stringy").with_default().read_with(&llm::read_string_or_vec<Part>))
};

// Wraps the value in an object with that one key, then returns either the field written again or
// the reader's message. The value is pasted in as raw JSON, so a string needs its own quotes. A
// key other than the first three falls through to the last return.
std::string read_key(std::string_view key, std::string_view value) {
  const std::string text = "{\"" + std::string(key) + "\":" + std::string(value) + "}";
  const std::string failure = test_support::read_failure<Lists>(text);
  if (failure != "(no failure)") return "error: " + failure;
  const Lists lists = quenlor::codec::read_json_text<Lists>(text);
  if (key == "plain") return quenlor::codec::to_json_text(lists.plain);
  if (key == "lenient") return quenlor::codec::to_json_text(lists.lenient);
  if (key == "nullable") return quenlor::codec::to_json_text(lists.nullable);
  return quenlor::codec::to_json_text(lists.stringy);
}

// `expected` holds either the list as JSON or the message behind `error: `, matching the two
// outcomes of `read_key`.
struct FormCase {
  const char* key;
  const char* input;
  const char* expected;
};

// The readers differ in what may stand for a list. `plain` takes a non-empty array only. `lenient`
// also takes a bare string or a single object, yet refuses `[]` and null. `nullable` turns null
// into an empty list, and `stringy` adds the bare string to that but not the single object. The
// string shortcut holds only for the whole value: inside an array, "b" is refused as a `Part`. An
// empty string still makes one part.
TEST(OneOrManyForms, EachReaderTakesItsShapesAndRefusesTheOthers) {
  const FormCase cases[] = {
      {"plain", R"([{"text":"a"}])", R"([{"type":"text","text":"a"}])"},
      {"plain", R"([{"text":"a"},{"text":"b"}])", R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"},
      {"plain", "[]", "error: invalid length 0, expected a sequence of at least one element"},
      {"plain", R"("a")", "error: invalid type: string \"a\", expected a sequence of at least one element"},
      {"plain", R"({"text":"a"})", "error: invalid type: map, expected a sequence of at least one element"},
      {"plain", "null", "error: invalid type: null, expected a sequence of at least one element"},
      {"plain", "3", "error: invalid type: integer `3`, expected a sequence of at least one element"},
      {"lenient", R"("hi")", R"([{"type":"text","text":"hi"}])"},
      {"lenient", R"({"text":"one"})", R"([{"type":"text","text":"one"}])"},
      {"lenient", R"([{"text":"a"},{"text":"b"}])", R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"},
      {"lenient", "[]", "error: invalid length 0, expected a sequence of at least one element"},
      {"lenient", "null", "error: invalid type: null, expected a string or sequence"},
      {"lenient", "true", "error: invalid type: boolean `true`, expected a string or sequence"},
      {"lenient", R"([{"text":"a"},"b"])", "error: invalid type: string \"b\", expected struct Part"},
      {"nullable", "null", "[]"},
      {"nullable", "[]", "[]"},
      {"nullable", R"([{"text":"a"}])", R"([{"type":"text","text":"a"}])"},
      {"nullable", "{}", "error: invalid type: map, expected a sequence or null"},
      {"nullable", R"("a")", "error: invalid type: string \"a\", expected a sequence or null"},
      {"stringy", R"("a")", R"([{"type":"text","text":"a"}])"},
      {"stringy", R"("")", R"([{"type":"text","text":""}])"},
      {"stringy", "null", "[]"},
      {"stringy", "[]", "[]"},
      {"stringy", "5", "error: invalid type: integer `5`, expected a string, sequence, or null"},
      {"stringy", "{}", "error: invalid type: map, expected a string, sequence, or null"},
  };
  // The key and input are streamed so that a failing row can be found in the table.
  for (const FormCase& c : cases) EXPECT_EQ(read_key(c.key, c.input), c.expected) << c.key << " " << c.input;
}

// The list is held as `first` plus `rest`, which is why an empty one cannot be built and has to
// come back as an error. Iteration runs over both: 1, then 2 and 3.
TEST(OneOrMany, ManyRefusesAnEmptyListAndKeepsTheOrder) {
  EXPECT_FALSE(OneOrMany<int>::many({}).ok());
  EXPECT_EQ(OneOrMany<int>::many({}).error().debug(), "EmptyListError");
  const auto one = OneOrMany<int>::many({7}).value();
  EXPECT_EQ(one.first(), 7);
  EXPECT_TRUE(one.rest().empty());
  const auto three = OneOrMany<int>::many({1, 2, 3}).value();
  EXPECT_EQ(std::vector<int>(three.begin(), three.end()), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(quenlor::codec::to_json_text(OneOrMany<int>::one(4)), "[4]") << "one element is still an array";
  // Goes through a JSON value first, so both ways of writing must agree on the array form.
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(OneOrMany<int>::one(4))), "[4]");
  EXPECT_EQ(quenlor::codec::debug_text(three), "OneOrMany { first: 1, rest: [2, 3] }");
}

// The source list is used three times, so `map` and `partition` must leave it as it was.
TEST(OneOrMany, MapsTryMapsAndPartitionsInOrder) {
  auto list = OneOrMany<int>::many({1, 2, 3, 4}).value();
  const auto doubled = list.map([](int x) { return x * 2; });
  EXPECT_EQ(std::vector<int>(doubled.begin(), doubled.end()), (std::vector<int>{2, 4, 6, 8}));

  std::vector<int> seen;
  // Works on a copy, because `try_map` is handed its elements as rvalues and `list` is needed
  // again below. The callback accepts 1 and fails on 2, so 3 and 4 are not visited and the string
  // becomes the error of the whole call.
  auto failed = OneOrMany<int>(list).try_map([&](int&& x) -> llm::Result<int, std::string> {
    seen.push_back(x);
    if (x == 2) return std::string("two");
    return x;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "two");
  EXPECT_EQ(seen, (std::vector<int>{1, 2})) << "stops at the first error";

  // Both halves keep the source order: 2, 4 and 1, 3. The entries are dereferenced to reach the
  // numbers, so `list` is kept alive while they are used.
  const auto [even, odd] = list.partition([](int x) { return x % 2 == 0; });
  ASSERT_EQ(even.size(), 2u);
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(*even[0], 2);
  EXPECT_EQ(*even[1], 4);
  EXPECT_EQ(*odd[0], 1);
  EXPECT_EQ(*odd[1], 3);
}

// The merge is shallow: `b` ends as `{"y":2}` with no trace of `x`, and `c` goes to the end. When
// either side is not an object, the left value comes back unchanged, as with `[1]` on the left or
// null on the right.
TEST(Merge, ReplacesInPlaceAppendsNewKeysAndOnlyMergesObjects) {
  const auto merged = llm::merge(JsonValue::parse(R"({"a":1,"b":{"x":1}})"), JsonValue::parse(R"({"b":{"y":2},"c":3})"));
  EXPECT_EQ(merged.dump(), R"({"a":1,"b":{"y":2},"c":3})") << "b keeps its place; its object is replaced whole";
  EXPECT_EQ(llm::merge(JsonValue::parse("[1]"), JsonValue::parse(R"({"a":1})")).dump(), "[1]");
  EXPECT_EQ(llm::merge(JsonValue::parse(R"({"a":1})"), JsonValue(nullptr)).dump(), R"({"a":1})");
  JsonValue body = JsonValue::parse(R"({"model":"m","temperature":0.5})");
  // Changes `body` itself under the same rules: `temperature` keeps its second place with the new
  // value, and `max_tokens` is appended.
  llm::merge_inplace(body, JsonValue::parse(R"({"temperature":0.9,"max_tokens":10})"));
  EXPECT_EQ(body.dump(), R"({"model":"m","temperature":0.9,"max_tokens":10})");
}

// Puts the value under a key, as it would travel inside a larger record.
struct Carried {
  llm::StringifiedJson arguments;
  QUENLOR_RECORD(Carried, QUENLOR_FIELD(arguments, "arguments"))
};

// Writing drops the spaces of the source text and then escapes the compact JSON into a string;
// reading parses that string back. A bare object is refused because the outer value must be a
// string, and an empty string fails one step later, as text without a JSON value.
TEST(StringifiedJson, TravelsAsTheCompactTextInAString) {
  EXPECT_EQ(quenlor::codec::to_json_text(Carried{{llm::JsonData::parse(R"({ "x" : 1, "y": [true] })")}}),
            R"({"arguments":"{\"x\":1,\"y\":[true]}"})");
  EXPECT_EQ(quenlor::codec::to_json_text(Carried{{llm::JsonData::parse("{}")}}), R"({"arguments":"{}"})");
  EXPECT_EQ(quenlor::codec::read_json_text<Carried>(R"({"arguments":"{}"})").arguments.value.text(), "{}");
  EXPECT_EQ(quenlor::codec::read_json_text<Carried>(R"({"arguments":"[1,2]"})").arguments.value.text(), "[1,2]");
  EXPECT_EQ(test_support::read_failure<Carried>(R"({"arguments":{}})"), "invalid type: map, expected a string");
  EXPECT_EQ(test_support::read_failure<Carried>(R"({"arguments":""})"), "EOF while parsing a value");
  // Checks only that broken inner JSON fails; the wording is left open.
  EXPECT_NE(test_support::read_failure<Carried>(R"({"arguments":"{x"})"), "(no failure)");
}

}  // namespace
