// User input parts, their interface annotations and the queued list text.
#include <gtest/gtest.h>

#include "ordano/records/user_input.h"
#include "record_rows.h"

namespace {

using ordano::ContentMetadata;
using ordano::UriAnnotation;
using ordano::UserInput;
using record_rows::check_rows;
using record_rows::kSame;

// Has no mimeType because an absent one is left out on writing, so this is also the expected
// output for a null mimeType.
constexpr const char* kAnnotation = R"({"uri":"u","displayName":"d","uriType":"file","startOffset":0,"endOffset":4})";

// Keys are matched in their camelCase spelling. display_name counts as an unknown key and is
// ignored, so alone it leaves displayName missing, and beside the right key its value "x" has no
// effect.
TEST(UriAnnotation, ReadsAndWritesByTheRules) {
  // Offsets are u64 and are not compared with each other: a start of 9 with an end of 4 is read
  // and written unchanged. -1 and 1.0 are refused, while 9223372036854775808 fits u64 but has no
  // BSON form, hence the nullptr. In the array form the optional sixth value may be left off, but
  // four values fail because endOffset is required.
  check_rows<UriAnnotation>({
      {R"({"endOffset":4,"startOffset":0,"uriType":"file","displayName":"d","uri":"u"})", kAnnotation},
      {R"({"uri":"u","displayName":"d","uriType":"file","startOffset":0,"endOffset":4,"mimeType":null})", kAnnotation},
      {R"({"uri":"u","displayName":"d","uriType":"file","startOffset":0,"endOffset":4,"mimeType":"text/x"})",
       R"({"uri":"u","displayName":"d","uriType":"file","startOffset":0,"endOffset":4,"mimeType":"text/x"})"},
      {R"({"uri":"u","display_name":"d","uriType":"file","startOffset":0,"endOffset":4})", "error: missing field `displayName`"},
      {R"({"uri":"u","display_name":"x","displayName":"d","uriType":"file","startOffset":0,"endOffset":4})", kAnnotation},
      {R"({"uri":"u","displayName":"d","startOffset":0})", "error: missing field `uriType`"},
      {R"({"uri":"u","displayName":"d","uriType":"file","startOffset":9,"endOffset":4})",
       R"({"uri":"u","displayName":"d","uriType":"file","startOffset":9,"endOffset":4})"},
      {R"({"uri":"u","displayName":"d","uriType":"f","startOffset":9223372036854775808,"endOffset":4})",
       R"({"uri":"u","displayName":"d","uriType":"f","startOffset":9223372036854775808,"endOffset":4})", kSame, nullptr},
      {R"({"uri":"u","displayName":"d","uriType":"f","startOffset":-1,"endOffset":4})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"uri":"u","displayName":"d","uriType":"f","startOffset":1.0,"endOffset":4})",
       "error: invalid type: floating point `1.0`, expected u64"},
      {R"({"uri":null,"displayName":"d","uriType":"f","startOffset":0,"endOffset":4})",
       "error: invalid type: null, expected a string", kSame, "error: invalid type: unit value, expected a string"},
      {R"({"uri":"u","uri":"v","displayName":"d","uriType":"f","startOffset":0,"endOffset":4})",
       "error: duplicate field `uri`", nullptr, nullptr},
      {R"(["u","d","file",0,4])", kAnnotation},
      {R"(["u","d","file",0])", "error: invalid length 4, expected struct UriAnnotation with 6 elements"},
      {R"(["u","d","file",0,4,null,1])", "error: invalid length 7, expected 6 elements in sequence",
       "error: invalid length 7, expected fewer elements in array"},
      {R"("u")", "error: invalid type: string \"u\", expected struct UriAnnotation"},
  });
}

TEST(UriAnnotation, AnOffsetAboveTheSignedRangeFailsOnlyTheBsonWrite) {
  // One above the largest signed 64-bit value, 9223372036854775807. The u suffix is needed because
  // the decimal literal fits no standard signed type.
  const UriAnnotation annotation{"u", "d", "f", 9223372036854775808u, 4, std::nullopt};
  // The write fails with a message instead of storing a wrapped negative offset.
  EXPECT_EQ(record_rows::bson_write_failure(annotation),
            "integer `9223372036854775808` is out of range for a BSON 64-bit integer");
}

// Absent members are left out on writing, unlike the usage records, which write null. An empty
// annotation list is not the same as an absent one and is kept as [].
TEST(ContentMetadata, ReadsAndWritesByTheRules) {
  // Two annotations in one list, to show that elements keep their place and are not merged when
  // equal.
  const std::string two = std::string(R"({"uriAnnotations":[)") + kAnnotation + "," + kAnnotation + "]}";
  // Every member is optional, so even [] is a complete record, and [null,3,"c"] fills the members
  // by position. Members are written in a fixed order whatever the input order was. An annotation
  // inside the list is still held to its own rules, so one without uri fails the whole record. The
  // temporary string behind the c_str() row lives until this statement ends; a pointer kept longer
  // would dangle.
  check_rows<ContentMetadata>({
      {R"({"clientMessageId":"c"})", R"({"clientMessageId":"c"})"},
      {"{}", "{}"},
      {R"({"uriAnnotations":[]})", R"({"uriAnnotations":[]})"},
      {R"({"uriAnnotations":null,"rawPromptLength":null,"clientMessageId":null})", "{}"},
      {R"({"clientMessageId":"c","rawPromptLength":12,"uriAnnotations":[]})",
       R"({"uriAnnotations":[],"rawPromptLength":12,"clientMessageId":"c"})"},
      {two.c_str(), two.c_str()},
      {(std::string(R"({"uriAnnotations":[)") + kAnnotation + R"(,{"displayName":"d"}]})").c_str(),
       "error: missing field `uri`"},
      {R"({"uriAnnotations":"x"})", "error: invalid type: string \"x\", expected a sequence"},
      {R"({"uriAnnotations":[],"uriAnnotations":[]})", "error: duplicate field `uriAnnotations`", nullptr, nullptr},
      {R"({"raw_prompt_length":3,"ClientMessageId":"c"})", "{}"},
      {R"([null,3,"c"])", R"({"rawPromptLength":3,"clientMessageId":"c"})"},
      {"[]", "{}"},
      {"[null,null,null,null]", "error: invalid length 4, expected 3 elements in sequence",
       "error: invalid length 4, expected fewer elements in array"},
      {"7", "error: invalid type: integer `7`, expected struct ContentMetadata"},
  });
}

// Tags are exact snake_case names, so `Text`, `TEXT` and `LocalImage` are unknown variants. In
// JSON a position works as well: 1 is image, and 4 is past the end of the four variants. BSON
// refuses both numbers.
TEST(UserInput, ReadsAndWritesByTheRules) {
  // Unknown keys are dropped, and a null metadata is left out on writing. In the array form the
  // tag is not counted: ["text"] has length 0 and fails for want of text, ["text","hi"] is enough
  // because metadata is optional, and ["skill","s"] has length 1 where 2 are needed. Errors inside
  // nested metadata surface unchanged, as the missing displayName shows. A wrong type for a path
  // is worded "expected path string", not "expected a string".
  check_rows<UserInput>({
      {R"({"type":"text","text":"hi"})", R"({"type":"text","text":"hi"})"},
      {R"({"type":"text","text":"hi","metadata":null})", R"({"type":"text","text":"hi"})"},
      {R"({"text":"hi","metadata":{"clientMessageId":"m1"},"type":"text"})",
       R"({"type":"text","text":"hi","metadata":{"clientMessageId":"m1"}})"},
      {R"({"type":"text","text":"hi","extra":{"a":1}})", R"({"type":"text","text":"hi"})"},
      {R"({"type":"image","image_url":"data:image/png;base64,AA"})", R"({"type":"image","image_url":"data:image/png;base64,AA"})"},
      {R"({"path":"/tmp/a.png","type":"local_image"})", R"({"type":"local_image","path":"/tmp/a.png"})"},
      {R"({"type":"skill","path":"/s/SKILL.md","name":"s"})", R"({"type":"skill","name":"s","path":"/s/SKILL.md"})"},
      {R"({"type":"Text","text":"hi"})", "error: unknown variant `Text`, expected one of `text`, `image`, `local_image`, `skill`"},
      {R"({"type":"LocalImage","path":"p"})",
       "error: unknown variant `LocalImage`, expected one of `text`, `image`, `local_image`, `skill`"},
      {R"({"type":"TEXT","text":"hi"})", "error: unknown variant `TEXT`, expected one of `text`, `image`, `local_image`, `skill`"},
      {R"({"type":1,"image_url":"u"})", R"({"type":"image","image_url":"u"})", kSame,
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"type":4})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4", kSame,
       "error: invalid type: integer `4`, expected variant identifier"},
      {R"({"type":false})", "error: invalid type: boolean `false`, expected variant identifier"},
      {R"({"text":"hi"})", "error: missing field `type`"},
      {R"({"type":"text","type":"text","text":"hi"})", "error: duplicate field `type`", nullptr, nullptr},
      {R"({"type":"text","text":"a","text":"b"})", "error: duplicate field `text`", nullptr, nullptr},
      {R"({"type":"image"})", "error: missing field `image_url`"},
      {R"({"type":"local_image"})", "error: missing field `path`"},
      {R"({"type":"skill","path":"p"})", "error: missing field `name`"},
      {R"({"type":"skill","name":"s"})", "error: missing field `path`"},
      {R"({"type":"text","text":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"type":"local_image","path":5})", "error: invalid type: integer `5`, expected path string"},
      {R"({"type":"text","text":"hi","metadata":{"uriAnnotations":[{"uri":"u","uriType":"f","startOffset":0,"endOffset":1}]}})",
       "error: missing field `displayName`"},
      {R"("text")", "error: invalid type: string \"text\", expected internally tagged enum UserInput"},
      {R"(["text","hi"])", R"({"type":"text","text":"hi"})"},
      {R"(["text","hi",{"rawPromptLength":2}])", R"({"type":"text","text":"hi","metadata":{"rawPromptLength":2}})"},
      {R"(["image"])", "error: invalid length 0, expected struct variant UserInput::Image with 1 element"},
      {R"(["text"])", "error: invalid length 0, expected struct variant UserInput::Text with 2 elements"},
      {R"(["local_image"])", "error: invalid length 0, expected struct variant UserInput::LocalImage with 1 element"},
      {R"(["skill","s"])", "error: invalid length 1, expected struct variant UserInput::Skill with 2 elements"},
      {R"(["image","u",1])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["skill","s","p",1])", "error: invalid length 3, expected 2 elements in sequence"},
      {"[]", "error: missing field `type`"},
  });
}

