// Patches and their change sets, approval and elicitation requests, web
// searches and image views.
#include <gtest/gtest.h>

#include <string>

#include "ordano/records/approval_events.h"
#include "ordano/records/patch_events.h"
#include "ordano/records/web_events.h"
#include "record_rows.h"

namespace patch_approval_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// The tag may stand anywhere in the object but is written first, and its case counts. A missing
// `move_path` is written as null, and unknown members are dropped.
TEST(FileChange, VariantsAndTheirTags) {
  // A number can stand for the tag, counted from 0 in the order add, delete, update, so 2 is an
  // update and 3 is out of range; the last column holds the outcome where numbers are not taken.
  // In the array form the tag comes first and is not part of the reported length: `["update","d"]`
  // has length 1 of 2. There `move_path` needs an explicit null, though an object may leave it
  // out.
  check_rows<FileChange>({
      {R"({"type":"add","content":"Buy = C > O;\n"})", R"({"type":"add","content":"Buy = C > O;\n"})"},
      {R"({"content":"x","type":"delete"})", R"({"type":"delete","content":"x"})"},
      {R"({"type":"update","unified_diff":"@@ -1 +1 @@"})", R"({"type":"update","unified_diff":"@@ -1 +1 @@","move_path":null})"},
      {R"({"type":"update","unified_diff":"d","move_path":"b/c.zir","extra":1})",
       R"({"type":"update","unified_diff":"d","move_path":"b/c.zir"})"},
      {R"({"type":"add"})", "error: missing field `content`"},
      {R"({"type":"rename","content":"x"})", "error: unknown variant `rename`, expected one of `add`, `delete`, `update`"},
      {R"({"type":"Add","content":"x"})", "error: unknown variant `Add`, expected one of `add`, `delete`, `update`"},
      {R"({"type":2,"unified_diff":"d"})", R"({"type":"update","unified_diff":"d","move_path":null})", kSame,
       "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":3,"content":"x"})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3", kSame,
       "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"type":null,"content":"x"})", "error: invalid type: null, expected variant identifier", kSame,
       "error: invalid type: unit value, expected variant identifier"},
      {R"("add")", "error: invalid type: string \"add\", expected internally tagged enum FileChange"},
      {R"({"type":"add","type":"add","content":"x"})", "error: duplicate field `type`", nullptr, nullptr},
      {R"(["update","d",null])", R"({"type":"update","unified_diff":"d","move_path":null})"},
      {R"(["update","d"])", "error: invalid length 1, expected struct variant FileChange::Update with 2 elements"},
      {R"(["add"])", "error: invalid length 0, expected struct variant FileChange::Add with 1 element"},
      {"[]", "error: missing field `type`"},
  });
}

TEST(PatchEvents, ChangeSetsDefaultsAndLengths) {
  // `turn_id` falls back to an empty string, but `changes` must be given, so three elements are
  // too few. `a/b.zir` and `a//b.zir` count as one key, which is written as `a/b.zir`.
  check_rows<PatchApplyBeginEvent>({
      {R"({"call_id":"c","auto_approved":true,"changes":{}})", R"({"call_id":"c","turn_id":"","auto_approved":true,"changes":{}})"},
      {R"({"call_id":"c","turn_id":"t","auto_approved":false})", "error: missing field `changes`"},
      {R"({"call_id":"c","auto_approved":"yes","changes":{}})", "error: invalid type: string \"yes\", expected a boolean"},
      // The same path twice: the later change.
      {R"({"call_id":"c","auto_approved":false,"changes":{"a/b.zir":{"type":"add","content":"1"},"a//b.zir":{"type":"delete","content":"2"}}})",
       R"({"call_id":"c","turn_id":"","auto_approved":false,"changes":{"a/b.zir":{"type":"delete","content":"2"}}})"},
      {R"({"call_id":"c","auto_approved":false,"changes":[]})", "error: invalid type: sequence, expected a map"},
      {R"(["c","t",true])", "error: invalid length 3, expected struct PatchApplyBeginEvent with 4 elements"},
      {R"(["c","t",true,{}])", R"({"call_id":"c","turn_id":"t","auto_approved":true,"changes":{}})"},
  });
  // Here `changes` does have a default, unlike in the begin event. Five elements are therefore
  // enough, while four fail because `success` is missing.
  check_rows<PatchApplyEndEvent>({
      {R"({"call_id":"c","stdout":"","stderr":"no such file","success":false})",
       R"({"call_id":"c","turn_id":"","stdout":"","stderr":"no such file","success":false,"changes":{}})"},
      {R"(["c","t","o","e",true])", R"({"call_id":"c","turn_id":"t","stdout":"o","stderr":"e","success":true,"changes":{}})"},
      {R"(["c","t","o","e"])", "error: invalid length 4, expected struct PatchApplyEndEvent with 6 elements"},
  });
  // An empty diff is a valid value; only its absence is an error.
  check_rows<TurnDiffEvent>({
      {R"({"unified_diff":""})", R"({"unified_diff":""})"},
      {"{}", "error: missing field `unified_diff`"},
      {"[]", "error: invalid length 0, expected struct TurnDiffEvent with 1 element"},
  });
  // This record is built in code because the path it needs is not valid text: the byte 0xFF never
  // occurs in UTF-8.
  PatchApplyBeginEvent bad{"c", "t", false, {}};
  bad.changes.emplace(std::string("\xff.zir"), FileChange{FileChange::Add{"x"}});
  // The bad path is accepted as a map key and fails only when written, in BSON here and in JSON on
  // the next line. A caller that writes records has to expect this failure.
  EXPECT_EQ(record_rows::bson_write_failure(bad), "path contains invalid UTF-8 characters");
  EXPECT_THROW(quenlor::codec::to_json_text(bad), quenlor::codec::CodecError);
}

