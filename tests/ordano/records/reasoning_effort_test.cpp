// Reasoning levels and their presets.
#include <gtest/gtest.h>

#include "ordano/records/reasoning_effort.h"
#include "record_rows.h"

namespace {

using ordano::ReasoningEffort;
using ordano::ReasoningEffortPreset;
using record_rows::check_rows;
using record_rows::kSame;

// The single `%s` takes the refused name as the input spelled it. The level names are written out
// by hand instead of being taken from the enum's table, so a change in the list the codec reports
// shows up as failing rows.
constexpr const char* kUnknown =
    "unknown variant `%s`, expected one of `none`, `minimal`, `low`, `medium`, `high`, `xhigh`";

std::string unknown(const char* name) {
  // The text around the name takes 87 characters, so a name of up to 112 still fits with the
  // closing zero; snprintf cuts off a longer one instead of overrunning the buffer.
  char text[200];
  std::snprintf(text, sizeof text, kUnknown, name);
  // The prefix is the one via_text, via_value and via_bson put before a caught message, so the
  // result can stand in a row as it is.
  return std::string("error: ") + text;
}

// A record holding an optional level, as the records of a session do.
struct TurnLevel {
  std::optional<ReasoningEffort> effort;
  QUENLOR_RECORD(TurnLevel, QUENLOR_FIELD(effort, "effort"))
};

TEST(ReasoningEffort, SixLevelsByTheirText) {
  // Rows hold bare `const char*` pointers, so these strings must outlive the check_rows call. The
  // three names differ from real levels only by case or a leading space, which shows that matching
  // neither folds nor trims.
  const std::string xhigh = unknown("XHigh");
  const std::string high = unknown("HIGH");
  const std::string spaced = unknown(" high");
  // A level also reads from a map with one key and a unit value, and is written back as a plain
  // string. The readers differ on `{"low":{}}`: JSON text and BSON take the empty map as a unit, a
  // JSON value refuses it.
  check_rows<ReasoningEffort>({
      {R"("none")", R"("none")"},
      {R"("minimal")", R"("minimal")"},
      {R"("low")", R"("low")"},
      {R"("medium")", R"("medium")"},
      {R"("high")", R"("high")"},
      {R"("xhigh")", R"("xhigh")"},
      {R"("XHigh")", xhigh.c_str()},
      {R"("HIGH")", high.c_str()},
      {R"(" high")", spaced.c_str()},
      {R"({"low":null})", R"("low")"},
      {R"({"low":{}})", R"("low")", "error: invalid type: map, expected unit"},
      {R"({"low":1})", "error: invalid type: integer `1`, expected unit"},
      {R"({"low":"x"})", "error: invalid type: string \"x\", expected unit"},
      {R"({"low":null,"high":null})", "error: invalid value: map, expected map with a single key"},
      {"7", "error: invalid type: integer `7`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map", kSame,
       "error: invalid type: unit value, expected string or map"},
  });
  // Walking the codec's own table checks both directions for each entry, so a level added there is
  // covered without a new line here.
  for (const auto& entry : enum_table(ReasoningEffort{}).entries) {
    EXPECT_EQ(ordano::reasoning_effort_text(entry.value), entry.wire);
    EXPECT_EQ(ordano::parse_reasoning_effort(entry.wire), entry.value);
  }
  // The direct parser answers an unknown name with nullopt, where the codec throws.
  EXPECT_EQ(ordano::parse_reasoning_effort("High"), std::nullopt);
  // Diagnostic text uses the enumerator's spelling, not the wire text `xhigh`.
  EXPECT_EQ(quenlor::codec::debug_text(ReasoningEffort::XHigh), "XHigh");
}

TEST(ReasoningEffort, NoneIsALevelAndUnsetIsLeftOut) {
  // The text "none" gives an optional that holds a level; null gives an empty one. Mixing them up
  // would turn a chosen level into an unset one.
  EXPECT_EQ(quenlor::codec::read_json_text<TurnLevel>(R"({"effort":"none"})").effort, ReasoningEffort::None);
  EXPECT_EQ(quenlor::codec::read_json_text<TurnLevel>(R"({"effort":null})").effort, std::nullopt);
  EXPECT_EQ(quenlor::codec::to_json_text(TurnLevel{}), "{}");
  EXPECT_EQ(quenlor::codec::to_json_text(TurnLevel{ReasoningEffort::None}), R"({"effort":"none"})");
  // Both print the word None, so only the `Some(...)` wrapper tells the level from the unset
  // field.
  EXPECT_EQ(quenlor::codec::debug_text(TurnLevel{}), "TurnLevel { effort: None }");
  EXPECT_EQ(quenlor::codec::debug_text(TurnLevel{ReasoningEffort::None}), "TurnLevel { effort: Some(None) }");
}

TEST(ReasoningEffortPreset, ALevelWithItsDescription) {
  // A preset reads from an object or from an array by position, and is written as an object with
  // `effort` first. Unknown keys are dropped, and with both fields absent `effort` is the one
  // reported. The temporary behind `unknown("Max").c_str()` lives until the whole call ends, so
  // its pointer stays valid while the rows are checked.
  check_rows<ReasoningEffortPreset>({
      {R"({"effort":"high","description":"d"})", R"({"effort":"high","description":"d"})"},
      {R"({"description":"d","effort":"low","extra":[1]})", R"({"effort":"low","description":"d"})"},
      {R"({"description":"d"})", "error: missing field `effort`"},
      {"{}", "error: missing field `effort`"},
      {R"({"effort":"high"})", "error: missing field `description`"},
      {R"({"effort":"high","effort":"low","description":"d"})", "error: duplicate field `effort`", nullptr, nullptr},
      {R"({"effort":"Max","description":"d"})", unknown("Max").c_str()},
      {R"(["high","d"])", R"({"effort":"high","description":"d"})"},
      {R"(["high"])", "error: invalid length 1, expected struct ReasoningEffortPreset with 2 elements"},
      {R"(["high","d","x"])", "error: invalid length 3, expected 2 elements in sequence",
       "error: invalid length 3, expected fewer elements in array"},
      {R"("high")", "error: invalid type: string \"high\", expected struct ReasoningEffortPreset"},
  });
  // Elements may mix the object and array forms. One bad element fails the whole list with that
  // element's own message, without its position.
  check_rows<std::vector<ReasoningEffortPreset>>({
      {R"([{"effort":"low","description":"a"},["high","b"]])",
       R"([{"effort":"low","description":"a"},{"effort":"high","description":"b"}])"},
      {R"({"effort":"low","description":"a"})", "error: invalid type: map, expected a sequence"},
      {R"([{"effort":"low","description":"a"},{"effort":"nope","description":"b"}])", unknown("nope").c_str()},
  });
}

}  // namespace
