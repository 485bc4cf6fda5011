// Tool-server events: calls with their invocation, progress, duration and
// outcome; the listing of what servers offer; the start-up updates tagged
// by "state" and their summary.
#include <gtest/gtest.h>

#include <bson/bson.h>

#include <string>

#include "ordano/records/mcp_events.h"
#include "record_rows.h"

namespace mcp_events_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// Absent arguments become null and are written as null, unlike a result's structuredContent, which
// is left out. The array form is stricter than the object form: the third element must be there
// even when it is null.
TEST(McpInvocation, ArgumentsAreAnyValueAndAlwaysWritten) {
  check_rows<McpInvocation>({
      {R"({"server":"zir","tool":"backtest"})", R"({"server":"zir","tool":"backtest","arguments":null})"},
      {R"({"server":"zir","tool":"backtest","arguments":null})", R"({"server":"zir","tool":"backtest","arguments":null})"},
      {R"({"server":"zir","tool":"t","arguments":{"b":1,"a":2.0},"x":1})",
       R"({"server":"zir","tool":"t","arguments":{"b":1,"a":2.0}})"},
      {R"(["zir","t",null])", R"({"server":"zir","tool":"t","arguments":null})"},
      {R"(["zir","t"])", "error: invalid length 2, expected struct McpInvocation with 3 elements"},
      {R"(["zir","t",null,1])", "error: invalid length 4, expected 3 elements in sequence",
       "error: invalid length 4, expected fewer elements in array"},
      {R"({"tool":"t"})", "error: missing field `server`"},
  });
  // In BSON the integer is a 64-bit integer and the float a double; both come back as they were.
  const McpInvocation invocation = quenlor::codec::read_json_text<McpInvocation>(
      R"({"server":"zir","tool":"t","arguments":{"b":1,"a":2.0}})");
  // The iterators below point into this document's data, so it has to stay alive while they are
  // used.
  const quenlor::codec::BsonDocument document = quenlor::codec::to_bson(invocation);
  bson_iter_t iter;
  bson_iter_t inner;
  ASSERT_TRUE(bson_iter_init_find(&iter, document.get(), "arguments"));
  // The inner iterator starts before the first member, and its two steps meet b and then a. This
  // relies on BSON keeping the order in which the keys were read.
  ASSERT_TRUE(bson_iter_recurse(&iter, &inner));
  ASSERT_TRUE(bson_iter_next(&inner));
  EXPECT_EQ(bson_iter_type(&inner), BSON_TYPE_INT64);
  ASSERT_TRUE(bson_iter_next(&inner));
  EXPECT_EQ(bson_iter_type(&inner), BSON_TYPE_DOUBLE);
  EXPECT_EQ(quenlor::codec::read_bson<McpInvocation>(document), invocation);
}

// Progress and total are doubles, so 3 is written as 3.0, and a missing total is written as null.
// The message may be empty but not absent. In an end event the result is the same one-key Ok or
// Err object as a tool call's outcome.
TEST(McpToolCallEvents, ProgressAndEnd) {
  check_rows<McpToolCallProgressEvent>({
      {R"({"call_id":"c","message":"","progress":3})", R"({"call_id":"c","message":"","progress":3.0,"total":null})"},
      {R"({"call_id":"c","message":"half","progress":0.5,"total":1})",
       R"({"call_id":"c","message":"half","progress":0.5,"total":1.0})"},
      {R"({"call_id":"c","progress":3})", "error: missing field `message`"},
      {R"({"call_id":"c","message":"","progress":"3"})", "error: invalid type: string \"3\", expected f64"},
      {R"(["c","",1])", "error: invalid length 3, expected struct McpToolCallProgressEvent with 4 elements"},
  });
  // This part is already in the form the writer gives, null arguments included, so the same text
  // can serve as input and as expected output.
  const std::string invocation = R"("invocation":{"server":"zir","tool":"t","arguments":null})";
  // Puts the varying tail behind the call id and the invocation and closes the object. The tail
  // must therefore begin with a comma and must not bring its own closing brace.
  const auto end = [&](const std::string& rest) { return R"({"call_id":"c",)" + invocation + rest + "}"; };
  const std::string ok = end(R"(,"duration":{"secs":1,"nanos":500000000},"result":{"Ok":{"content":[]}})");
  const std::string err = end(R"(,"duration":{"secs":0,"nanos":7},"result":{"Err":"tool call error: unknown server"})");
  // The c_str() pointers in the rows belong to temporary strings that live until this whole call
  // expression ends. Moving the rows into a named table would leave them dangling. Nanoseconds of
  // a full second or more carry over: 1 s and 1500000000 ns become 2 s and 500000000 ns. A
  // duration may also come as a pair such as `[0,0]`.
  check_rows<McpToolCallEndEvent>({
      {ok.c_str(), ok.c_str()},
      {err.c_str(), err.c_str()},
      {end(R"(,"duration":{"secs":1,"nanos":1500000000},"result":{"Err":"e"})").c_str(),
       end(R"(,"duration":{"secs":2,"nanos":500000000},"result":{"Err":"e"})").c_str()},
      {end(R"(,"duration":[0,0],"result":{"Ok":{"content":[]},"Err":"e"})").c_str(),
       "error: invalid value: map, expected map with a single key"},
      {end(R"(,"duration":[0,0],"result":{})").c_str(), "error: invalid value: map, expected map with a single key"},
      {end(R"(,"duration":[0,0],"result":"Ok")").c_str(), "error: invalid type: unit variant, expected newtype variant"},
      {end(R"(,"duration":[0,0],"result":{"Fail":"e"})").c_str(), "error: unknown variant `Fail`, expected `Ok` or `Err`"},
      {end(R"(,"duration":[0,0],"result":7)").c_str(), "error: invalid type: integer `7`, expected string or map"},
      {end(R"(,"result":{"Err":"e"})").c_str(), "error: missing field `duration`"},
      {(R"({)" + invocation + R"(,"duration":[0,0]})").c_str(), "error: missing field `call_id`"},
  });
}

