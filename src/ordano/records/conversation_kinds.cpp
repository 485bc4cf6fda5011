// The kinds of conversation items, their output payloads, git snapshots and
// the shell tools' arguments.
#include <vector>

#include "ordano/records/function_call_output.h"
#include "ordano/records/ghost_commit.h"
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/response_item.h"
#include "ordano/records/shell_params.h"

namespace ordano::records {

std::span<const RecordKind> conversation_record_kinds() {
  static constexpr RecordKind kKinds[] = {
      record_kind<ResponseItem>("response-item", "ResponseItem"),
      record_kind<std::vector<ResponseItem>>("response-items", "list of ResponseItem"),
      record_kind<FunctionCallOutputPayload>("function-call-output-payload", "FunctionCallOutputPayload"),
      record_kind<ShellToolCallParams>("shell-params", "ShellToolCallParams"),
      record_kind<ShellCommandToolCallParams>("shell-command-params", "ShellCommandToolCallParams"),
      record_kind<GhostCommit>("ghost-commit", "GhostCommit"),
  };
  return kKinds;
}

}  // namespace ordano::records
