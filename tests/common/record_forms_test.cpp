// Further declarative options of the record codec: fields read but never
// written, fields a positional form must hold though an object may leave
// them out, fields left out by a test of their value, tuple structs, the
// stream-style wording, wire forms, and the tagged-union options for tag
// aliases, catch-alls without elements, unit variants (inside and outside
// the tag) and lengths that count the tag.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "read_cases.h"
#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace record_forms {

using namespace quenlor::codec;
using namespace codec_cases;

// "id" comes in from the other side and never goes back; "note" is kept
// in sequences although an object may leave it out; "tags" is left out
// while it holds no "keep" entry.
struct Note {
  std::optional<std::string> id;
  std::string text;
  std::optional<std::string> note;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> extra;

  // Gives true when "tags" is to be left out. An absent list gives false, so the field stays and
  // null_when_absent() writes it as null. A list without "keep", even an empty one, gives true:
  // nullopt becomes `"tags":null`, `["a"]` leaves no key, and `["a","keep"]` is written whole.
  static bool no_keep(const std::optional<std::vector<std::string>>& tags) {
    if (!tags) return false;
    for (const std::string& tag : *tags) {
      if (tag == "keep") return false;
    }
    return true;
  }

  // The order here is also the order of the positional form. "extra" has no null_when_absent(), so
  // its key is missing when it is empty, while an empty "note" is written as null. A list may stop
  // after "note", but must hold an element for it, if only null.
  QUENLOR_RECORD(Note,
                 QUENLOR_FIELD(id, "id").never_written(),
                 QUENLOR_FIELD(text, "text"),
                 QUENLOR_FIELD(note, "note").null_when_absent().required_in_sequence(),
                 QUENLOR_FIELD(tags, "tags").null_when_absent().skipped_when(&Note::no_keep),
                 QUENLOR_FIELD(extra, "extra"))
  bool operator==(const Note&) const = default;
};

TEST(FieldOptions, NeverWrittenRequiredInSequenceAndSkippedWhen) {
  // The length in a failed positional read is the index of the first missing field that must be
  // there, not the size of the input. For `[]` the id at index 0 may be absent but the text at
  // index 1 may not, hence "invalid length 1". `[null,"t"]` stops at the note, index 2.
  expect_cases(read_buffered<Note>,
               {
                   {R"({"id":"x","text":"t"})", R"({"text":"t","note":null,"tags":null})"},
                   {R"({"text":"t","tags":[]})", R"({"text":"t","note":null})"},
                   {R"({"text":"t","tags":["a"]})", R"({"text":"t","note":null})"},
                   {R"({"text":"t","tags":["a","keep"]})", R"({"text":"t","note":null,"tags":["a","keep"]})"},
                   {R"({"text":"t","id":"a","id":"b"})", "error: duplicate field `id`"},
                   {R"({"text":"t","id":5})", "error: invalid type: integer `5`, expected a string"},
                   // The id may be left off the end of a sequence, the note may not.
                   {R"([null,"t"])", "error: invalid length 2, expected struct Note with 5 elements"},
                   {R"([null,"t",null])", R"({"text":"t","note":null,"tags":null})"},
                   {R"(["i","t","n",["keep"],"e"])", R"({"text":"t","note":"n","tags":["keep"],"extra":"e"})"},
                   {"[]", "error: invalid length 1, expected struct Note with 5 elements"},
               });
  Note note;
  note.id = "kept in memory";
  note.text = "t";
  EXPECT_EQ(debug_text(note), R"(Note { id: Some("kept in memory"), text: "t", note: None, tags: None, extra: None })");
  // The three writers agree.
  note.tags = std::vector<std::string>{};
  EXPECT_EQ(to_json_text(to_json_value(note)), R"({"text":"t","note":null})");
  // Read back as a JsonValue and not as a Note, so that a key which should have been left out
  // would show in the text.
  EXPECT_EQ(to_json_text(read_bson<JsonValue>(to_bson(note))), R"({"text":"t","note":null})");
}

struct Version {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
  // Turns the record into a bare list of its values. The field names do not appear on the wire,
  // and an object with those names is refused.
  static constexpr bool tuple_struct = true;
  QUENLOR_RECORD(Version, QUENLOR_FIELD(major, "major"), QUENLOR_FIELD(minor, "minor"), QUENLOR_FIELD(patch, "patch"))
  bool operator==(const Version&) const = default;
};