// The four maps are required even when empty. Map keys come out sorted: the statuses given as b, a
// are written as a, b, and the object form `{"bearer_token":null}` is written back as the plain
// name.
TEST(McpListToolsResponseEvent, FourRequiredMaps) {
  constexpr const char* kEmpty = R"({"tools":{},"resources":{},"resource_templates":{},"auth_statuses":{}})";
  // Shared ending of the unknown-name errors. The names must match exactly, so neither `oauth` nor
  // `OAuth` stands for `o_auth`.
  const char* statuses = "expected one of `unsupported`, `not_logged_in`, `bearer_token`, `o_auth`";
  check_rows<McpListToolsResponseEvent>({
      {kEmpty, kEmpty},
      {R"({"tools":{},"resources":{"zir":[]},"resource_templates":{},"auth_statuses":{"b":"o_auth","a":{"bearer_token":null}},"x":1})",
       R"({"tools":{},"resources":{"zir":[]},"resource_templates":{},"auth_statuses":{"a":"bearer_token","b":"o_auth"}})"},
      {R"({"tools":{},"resources":{},"resource_templates":{}})", "error: missing field `auth_statuses`"},
      {R"({"tools":{},"resources":{},"resource_templates":{},"auth_statuses":{"a":"oauth"}})",
       (std::string("error: unknown variant `oauth`, ") + statuses).c_str()},
      {R"({"tools":{},"resources":{},"resource_templates":{},"auth_statuses":{"a":"OAuth"}})",
       (std::string("error: unknown variant `OAuth`, ") + statuses).c_str()},
      {R"({"tools":{},"resources":{},"resource_templates":{},"auth_statuses":{"a":{"o_auth":null,"bearer_token":null}}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"tools":{},"resources":{},"resource_templates":{},"auth_statuses":{"a":1}})",
       "error: invalid type: integer `1`, expected string or map"},
      {R"({"tools":[],"resources":{},"resource_templates":{},"auth_statuses":{}})",
       "error: invalid type: sequence, expected a map"},
      {R"([{},{},{}])", "error: invalid length 3, expected struct McpListToolsResponseEvent with 4 elements"},
  });
}

// The state picks the variant and then decides which other keys count: failed needs an error,
// while ready drops one that is given. In the first columns a number works as an index from 0, so
// 1 is ready and 4 is out of range; the last column refuses numbers altogether.
TEST(McpStartupStatus, TaggedByState) {
  const char* states = "expected one of `starting`, `ready`, `failed`, `cancelled`";
  // In array form the state comes first and the lengths count what follows it. `["failed","boom"]`
  // supplies the error, `["failed"]` has 0 elements left where 1 is needed, and `["ready",1]` has
  // 1 where none is allowed.
  check_rows<McpStartupUpdateEvent>({
      {R"({"server":"zir","status":{"state":"failed","error":"no such program"}})",
       R"({"server":"zir","status":{"state":"failed","error":"no such program"}})"},
      {R"({"server":"zir","status":{"state":"ready","error":"x"}})", R"({"server":"zir","status":{"state":"ready"}})"},
      {R"({"server":"zir","status":{"state":"failed"}})", "error: missing field `error`"},
      {R"({"server":"zir","status":{"state":"Ready"}})", (std::string("error: unknown variant `Ready`, ") + states).c_str()},
      {R"({"server":"zir","status":{"state":1}})", R"({"server":"zir","status":{"state":"ready"}})", kSame,
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"server":"zir","status":{"state":4}})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4",
       kSame, "error: invalid type: integer `4`, expected variant identifier"},
      {R"({"server":"zir","status":{"type":"ready"}})", "error: missing field `state`"},
      {R"({"server":"zir","status":"ready"})",
       "error: invalid type: string \"ready\", expected internally tagged enum McpStartupStatus"},
      {R"({"server":"zir","status":["failed","boom"]})", R"({"server":"zir","status":{"state":"failed","error":"boom"}})"},
      {R"({"server":"zir","status":["ready"]})", R"({"server":"zir","status":{"state":"ready"}})"},
      {R"({"server":"zir","status":["ready",1]})", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"server":"zir","status":["failed"]})",
       "error: invalid length 0, expected struct variant McpStartupStatus::Failed with 1 element"},
      {R"({"server":"zir","status":[]})", "error: missing field `state`"},
  });
  // The summary needs its three lists even when they are empty. An entry under failed must name
  // both the server and the error, and a gap inside an entry is reported as that field's own
  // error, without the list or the position.
  check_rows<McpStartupCompleteEvent>({
      {R"({"ready":[],"failed":[],"cancelled":[]})", R"({"ready":[],"failed":[],"cancelled":[]})"},
      {R"({"ready":["a"],"failed":[{"server":"b","error":"exit 1"}],"cancelled":["c"]})",
       R"({"ready":["a"],"failed":[{"server":"b","error":"exit 1"}],"cancelled":["c"]})"},
      {R"({"ready":[],"failed":[]})", "error: missing field `cancelled`"},
      {R"({"ready":[],"failed":[{"server":"b"}],"cancelled":[]})", "error: missing field `error`"},
  });
  // The text starts with the variant's name, without the enclosing type, and shows the message
  // under its field name.
  EXPECT_EQ(quenlor::codec::debug_text(McpStartupStatus{McpStartupStatus::Failed{"boom"}}), R"(Failed { error: "boom" })");
}

}  // namespace mcp_events_test
