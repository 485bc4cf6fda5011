#pragma once
// What a client asks of a running session: a Submission, an id and one Op,
// and the user's answer to an approval request (ReviewDecision).
//
// Their one wire form is the input line of the session driver, so that a
// session can be driven from a shell:
//   {"id":"s1","op":{"type":"user_input","items":[{"type":"text","text":"hi"}]}}
// The op's "type" is the variant's name in snake case (the 19 of
// kOpTypes), its other keys the variant's fields; an unknown type fails
// listing all 19, a repeated key fails, and unknown keys are passed over.
// In "override_turn_context" every field may be missing (kept as it is);
// "effort" has three states: missing keeps it, null clears it (the model's
// default applies), a level sets it. "list_skills" takes "cwds" ([] by
// default: the session's directory) and "force_reload" (false).
// ReviewDecision is "approved", "approved_for_session", "denied", "abort"
// or {"approved_execpolicy_amendment": {"proposed_execpolicy_amendment":
// ["git", "status"]}}; ElicitationAction "accept", "decline" or "cancel".
//
// The driver's line is outside input: read_driver_line reads one line by
// these rules and DriverInput reads lines from a descriptor, at most
// kMaxDriverLineBytes each (a longer one is skipped without being held),
// so that every bad line becomes one failure and the next line is read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/path_codec.h"
#include "ordano/records/approval_events.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/mcp_init.h"
#include "ordano/records/policies.h"
#include "ordano/records/reasoning_effort.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/review.h"
#include "ordano/records/user_input.h"

namespace quenlor::codec {

// An effort that may be none: written as its text or null, null reading as
// none (the inner value of an effort override).
template <>
struct ValueCodec<std::optional<ordano::ReasoningEffort>> {
  template <class W>
  static void write(W& w, const std::optional<ordano::ReasoningEffort>& effort) {
    if (effort) {
      ValueCodec<ordano::ReasoningEffort>::write(w, *effort);
    } else {
      w.null();
    }
  }
  static void read(Content& c, std::optional<ordano::ReasoningEffort>& out, const ReadContext& ctx) {
    if (c.is_null()) {
      out.reset();
    } else {
      ValueCodec<ordano::ReasoningEffort>::read(c, out.emplace(), ctx);
    }
  }
  static void debug(DebugWriter& d, const std::optional<ordano::ReasoningEffort>& effort) {
    if (!effort) {
      d.raw("None");
      return;
    }
    d.begin_tuple("Some");
    ValueCodec<ordano::ReasoningEffort>::debug(d, *effort);
    d.end_tuple();
  }
};

}  // namespace quenlor::codec

namespace ordano {

using quenlor::codec::JsonData;

struct ReviewDecision {
  struct Approved {
    QUENLOR_RECORD(Approved)
    bool operator==(const Approved&) const = default;
  };
  // Approved, and the amendment's command prefix joins the execution policy.
  struct ApprovedExecpolicyAmendment {
    ExecPolicyAmendment proposed_execpolicy_amendment;
    QUENLOR_RECORD(ApprovedExecpolicyAmendment,
                   QUENLOR_FIELD(proposed_execpolicy_amendment, "proposed_execpolicy_amendment"))
    bool operator==(const ApprovedExecpolicyAmendment&) const = default;
  };
  // Approved, and the same action is not asked about again in this session.
  struct ApprovedForSession {
    QUENLOR_RECORD(ApprovedForSession)
    bool operator==(const ApprovedForSession&) const = default;
  };
  struct Denied {
    QUENLOR_RECORD(Denied)
    bool operator==(const Denied&) const = default;
  };
  struct Abort {
    QUENLOR_RECORD(Abort)
    bool operator==(const Abort&) const = default;
  };

