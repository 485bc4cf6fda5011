// Field kinds and options beyond the plain ones: flattened members, paths,
// JSON values held without the JSON header, and the cut diagnostic text.

#include <gtest/gtest.h>

#include <bson/bson.h>

#include <filesystem>
#include <string>

#include "read_cases.h"
#include "common/codec/bson_codec.h"
#include "common/codec/json_data.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/path_codec.h"
#include "common/codec/record.h"

namespace field_kinds {

struct Place {
  std::optional<std::string> label;
  std::string uri;
  QUENLOR_RECORD(Place, QUENLOR_FIELD(label, "label"), QUENLOR_FIELD(uri, "uri"))
  bool operator==(const Place&) const = default;
};

// {"server": ..., <the place's members>, "seen": ...}
struct PlaceWithServer {
  std::string server;
  Place place;
  std::optional<bool> seen;
  // The entry's position in this list sets where the place's keys are written, so moving it would
  // change the output.
  QUENLOR_RECORD(PlaceWithServer, QUENLOR_FIELD(server, "server"), QUENLOR_FLATTEN(place), QUENLOR_FIELD(seen, "seen"))
  bool operator==(const PlaceWithServer&) const = default;
};

struct Ping {
  QUENLOR_RECORD(Ping)
};
struct Note {
  std::string text;
  QUENLOR_RECORD(Note, QUENLOR_FIELD(text, "text"))
};
struct Event {
  std::variant<Ping, Note> value;
  // Tag names pair with the alternatives by position: "ping" is Ping and "note" is Note.
  // Reordering one list means reordering the other.
  static constexpr auto union_table = quenlor::codec::internally_tagged("Event", "type", {"ping", "note"});
};

// A union flattened beside a time stamp.
struct Line {
  std::string at;
  Event event;
  QUENLOR_RECORD(Line, QUENLOR_FIELD(at, "at"), QUENLOR_FLATTEN(event))
};

struct File {
  std::filesystem::path path;
  // A null in the input reads as no value, not as a JsonData holding null, so
  // `{"path":"p","extra":null}` is written back without the key.
  std::optional<quenlor::codec::JsonData> extra;
  QUENLOR_RECORD(File, QUENLOR_FIELD(path, "path"), QUENLOR_FIELD(extra, "extra"))
  bool operator==(const File&) const = default;
};

// Same name and fields as capped::Blob, so a difference between the two debug texts comes from the
// limit alone.
struct Blob {
  std::string data;
  std::vector<std::string> parts;
  std::optional<quenlor::codec::JsonData> extra;
  QUENLOR_RECORD(Blob, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(parts, "parts"), QUENLOR_FIELD(extra, "extra"))
};

}  // namespace field_kinds

// Only the types of this namespace have a capped diagnostic text.
namespace capped {
// The 64 counts the bytes before the ellipsis. Its three UTF-8 bytes come on top, so a cut ASCII
// text has 67. The brackets of a list of such records fall under the limit as well.
QUENLOR_DEBUG_TEXT_LIMIT(64)
struct Blob {
  std::string data;
  std::vector<std::string> parts;
  std::optional<quenlor::codec::JsonData> extra;
  QUENLOR_RECORD(Blob, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(parts, "parts"), QUENLOR_FIELD(extra, "extra"))
};
}  // namespace capped

