#pragma once
// The payloads of the conversation's own events: errors with their
// classification, warnings, the turn lifecycle, notices, undo and
// compaction, and the message and reasoning texts. Each declares the tag of
// its event kind (`event_tag`); EventMsg (event_msg.h) writes "type" with
// it and then the payload's members.
//
// Written forms, key by key:
//   error, stream_error    "message", "ordano_error_info" (null when absent)
//   warning                "message"
//   task_started           "model_context_window" (null when absent)
//   task_complete          "last_agent_message" (null when absent)
//   turn_aborted           "reason": "interrupted" | "replaced" | "review_ended"
//   background_event       "message"
//   deprecation_notice     "summary", "details" (left out when absent)
//   undo_started           "message" (left out when absent)
//   undo_completed         "success", "message" (left out when absent)
//   context_compacted      nothing: it refuses any member beside "type"
//   agent_message          "message"          agent_message_delta      "delta"
//   user_message           "message", "images", "metadata" (both left out when absent)
//   agent_reasoning        "text"             agent_reasoning_delta    "delta"
//   agent_reasoning_raw_content "text"        ..._raw_content_delta    "delta"
//   agent_reasoning_section_break "item_id" (default ""), "summary_index" (default 0, BSON int64)
//
// Reading skips keys a payload does not name; the positional form holds
// every field in order, optional ones included, except where a field says
// it may be left off (an error's classification, a user message's
// metadata, both fields of a section break).
//
// Errors: quenlor::codec::CodecError (see ordano/records/record_rules.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/record_rules.h"
#include "ordano/records/user_input.h"

namespace ordano {

class OrdanoErr;

// An HTTP status where one was received: 0 to 65535, held in 32 bits so
// that BSON keeps it as an int32 element.
void read_http_status_code(quenlor::codec::Content& content, std::optional<std::int32_t>& out,
                           const quenlor::codec::ReadContext& ctx);

// The machine-readable class of a failure: a bare tag, or for the four
// kinds that carry a status {"<tag>": {"http_status_code": n | null}}.
struct OrdanoErrorInfo {
  struct ContextWindowExceeded {
    QUENLOR_RECORD(ContextWindowExceeded)
    bool operator==(const ContextWindowExceeded&) const = default;
  };
  struct UsageLimitExceeded {
    QUENLOR_RECORD(UsageLimitExceeded)
    bool operator==(const UsageLimitExceeded&) const = default;
  };
  struct HttpConnectionFailed {
    std::optional<std::int32_t> http_status_code;
    QUENLOR_RECORD(HttpConnectionFailed,
                   QUENLOR_FIELD(http_status_code, "http_status_code").null_when_absent().read_with(&read_http_status_code))
    bool operator==(const HttpConnectionFailed&) const = default;
  };
  struct ResponseStreamConnectionFailed {
    std::optional<std::int32_t> http_status_code;
    QUENLOR_RECORD(ResponseStreamConnectionFailed,
                   QUENLOR_FIELD(http_status_code, "http_status_code").null_when_absent().read_with(&read_http_status_code))
    bool operator==(const ResponseStreamConnectionFailed&) const = default;
  };
  struct InternalServerError {
    QUENLOR_RECORD(InternalServerError)
    bool operator==(const InternalServerError&) const = default;
  };
  struct Unauthorized {
    QUENLOR_RECORD(Unauthorized)
    bool operator==(const Unauthorized&) const = default;
  };
  struct BadRequest {
    QUENLOR_RECORD(BadRequest)
    bool operator==(const BadRequest&) const = default;
  };
  struct SandboxError {
    QUENLOR_RECORD(SandboxError)
    bool operator==(const SandboxError&) const = default;
  };
  struct ResponseStreamDisconnected {
    std::optional<std::int32_t> http_status_code;
    QUENLOR_RECORD(ResponseStreamDisconnected,
                   QUENLOR_FIELD(http_status_code, "http_status_code").null_when_absent().read_with(&read_http_status_code))
    bool operator==(const ResponseStreamDisconnected&) const = default;
  };
  struct ResponseTooManyFailedAttempts {
    std::optional<std::int32_t> http_status_code;
    QUENLOR_RECORD(ResponseTooManyFailedAttempts,
                   QUENLOR_FIELD(http_status_code, "http_status_code").null_when_absent().read_with(&read_http_status_code))
    bool operator==(const ResponseTooManyFailedAttempts&) const = default;
  };
  struct Other {
    QUENLOR_RECORD(Other)
    bool operator==(const Other&) const = default;
  };