  std::variant<Approved, ApprovedExecpolicyAmendment, ApprovedForSession, Denied, Abort> value;
  static constexpr auto union_table =
      quenlor::codec::externally_tagged("ReviewDecision", {"approved", "approved_execpolicy_amendment",
                                                           "approved_for_session", "denied", "abort"})
          .struct_variant("approved_execpolicy_amendment")
          .unit_variant("approved")
          .unit_variant("approved_for_session")
          .unit_variant("denied")
          .unit_variant("abort");
  bool operator==(const ReviewDecision&) const = default;
};

// "Approved", "ApprovedExecpolicyAmendment", "ApprovedForSession",
// "Denied", "Abort": the display text, without the payload.
std::string_view review_decision_text(const ReviewDecision& decision) noexcept;
// The first three carry the action out; "Denied" and "Abort" refuse it.
bool is_approval(const ReviewDecision& decision) noexcept;

struct Op {
  struct Interrupt {
    QUENLOR_RECORD(Interrupt)
    bool operator==(const Interrupt&) const = default;
  };
  // Input with the session's current settings.
  struct UserInput {
    std::vector<::ordano::UserInput> items;
    QUENLOR_RECORD(UserInput, QUENLOR_FIELD(items, "items"))
    bool operator==(const UserInput&) const = default;
  };
  // Input with the settings it runs under, which stay for later turns.
  struct UserTurn {
    std::vector<::ordano::UserInput> items;
    std::filesystem::path cwd;
    AskForApproval approval_policy = AskForApproval::OnRequest;
    SandboxPolicy sandbox_policy;
    std::string model;
    std::optional<ReasoningEffort> effort;  // absent: the model's default
    ReasoningSummary summary = ReasoningSummary::Auto;
    std::optional<JsonData> final_output_json_schema;  // the schema the final answer must follow
    QUENLOR_RECORD(UserTurn,
                   QUENLOR_FIELD(items, "items"),
                   QUENLOR_FIELD(cwd, "cwd"),
                   QUENLOR_FIELD(approval_policy, "approval_policy"),
                   QUENLOR_FIELD(sandbox_policy, "sandbox_policy"),
                   QUENLOR_FIELD(model, "model"),
                   QUENLOR_FIELD(effort, "effort"),
                   QUENLOR_FIELD(summary, "summary"),
                   QUENLOR_FIELD(final_output_json_schema, "final_output_json_schema"))
    bool operator==(const UserTurn&) const = default;
  };
  // Changes the stored settings for later turns; a missing field keeps its value.
  struct OverrideTurnContext {
    std::optional<std::filesystem::path> cwd;
    std::optional<AskForApproval> approval_policy;
    std::optional<SandboxPolicy> sandbox_policy;
    std::optional<std::string> model;
    // Missing: unchanged; present and empty (null on the wire): cleared.
    std::optional<std::optional<ReasoningEffort>> effort;
    std::optional<ReasoningSummary> summary;
    QUENLOR_RECORD(OverrideTurnContext,
                   QUENLOR_FIELD(cwd, "cwd"),
                   QUENLOR_FIELD(approval_policy, "approval_policy"),
                   QUENLOR_FIELD(sandbox_policy, "sandbox_policy"),
                   QUENLOR_FIELD(model, "model"),
                   QUENLOR_FIELD(effort, "effort").read_with(&read_effort_override),
                   QUENLOR_FIELD(summary, "summary"))
    bool operator==(const OverrideTurnContext&) const = default;

    static void read_effort_override(quenlor::codec::Content& c, std::optional<std::optional<ReasoningEffort>>& out,
                                     const quenlor::codec::ReadContext& ctx);
  };
  struct ExecApproval {
    std::string id;
    ReviewDecision decision;
    QUENLOR_RECORD(ExecApproval, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(decision, "decision"))
    bool operator==(const ExecApproval&) const = default;
  };
  struct PatchApproval {
    std::string id;
    ReviewDecision decision;
    QUENLOR_RECORD(PatchApproval, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(decision, "decision"))
    bool operator==(const PatchApproval&) const = default;
  };
  struct SendMcpNotification {
    std::string server;
    std::string method;
    std::optional<JsonData> params;
    QUENLOR_RECORD(SendMcpNotification,
                   QUENLOR_FIELD(server, "server"),
                   QUENLOR_FIELD(method, "method"),
                   QUENLOR_FIELD(params, "params"))
    bool operator==(const SendMcpNotification&) const = default;
  };
  struct ResolveElicitation {
    std::string server_name;
    mcp::RequestId request_id;
    ElicitationAction decision = ElicitationAction::Cancel;
    QUENLOR_RECORD(ResolveElicitation,
                   QUENLOR_FIELD(server_name, "server_name"),
                   QUENLOR_FIELD(request_id, "request_id"),
                   QUENLOR_FIELD(decision, "decision"))
    bool operator==(const ResolveElicitation&) const = default;
  };
  struct AddToHistory {
    std::string text;
    QUENLOR_RECORD(AddToHistory, QUENLOR_FIELD(text, "text"))
    bool operator==(const AddToHistory&) const = default;
  };
  struct GetHistoryEntryRequest {
    std::uint64_t offset = 0;
    std::uint64_t log_id = 0;
    QUENLOR_RECORD(GetHistoryEntryRequest, QUENLOR_FIELD(offset, "offset"), QUENLOR_FIELD(log_id, "log_id"))
    bool operator==(const GetHistoryEntryRequest&) const = default;
  };
  struct ListMcpTools {
    QUENLOR_RECORD(ListMcpTools)
    bool operator==(const ListMcpTools&) const = default;
  };
  struct ListCustomPrompts {
    QUENLOR_RECORD(ListCustomPrompts)
    bool operator==(const ListCustomPrompts&) const = default;
  };
  struct ListSkills {
    std::vector<std::filesystem::path> cwds;  // none: the session's working directory
    bool force_reload = false;
    QUENLOR_RECORD(ListSkills,
                   QUENLOR_FIELD(cwds, "cwds").with_default(),
                   QUENLOR_FIELD(force_reload, "force_reload").with_default())
    bool operator==(const ListSkills&) const = default;
  };
  struct Compact {
    QUENLOR_RECORD(Compact)
    bool operator==(const Compact&) const = default;
  };
  struct Undo {
    QUENLOR_RECORD(Undo)
    bool operator==(const Undo&) const = default;
  };
  struct Review {
    ReviewRequest review_request;
    QUENLOR_RECORD(Review, QUENLOR_FIELD(review_request, "review_request"))
    bool operator==(const Review&) const = default;
  };
  struct Shutdown {
    QUENLOR_RECORD(Shutdown)
    bool operator==(const Shutdown&) const = default;
  };
  // A command line the user typed, run in the user's shell.
  struct RunUserShellCommand {
    std::string command;
    QUENLOR_RECORD(RunUserShellCommand, QUENLOR_FIELD(command, "command"))
    bool operator==(const RunUserShellCommand&) const = default;
  };
  struct ListModels {
    QUENLOR_RECORD(ListModels)
    bool operator==(const ListModels&) const = default;
  };

