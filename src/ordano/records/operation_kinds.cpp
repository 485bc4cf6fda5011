// The kinds of what clients send a session: the driver's input line (a
// submission whose id may be missing), its operation and the user's
// approval answer.
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/submission.h"

namespace ordano::records {

std::span<const RecordKind> operation_record_kinds() {
  static constexpr RecordKind kKinds[] = {
      record_kind<DriverLine>("submission", "Submission (a driver line; the id may be missing)"),
      record_kind<Op>("op", "Op"),
      record_kind<ReviewDecision>("review-decision", "ReviewDecision"),
  };
  return kKinds;
}

}  // namespace ordano::records
