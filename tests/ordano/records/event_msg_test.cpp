// The tagged event set: the envelope's tags, indexes and positional form,
// then the payloads of the conversation's own events, each read from JSON
// text, a JSON value and BSON and written back; the older forms of events
// and turn items; the session-configured payload; what the session store
// may hold beside what it writes (binary data, other BSON kinds).
#include <gtest/gtest.h>

#include <bson/bson.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ordano/records/event_msg.h"
#include "ordano/records/rollout.h"
#include "record_rows.h"

namespace event_msg_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// The reader's answer to a numeric tag that comes from BSON. The same number in JSON is taken as
// an index, so `1` means `warning` there. The message spells out the integer, so it fits only
// inputs whose tag is exactly 1.
constexpr const char* kBsonIntegerTag = "error: invalid type: integer `1`, expected variant identifier";

// A kind's position is part of the format, because a JSON tag may be given as its index. Inserting
// or reordering a kind would change what stored numbers mean. Three positions are pinned here,
// among them 53, the last one.
TEST(EventMsg, TagsNameTheFiftyFourKindsInOrder) {
  EXPECT_EQ(std::variant_size_v<decltype(EventMsg::value)>, kEventKindCount);
  EXPECT_EQ(kEventTags[14], "session_configured");
  EXPECT_EQ(kEventTags[43], "plan_update");
  EXPECT_EQ(kEventTags[53], "reasoning_raw_content_delta");
  // Each kind's payload declares the tag the table gives it.
  const auto check = [](auto index) {
    using Payload = std::variant_alternative_t<decltype(index)::value, decltype(EventMsg::value)>;
    // A payload type without an `event_tag` member is passed over, so this check covers only the
    // kinds that declare one. The table entry of such a kind is still used by the round-trip test
    // below.
    if constexpr (requires { Payload::event_tag; }) {
      EXPECT_EQ(Payload::event_tag, kEventTags[decltype(index)::value]);
    }
  };
  // The index sequence expands to one call per position. Each index travels as a type,
  // `integral_constant`, so that `check` can use it as a template argument; a plain integer
  // parameter could not select a variant alternative.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<kEventKindCount>{});
}

// Takes a default-built payload of each kind through JSON text, a JSON value and BSON. A kind
// added to the variant is covered without a change here, provided its payload can be built from
// empty braces and its table entry is right.
TEST(EventMsg, EveryKindWritesAndReadsInEachForm) {
  const auto check = [](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    using Payload = std::variant_alternative_t<I, decltype(EventMsg::value)>;
    // The alternative is chosen by position and not by payload type, so the test stays exact even
    // if two kinds were to share a type.
    const EventMsg event{decltype(EventMsg::value)(std::in_place_index<I>, Payload{})};
    const std::string text = quenlor::codec::to_json_text(event);
    // The same assertions run once per kind, so the trace tells which kind failed.
    SCOPED_TRACE(text);
    // `rfind` with position 0 can match only at the start, so this is a "starts with" test: the
    // tag has to be the first member written, before those of the payload.
    EXPECT_EQ(text.rfind(std::string(R"({"type":")") + std::string(kEventTags[I]) + "\"", 0), 0u);
    EXPECT_EQ(quenlor::codec::read_json_text<EventMsg>(text), event);
    // Comparing text and not values also pins the member order: going through a JSON value must
    // not rearrange the keys.
    EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(event)), text);
    const auto document = quenlor::codec::to_bson(event);
    // Reading the document as a plain JSON value shows what BSON really stores, apart from how the
    // event reader would interpret it. The next check then reads it as an event.
    EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::read_bson<quenlor::codec::JsonValue>(document)), text);
    EXPECT_EQ(quenlor::codec::read_bson<EventMsg>(document), event);
    // The JSON index of the kind names it as well as its tag.
    std::string by_index = text;
    // `{"type":` is 8 characters long, so offset 8 is the tag's opening quote, and the tag's
    // length plus 2 covers both quotes. For `warning` the 9 characters `"warning"` give way to
    // `1`, which leaves `{"type":1` and the rest of the text untouched.
    by_index.replace(8, kEventTags[I].size() + 2, std::to_string(I));
    // The altered text is added to the message because the trace above shows only the form with
    // the tag's name.
    EXPECT_EQ(quenlor::codec::read_json_text<EventMsg>(by_index), event) << by_index;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<kEventKindCount>{});
}

// Pins how the tag is found and matched before a payload is looked at. It may stand behind other
// members, it must match a table entry exactly including case, and in JSON it may be an index from
// 0 to 53.
TEST(EventMsg, EnvelopeReadsTagsAnywhereByNameOrJsonIndex) {
  std::string all_tags;
  for (std::string_view tag : kEventTags) {
    // Builds the list as the reader words it: the first tag opens with "one of", the later ones
    // with a comma, and each is closed by its backtick on the next line. The result starts "one of
    // `error`, `warning`, ".
    all_tags += all_tags.empty() ? "one of `" : ", `";
    all_tags.append(tag).push_back('`');
  }
  // This string and the next are named locals because the rows take plain character pointers,
  // which must stay valid until `check_rows` returns.
  const std::string unknown_warning = "error: unknown variant `Warning`, expected " + all_tags;
  const std::string unknown_warn = "error: unknown variant `warn`, expected " + all_tags;
  // In the positional form the first element is the tag and the rest is the payload, so lengths in
  // errors leave the tag out: `["warning"]` has length 0 and `["warning","m","x"]` length 2. The
  // two kinds without data differ: `shutdown_complete` ignores extra members, while
  // `context_compacted` accepts none. Index 54 is one past the end and is an invalid value,
  // whereas -1 is not taken as an index at all and is an invalid type.
  check_rows<EventMsg>({
      {R"({"type":"shutdown_complete"})", R"({"type":"shutdown_complete"})"},
      {R"({"type":"shutdown_complete","extra":1})", R"({"type":"shutdown_complete"})"},
      {R"({"type":"skills_update_available","x":[1]})", R"({"type":"skills_update_available"})"},
      {R"({"type":"context_compacted"})", R"({"type":"context_compacted"})"},
      {R"({"type":"context_compacted","extra":1})",
       "error: invalid type: map, expected unit struct ContextCompactedEvent"},
      {R"(["context_compacted"])", R"({"type":"context_compacted"})"},
      {R"(["context_compacted",null])", "error: invalid type: sequence, expected unit struct ContextCompactedEvent"},
      {R"({"message":"m","type":"warning"})", R"({"type":"warning","message":"m"})"},
      {R"({"message":"m"})", "error: missing field `type`"},
      {R"({"type":"Warning"})", unknown_warning.c_str()},
      {R"({"type":"warn"})", unknown_warn.c_str()},
      {R"({"type":1,"message":"m"})", R"({"type":"warning","message":"m"})", kSame, kBsonIntegerTag},
      {R"({"type":54})", "error: invalid value: integer `54`, expected variant index 0 <= i < 54", kSame,
       "error: invalid type: integer `54`, expected variant identifier"},
      {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "error: invalid type: floating point `1.0`, expected variant identifier"},
      {R"(["warning","m"])", R"({"type":"warning","message":"m"})"},
      {R"(["warning"])", "error: invalid length 0, expected struct WarningEvent with 1 element"},
      {R"(["warning","m","x"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"([])", "error: missing field `type`"},
      {R"("warning")", "error: invalid type: string \"warning\", expected internally tagged enum EventMsg"},
      {R"({"type":"warning","message":"a\nb\"c"})", R"({"type":"warning","message":"a\nb\"c"})"},
  });
}