struct StreamVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  static constexpr bool tuple_struct = true;
  // Changes the wording for surplus elements: `[1,2,3]` gives "trailing characters" here, where
  // Version reports an invalid length. Too few elements are worded alike in both.
  static constexpr bool stream_style = true;
  QUENLOR_RECORD(StreamVersion, QUENLOR_FIELD(major, "major"), QUENLOR_FIELD(minor, "minor"))
};

struct StreamEntry {
  std::string slug;
  std::optional<std::string> note;
  static constexpr bool stream_style = true;
  // A list needs two elements even though the note is optional: `["s"]` fails, `["s",null]` reads.
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(StreamEntry, QUENLOR_FIELD(slug, "slug"), QUENLOR_FIELD(note, "note").null_when_absent())
};

enum class Shade { Light, Dark };
constexpr auto enum_table(Shade) {
  // The last text of each entry is the one on the wire. It is matched by exact case, so "dark" is
  // read and "Dark" is an unknown variant.
  return enumeration<Shade>("Shade", {{Shade::Light, "Light", "light"}, {Shade::Dark, "Dark", "dark"}})
      .with_stream_style();
}

TEST(TupleStruct, IsAnArrayOfAllItsFields) {
  // A tuple struct takes exactly as many elements as it has fields. 2147483648 is 2^31, one more
  // than an int32 can hold, and is refused, not wrapped.
  expect_cases(read_buffered<Version>,
               {
                   {"[0,60,1]", "[0,60,1]"},
                   {"[0,60]", "error: invalid length 2, expected tuple struct Version with 3 elements"},
                   {"[]", "error: invalid length 0, expected tuple struct Version with 3 elements"},
                   {"[0,60,1,2]", "error: invalid length 4, expected 3 elements in sequence"},
                   {R"({"major":0,"minor":1,"patch":2})", "error: invalid type: map, expected tuple struct Version"},
                   {R"("0.60.1")", "error: invalid type: string \"0.60.1\", expected tuple struct Version"},
                   {"[0,2147483648,0]", "error: invalid value: integer `2147483648`, expected i32"},
               });
  EXPECT_EQ(to_json_text(to_json_value(Version{0, 62, 0})), "[0,62,0]");
  EXPECT_EQ(debug_text(Version{0, 62, 0}), "Version(0, 62, 0)");
}

TEST(StreamStyle, SurplusElementsAndOddEnumerationValues) {
  expect_cases(read_buffered<StreamVersion>,
               {
                   {"[1,2,3]", "error: trailing characters"},
                   {"[1]", "error: invalid length 1, expected tuple struct StreamVersion with 2 elements"},
               });
  expect_cases(read_buffered<StreamEntry>,
               {
                   {R"(["s",null])", R"({"slug":"s","note":null})"},
                   {R"(["s"])", "error: invalid length 1, expected struct StreamEntry with 2 elements"},
                   {R"(["s",null,1])", "error: trailing characters"},
               });
  // A value may come as its text or as an object with that one key over null. An object with no
  // key or with two is refused as a whole, while `{"dark":1}` gets as far as the content and fails
  // there.
  expect_cases(read_buffered<Shade>,
               {
                   {R"("dark")", R"("dark")"},
                   {R"({"dark":null})", R"("dark")"},
                   {R"("Dark")", "error: unknown variant `Dark`, expected `light` or `dark`"},
                   {"1", "error: expected value"},
                   {"null", "error: expected value"},
                   {"{}", "error: expected value"},
                   {R"({"dark":null,"light":null})", "error: expected value"},
                   {R"({"dark":1})", "error: invalid type: integer `1`, expected unit"},
               });
}

// A payload that travels as a string or a list, and an id that travels as
// its text.
struct Wire {
  std::variant<std::string, std::vector<std::int64_t>> value;
  // With no tag, the JSON shape picks the alternative: a string or a list. The name "WireSerde"
  // appears in the message when neither fits, so renaming it changes the error text.
  static constexpr auto union_table = untagged("WireSerde", {"Text", "Numbers"});
};

