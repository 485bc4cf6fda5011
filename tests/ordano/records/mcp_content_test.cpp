// Content blocks (tried in order, no tag), resource links, embedded
// resources and their text or blob contents.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include "ordano/records/mcp_content.h"
#include "record_rows.h"

namespace {

using namespace ordano::mcp;
using record_rows::check_rows;
using record_rows::kSame;

// The one message for a block that fits no alternative. The reason each alternative failed is not
// reported, so a missing text, a wrong type and a bad annotation look the same here.
constexpr const char* kNoBlock = "error: data did not match any variant of untagged enum ContentBlock";

// The shape decides, not the type string: an object with a text and any type string reads as a
// text, and its other keys are dropped. The type must still be present, because `{"text":"hi"}`
// fits nothing. Changing the order of the alternatives would change what such mixed objects
// become.
TEST(McpContentBlock, TheFirstAlternativeThatReadsIsTheBlock) {
  // Arrays are told apart by length and element types. `[null,"hi","text"]` fits a text's three
  // fields; `[null,"a","b","c"]` is one too long for that and becomes an image with data, mimeType
  // and type. When an embedded resource has neither text nor blob, its own error is replaced by
  // the block's general one.
  check_rows<ContentBlock>({
      {R"({"type":"text","text":"hi"})", R"({"text":"hi","type":"text"})"},
      {R"({"type":"image","data":"AAA","mimeType":"image/png"})", R"({"data":"AAA","mimeType":"image/png","type":"image"})"},
      {R"({"type":"audio","data":"d","mimeType":"audio/wav"})", R"({"data":"d","mimeType":"audio/wav","type":"audio"})"},
      // A text wins over everything else the object holds.
      {R"({"type":"image","text":"t","data":"d","mimeType":"m"})", R"({"text":"t","type":"image"})"},
      {R"({"type":"text"})", kNoBlock},
      {R"({"type":"text","text":5})", kNoBlock},
      {R"({"type":"text","text":null})", kNoBlock},
      {R"({"type":"image","data":"d","mime_type":"m"})", kNoBlock},
      {R"({"text":"hi"})", kNoBlock},
      {R"({"type":"text","text":"hi","annotations":null})", R"({"text":"hi","type":"text"})"},
      {R"({"annotations":{"priority":1},"type":"text","text":"hi"})",
       R"({"annotations":{"priority":1.0},"text":"hi","type":"text"})"},
      {R"({"type":"text","text":"hi","annotations":{"audience":[{"user":null}]}})",
       R"({"annotations":{"audience":["user"]},"text":"hi","type":"text"})"},
      // Alternatives only borrow the input: a role's unit must be null.
      {R"({"type":"text","text":"hi","annotations":{"audience":[{"user":{}}]}})", kNoBlock},
      {R"([null,"hi","text"])", R"({"text":"hi","type":"text"})"},
      {R"([null,"a","b","c"])", R"({"data":"a","mimeType":"b","type":"c"})"},
      {R"(["a","b"])", kNoBlock},
      {R"("text")", kNoBlock},
      {"5", kNoBlock},
      {"null", kNoBlock},
      {R"({"type":"resource_link","name":"n","uri":"u"})", R"({"name":"n","type":"resource_link","uri":"u"})"},
      {R"({"type":"resource","resource":{"uri":"u","text":"t"}})", R"({"resource":{"text":"t","uri":"u"},"type":"resource"})"},
      {R"({"type":"resource","resource":{"uri":"u"}})", kNoBlock},
  });
}

// Image and audio contents have the same fields, and the image is tried first, so audio input ends
// up as an ImageContent. Code that looks for audio in blocks it has read must check the type
// string and not just the alternative held.
TEST(McpContentBlock, AudioReadsAsAnImageHoldingAudio) {
  const auto block = quenlor::codec::read_json_text<ContentBlock>(R"({"type":"audio","data":"d","mimeType":"audio/wav"})");
  // The alternative must be confirmed first, since std::get throws when the variant holds another
  // one.
  ASSERT_TRUE(std::holds_alternative<ImageContent>(block.value));
  EXPECT_EQ(std::get<ImageContent>(block.value).type, "audio");
  // One made in memory is written like any block and comes back as an image.
  const ContentBlock audio{AudioContent{std::nullopt, "d", "audio/wav", "audio"}};
  EXPECT_EQ(quenlor::codec::to_json_text(audio), R"({"data":"d","mimeType":"audio/wav","type":"audio"})");
  const auto back = quenlor::codec::read_bson<ContentBlock>(quenlor::codec::to_bson(audio));
  // The block that comes back differs from the one written in its alternative, although the fields
  // are equal. Comparing it with `audio` would fail.
  EXPECT_EQ(back, (ContentBlock{ImageContent{std::nullopt, "d", "audio/wav", "audio"}}));
  // The diagnostic text follows the alternative held in memory, so it does tell the two apart
  // where the JSON does not.
  EXPECT_EQ(quenlor::codec::debug_text(audio),
            R"(AudioContent(AudioContent { annotations: None, data: "d", mime_type: "audio/wav", type: "audio" }))");
}

// One unreadable element fails the list as a whole: the good text before it is not returned, and
// the message does not say which element was at fault.
TEST(McpContentBlocks, AListFailsAsAWhole) {
  check_rows<std::vector<ContentBlock>>({
      {"[]", "[]"},
      {R"([{"type":"text","text":"a"},{"type":"image","data":"d","mimeType":"m"}])",
       R"([{"text":"a","type":"text"},{"data":"d","mimeType":"m","type":"image"}])"},
      {R"([{"type":"text","text":"a"},{"type":"x"}])", kNoBlock},
      {"{}", "error: invalid type: map, expected a sequence"},
  });
}

// name, type and uri are required; the other five fields may be absent or null and are then not
// written. The size is a signed 64-bit integer: 0 is written like any other value, -5 is accepted,
// and 1.0 is refused although it is whole.
TEST(McpResourceLink, ReadsAndWritesByTheRules) {
  // The lengths in the array errors give the place of the first required field that is missing.
  // Annotations, description and mimeType default when the array ends, so `[]` stops at name with
  // length 3. With a name given, size and title default and the read stops at type with 6, then at
  // uri with 7.
  check_rows<ResourceLink>({
      {R"({"uri":"u","type":"resource_link","name":"n"})", R"({"name":"n","type":"resource_link","uri":"u"})"},
      {R"({"uri":"u","type":"t","title":"T","size":3,"name":"n","mimeType":"m","description":"d","annotations":{}})",
       R"({"annotations":{},"description":"d","mimeType":"m","name":"n","size":3,"title":"T","type":"t","uri":"u"})"},
      {R"({"name":"n","type":"t","uri":"u","size":0})", R"({"name":"n","size":0,"type":"t","uri":"u"})"},
      {R"({"name":"n","type":"t","uri":"u","size":-5})", R"({"name":"n","size":-5,"type":"t","uri":"u"})"},
      {R"({"name":"n","type":"t","uri":"u","size":9223372036854775807})",
       R"({"name":"n","size":9223372036854775807,"type":"t","uri":"u"})"},
      {R"({"name":"n","type":"t","uri":"u","size":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64", kSame, nullptr},
      {R"({"name":"n","type":"t","uri":"u","size":1.0})", "error: invalid type: floating point `1.0`, expected i64"},
      {R"({"name":"n","type":"t","uri":"u","size":null,"title":null})", R"({"name":"n","type":"t","uri":"u"})"},
      // "mime_type" is no key of a link.
      {R"({"name":"n","type":"t","uri":"u","mime_type":"m"})", R"({"name":"n","type":"t","uri":"u"})"},
      {R"({"name":"n","uri":"u"})", "error: missing field `type`"},
      {R"({"name":"n","type":null,"uri":"u"})", "error: invalid type: null, expected a string", kSame,
       "error: invalid type: unit value, expected a string"},
      {"{}", "error: missing field `name`"},
      {"[]", "error: invalid length 3, expected struct ResourceLink with 8 elements"},
      {R"([null,null,null,"n"])", "error: invalid length 6, expected struct ResourceLink with 8 elements"},
      {R"([null,null,null,"n",null,null,"t"])", "error: invalid length 7, expected struct ResourceLink with 8 elements"},
  });
}

// Zero would fit a 32-bit integer, but the stored BSON type must not depend on the value, so that
// readers of the document find one type for this field.
TEST(McpResourceLink, SizeIsASixtyFourBitBsonIntegerEvenWhenSmall) {
  ResourceLink link;
  link.name = "n";
  link.type = "resource_link";
  link.uri = "u";
  link.size = 0;
  const auto document = quenlor::codec::to_bson(link);
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "size"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_INT64);
}

