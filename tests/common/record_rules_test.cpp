// The encoding rules every record shares, one row per rule: the input, read
// from buffered content over JSON, from a JSON value and from BSON, and what
// comes out (the record written again as JSON text, or the exact failure).

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>

#include "sample_records.h"

namespace {

using namespace quenlor::codec;
using namespace sample;

// A table of inputs is run through three readers, and each result is reduced to one string, either
// the record written again or the error text, so that success and failure compare in the same way.
// The path is chosen by the enum below: read_then_write switches on it, and the parameterised test
// calls it once for each source that a row covers. The tests after the table look at what the
// strings cannot show: BSON element types and sizes, the state left behind by a failed append or a
// moved value, and the positions reported for JSON text.
enum class Via { Buffered, Value, Bson };

// Goes through a parsed JSON value and writes it with the codec's own sink. A BSON document is
// keyed at its top level, which is why rows whose input is a bare array or string give no BSON
// expectation.
BsonDocument bson_from_json(std::string_view json) {
  BsonDocument document;
  BsonSink sink(document);
  sink.json_value(JsonValue::parse(json));
  return document;
}

// The final write sits inside the try as well, so a CodecError from either direction becomes an
// error string. Any other exception leaves the function.
template <class T>
std::string read_then_write(Via via, std::string_view json) {
  try {
    T value;
    switch (via) {
      // This path keeps repeated keys from the text, which is why the duplicate key rows have an
      // expectation for it alone.
      case Via::Buffered: value = read_content<T>(parse_json_text(json), ContentSource::Json); break;
      case Via::Value: value = read_json_value<T>(JsonValue::parse(json)); break;
      case Via::Bson: value = read_bson<T>(bson_from_json(json)); break;
    }
    return to_json_text(value);
  } catch (const CodecError& error) {
    return "error: " + error.message();
  }
}

using Reader = std::function<std::string(Via, std::string_view)>;
// Wrapping each instantiation in one function type lets rows for different records share a table.
// The rows hold the addresses of these objects, so they must stay at namespace scope and outlive
// the tests.
const Reader kProbe = read_then_write<Probe>;
const Reader kHints = read_then_write<Hints>;
const Reader kCircle = read_then_write<Circle>;
const Reader kProbeMap = read_then_write<ProbeMap>;

// nullptr: the row does not apply to that source (BSON holds no repeated key
// and no integer above the signed range; a JSON value holds no repeated key).
struct Row {
  // Also the source of the test's name through row_name, so two rows must still differ once their
  // punctuation and spaces are replaced by underscores.
  const char* name;
  const Reader* reader;
  const char* input;
  const char* buffered;
  const char* value;
  const char* bson;
};

// Joins string literals, so the argument has to be a literal. It must hold at least one member and
// no leading comma: "size":[1,2,3] gives {"name":"a","count":1,"size":[1,2,3]}.
#define PROBE(members) "{\"name\":\"a\",\"count\":1," members "}"
// The expected text for the basic probe, including kind, which is written even when the input left
// it out. Text passed as middle must end with a comma and text passed as tail must begin with one.
#define WRITTEN(middle, tail) "{" middle "\"name\":\"a\",\"count\":1,\"size\":{\"width\":1.0,\"height\":2.0}" tail ",\"kind\":\"plain\"}"

// Expectations are split by source because wording differs: null is called unit value from BSON,
// and a surplus is described differently from a JSON value. Lengths in the array rows count the
// slots passed before the failure. For [] the optional note is skipped as slot one and the
// required name is then missing, giving length 1; for [null,"a",1] the missing size gives length
// 3. Fields are judged in input order, so {"name":null,"count":1} reports the null and not the
// missing size.
const Row kRows[] = {
    {"required members only", &kProbe, PROBE(R"("size":{"width":1,"height":2})"), WRITTEN("", ""), WRITTEN("", ""),
     WRITTEN("", "")},
    {"nothing present and nothing required is an empty object", &kHints, "{}", "{}", "{}", "{}"},
    {"null for optional fields reads as absent and is left out", &kProbe,
     R"({"note":null,"name":"a","count":1,"size":{"width":1,"height":2},"ratio":null,"payload":null})",
     WRITTEN("", ""), WRITTEN("", ""), WRITTEN("", "")},
    {"unrecognised member with a deep object is skipped and gone", &kProbe,
     PROBE(R"("extra":{"a":[{"b":{"c":[1,-2,{"d":null}]}}]},"size":{"width":1,"height":2})"), WRITTEN("", ""),
     WRITTEN("", ""), WRITTEN("", "")},
    {"a key differing by case is unrecognised", &kProbe, R"({"Name":"a","count":1,"size":{"width":1,"height":2}})",
     "error: missing field `name`", "error: missing field `name`", "error: missing field `name`"},
    {"a repeated key fails even when the first value was null", &kProbe,
     PROBE(R"("note":null,"note":"x","size":{"width":1,"height":2})"), "error: duplicate field `note`", nullptr,
     nullptr},
    {"an alias counts as its field's key", &kProbe, PROBE(R"("total":2,"size":{"width":1,"height":2})"),
     "error: duplicate field `count`", "error: duplicate field `count`", "error: duplicate field `count`"},
    {"an alias alone reads the field", &kProbe, R"({"name":"a","total":1,"size":{"width":1,"height":2}})",
     WRITTEN("", ""), WRITTEN("", ""), WRITTEN("", "")},
    {"two required fields missing report the first in declared order", &kProbe,
     R"({"size":{"width":1,"height":2}})", "error: missing field `name`", "error: missing field `name`",
     "error: missing field `name`"},
    {"a missing defaulted field takes its default", &kProbe, PROBE(R"("size":{"width":1,"height":2})"),
     WRITTEN("", ""), WRITTEN("", ""), WRITTEN("", "")},
    {"null for a defaulted field is a type mismatch", &kProbe,
     PROBE(R"("size":{"width":1,"height":2},"kind":null)"), "error: invalid type: null, expected a string",
     "error: invalid type: null, expected a string", "error: invalid type: unit value, expected a string"},
    {"null for a required field is a type mismatch", &kProbe, R"({"name":null,"count":1})",
     "error: invalid type: null, expected a string", "error: invalid type: null, expected a string",
     "error: invalid type: unit value, expected a string"},
    {"positional form stopping before trailing optional fields", &kProbe, R"([null,"a",1,{"width":1,"height":2}])",
     WRITTEN("", ""), WRITTEN("", ""), nullptr},
    {"positional form stopping before a required field", &kProbe, R"([null,"a",1])",
     "error: invalid length 3, expected struct Probe with 8 elements",
     "error: invalid length 3, expected struct Probe with 8 elements", nullptr},
    {"empty positional form stops before the first required field", &kProbe, "[]",
     "error: invalid length 1, expected struct Probe with 8 elements",
     "error: invalid length 1, expected struct Probe with 8 elements", nullptr},
    {"an optional field before a required one is skipped only by null", &kProbe,
     R"(["a",1,{"width":1,"height":2}])", "error: invalid type: integer `1`, expected a string",
     "error: invalid type: integer `1`, expected a string", nullptr},
    {"positional form one element too long", &kProbe,
     R"(["n","a",1,{"width":1,"height":2},0.5,null,null,"k",true])",
     "error: invalid length 9, expected 8 elements in sequence",
     "error: invalid length 9, expected fewer elements in array", nullptr},
    {"nested positional form one element too long", &kProbe, PROBE(R"("size":[1,2,3])"),
     "error: invalid length 3, expected 2 elements in sequence",
     "error: invalid length 3, expected fewer elements in array",
     "error: invalid length 3, expected 2 elements in sequence"},
    {"a bad element is reported before the surplus", &kProbe, PROBE(R"("size":[1,"x",3])"),
     "error: invalid type: string \"x\", expected f64", "error: invalid type: string \"x\", expected f64",
     "error: invalid type: string \"x\", expected f64"},
    {"a record of one field counts one element", &kCircle, "[1,2]",
     "error: invalid length 2, expected 1 element in sequence",
     "error: invalid length 2, expected fewer elements in array", nullptr},
    {"a string where a record is expected", &kProbe, R"("a")",
     "error: invalid type: string \"a\", expected struct Probe",
     "error: invalid type: string \"a\", expected struct Probe", nullptr},
    {"a string where a nested record is expected", &kProbe, PROBE(R"("size":"a")"),
     "error: invalid type: string \"a\", expected struct Size",
     "error: invalid type: string \"a\", expected struct Size",
     "error: invalid type: string \"a\", expected struct Size"},
    {"null where a required record is expected", &kProbe, PROBE(R"("size":null)"),
     "error: invalid type: null, expected struct Size", "error: invalid type: null, expected struct Size",
     "error: invalid type: unit value, expected struct Size"},
    {"integer above the signed range", &kProbe, R"({"name":"a","count":9223372036854775808})",
     "error: invalid value: integer `9223372036854775808`, expected i64",
     "error: invalid value: integer `9223372036854775808`, expected i64", nullptr},
    {"floating point for an integer", &kProbe, R"({"name":"a","count":1.5})",
     "error: invalid type: floating point `1.5`, expected i64",
     "error: invalid type: floating point `1.5`, expected i64",
     "error: invalid type: floating point `1.5`, expected i64"},
    {"integers read as floating point", &kProbe, PROBE(R"("size":{"width":-3,"height":7},"ratio":1)"),
     R"({"name":"a","count":1,"size":{"width":-3.0,"height":7.0},"ratio":1.0,"kind":"plain"})",
     R"({"name":"a","count":1,"size":{"width":-3.0,"height":7.0},"ratio":1.0,"kind":"plain"})",
     R"({"name":"a","count":1,"size":{"width":-3.0,"height":7.0},"ratio":1.0,"kind":"plain"})"},
    {"a boolean for a number", &kProbe, PROBE(R"("size":{"width":true,"height":7})"),
     "error: invalid type: boolean `true`, expected f64", "error: invalid type: boolean `true`, expected f64",
     "error: invalid type: boolean `true`, expected f64"},
    {"a map for a list", &kProbe, PROBE(R"("size":{"width":1,"height":2},"audience":{})"),
     "error: invalid type: map, expected a sequence", "error: invalid type: map, expected a sequence",
     "error: invalid type: map, expected a sequence"},
    {"a list element failing fails the record", &kProbe,
     PROBE(R"("size":{"width":1,"height":2},"audience":["user","User"])"),
     "error: unknown variant `User`, expected `assistant` or `user`",
     "error: unknown variant `User`, expected `assistant` or `user`",
     "error: unknown variant `User`, expected `assistant` or `user`"},
    {"a name given twice keeps the later value", &kProbeMap,
     R"({"a":{"name":"x","count":1,"size":[1,2]},"a":{"name":"y","count":2,"size":[3,4]}})",
     R"({"a":{"name":"y","count":2,"size":{"width":3.0,"height":4.0},"kind":"plain"}})", nullptr, nullptr},
    {"a name map must be a map", &kProbeMap, "[]", "error: invalid type: sequence, expected a map",
     "error: invalid type: sequence, expected a map", nullptr},
};

#undef PROBE
#undef WRITTEN

class RecordRulesTest : public ::testing::TestWithParam<Row> {};

// The checks are non-fatal, so one run shows every source that disagrees. The expected side is a C
// string compared by content with the returned std::string, and a null pointer has to be skipped
// before that comparison.
TEST_P(RecordRulesTest, ReadsAsTheRuleSays) {
  const Row& row = GetParam();
  const Reader& read = *row.reader;
  if (row.buffered != nullptr) {
    EXPECT_EQ(read(Via::Buffered, row.input), row.buffered) << "buffered content over JSON";
  }
  if (row.value != nullptr) {
    EXPECT_EQ(read(Via::Value, row.input), row.value) << "JSON value";
  }
  if (row.bson != nullptr) {
    EXPECT_EQ(read(Via::Bson, row.input), row.bson) << "buffered content over BSON";
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so everything else
// becomes an underscore: "an alias alone reads the field" turns into
// an_alias_alone_reads_the_field.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (const char* p = info.param.name; *p != '\0'; ++p) name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, RecordRulesTest, ::testing::ValuesIn(kRows), row_name);

// Writing rules.

TEST(RecordWriting, NothingPresentIsAnEmptyObjectInEveryEncoding) {
  const Hints hints;
  EXPECT_EQ(to_json_text(hints), "{}");
  EXPECT_EQ(to_json_value(hints), JsonValue::object());
  const BsonDocument document = to_bson(hints);
  EXPECT_EQ(bson_count_keys(document.get()), 0u);
  // An empty BSON document still takes five bytes: a four-byte length and the closing zero byte.
  EXPECT_EQ(document.size(), 5u);
}

// The size was never set but is required, so it is written with its zeros, and kind is written
// with its default. Only optionals without a value disappear.
TEST(RecordWriting, OptionalFieldsAbsentLeaveOnlyRequiredMembers) {
  Probe probe;
  probe.name = "a";
  probe.count = 1;
  EXPECT_EQ(to_json_text(probe), R"({"name":"a","count":1,"size":{"width":0.0,"height":0.0},"kind":"plain"})");
  EXPECT_EQ(to_json_value(probe).dump(), R"({"name":"a","count":1,"size":{"width":0.0,"height":0.0},"kind":"plain"})");
}

TEST(RecordWriting, TextEscapesOnlyWhatJsonRequires) {
  Hints hints;
  // Covers control bytes with and without a short escape, the quote and backslash, and three
  // things that must pass through untouched: the slash, the two UTF-8 bytes and 0x7f. A hex escape
  // takes in every hex digit that follows, so adding a character such as a or 1 straight after one
  // would change the byte.
  hints.title = "\x01\"/\xc3\xa9\\\b\t\n\f\r\x1f\x7f";
  EXPECT_EQ(to_json_text(hints), "{\"title\":\"\\u0001\\\"/\xc3\xa9\\\\\\b\\t\\n\\f\\r\\u001f\x7f\"}");
}

// JSON has no NaN, so both JSON forms fall back to null, which reads back as an absent ratio. BSON
// stores the double itself, and the type is checked before the value.
TEST(RecordWriting, NanIsNullInJsonTextAndJsonValueButADoubleInBson) {
  Probe probe;
  probe.name = "a";
  probe.ratio = std::nan("");
  EXPECT_NE(to_json_text(probe).find(R"("ratio":null)"), std::string::npos);
  EXPECT_TRUE(to_json_value(probe).at("ratio").is_null());

  const BsonDocument document = to_bson(probe);
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "ratio"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_DOUBLE);
  EXPECT_TRUE(std::isnan(bson_iter_double(&iter)));
}

// The values 1 and -1 would fit in 32 bits, so a writer that picked the smallest type would fail
// here, both for a record field and for numbers inside a free-form payload.
TEST(RecordWriting, IntegersAreAlwaysBson64BitIntegers) {
  Probe probe;
  probe.name = "a";
  probe.count = 1;
  probe.payload = JsonValue::parse(R"([1,-1])");
  const BsonDocument document = to_bson(probe);
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "count"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_INT64);
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "payload"));
  bson_iter_t element;
  // Opens the payload array with a second iterator, since the first one stands on the array as a
  // whole and not on its elements.
  ASSERT_TRUE(bson_iter_recurse(&iter, &element));
  while (bson_iter_next(&element)) EXPECT_EQ(bson_iter_type(&element), BSON_TYPE_INT64);
}

