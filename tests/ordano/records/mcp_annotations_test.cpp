// Annotations and roles: the audience list, free-text modification time and
// priority, and the rules of a plain enumeration on Role.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ordano/records/mcp_annotations.h"
#include "record_rows.h"

namespace {

using namespace ordano::mcp;
using record_rows::check_rows;
using record_rows::kSame;

// Unset fields are left out of the output, so `{}` and `[]` both come back as `{}`. The audience
// is a list, not a set: repeated roles and their order survive, and an empty list stays distinct
// from an absent one. The priority is a double without a range check, which is why 1 is written as
// 1.0 and -3 is accepted.
TEST(McpAnnotations, ReadsAndWritesByTheRules) {
  // Array elements stand for audience, lastModified and priority, in that order, and missing ones
  // at the end count as unset. They are read before the length is judged: `[null,5,null,null]`
  // fails on the 5, not on its fourth element. A null still counts as an occurrence of its key, so
  // a second priority after it is a duplicate.
  check_rows<Annotations>({
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"audience":["user","user","assistant"]})", R"({"audience":["user","user","assistant"]})"},
      {R"({"audience":[]})", R"({"audience":[]})"},
      {R"({"audience":null})", "{}"},
      {R"({"audience":"user"})", "error: invalid type: string \"user\", expected a sequence"},
      {R"({"priority":1})", R"({"priority":1.0})"},
      {R"({"priority":0.5})", R"({"priority":0.5})"},
      {R"({"priority":1e-7})", R"({"priority":1e-7})"},
      {R"({"priority":-3})", R"({"priority":-3.0})"},
      {R"({"priority":7.5})", R"({"priority":7.5})"},
      {R"({"priority":2.5e20})", R"({"priority":2.5e20})"},
      {R"({"priority":"high"})", "error: invalid type: string \"high\", expected f64"},
      {R"({"priority":true})", "error: invalid type: boolean `true`, expected f64"},
      {R"({"lastModified":""})", R"({"lastModified":""})"},
      {R"({"lastModified":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"last_modified":"x","Priority":1})", "{}"},
      {R"({"priority":null,"priority":1})", "error: duplicate field `priority`", nullptr, nullptr},
      {R"({"priority":0.5,"lastModified":"2025-01-01","audience":["assistant"]})",
       R"({"audience":["assistant"],"lastModified":"2025-01-01","priority":0.5})"},
      {R"([null,"x",0.5])", R"({"lastModified":"x","priority":0.5})"},
      {"[[]]", R"({"audience":[]})"},
      {"[null,null,null,null]", "error: invalid length 4, expected 3 elements in sequence",
       "error: invalid length 4, expected fewer elements in array"},
      {R"([null,5,null,null])", "error: invalid type: integer `5`, expected a string"},
      {"5", "error: invalid type: integer `5`, expected struct Annotations"},
  });
}

// Roles are tested through the audience list, so these rows also show that one bad entry fails the
// whole record. Names are not trimmed or matched without regard to case, and neither 0 nor "0"
// works as an index.
TEST(McpRole, ReadsAsAPlainEnumeration) {
  check_rows<Annotations>({
      {R"({"audience":["User"]})", "error: unknown variant `User`, expected `assistant` or `user`"},
      {R"({"audience":["0"]})", "error: unknown variant `0`, expected `assistant` or `user`"},
      {R"({"audience":[" user"]})", "error: unknown variant ` user`, expected `assistant` or `user`"},
      {R"({"audience":[0]})", "error: invalid type: integer `0`, expected string or map"},
      {R"({"audience":[null]})", "error: invalid type: null, expected string or map", kSame,
       "error: invalid type: unit value, expected string or map"},
      {R"({"audience":[{"user":null}]})", R"({"audience":["user"]})"},
      {R"({"audience":[{"user":1}]})", "error: invalid type: integer `1`, expected unit"},
      {R"({"audience":[{}]})", "error: invalid value: map, expected map with a single key"},
      {R"({"audience":[{"user":null,"assistant":null}]})", "error: invalid value: map, expected map with a single key"},
      // The name is matched before the value is looked at.
      {R"({"audience":[{"nobody":1}]})", "error: unknown variant `nobody`, expected `assistant` or `user`"},
      // An empty object as the unit: where the reader holds its input, not
      // straight from a JSON value.
      {R"({"audience":[{"user":{}}]})", R"({"audience":["user"]})", "error: invalid type: map, expected unit"},
  });
}

// JSON has no number for NaN or infinity, so a trip through it loses the priority, while a BSON
// double carries both values unchanged.
TEST(McpAnnotations, NonFinitePrioritiesAreNullInJsonAndDoublesInBson) {
  for (const double priority : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Annotations annotations;
    annotations.priority = priority;
    // The key is present because the option is set; an unset priority would give `{}`. The text
    // writer and the value writer below must agree on this.
    EXPECT_EQ(quenlor::codec::to_json_text(annotations), R"({"priority":null})");
    EXPECT_EQ(quenlor::codec::to_json_value(annotations).dump(), R"({"priority":null})");
    // Null reads as unset, so the record that comes back equals an empty one and not the one
    // written.
    EXPECT_EQ(quenlor::codec::read_json_text<Annotations>(quenlor::codec::to_json_text(annotations)), Annotations{});
    const Annotations back = quenlor::codec::read_bson<Annotations>(quenlor::codec::to_bson(annotations));
    ASSERT_TRUE(back.priority.has_value());
    // NaN compares unequal even to itself, so an equality check would fail on a correct result.
    if (std::isnan(priority)) {
      EXPECT_TRUE(std::isnan(*back.priority));
    } else {
      EXPECT_EQ(*back.priority, priority);
    }
  }
}

// The audience is held by value, so adding to the copy's list must leave the original with its
// single role.
TEST(McpAnnotations, CopiesAreIndependent) {
  Annotations original;
  original.audience = std::vector<Role>{Role::User};
  original.last_modified = "t";
  Annotations copy = original;
  EXPECT_EQ(copy, original);
  copy.audience->push_back(Role::Assistant);
  EXPECT_EQ(original.audience->size(), 1u);
  // Diagnostic text uses the member name last_modified, not the JSON key lastModified, and shows
  // the unset priority as None where JSON leaves it out.
  EXPECT_EQ(quenlor::codec::debug_text(copy),
            R"(Annotations { audience: Some([User, Assistant]), last_modified: Some("t"), priority: None })");
}

}  // namespace
