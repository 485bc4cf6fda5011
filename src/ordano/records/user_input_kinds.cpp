// The kinds of a user turn's records and of reasoning levels.
#include <vector>

#include "ordano/records/reasoning_effort.h"
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/user_input.h"

namespace ordano::records {

// Pairs each user-input and reasoning-effort type with a hyphenated name and a readable label in
// one constant table, and gives callers a view of it.
std::span<const RecordKind> user_input_record_kinds() {
  // Static storage keeps the entries alive after the return; the span only points at them and
  // would dangle over a local array.
  static constexpr RecordKind kKinds[] = {
      record_kind<UserInput>("user-input", "UserInput"),
      record_kind<std::vector<UserInput>>("user-inputs", "list of UserInput"),
      record_kind<UriAnnotation>("uri-annotation", "UriAnnotation"),
      record_kind<ContentMetadata>("content-metadata", "ContentMetadata"),
      record_kind<ReasoningEffort>("reasoning-effort", "ReasoningEffort"),
      record_kind<ReasoningEffortPreset>("reasoning-effort-preset", "ReasoningEffortPreset"),
  };
  return kKinds;
}

}  // namespace ordano::records
