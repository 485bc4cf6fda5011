// Plain enumerations, unions tagged from outside, internally tagged unions
// and unions without a tag: what they accept and the exact failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_cases.h"
#include "sample_records.h"

namespace {

using namespace quenlor::codec;
using namespace codec_cases;
using namespace sample;

// The name must match exactly, with no case folding and no trimming, so "User" and " user" are
// unknown. In the object form the name is judged before the value: {"nobody":1} reports the
// unknown variant, while {"user":1} gets past the name and fails on the non-null value.
TEST(PlainEnumeration, ReadsWireTextsAndOneMemberObjects) {
  expect_cases(read_buffered<Role>,
               {
                   {R"("user")", R"("user")"},
                   {R"("assistant")", R"("assistant")"},
                   {R"({"user":null})", R"("user")"},
                   {R"("User")", "error: unknown variant `User`, expected `assistant` or `user`"},
                   {R"("0")", "error: unknown variant `0`, expected `assistant` or `user`"},
                   {R"(" user")", "error: unknown variant ` user`, expected `assistant` or `user`"},
                   {"0", "error: invalid type: integer `0`, expected string or map"},
                   {"null", "error: invalid type: null, expected string or map"},
                   {"[]", "error: invalid type: sequence, expected string or map"},
                   {R"({"user":1})", "error: invalid type: integer `1`, expected unit"},
                   {R"({"user":{}})", "error: invalid type: map, expected unit"},
                   {"{}", "error: invalid value: map, expected map with a single key"},
                   {R"({"user":null,"assistant":null})", "error: invalid value: map, expected map with a single key"},
                   {R"({"nobody":1})", "error: unknown variant `nobody`, expected `assistant` or `user`"},
               });
}

// One name stands bare, two are joined by "or", and from three on the list starts with "one of"
// and uses commas. The messages checked elsewhere here rely on the two-name form.
TEST(PlainEnumeration, ExpectedNamesFollowTheirCount) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(expected_names(one), "`a`");
  EXPECT_EQ(expected_names(two), "`a` or `b`");
  EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
}

// The same null is worded "null" when it comes from JSON text and "unit value" when it comes from
// BSON. The "string or map" ending is the enumeration's own, so the failure comes from the element
// of "audience" and the fields before it were read.
TEST(PlainEnumeration, BsonNullIsAUnitValue) {
  BsonDocument document;
  BsonSink sink(document);
  sink.json_value(JsonValue::parse(R"({"name":"a","count":1,"size":[1,2],"audience":[null]})"));
  try {
    // If the read succeeds, FAIL ends the test; without it a missing exception would pass
    // unnoticed.
    read_bson<Probe>(document);
    FAIL() << "read";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.message(), "invalid type: unit value, expected string or map");
    EXPECT_EQ(error.origin(), ErrorOrigin::Bson);
  }
}

// Written just as the codec writes it, with 1.0 and 2.0 for the sizes, so the same text can be
// both the input and the expected output.
constexpr const char* kProbeText = R"({"name":"a","count":1,"size":{"width":1.0,"height":2.0},"kind":"plain"})";

// The single key names the alternative and its value is the content. A bare "Ok" is a known name
// without content, hence the "unit variant" failure, while "ok" already fails as a name. With two
// members the count is reported first: the empty object under "Ok" would otherwise fail on its
// missing fields.
TEST(ExternallyTaggedUnion, ReadsOneMemberObjects) {
  // A named local, because the case table takes c_str() pointers into it and they must stay valid
  // for the whole call.
  const std::string ok = std::string(R"({"Ok":)") + kProbeText + "}";
  expect_cases(read_buffered<ProbeOutcome>,
               {
                   {ok.c_str(), ok.c_str()},
                   {R"({"Err":"boom"})", R"({"Err":"boom"})"},
                   {R"("Ok")", "error: invalid type: unit variant, expected newtype variant"},
                   {R"("ok")", "error: unknown variant `ok`, expected `Ok` or `Err`"},
                   {R"({"ok":"x"})", "error: unknown variant `ok`, expected `Ok` or `Err`"},
                   {R"({"Ok":{},"Err":"x"})", "error: invalid value: map, expected map with a single key"},
                   {"{}", "error: invalid value: map, expected map with a single key"},
                   {"5", "error: invalid type: integer `5`, expected string or map"},
                   {R"({"Err":5})", "error: invalid type: integer `5`, expected a string"},
                   {R"({"Ok":{"name":"a"}})", "error: missing field `count`"},
               });
}

