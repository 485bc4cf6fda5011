/*
 * Rations each provider's limited slots among leases and turns stored ticks into per-owner
 * deliveries. An acquire stores the owner, then claims a free slot or evicts a less urgent lease;
 * a refresh then derives owner and lease states from slot, resolver and coverage, and only owners
 * found Ready get ticks from the lease's log. Release and time advance work as a pair: the first
 * merely sets a deadline on an allocated lease, the second frees the slot and refills it from the
 * waiters. Without calls to advance_time, an ownerless lease therefore keeps its slot. All steps
 * append to one update, so actions appear in the order they were decided.
 */
#include "zir/live/execution_market_data.h"

#include <algorithm>
#include <iterator>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

[[noreturn]] void provider_not_configured(const ExecutionProviderId& provider) {
  throw InterpreterError::runtime("execution provider " + provider + " is not configured");
}

std::map<ExecutionProviderId, ExecutionProviderPolicy> default_providers() {
  return {{"tws", {100, 5000}}, {"futu", {100, 5000}}, {"capture", {1000, 5000}}, {"synthetic", {1000, 5000}}};
}

// `ms` milliseconds after `t`, kept within the span of instants.
UtcDateTime after_millis(UtcDateTime t, std::int64_t ms) {
  std::int64_t ns = 0;
  std::int64_t sum = 0;
  // Both the conversion to nanoseconds and the sum can overflow, and signed overflow would be
  // undefined behaviour, so both are checked. With the default linger, 5000 ms becomes
  // 5,000,000,000 ns before it is added.
  if (__builtin_mul_overflow(ms, std::int64_t{1'000'000}, &ns) ||
      __builtin_add_overflow(t.time_since_epoch().count(), ns, &sum)) {
    // The sign of ms tells which end was passed; zero can't overflow, so it never gets here.
    return ms > 0 ? UtcDateTime::max() : UtcDateTime::min();
  }
  return UtcDateTime{std::chrono::nanoseconds{sum}};
}

}  // namespace

ExecutionMarketDataManager::ExecutionMarketDataManager() : ExecutionMarketDataManager(default_providers()) {}

ExecutionMarketDataManager::ExecutionMarketDataManager(std::map<ExecutionProviderId, ExecutionProviderPolicy> providers)
    : providers_(std::move(providers)) {}

// The returned reference stays valid for the manager's lifetime, because providers_ is not changed
// after construction.
const ExecutionProviderPolicy& ExecutionMarketDataManager::policy(const ExecutionProviderId& provider) const {
  const auto found = providers_.find(provider);
  if (found == providers_.end()) provider_not_configured(provider);
  return found->second;
}

// Counts allocated leases whether or not they have owners, so a lingering lease still uses up
// capacity.
std::uint64_t ExecutionMarketDataManager::used(const ExecutionProviderId& provider) const {
  std::uint64_t count = 0;
  for (const auto& [key, lease] : leases_) {
    if (key.provider == provider && lease.allocated) ++count;
  }
  return count;
}

ExecutionLease& ExecutionMarketDataManager::existing(const ExecutionMarketDataKey& key) {
  const auto found = leases_.find(key);
  if (found == leases_.end()) {
    throw InterpreterError::runtime("missing execution lease for " + key.ticker.to_string());
  }
  return found->second;
}

// The pointer refers into the lease map and dangles once release or advance_time erases that
// lease.
const ExecutionLease* ExecutionMarketDataManager::lease(const ExecutionMarketDataKey& key) const {
  const auto found = leases_.find(key);
  return found == leases_.end() ? nullptr : &found->second;
}