// A list is read completely or not at all: one unknown kind in the middle refuses it, even though
// its neighbours are well formed.
TEST(EventMsg, ListsOfEventsFailWhole) {
  check_rows<std::vector<EventMsg>>({
      {R"([{"type":"warning","message":"a"},{"type":"undo_started"}])",
       R"([{"type":"warning","message":"a"},{"type":"undo_started"}])"},
      {R"({"type":"warning"})", "error: invalid type: map, expected a sequence"},
  });
  // With position 0 `rfind` yields either 0 or `npos`, so "not `npos`" means the message starts
  // this way. The text from `text_failure` has no "error: " in front, unlike the expectations in
  // the rows. Only the beginning is compared, which leaves out the long remainder of the tag list.
  EXPECT_NE(record_rows::text_failure<std::vector<EventMsg>>(
                R"([{"type":"warning","message":"a"},{"type":"nope"},{"type":"undo_started"}])")
                .rfind("unknown variant `nope`, expected one of `error`, `warning`, ", 0),
            std::string::npos);
}

// `error` and `stream_error` write `ordano_error_info` even when there is none, as null, so a
// reader of the output can count on the key. Other kinds treat it as an unknown member and drop
// it, as the `warning` row shows.
TEST(EventMsg, ErrorsCarryTheirClassificationAlways) {
  // A classification without a code may be a string or a map with that single key holding null or
  // `{}`, and is written back as the string. One with a code must be a map, even if the code is
  // absent: the bare string `http_connection_failed` is refused, while an empty inner map gives a
  // null code. The code is an unsigned 16-bit number, so 65535 is kept and 65536 and -1 are
  // refused. In the positional form the classification may be left off the end.
  check_rows<EventMsg>({
      {R"({"type":"error","message":"m"})", R"({"type":"error","message":"m","ordano_error_info":null})"},
      {R"({"type":"error","message":"m","ordano_error_info":null,"x":1})",
       R"({"type":"error","message":"m","ordano_error_info":null})"},
      {R"({"type":"stream_error","message":"m","ordano_error_info":"unauthorized"})",
       R"({"type":"stream_error","message":"m","ordano_error_info":"unauthorized"})"},
      {R"({"type":"error","message":"m","ordano_error_info":{"unauthorized":null}})",
       R"({"type":"error","message":"m","ordano_error_info":"unauthorized"})"},
      {R"({"type":"error","message":"m","ordano_error_info":{"unauthorized":{}}})",
       R"({"type":"error","message":"m","ordano_error_info":"unauthorized"})"},
      {R"({"type":"error","message":"m","ordano_error_info":{"unauthorized":1}})",
       "error: invalid type: integer `1`, expected unit"},
      {R"({"type":"error","message":"m","ordano_error_info":"http_connection_failed"})",
       "error: invalid type: unit variant, expected struct variant"},
      {R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":{}}})",
       R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":{"http_status_code":null}}})"},
      {R"({"type":"error","message":"m","ordano_error_info":{"response_stream_disconnected":{"http_status_code":65535}}})",
       R"({"type":"error","message":"m","ordano_error_info":{"response_stream_disconnected":{"http_status_code":65535}}})"},
      {R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":{"http_status_code":65536}}})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":{"http_status_code":-1}}})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":[502]}})",
       R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":{"http_status_code":502}}})"},
      // A kind with a code is named by its variant, not its tag, when its form is wrong.
      {R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":[]}})",
       "error: invalid length 0, expected struct variant OrdanoErrorInfo::HttpConnectionFailed with 1 element"},
      {R"({"type":"error","message":"m","ordano_error_info":{"response_too_many_failed_attempts":[]}})",
       "error: invalid length 0, expected struct variant OrdanoErrorInfo::ResponseTooManyFailedAttempts with 1 "
       "element"},
      {R"({"type":"error","message":"m","ordano_error_info":{"response_stream_disconnected":[429,1]}})",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"error","message":"m","ordano_error_info":{"response_stream_connection_failed":5}})",
       "error: invalid type: integer `5`, expected struct variant "
       "OrdanoErrorInfo::ResponseStreamConnectionFailed"},
      {R"({"type":"error","message":"m","ordano_error_info":{"bad_request":null,"other":null}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"error","message":"m","ordano_error_info":{}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"error","message":"m","ordano_error_info":5})", "error: invalid type: integer `5`, expected string or map"},
      {R"({"type":"error","message":"m","ordano_error_info":"teapot"})",
       "error: unknown variant `teapot`, expected one of `context_window_exceeded`, `usage_limit_exceeded`, "
       "`http_connection_failed`, `response_stream_connection_failed`, `internal_server_error`, `unauthorized`, "
       "`bad_request`, `sandbox_error`, `response_stream_disconnected`, `response_too_many_failed_attempts`, `other`"},
      {R"(["error","m"])", R"({"type":"error","message":"m","ordano_error_info":null})"},
      {R"(["error","m",null,1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"warning","message":"m","ordano_error_info":"other"})", R"({"type":"warning","message":"m"})"},
      {R"({"type":"error"})", "error: missing field `message`"},
  });
}

TEST(EventMsg, EveryClassificationSurvivesEveryForm) {
  // check_rows writes each row's value to JSON text, a JSON value and BSON
  // and reads the BSON back: one row per tag, with and without a code.
  std::vector<std::string> inputs;
  // These seven carry no code and are spelled as strings, which is the form the writer produces.
  // That lets the same text serve as input and expectation.
  for (const char* bare : {"context_window_exceeded", "usage_limit_exceeded", "internal_server_error", "unauthorized",
                           "bad_request", "sandbox_error", "other"}) {
    inputs.push_back(std::string(R"({"type":"error","message":"m","ordano_error_info":")") + bare + "\"}");
  }
  // These four carry a code. Together with the seven above they make up the eleven names that the
  // unknown-variant message lists in the previous test.
  for (const char* coded : {"http_connection_failed", "response_stream_connection_failed",
                            "response_stream_disconnected", "response_too_many_failed_attempts"}) {
    // Both codes are pasted in without quotes, so `502` becomes a number and `null` a real null.
    // The null is spelled out because the writer does not leave the key away; a text without it
    // would not come back unchanged.
    for (const char* code : {"502", "null"}) {
      // The closing braces end, in order, the code's map, the classification's map and the event
      // itself.
      inputs.push_back(std::string(R"({"type":"stream_error","message":"m","ordano_error_info":{")") + coded +
                       R"(":{"http_status_code":)" + code + "}}}");
    }
  }
  for (const std::string& input : inputs) {
    // Each input is already in written form, so it is its own expected result. The pointers refer
    // to strings held by `inputs`, which no longer grows at this point.
    check_rows<EventMsg>({{input.c_str(), input.c_str()}});
  }
}

