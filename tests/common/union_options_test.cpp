// Options of internally tagged unions and plain enumerations: tags given as
// positions, a catch-all alternative, the diagnostic and positional wording
// of struct and newtype variants, and unit values given as empty objects.

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <string>
#include <variant>

#include "read_cases.h"
#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace union_options {

// With its only field optional, a Walk can be read from the tag alone, as {"kind":0} shows.
struct Walk {
  std::optional<std::string> route;
  QUENLOR_RECORD(Walk, QUENLOR_FIELD(route, "route"))
  bool operator==(const Walk&) const = default;
};

// The field order is also the positional order: [1,4.5,"x"] puts 4.5 into pace and "x" into shoe.
struct Jog {
  double pace = 0;
  std::optional<std::string> shoe;
  QUENLOR_RECORD(Jog, QUENLOR_FIELD(pace, "pace"), QUENLOR_FIELD(shoe, "shoe"))
  bool operator==(const Jog&) const = default;
};

// Without fields, only the tag of the surrounding union is written for it.
struct Rest {
  QUENLOR_RECORD(Rest)
  bool operator==(const Rest&) const = default;
};

// Tags by name or by position, every alternative a struct variant.
struct Step {
  // The alternatives must stand in the same order as the names in the table below, since a
  // position counts along both: 1 is "jog" and must be Jog.
  std::variant<Walk, Jog> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged("Step", "kind", {"walk", "jog"})
                                          .with_index_tags()
                                          .struct_variant("walk")
                                          .struct_variant("jog");
  bool operator==(const Step&) const = default;
};

// An unknown tag reads as Rest.
struct Move {
  std::variant<Walk, Jog, Rest> value;
  // The catch-all is one of the listed names, so it can also be given outright as "rest" or as
  // position 2. It takes positions beyond the list too: 7 reads as Rest here, where Step reports a
  // range error.
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("Move", "kind", {"walk", "jog", "rest"}).with_index_tags().with_catch_all("rest");
  bool operator==(const Move&) const = default;
};

struct Shell {
  std::vector<std::string> command;
  std::optional<std::string> cwd;
  // The positional form needs both elements even though cwd is optional: ["exec",["ls"]] fails
  // with length 1, while the object form may leave cwd out.
  static constexpr std::size_t positional_minimum = 2;
  // An absent cwd is written as "cwd":null, unlike the shoe of Jog, which is left out.
  QUENLOR_RECORD(Shell, QUENLOR_FIELD(command, "command"), QUENLOR_FIELD(cwd, "cwd").null_when_absent())
  bool operator==(const Shell&) const = default;
};

// One alternative wrapping a record of its own under the variant name Exec.
struct Action {
  std::variant<Shell> value;
  // The first name is the one on the wire, the second appears only in debug text: the tag "Exec"
  // is refused, yet the value prints as Exec(Shell { ... }).
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("Action", "type", {"exec"}).with_index_tags().newtype_variant("exec", "Exec");
  bool operator==(const Action&) const = default;
};

// Without index tags.
struct Plain {
  // The same alternatives and names as Step, so a different result for the same input comes from
  // the table's options alone.
  std::variant<Walk, Jog> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged("Plain", "kind", {"walk", "jog"});
};

enum class Phase { Done, Pending };
// The unnamed parameter only selects the overload by its type; no value of it is used.
constexpr auto enum_table(Phase) {
  return quenlor::codec::enumeration<Phase>("Phase", {{Phase::Done, "Done", "done"}, {Phase::Pending, "Pending", "pending"}})
      .with_empty_map_as_unit();
}

// Phase as an alternative of a union without a tag, which borrows its input.
struct PhaseOrText {
  // Phase is tried first. The text alternative cannot rescue an object that Phase refuses, so such
  // input fails for the whole union.
  std::variant<Phase, std::string> value;
  static constexpr auto union_table = quenlor::codec::untagged("PhaseOrText", {"Phase", "Text"});
};

using namespace quenlor::codec;
using namespace codec_cases;


// Gives a BSON read the same form as the JSON helpers, either the value written as JSON or "error:
// " and the message, so the expected texts look alike. Each failure is also checked for its BSON
// origin.
template <class T>
std::string read_bson_text(const BsonDocument& document) {
  try {
    return to_json_text(read_bson<T>(document));
  } catch (const CodecError& error) {
    EXPECT_EQ(error.origin(), ErrorOrigin::Bson);
    return "error: " + error.message();
  }
}

