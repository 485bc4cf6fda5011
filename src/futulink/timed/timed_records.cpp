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

PersistedOrderSpec PersistedOrderSpec::from_live(const FutuOrderSpec& spec) {
  return PersistedOrderSpec{spec.header.trd_env,
                            spec.header.acc_id,
                            spec.header.trd_market,
                            spec.trd_side,
                            spec.order_type,
                            spec.code,
                            spec.qty,
                            spec.price,
                            spec.adjust_price,
                            spec.adjust_side_and_limit,
                            spec.sec_market,
                            spec.remark,
                            spec.time_in_force,
                            spec.fill_outside_rth,
                            spec.aux_price,
                            spec.trail_type,
                            spec.trail_value,
                            spec.trail_spread,
                            spec.session};
}

FutuOrderSpec PersistedOrderSpec::into_live() const {
  return FutuOrderSpec{TrdHeader{trd_env, acc_id, trd_market},
                       trd_side,
                       order_type,
                       code,
                       qty,
                       price,
                       adjust_price,
                       adjust_side_and_limit,
                       sec_market,
                       remark,
                       time_in_force,
                       fill_outside_rth,
                       aux_price,
                       trail_type,
                       trail_value,
                       trail_spread,
                       session};
}

PendingTimedOrder PersistedTimedOrder::into_live() const {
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