ExecutionManagerUpdate ExecutionMarketDataManager::acquire(const ExecutionLeaseRequest& request) {
  (void)policy(request.key.provider);
  // The provider was checked just before this, so an unknown provider throws without leaving a new
  // lease behind.
  auto slot = leases_.find(request.key);
  if (slot == leases_.end()) {
    slot = leases_.emplace(request.key, ExecutionLease::created(request.key, request.backend)).first;
  }
  ExecutionLease& lease = slot->second;
  if (lease.backend != request.backend) {
    throw InterpreterError::runtime("execution lease backend mismatch for " + request.key.ticker.to_string());
  }
  // Cancels a running linger. An owner that returns in time finds the lease still allocated, so
  // try_allocate does nothing and no second Start action is issued.
  lease.release_after.reset();
  ExecutionLeaseOwner owner{request.owner, request.activation, request.priority, ExecutionLeaseState::Awaiting,
                            std::nullopt};
  if (const auto previous = lease.owners.find(request.owner); previous != lease.owners.end()) {
    // A renewing owner is never handed the same tick twice.
    owner.last_delivered = std::move(previous->second.last_delivered);
  }
  lease.owners.insert_or_assign(request.owner, std::move(owner));

  ExecutionManagerUpdate update;
  // The slot must be settled before the refresh, which reads the allocated flag to decide whether
  // the new owner can be Ready and receive ticks in this same update.
  try_allocate(request.key, update.actions);
  refresh_lease(request.key, update);
  promote_waiters(request.key.provider, update);
  return update;
}

void ExecutionMarketDataManager::try_allocate(const ExecutionMarketDataKey& key,
                                              std::vector<ExecutionManagerAction>& actions) {
  const auto found = leases_.find(key);
  if (found == leases_.end() || found->second.allocated) return;
  ExecutionLease& lease = found->second;
  const ExecutionProviderPolicy& limits = policy(key.provider);
  const std::uint8_t rank = lease.rank();
  // A pass ends in a start, a queue entry or one eviction followed by another pass. With capacity
  // 100 and 100 in use, evicting one leaves 99, so the second pass takes the free slot.
  for (;;) {
    const std::uint64_t in_use = used(key.provider);
    if (in_use < limits.capacity) {
      lease.allocated = true;
      lease.degraded_reason.reset();
      lease.release_after.reset();
      actions.push_back({ExecutionStartAction{key, lease.backend}});
      // The backfill reaches back to the earliest activation so that one request serves all
      // current owners; it follows the Start action in the list.
      if (const std::optional<ExecutionActivationCursor> earliest = lease.earliest_activation()) {
        actions.push_back(
            {ExecutionBackfillAction{key, earliest->market_time, lease.coverage.watermark, lease.backend}});
      }
      return;
    }
    // The least urgent allocated lease of the provider that has owners and
    // is strictly less urgent; of equal ranks the greatest key.
    ExecutionLease* victim = nullptr;
    std::uint8_t victim_rank = 0;
    for (auto& [other_key, other] : leases_) {
      // Lingering leases have no owners and are passed over here, so a request can be queued while
      // they hold slots.
      if (other_key.provider != key.provider || &other == &lease || !other.allocated || other.owners.empty()) {
        continue;
      }
      const std::uint8_t other_rank = other.rank();
      // A lower rank is more urgent. Leases of equal rank are not evicted, which keeps two equal
      // ones from taking the slot from each other in turn.
      if (other_rank <= rank) continue;
      // For a request of rank 1 against allocated ranks 2, 3 and 3, the rank 2 lease is replaced
      // as candidate by the first 3, and the second 3 wins if its key is greater.
      if (!victim || other_rank > victim_rank || (other_rank == victim_rank && victim->key < other_key)) {
        victim = &other;
        victim_rank = other_rank;
      }
    }
    if (!victim) {
      actions.push_back({ExecutionQueuedAction{key.provider, key, in_use, limits.capacity, rank}});
      return;
    }
    // Clearing the flag is what lets used() see a free slot on the next pass. The victim keeps its
    // owners and log, so promote_waiters can later pick it up again.
    victim->allocated = false;
    victim->state = ExecutionLeaseState::Awaiting;
    victim->degraded_reason = ExecutionLeaseDegradedReason::capacity();
    // The flag is true for an eviction and false for the expired linger in advance_time.
    actions.push_back({ExecutionStopAction{victim->key, true}});
  }
}