TEST(UserInput, TheQueuedListReadsWholeOrNotAtAll) {
  // One bad element fails the whole list: the valid text part in front of the image without a URL
  // is not returned. A single part without its enclosing array is not taken as a list of one.
  check_rows<std::vector<UserInput>>({
      {"[]", "[]"},
      {R"([{"type":"text","text":"a"},{"type":"image","image_url":"u"}])",
       R"([{"type":"text","text":"a"},{"type":"image","image_url":"u"}])"},
      {R"([{"type":"text","text":"a"},{"type":"image"}])", "error: missing field `image_url`"},
      {R"({"type":"text","text":"a"})", "error: invalid type: map, expected a sequence"},
  });
  // text_failure gives "read" when nothing fails, so this checks that a final newline is accepted.
  EXPECT_EQ(record_rows::text_failure<std::vector<UserInput>>("[]\n"), "read");
  EXPECT_EQ(record_rows::text_failure<std::vector<UserInput>>(" [ ] \t\r\n"), "read");
  // x is the fourth character, after the two brackets and the space.
  EXPECT_EQ(record_rows::text_failure<std::vector<UserInput>>("[] x"), "trailing characters at line 1 column 4");
  // The bridge finds a queued message again by its client message id.
  std::vector<UserInput> turn;
  ordano::ContentMetadata metadata;
  metadata.client_message_id = "m-1";
  metadata.raw_prompt_length = 5;
  // All six members are set, the optional MIME type included, so the round trip below covers each
  // of them.
  metadata.uri_annotations = std::vector<UriAnnotation>{{"file:///a", "a", "file", 0, 1, "text/plain"}};
  turn.push_back(UserInput{UserInput::Text{"hello", metadata}});
  // A path outside ASCII but valid as UTF-8 has to survive the round trip.
  turn.push_back(UserInput{UserInput::LocalImage{"/tmp/é.png"}});
  turn.push_back(UserInput{UserInput::Skill{"s", "/skills/s"}});
  // Compares the whole list by value, so a lost member, a changed variant or a changed order fails
  // here.
  EXPECT_EQ(quenlor::codec::read_json_text<std::vector<UserInput>>(quenlor::codec::to_json_text(turn)), turn);
}