// An absent `model_context_window` or last message still appears in the output, as null. The
// notices in the next test do the opposite, so the two styles must not be unified without changing
// what is written.
TEST(EventMsg, TurnLifecycleWritesAbsentValuesAsNull) {
  // The window is a signed 64-bit integer: -7 is kept, but 5.0 is refused although it is whole.
  // 9223372036854775808 is 2^63, one above the largest value, and BSON's int64 cannot hold it
  // either. A missing key reads as absent, yet the positional form must supply the element:
  // `["task_started"]` fails and `["task_started",null]` is read. A reason follows the rules of a
  // classification without a code: a string, or a single-key map holding null or `{}`.
  check_rows<EventMsg>({
      {R"({"type":"task_started"})", R"({"type":"task_started","model_context_window":null})"},
      {R"({"type":"task_started","model_context_window":5})", R"({"type":"task_started","model_context_window":5})"},
      {R"({"type":"task_started","model_context_window":-7})", R"({"type":"task_started","model_context_window":-7})"},
      {R"({"type":"task_started","model_context_window":5.0})",
       "error: invalid type: floating point `5.0`, expected i64"},
      {R"({"type":"task_started","model_context_window":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64", kSame, nullptr},
      {R"(["task_started"])", "error: invalid length 0, expected struct TaskStartedEvent with 1 element"},
      {R"(["task_started",null])", R"({"type":"task_started","model_context_window":null})"},
      {R"({"type":"task_complete","last_agent_message":null})", R"({"type":"task_complete","last_agent_message":null})"},
      {R"({"type":"task_complete","last_agent_message":"done"})", R"({"type":"task_complete","last_agent_message":"done"})"},
      {R"({"type":"turn_aborted"})", "error: missing field `reason`"},
      {R"({"type":"turn_aborted","reason":"Interrupted"})",
       "error: unknown variant `Interrupted`, expected one of `interrupted`, `replaced`, `review_ended`"},
      {R"({"type":"turn_aborted","reason":"cancelled","note":1})",
       "error: unknown variant `cancelled`, expected one of `interrupted`, `replaced`, `review_ended`"},
      {R"({"type":"turn_aborted","reason":{"review_ended":null}})", R"({"type":"turn_aborted","reason":"review_ended"})"},
      {R"({"type":"turn_aborted","reason":{"replaced":{}}})", R"({"type":"turn_aborted","reason":"replaced"})"},
      {R"({"type":"turn_aborted","reason":{"review_ended":true}})", "error: invalid type: boolean `true`, expected unit"},
      {R"({"type":"turn_aborted","reason":{}})", "error: invalid value: map, expected map with a single key"},
      {R"({"type":"turn_aborted","reason":3})", "error: invalid type: integer `3`, expected string or map"},
  });
}

// Here an absent optional value leaves no key behind, and an explicit null reads as absent, so
// `"message":null` is gone after a round trip.
TEST(EventMsg, NoticesLeaveAbsentValuesOut) {
  // Members are written in the payload's own order whatever the input's, as the
  // `deprecation_notice` row with `details` first shows. Flags are not converted from 1 or "true".
  // A null for a required string is refused in each form, but the wording differs: JSON speaks of
  // `null`, BSON of a unit value, hence the separate BSON expectation.
  check_rows<EventMsg>({
      {R"({"type":"undo_started"})", R"({"type":"undo_started"})"},
      {R"({"type":"undo_started","message":null})", R"({"type":"undo_started"})"},
      {R"(["undo_started"])", "error: invalid length 0, expected struct UndoStartedEvent with 1 element"},
      {R"({"type":"undo_completed"})", "error: missing field `success`"},
      {R"({"type":"undo_completed","success":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"undo_completed","success":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"type":"undo_completed","success":false})", R"({"type":"undo_completed","success":false})"},
      {R"(["undo_completed",true])", "error: invalid length 1, expected struct UndoCompletedEvent with 2 elements"},
      {R"({"type":"deprecation_notice","details":"d","summary":"s"})",
       R"({"type":"deprecation_notice","summary":"s","details":"d"})"},
      {R"({"type":"deprecation_notice","summary":"s"})", R"({"type":"deprecation_notice","summary":"s"})"},
      {R"({"type":"deprecation_notice","details":"d"})", "error: missing field `summary`"},
      {R"({"type":"background_event","message":null})", "error: invalid type: null, expected a string", kSame,
       "error: invalid type: unit value, expected a string"},
      {R"({"type":"background_event","message":"b","id":2})", R"({"type":"background_event","message":"b"})"},
  });
}