// Text is tried before blob. With both present the text wins and the blob is dropped; with a text
// of 5 that attempt fails and the blob is used. The outer type is any string and plays no part in
// the choice.
TEST(McpEmbeddedResource, ContentsAreTextWhenTheyReadAsTextElseBlob) {
  // Giving both spellings of the media type is a duplicate in either alternative, so it shows up
  // as the general message. `[]` and `[null]` both report length 1, because annotations may be
  // missing and the resource after it may not.
  check_rows<EmbeddedResource>({
      {R"({"type":"resource","resource":{"uri":"u","text":"t","blob":"b"}})",
       R"({"resource":{"text":"t","uri":"u"},"type":"resource"})"},
      {R"({"type":"resource","resource":{"blob":"b","uri":"u","text":5}})",
       R"({"resource":{"blob":"b","uri":"u"},"type":"resource"})"},
      {R"({"type":"resource","resource":{"uri":"u"}})",
       "error: data did not match any variant of untagged enum EmbeddedResourceResource"},
      {R"({"type":"resource","resource":{"uri":"u","text":"t","mimeType":"a","mime_type":"b"}})",
       "error: data did not match any variant of untagged enum EmbeddedResourceResource"},
      {R"({"type":"resource","resource":null})",
       "error: data did not match any variant of untagged enum EmbeddedResourceResource"},
      {R"({"resource":{"uri":"u","text":"t"}})", "error: missing field `type`"},
      {R"({"type":"anything","resource":{"uri":"u","text":"t"}})",
       R"({"resource":{"text":"t","uri":"u"},"type":"anything"})"},
      {"[]", "error: invalid length 1, expected struct EmbeddedResource with 3 elements"},
      {"[null]", "error: invalid length 1, expected struct EmbeddedResource with 3 elements"},
      {R"([null,{"uri":"u","text":"t"},"resource"])", R"({"resource":{"text":"t","uri":"u"},"type":"resource"})"},
      {R"([null,{"uri":"u","text":"t"},"resource",1])", "error: invalid length 4, expected 3 elements in sequence",
       "error: invalid length 4, expected fewer elements in array"},
  });
}

