/*
 * Converts timed orders between their stored and live forms, carrying an absent bracket or child
 * over as absent.
 */
#include "futulink/timed/timed_records.h"

namespace futulink {

namespace {

std::optional<PersistedOrderSpec> persisted(const std::optional<FutuOrderSpec>& spec) {
  if (!spec) return std::nullopt;
  return PersistedOrderSpec::from_live(*spec);
}

std::optional<FutuOrderSpec> live(const std::optional<PersistedOrderSpec>& spec) {
  if (!spec) return std::nullopt;
  return spec->into_live();
}

}  // namespace

PendingTimedOrder PersistedTimedOrder::into_live() const {
  // Initialised by position, so the values must follow the member order of PendingTimedOrder; the
  // trailing empty braces leave the bracket unset until the next line fills it.
  PendingTimedOrder out{pending_id, session_edge, fire_at_utc_ms, awaiting_reconciliation, order.into_live(), {}};
  if (bracket) out.bracket = PendingTimedBracket{bracket->run_key, live(bracket->take_profit), live(bracket->stop_loss)};
  return out;
}

// Used by the registry for the children of a new registration.
std::optional<PersistedTimedBracket> persisted_bracket(const std::optional<PendingTimedBracket>& bracket) {
  if (!bracket) return std::nullopt;
  return PersistedTimedBracket{bracket->run_key, persisted(bracket->take_profit), persisted(bracket->stop_loss)};
}

}  // namespace futulink