// Absent and null are one state and are left out when written, while an empty list or an empty
// metadata object is a different state and has to survive. Code that tests for emptiness instead
// of presence would lose that difference.
TEST(EventMsg, MessagesAndReasoningKeepAbsentAndEmptyApart) {
  // A positional `user_message` needs its images element but not its metadata: length 1 fails,
  // length 2 is read. The section break falls back to an empty `item_id` and index 0 for whatever
  // is missing, even for a sequence holding the tag alone. The fallback is for missing members and
  // not for null, which is refused. The index is signed, so -1 is kept, but neither 3.0 nor "3" is
  // converted.
  check_rows<EventMsg>({
      {R"({"type":"user_message","message":"hi"})", R"({"type":"user_message","message":"hi"})"},
      {R"({"type":"user_message","message":"hi","images":null,"metadata":null})", R"({"type":"user_message","message":"hi"})"},
      {R"({"type":"user_message","message":"hi","images":[],"metadata":{}})",
       R"({"type":"user_message","message":"hi","images":[],"metadata":{}})"},
      {R"({"type":"user_message","images":[]})", "error: missing field `message`"},
      {R"({"type":"user_message","message":"hi","images":"a"})",
       "error: invalid type: string \"a\", expected a sequence"},
      {R"(["user_message","hi"])", "error: invalid length 1, expected struct UserMessageEvent with 3 elements"},
      {R"(["user_message","hi",null])", R"({"type":"user_message","message":"hi"})"},
      {R"({"type":"agent_message","message":"m","id":"x"})", R"({"type":"agent_message","message":"m"})"},
      {R"(["agent_message"])", "error: invalid length 0, expected struct AgentMessageEvent with 1 element"},
      {R"({"type":"agent_reasoning_delta"})", "error: missing field `delta`"},
      {R"({"type":"agent_reasoning_raw_content"})", "error: missing field `text`"},
      {R"({"type":"agent_reasoning_section_break"})",
       R"({"type":"agent_reasoning_section_break","item_id":"","summary_index":0})"},
      {R"({"type":"agent_reasoning_section_break","item_id":"i"})",
       R"({"type":"agent_reasoning_section_break","item_id":"i","summary_index":0})"},
      {R"(["agent_reasoning_section_break"])", R"({"type":"agent_reasoning_section_break","item_id":"","summary_index":0})"},
      {R"({"type":"agent_reasoning_section_break","item_id":null})", "error: invalid type: null, expected a string",
       kSame, "error: invalid type: unit value, expected a string"},
      {R"({"type":"agent_reasoning_section_break","summary_index":-1})",
       R"({"type":"agent_reasoning_section_break","item_id":"","summary_index":-1})"},
      {R"({"type":"agent_reasoning_section_break","summary_index":3.0})",
       "error: invalid type: floating point `3.0`, expected i64"},
      {R"({"type":"agent_reasoning_section_break","summary_index":"3"})",
       "error: invalid type: string \"3\", expected i64"},
  });
}

// The stored width of an index must not depend on its value. Zero and three would both fit in an
// int32, which makes them the inputs that would expose a writer choosing the smallest type.
TEST(EventMsg, SmallIndexesAreStillBsonInt64) {
  const EventMsg event{ReasoningRawContentDeltaEvent{"t", "u", "i", "", 0}};
  const auto document = quenlor::codec::to_bson(event);
  // Element type 0x12 (int64) before "content_index".
  const std::string bytes(reinterpret_cast<const char*>(document.data()), document.size());
  // A BSON element is its type byte followed by its name, so finding the two side by side proves
  // the type. The literal is split because `c` is a hexadecimal digit and would otherwise be drawn
  // into the `\x12` escape. The length 14 is one type byte and 13 letters, without the closing
  // zero.
  EXPECT_NE(bytes.find(std::string("\x12" "content_index", 14)), std::string::npos);
  // The same check for the signed index of a section break, which is a separate payload with its
  // own writing.
  const EventMsg section{AgentReasoningSectionBreakEvent{"i", 3}};
  const auto section_doc = quenlor::codec::to_bson(section);
  const std::string section_bytes(reinterpret_cast<const char*>(section_doc.data()), section_doc.size());
  EXPECT_NE(section_bytes.find(std::string("\x12" "summary_index", 14)), std::string::npos);
}

// The form in which conversation ids are written: 36 characters, lower case, with hyphens. Ids
// read in another accepted spelling are expected to come out like this one.
constexpr const char* kThread = "0192f7a1-b2c3-4d5e-8f90-1234567890ab";

// The item events parse `thread_id` as a UUID and write it back in the hyphenated form, so 32 bare
// digits gain their hyphens and `nope` fails on its length. The delta events hold the same field
// as plain text and return `nope` unchanged. Giving both the same type would therefore alter which
// input is accepted.
TEST(EventMsg, ItemEventsCheckTheirThreadIdDeltasDoNot) {
  // The reasoning deltas have a trailing index that falls back to 0, so four positional values are
  // enough for `reasoning_raw_content_delta`. `agent_message_content_delta` has no index: a
  // `summary_index` given to it is dropped as unknown, and three values are too few. As in the
  // section break, a null index is refused and does not mean 0.
  check_rows<EventMsg>({
      {R"({"type":"item_started","thread_id":"0192f7a1b2c34d5e8f901234567890ab","turn_id":"t","item":{"type":"WebSearch","id":"w","query":"q"}})",
       R"({"type":"item_started","thread_id":"0192f7a1-b2c3-4d5e-8f90-1234567890ab","turn_id":"t","item":{"type":"WebSearch","id":"w","query":"q"}})"},
      {R"({"type":"item_completed","thread_id":"nope","turn_id":"t","item":{"type":"WebSearch","id":"w","query":"q"}})",
       "error: invalid UUID length: expected 32, 36, 38 or 45 characters, found 4"},
      {R"({"type":"item_completed","thread_id":"0192f7a1-b2c3-4d5e-8f90-1234567890ab","turn_id":"t"})",
       "error: missing field `item`"},
      {R"({"type":"item_completed","thread_id":"0192f7a1-b2c3-4d5e-8f90-1234567890ab"})",
       "error: missing field `turn_id`"},
      {R"({"type":"agent_message_content_delta","thread_id":"nope","turn_id":"t","item_id":"i","delta":"d","summary_index":1})",
       R"({"type":"agent_message_content_delta","thread_id":"nope","turn_id":"t","item_id":"i","delta":"d"})"},
      {R"(["agent_message_content_delta","a","b","c"])",
       "error: invalid length 3, expected struct AgentMessageContentDeltaEvent with 4 elements"},
      {R"(["reasoning_raw_content_delta","a","b","c","d"])",
       R"({"type":"reasoning_raw_content_delta","thread_id":"a","turn_id":"b","item_id":"c","delta":"d","content_index":0})"},
      {R"({"type":"reasoning_content_delta","thread_id":"a","turn_id":"b","item_id":"c","delta":""})",
       R"({"type":"reasoning_content_delta","thread_id":"a","turn_id":"b","item_id":"c","delta":"","summary_index":0})"},
      {R"({"type":"reasoning_content_delta","thread_id":"a","turn_id":"b","item_id":"c","delta":"","summary_index":null})",
       "error: invalid type: null, expected i64", kSame, "error: invalid type: unit value, expected i64"},
      {R"({"type":"reasoning_content_delta","thread_id":"a","turn_id":"b","item_id":"c","delta":"","summary_index":2.0})",
       "error: invalid type: floating point `2.0`, expected i64"},
      {R"({"type":"raw_response_item","item":{"type":"message","role":"user","content":[]}})",
       R"({"type":"raw_response_item","item":{"type":"message","role":"user","content":[]}})"},
      {R"({"type":"raw_response_item"})", "error: missing field `item`"},
  });
  (void)kThread;
}

