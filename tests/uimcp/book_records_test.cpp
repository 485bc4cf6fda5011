// The book commands' records as the web view writes and reads them: the
// two forms of a request, the aliases and their duplicates, the reader's
// texts, and replies with every key (docId left out when there is none).

#include <gtest/gtest.h>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "uimcp/plugin/book_records.h"

namespace {

using quenlor::codec::JsonValue;
using namespace quenlor::uimcp;

// Turns one JSON text into a verdict: it parses the text, reads it as the given record and returns
// the reader's message, or an empty string when the read succeeds. The request test builds a table
// of such verdicts and compares them with expected texts, then reads two requests for their
// values. The reply test goes the other way, writing records and comparing the exact dump, so key
// order and the spelling of absent values are fixed too.
template <class Record>
std::string failure_reading(const std::string& text) {
  // The record is discarded because only acceptance matters here. An exception other than
  // CodecError is not caught and fails the calling test.
  try {
    (void)quenlor::codec::read_json_value<Record>(JsonValue::parse(text));
  } catch (const quenlor::codec::CodecError& e) {
    return e.message();
  }
  // No message means the read was accepted, so a case that expects "" asserts success.
  return "";
}

// A request may be an object, read by key, or an array, read by position.
TEST(BookRecords, RequestsReadByKeyOrPositionWithTheReadersTexts) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // The reads happen while this table is built, before any comparison. For position, 2147483647 is
  // the largest i32 and passes, while one more is an invalid value and 1.5 an invalid type; null
  // passes as if absent. In the third case target_app and regenerate_script have the wrong types
  // and still pass, whereas regenerateScript is checked. A short array is refused with the number
  // of elements needed, a long one with different words.
  const std::vector<Case> cases = {
      {failure_reading<VeskoBookUpdateZirActionRequest>(R"({"action_id":"a","actionId":"b"})"), "duplicate field `actionId`"},
      {failure_reading<VeskoBookUpdateZirActionRequest>(R"({"action_id":"a"})"), ""},
      {failure_reading<VeskoBookExecuteZirActionRequest>(R"({"actionId":"a","target_app":5,"regenerate_script":"x"})"), ""},
      {failure_reading<VeskoBookExecuteZirActionRequest>(R"({"actionId":"a","regenerateScript":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {failure_reading<VeskoBookCreateZirActionRequest>(R"({})"), "missing field `documentId`"},
      {failure_reading<VeskoBookCreateZirActionRequest>(R"({"document_id":"d","prompt":"p","position":2147483647})"), ""},
      {failure_reading<VeskoBookCreateZirActionRequest>(R"({"documentId":"d","prompt":"p","position":2147483648})"),
       "invalid value: integer `2147483648`, expected i32"},
      {failure_reading<VeskoBookCreateZirActionRequest>(R"({"documentId":"d","prompt":"p","position":1.5})"),
       "invalid type: floating point `1.5`, expected i32"},
      {failure_reading<VeskoBookCreateZirActionRequest>(R"({"documentId":"d","prompt":"p","position":null})"), ""},
      {failure_reading<SetVeskoBookScopeRequest>(R"({})"), ""},
      {failure_reading<InitSqliteResourcesRequest>(R"({})"), ""},
      {failure_reading<GetSqliteResourceContentRequest>(R"([])"),
       "invalid length 0, expected struct GetSqliteResourceContentRequest with 1 element"},
      {failure_reading<SearchSqliteResourcesRequest>(R"(["q"])"),
       "invalid length 1, expected struct SearchSqliteResourcesRequest with 4 elements"},
      {failure_reading<InitSqliteResourcesRequest>(R"([null,null,null])"),
       "invalid length 3, expected fewer elements in array"},
      {failure_reading<SetVeskoBookScopeRequest>(R"("w")"),
       "invalid type: string \"w\", expected struct SetVeskoBookScopeRequest"},
      {failure_reading<VeskoBookSearchDocumentsRequest>(R"({"query":true})"),
       "invalid type: boolean `true`, expected a string"},
      {failure_reading<VeskoBookUpdateDocumentRequest>(R"({"documentId":"d","tags":{}})"),
       "invalid type: map, expected a sequence"},
  };
  // The cases have no names, so the index, counted from 0, identifies a failing one.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  // An empty tags array must arrive as a present, empty list, which differs from tags left out.
  const auto update = quenlor::codec::read_json_value<VeskoBookUpdateDocumentRequest>(
      JsonValue::parse(R"({"document_id":"d","tags":[]})"));
  EXPECT_EQ(update.document_id, "d");
  // ASSERT stops here because the next line dereferences the optional.
  ASSERT_TRUE(update.tags);
  EXPECT_TRUE(update.tags->empty());
  // By position the third element is target_app, and the null before it leaves regenerate_script
  // unset.
  const auto positional = quenlor::codec::read_json_value<VeskoBookExecuteZirActionRequest>(
      JsonValue::parse(R"(["a",null,"view"])"));
  EXPECT_EQ(positional.target_app, std::string("view"));
  EXPECT_FALSE(positional.regenerate_script);
}

// The dumps are compared as whole strings, so moving a key breaks this test as surely as dropping
// one.
TEST(BookRecords, RepliesWriteEveryKeyButAnAbsentDocId) {
  // The last member is docId: absent here, "d" in the diagram below.
  SqliteResourceItem doc{"doc://d", "T", "Document: T", "text/markdown", "doc", std::nullopt};
  SqliteResourceItem diagram{"excalidraw://g", "N", "Excalidraw diagram 'N' from document 'T'", "application/json",
                             "excalidraw", "d"};
  EXPECT_EQ(quenlor::codec::to_json_value(doc).dump(),
            R"({"uri":"doc://d","name":"T","description":"Document: T","mimeType":"text/markdown","resourceType":"doc"})");
  EXPECT_EQ(quenlor::codec::to_json_value(diagram).dump(),
            R"({"uri":"excalidraw://g","name":"N","description":"Excalidraw diagram 'N' from document 'T'",)"
            R"("mimeType":"application/json","resourceType":"excalidraw","docId":"d"})");
  // An absent position is written as null, unlike an absent docId in a resource item.
  EXPECT_EQ(quenlor::codec::to_json_value(VeskoBookZirActionItem{"b", "d", "p", "idle", std::nullopt, "c", "u"}).dump(),
            R"({"id":"b","docId":"d","prompt":"p","status":"idle","position":null,"createdAt":"c","updatedAt":"u"})");
  // A default-constructed reply reports failure, with null for its unset values; the replies below
  // show that lists become [] instead.
  EXPECT_EQ(quenlor::codec::to_json_value(VeskoBookZirActionResponse{}).dump(),
            R"({"success":false,"actionId":null,"documentId":null,"prompt":null,"status":null,"createdAt":null,)"
            R"("updatedAt":null,"error":null})");
  EXPECT_EQ(quenlor::codec::to_json_value(VeskoBookGetZirActionsResponse{}).dump(),
            R"({"success":false,"actionBlocks":[],"error":null})");
  EXPECT_EQ(quenlor::codec::to_json_value(SearchSqliteResourcesResponse{}).dump(),
            R"({"success":false,"resources":[],"error":null})");
  EXPECT_EQ(quenlor::codec::to_json_value(GetSqliteResourceContentResponse{}).dump(),
            R"({"success":false,"content":null,"mimeType":null,"error":null})");
  // failed() carries its text in error and leaves the list empty and the count 0.
  EXPECT_EQ(quenlor::codec::to_json_value(VeskoBookSearchDocumentsResponse::failed("x")).dump(),
            R"({"success":false,"documents":[],"count":0,"error":"x"})");
}

}  // namespace