TEST(RecordWriting, UnsignedAboveTheSignedRangeFailsOnlyInBson) {
  Probe probe;
  probe.name = "a";
  probe.payload = JsonValue(std::uint64_t{18446744073709551615u});
  // The trailing comma in the search text makes sure that the number ends there and was not
  // followed by a fraction or further digits.
  EXPECT_NE(to_json_text(probe).find(R"("payload":18446744073709551615,)"), std::string::npos);
  EXPECT_EQ(to_json_value(probe).at("payload"), JsonValue(std::uint64_t{18446744073709551615u}));
  try {
    to_bson(probe);
    // Reached only if nothing was thrown; without it a successful write would pass unnoticed.
    FAIL() << "the BSON write succeeded";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.origin(), ErrorOrigin::Bson);
    EXPECT_EQ(error.message(), "integer `18446744073709551615` is out of range for a BSON 64-bit integer");
  }
}

TEST(RecordWriting, FailedBsonAppendLeavesTheHolderUnchanged) {
  BsonDocument holder;
  append_bson(holder, "first", std::string("kept"));
  // Copies the bytes, because a pointer into the holder would follow any change and compare equal
  // to itself.
  const std::vector<std::uint8_t> before(holder.data(), holder.data() + holder.size());

  Probe probe;
  probe.name = "a";
  // The number that BSON cannot hold sits two levels down, after a valid 1, so the failure comes
  // when part of the record has already been written and has to be undone.
  probe.payload = JsonValue::parse(R"({"a":[1,{"b":18446744073709551615}]})");
  EXPECT_THROW(append_bson(holder, "probe", probe), CodecError);
  EXPECT_EQ(std::vector<std::uint8_t>(holder.data(), holder.data() + holder.size()), before);
}