// The media type is read under two keys but written under mimeType. Using both is a duplicate even
// when the values agree, and as the keys differ in spelling, a parsed object can hold the two
// together.
TEST(McpResourceContents, MediaTypeAlsoUnderItsSnakeCaseKey) {
  check_rows<TextResourceContents>({
      {R"({"text":"t","uri":"u","mime_type":"m"})", R"({"mimeType":"m","text":"t","uri":"u"})"},
      {R"({"mimeType":"m","mime_type":"m","text":"t","uri":"u"})", "error: duplicate field `mimeType`"},
      {R"({"uri":"u"})", "error: missing field `text`"},
      {"[]", "error: invalid length 1, expected struct TextResourceContents with 3 elements"},
      {R"([null,"t"])", "error: invalid length 2, expected struct TextResourceContents with 3 elements"},
  });
  // The blob comes first and is required, so `[]` reports length 0 here, against 1 for the text
  // record, which starts with the optional media type. The blob's content is not decoded or
  // checked on reading.
  check_rows<BlobResourceContents>({
      {R"({"uri":"u","blob":"AA==","mime_type":"m"})", R"({"blob":"AA==","mimeType":"m","uri":"u"})"},
      {R"({"uri":"u","blob":"not base64 at all"})", R"({"blob":"not base64 at all","uri":"u"})"},
      {"[]", "error: invalid length 0, expected struct BlobResourceContents with 3 elements"},
      {R"(["b"])", "error: invalid length 2, expected struct BlobResourceContents with 3 elements"},
  });
}

// The base64 text is stored as it stands. A reader of the BSON document has to expect a string
// here and not a binary element.
TEST(McpResourceContents, ABlobIsABsonStringNeverBinary) {
  const auto document = quenlor::codec::to_bson(BlobResourceContents{"AA==", std::nullopt, "u"});
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "blob"));
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_UTF8);
}

}  // namespace
