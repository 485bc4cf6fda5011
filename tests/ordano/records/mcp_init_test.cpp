// Request ids and the initialisation handshake.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include <unordered_set>

#include "common/codec/json_value_codec.h"
#include "ordano/records/mcp_init.h"
#include "record_rows.h"

namespace {

using namespace ordano::mcp;
using record_rows::check_rows;
using record_rows::kSame;

// Shared expectation for input that fits neither variant. The message names the enum and not the
// reason, so 7.0, true and [] all end in the same text.
constexpr const char* kNoId = "error: data did not match any variant of untagged enum RequestId";

TEST(McpRequestId, TextOrSignedInteger) {
  // The integer form takes whole numbers written without a fraction: 7 reads, 7.0 does not. Its
  // range is that of int64, so -9223372036854775808 passes while 9223372036854775808, one past the
  // maximum, matches neither variant. That row has nullptr in the BSON column because the number
  // does not fit a BSON 64-bit integer.
  check_rows<RequestId>({
      {R"("7")", R"("7")"},
      {"7", "7"},
      {"-3", "-3"},
      {"0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"7.0", kNoId},
      {"true", kNoId},
      {"null", kNoId},
      {"[]", kNoId},
      {"{}", kNoId},
      {"9223372036854775808", kNoId, kSame, nullptr},
  });
}

TEST(McpRequestId, TextAndIntegerAreDifferentIds) {
  const auto text = quenlor::codec::read_json_text<RequestId>(R"("7")");
  const auto number = quenlor::codec::read_json_text<RequestId>("7");
  EXPECT_EQ(text.value.index(), 0u);
  EXPECT_EQ(number.value.index(), 1u);
  EXPECT_NE(text, number);
  // Three ids go in and two stay: number and the id built from 7 are equal and must hash alike,
  // while the text "7" stays apart. An equality that ignored the variant would leave one entry and
  // mix up two requests.
  std::unordered_set<RequestId, RequestIdHash> pending{text, number, RequestId{std::int64_t{7}}};
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_EQ(quenlor::codec::debug_text(text), R"(String("7"))");
  EXPECT_EQ(quenlor::codec::debug_text(number), "Integer(7)");
}

TEST(McpRequestId, IntegersAreSixtyFourBitsInBsonAndThirtyTwoBitsRead) {
  // Both ids would fit in 32 bits, so the INT64 check below shows that the written width does not
  // depend on the value.
  for (const std::int64_t id : {std::int64_t{-3}, std::int64_t{0}}) {
    quenlor::codec::BsonDocument document;
    quenlor::codec::append_bson(document, "id", RequestId{id});
    bson_iter_t iter;
    ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "id"));
    EXPECT_EQ(bson_iter_type(&iter), BSON_TYPE_INT64);
    EXPECT_EQ(quenlor::codec::read_bson_element<RequestId>(document, "id"), RequestId{id});
  }
  // The reader is wider than the writer: a 32-bit element, which append_bson does not produce for
  // these ids, still reads as the 64-bit id 12.
  quenlor::codec::BsonDocument recorded;
  bson_append_int32(recorded.get(), "id", -1, 12);
  EXPECT_EQ(quenlor::codec::read_bson_element<RequestId>(recorded, "id"), RequestId{std::int64_t{12}});
}

TEST(McpInitializeRequestParams, WrittenAsTheClientAnnouncesItself) {
  InitializeRequestParams params;
  // Title and user agent are left empty, so neither key appears in the first expected text. The
  // empty capabilities are still written, as {}.
  params.client_info = Implementation{"ordano", std::nullopt, "0.1", std::nullopt};
  params.protocol_version = "2025-06-18";
  EXPECT_EQ(quenlor::codec::to_json_value(params).dump(),
            R"({"capabilities":{},"clientInfo":{"name":"ordano","version":"0.1"},"protocolVersion":"2025-06-18"})");
  params.capabilities.roots = ClientCapabilitiesRoots{true};
  // An empty object is a present value, so it is written as "elicitation":{} and not dropped. It
  // comes out before roots although it is set after it, because the order of keys is fixed by the
  // writer.
  params.capabilities.elicitation = JsonData::parse("{}");
  params.client_info.title = "Ordano";
  params.client_info.user_agent = "ordano/0.1";
  EXPECT_EQ(quenlor::codec::to_json_value(params).dump(),
            R"({"capabilities":{"elicitation":{},"roots":{"listChanged":true}},)"
            R"("clientInfo":{"name":"ordano","title":"Ordano","version":"0.1","user_agent":"ordano/0.1"},)"
            R"("protocolVersion":"2025-06-18"})");
}