// Read and written through Wire, so `{"text":"x"}` is refused although it looks like this record.
// The field list below still serves the debug text.
struct Payload {
  std::string text;
  std::optional<std::vector<std::int64_t>> numbers;

  using wire_type = Wire;
  // The numbers win when both members are set, and the text is then not sent. from_wire() makes it
  // anew, so a text other than the JSON form of the numbers does not survive a round trip.
  Wire to_wire() const {
    if (numbers) return Wire{*numbers};
    return Wire{text};
  }
  static Payload from_wire(Wire&& wire) {
    if (auto* text = std::get_if<std::string>(&wire.value)) return Payload{std::move(*text), std::nullopt};
    auto& numbers = std::get<std::vector<std::int64_t>>(wire.value);
    // The elements of a braced list are evaluated left to right, so the text is made before the
    // vector is moved away; the other order would format a moved-from vector. `[3, 4]` becomes the
    // text "[3,4]" and the numbers 3 and 4.
    return Payload{to_json_text(numbers), std::move(numbers)};
  }

  QUENLOR_RECORD(Payload, QUENLOR_FIELD(text, "text"), QUENLOR_FIELD(numbers, "numbers"))
  bool operator==(const Payload&) const = default;
};

// Has a wire form but no field list, so the debug text shows the wire string too: `"C3"` for 3.
class Code {
 public:
  Code() = default;
  explicit Code(int n) : n_(n) {}
  using wire_type = std::string;
  std::string to_wire() const { return "C" + std::to_string(n_); }
  static Code from_wire(std::string&& text) {
    // The size is tested first, so text[0] is read only when there are at least two characters.
    // The exception is a plain standard one; the codec passes it on as a CodecError with the same
    // message.
    if (text.size() < 2 || text[0] != 'C') throw std::invalid_argument("a code is C followed by digits, got " + text);
    return Code(std::stoi(text.substr(1)));
  }
  bool operator==(const Code&) const = default;

 private:
  int n_ = 0;
};

struct Holder {
  Payload payload;
  Code code;
  QUENLOR_RECORD(Holder, QUENLOR_FIELD(payload, "payload"), QUENLOR_FIELD(code, "code"))
};

TEST(WireForm, ReadsAndWritesThroughTheOtherValue) {
  expect_cases(read_buffered<Holder>,
               {
                   {R"({"payload":"done","code":"C7"})", R"({"payload":"done","code":"C7"})"},
                   {R"({"payload":[1,2],"code":"C7"})", R"({"payload":[1,2],"code":"C7"})"},
                   {R"({"payload":{"text":"x"},"code":"C7"})",
                    "error: data did not match any variant of untagged enum WireSerde"},
                   {R"({"payload":"p","code":"D7"})", "error: a code is C followed by digits, got D7"},
                   {R"({"payload":"p","code":7})", "error: invalid type: integer `7`, expected a string"},
               });
  const Payload numbers = read_content<Payload>(parse_json_text("[3, 4]"), ContentSource::Json);
  EXPECT_EQ(numbers.text, "[3,4]");
  EXPECT_EQ(debug_text(numbers), R"(Payload { text: "[3,4]", numbers: Some([3, 4]) })");
  EXPECT_EQ(debug_text(Code(3)), R"("C3")");
  // From BSON the reader's origin is kept.
  BsonDocument document;
  // "X" is one character long and fails the size test in from_wire(), which knows nothing of BSON.
  // The origin has to come from the reader.
  append_bson(document, "v", std::string("X"));
  try {
    read_bson_element<Code>(document, "v");
    FAIL() << "read";
  } catch (const CodecError& error) {
    EXPECT_EQ(error.origin(), ErrorOrigin::Bson);
    EXPECT_EQ(error.message(), "a code is C followed by digits, got X");
  }
}

// Unions without a tag pass over alternatives that plainly cannot read a
// value; a wire form and a tuple struct are judged by their own shapes.
struct EitherPayload {
  std::variant<Payload, double> value;
  // `"done"` and `[1,2]` go to Payload because its Wire takes a string or a list, while `2.5` fits
  // neither and goes on to the double. Judged by its own fields, Payload would look like an object
  // and both would be missed.
  static constexpr auto union_table = untagged("EitherPayload", {"Payload", "Number"});
};
struct EitherVersion {
  std::variant<Version, std::string> value;
  // `[1,2]` is too short for Version and is no text. The union then gives its general message,
  // without the length error.
  static constexpr auto union_table = untagged("EitherVersion", {"Version", "Text"});
};

