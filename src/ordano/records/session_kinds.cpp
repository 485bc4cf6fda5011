// The kinds of session records: ids, sources, session metadata with its git
// details, the sandbox and approval policies, turn contexts, the
// reasoning-summary setting and absolute paths.
#include "ordano/common/absolute_path.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/conversation_id.h"
#include "ordano/records/policies.h"
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/session_meta.h"
#include "ordano/records/session_source.h"
#include "ordano/records/turn_context.h"

namespace ordano::records {

std::span<const RecordKind> session_record_kinds() {
  static constexpr RecordKind kKinds[] = {
      record_kind<ConversationId>("conversation-id", "ConversationId"),
      record_kind<SessionSource>("session-source", "SessionSource"),
      record_kind<SessionMetaLine>("session-meta-line", "SessionMetaLine"),
      record_kind<GitInfo>("git-info", "GitInfo"),
      record_kind<SandboxPolicy>("sandbox-policy", "SandboxPolicy"),
      record_kind<AskForApproval>("approval-policy", "AskForApproval"),
      record_kind<TurnContextItem>("turn-context", "TurnContextItem"),
      record_kind<ReasoningSummary>("reasoning-summary-setting", "ReasoningSummary"),
      record_kind<AbsolutePathBuf>("absolute-path", "AbsolutePathBuf"),
  };
  return kKinds;
}

}  // namespace ordano::records