  std::variant<ContextWindowExceeded, UsageLimitExceeded, HttpConnectionFailed, ResponseStreamConnectionFailed,
               InternalServerError, Unauthorized, BadRequest, SandboxError, ResponseStreamDisconnected,
               ResponseTooManyFailedAttempts, Other>
      value;
  static constexpr auto union_table =
      quenlor::codec::externally_tagged(
          "OrdanoErrorInfo",
          {"context_window_exceeded", "usage_limit_exceeded", "http_connection_failed",
           "response_stream_connection_failed", "internal_server_error", "unauthorized", "bad_request",
           "sandbox_error", "response_stream_disconnected", "response_too_many_failed_attempts", "other"})
          .unit_variant("context_window_exceeded")
          .unit_variant("usage_limit_exceeded")
          .unit_variant("internal_server_error")
          .unit_variant("unauthorized")
          .unit_variant("bad_request")
          .unit_variant("sandbox_error")
          .unit_variant("other")
          .struct_variant("http_connection_failed")
          .struct_variant("response_stream_connection_failed")
          .struct_variant("response_stream_disconnected")
          .struct_variant("response_too_many_failed_attempts")
          .with_struct_variant_wording()
          .with_variants_named_by_records();
  bool operator==(const OrdanoErrorInfo&) const = default;
};

struct ErrorEvent {
  static constexpr std::string_view event_tag = "error";
  std::string message;
  std::optional<OrdanoErrorInfo> ordano_error_info;
  // The error the event reports, kept in memory only (never written): a
  // reader in this process learns its kind, status and hint, which the
  // message alone does not carry. Events read back have none.
  std::shared_ptr<const OrdanoErr> cause;
  QUENLOR_RECORD(ErrorEvent, QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(ordano_error_info, "ordano_error_info").null_when_absent())
  // The cause is not part of the event's value.
  bool operator==(const ErrorEvent& other) const {
    return message == other.message && ordano_error_info == other.ordano_error_info;
  }
};

struct StreamErrorEvent {
  static constexpr std::string_view event_tag = "stream_error";
  std::string message;
  std::optional<OrdanoErrorInfo> ordano_error_info;
  QUENLOR_RECORD(StreamErrorEvent, QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(ordano_error_info, "ordano_error_info").null_when_absent())
  bool operator==(const StreamErrorEvent&) const = default;
};

struct WarningEvent {
  static constexpr std::string_view event_tag = "warning";
  std::string message;
  QUENLOR_RECORD(WarningEvent, QUENLOR_FIELD(message, "message"))
  bool operator==(const WarningEvent&) const = default;
};

struct TaskStartedEvent {
  static constexpr std::string_view event_tag = "task_started";
  std::optional<std::int64_t> model_context_window;
  QUENLOR_RECORD(TaskStartedEvent,
                 QUENLOR_FIELD(model_context_window, "model_context_window").null_when_absent().required_in_sequence())
  bool operator==(const TaskStartedEvent&) const = default;
};

struct TaskCompleteEvent {
  static constexpr std::string_view event_tag = "task_complete";
  std::optional<std::string> last_agent_message;
  QUENLOR_RECORD(TaskCompleteEvent,
                 QUENLOR_FIELD(last_agent_message, "last_agent_message").null_when_absent().required_in_sequence())
  bool operator==(const TaskCompleteEvent&) const = default;
};

enum class TurnAbortReason { Interrupted, Replaced, ReviewEnded };
constexpr auto enum_table(TurnAbortReason) {
  using R = TurnAbortReason;
  return quenlor::codec::enumeration<R>("TurnAbortReason", {{R::Interrupted, "Interrupted", "interrupted"},
                                                            {R::Replaced, "Replaced", "replaced"},
                                                            {R::ReviewEnded, "ReviewEnded", "review_ended"}})
      .with_empty_map_as_unit();
}

struct TurnAbortedEvent {
  static constexpr std::string_view event_tag = "turn_aborted";
  TurnAbortReason reason = TurnAbortReason::Interrupted;
  QUENLOR_RECORD(TurnAbortedEvent, QUENLOR_FIELD(reason, "reason"))
  bool operator==(const TurnAbortedEvent&) const = default;
};

struct BackgroundEventEvent {
  static constexpr std::string_view event_tag = "background_event";
  std::string message;
  QUENLOR_RECORD(BackgroundEventEvent, QUENLOR_FIELD(message, "message"))
  bool operator==(const BackgroundEventEvent&) const = default;
};

struct DeprecationNoticeEvent {
  static constexpr std::string_view event_tag = "deprecation_notice";
  std::string summary;
  std::optional<std::string> details;
  QUENLOR_RECORD(DeprecationNoticeEvent, QUENLOR_FIELD(summary, "summary"),
                 QUENLOR_FIELD(details, "details").required_in_sequence())
  bool operator==(const DeprecationNoticeEvent&) const = default;
};

struct UndoStartedEvent {
  static constexpr std::string_view event_tag = "undo_started";
  std::optional<std::string> message;
  QUENLOR_RECORD(UndoStartedEvent, QUENLOR_FIELD(message, "message").required_in_sequence())
  bool operator==(const UndoStartedEvent&) const = default;
};

struct UndoCompletedEvent {
  static constexpr std::string_view event_tag = "undo_completed";
  bool success = false;
  std::optional<std::string> message;
  QUENLOR_RECORD(UndoCompletedEvent, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(message, "message").required_in_sequence())
  bool operator==(const UndoCompletedEvent&) const = default;
};

// The report is the event itself: the payload has no members at all.
struct ContextCompactedEvent {
  static constexpr std::string_view event_tag = "context_compacted";
  QUENLOR_RECORD(ContextCompactedEvent)
  bool operator==(const ContextCompactedEvent&) const = default;
};

struct AgentMessageEvent {
  static constexpr std::string_view event_tag = "agent_message";
  std::string message;
  QUENLOR_RECORD(AgentMessageEvent, QUENLOR_FIELD(message, "message"))
  bool operator==(const AgentMessageEvent&) const = default;
};

struct AgentMessageDeltaEvent {
  static constexpr std::string_view event_tag = "agent_message_delta";
  std::string delta;
  QUENLOR_RECORD(AgentMessageDeltaEvent, QUENLOR_FIELD(delta, "delta"))
  bool operator==(const AgentMessageDeltaEvent&) const = default;
};

struct UserMessageEvent {
  static constexpr std::string_view event_tag = "user_message";
  std::string message;
  std::optional<std::vector<std::string>> images;  // absent and empty are two values
  std::optional<ContentMetadata> metadata;
  QUENLOR_RECORD(UserMessageEvent, QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(images, "images").required_in_sequence(), QUENLOR_FIELD(metadata, "metadata"))
  bool operator==(const UserMessageEvent&) const = default;
};

struct AgentReasoningEvent {
  static constexpr std::string_view event_tag = "agent_reasoning";
  std::string text;
  QUENLOR_RECORD(AgentReasoningEvent, QUENLOR_FIELD(text, "text"))
  bool operator==(const AgentReasoningEvent&) const = default;
};

struct AgentReasoningDeltaEvent {
  static constexpr std::string_view event_tag = "agent_reasoning_delta";
  std::string delta;
  QUENLOR_RECORD(AgentReasoningDeltaEvent, QUENLOR_FIELD(delta, "delta"))
  bool operator==(const AgentReasoningDeltaEvent&) const = default;
};

struct AgentReasoningRawContentEvent {
  static constexpr std::string_view event_tag = "agent_reasoning_raw_content";
  std::string text;
  QUENLOR_RECORD(AgentReasoningRawContentEvent, QUENLOR_FIELD(text, "text"))
  bool operator==(const AgentReasoningRawContentEvent&) const = default;
};

struct AgentReasoningRawContentDeltaEvent {
  static constexpr std::string_view event_tag = "agent_reasoning_raw_content_delta";
  std::string delta;
  QUENLOR_RECORD(AgentReasoningRawContentDeltaEvent, QUENLOR_FIELD(delta, "delta"))
  bool operator==(const AgentReasoningRawContentDeltaEvent&) const = default;
};

struct AgentReasoningSectionBreakEvent {
  static constexpr std::string_view event_tag = "agent_reasoning_section_break";
  std::string item_id;
  std::int64_t summary_index = 0;
  QUENLOR_RECORD(AgentReasoningSectionBreakEvent, QUENLOR_FIELD(item_id, "item_id").with_default(),
                 QUENLOR_FIELD(summary_index, "summary_index").with_default())
  bool operator==(const AgentReasoningSectionBreakEvent&) const = default;
};

}  // namespace ordano
