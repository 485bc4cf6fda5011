// The per-field and per-alternative options of the record codec: optional
// fields written as null, record alternatives whose fields belong to the
// alternative (struct variants), per-field readers, and records declared from
// outside their type.

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "read_cases.h"
#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace options {

// Small sample records, each declared with one codec option, are read from JSON text and written
// back, and the result is compared with an exact string. Most tests hand a table of input and
// expected pairs to expect_cases, where the expected side is either the rewritten JSON or the word
// error followed by the codec's message. A row therefore checks reader and writer together, and a
// change in message wording fails it just as a wrong value does. The order of the fields in a
// declaration matters throughout, because it sets both the written key order and the slots of the
// array form.
struct Labelled {
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> note;  // left out when absent, unlike `label`

  QUENLOR_RECORD(Labelled, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(label, "label").null_when_absent(),
                 QUENLOR_FIELD(note, "note"))
  bool operator==(const Labelled&) const = default;
};

// The same type is read under two sets of rules: as the struct variant of Figure, where an array
// must hold all three elements, and as the plain record inside Box, where the trailing tag may be
// left off.
struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::optional<std::string> tag;

  QUENLOR_RECORD(Point, QUENLOR_FIELD(x, "x"), QUENLOR_FIELD(y, "y"), QUENLOR_FIELD(tag, "tag").null_when_absent())
  bool operator==(const Point&) const = default;
};

struct Box {
  Point corner;
  QUENLOR_RECORD(Box, QUENLOR_FIELD(corner, "corner"))
  bool operator==(const Box&) const = default;
};

// Point as a struct variant, Box as a record of its own inside its tag.
struct Figure {
  std::variant<std::string, Point, Box> value;
  // The names pair with the variant's alternatives by position, so reordering either list alone
  // would attach a tag to the wrong type. Marking Point as a struct variant changes how its errors
  // name it (struct variant Figure::Point) and makes its array form exact.
  static constexpr auto union_table =
      quenlor::codec::externally_tagged("Figure", {"Name", "Point", "Box"}).struct_variant("Point");
  bool operator==(const Figure&) const = default;
};

// Null becomes NaN, and anything else goes through the ordinary f64 reader, so the integer 2 still
// reads as 2.0 and a string still fails with the usual f64 message.
void read_nullable_level(quenlor::codec::Content& c, double& out, const quenlor::codec::ReadContext& ctx) {
  out = c.is_null() ? std::numeric_limits<double>::quiet_NaN() : quenlor::codec::read_f64(c, ctx);
}

// A plain struct whose record form is declared beside it, not inside it.
struct Reading {
  double level = 0;
  std::int64_t count = 0;
};
// The custom reader is attached to level alone. The key of count is n, which JSON uses, while the
// debug text shows the member name count.
QUENLOR_RECORD_OF(Reading, QUENLOR_FIELD(level, "level").read_with(read_nullable_level), QUENLOR_FIELD(count, "n"))

// Its positional form must hold the optional `b` too; `c` may be left off.
struct Triple {
  std::int64_t a = 0;
  std::optional<std::int64_t> b;
  std::optional<std::int64_t> c;

  // Two elements are required although only the first field is mandatory: [1,null] reads, [1] does
  // not. The object form ignores this limit, so {"a":1} is still accepted.
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(Triple, QUENLOR_FIELD(a, "a"), QUENLOR_FIELD(b, "b").null_when_absent(),
                 QUENLOR_FIELD(c, "c").null_when_absent())
};

// A list left out while empty.
struct Tagged {
  std::string name;
  std::vector<std::string> tags;

  // The option covers a missing key, which reads as an empty list. An explicit null is still
  // refused, since the field is a list and not an optional.
  QUENLOR_RECORD(Tagged, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(tags, "tags").omitted_when_empty())
};


using namespace quenlor::codec;
using namespace codec_cases;


// Both optionals are absent in the first record, so one write shows the two behaviours side by
// side: label appears as null and note has no key at all.
TEST(NullWhenAbsent, WritesTheKeyWithNullInEveryForm) {
  const Labelled bare{"a", std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_text(bare), R"({"id":"a","label":null})");
  EXPECT_EQ(to_json_value(bare).dump(), R"({"id":"a","label":null})");
  const BsonDocument document = to_bson(bare);
  bson_iter_t iter;
  // The lookup must succeed before the type is read, because a failed find leaves the iterator on
  // no element. Each call starts again from the document's beginning, so the iterator can be
  // reused for the next key.
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "label"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_NULL);
  EXPECT_FALSE(bson_iter_init_find(&iter, document.get(), "note"));

  const Labelled full{"a", "b", "c"};
  EXPECT_EQ(to_json_text(full), R"({"id":"a","label":"b","note":"c"})");
  EXPECT_EQ(read_bson<Labelled>(to_bson(bare)), bare);
  EXPECT_EQ(read_bson<Labelled>(to_bson(full)), full);
}

