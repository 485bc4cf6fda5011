// Diagnostic text: record, tuple, list and map forms, compact and pretty.

#include <gtest/gtest.h>

#include "sample_records.h"

namespace {

using namespace quenlor::codec;
using namespace sample;

// Pins the exact text debug_text gives for records, unions, lists, maps and JSON values, compact
// by default and spread over lines with DebugStyle::Pretty. The tests build small values, some
// from the sample records, and compare whole strings, so a change in spacing, field order or
// escaping fails them.
TEST(DebugText, RecordFormShowsEveryFieldByProgramName) {
  Probe probe;
  // Quote, backslash and newline come out as backslash escapes; the control character, having no
  // short form, comes out as its hex code point in braces.
  probe.name = "a\"b\\c\n\x01";
  probe.count = 3;
  probe.ratio = 0.5;
  probe.audience = std::vector<Role>{Role::User, Role::Assistant};
  EXPECT_EQ(debug_text(probe),
            "Probe { note: None, name: \"a\\\"b\\\\c\\n\\u{1}\", count: 3, size: Size { width: 0.0, height: 0.0 }, "
            "ratio: Some(0.5), payload: None, audience: Some([User, Assistant]), kind: \"plain\" }");
}

TEST(DebugText, PrettyFormIndentsByFourAndEndsItemsWithCommas) {
  Rect rect{1, 2, "box"};
  EXPECT_EQ(debug_text(Shape{rect}, DebugStyle::Pretty),
            "Rect(\n"
            "    Rect {\n"
            "        width: 1.0,\n"
            "        height: 2.0,\n"
            "        label: Some(\n"
            "            \"box\",\n"
            "        ),\n"
            "    },\n"
            ")");
  EXPECT_EQ(debug_text(std::vector<std::int64_t>{1, 2}, DebugStyle::Pretty), "[\n    1,\n    2,\n]");
  EXPECT_EQ(debug_text(std::vector<std::int64_t>{}, DebugStyle::Pretty), "[]");
  // A single entry keeps the expected text independent of the unordered map's iteration order.
  EXPECT_EQ(debug_text(std::unordered_map<std::string, bool>{{"k", true}}, DebugStyle::Pretty),
            "{\n    \"k\": true,\n}");
}

TEST(DebugText, UnionsUseTheTupleForm) {
  EXPECT_EQ(debug_text(ProbeOutcome{std::string("boom")}), "Err(\"boom\")");
  EXPECT_EQ(debug_text(Item{Named{"x"}}), "Named(Named { label: \"x\" })");
  EXPECT_EQ(debug_text(Shape{Circle{1e-7}}), "Circle(Circle { radius: 1e-7 })");
}

TEST(DebugText, MapsAndJsonValues) {
  EXPECT_EQ(debug_text(std::unordered_map<std::string, std::int64_t>{{"a", 1}}), "{\"a\": 1}");
  EXPECT_EQ(debug_text(std::unordered_map<std::string, std::int64_t>{}), "{}");
  // JSON values print as JSON text: null stays null, and "b" stays ahead of "a".
  EXPECT_EQ(debug_text(JsonValue::parse(R"({"b":[1,2.5,null],"a":"x"})")), R"({"b":[1,2.5,null],"a":"x"})");
  EXPECT_EQ(debug_text(Hints{}), "Hints { title: None, read_only: None }");
}

}  // namespace
