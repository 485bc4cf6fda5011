// The kinds of the parts inside conversation items: message content parts,
// reasoning parts, web-search actions and local shell actions.
#include <vector>

#include "ordano/records/content_items.h"
#include "ordano/records/local_shell.h"
#include "ordano/records/reasoning_parts.h"
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/web_search_action.h"

namespace ordano::records {

// Each row ties a record type to two texts, a short hyphenated one and a readable one. ContentItem
// has two rows, alone and as a vector, because a list of parts is a separate type and needs its
// own entry.
std::span<const RecordKind> model_content_record_kinds() {
  // Must stay static, since the caller receives only a view of these rows and reads them after
  // this function has returned.
  static constexpr RecordKind kKinds[] = {
      record_kind<ContentItem>("content-item", "ContentItem"),
      record_kind<std::vector<ContentItem>>("content-items", "list of ContentItem"),
      record_kind<ReasoningItemReasoningSummary>("reasoning-summary", "ReasoningItemReasoningSummary"),
      record_kind<ReasoningItemContent>("reasoning-content", "ReasoningItemContent"),
      record_kind<WebSearchAction>("web-search-action", "WebSearchAction"),
      record_kind<LocalShellAction>("local-shell-action", "LocalShellAction"),
      record_kind<LocalShellExecAction>("local-shell-exec-action", "LocalShellExecAction"),
      record_kind<LocalShellStatus>("local-shell-status", "LocalShellStatus"),
  };
  return kKinds;
}

}  // namespace ordano::records