// The tag belongs to the envelope and not to the payload. Writing a payload directly, without an
// `EventMsg` around it, gives its members only.
TEST(EventMsg, UntaggedFormsLeaveTheTagOut) {
  const ReasoningContentDeltaEvent delta{kThread, "t", "i", "d", 2};
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(delta)),
            R"({"thread_id":"0192f7a1-b2c3-4d5e-8f90-1234567890ab","turn_id":"t","item_id":"i","delta":"d","summary_index":2})");
  // Leaving out the tag changes nothing else: an absent value that the tagged form writes as null
  // is null here too.
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(TaskStartedEvent{})),
            R"({"model_context_window":null})");
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(TurnAbortedEvent{TurnAbortReason::ReviewEnded})),
            R"({"reason":"review_ended"})");
}

// Counts are unsigned 64-bit in the payload, but BSON has only a signed 64-bit integer. The writer
// has to refuse what does not fit, because a wrapped value would come back as a negative number.
TEST(EventMsg, BsonRefusesUnsignedValuesPastTheSignedRange) {
  SessionConfiguredEvent configured;
  // 2^63 is 9223372036854775808, the smallest count past the signed maximum of
  // 9223372036854775807.
  configured.history_entry_count = std::uint64_t{1} << 63;
  const EventMsg event{configured};
  EXPECT_NE(quenlor::codec::to_json_text(event).find("\"history_entry_count\":9223372036854775808"), std::string::npos);
  EXPECT_NO_THROW(quenlor::codec::to_json_value(event));
  // Only the fact of a failure is pinned, not its wording: any result other than "written" passes.
  EXPECT_NE(record_rows::bson_write_failure(event), "written");
}

// The payload may carry a list of events inside an event, so reading it goes back into the event
// reader. Its optional members `reasoning_effort` and `initial_messages` are left out when absent,
// and an empty list is kept as one.
TEST(EventMsg, SessionConfiguredHoldsTheEventsItStartsFrom) {
  // The variants are assembled from two pieces. `head` ends in a comma and `tail` has none at
  // either end, so `reasoning_effort` can be slipped in between, where the writer puts it, and
  // later members can follow with their own comma.
  const std::string head = std::string(R"({"type":"session_configured","session_id":")") + kThread +
                           R"(","model":"m","model_provider_id":"p","approval_policy":"never",)"
                           R"("sandbox_policy":{"type":"read-only"},"cwd":"/w",)";
  const std::string tail = R"("history_log_id":1,"history_entry_count":2)";
  const std::string fresh = head + tail + R"(,"rollout_path":"/r.jsonl"})";
  // An empty list is not the same as no list, so this text must come back as it is and not turn
  // into `fresh`.
  const std::string empty = head + tail + R"(,"initial_messages":[],"rollout_path":"/r.jsonl"})";
  // Holds both optional members, with a tagged event in the list. It is reused below to look at
  // the untagged form.
  const std::string with = head + R"("reasoning_effort":"high",)" + tail +
                           R"(,"initial_messages":[{"type":"warning","message":"m"}],"rollout_path":"/r.jsonl"})";
  // The null effort and the unknown `x` both vanish on reading, so this text is expected to be
  // written as `fresh`.
  const std::string null_effort = head + R"("reasoning_effort":null,)" + tail + R"(,"rollout_path":"/r.jsonl","x":1})";
  const std::string no_path = head + tail + "}";
  const std::string bad_list = head + tail + R"(,"initial_messages":[{"type":"x"}],"rollout_path":"/r"})";
  check_rows<EventMsg>({
      {fresh.c_str(), fresh.c_str()},
      {empty.c_str(), empty.c_str()},
      {with.c_str(), with.c_str()},
      {null_effort.c_str(), fresh.c_str()},
      {no_path.c_str(), "error: missing field `rollout_path`"},
  });
  // A bad event in the list fails the whole payload. Checked apart from the rows because the full
  // message goes on to list the known tags; it is enough that the inner event's complaint comes
  // through.
  EXPECT_NE(record_rows::text_failure<EventMsg>(bad_list).find("unknown variant `x`"), std::string::npos);
  // The untagged form begins with the session id.
  const auto event = quenlor::codec::read_json_text<EventMsg>(with);
  // The reference points into `event`, which therefore has to stay a named variable for as long as
  // `payload` is used.
  const auto& payload = std::get<SessionConfiguredEvent>(event.value);
  EXPECT_EQ(quenlor::codec::to_json_text(quenlor::codec::to_json_value(payload)).rfind(R"({"session_id":)", 0), 0u);
}

// Here the event keeps its own tag inside `msg`, next to the submission id, unlike the flat form
// in which payload members share one object with the tag.
TEST(EventMsg, DriverLineHoldsTheSubmissionIdAndTheEvent) {
  const Event event{"7", EventMsg{WarningEvent{"m"}}};
  EXPECT_EQ(quenlor::codec::to_json_text(event), R"({"id":"7","msg":{"type":"warning","message":"m"}})");
  // The two members may come in either order, and an empty id is valid. The expected value stands
  // in an extra pair of parentheses because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(quenlor::codec::read_json_text<Event>(R"({"msg":{"type":"shutdown_complete"},"id":""})"),
            (Event{"", EventMsg{ShutdownComplete{}}}));
}

TEST(EventMsg, DirectReadersRefuseRepeatedKeys) {
  // Outside a recording line (the store's documents, the driver's input)
  // a repeated key is an error, never a silent choice.
  check_rows<EventMsg>({
      {R"({"type":"warning","type":"warning","message":"m"})", "error: duplicate field `type`", nullptr, nullptr},
      {R"({"type":"warning","message":"a","message":"b"})", "error: duplicate field `message`", nullptr, nullptr},
      {R"({"type":"reasoning_content_delta","turn_id":"b","item_id":"c","delta":""})", "error: missing field `thread_id`"},
      {R"({"type":"reasoning_content_delta","thread_id":"a","turn_id":"b","item_id":"c","delta":"","summary_index":18446744073709551615})",
       "error: invalid value: integer `18446744073709551615`, expected i64", kSame, nullptr},
      {R"({"type":"reasoning_content_delta","thread_id":"a","turn_id":"b","item_id":"c","delta":"","summary_index":1.5})",
       "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"error","message":"m","ordano_error_info":{"response_too_many_failed_attempts":{"http_status_code":429,"retry":true}}})",
       R"({"type":"error","message":"m","ordano_error_info":{"response_too_many_failed_attempts":{"http_status_code":429}}})"},
      {R"({"type":"error","message":"m","ordano_error_info":{"http_connection_failed":{"http_status_code":70000}}})",
       "error: invalid value: integer `70000`, expected u16"},
      {R"({"type":"turn_aborted","reason":0})", "error: invalid type: integer `0`, expected string or map"},
      {R"(["task_started",5])", R"({"type":"task_started","model_context_window":5})"},
      {R"(["user_message","hi",["a"]])", R"({"type":"user_message","message":"hi","images":["a"]})"},
  });
}