// Members ahead of the tag have to be held until the alternative is known: in the second case
// "radius" and "note" both precede "type". Unknown members such as "note" are dropped, a null
// "label" is left out on writing, and a repeated tag fails even when both values agree.
TEST(InternallyTaggedUnion, FindsTheTagAnywhere) {
  expect_cases(read_buffered<Shape>,
               {
                   {R"({"type":"circle","radius":2})", R"({"type":"circle","radius":2.0})"},
                   {R"({"radius":2,"note":[1],"type":"circle"})", R"({"type":"circle","radius":2.0})"},
                   {R"({"width":1,"type":"rect","height":2,"label":null})", R"({"type":"rect","width":1.0,"height":2.0})"},
                   {R"({"radius":2})", "error: missing field `type`"},
                   {R"({"type":"circle","type":"circle","radius":2})", "error: duplicate field `type`"},
                   {R"({"type":null,"radius":2})", "error: invalid type: null, expected variant identifier"},
                   {R"({"type":"Circle","radius":2})", "error: unknown variant `Circle`, expected `circle` or `rect`"},
                   {R"({"type":"circle"})", "error: missing field `radius`"},
                   {R"({"type":"circle","radius":1,"radius":2})", "error: duplicate field `radius`"},
                   {R"("circle")", "error: invalid type: string \"circle\", expected internally tagged enum Shape"},
                   {"null", "error: invalid type: null, expected internally tagged enum Shape"},
               });
}

// The elements after the tag fill the alternative's fields in order, and the lengths in the
// messages leave the tag out: ["rect",1] is reported as length 1. The trailing "label" may be
// missing, so two elements are enough for rect although the message speaks of 3.
TEST(InternallyTaggedUnion, PositionalFormStartsWithTheTag) {
  expect_cases(read_buffered<Shape>,
               {
                   {R"(["rect",1,2])", R"({"type":"rect","width":1.0,"height":2.0})"},
                   {R"(["rect",1,2,"box"])", R"({"type":"rect","width":1.0,"height":2.0,"label":"box"})"},
                   {R"(["rect",1])", "error: invalid length 1, expected struct variant Shape::Rect with 3 elements"},
                   {R"(["circle",1,2])", "error: invalid length 2, expected 1 element in sequence"},
                   {"[]", "error: missing field `type`"},
                   {"[5]", "error: invalid type: integer `5`, expected variant identifier"},
               });
}

// The same input as in the positional cases, read from a parsed value instead of text; the message
// must not differ between the two routes.
TEST(InternallyTaggedUnion, FromAJsonValueUsesTheBufferedWording) {
  try {
    read_json_value<Shape>(JsonValue::parse(R"(["circle",1,2])"));
    FAIL() << "read";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.message(), "invalid length 2, expected 1 element in sequence");
  }
}

// Order decides when several alternatives fit: Named ignores an extra "id", so it would also take
// the first input if Labelled were not tried before it. When every attempt fails, the reasons of
// the single attempts are lost and one general message remains.
TEST(UntaggedUnion, TriesAlternativesInOrder) {
  expect_cases(read_buffered<Item>,
               {
                   {R"({"label":"x","id":3})", R"({"label":"x","id":3})"},
                   // Every key of Labelled is there but one fails: Named is tried next.
                   {R"({"label":"x","id":"3"})", R"({"label":"x"})"},
                   {R"(["x",3])", R"({"label":"x","id":3})"},
                   {R"(["x"])", R"({"label":"x"})"},
                   {R"("plain")", R"("plain")"},
                   {"5", "error: data did not match any variant of untagged enum Item"},
                   {R"({"id":3})", "error: data did not match any variant of untagged enum Item"},
               });
}

TEST(UntaggedUnion, AFailedAttemptLeavesTheCaptureForTheNext) {
  // Labelled reads "label" and then fails on the missing "id"; Named must still
  // find the whole label.
  const Item item = read_content<Item>(parse_json_text(R"({"label":"a label longer than sso"})"), ContentSource::Json);
  // Index 1 is Named. The label has 23 characters, too long for the usual in-place string buffers,
  // so if the first attempt had moved it out, the second would find it empty instead of an intact
  // copy.
  ASSERT_EQ(item.value.index(), 1u);
  EXPECT_EQ(std::get<Named>(item.value).label, "a label longer than sso");

  // The same check for a JsonValue passed as a temporary, where the reader would be free to take
  // strings out of its input.
  const Item from_value = read_json_value<Item>(JsonValue::parse(R"({"label":"a label longer than sso"})"));
  EXPECT_EQ(from_value, item);
}

// One bad element fails the whole list, although "a" before it was read.
TEST(UntaggedUnion, ListOfUnionsFailsAsAWhole) {
  EXPECT_EQ(to_json_text(read_json_text<std::vector<Item>>(R"(["a",{"label":"b"}])")), R"(["a",{"label":"b"}])");
  try {
    read_json_text<std::vector<Item>>(R"(["a",7])");
    FAIL() << "read";
  } catch (const CodecError& error) {
    // Reading straight from text adds a position. Column 7 is the closing bracket: the offending 7
    // is the sixth character of ["a",7], so the column points just past the element that failed.
    EXPECT_EQ(error.message(), "data did not match any variant of untagged enum Item at line 1 column 7");
  }
}

}  // namespace