TEST(McpImplementation, ReadsAServersInfo) {
  // In array form a missing optional element is passed over, and the error gives the position of
  // the first required one that is absent. For ["s"] the title at index 1 may be missing but the
  // version at index 2 may not, hence length 2. An array that is too long reports its full length,
  // 5 here.
  check_rows<Implementation>({
      {R"({"name":"s","version":"1","title":null,"vendor":{"x":1}})", R"({"name":"s","version":"1"})"},
      {R"({"name":"s","version":"1","user_agent":"ua","userAgent":"no"})", R"({"name":"s","version":"1","user_agent":"ua"})"},
      {R"({"name":"s"})", "error: missing field `version`"},
      {R"({"version":"1"})", "error: missing field `name`"},
      {R"(["s"])", "error: invalid length 2, expected struct Implementation with 4 elements"},
      {R"(["s",null])", "error: invalid length 2, expected struct Implementation with 4 elements"},
      {R"(["s",null,"1",null])", R"({"name":"s","version":"1"})"},
      {R"(["s",null,"1",null,5])", "error: invalid length 5, expected 4 elements in sequence",
       "error: invalid length 5, expected fewer elements in array"},
      {"[]", "error: invalid length 0, expected struct Implementation with 4 elements"},
      {"1", "error: invalid type: integer `1`, expected struct Implementation"},
  });
}

constexpr const char* kServerInfo = R"("serverInfo":{"name":"s","version":"1"})";

// Puts the capabilities text into an otherwise complete answer. The keys stand in the order the
// writer uses, so the same string can serve as input and as expected output.
std::string result_with(const std::string& capabilities) {
  return R"({"capabilities":)" + capabilities + R"(,"protocolVersion":"p",)" + kServerInfo + "}";
}

TEST(McpInitializeResult, ReadsTheServersAnswer) {
  const std::string bare = result_with("{}");
  // A null capability reads as absent, while {} is kept as present. The strings from result_with
  // are temporaries whose c_str() pointers last until the end of this full expression, so the rows
  // must stay inside the call.
  check_rows<InitializeResult>({
      {"{}", "error: missing field `capabilities`"},
      {R"({"protocolVersion":"p"})", "error: missing field `capabilities`"},
      {R"({"capabilities":{},"serverInfo":{"name":"s","version":"1"}})", "error: missing field `protocolVersion`"},
      {bare.c_str(), bare.c_str()},
      {result_with(R"({"tools":null})").c_str(), bare.c_str()},
      {result_with(R"({"tools":{}})").c_str(), result_with(R"({"tools":{}})").c_str()},
      {result_with(R"({"tools":{"listChanged":"true"}})").c_str(),
       "error: invalid type: string \"true\", expected a boolean"},
      {result_with(R"({"logging":{},"experimental":[1,"x"]})").c_str(),
       result_with(R"({"experimental":[1,"x"],"logging":{}})").c_str()},
      {result_with(R"({"resources":{"subscribe":true,"listChanged":false},"prompts":{"listChanged":true}})").c_str(),
       result_with(R"({"prompts":{"listChanged":true},"resources":{"listChanged":false,"subscribe":true}})").c_str()},
      {result_with(R"({"tools":5})").c_str(), "error: invalid type: integer `5`, expected struct ServerCapabilitiesTools"},
      {result_with(R"([null,null,null,null,null,null,null])").c_str(),
       "error: invalid length 7, expected 6 elements in sequence",
       "error: invalid length 7, expected fewer elements in array"},
      {R"({"capabilities":{},"instructions":"use it","protocolVersion":"p","serverInfo":{"name":"s","version":"1"}})",
       R"({"capabilities":{},"instructions":"use it","protocolVersion":"p","serverInfo":{"name":"s","version":"1"}})"},
      {R"([{},null,"p",{"name":"s","version":"1"}])", bare.c_str()},
      {R"([{}])", "error: invalid length 2, expected struct InitializeResult with 4 elements"},
      {R"([{},null,"p"])", "error: invalid length 3, expected struct InitializeResult with 4 elements"},
      {R"("x")", "error: invalid type: string \"x\", expected struct InitializeResult"},
  });
}

TEST(McpCancelledNotification, NamesTheRequestItCancels) {
  // The method may be missing on input and is written out regardless. The id 1.5 is refused, not
  // rounded.
  check_rows<CancelledNotification>({
      {R"({"params":{"requestId":3}})", R"({"method":"notifications/cancelled","params":{"requestId":3}})"},
      {R"({"method":"notifications/cancelled","params":{"requestId":"a","reason":"user"}})",
       R"({"method":"notifications/cancelled","params":{"requestId":"a","reason":"user"}})"},
      {R"({"params":{"requestId":1.5}})", "error: data did not match any variant of untagged enum RequestId"},
  });
}

}  // namespace