  std::variant<Interrupt, UserInput, UserTurn, OverrideTurnContext, ExecApproval, PatchApproval,
               SendMcpNotification, ResolveElicitation, AddToHistory, GetHistoryEntryRequest, ListMcpTools,
               ListCustomPrompts, ListSkills, Compact, Undo, Review, Shutdown, RunUserShellCommand, ListModels>
      value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged(
          "Op", "type",
          {"interrupt", "user_input", "user_turn", "override_turn_context", "exec_approval", "patch_approval",
           "send_mcp_notification", "resolve_elicitation", "add_to_history", "get_history_entry_request",
           "list_mcp_tools", "list_custom_prompts", "list_skills", "compact", "undo", "review", "shutdown",
           "run_user_shell_command", "list_models"})
          .with_struct_variants();
  bool operator==(const Op&) const = default;
};

inline constexpr auto kOpTypes = Op::union_table.alternatives;

struct Submission {
  std::string id;  // the events that answer it carry it
  Op op;
  QUENLOR_RECORD(Submission, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(op, "op"))
  bool operator==(const Submission&) const = default;
};

// A driver line as read: its id may be missing. Its failures name it a
// Submission, which it becomes.
struct DriverLine {
  std::optional<std::string> id;
  Op op;

  static constexpr std::string_view record_name = "Submission";
  static constexpr auto fields() {
    using QuenlorRecordSelf [[maybe_unused]] = DriverLine;
    return quenlor::codec::field_list(QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(op, "op"));
  }
  bool operator==(const DriverLine&) const = default;
};

// Ids of submissions that came without one: the decimal text of a counter
// that every call moves on by one, from 0, safe to share between threads.
class SubmissionIds {
 public:
  std::string next() { return std::to_string(next_.fetch_add(1, std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint64_t> next_{0};
};

inline constexpr std::size_t kMaxDriverLineBytes = std::size_t{16} << 20;

// One driver line (JSON text) as a Submission, a missing id taken from
// `ids`. Throws quenlor::codec::CodecError (" at line L column C") for a
// line that does not read, and for one over kMaxDriverLineBytes.
Submission read_driver_line(std::string_view line, SubmissionIds& ids);

// Driver lines from a descriptor, one by one. A bad line, an oversized one
// included, gives its failure and the reader goes on with the next line;
// only the end of the input or a failing read ends it. Blank lines are
// passed over.
class DriverInput {
 public:
  struct Next {
    enum class Kind { Submission, Failure, End } kind = Kind::End;
    Submission submission;  // Kind::Submission
    std::string failure;    // Kind::Failure: what was wrong with the line
  };

  // Does not take ownership of `fd`.
  explicit DriverInput(int fd, std::size_t max_line_bytes = kMaxDriverLineBytes);
  ~DriverInput();
  DriverInput(const DriverInput&) = delete;
  DriverInput& operator=(const DriverInput&) = delete;

  Next next();
  // The reason reading stopped, when it stopped on a failing read.
  const std::string& read_error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ordano