// The payload keys z, a, t are deliberately not in alphabetical order, so a JSON object that
// sorted its keys would be caught.
TEST(RecordWriting, JsonValueKeepsDeclaredOrderAndPayloadOrder) {
  Probe probe = full_probe();
  const JsonValue value = to_json_value(probe);
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"note", "name", "count", "size", "ratio", "payload", "audience", "kind"}));
  EXPECT_EQ(value.at("payload").dump(), R"({"z":[1,-2,3.25,{"deep":null}],"a":"text","t":true})");
}

TEST(JsonTextReading, FailuresCarryWhereReadingStopped) {
  // Returns the word read on success, so accepted and refused texts can be checked with the same
  // comparison.
  const auto message = [](std::string_view text) {
    try {
      read_json_text<Probe>(text);
      return std::string("read");
    } catch (const CodecError& error) {
      return error.message();
    }
  };
  EXPECT_EQ(message(R"({"name":"a"})"), "missing field `count` at line 1 column 12");
  EXPECT_EQ(message("{\n  \"name\": \"a\",\n  \"count\": 1.5\n}"),
            "invalid type: floating point `1.5`, expected i64 at line 4 column 1");
  // The record is complete at column 35, and the stray x after the space is column 37. The next
  // check shows that trailing spaces alone are accepted.
  EXPECT_EQ(message(R"({"name":"a","count":1,"size":[1,2]} x)"), "trailing characters at line 1 column 37");
  EXPECT_EQ(message(R"({"name":"a","count":1,"size":[1,2]}  )"), "read");
  EXPECT_EQ(message(R"({"name":"a",)"), "EOF while parsing an object at line 1 column 12");
}

// The reader must leave its source null after a move, not merely in some unspecified state, and
// that is a promise callers can see.
TEST(JsonValueReading, TakesTheValueOver) {
  JsonValue value = to_json_value(full_probe());
  const Probe probe = read_json_value<Probe>(std::move(value));
  EXPECT_EQ(probe, full_probe());
  EXPECT_TRUE(value.is_null());  // NOLINT(bugprone-use-after-move): consumed by design
}

}  // namespace