// The option changes writing only. A missing key, a null and a short array all read as absent, and
// a null still counts as having seen the key, so a second label is reported as a duplicate.
TEST(NullWhenAbsent, ReadsLikeAnyOptionalField) {
  expect_cases(read_buffered<Labelled>,
               {
                   {R"({"id":"a"})", R"({"id":"a","label":null})"},
                   {R"({"id":"a","label":null})", R"({"id":"a","label":null})"},
                   {R"({"label":"b","id":"a"})", R"({"id":"a","label":"b"})"},
                   {R"(["a"])", R"({"id":"a","label":null})"},
                   {R"(["a",null,"c"])", R"({"id":"a","label":null,"note":"c"})"},
                   {R"({"id":"a","label":null,"label":"b"})", "error: duplicate field `label`"},
                   {R"({"id":"a","label":1})", "error: invalid type: integer `1`, expected a string"},
               });
}

// An array has to supply x, y and tag, with null standing for an absent tag. In the four-element
// row the three fields are read first and the surplus is then reported with the full length, 4.
// The row holding only the string "1" is also too short, but the type error wins because its
// element is read before the end is noticed.
TEST(StructVariant, ReadsObjectsAndExactArrays) {
  expect_cases(read_buffered<Figure>,
               {
                   {R"({"Point":{"x":1,"y":2}})", R"({"Point":{"x":1,"y":2,"tag":null}})"},
                   {R"({"Point":{"y":2,"x":1,"tag":"t","z":[{}]}})", R"({"Point":{"x":1,"y":2,"tag":"t"}})"},
                   {R"({"Point":[1,2,null]})", R"({"Point":{"x":1,"y":2,"tag":null}})"},
                   {R"({"Point":[1,2,"t"]})", R"({"Point":{"x":1,"y":2,"tag":"t"}})"},
                   {R"({"Name":"n"})", R"({"Name":"n"})"},
                   // Trailing optional fields may not be left out of the array.
                   {R"({"Point":[1,2]})", "error: invalid length 2, expected struct variant Figure::Point with 3 elements"},
                   {R"({"Point":[]})", "error: invalid length 0, expected struct variant Figure::Point with 3 elements"},
                   {R"({"Point":[1,2,null,4]})", "error: invalid length 4, expected 3 elements in sequence"},
                   // An element is read before the length is judged.
                   {R"({"Point":["1"]})", "error: invalid type: string \"1\", expected i64"},
                   {R"({"Point":"p"})", "error: invalid type: string \"p\", expected struct variant Figure::Point"},
                   {R"({"Point":null})", "error: invalid type: null, expected struct variant Figure::Point"},
                   {R"({"Point":{"x":1}})", "error: missing field `y`"},
                   {R"({"Point":{"x":1,"x":1,"y":2}})", "error: duplicate field `x`"},
               });
}

// Only the surplus message depends on the source: a JSON value says fewer elements in array, where
// buffered content says 3 elements in sequence. An array that is too short gives the same text
// from both.
TEST(StructVariant, SurplusFromAJsonValueUsesItsOwnWording) {
  expect_cases(read_from_value<Figure>,
               {
                   {R"({"Point":[1,2,null]})", R"({"Point":{"x":1,"y":2,"tag":null}})"},
                   {R"({"Point":[1,2,null,4]})", "error: invalid length 4, expected fewer elements in array"},
                   {R"({"Point":[1]})", "error: invalid length 1, expected struct variant Figure::Point with 3 elements"},
               });
}

// Box has no struct variant mark, so its errors say struct Box without the union's name. Its
// corner [1,2] is accepted with tag absent, the very array that the Point alternative refuses.
TEST(StructVariant, OtherRecordAlternativesKeepTheirOwnWording) {
  expect_cases(read_buffered<Figure>,
               {
                   {R"({"Box":{"corner":[1,2]}})", R"({"Box":{"corner":{"x":1,"y":2,"tag":null}}})"},
                   {R"({"Box":"b"})", "error: invalid type: string \"b\", expected struct Box"},
                   {R"({"Box":[]})", "error: invalid length 0, expected struct Box with 1 element"},
               });
}

TEST(ReadWith, ReplacesTheReaderOfTheKindOnly) {
  // NaN compares unequal to itself, so the level has to be checked with isnan and not by comparing
  // records.
  const Reading nan = read_content<Reading>(parse_json_text(R"({"level":null,"n":3})"), ContentSource::Json);
  EXPECT_TRUE(std::isnan(nan.level));
  EXPECT_EQ(nan.count, 3);
  // Writing keeps the kind's own form: a NaN is written as null.
  EXPECT_EQ(to_json_text(nan), R"({"level":null,"n":3})");
  EXPECT_EQ(debug_text(Reading{1.5, 2}), "Reading { level: 1.5, count: 2 }");
  // The custom reader runs only when a value is there, so a missing level is still an error and
  // does not turn into NaN. For [null] the level reads as NaN, and the failure comes from the
  // absent second element, hence length 1.
  expect_cases(read_buffered<Reading>,
               {
                   {R"({"level":2,"n":1})", R"({"level":2.0,"n":1})"},
                   {R"([0.5,1])", R"({"level":0.5,"n":1})"},
                   {R"({"level":"x","n":1})", "error: invalid type: string \"x\", expected f64"},
                   {R"({"n":1})", "error: missing field `level`"},
                   {R"([null])", "error: invalid length 1, expected struct Reading with 2 elements"},
                   {R"("r")", "error: invalid type: string \"r\", expected struct Reading"},
               });
  // Null passes through NaN and comes out as null again, this time starting from a JSON value.
  EXPECT_EQ(read_from_value<Reading>(R"({"level":null,"n":1})"), R"({"level":null,"n":1})");
}

