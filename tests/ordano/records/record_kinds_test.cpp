// The kinds table behind `ordano records`: every kind answers, and its
// canonical form is a fixed point whatever form it is read from or written
// to.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <bson/bson.h>

#include "common/codec/bson_codec.h"
#include "common/codec/codec_error.h"
#include "ordano/records/record_kinds.h"

namespace {

using ordano::records::CanonForm;
using ordano::records::CanonSource;
using ordano::records::RecordKind;

// Two samples share this text: `model-info` uses it alone and `models-response` wraps it in a
// `models` array. The adjacent literals join into one object, so the comma at the end of each
// piece matters. Being constexpr, it is ready before the map below is built at start-up.
constexpr const char* kModelInfo =
    R"({"slug":"m","display_name":"M","default_reasoning_level":"medium","supported_reasoning_levels":[{"effort":"low","description":"fast"}],)"
    R"("shell_type":"shell_command","visibility":"list","minimal_client_version":[0,60,0],"supported_in_api":true,"priority":1,)"
    R"("supports_reasoning_summaries":false,"support_verbosity":true,"default_verbosity":"low","truncation_policy":{"mode":"bytes","limit":10000},)"
    R"("supports_parallel_tool_calls":false,"reasoning_summary_format":"none","experimental_supported_tools":[]})";

// One value of every kind. A new kind needs a row here.
const std::map<std::string, std::string> kSamples = {
    {"mcp-tool", R"({"name":"t","inputSchema":{"properties":{"a":{"type":"string"}},"required":["a"]},"annotations":{"readOnlyHint":true}})"},
    {"mcp-tool-input-schema", R"({"properties":{"a":1}})"},
    {"mcp-tool-output-schema", R"({"type":"object","required":[]})"},
    {"mcp-tool-annotations", R"({"title":"T","destructiveHint":false})"},
    {"mcp-list-tools-request-params", R"({"cursor":"c"})"},
    {"mcp-list-tools-result", R"({"tools":[{"name":"t","inputSchema":{}}],"nextCursor":"n"})"},
    {"mcp-tool-map", R"({"srv__t":{"name":"t","inputSchema":{}}})"},
    {"mcp-annotations", R"({"audience":["user","assistant"],"priority":0.25})"},
    {"mcp-role", R"("assistant")"},
    {"mcp-content-block", R"({"type":"text","text":"hi","annotations":{"priority":1}})"},
    {"mcp-content-blocks", R"([{"type":"image","data":"AA","mimeType":"image/png"},{"type":"resource_link","name":"n","uri":"u"}])"},
    {"mcp-text-content", R"({"type":"text","text":"a"})"},
    {"mcp-image-content", R"({"type":"image","data":"AA","mimeType":"image/png"})"},
    {"mcp-audio-content", R"({"type":"audio","data":"AA","mimeType":"audio/wav"})"},
    {"mcp-resource-link", R"({"type":"resource_link","name":"n","uri":"u","size":-1})"},
    {"mcp-embedded-resource", R"({"type":"resource","resource":{"uri":"u","blob":"AA=="}})"},
    {"mcp-embedded-resource-resource", R"({"uri":"u","text":"t","mime_type":"text/plain"})"},
    {"mcp-text-resource-contents", R"({"uri":"u","text":"t"})"},
    {"mcp-blob-resource-contents", R"({"uri":"u","blob":"AA=="})"},
    {"mcp-call-tool-request-params", R"({"name":"t","arguments":{"x":[1,2]}})"},
    {"mcp-call-tool-result", R"({"content":[{"type":"text","text":"a"}],"isError":false,"structuredContent":{"k":"v"}})"},
    {"mcp-call-tool-outcome", R"({"Ok":{"content":[]}})"},
    {"mcp-request-id", "42"},
    {"mcp-implementation", R"({"name":"s","version":"1","user_agent":"ua"})"},
    {"mcp-client-capabilities", R"({"roots":{"listChanged":true},"sampling":{}})"},
    {"mcp-client-capabilities-roots", R"({"listChanged":false})"},
    {"mcp-initialize-request-params", R"({"capabilities":{},"clientInfo":{"name":"c","version":"1"},"protocolVersion":"2025-06-18"})"},
    {"mcp-initialize-result", R"({"capabilities":{"tools":{}},"protocolVersion":"p","serverInfo":{"name":"s","version":"1"}})"},
    {"mcp-server-capabilities", R"({"logging":{},"resources":{"subscribe":true}})"},
    {"mcp-server-capabilities-tools", R"({"listChanged":true})"},
    {"mcp-server-capabilities-resources", R"({"listChanged":true,"subscribe":false})"},
    {"mcp-server-capabilities-prompts", "{}"},
    {"mcp-cancelled-notification", R"({"params":{"requestId":"r","reason":"x"}})"},
    {"mcp-resource", R"({"name":"n","uri":"u","size":0,"annotations":{"audience":[{"user":{}}]}})"},
    {"mcp-list-resources-request-params", "{}"},
    {"mcp-list-resources-result", R"({"resources":[{"name":"n","uri":"u"}]})"},
    {"mcp-resource-map", R"({"s":[{"name":"n","uri":"u"}]})"},
    {"mcp-resource-with-server", R"({"server":"s","name":"n","uri":"u"})"},
    {"mcp-resource-template", R"({"name":"n","uriTemplate":"t/{id}"})"},
    {"mcp-list-resource-templates-request-params", R"({"cursor":"c"})"},
    {"mcp-list-resource-templates-result", R"({"resourceTemplates":[]})"},
    {"mcp-resource-template-map", R"({"s":[]})"},
    {"mcp-resource-template-with-server", R"({"server":"s","name":"n","uriTemplate":"t"})"},
    {"mcp-read-resource-request-params", R"({"uri":"u"})"},
    {"mcp-read-resource-result", R"({"contents":[{"uri":"u","text":"t"},{"uri":"v","blob":"AA=="}]})"},
    {"mcp-read-resource-result-contents", R"({"uri":"u","blob":"AA=="})"},
    {"mcp-read-resource-payload", R"({"server":"s","uri":"u","contents":[]})"},
    {"content-item", R"({"type":"input_text","text":"hi","metadata":{"clientMessageId":"c"}})"},
    {"content-items", R"([{"type":"output_text","text":"a"},{"type":1,"image_url":"u"}])"},
    {"reasoning-summary", R"({"type":"summary_text","text":"s"})"},
    {"reasoning-content", R"({"type":"reasoning_text","text":"r"})"},
    {"web-search-action", R"({"type":"find_in_page","url":"u","pattern":"p"})"},
    {"local-shell-action", R"({"type":"exec","command":["ls"],"env":{"A":"1"}})"},
    {"local-shell-exec-action", R"({"command":["ls"],"timeout_ms":1000})"},
    {"local-shell-status", R"({"in_progress":null})"},
    {"user-input", R"({"type":"skill","name":"s","path":"/p"})"},
    {"user-inputs", R"([{"type":"text","text":"a"},{"type":"local_image","path":"/a.png"}])"},
    {"uri-annotation", R"({"uri":"u","displayName":"d","uriType":"file","startOffset":1,"endOffset":2})"},
    {"content-metadata", R"({"rawPromptLength":3})"},
    {"reasoning-effort", R"("xhigh")"},
    {"reasoning-effort-preset", R"(["low","fast"])"},
    {"response-item", R"({"type":"reasoning","id":"r","summary":[{"type":"summary_text","text":"s"}],"content":[{"type":"reasoning_text","text":"t"}]})"},
    {"response-items", R"([{"type":"function_call","name":"f","arguments":"{}","call_id":"c","extra":{"a":[1]}},{"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"ok"}]},{"type":"compaction_summary","encrypted_content":"e"}])"},
    {"function-call-output-payload", R"("done")"},
    {"shell-params", R"({"command":["ls"],"timeout":5})"},
    {"shell-command-params", R"({"command":"ls","login":false})"},
    {"ghost-commit", R"({"id":"g","preexisting_untracked_files":["a"],"preexisting_untracked_dirs":["d"]})"},
    {"conversation-id", R"("0192B3C4D5E67F809A1B2C3D4E5F6A7B")"},
    {"session-source", R"({"subagent":{"other":"x"}})"},
    {"session-meta-line", R"({"id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","timestamp":"t","cwd":"/w","originator":"o","cli_version":"1","git":{"branch":"main"}})"},
    {"git-info", R"({"commit_hash":"abc"})"},
    {"sandbox-policy", R"({"type":"workspace-write","writable_roots":["/a/../b"]})"},
    {"approval-policy", R"("on-failure")"},
    {"turn-context", R"({"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"external-sandbox"},"model":"m","effort":"low","summary":"concise"})"},
    {"reasoning-summary-setting", R"("detailed")"},
    {"verbosity", R"({"low":null})"},
    {"model-info", kModelInfo},
    {"models-response", (std::string(R"({"models":[)") + kModelInfo + R"(],"etag":"e1"})")},
    {"absolute-path", R"("//a/./b/")"},
    {"review-request", R"({"target":{"type":"commit","sha":"abc"},"user_facing_hint":"commit abc"})"},
    {"review-target", R"({"branch":"main","type":"baseBranch"})"},
    {"review-output", R"({"findings":[{"title":"[P1] t","body":"b","confidence_score":0.8,"priority":1,"code_location":{"absolute_file_path":"/w/a.zir","line_range":{"start":1,"end":2}}}],"overall_correctness":"patch is correct","overall_explanation":"e","overall_confidence_score":0.5})"},
    {"exited-review-mode", "{}"},
    {"token-count", R"({"info":{"total_token_usage":[1,0,2,0,3],"last_token_usage":[1,0,2,0,3]},"rate_limits":{"plan_type":"Pro"}})"},
    {"token-usage-info", R"({"total_token_usage":[1,0,2,0,3],"last_token_usage":[1,0,2,0,3],"model_context_window":1000})"},
    {"token-usage", R"({"input_tokens":1,"cached_input_tokens":0,"output_tokens":2,"reasoning_output_tokens":0,"total_tokens":3})"},
    {"rate-limit-snapshot", R"({"primary":{"used_percent":12},"credits":{"has_credits":true,"unlimited":false}})"},
    {"rate-limit-window", R"([1.5,60,null])"},
    {"credits-snapshot", R"({"has_credits":false,"unlimited":true,"balance":"0"})"},
    {"plan-type", R"({"team":{}})"},
    {"skill-metadata", R"({"name":"n","description":"d","path":"/s/SKILL.md","scope":"system"})"},
    {"skills-list-entry", R"({"cwd":"/w","skills":[],"errors":[{"path":"/p","message":"m"}]})"},
    {"list-skills-response", R"({"skills":[{"cwd":"/w","skills":[],"errors":[]}]})"},
    {"history-entry", R"({"conversation_id":"c","ts":1700000000,"text":"hi"})"},
    {"get-history-entry-response", R"({"offset":1,"log_id":2,"entry":null})"},
    {"custom-prompt", R"({"name":"n","path":"/p/n.md","content":"c"})"},
    {"list-custom-prompts-response", R"({"custom_prompts":[["n","/p/n.md","c",null,"[x]"]]})"},
    {"parsed-command", R"({"type":"search","cmd":"rg x","query":"x"})"},
    {"exec-command-begin", R"(["c",null,"t",["ls"],"/w",[]])"},
    {"exec-command-output-delta", R"({"call_id":"c","stream":"stderr","chunk":"aGk"})"},
    {"terminal-interaction", R"({"call_id":"c","process_id":"1","stdin":"q"})"},
    {"exec-command-end", R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"stdout":"","stderr":"","exit_code":1,"duration":[0,1500000000],"formatted_output":""})"},
    {"duration", R"({"nanos":7,"secs":1})"},
    {"file-change", R"({"type":"update","unified_diff":"d"})"},
    {"file-changes", R"({"a//b":{"type":"add","content":"x"},"c":{"type":"delete","content":"y"}})"},
    {"patch-apply-begin", R"({"call_id":"c","auto_approved":true,"changes":{}})"},
    {"patch-apply-end", R"(["c","t","o","e",true])"},
    {"turn-diff", R"({"unified_diff":"diff --git a/x b/x"})"},
    {"exec-approval-request", R"({"call_id":"c","command":["git","push"],"cwd":"/w","proposed_execpolicy_amendment":["git"],"parsed_cmd":[]})"},
    {"apply-patch-approval-request", R"({"call_id":"c","changes":{"x":{"type":"add","content":""}},"reason":null})"},
    {"elicitation-request", R"({"server_name":"s","id":-3,"message":"m"})"},
    {"web-search-begin", R"(["c"])"},
    {"web-search-end", R"({"call_id":"c","query":"q"})"},
    {"view-image-tool-call", R"({"call_id":"c","path":"/w/a.png"})"},
    {"mcp-invocation", R"({"server":"s","tool":"t","arguments":{"b":1,"a":[2.5]}})"},
    {"mcp-tool-call-begin", R"({"call_id":"c","invocation":["s","t",null]})"},
    {"mcp-tool-call-progress", R"({"call_id":"c","message":"","progress":1})"},
    {"mcp-tool-call-end", R"({"call_id":"c","invocation":["s","t",null],"duration":[1,2],"result":{"Ok":{"content":[{"type":"text","text":"ok"}],"isError":false}}})"},
    {"mcp-list-tools-response", R"({"tools":{"s__t":{"name":"t","inputSchema":{"type":"object"}}},"resources":{"s":[]},"resource_templates":{},"auth_statuses":{"s":"not_logged_in"}})"},
    {"mcp-startup-status", R"({"state":"failed","error":"e"})"},
    {"mcp-startup-update", R"({"server":"s","status":{"state":"starting"}})"},
    {"mcp-startup-complete", R"({"ready":["a"],"failed":[{"server":"b","error":"e"}],"cancelled":[]})"},
    {"submission", R"({"op":{"type":"override_turn_context","effort":null}})"},
    {"op", R"({"type":"list_skills","cwds":["/w"]})"},
    {"review-decision", R"({"approved_execpolicy_amendment":{"proposed_execpolicy_amendment":["git","status"]}})"},
    {"event", R"({"message":"m","type":"stream_error","ordano_error_info":{"http_connection_failed":[null]}})"},
    {"events", R"([{"type":"context_compacted"},["plan_update",null,[["s","completed"]]]])"},
    {"event-line", R"({"id":"3","msg":{"type":"agent_reasoning_section_break"}})"},
    {"rollout-line", R"({"payload":{"type":"warning","message":"m"},"type":"event_msg","timestamp":"t"})"},
    {"rollout-item", R"({"payload":{"message":"m","replacement_history":[]},"type":"compacted"})"},
    {"compacted-item", R"(["m"])"},
    {"session-configured", R"({"session_id":"0192b3c4-d5e6-7f80-9a1b-2c3d4e5f6a7b","model":"m","model_provider_id":"p","approval_policy":"never","sandbox_policy":{"type":"danger-full-access"},"cwd":"/w","history_log_id":1,"history_entry_count":0,"initial_messages":[{"type":"undo_started"}],"rollout_path":"/r"})"},
    {"ordano-error-info", R"({"response_too_many_failed_attempts":{}})"},
    {"turn-item", R"({"type":"AgentMessage","id":"a","content":[{"type":"Text","text":"hi"}]})"},
    {"plan-args", R"({"plan":[{"status":"in_progress","step":"s"}]})"},
};

