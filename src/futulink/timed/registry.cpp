/*
 * Keeps the timed orders in a map by pending id and mirrors each change to the state file.
 * Registration adds a record; claims push its retry or reconcile time ahead as a lease; cancel,
 * complete and expiry take it out. An operation changes the map first, then writes all of it, and
 * undoes its change if the write fails, except for a quarantine. Claims and expiry first compare
 * the time with a cached next action time, so whatever changes a record must refresh that cache.
 * Callers are expected to hold the registry's mutex throughout.
 */
#include "futulink/timed/registry.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/codec/utf8.h"
#include "futulink/bracket/state_file.h"
#include "futulink/timed/timed_state_file.h"

namespace futulink {

namespace {

constexpr std::int32_t kMarketOrder = 2;
constexpr std::int32_t kDayOrder = 0;
constexpr std::int32_t kRegularSession = 1;

FutuError error(std::string text) { return FutuError{std::move(text)}; }

// The sum can only overflow in the direction of b, so its sign picks the limit: the largest value
// plus 1 stays the largest value instead of wrapping to a time far in the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Subtracting a negative b is what overflows upwards, hence the test is the reverse of the one in
// saturating_add.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

// A missing file arrives as a success without a value and leaves the map empty. The refresh at the
// end is essential: a new registry starts with "never" as its next action, and loaded orders would
// otherwise not be claimed or expired until some later change.
FutuResult<TimedOrderRegistry> TimedOrderRegistry::load_from_path(std::filesystem::path path) {
  auto loaded = load_state_file(path, "timed orders", decode_timed_state);
  if (!loaded) return FutuError{loaded.error()};
  TimedOrderRegistry registry(std::move(path));
  if (loaded.value()) registry.pending_ = std::move(*loaded.value());
  registry.refresh_next_action();
  return registry;
}

// Takes the minimum over all records, or "never" for an empty map. With a fire time of 1000 and no
// retry time, the record counts from 1000. If a lease moved its retry time beyond the misfire
// limit L, it counts from 1000 + L + 1, the first millisecond at which expire_stale would remove
// it.
void TimedOrderRegistry::refresh_next_action() noexcept {
  std::int64_t next = TIMED_NEVER_UTC_MS;
  for (const auto& [id, record] : pending_) {
    std::int64_t at = 0;
    if (record.awaiting_reconciliation) {
      at = record.reconcile_after_utc_ms;
    } else {
      // Due once both the fire and the retry time came, stale once past the limit.
      at = std::min(std::max(record.fire_at_utc_ms, record.retry_after_utc_ms),
                    saturating_add(saturating_add(record.fire_at_utc_ms, TIMED_MISFIRE_LIMIT_MS), 1));
    }
    next = std::min(next, at);
  }
  next_action_utc_ms_ = next;
}

// Returns the error text, so an empty optional means success; a registry without a path succeeds
// without writing. The whole map is encoded each time, so a single non-finite number makes the
// write fail for every order.
std::optional<std::string> TimedOrderRegistry::persist() const {
  if (!path_) return std::nullopt;
  const std::optional<std::string> text = encode_timed_state(pending_);
  if (!text) return "non-finite number";
  return write_state_file(*path_, *text);
}

FutuResult<Done> TimedOrderRegistry::register_inner(std::string_view pending_id, TimedSessionEdge session_edge,
                                                    std::int64_t fire_at_utc_ms, FutuOrderSpec order,
                                                    std::optional<PendingTimedBracket> bracket,
                                                    std::int64_t now_utc_ms, std::string_view command) {
  const std::string id(quenlor::codec::trim_unicode_white_space(pending_id));
  if (id.empty()) return error(std::string(command) + ".pending_id is required");
  // A fire time equal to now is already late. This check precedes the search for an existing
  // record, so repeating a registration after its fire time fails even if the order is still held.
  if (fire_at_utc_ms <= now_utc_ms) {
    return error("timed order " + id + " is late: target release " + std::to_string(fire_at_utc_ms) +
                 " UTC ms has already passed (now " + std::to_string(now_utc_ms) + ")");
  }
  // Checked before the order is stored; NaN and infinity are caught by isfinite, zero and negative
  // amounts by the comparison.
  if (!std::isfinite(order.qty) || !(order.qty > 0.0)) {
    return error(std::string(command) + ".parent.qty must be finite and positive");
  }
  // Released as a market order in the regular session, whatever was sent.
  order.order_type = kMarketOrder;
  order.price.reset();
  // This remark is what later ties a broker order to the record, so a remark sent by the caller is
  // replaced.
  order.remark = id;
  order.time_in_force = kDayOrder;
  order.session = kRegularSession;
  order.fill_outside_rth.reset();
  order.aux_price.reset();
  order.trail_type.reset();
  order.trail_value.reset();
  order.trail_spread.reset();
  PersistedTimedOrder record{id,
                             session_edge,
                             fire_at_utc_ms,
                             0,
                             false,
                             0,
                             PersistedOrderSpec::from_live(order),
                             persisted_bracket(bracket)};
  // Comes before the capacity check, so repeating a registration still succeeds when the registry
  // is full. The comparison uses the normalised order, so differences in fields overwritten above,
  // such as a price, do not matter.
  if (const auto existing = pending_.find(id); existing != pending_.end()) {
    // A record claimed or quarantined since never equals a new registration.
    if (existing->second == record) return Done{};
    return error("timed market pending_id " + id + " is already registered with different parameters");
  }
  if (pending_.size() >= kMaxTimedOrders) {
    return error("timed order capacity reached (" + std::to_string(kMaxTimedOrders) + ")");
  }
  if (std::optional<std::string> bad = non_finite_spec_error(order)) return error(std::move(*bad));
  if (bracket) {
    if (std::optional<std::string> bad = non_finite_spec_error(bracket->take_profit)) return error(std::move(*bad));
    if (std::optional<std::string> bad = non_finite_spec_error(bracket->stop_loss)) return error(std::move(*bad));
  }
  // Stored before the write because persist encodes the map itself. On failure the erase restores
  // the earlier content, so the cached next action time is still right without a refresh.
  pending_.emplace(id, std::move(record));
  if (std::optional<std::string> err = persist()) {
    pending_.erase(id);
    return error("failed to durably persist timed order " + id + ": " + *err);
  }
  refresh_next_action();
  return Done{};
}

FutuResult<Done> TimedOrderRegistry::register_bracket(std::string_view pending_id, TimedSessionEdge session_edge,
                                                      std::int64_t fire_at_utc_ms, std::string_view run_key,
                                                      FutuOrderSpec parent, std::optional<FutuOrderSpec> take_profit,
                                                      std::optional<FutuOrderSpec> stop_loss,
                                                      std::int64_t now_utc_ms) {
  // The trimmed view points into the caller's text and is copied into the bracket below.
  const std::string_view key = quenlor::codec::trim_unicode_white_space(run_key);
  if (key.empty()) return error("place_timed_bracket.run_key is required");
  if (!take_profit && !stop_loss) return error("place_timed_bracket requires at least one child");
  if (parent.header.trd_market != kTrdMarketUs) return error("place_timed_bracket is supported only for Futu US accounts");
  // Absent children are skipped. The parent's market is already known to be US, so each child is
  // compared with the constant. Both children pass this check before either one's side is looked
  // at, so a mismatch in account or code is reported first.
  for (const std::optional<FutuOrderSpec>* child : {&take_profit, &stop_loss}) {
    if (!*child) continue;
    const FutuOrderSpec& spec = **child;
    if (spec.header.trd_env != parent.header.trd_env || spec.header.acc_id != parent.header.acc_id ||
        spec.code != parent.code || spec.header.trd_market != kTrdMarketUs) {
      return error("place_timed_bracket parent and children must share account and security");
    }
  }
  // A child on the parent's side would add to the position it protects.
  for (const std::optional<FutuOrderSpec>* child : {&take_profit, &stop_loss}) {
    if (*child && (*child)->trd_side == parent.trd_side) {
      return error("place_timed_bracket children must be on the opposite side of the parent");
    }
  }
  PendingTimedBracket bracket{std::string(key), std::move(take_profit), std::move(stop_loss)};
  return register_inner(pending_id, session_edge, fire_at_utc_ms, std::move(parent), std::move(bracket), now_utc_ms,
                        "place_timed_bracket");
}

// Shared body of the two claims: `select` picks the records and `lease` names the time field that
// is pushed to now plus the lease. The orders are handed out only once the lease is in the file,
// so a restart right after a claim finds them leased and does not release them again at once.
template <class Select>
FutuResult<std::vector<PendingTimedOrder>> TimedOrderRegistry::claim(std::int64_t now_utc_ms, Select select,
                                                                     std::int64_t PersistedTimedOrder::*lease) {
  std::vector<std::pair<PersistedTimedOrder*, std::int64_t>> leased;  // with the time it had
  std::vector<PendingTimedOrder> claimed;
  if (now_utc_ms < next_action_utc_ms_) return claimed;
  const std::int64_t until = saturating_add(now_utc_ms, TIMED_CLAIM_LEASE_MS);
  for (auto& [id, record] : pending_) {
    if (!select(record)) continue;
    // The pointers stay valid because nothing is inserted into or erased from the map before they
    // are last used. The old time must be saved before the next line overwrites it.
    leased.emplace_back(&record, record.*lease);
    record.*lease = until;
    claimed.push_back(record.into_live());
  }
  if (leased.empty()) return claimed;
  // On failure each record gets back its own earlier time and the caller receives no orders, so
  // nothing is released on a lease that was not recorded.
  if (std::optional<std::string> err = persist()) {
    for (const auto& [record, before] : leased) record->*lease = before;
    return error(std::move(*err));
  }
  refresh_next_action();
  return claimed;
}

// Both times must have come, so a leased order is skipped until its lease ends. The misfire limit
// is not tested here: an order past it is still claimed unless expire_stale removed it first.
FutuResult<std::vector<PendingTimedOrder>> TimedOrderRegistry::claim_due(std::int64_t now_utc_ms) {
  return claim(
      now_utc_ms,
      [&](const PersistedTimedOrder& r) {
        return !r.awaiting_reconciliation && r.fire_at_utc_ms <= now_utc_ms && r.retry_after_utc_ms <= now_utc_ms;
      },
      &PersistedTimedOrder::retry_after_utc_ms);
}

// The lease moves the reconcile time itself, so an order the broker list does not settle comes up
// again after each lease, for as long as it is held.
FutuResult<std::vector<PendingTimedOrder>> TimedOrderRegistry::claim_ambiguous(std::int64_t now_utc_ms) {
  return claim(
      now_utc_ms,
      [&](const PersistedTimedOrder& r) { return r.awaiting_reconciliation && r.reconcile_after_utc_ms <= now_utc_ms; },
      &PersistedTimedOrder::reconcile_after_utc_ms);
}

// Stale means strictly more than the limit L: an order due at 1000 is kept at 1000 + L and removed
// one millisecond later. The retry time is not considered, so a leased order can expire as well.
FutuResult<std::vector<PendingTimedOrder>> TimedOrderRegistry::expire_stale(std::int64_t now_utc_ms) {
  std::vector<TimedOrderMap::node_type> removed;
  std::vector<PendingTimedOrder> expired;
  if (now_utc_ms < next_action_utc_ms_) return expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const PersistedTimedOrder& record = it->second;
    // Taken before the extraction, which would leave `it` unusable for stepping on.
    const auto next = std::next(it);
    if (!record.awaiting_reconciliation &&
        saturating_sub(now_utc_ms, record.fire_at_utc_ms) > TIMED_MISFIRE_LIMIT_MS) {
      // Extracted nodes keep the records whole, so a failed write can put the same nodes back.
      removed.push_back(pending_.extract(it));
    }
    it = next;
  }
  if (removed.empty()) return expired;
  if (std::optional<std::string> err = persist()) {
    for (TimedOrderMap::node_type& node : removed) pending_.insert(std::move(node));
    return error(std::move(*err));
  }
  refresh_next_action();
  for (const TimedOrderMap::node_type& node : removed) expired.push_back(node.mapped().into_live());
  return expired;
}

// An unknown id returns false without a write. A known one has its retry time set to "never", so
// besides the flag the time test in claim_due also holds it back.
FutuResult<bool> TimedOrderRegistry::mark_ambiguous(std::string_view pending_id, std::int64_t reconcile_at_utc_ms) {
  const auto it = pending_.find(std::string(pending_id));
  if (it == pending_.end()) return false;
  PersistedTimedOrder& record = it->second;
  record.awaiting_reconciliation = true;
  record.retry_after_utc_ms = TIMED_NEVER_UTC_MS;
  record.reconcile_after_utc_ms = reconcile_at_utc_ms;
  // Refreshed before the write, unlike elsewhere, because the new state stays even if the write
  // fails and the reconcile time must count either way.
  refresh_next_action();
  // No rollback: the quarantine holds in memory even when the file keeps
  // the earlier state until the next successful write.
  if (std::optional<std::string> err = persist()) return error(std::move(*err));
  return true;
}

// The id is matched exactly as given, while registration stored it trimmed, so an id with
// surrounding white space finds nothing. An unknown id succeeds with an empty result and no write.
FutuResult<std::optional<PendingTimedOrder>> TimedOrderRegistry::take(std::string_view pending_id) {
  auto node = pending_.extract(std::string(pending_id));
  if (node.empty()) return std::optional<PendingTimedOrder>();
  if (std::optional<std::string> err = persist()) {
    pending_.insert(std::move(node));
    return error(std::move(*err));
  }
  refresh_next_action();
  // The node left the map but still owns the record, so it can be read here.
  return std::optional<PendingTimedOrder>(node.mapped().into_live());
}

FutuResult<std::optional<PendingTimedOrder>> TimedOrderRegistry::cancel(std::string_view pending_id) {
  return take(pending_id);
}

// A missing id is a plain false and not an error, so several parties may complete the same order
// in any sequence.
FutuResult<bool> TimedOrderRegistry::complete(std::string_view pending_id) {
  FutuResult<std::optional<PendingTimedOrder>> taken = take(pending_id);
  if (!taken) return FutuError{taken.error()};
  return taken.value().has_value();
}

// Scans all records and returns matches in order of pending id; environment, account and market
// must all agree. Leased and quarantined orders are included.
std::vector<PendingTimedOrder> TimedOrderRegistry::snapshot_for_account(std::int32_t trd_env, std::uint64_t acc_id,
                                                                        std::int32_t trd_market) const {
  std::vector<PendingTimedOrder> out;
  for (const auto& [id, record] : pending_) {
    const TrdHeader& header = record.order.header;
    if (header.trd_env == trd_env && header.acc_id == acc_id && header.trd_market == trd_market) {
      out.push_back(record.into_live());
    }
  }
  return out;
}

}  // namespace futulink