void ExecutionMarketDataManager::promote_waiters(const ExecutionProviderId& provider, ExecutionManagerUpdate& update) {
  struct Waiter {
    std::uint8_t rank;
    std::optional<UtcDateTime> activation;
    const ExecutionMarketDataKey* key;
  };
  std::vector<Waiter> waiters;
  for (const auto& [key, lease] : leases_) {
    if (key.provider != provider || lease.allocated || lease.owners.empty()) continue;
    const std::optional<ExecutionActivationCursor> earliest = lease.earliest_activation();
    waiters.push_back({lease.rank(), earliest ? std::optional(earliest->market_time) : std::nullopt, &key});
  }
  // Keys are unique in the map, so the order is total and the result repeatable. Ranks 1 at 10:05,
  // 2 at 09:00 and 1 at 10:00 are served as 1 at 10:00, 1 at 10:05, then 2.
  std::stable_sort(waiters.begin(), waiters.end(), [](const Waiter& a, const Waiter& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.activation != b.activation) return a.activation < b.activation;  // absent first
    return *a.key < *b.key;
  });
  for (const Waiter& waiter : waiters) {
    const ExecutionProviderPolicy& limits = policy(provider);
    // Counted again for each waiter, since the previous one may have taken the last slot. With two
    // slots free and five waiters, two start and the third check returns. Because a slot is known
    // to be free, try_allocate neither evicts nor queues from here.
    if (used(provider) >= limits.capacity) return;
    // Keys live in the map, which neither call below changes in shape.
    const ExecutionMarketDataKey key = *waiter.key;
    try_allocate(key, update.actions);
    refresh_lease(key, update);
  }
}

ExecutionManagerUpdate ExecutionMarketDataManager::release(const ExecutionMarketDataKey& key,
                                                           const ExecutionLeaseOwnerId& owner, UtcDateTime now) {
  // Looked up before any change, so an unknown provider throws with the leases untouched.
  const ExecutionProviderPolicy& limits = policy(key.provider);
  ExecutionManagerUpdate update;
  const auto found = leases_.find(key);
  if (found == leases_.end()) return update;
  ExecutionLease& lease = found->second;
  lease.owners.erase(owner);
  if (!lease.owners.empty()) {
    refresh_lease(key, update);
  } else if (lease.allocated) {
    lease.release_after = after_millis(now, limits.linger_ms);
  } else {
    // A waiting lease holds no slot, so there is nothing to stop and nobody to promote; its stored
    // ticks go with it.
    leases_.erase(found);
  }
  return update;
}

ExecutionManagerUpdate ExecutionMarketDataManager::advance_time(UtcDateTime now) {
  ExecutionManagerUpdate update;
  std::vector<ExecutionProviderId> providers;
  for (auto it = leases_.begin(); it != leases_.end();) {
    const ExecutionLease& lease = it->second;
    // The deadline is inclusive: a lease released at 10:00:00 with a 5000 ms linger stays at
    // 10:00:04.999 and goes at 10:00:05.
    if (lease.release_after && *lease.release_after <= now && lease.owners.empty()) {
      providers.push_back(it->first.provider);
      // The key must be copied into the action before the erase destroys the map entry.
      update.actions.push_back({ExecutionStopAction{it->first, false}});
      it = leases_.erase(it);
    } else {
      ++it;
    }
  }
  // Promotion waits until the loop is done and runs once per provider, so two expired leases of
  // one provider free both slots before its waiters are ranked.
  std::sort(providers.begin(), providers.end());
  providers.erase(std::unique(providers.begin(), providers.end()), providers.end());
  for (const ExecutionProviderId& provider : providers) promote_waiters(provider, update);
  return update;
}