// Guards against copies that share payload memory: the original is first changed and then
// destroyed, and the copy must show neither.
TEST(EventMsg, ACopyOwnsItsPayload) {
  auto original = std::make_unique<EventMsg>(EventMsg{UserMessageEvent{"hi", std::vector<std::string>{"a"}, std::nullopt}});
  const EventMsg copy = *original;
  // The original now holds `a` and `b`. If the list were shared, the copy would print both instead
  // of `["a"]`.
  std::get<UserMessageEvent>(original->value).images->push_back("b");
  // Destroying the original before the copy is read means that a copy still pointing into it would
  // be reading freed memory, which memory checkers report.
  original.reset();
  EXPECT_EQ(quenlor::codec::to_json_text(copy), R"({"type":"user_message","message":"hi","images":["a"]})");
}

// When several members are missing, the message names the first in the payload's order, not in the
// input's. The session id comes first, and `history_entry_count` stands ahead of `rollout_path`.
TEST(EventMsg, SessionConfiguredNamesTheFirstMissingFieldInOrder) {
  const std::string id = std::string(R"("session_id":")") + kThread + "\"";
  // The members shared by the keyed inputs below, with no comma at either end. It holds neither a
  // session id, a model, a count nor a path, so each input decides which of those to add.
  const std::string rest = R"("model_provider_id":"p","approval_policy":"never","sandbox_policy":{"type":"read-only"},"cwd":"/w","history_log_id":1)";
  // Lacks both the count and the path; the count is expected to be the one named.
  const std::string no_count = "{\"type\":\"session_configured\"," + id + R"(,"model":"m",)" + rest + "}";
  const std::string no_model_no_id = "{\"type\":\"session_configured\"," + rest + R"(,"history_entry_count":0,"rollout_path":"/r"})";
  // Ten values follow the tag; the nulls are the effort and the initial messages. The missing
  // eleventh is the path, which is required, so the sequence is too short.
  const std::string ten = std::string(R"(["session_configured",")") + kThread +
                          R"(","m","p","never",{"type":"read-only"},"/w",null,1,2,null])";
  // All eleven values and one more. A surplus element is an error in the positional form, whereas
  // unknown keys in the object form are ignored.
  const std::string twelve = std::string(R"(["session_configured",")") + kThread +
                             R"(","m","p","never",{"type":"read-only"},"/w",null,1,2,null,"/r",0])";
  // The id is in upper case and in braces, 38 characters instead of 36, which is one of the
  // accepted lengths. It has to be written in the same form as `kThread`, and the null list has to
  // disappear.
  const std::string braced = "{\"type\":\"session_configured\",\"session_id\":\"{0192F7A1-B2C3-4D5E-8F90-1234567890AB}\"," +
                             std::string(R"("model":"m",)") + rest + R"(,"history_entry_count":0,"initial_messages":null,"rollout_path":"/r"})";
  const std::string written = "{\"type\":\"session_configured\"," + id + R"(,"model":"m",)" + rest +
                              R"(,"history_entry_count":0,"rollout_path":"/r"})";
  check_rows<EventMsg>({
      {no_count.c_str(), "error: missing field `history_entry_count`"},
      {no_model_no_id.c_str(), "error: missing field `session_id`"},
      {ten.c_str(), "error: invalid length 10, expected struct SessionConfiguredEvent with 11 elements"},
      {twelve.c_str(), "error: invalid length 12, expected 11 elements in sequence"},
      {braced.c_str(), written.c_str()},
  });
}

// The older forms, compared as JSON text.
std::string legacy(const EventMsg& event, bool show_raw) {
  // Comparing the text of the entire list checks the number of older events, their order and their
  // members in one go.
  return quenlor::codec::to_json_text(as_legacy_events(event, show_raw));
}

// Wraps an item in the event that announces its completion. The default conversation id and the
// turn `t` are fillers: the older forms expected below carry neither.
EventMsg completed(TurnItem item) { return EventMsg{ItemCompletedEvent{ConversationId{}, "t", std::move(item)}}; }

TEST(LegacyEvents, NewerKindsGiveTheirOlderForms) {
  // Two text parts, because each part becomes an `agent_message` of its own; they are not joined.
  const TurnItem agent{AgentMessageItem{"a", {{AgentMessageContent::Text{"one"}}, {AgentMessageContent::Text{"two"}}}}};
  // Two summaries and one raw text, to show both their order and that `show_raw` governs the raw
  // text alone.
  const TurnItem reasoning{ReasoningItem{"r", {"S1", "S2"}, {"R1"}}};
  const TurnItem search{WebSearchItem{"W", "Q"}};
  struct Case {
    EventMsg event;
    bool show_raw;
    const char* expected;
  };
  // An item gives older events when it is completed; the started web search gives none, which
  // avoids announcing it twice. A delta keeps only its text: the ids and the index have no place
  // in the older form. A kind such as `warning` yields an empty list and not itself, so a caller
  // must still send the original event. Items without parts give an empty list too.
  const Case cases[] = {
      {completed(agent), false, R"([{"type":"agent_message","message":"one"},{"type":"agent_message","message":"two"}])"},
      {completed(TurnItem{AgentMessageItem{"a", {}}}), false, "[]"},
      {completed(reasoning), false, R"([{"type":"agent_reasoning","text":"S1"},{"type":"agent_reasoning","text":"S2"}])"},
      {completed(reasoning), true,
       R"([{"type":"agent_reasoning","text":"S1"},{"type":"agent_reasoning","text":"S2"},{"type":"agent_reasoning_raw_content","text":"R1"}])"},
      {completed(TurnItem{ReasoningItem{"r", {}, {}}}), true, "[]"},
      {completed(search), false, R"([{"type":"web_search_end","call_id":"W","query":"Q"}])"},
      {EventMsg{ItemStartedEvent{ConversationId{}, "t", search}}, false, "[]"},
      {EventMsg{AgentMessageContentDeltaEvent{"th", "t", "i", "d"}}, false, R"([{"type":"agent_message_delta","delta":"d"}])"},
      {EventMsg{ReasoningContentDeltaEvent{"th", "t", "i", "d", 3}}, false, R"([{"type":"agent_reasoning_delta","delta":"d"}])"},
      {EventMsg{ReasoningRawContentDeltaEvent{"th", "t", "i", "d", 1}}, false,
       R"([{"type":"agent_reasoning_raw_content_delta","delta":"d"}])"},
      {EventMsg{WarningEvent{"w"}}, true, "[]"},
  };
  for (const Case& c : cases) {
    // On failure the source event is printed as well, since the expected text alone does not say
    // which row it was, several rows sharing `[]`.
    EXPECT_EQ(legacy(c.event, c.show_raw), c.expected) << quenlor::codec::to_json_text(c.event);
  }
}