TEST(WireForm, UnionsWithoutATagTryItByItsWireShape) {
  expect_cases(read_buffered<EitherPayload>,
               {
                   {R"("done")", R"("done")"},
                   {"[1,2]", "[1,2]"},
                   {"2.5", "2.5"},
                   {"{}", "error: data did not match any variant of untagged enum EitherPayload"},
               });
  expect_cases(read_buffered<EitherVersion>,
               {
                   {"[1,2,3]", "[1,2,3]"},
                   {R"("1.2.3")", R"("1.2.3")"},
                   {"[1,2]", "error: data did not match any variant of untagged enum EitherVersion"},
               });
}

struct Said {
  std::string text;
  QUENLOR_RECORD(Said, QUENLOR_FIELD(text, "text"))
};
struct Summary {
  std::string body;
  QUENLOR_RECORD(Summary, QUENLOR_FIELD(body, "body"))
};
// Has no fields, so an unknown item keeps neither its tag nor its members:
// `{"type":"Digest","body":"b"}` is written again as `{"type":"unknown"}`.
struct Unknown {
  QUENLOR_RECORD(Unknown)
};

// "digest" is a second name of "summary"; unknown tags read as Unknown,
// whose positional form is its tag alone.
struct Item {
  std::variant<Said, Summary, Unknown> value;
  // Tag names pair with the alternatives by position. The alias counts for reading only, and
  // "digest" is written again as "summary". The struct variant option shows in error texts such as
  // "struct variant Item::Said".
  static constexpr auto union_table = internally_tagged("Item", "type", {"said", "summary", "unknown"})
                                          .with_catch_all("unknown")
                                          .catch_all_holds_no_elements()
                                          .tag_alias("digest", "summary")
                                          .with_struct_variants();
};

TEST(InternallyTaggedOptions, TagAliasesAndACatchAllWithoutElements) {
  // In a list the tag comes first and is not counted, so `["other",1,2]` has length 2. The
  // catch-all takes unknown strings only; a number or null as the tag is still an error.
  expect_cases(read_buffered<Item>,
               {
                   {R"({"type":"digest","body":"b"})", R"({"type":"summary","body":"b"})"},
                   {R"({"body":"b","type":"summary"})", R"({"type":"summary","body":"b"})"},
                   {R"({"type":"Digest","body":"b"})", R"({"type":"unknown"})"},
                   {R"({"type":"unknown","x":[1]})", R"({"type":"unknown"})"},
                   {R"(["digest","b"])", R"({"type":"summary","body":"b"})"},
                   {R"(["unknown"])", R"({"type":"unknown"})"},
                   {R"(["other",1,2])", "error: invalid length 2, expected 0 elements in sequence"},
                   {R"(["said"])", "error: invalid length 0, expected struct variant Item::Said with 1 element"},
                   {R"({"type":1})", "error: invalid type: integer `1`, expected variant identifier"},
                   {R"({"type":null})", "error: invalid type: null, expected variant identifier"},
               });
}

struct Open {
  QUENLOR_RECORD(Open)
};
struct Guarded {
  // Stands in when the level is missing and is then written out, so `["guarded"]` comes back with
  // "level":"low".
  std::string level = "low";
  QUENLOR_RECORD(Guarded, QUENLOR_FIELD(level, "level").with_default())
};
struct Fenced {
  std::vector<std::string> roots;
  bool network = false;
  // Both fields may be missing on reading. On writing they differ: empty roots leave no key, while
  // a false network is written.
  QUENLOR_RECORD(Fenced, QUENLOR_FIELD(roots, "roots").omitted_when_empty(), QUENLOR_FIELD(network, "network").with_default())
};

