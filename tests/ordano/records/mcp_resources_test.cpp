// Resources, resource templates, resource reads, the per-server maps and
// the flat forms handed to the model.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include "common/codec/json_value_codec.h"
#include "ordano/records/mcp_resources.h"
#include "record_rows.h"

namespace {

using namespace ordano::mcp;
using record_rows::check_rows;
using record_rows::kSame;

// The keys are in the writer's order, so this text is both an input and the exact output expected
// for a resource with all seven fields set.
constexpr const char* kFullResource =
    R"({"annotations":{"audience":["user"]},"description":"d","mimeType":"text/plain","name":"n","size":7,"title":"T","uri":"u"})";

TEST(McpResource, ReadsAndWritesByTheRules) {
  // Absent optional fields are left out on writing, yet a size of 0 is kept, so zero and absent
  // stay distinct. Missing fields are reported in the order of the record: {"title":"t"} lacks
  // both name and uri, and name is the one named. In array form [] stops at index 3, the name,
  // after three optional elements; with the name given, size and title are passed over and the
  // error moves to index 6, the uri.
  check_rows<Resource>({
      {R"({"uri":"u","name":"n"})", R"({"name":"n","uri":"u"})"},
      {R"({"uri":"u","title":"T","size":7,"name":"n","mimeType":"text/plain","description":"d","annotations":{"audience":["user"]}})",
       kFullResource},
      {R"({"name":"n","uri":"u","size":-1})", R"({"name":"n","size":-1,"uri":"u"})"},
      {R"({"name":"n","uri":"u","size":0})", R"({"name":"n","size":0,"uri":"u"})"},
      {R"({"name":"n","uri":"u","size":12.0})", "error: invalid type: floating point `12.0`, expected i64"},
      {R"({"name":"n","uri":"u","size":1e3})", "error: invalid type: floating point `1000.0`, expected i64"},
      {R"({"name":"n","uri":"u","size":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64", kSame, nullptr},
      {R"({"annotations":{},"description":"d","mimeType":"m","name":"n","size":1,"title":"t"})", "error: missing field `uri`"},
      {R"({"title":"t"})", "error: missing field `name`"},
      {R"({"name":"n","uri":"u","mime_type":"m"})", R"({"name":"n","uri":"u"})"},
      {R"({"name":"n","uri":"u","_meta":{"a":1},"icons":[{"src":"x"}]})", R"({"name":"n","uri":"u"})"},
      {R"({"name":"n","uri":"u","description":null})", R"({"name":"n","uri":"u"})"},
      {R"({"name":null,"uri":"u"})", "error: invalid type: null, expected a string", kSame,
       "error: invalid type: unit value, expected a string"},
      {R"({"name":"n","uri":"u","uri":"v"})", "error: duplicate field `uri`", nullptr, nullptr},
      // A resource read from buffered content takes {} as a role's unit.
      {R"({"name":"n","uri":"u","annotations":{"audience":[{"assistant":{}}]}})",
       R"({"annotations":{"audience":["assistant"]},"name":"n","uri":"u"})", "error: invalid type: map, expected unit"},
      {"[]", "error: invalid length 3, expected struct Resource with 7 elements"},
      {R"([null,null,null,"n"])", "error: invalid length 6, expected struct Resource with 7 elements"},
      {R"([null,null,null,"n",null,null,"u"])", R"({"name":"n","uri":"u"})"},
      {R"([null,null,null,"n",null,null,"u",1])", "error: invalid length 8, expected 7 elements in sequence",
       "error: invalid length 8, expected fewer elements in array"},
      {"true", "error: invalid type: boolean `true`, expected struct Resource"},
  });
}

TEST(McpResource, SizeIsASixtyFourBitBsonIntegerAndThirtyTwoBitsRead) {
  const auto resource = quenlor::codec::read_json_text<Resource>(kFullResource);
  const auto document = quenlor::codec::to_bson(resource);
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init(&iter, document.get()));
  // Walks the document one element at a time, so both the set of keys and their order are checked.
  // The assertion on bson_iter_next comes first because a key may be read only while the iterator
  // stands on an element.
  for (const char* key : {"annotations", "description", "mimeType", "name", "size", "title", "uri"}) {
    ASSERT_TRUE(bson_iter_next(&iter));
    EXPECT_STREQ(bson_iter_key(&iter), key);
  }
  // The loop has left the iterator on the last key, uri, so it is initialised again to search from
  // the start of the document.
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "size"));
  // The size is 7, which 32 bits could hold, but it is still written as a 64-bit element.
  EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_INT64);

  quenlor::codec::BsonDocument recorded;
  // The -1 lengths tell libbson that the key and the value end at their NUL, so it measures them
  // itself.
  bson_append_utf8(recorded.get(), "name", -1, "n", -1);
  bson_append_int32(recorded.get(), "size", -1, 12);
  bson_append_utf8(recorded.get(), "uri", -1, "u", -1);
  // The 32-bit element is widened on reading, so documents with either integer width give the same
  // size.
  EXPECT_EQ(quenlor::codec::read_bson<Resource>(recorded).size, 12);
}

