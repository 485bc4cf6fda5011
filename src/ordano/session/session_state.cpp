// The session's settings, turn contexts, history and the recording policy.
#include <cmath>
#include <limits>

#include "ordano/common/truncate_text.h"
#include "ordano/records/function_call_output.h"
#include "ordano/records/response_input.h"
#include "ordano/session/session.h"

namespace ordano {

// Edits a copy, so a refused update returns its error and leaves this configuration as it was.
// Fields missing from the update keep their present values.
std::variant<SessionConfiguration, ConstraintError> SessionConfiguration::apply(
    const SessionSettingsUpdate& update) const {
  SessionConfiguration next = *this;
  if (update.model) next.model = *update.model;
  if (update.reasoning_effort) next.model_reasoning_effort = *update.reasoning_effort;
  if (update.reasoning_summary) next.model_reasoning_summary = *update.reasoning_summary;
  if (update.approval_policy) {
    // The early return also drops a model or reasoning setting already written to the copy, so an
    // update applies whole or not at all.
    if (auto refused = next.approval_policy.set(*update.approval_policy)) return *refused;
  }
  if (update.sandbox_policy) next.sandbox_policy = *update.sandbox_policy;
  if (update.cwd) next.cwd = *update.cwd;
  return next;
}

TurnContextItem TurnContext::to_turn_context_item() const {
  TurnContextItem item;
  item.cwd = cwd;
  item.approval_policy = approval_policy;
  item.sandbox_policy = sandbox_policy;
  item.model = model;
  item.effort = reasoning_effort;
  item.summary = reasoning_summary;
  return item;
}

// With cwd /work, "src" gives /work/src, while an absolute "/tmp" replaces cwd. Nothing is
// normalised, so ".." stays in the result.
std::filesystem::path TurnContext::resolve_path(const std::optional<std::string>& path) const {
  if (!path) return cwd;
  return cwd / *path;
}

std::optional<std::int64_t> TurnContext::effective_context_window() const {
  if (!family.context_window) return std::nullopt;
  const std::int64_t window = *family.context_window;
  const std::int64_t percent = family.effective_context_window_percent;
  std::int64_t product = 0;
  // A window of 200000 at 95 percent gives 19000000, then 190000. On overflow the stored product
  // has wrapped, so the signs pick the limit to clamp to before dividing.
  if (__builtin_mul_overflow(window, percent, &product)) {
    product = (window < 0) != (percent < 0) ? std::numeric_limits<std::int64_t>::min()
                                            : std::numeric_limits<std::int64_t>::max();
  }
  return product / 100;
}

// Ghost snapshots, Other items and system messages are left out of the count, yet history still
// receives the whole list.
void SessionState::record_items(const std::vector<ResponseItem>& items, TruncationPolicy policy) {
  std::uint64_t counted = 0;
  for (const auto& item : items) {
    if (std::holds_alternative<ResponseItem::GhostSnapshot>(item.value)) continue;
    if (std::holds_alternative<ResponseItem::Other>(item.value)) continue;
    if (const auto* message = std::get_if<ResponseItem::Message>(&item.value); message && message->role == "system") {
      continue;
    }
    ++counted;
  }
  // Comparing with the room left avoids wrapping: the count stops at its maximum.
  if (new_message_count > std::numeric_limits<std::uint64_t>::max() - counted) {
    new_message_count = std::numeric_limits<std::uint64_t>::max();
  } else {
    new_message_count += counted;
  }
  history.record_items(std::span<const ResponseItem>(items), policy);
}

void TurnState::clear_pending() {
  // Each slot gets an empty answer before the map drops it; after the clear they could not be
  // reached from here.
  for (auto& [id, slot] : pending_approvals) slot->set(std::nullopt);
  pending_approvals.clear();
  pending_input.clear();
  pending_sub_id.reset();
}


}  // namespace ordano