// The refused [1] reports 3 elements, the full field count, and not the minimum of 2 that it fell
// short of.
TEST(PositionalMinimum, OptionalFieldsUpToTheMinimumMustBePresent) {
  expect_cases(read_buffered<Triple>,
               {
                   {R"([1,null])", R"({"a":1,"b":null,"c":null})"},
                   {R"([1,2,3])", R"({"a":1,"b":2,"c":3})"},
                   {R"([1])", "error: invalid length 1, expected struct Triple with 3 elements"},
                   {R"({"a":1})", R"({"a":1,"b":null,"c":null})"},
               });
}

TEST(OmittedWhenEmpty, LeftOutWhileEmptyAndReadAsEmpty) {
  EXPECT_EQ(to_json_text(Tagged{"x", {}}), R"({"name":"x"})");
  EXPECT_EQ(to_json_value(Tagged{"x", {}}).dump(), R"({"name":"x"})");
  EXPECT_EQ(to_json_text(Tagged{"x", {"a"}}), R"({"name":"x","tags":["a"]})");
  expect_cases(read_buffered<Tagged>,
               {
                   {R"({"name":"x"})", R"({"name":"x"})"},
                   {R"({"name":"x","tags":["b"]})", R"({"name":"x","tags":["b"]})"},
                   {R"({"name":"x","tags":null})", "error: invalid type: null, expected a sequence"},
               });
}

struct Marked {
  std::set<std::string> marks;
  QUENLOR_RECORD(Marked, QUENLOR_FIELD(marks, "marks"))
  bool operator==(const Marked&) const = default;
};

// The set sorts and drops repeats by itself, so z, a, z comes back as a, z without an error. On
// the wire it is an ordinary list, and its elements are checked as strings.
TEST(SetField, WrittenInOrderAndReadWithRepeatsCollapsed) {
  EXPECT_EQ(to_json_text(Marked{{"b", "a", "c"}}), R"({"marks":["a","b","c"]})");
  EXPECT_EQ(to_json_value(Marked{{"b", "a"}}).dump(), R"({"marks":["a","b"]})");
  expect_cases(read_buffered<Marked>,
               {
                   {R"({"marks":["z","a","z"]})", R"({"marks":["a","z"]})"},
                   {R"({"marks":[]})", R"({"marks":[]})"},
                   {R"({"marks":"a"})", "error: invalid type: string \"a\", expected a sequence"},
                   {R"({"marks":[1]})", "error: invalid type: integer `1`, expected a string"},
               });
}

struct ObjectOnly {
  std::int64_t a = 0;
  std::optional<std::int64_t> b;
  // Turns off the array form for this type. Without it [1,2] would fit the two integer fields.
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(ObjectOnly, QUENLOR_FIELD(a, "a"), QUENLOR_FIELD(b, "b"))
  bool operator==(const ObjectOnly&) const = default;
};

// Puts the restricted type inside a list, so that the refusal is also met by the reader of list
// elements. The outer items array itself stays legal.
struct HoldsObjectOnly {
  std::vector<ObjectOnly> items;
  QUENLOR_RECORD(HoldsObjectOnly, QUENLOR_FIELD(items, "items"))
  bool operator==(const HoldsObjectOnly&) const = default;
};

TEST(ObjectFormOnly, AnArrayIsRefusedAtAnyDepthAndInEveryReader) {
  expect_cases(read_buffered<ObjectOnly>,
               {
                   {R"({"a":1})", R"({"a":1})"},
                   {R"([1,2])", "error: invalid type: sequence, expected struct ObjectOnly"},
               });
  expect_cases(read_buffered<HoldsObjectOnly>,
               {
                   {R"({"items":[{"a":1,"b":2}]})", R"({"items":[{"a":1,"b":2}]})"},
                   {R"({"items":[[1]]})", "error: invalid type: sequence, expected struct ObjectOnly"},
               });
  // The JSON value reader has its own path for arrays, as its surplus wording shows, so the
  // refusal is checked there too.
  EXPECT_EQ(read_from_value<ObjectOnly>("[1]"), "error: invalid type: sequence, expected struct ObjectOnly");
}

}  // namespace options