// An absent or null `reason` or amendment leaves no member behind, whereas an empty `turn_id` is
// still written. This differs from `move_path` in a file change, which is written as null.
TEST(ExecApprovalRequestEvent, OptionalMembersAreLeftOut) {
  // The amendment is a bare list of words, so an object with a `command` member is refused. By
  // position, the optional members must be present as nulls: stopping after `/w` fails at length
  // 4. `["c"]` reports length 2, not 1, because the missing `turn_id` takes its default and
  // `command` is the first element that can't be filled. An eighth element is refused as well,
  // with a different wording in the third column.
  check_rows<ExecApprovalRequestEvent>({
      {R"({"call_id":"c","command":["git","push"],"cwd":"/w","parsed_cmd":[]})",
       R"({"call_id":"c","turn_id":"","command":["git","push"],"cwd":"/w","parsed_cmd":[]})"},
      {R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","reason":null,"proposed_execpolicy_amendment":null,"parsed_cmd":[]})",
       R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[]})"},
      {R"({"call_id":"c","turn_id":"t","command":["git","status"],"cwd":"/w","reason":"command failed; retry without sandbox?","proposed_execpolicy_amendment":["git","status"],"parsed_cmd":[{"type":"unknown","cmd":"git status"}]})",
       R"({"call_id":"c","turn_id":"t","command":["git","status"],"cwd":"/w","reason":"command failed; retry without sandbox?","proposed_execpolicy_amendment":["git","status"],"parsed_cmd":[{"type":"unknown","cmd":"git status"}]})"},
      {R"({"call_id":"c","command":[],"cwd":"/w","proposed_execpolicy_amendment":{"command":["git"]},"parsed_cmd":[]})",
       "error: invalid type: map, expected a sequence"},
      {R"({"call_id":"c","command":[],"cwd":"/w","proposed_execpolicy_amendment":"git","parsed_cmd":[]})",
       "error: invalid type: string \"git\", expected a sequence"},
      {R"({"command":[],"cwd":"/w","parsed_cmd":[]})", "error: missing field `call_id`"},
      {R"({"call_id":"c","command":[],"cwd":"/w"})", "error: missing field `parsed_cmd`"},
      {R"(["c","t",[],"/w",null,null,[]])", R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[]})"},
      {R"(["c","t",[],"/w",null,null])", "error: invalid length 6, expected struct ExecApprovalRequestEvent with 7 elements"},
      {R"(["c"])", "error: invalid length 2, expected struct ExecApprovalRequestEvent with 7 elements"},
      {R"(["c","t",[],"/w"])", "error: invalid length 4, expected struct ExecApprovalRequestEvent with 7 elements"},
      {R"(["c","t",[],"/w",null,null,[],1])", "error: invalid length 8, expected 7 elements in sequence",
       "error: invalid length 8, expected fewer elements in array"},
  });
  // The diagnostic form names the struct and its `command` field, neither of which shows in the
  // JSON form, where the amendment is only the list.
  EXPECT_EQ(quenlor::codec::debug_text(ExecPolicyAmendment{{"git", "status"}}),
            R"(ExecPolicyAmendment { command: ["git", "status"] })");
}