void ExecutionMarketDataManager::deliver(ExecutionLease& lease, ExecutionLeaseOwner& owner,
                                         ExecutionManagerUpdate& update) const {
  // Only ticks past the owner's last one can be new to it, and none before
  // its activation's market time can be taken: the walk starts at the later
  // of the two places instead of at the start of the log.
  const auto end = lease.event_log.end();
  auto& log = lease.event_log;
  const auto activation_start = [&] {
    return log.lower_bound(ExecutionEventCursor{owner.activation.market_time, 0, UtcDateTime::min(), std::string()});
  };
  std::map<ExecutionEventCursor, ExecutionTickEvent>::iterator from;
  if (!owner.last_delivered) {
    from = activation_start();
  } else {
    // The usual case: one tick came in at the end since the owner's last
    // delivery, so the place after it is found without a search.
    std::map<ExecutionEventCursor, ExecutionTickEvent>::iterator after_last;
    // Two entries are needed to step back twice. With log A, B, C and B delivered last, C is next
    // at once; if C was last, the search below yields the end and nothing is sent.
    if (log.size() >= 2 && std::prev(end, 2)->first == *owner.last_delivered) {
      after_last = std::prev(end);
    } else {
      after_last = log.upper_bound(*owner.last_delivered);
    }
    if (owner.last_delivered->market_time >= owner.activation.market_time) {
      // The last delivery lies at or after the activation's first place.
      from = after_last;
    } else {
      // Reached when an owner renewed with a later activation. With the last delivery at 10:00 and
      // the new activation at 10:05, a tick at 10:02 is skipped.
      from = activation_start();
      if (after_last == end || (from != end && from->first < after_last->first)) from = after_last;
    }
  }
  if (from == end) return;
  std::vector<ExecutionTickEvent> batch;
  const ExecutionEventCursor* last = nullptr;
  // The walk stops at the log's last entry rather than stepping past it:
  // stepping from the greatest node to the end climbs the whole tree.
  const auto final_entry = std::prev(end);
  // The early return above guarantees that the log is not empty and that the start lies at or
  // before the final entry, so the loop is sure to meet its exit.
  for (auto it = from;; ++it) {
    if (owner.activation.admits(it->second)) {
      batch.push_back(it->second);
      // Only admitted ticks move the position; refused ones after it are examined again on the
      // next delivery.
      last = &it->first;
    }
    if (it == final_entry) break;
  }
  if (batch.empty()) return;
  owner.last_delivered = *last;
  update.deliveries.push_back(ExecutionEventDelivery{lease.key, owner.owner, std::move(batch)});
}

void ExecutionMarketDataManager::refresh_lease(const ExecutionMarketDataKey& key, ExecutionManagerUpdate& update) {
  const auto found = leases_.find(key);
  if (found == leases_.end()) return;
  refresh(found->second, update);
}

void ExecutionMarketDataManager::refresh(ExecutionLease& lease, ExecutionManagerUpdate& update) const {
  const bool degraded = lease.degraded_reason.has_value();
  const ReplayResolverState resolver = lease.resolver_state;
  // Starts from the best state the slot allows; owners can only lower it. One acquiring owner
  // among ready ones makes the whole lease Acquiring.
  ExecutionLeaseState candidate = lease.allocated ? ExecutionLeaseState::Ready : ExecutionLeaseState::Awaiting;
  const auto acquiring = [&] {
    if (candidate == ExecutionLeaseState::Ready) candidate = ExecutionLeaseState::Acquiring;
    return ExecutionLeaseState::Acquiring;
  };
  const auto degrade = [&] {
    candidate = ExecutionLeaseState::Degraded;
    return ExecutionLeaseState::Degraded;
  };
  // An owner adds at most one delivery, so this room is enough for the loop.
  update.deliveries.reserve(update.deliveries.size() + lease.owners.size());
  for (auto& [id, owner] : lease.owners) {
    if (!lease.allocated) {
      owner.state = ExecutionLeaseState::Awaiting;
    } else if (resolver == ReplayResolverState::Failed) {
      owner.state = degrade();
    } else if (resolver == ReplayResolverState::Frozen || resolver == ReplayResolverState::Resolving) {
      // While the resolver is frozen or resolving, ticks stay in the log even if coverage is
      // complete, and go out on a later refresh.
      owner.state = degraded ? degrade() : acquiring();
    } else if (degraded) {
      owner.state = degrade();
    } else {
      const UtcDateTime activation = owner.activation.market_time;
      // Both tests must pass. For an activation at 10:00, a watermark of 09:59 keeps the owner
      // Acquiring and one of 10:00 is enough; without a watermark, coverage alone decides.
      const bool covered = lease.coverage.covers(activation) &&
                           (!lease.coverage.watermark || !(*lease.coverage.watermark < activation));
      if (covered) {
        owner.state = ExecutionLeaseState::Ready;
        deliver(lease, owner, update);
      } else {
        owner.state = acquiring();
      }
    }
  }
  // A failed resolver or a degraded reason decides the lease state even when no owner was visited.
  lease.state = resolver == ReplayResolverState::Failed || degraded ? ExecutionLeaseState::Degraded : candidate;
}