TEST(UserInput, APathThatIsNotUtf8CannotBeWritten) {
  // The byte 0xff never occurs in valid UTF-8. The good text part comes first, so the failure
  // happens with one element of the list already handled.
  const std::vector<UserInput> turn{UserInput{UserInput::Text{"a", std::nullopt}},
                                    UserInput{UserInput::LocalImage{std::string("/tmp/\xff.png")}}};
  // Takes the three written forms in turn: JSON text, a JSON value and BSON. Each must refuse the
  // path, since a writer that replaced the byte would name a different file.
  for (int form = 0; form < 3; ++form) {
    try {
      if (form == 0) quenlor::codec::to_json_text(turn);
      if (form == 1) quenlor::codec::to_json_value(turn);
      if (form == 2) {
        quenlor::codec::BsonDocument document;
        // BSON has a document at its top level, so the list is stored under a key.
        quenlor::codec::append_bson(document, "v", turn);
      }
      // Reached only if the write did not throw. ADD_FAILURE does not end the test, so the
      // remaining forms are still tried.
      ADD_FAILURE() << "written in form " << form;
    } catch (const quenlor::codec::CodecError& error) {
      EXPECT_EQ(error.message(), "path contains invalid UTF-8 characters");
    }
  }
}

TEST(UserInput, DiagnosticTextNamesTheVariant) {
  // The variant is given by its bare name, without UserInput in front.
  EXPECT_EQ(quenlor::codec::debug_text(UserInput{UserInput::Skill{"s", "/p"}}), R"(Skill { name: "s", path: "/p" })");
  // Diagnostic text differs from JSON in two ways: members carry their snake_case names, and
  // absent ones are shown as None where JSON leaves them out.
  EXPECT_EQ(quenlor::codec::debug_text(UserInput{UserInput::Text{"hi", ContentMetadata{std::nullopt, 2, std::nullopt}}}),
            R"(Text { text: "hi", metadata: Some(ContentMetadata { uri_annotations: None, raw_prompt_length: Some(2), )"
            R"(client_message_id: None }) })");
}

}  // namespace