TEST(ApplyPatchApprovalRequestEvent, TheRootIsLeftOutWhenAbsent) {
  // Both `reason` and `grant_root` are left out when null, but the array form still needs a place
  // for each. Four elements fail and five succeed, even though the last two are null.
  check_rows<ApplyPatchApprovalRequestEvent>({
      {R"({"call_id":"c","changes":{}})", R"({"call_id":"c","turn_id":"","changes":{}})"},
      {R"({"call_id":"c","turn_id":"t","changes":{"s.zir":{"type":"add","content":"x"}},"reason":"r","grant_root":"/w"})",
       R"({"call_id":"c","turn_id":"t","changes":{"s.zir":{"type":"add","content":"x"}},"reason":"r","grant_root":"/w"})"},
      {R"({"call_id":"c","turn_id":"t"})", "error: missing field `changes`"},
      {R"(["c","t",{},null])", "error: invalid length 4, expected struct ApplyPatchApprovalRequestEvent with 5 elements"},
      {R"(["c","t",{},null,null])", R"({"call_id":"c","turn_id":"t","changes":{}})"},
  });
}

TEST(ElicitationRequestEvent, TheIdKeepsItsKind) {
  // An id is either an integer or a string and is written back as the kind it was, so 7 and "7"
  // stay different ids. A fraction, a boolean or a null fits neither kind, and the error then
  // names RequestId instead of the offending type. Leaving the member out is reported as a missing
  // field, so null and absence can be told apart here.
  check_rows<ElicitationRequestEvent>({
      {R"({"server_name":"zir","id":7,"message":"m"})", R"({"server_name":"zir","id":7,"message":"m"})"},
      {R"({"server_name":"zir","id":"7","message":"m"})", R"({"server_name":"zir","id":"7","message":"m"})"},
      {R"({"server_name":"zir","id":-3,"message":"m"})", R"({"server_name":"zir","id":-3,"message":"m"})"},
      {R"({"server_name":"zir","id":7.5,"message":"m"})", "error: data did not match any variant of untagged enum RequestId"},
      {R"({"server_name":"zir","id":true,"message":"m"})", "error: data did not match any variant of untagged enum RequestId"},
      {R"({"server_name":"zir","id":null,"message":"m"})", "error: data did not match any variant of untagged enum RequestId"},
      {R"({"server_name":"zir","message":"m"})", "error: missing field `id`"},
      {R"(["zir",1])", "error: invalid length 2, expected struct ElicitationRequestEvent with 3 elements"},
  });
}

TEST(WebEvents, EveryMemberRequired) {
  // Required means present, not filled: an empty `call_id` passes. `query` is no member of the
  // begin event, so it is ignored and not written back.
  check_rows<WebSearchBeginEvent>({
      {R"(["c"])", R"({"call_id":"c"})"},
      {"[]", "error: invalid length 0, expected struct WebSearchBeginEvent with 1 element"},
      {R"({"call_id":"","query":"q"})", R"({"call_id":""})"},
  });
  // The members may come in either order, and `call_id` is written first.
  check_rows<WebSearchEndEvent>({
      {R"({"query":"","call_id":"c"})", R"({"call_id":"c","query":""})"},
      {R"({"call_id":"c"})", "error: missing field `query`"},
  });
  // A null path is an error in both columns, which differ only in calling it null or a unit value.
  check_rows<ViewImageToolCallEvent>({
      {R"({"call_id":"c","path":"/w/chart.png"})", R"({"call_id":"c","path":"/w/chart.png"})"},
      {R"({"call_id":"c","path":null})", "error: invalid type: null, expected path string", kSame,
       "error: invalid type: unit value, expected path string"},
  });
  // A path held in a plain member fails on writing with the same message as one used as a key in a
  // change set.
  EXPECT_EQ(record_rows::bson_write_failure(ViewImageToolCallEvent{"c", std::string("\xff")}),
            "path contains invalid UTF-8 characters");
}

}  // namespace patch_approval_test
