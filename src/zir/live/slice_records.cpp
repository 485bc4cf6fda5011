/*
 * Checks each metadata field against its empty or standard value, stopping at the first
 * difference.
 */
#include "zir/live/slice_records.h"

namespace zir {

bool LiveSliceMetadata::is_default() const {
  return !edge && !auction_phase && !session && !next_session && !realization && !ack_deadline &&
         source_bar_kind == SourceBarKind::Standard && !quality && corporate_actions.empty();
}

}  // namespace zir