TEST(McpResourceWithServer, OneFlatObjectServerFirst) {
  // The resource's fields are written beside server, not under a key of their own. Server comes
  // first, ahead of annotations and name, so the order is not alphabetical across the whole
  // object.
  ResourceWithServer bare{"srv", Resource{}};
  bare.resource.name = "n";
  bare.resource.uri = "u";
  EXPECT_EQ(quenlor::codec::to_json_text(bare), R"({"server":"srv","name":"n","uri":"u"})");
  ResourceWithServer full{"srv", quenlor::codec::read_json_text<Resource>(kFullResource)};
  EXPECT_EQ(quenlor::codec::to_json_text(full),
            R"({"server":"srv","annotations":{"audience":["user"]},"description":"d","mimeType":"text/plain","name":"n","size":7,"title":"T","uri":"u"})");
}

TEST(McpListResourcesResult, ReadsAPageOfResources) {
  // One bad entry fails the whole page: the second resource lacks its uri, and no partial list is
  // returned. An empty list is valid, but the resources key itself is required.
  check_rows<ListResourcesResult>({
      {R"({"resources":[]})", R"({"resources":[]})"},
      {R"({"nextCursor":"c","resources":[{"name":"n","uri":"u"}]})",
       R"({"nextCursor":"c","resources":[{"name":"n","uri":"u"}]})"},
      {"{}", "error: missing field `resources`"},
      {R"({"resources":"x"})", "error: invalid type: string \"x\", expected a sequence"},
      {R"({"resources":[{"name":"n","uri":"u"},{"name":"m"}]})", "error: missing field `uri`"},
      {"[null]", "error: invalid length 1, expected struct ListResourcesResult with 2 elements"},
  });
  // Parameters without a cursor are still an object, {}, and not null.
  EXPECT_EQ(quenlor::codec::to_json_value(ListResourcesRequestParams{}).dump(), "{}");
  EXPECT_EQ(quenlor::codec::to_json_value(ListResourcesRequestParams{"c"}).dump(), R"({"cursor":"c"})");
}

TEST(McpResourceMaps, ALaterServerListReplacesAnEarlierOne) {
  // The key "a" comes twice. The later list takes the place of the earlier one and is not appended
  // to it, so "a" ends with y and z and x is gone. This differs from a record such as Resource,
  // where a repeated field is an error.
  const auto map = quenlor::codec::read_json_text<ResourceMap>(
      R"({"a":[{"name":"x","uri":"1"}],"b":[],"a":[{"name":"y","uri":"2"},{"name":"z","uri":"3"}]})");
  ASSERT_EQ(map.size(), 2u);
  ASSERT_EQ(map.at("a").size(), 2u);
  EXPECT_EQ(map.at("a")[0].name, "y");
  EXPECT_TRUE(map.at("b").empty());
  // The BSON round trip includes "b" with its empty list, so a server without resources must keep
  // its entry.
  EXPECT_EQ(quenlor::codec::read_bson<ResourceMap>(quenlor::codec::to_bson(map)), map);
  EXPECT_EQ(quenlor::codec::to_json_text(ResourceMap{}), "{}");
  // Five bytes are the four of the length prefix and the one that ends the document.
  EXPECT_EQ(quenlor::codec::to_bson(ResourceMap{}).size(), 5u);  // an empty document
  // Records accept an array as their positional form, but a map does not, since an array gives no
  // keys.
  check_rows<ResourceMap>({
      {R"({"a":{}})", "error: invalid type: map, expected a sequence"},
      {"[]", "error: invalid type: sequence, expected a map"},
  });
  // Templates follow the same rule of replacement: only y is left under "s".
  const auto templates = quenlor::codec::read_json_text<ResourceTemplateMap>(
      R"({"s":[{"name":"x","uriTemplate":"a/{id}"}],"s":[{"name":"y","uriTemplate":"b/{id}"}]})");
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates.at("s").at(0).name, "y");
  EXPECT_EQ(quenlor::codec::to_json_text(ResourceTemplateMap{}), "{}");
  EXPECT_EQ(quenlor::codec::to_bson(ResourceTemplateMap{}).size(), 5u);
}