UserInput text_part(std::string text, std::optional<ContentMetadata> metadata = std::nullopt) {
  return UserInput{UserInput::Text{std::move(text), std::move(metadata)}};
}

// Joins the parts of one user message into the older single event. Each metadata field is taken
// from the first text part that has it, so one message can combine fields from several parts.
TEST(LegacyEvents, UserMessageMergesMetadataFieldByField) {
  const UriAnnotation annotation{"file:///a", "a", "file", 0, 1, std::nullopt};
  // The first part has only the client id `C1`; the second has annotations, the length 12 and
  // `C2`. The merged metadata therefore takes `C1` from the first and the other two fields from
  // the second. Taking the first metadata object whole would lose the annotations and the length.
  const UserMessageItem item{
      "u",
      {text_part("Hello ", ContentMetadata{std::nullopt, std::nullopt, "C1"}),
       UserInput{UserInput::Image{"A"}},
       text_part("world", ContentMetadata{std::vector<UriAnnotation>{annotation}, 12, "C2"}),
       UserInput{UserInput::LocalImage{"/x.png"}}}};
  // Texts are joined without a separator; the space in the result is the one at the end of "Hello
  // ". The image between the two parts leaves no trace.
  EXPECT_EQ(item.message(), "Hello world");
  // Only image parts that hold a URL are listed. The local image is left out, and the older event
  // expected below does not mention it either.
  EXPECT_EQ(item.image_urls(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(quenlor::codec::to_json_text(as_legacy_event(item)),
            R"({"message":"Hello world","images":["A"],"metadata":{"uriAnnotations":[{"uri":"file:///a","displayName":"a","uriType":"file","startOffset":0,"endOffset":1}],"rawPromptLength":12,"clientMessageId":"C1"}})");
  // No image parts: an empty list, not an absent one; no metadata: no key.
  EXPECT_EQ(quenlor::codec::to_json_text(as_legacy_event(UserMessageItem{"u", {text_part("x")}})),
            R"({"message":"x","images":[]})");
  // Metadata that is present but has no fields set gives `{}`, not a missing key: presence is
  // carried over separately from content.
  EXPECT_EQ(quenlor::codec::to_json_text(as_legacy_event(UserMessageItem{"u", {text_part("x", ContentMetadata{})}})),
            R"({"message":"x","images":[],"metadata":{}})");
  // A message without text parts has an empty `message`, and the skill adds neither text nor an
  // image.
  EXPECT_EQ(quenlor::codec::to_json_text(
                as_legacy_event(UserMessageItem{"u", {UserInput{UserInput::Image{"A"}}, UserInput{UserInput::Skill{"s", "/s"}}}})),
            R"({"message":"","images":["A"]})");
}

TEST(LegacyEvents, NewUserMessageItemsGetFreshVersionFourIds) {
  const std::vector<UserInput> parts{text_part("a")};
  // `make` is called twice with equal parts, so a difference between the ids can only come from
  // the ids being generated and not derived from the content.
  const UserMessageItem one = UserMessageItem::make(parts);
  const UserMessageItem two = UserMessageItem::make(parts);
  EXPECT_NE(one.id, two.id);
  // An assertion that ends the test, since the lines after it index into the id and would read
  // past the end of a shorter string.
  ASSERT_EQ(one.id.size(), 36u);
  // The hyphens of the 8-4-4-4-12 grouping stand at these offsets.
  for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(one.id[at], '-');
  // Offset 14 is the first digit of the third group, which is where a UUID carries its version.
  EXPECT_EQ(one.id[14], '4');
  EXPECT_EQ(one.id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(one.content, parts);
  // `TurnItem::id` gives the id of the item it holds. The extra parentheses keep the macro from
  // splitting at the commas in the braces.
  EXPECT_EQ((TurnItem{WebSearchItem{"W", "Q"}}.id()), "W");
}

// Covers the three shapes of debug text: a payload type without fields is named inside the
// parentheses, a kind without a payload has no parentheses, and a payload with fields lists them
// with quoted strings.
TEST(EventMsg, DebugTextNamesTheKind) {
  EXPECT_EQ(quenlor::codec::debug_text(EventMsg{ContextCompactedEvent{}}), "ContextCompacted(ContextCompactedEvent)");
  EXPECT_EQ(quenlor::codec::debug_text(EventMsg{ShutdownComplete{}}), "ShutdownComplete");
  EXPECT_EQ(quenlor::codec::debug_text(EventMsg{WarningEvent{"m"}}), "Warning(WarningEvent { message: \"m\" })");
}

// A stored document {"v": {<members of `json`>, <key>: binary data holding
// `bytes`}}, as the session store could hand it over.
quenlor::codec::BsonDocument stored_with_binary(std::string_view json, const char* key, std::string_view bytes,
                                                bson_subtype_t subtype = BSON_SUBTYPE_BINARY) {
  quenlor::codec::BsonDocument inner;
  {
    quenlor::codec::BsonSink sink(inner);
    // The ordinary members are written through the codec, so they are stored as the codec stores
    // them and only the member under test is unusual.
    sink.json_value(quenlor::codec::JsonValue::parse(json));
  }
  // Appended straight through libbson, which can set the subtype freely. The member lands behind
  // those from `json`, so a binary `type` is also a tag that comes last. The key length -1 means
  // the key ends at its zero byte, while the data goes by its explicit size and need not be text.
  bson_append_binary(inner.get(), key, -1, subtype, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::uint32_t>(bytes.size()));
  quenlor::codec::BsonDocument outer;
  // libbson copies the inner document into the outer one, so `inner` may be destroyed when the
  // function returns.
  bson_append_document(outer.get(), "v", -1, inner.get());
  return outer;
}

template <class T>
std::string stored_read(const quenlor::codec::BsonDocument& document) {
  // A refusal becomes text with "error: " in front, as in the rows, so that values and failures
  // can be compared in the same way. Only the codec's own error is caught; any other exception
  // fails the test.
  try {
    return quenlor::codec::to_json_text(quenlor::codec::read_bson_element<T>(document, "v"));
  } catch (const quenlor::codec::CodecError& error) {
    return "error: " + error.message();
  }
}

// Generic binary data is accepted wherever these types expect a string, a tag or a variant name,
// provided that it is well-formed UTF-8. After that it obeys the same rules as text, so
// `Compacted` is still not `compacted`.
TEST(EventMsg, StoredBinaryTagsAndTextsReadAsTheirText) {
  // Hides the constant of the same name declared further up; the id here is a different one.
  constexpr const char* kThread = "0193a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  // Has no `thread_id`, because the helper adds it as binary data in the rows below.
  const std::string started = std::string(R"({"type":"item_started","turn_id":"t","item":)") +
                              R"({"type":"WebSearch","id":"w","query":"q"}})";
  struct Case {
    std::string got;
    std::string expected;
  };
  // The lone byte 0xC0 is not valid UTF-8 and is refused as a byte array; so are sixteen raw id
  // bytes, since an id is parsed from its text. The subtype matters too: data marked as a UUID is
  // seen as a map, even where its bytes happen to be readable digits.
  const Case cases[] = {
      {stored_read<EventMsg>(stored_with_binary(R"({"message":"m"})", "type", "warning")),
       R"({"type":"warning","message":"m"})"},
      {stored_read<EventMsg>(stored_with_binary(R"({"type":"warning"})", "message", "m")),
       R"({"type":"warning","message":"m"})"},
      {stored_read<EventMsg>(stored_with_binary(R"({"type":"warning"})", "message", "\xc0")),
       "error: invalid value: byte array, expected a string"},
      {stored_read<EventMsg>(stored_with_binary(R"({"type":"view_image_tool_call","call_id":"c"})", "path", "/i.png")),
       R"({"type":"view_image_tool_call","call_id":"c","path":"/i.png"})"},
      {stored_read<EventMsg>(stored_with_binary(started, "thread_id", kThread)),
       std::string(R"({"type":"item_started","thread_id":")") + kThread +
           R"(","turn_id":"t","item":{"type":"WebSearch","id":"w","query":"q"}})"},
      // The sixteen bytes of a UUID are not a conversation id.
      {stored_read<EventMsg>(stored_with_binary(started, "thread_id", "\x01\x93\xa1\xb2\xc3\xd4\x7e\x5f\x8a\x9b\x0c\x1d"
                                                                      "\x2e\x3f\x4a\x5b")),
       "error: invalid value: byte array, expected a string"},
      {stored_read<EventMsg>(stored_with_binary(started, "thread_id", "0123456789abcdef", BSON_SUBTYPE_UUID)),
       "error: invalid type: map, expected a string"},
      {stored_read<EventMsg>(stored_with_binary(R"({"type":"turn_aborted"})", "reason", "interrupted")),
       R"({"type":"turn_aborted","reason":"interrupted"})"},
      {stored_read<EventMsg>(stored_with_binary(R"({"type":"error","message":"m"})", "ordano_error_info", "other")),
       R"({"type":"error","message":"m","ordano_error_info":"other"})"},
      {stored_read<TurnItem>(stored_with_binary(R"({"id":"w","query":"q"})", "type", "WebSearch")),
       R"({"type":"WebSearch","id":"w","query":"q"})"},
      {stored_read<TurnItem>(stored_with_binary(R"({"id":"r","summary_text":[]})", "type", "reasoning")),
       "error: unknown variant `reasoning`, expected one of `UserMessage`, `AgentMessage`, `Reasoning`, `WebSearch`"},
      {stored_read<RolloutItem>(stored_with_binary(R"({"payload":{"message":"m"}})", "type", "compacted")),
       R"({"type":"compacted","payload":{"message":"m"}})"},
      {stored_read<RolloutItem>(stored_with_binary(R"({"payload":{"message":"m"}})", "type", "Compacted")),
       "error: unknown variant `Compacted`, expected one of `session_meta`, `response_item`, `compacted`, "
       "`turn_context`, `event_msg`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

  // A tag that names nothing is shown as text, ill-formed UTF-8 replaced.
  EXPECT_EQ(stored_read<EventMsg>(stored_with_binary(R"({"message":"m"})", "type", "warn\xffing"))
                .rfind("error: unknown variant `warn\xef\xbf\xbding`, expected one of `error`, `warning`, ", 0),
            0u);
}

// Stored values without a direct counterpart in JSON reach the reader as maps. The errors
// therefore speak of a map or of a missing tag, not of the BSON kind that was stored.
TEST(EventMsg, StoredValuesOfOtherKindsAreNoEvents) {
  // An event stored as a decimal number is its extended JSON map, which has no tag.
  quenlor::codec::BsonDocument decimal;
  bson_decimal128_t value;
  bson_decimal128_from_string("1.5", &value);
  // The decimal takes the place of the whole event under `v`, not of one of its members.
  bson_append_decimal128(decimal.get(), "v", -1, &value);
  // The extended form has a single member, `$numberDecimal`, so the envelope looks for `type` and
  // finds none.
  EXPECT_EQ(stored_read<EventMsg>(decimal), "error: missing field `type`");
  // A tag stored as an integer or an object id is no variant identifier.
  EXPECT_EQ(stored_read<EventMsg>(record_rows::bson_of(R"({"type":1,"message":"m"})")),
            "error: invalid type: integer `1`, expected variant identifier");
  quenlor::codec::BsonDocument inner;
  bson_oid_t oid;
  // libbson expects exactly 24 hexadecimal digits here, for the twelve bytes of an object id.
  bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
  bson_append_oid(inner.get(), "type", -1, &oid);
  quenlor::codec::BsonDocument outer;
  bson_append_document(outer.get(), "v", -1, inner.get());
  // Here the tag is present but holds the object id's map, so the complaint is about its type and
  // not about a missing field.
  EXPECT_EQ(stored_read<EventMsg>(outer), "error: invalid type: map, expected variant identifier");
}

TEST(EventMsg, StoredTagsAreNeverThirtyTwoBitIntegers) {
  quenlor::codec::BsonDocument inner;
  // Appended by hand because the codec's own writer stores integers as int64, as the test of small
  // indexes shows for its fields. A document from another writer may hold an int32, and it must
  // get the same refusal and not be taken as the index of `warning`.
  bson_append_int32(inner.get(), "type", -1, 1);
  bson_append_utf8(inner.get(), "message", -1, "m", -1);
  quenlor::codec::BsonDocument outer;
  bson_append_document(outer.get(), "v", -1, inner.get());
  EXPECT_EQ(stored_read<EventMsg>(outer), kBsonIntegerTag);
}

// The explanation is written as null when absent, like the values of the turn lifecycle, and ahead
// of the plan whatever the input order. This payload is also strict about its keys: `extra` is an
// error here, while `warning` and many other kinds drop unknown members. Adding a field to it
// therefore makes readers without that field refuse the event.
TEST(EventMsg, PlanUpdatesWriteAnAbsentExplanationAsNull) {
  check_rows<EventMsg>({
      {R"({"type":"plan_update","plan":[{"step":"s","status":"pending"}]})",
       R"({"type":"plan_update","explanation":null,"plan":[{"step":"s","status":"pending"}]})"},
      {R"({"plan":[],"type":"plan_update","explanation":"e"})", R"({"type":"plan_update","explanation":"e","plan":[]})"},
      {R"({"type":"plan_update","plan":[],"extra":1})", "error: unknown field `extra`, expected `explanation` or `plan`"},
  });
}

}  // namespace event_msg_test
