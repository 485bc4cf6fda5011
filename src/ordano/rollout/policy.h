#pragma once
// Which items a session recording keeps, for both recorders: metadata,
// compactions and turn contexts always; conversation items unless of the
// kind "other"; of the events only the 23 kinds a resumed conversation or a
// session list needs (messages, reasoning, tool calls and commands with
// their approvals, patches, diffs, token counts, aborts, review mode,
// background and stream errors, undo results, compaction). Deltas, status
// and listing replies are never recorded.

#include <string_view>

#include "ordano/records/rollout.h"

namespace ordano {

bool should_persist_event_msg(const EventMsg& event) noexcept;
bool is_persisted_response_item(const ResponseItem& item) noexcept;
bool is_recorded_item(const RolloutItem& item) noexcept;

}  // namespace ordano