TEST(McpResourceTemplate, ReadsAndWritesByTheRules) {
  // The positional rules are those of Resource without a size, so the required elements are at
  // index 3 and index 5. The input [] fails at 3, and with the name given the optional title at 4
  // is passed over and the error moves to 5. The spellings mime_type and uri_template are ignored
  // as unknown keys, not read as aliases.
  check_rows<ResourceTemplate>({
      {R"({"uriTemplate":"t/{id}","name":"n"})", R"({"name":"n","uriTemplate":"t/{id}"})"},
      {R"({"uriTemplate":"t","title":"T","name":"n","mimeType":"m","description":"d","annotations":{"priority":0.5}})",
       R"({"annotations":{"priority":0.5},"description":"d","mimeType":"m","name":"n","title":"T","uriTemplate":"t"})"},
      {R"({"name":"n"})", "error: missing field `uriTemplate`"},
      {R"({"description":"d"})", "error: missing field `name`"},
      {R"({"name":"n","uriTemplate":"t","mime_type":"m","uri_template":"x"})", R"({"name":"n","uriTemplate":"t"})"},
      {R"({"name":"n","uriTemplate":"t","_meta":{},"icons":[]})", R"({"name":"n","uriTemplate":"t"})"},
      {R"({"name":"n","uriTemplate":"t","title":null})", R"({"name":"n","uriTemplate":"t"})"},
      {R"({"name":null,"uriTemplate":"t"})", "error: invalid type: null, expected a string", kSame,
       "error: invalid type: unit value, expected a string"},
      {R"({"name":"n","name":"m","uriTemplate":"t"})", "error: duplicate field `name`", nullptr, nullptr},
      {"[]", "error: invalid length 3, expected struct ResourceTemplate with 6 elements"},
      {R"([null,null,null,"n"])", "error: invalid length 5, expected struct ResourceTemplate with 6 elements"},
      {R"([null,null,null,"n",null,"t"])", R"({"name":"n","uriTemplate":"t"})"},
      {R"([null,null,null,"n",null,"t",null])", "error: invalid length 7, expected 6 elements in sequence",
       "error: invalid length 7, expected fewer elements in array"},
  });
  // As with resources, the template's fields are flattened after server, and the empty optional
  // ones leave no key.
  ResourceTemplateWithServer flat{"srv", {}};
  flat.resource_template.name = "n";
  flat.resource_template.uri_template = "t";
  EXPECT_EQ(quenlor::codec::to_json_text(flat), R"({"server":"srv","name":"n","uriTemplate":"t"})");
}

TEST(McpListResourceTemplatesResult, ReadsAPageOfTemplates) {
  // The template list is required even when a cursor is present. In [null] the null fills the
  // cursor at index 0, and the list at index 1 is what is missing.
  check_rows<ListResourceTemplatesResult>({
      {R"({"resourceTemplates":[]})", R"({"resourceTemplates":[]})"},
      {R"({"resourceTemplates":[{"name":"n","uriTemplate":"t"}],"nextCursor":"c"})",
       R"({"nextCursor":"c","resourceTemplates":[{"name":"n","uriTemplate":"t"}]})"},
      {R"({"nextCursor":"c"})", "error: missing field `resourceTemplates`"},
      {"[null]", "error: invalid length 1, expected struct ListResourceTemplatesResult with 2 elements"},
  });
  EXPECT_EQ(quenlor::codec::to_json_value(ListResourceTemplatesRequestParams{}).dump(), "{}");
  EXPECT_EQ(quenlor::codec::to_json_value(ReadResourceRequestParams{"mem://a"}).dump(), R"({"uri":"mem://a"})");
}

TEST(McpReadResourceResult, ContentsAreTextWhenTheyReadAsTextElseBlob) {
  // Text is tried first, so an entry with both text and blob becomes text and its blob is lost on
  // writing. An entry with neither matches no variant. Unlike Resource, these contents accept
  // mime_type as a second spelling and write it back as mimeType.
  check_rows<ReadResourceResult>({
      {R"({"contents":[{"uri":"u","text":"t"}]})", R"({"contents":[{"text":"t","uri":"u"}]})"},
      {R"({"contents":[{"uri":"u","blob":"AA=="}]})", R"({"contents":[{"blob":"AA==","uri":"u"}]})"},
      {R"({"contents":[{"uri":"u","text":"t","blob":"AA=="}]})", R"({"contents":[{"text":"t","uri":"u"}]})"},
      {R"({"contents":[{"uri":"u","mime_type":"m","blob":"AA=="}]})", R"({"contents":[{"blob":"AA==","mimeType":"m","uri":"u"}]})"},
      {R"({"contents":[{"uri":"u"}]})", "error: data did not match any variant of untagged enum ReadResourceResultContents"},
      {R"({"contents":[]})", R"({"contents":[]})"},
      {"{}", "error: missing field `contents`"},
      {"[]", "error: invalid length 0, expected struct ReadResourceResult with 1 element"},
      {"[[],1]", "error: invalid length 2, expected 1 element in sequence",
       "error: invalid length 2, expected fewer elements in array"},
  });
}

TEST(McpReadResourcePayload, TheResultsContentsFollowServerAndUri) {
  // An empty result still writes "contents":[], so the key is present before anything has been
  // read.
  ReadResourcePayload payload{"srv", "mem://a", {}};
  EXPECT_EQ(quenlor::codec::to_json_text(payload), R"({"server":"srv","uri":"mem://a","contents":[]})");
  payload.result = quenlor::codec::read_json_text<ReadResourceResult>(
      R"({"contents":[{"uri":"u","text":"t","mimeType":"text/plain"},{"uri":"v","blob":"AA=="}]})");
  EXPECT_EQ(quenlor::codec::to_json_text(payload),
            R"({"server":"srv","uri":"mem://a","contents":[{"mimeType":"text/plain","text":"t","uri":"u"},{"blob":"AA==","uri":"v"}]})");
}

}  // namespace