// Positions name policies in JSON; lengths count the tag.
struct Policy {
  std::variant<Open, Guarded, Fenced> value;
  // Numeric tags follow the order of these names: `{"type":2}` is "fenced" and 3 is out of range.
  // Inserting a name would shift the numbers after it. "open" as a unit variant accepts and drops
  // whatever comes with it.
  static constexpr auto union_table = internally_tagged("Policy", "type", {"open", "guarded", "fenced"})
                                          .with_index_tags()
                                          .with_struct_variants()
                                          .unit_variant("open")
                                          .with_lengths_counting_the_tag();
};

TEST(InternallyTaggedOptions, UnitVariantsPassOverWhatTheyHoldAndLengthsCountTheTag) {
  // The tag counts in the length found but not in the number expected: `["guarded","high",1]` is
  // reported as length 3 with 1 element expected.
  expect_cases(read_buffered<Policy>,
               {
                   {R"({"type":"open","roots":["/a"]})", R"({"type":"open"})"},
                   {R"(["open",1,2,3])", R"({"type":"open"})"},
                   {R"(["guarded"])", R"({"type":"guarded","level":"low"})"},
                   {R"(["guarded","high"])", R"({"type":"guarded","level":"high"})"},
                   {R"(["guarded","high",1])", "error: invalid length 3, expected 1 element in sequence"},
                   {R"(["fenced",[],true,1])", "error: invalid length 4, expected 2 elements in sequence"},
                   {R"({"type":2})", R"({"type":"fenced","network":false})"},
                   {R"({"type":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
               });
  // The text is the type's name here, not the tag "open"; the externally tagged Origin below shows
  // its tag.
  EXPECT_EQ(debug_text(Policy{Open{}}), "Open");
}

struct Review {
  QUENLOR_RECORD(Review)
};
struct Lost {
  QUENLOR_RECORD(Lost)
};
// "review" and "lost" carry nothing; "other" carries a text; unknown names
// read as "lost".
struct Origin {
  std::variant<Review, std::string, Lost> value;
  // "other" pairs with the std::string by position. The catch-all is written as the bare text
  // "lost", so the unknown name is not kept.
  static constexpr auto union_table = externally_tagged("Origin", {"review", "other", "lost"})
                                          .unit_variant("review")
                                          .with_catch_all("lost");
};
struct Strict {
  std::variant<Review, std::string> value;
  static constexpr auto union_table = externally_tagged("Strict", {"review", "other"}).unit_variant("review");
};

TEST(ExternallyTaggedOptions, UnitVariantsAndACatchAll) {
  // A unit variant may come as its name alone or as the single key over null or, in this buffered
  // read, an empty object. "other" needs the object form because it has content. An unknown name
  // becomes "lost", but a list under it is still refused.
  expect_cases(read_buffered<Origin>,
               {
                   {R"("review")", R"("review")"},
                   {R"({"review":null})", R"("review")"},
                   {R"({"review":{}})", R"("review")"},
                   {R"({"review":1})", "error: invalid type: integer `1`, expected unit"},
                   {R"({"other":"x"})", R"({"other":"x"})"},
                   {R"("other")", "error: invalid type: unit variant, expected newtype variant"},
                   {R"({"other":1})", "error: invalid type: integer `1`, expected a string"},
                   {R"("Review")", R"("lost")"},
                   {R"({"elsewhere":null})", R"("lost")"},
                   {R"({"elsewhere":[1]})", "error: invalid type: sequence, expected unit"},
                   {R"({"review":null,"other":"x"})", "error: invalid value: map, expected map with a single key"},
                   {"{}", "error: invalid value: map, expected map with a single key"},
                   {"3", "error: invalid type: integer `3`, expected string or map"},
               });
  expect_cases(read_buffered<Strict>,
               {
                   {R"("Review")", "error: unknown variant `Review`, expected `review` or `other`"},
                   {R"({"x":null})", "error: unknown variant `x`, expected `review` or `other`"},
               });
  // Straight from a JSON value only null is a unit.
  expect_cases(read_from_value<Origin>, {{R"({"review":{}})", "error: invalid type: map, expected unit"}});
  EXPECT_EQ(debug_text(Origin{std::string("x")}), R"(other("x"))");
  EXPECT_EQ(debug_text(Origin{Review{}}), "review");
  EXPECT_EQ(to_json_text(to_json_value(Origin{Lost{}})), R"("lost")");
}

}  // namespace record_forms