// Together these checks tie three things to each other: the table of kinds, the lookup by name and
// the samples above. The fixed-point test skips a kind without a sample, so this is the test that
// reports the gap.
TEST(RecordKinds, EveryKindHasAUniqueKebabCaseNameAndASample) {
  // The views point into the table's own names, which are compared without being copied.
  std::set<std::string_view> names;
  for (const RecordKind& kind : ordano::records::record_kinds()) {
    // insert reports false in `second` when the name is already there, so a repeated name fails at
    // its second kind.
    EXPECT_TRUE(names.insert(kind.name).second) << kind.name;
    // Digits, underscores and capitals are refused, so a name such as `mcp_tool` would fail here.
    for (const char c : kind.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << kind.name;
    EXPECT_FALSE(kind.record.empty()) << kind.name;
    EXPECT_EQ(kSamples.count(std::string(kind.name)), 1u) << "no sample for " << kind.name;
    // Pointers are compared, not contents: the lookup must return the very entry of the table, not
    // a copy or another entry of the same name.
    EXPECT_EQ(ordano::records::find_record_kind(kind.name), &kind);
  }
  // The loop shows that each kind has a sample; equal sizes then show the reverse, that no sample
  // is left over for a kind that was renamed or removed. With three kinds and four samples the
  // loop would pass and this line would fail.
  EXPECT_EQ(names.size(), kSamples.size());
  // The name is one letter longer than the real kind `mcp-tool`, so a lookup by prefix would be
  // caught. An unknown name gives null, not an exception.
  EXPECT_EQ(ordano::records::find_record_kind("mcp-tools"), nullptr);
}

// Each sample is first brought to canonical JSON text, and that text is then the yardstick for the
// other routes: JSON text again, a JSON value, and BSON in both directions. A failure in the first
// step therefore spoils the later comparisons for that kind.
TEST(RecordKinds, TheCanonicalFormIsAFixedPointOfEveryForm) {
  for (const RecordKind& kind : ordano::records::record_kinds()) {
    // The kinds share the assertions below, so the trace is what tells which one failed.
    SCOPED_TRACE(std::string(kind.name));
    const auto sample = kSamples.find(std::string(kind.name));
    // find, unlike operator[], works on the const map and lets a kind without a sample pass by, so
    // one missing row does not stop the checks of the others.
    if (sample == kSamples.end()) continue;
    // A sample need not be canonical. The preset `["low","fast"]`, for one, becomes an object with
    // `effort` and `description`, and only that result is compared from here on.
    const std::string json = kind.canon(sample->second, CanonSource::Json, CanonForm::Json);
    // Canonical text must come back unchanged, or each pass through the tool would alter it again.
    EXPECT_EQ(kind.canon(json, CanonSource::Json, CanonForm::Json), json);
    // A JSON value holds a 32-bit float widened (0.8 as 0.800000011920929):
    // read back, it is the same value.
    const std::string value = kind.canon(sample->second, CanonSource::Json, CanonForm::Value);
    // The 0.8 in this sample has no exact binary form, so widening shows in its digits. The
    // fractions in the other samples, such as 0.25, 1.5 and 2.5, are exact and print the same at
    // either width. A new sample with an inexact 32-bit float would need this branch too.
    if (kind.name == "review-output") {
      // The difference is asserted, not just tolerated: if the two texts ever became equal, this
      // line would fail and show that the special case is no longer needed.
      EXPECT_NE(value, json);
      // Reading the widened digits back narrows them to the same 32-bit value, so the short text
      // returns.
      EXPECT_EQ(kind.canon(value, CanonSource::Json, CanonForm::Json), json);
    } else {
      // For the rest, the JSON value route must give the same text to the character, key order
      // included.
      EXPECT_EQ(value, json);
    }
    // The BSON form comes back as hex text, so it can be passed around and compared as a string
    // like the JSON forms.
    const std::string bson = kind.canon(json, CanonSource::Json, CanonForm::Bson);
    // A field lost or changed in type on the way through BSON shows up here as different JSON
    // text.
    EXPECT_EQ(kind.canon(bson, CanonSource::Bson, CanonForm::Json), json);
    // The added newline stands for input read from a line of text. It must be accepted, and since
    // the result is compared with `bson` alone, it must not reappear in the output.
    EXPECT_EQ(kind.canon(bson + "\n", CanonSource::Bson, CanonForm::Bson), bson);
  }
}

TEST(RecordKinds, BsonInputIsLowerCaseHexOfOneDocument) {
  // This kind is a bare string, so its document is short enough to write out below and to alter by
  // single digits.
  const RecordKind* kind = ordano::records::find_record_kind("mcp-role");
  // A failed ASSERT leaves the test at once, which keeps the null pointer from being dereferenced
  // below.
  ASSERT_NE(kind, nullptr);
  // A record that is not an object still needs a document around it in BSON, so the value is
  // placed under the key `v`, the same key that the errors below report as missing.
  const std::string hex = kind->canon(R"("user")", CanonSource::Json, CanonForm::Bson);
  EXPECT_EQ(hex, "1100000002760005000000757365720000");
  // Turns both outcomes into one string, so that each case below is a single comparison. Only
  // CodecError is caught; another exception type would escape and fail the test.
  const auto failure = [&](const std::string& input) {
    try {
      // The returned text is dropped, because these cases ask only whether the input is accepted.
      kind->canon(input, CanonSource::Bson, CanonForm::Json);
      return std::string("read");
    } catch (const quenlor::codec::CodecError& error) {
      return error.message();
    }
  };
  // White space around the digits is dropped, here two leading spaces and a carriage return with a
  // newline.
  EXPECT_EQ(failure("  " + hex + "\r\n"), "read");
  // The same digits written as a literal and without padding: the baseline that the altered inputs
  // below depart from.
  EXPECT_EQ(failure("1100000002760005000000757365720000"), "read");
  // One extra zero makes 35 digits, so the last one has no partner.
  EXPECT_EQ(failure("11000000027600050000007573657200000"), "BSON input must be lower-case hex digits in pairs");
  // A space replaces the digit before the last, so the length stays an even 34 and only the check
  // of each character can refuse it. White space is dropped at the ends, not inside.
  EXPECT_EQ(failure("11000000027600050000007573657200 0"), "BSON input must be lower-case hex digits in pairs");
  // The value of the digits would be valid, but the capital A is refused, which leaves one
  // spelling for each document.
  EXPECT_EQ(failure("11000000027600050000007573657200A0"), "BSON input must be lower-case hex digits in pairs");
  // These are proper hex pairs, so the first check passes. The extra byte lies beyond the length
  // the document states for itself, and the BSON reader refuses it: input holds exactly one
  // document, with nothing after it.
  EXPECT_EQ(failure("1100000002760005000000757365720000"
                    "00"),
            "corrupt BSON document");
  // The document is well formed but its key is a different one, so the failure moves from the
  // bytes to the record level.
  EXPECT_EQ(failure("1100000002770005000000757365720000"), "missing field `v`");
  // A document without elements fails in the same way as one with the wrong key.
  EXPECT_EQ(failure("0500000000"), "missing field `v`");
  // With the framing right, the role's own reader reports the error, and the variant name is
  // matched by exact case.
  EXPECT_EQ(failure("1100000002760005000000557365720000"), "unknown variant `User`, expected `assistant` or `user`");
}

TEST(RecordKinds, ARecordedIntegerTagIsNoTag) {
  // What a recording holds as a BSON 32-bit or 64-bit integer under "type"
  // never names a variant, where JSON's unsigned integers may.
  for (const bool wide : {false, true}) {
    // A fresh document for each width keeps a single `v` in it; appending to a shared one would
    // leave two.
    quenlor::codec::BsonDocument document;
    bson_t value;
    // The -1 asks libbson to measure the key itself. Until the matching end call the child writes
    // into the parent's buffer, so the parent must not be read or appended to in between.
    bson_append_document_begin(document.get(), "v", -1, &value);
    if (wide) {
      bson_append_int64(&value, "type", -1, 1);
    } else {
      // Both widths are tried because BSON stores them as distinct types, and a reader could
      // handle one and forget the other.
      bson_append_int32(&value, "type", -1, 1);
    }
    // Closing the child completes the parent document, so this has to come before its bytes are
    // taken below.
    bson_append_document_end(document.get(), &value);
    // The view is built with an explicit size because BSON bytes contain zeros, which would end a
    // plain C string early. It borrows the document's memory, which stays alive for the whole
    // call.
    const std::string hex = ordano::records::to_hex(
        std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
    // For several of these kinds 1 would be a usable index in JSON: a `content-item` sample above
    // is tagged that way. The refusal is thus about the BSON type, not the range.
    // `reasoning-summary` has one variant, so 1 is out of range there, yet the type error still
    // comes first.
    for (const char* name : {"web-search-action", "content-item", "user-input", "local-shell-action",
                             "reasoning-summary", "reasoning-content"}) {
      const RecordKind* kind = ordano::records::find_record_kind(name);
      ASSERT_NE(kind, nullptr) << name;
      try {
        // The value holds nothing but the tag, so the expected error also shows that the tag is
        // judged before missing fields are looked for.
        kind->canon(hex, CanonSource::Bson, CanonForm::Json);
        // Reached only if canon did not throw. ADD_FAILURE records the miss and lets the loop go
        // on to the remaining kinds.
        ADD_FAILURE() << name << " read an integer tag";
      } catch (const quenlor::codec::CodecError& error) {
        // The text is the same for both widths and all six kinds, so the message does not reveal
        // how wide the stored integer was.
        EXPECT_EQ(error.message(), "invalid type: integer `1`, expected variant identifier") << name;
      }
    }
  }
}

}  // namespace