ExecutionManagerUpdate ExecutionMarketDataManager::ingest_live(const ExecutionMarketDataKey& key,
                                                               const ExecutionTickEvent& tick) {
  ExecutionLease& lease = existing(key);
  // Watermark and log are both updated before the refresh, so a tick that completes an owner's
  // coverage can be delivered to it in the same update.
  lease.coverage.raise_watermark(tick.market_time());
  lease.insert_event(tick);
  ExecutionManagerUpdate update;
  refresh(lease, update);
  return update;
}

ExecutionManagerUpdate ExecutionMarketDataManager::ingest_historical(const ExecutionMarketDataKey& key,
                                                                     const UtcInterval& interval,
                                                                     std::optional<UtcDateTime> watermark) {
  ExecutionLease& lease = existing(key);
  // No ticks come with this call. Wider coverage can turn waiting owners Ready and so let out
  // ticks already in the log.
  lease.coverage.add_interval(interval);
  if (watermark) lease.coverage.raise_watermark(*watermark);
  ExecutionManagerUpdate update;
  refresh_lease(key, update);
  return update;
}

ExecutionManagerUpdate ExecutionMarketDataManager::set_replay_resolver_state(const ExecutionMarketDataKey& key,
                                                                             ReplayResolverState state,
                                                                             std::optional<std::string> detail) {
  ExecutionLease& lease = existing(key);
  lease.resolver_state = state;
  if (state == ReplayResolverState::Failed) {
    // The default text replaces only an absent detail; an empty one is kept.
    lease.degraded_reason = ExecutionLeaseDegradedReason::replay_resolver_failed(
        detail ? std::move(*detail) : std::string("resolver failed"));
  } else {
    lease.degraded_reason.reset();
  }
  ExecutionManagerUpdate update;
  refresh_lease(key, update);
  return update;
}

std::vector<ExecutionProviderStatus> ExecutionMarketDataManager::provider_status() const {
  std::vector<ExecutionProviderStatus> lines;
  for (const auto& [provider, limits] : providers_) {
    // A provider without leases still gets its line, with zero counts.
    ExecutionProviderStatus line{provider, limits.capacity, 0, 0, 0, 0};
    for (const auto& [key, lease] : leases_) {
      if (key.provider != provider) continue;
      ++line.lease_count;
      if (lease.allocated) ++line.used;
      // Acquiring leases count as awaiting although they hold a slot, so they can appear in used
      // as well.
      if (lease.state == ExecutionLeaseState::Awaiting || lease.state == ExecutionLeaseState::Acquiring) {
        ++line.awaiting_count;
      }
      if (lease.state == ExecutionLeaseState::Degraded) ++line.degraded_count;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

ExecutionMarketDataGuard lock_execution_market_data() {
  static std::mutex mutex;
  static ExecutionMarketDataManager manager;
  // The lock is taken before the guard exists and moves into it. A thread must not call this again
  // while it holds a guard, as std::mutex is not recursive, and pointers into the manager should
  // not outlive the guard.
  return ExecutionMarketDataGuard(std::unique_lock(mutex), manager);
}

}  // namespace zir