namespace field_kinds {

using namespace quenlor::codec;
using namespace codec_cases;

TEST(Flatten, MembersStandInTheHoldersObject) {
  const PlaceWithServer full{"s", Place{"l", "u"}, true};
  EXPECT_EQ(to_json_text(full), R"({"server":"s","label":"l","uri":"u","seen":true})");
  EXPECT_EQ(to_json_value(full).dump(), R"({"server":"s","label":"l","uri":"u","seen":true})");
  const PlaceWithServer bare{"s", Place{std::nullopt, "u"}, std::nullopt};
  EXPECT_EQ(to_json_text(bare), R"({"server":"s","uri":"u"})");
  EXPECT_EQ(read_bson<PlaceWithServer>(to_bson(full)), full);
  // Debug text follows the C++ members and not the wire: the flattened Place stays nested, and
  // empty optionals are shown as None.
  EXPECT_EQ(debug_text(bare), R"(PlaceWithServer { server: "s", place: Place { label: None, uri: "u" }, seen: None })");
}

TEST(Flatten, ReadsTheMembersTheHolderHasNoKeyFor) {
  // Keys may come in any order and are written again in field order. The unknown "x" is passed
  // over, but a repeated key of the flattened Place is an error. This holder has no positional
  // form, so a list is refused before its elements matter.
  expect_cases(read_buffered<PlaceWithServer>,
               {
                   {R"({"uri":"u","server":"s"})", R"({"server":"s","uri":"u"})"},
                   {R"({"seen":false,"label":"l","server":"s","uri":"u","x":[1]})",
                    R"({"server":"s","label":"l","uri":"u","seen":false})"},
                   {R"({"server":"s"})", "error: missing field `uri`"},
                   {R"({"uri":"u"})", "error: missing field `server`"},
                   {R"({"server":"s","uri":"u","uri":"v"})", "error: duplicate field `uri`"},
                   {R"({"server":"s","uri":5})", "error: invalid type: integer `5`, expected a string"},
                   {R"(["s",null])", "error: invalid type: sequence, expected struct PlaceWithServer"},
               });
  // The tag and the members of the chosen alternative may stand on either side of "at". Ping has
  // no fields, so "extra" is dropped.
  expect_cases(read_buffered<Line>,
               {
                   {R"({"type":"note","at":"t1","text":"x"})", R"({"at":"t1","type":"note","text":"x"})"},
                   {R"({"at":"t1","type":"ping","extra":1})", R"({"at":"t1","type":"ping"})"},
                   {R"({"at":"t1"})", "error: missing field `type`"},
               });
}

TEST(PathKind, ATextOnTheWireThatMustBeUtf8ToBeWritten) {
  const File file{"/tmp/a b/é.txt", std::nullopt};
  EXPECT_EQ(to_json_text(file), R"({"path":"/tmp/a b/é.txt"})");
  EXPECT_EQ(read_bson<File>(to_bson(file)), file);
  EXPECT_EQ(debug_text(file), R"(File { path: "/tmp/a b/é.txt", extra: None })");
  EXPECT_EQ(read_buffered<File>(R"({"path":5})"), "error: invalid type: integer `5`, expected path string");

  // The byte 0xFF occurs in no valid UTF-8 text, yet a POSIX path can hold it, so the failure
  // comes only on writing.
  const File bad{std::filesystem::path(std::string("/tmp/\xff.png")), std::nullopt};
  // Each pass tries one writer. ADD_FAILURE is reached only if that writer did not throw, and it
  // lets the loop go on to the remaining forms. The message is shared; the origin tells BSON from
  // the two JSON forms.
  for (int form = 0; form < 3; ++form) {
    try {
      if (form == 0) to_json_text(bad);
      if (form == 1) to_json_value(bad);
      if (form == 2) to_bson(bad);
      ADD_FAILURE() << "written in form " << form;
    } catch (const CodecError& error) {
      EXPECT_EQ(error.message(), "path contains invalid UTF-8 characters");
      EXPECT_EQ(error.origin(), form == 2 ? ErrorOrigin::Bson : ErrorOrigin::Json);
    }
  }
}

TEST(JsonDataKind, AJsonValueHeldByValue) {
  // "z" stands before "a" here and in the expected texts, so storage that sorts its keys would
  // fail.
  File file{"p", JsonData::parse(R"({"z":[1,-2,2.5],"a":null})")};
  EXPECT_EQ(to_json_text(file), R"({"path":"p","extra":{"z":[1,-2,2.5],"a":null}})");
  EXPECT_EQ(read_bson<File>(to_bson(file)), file);
  EXPECT_EQ(read_buffered<File>(R"({"path":"p","extra":null})"), R"({"path":"p"})");
  // Copies are deep.
  File copy = file;
  // The assignment goes through value() into the JSON held by `copy`. If that were shared with
  // `file`, the next check would see the 0.
  copy.extra->value()["z"] = 0;
  EXPECT_EQ(file.extra->text(), R"({"z":[1,-2,2.5],"a":null})");
  EXPECT_NE(copy, file);
  const JsonData empty;
  EXPECT_TRUE(empty.is_null());
  EXPECT_EQ(empty.text(), "null");
  // value() on an rvalue optional gives an rvalue, so the JsonData is moved out. `copy.extra`
  // still counts as engaged afterwards, but its content must not be relied on.
  JsonData moved = std::move(copy.extra).value();
  EXPECT_EQ(moved.text(), R"({"z":0,"a":null})");
}

TEST(DebugTextLimit, CutAtTheLimitWithAnEllipsis) {
  capped::Blob blob;
  blob.data = std::string(1000, 'x');
  const std::string text = debug_text(blob);
  // `Blob { data: "` takes 14 bytes, which leaves 64 - 14 = 50 for the x's. The closing quote and
  // the later fields are gone.
  EXPECT_EQ(text, "Blob { data: \"" + std::string(64 - 14, 'x') + "\xe2\x80\xa6");
  // Under the limit nothing is cut.
  capped::Blob small;
  small.data = "d";
  EXPECT_EQ(debug_text(small), R"(Blob { data: "d", parts: [], extra: None })");
  // A character is never split: the cut backs up to its first byte.
  capped::Blob accents;
  for (int i = 0; i < 100; ++i) accents.data += "\xc3\xa9";
  const std::string cut = debug_text(accents);
  EXPECT_TRUE(is_valid_utf8(cut));
  // An upper bound, since a cut that backs up keeps fewer than 64 bytes.
  EXPECT_LE(cut.size(), 64u + 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xe2\x80\xa6");
  // Many small items and a large JSON value stop at the limit too.
  capped::Blob many;
  many.parts.assign(100000, "p");
  many.extra = JsonData::parse("[" + std::string(200, '1') + "]");
  // `Blob { data: "", parts: [` takes 25 bytes and each `"p", ` five more, so the limit is reached
  // within the first few items.
  EXPECT_EQ(debug_text(many).size(), 64u + 3u);
  // Lists of capped records are capped; other namespaces' records are not.
  EXPECT_EQ(debug_text(std::vector<capped::Blob>{blob}).size(), 64u + 3u);
  Blob plain;
  plain.data = std::string(1000, 'x');
  EXPECT_EQ(debug_text(plain), "Blob { data: \"" + plain.data + "\", parts: [], extra: None }");
  // Line breaks and indentation of the pretty form count towards the 64 too.
  EXPECT_EQ(debug_text(many, DebugStyle::Pretty).size(), 64u + 3u);
}

}  // namespace field_kinds