// A position is a non-negative integer below the number of alternatives. With two of them, 2 is of
// the right type but out of range, an invalid value; -1 and 1.0 are not accepted as positions at
// all, an invalid type.
TEST(IndexTags, AJsonIntegerNamesTheAlternativeByPosition) {
  expect_cases(read_buffered<Step>,
               {
                   {R"({"kind":"jog","pace":4})", R"({"kind":"jog","pace":4.0})"},
                   {R"({"kind":1,"pace":4})", R"({"kind":"jog","pace":4.0})"},
                   {R"({"pace":4,"kind":1})", R"({"kind":"jog","pace":4.0})"},
                   {R"({"kind":0})", R"({"kind":"walk"})"},
                   {R"([1,4.5,"x"])", R"({"kind":"jog","pace":4.5,"shoe":"x"})"},
                   {R"({"kind":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
                   {R"({"kind":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
                   {R"({"kind":1.0})", "error: invalid type: floating point `1.0`, expected variant identifier"},
                   {R"({"kind":"Jog"})", "error: unknown variant `Jog`, expected `walk` or `jog`"},
               });
  EXPECT_EQ(read_from_value<Step>(R"({"kind":1,"pace":2})"), R"({"kind":"jog","pace":2.0})");
  // A JSON value built in code may hold the position as a signed number.
  JsonValue built = JsonValue::object();
  // The value counts, not the signedness of its type: a signed 1 names "jog" just as a parsed 1
  // does.
  built["kind"] = std::int64_t{1};
  built["pace"] = 2.0;
  EXPECT_EQ(to_json_text(read_json_value<Step>(std::move(built))), R"({"kind":"jog","pace":2.0})");
}

// The value 1 would be a valid position in JSON, so the refusal is due to the format, and it must
// hold for both integer widths.
TEST(IndexTags, NoBsonIntegerIsATag) {
  for (const bool wide : {false, true}) {
    // A fresh document for each width, otherwise the second round would append a second "kind" to
    // the first. The -1 passed with each key lets libbson measure the key itself.
    BsonDocument document;
    if (wide) {
      bson_append_int64(document.get(), "kind", -1, 1);
    } else {
      bson_append_int32(document.get(), "kind", -1, 1);
    }
    bson_append_double(document.get(), "pace", -1, 4);
    EXPECT_EQ(read_bson_text<Step>(document), "error: invalid type: integer `1`, expected variant identifier");
  }
}

TEST(IndexTags, WithoutTheOptionAnIntegerIsNoTag) {
  EXPECT_EQ(read_buffered<Plain>(R"({"kind":1,"pace":4})"),
            "error: invalid type: integer `1`, expected variant identifier");
}

// Once the tag is unknown, the other members are not checked: "route":5 would fail in Walk and
// "pace":"x" in Jog, yet both are skipped. A wrongly capitalised "Walk" is therefore no error
// either, and its route is dropped without notice.
TEST(CatchAll, UnknownTagsAndPositionsReadAsItAndSkipTheRest) {
  expect_cases(read_buffered<Move>,
               {
                   {R"({"kind":"walk","route":"park"})", R"({"kind":"walk","route":"park"})"},
                   {R"({"kind":"swim","route":5,"pace":"x"})", R"({"kind":"rest"})"},
                   {R"({"kind":"rest","anything":[1,{"deep":null}]})", R"({"kind":"rest"})"},
                   {R"({"kind":"Walk","route":"park"})", R"({"kind":"rest"})"},
                   {R"({"kind":7})", R"({"kind":"rest"})"},
                   {R"({"kind":2})", R"({"kind":"rest"})"},
                   {R"(["fly",1,2,3])", R"({"kind":"rest"})"},
                   // A tag that is no name and no position still fails, and so
                   // does a missing or repeated one.
                   {R"({"kind":true})", "error: invalid type: boolean `true`, expected variant identifier"},
                   {R"({"route":"park"})", "error: missing field `kind`"},
                   {R"({"kind":"swim","kind":"walk"})", "error: duplicate field `kind`"},
                   {"[]", "error: missing field `kind`"},
                   // A known tag reads its alternative as strictly as ever.
                   {R"({"kind":"walk","route":5})", "error: invalid type: integer `5`, expected a string"},
               });
  // The unknown tag itself is not kept, so a value read from "swim" is written back as "rest".
  EXPECT_EQ(to_json_text(Move{Rest{}}), R"({"kind":"rest"})");
  EXPECT_EQ(to_json_value(Move{Rest{}}).dump(), R"({"kind":"rest"})");
  EXPECT_EQ(read_bson<Move>(to_bson(Move{Rest{}})), Move{Rest{}});
}

// Step and Move hold the same Jog; only Step declares struct variants, so only Move wraps the
// record in the variant's name.
TEST(VariantForms, StructVariantsShowTheirRecordAlone) {
  EXPECT_EQ(debug_text(Step{Jog{4.5, std::nullopt}}), "Jog { pace: 4.5, shoe: None }");
  EXPECT_EQ(debug_text(Move{Jog{4.5, std::nullopt}}), "Jog(Jog { pace: 4.5, shoe: None })");
  EXPECT_EQ(debug_text(Move{Rest{}}), "Rest(Rest)");
  // The 1 is the tag, which leaves no elements for Jog, hence length 0.
  EXPECT_EQ(read_buffered<Step>(R"([1])"), "error: invalid length 0, expected struct variant Step::Jog with 2 elements");
}

// Length failures name the wrapped record, "struct Shell", where a struct variant is named through
// its union, as in Step::Jog. Too few and too many elements have different wordings, and both
// counts leave out the tag.
TEST(VariantForms, NewtypeVariantsNameTheirRecord) {
  expect_cases(read_buffered<Action>,
               {
                   {R"({"type":"exec","command":["ls"]})", R"({"type":"exec","command":["ls"],"cwd":null})"},
                   {R"({"type":0,"command":[]})", R"({"type":"exec","command":[],"cwd":null})"},
                   {R"(["exec",["ls"],"/tmp"])", R"({"type":"exec","command":["ls"],"cwd":"/tmp"})"},
                   {R"(["exec",["ls"]])", "error: invalid length 1, expected struct Shell with 2 elements"},
                   {R"(["exec"])", "error: invalid length 0, expected struct Shell with 2 elements"},
                   {R"(["exec",["ls"],null,1])", "error: invalid length 3, expected 2 elements in sequence"},
                   {R"({"type":1})", "error: invalid value: integer `1`, expected variant index 0 <= i < 1"},
                   {R"({"type":"Exec"})", "error: unknown variant `Exec`, expected `exec`"},
               });
  EXPECT_EQ(debug_text(Action{Shell{{"ls"}, std::nullopt}}), R"(Exec(Shell { command: ["ls"], cwd: None }))");
}

// The option depends on how the input is held: the buffered reader accepts {} as the unit value,
// while a JsonValue source and a borrowed attempt accept only null. An object with members is
// refused even where {} is accepted.
TEST(EmptyMapAsUnit, HeldContentTakesAnEmptyObjectBorrowedOrJsonValueContentNull) {
  expect_cases(read_buffered<Phase>,
               {
                   {R"("done")", R"("done")"},
                   {R"({"pending":null})", R"("pending")"},
                   {R"({"pending":{}})", R"("pending")"},
                   {R"({"pending":{"a":1}})", "error: invalid type: map, expected unit"},
                   {R"({"pending":[]})", "error: invalid type: sequence, expected unit"},
                   {R"({"later":{}})", "error: unknown variant `later`, expected `done` or `pending`"},
               });
  EXPECT_EQ(read_from_value<Phase>(R"({"pending":null})"), R"("pending")");
  EXPECT_EQ(read_from_value<Phase>(R"({"pending":{}})"), "error: invalid type: map, expected unit");
  // Inside a union without a tag, the attempt only borrows the input.
  EXPECT_EQ(read_buffered<PhaseOrText>(R"({"pending":null})"), R"("pending")");
  // Phase only borrows here and refuses the empty object, and an object is no string either, so
  // both alternatives fail.
  EXPECT_EQ(read_buffered<PhaseOrText>(R"({"pending":{}})"),
            "error: data did not match any variant of untagged enum PhaseOrText");
  // From BSON the held content takes it as well.
  BsonDocument document;
  // Builds {"v":{"done":{}}}. Each nested document has to be ended before its parent is, so the
  // innermost is closed first.
  bson_t inner;
  bson_append_document_begin(document.get(), "v", -1, &inner);
  bson_t empty;
  bson_append_document_begin(&inner, "done", -1, &empty);
  bson_append_document_end(&inner, &empty);
  bson_append_document_end(document.get(), &inner);
  EXPECT_EQ(read_bson_element<Phase>(document, "v"), Phase::Done);
}

TEST(BsonElement, ReadsTheValueUnderItsKey) {
  BsonDocument document;
  append_bson(document, "v", std::vector<std::string>{"a", "b"});
  // The extra parentheses keep the comma inside the braces from being taken as a separator of
  // macro arguments.
  EXPECT_EQ(read_bson_element<std::vector<std::string>>(document, "v"), (std::vector<std::string>{"a", "b"}));
  try {
    // The document holds only "v", so the lookup itself fails, with the same wording as a missing
    // field of a record.
    read_bson_element<std::string>(document, "w");
    FAIL() << "read";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.message(), "missing field `w`");
    EXPECT_EQ(error.origin(), ErrorOrigin::Bson);
  }
}

}  // namespace union_options
