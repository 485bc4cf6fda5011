#pragma once
// ExecutionMarketDataManager: the process-wide owner of the execution
// market-data leases (records in execution_lease_records.h). It decides
// which leases hold one of their provider's bounded slots, queues the others
// by urgency, lets a more urgent lease take the slot of a less urgent one,
// keeps a slot for a linger time after its last owner left, decides per
// owner whether the lease's data reaches its activation, and hands every
// ready owner each tick it has not received yet, exactly once, in cursor
// order. Every operation returns an ExecutionManagerUpdate: actions for the
// feed side (Start, Backfill, Stop, Queued) and tick deliveries.
//
// The manager keeps no clock and no counters: time is what callers pass to
// release and advance_time, and a provider's used slots are counted afresh.
// The process holds one (lock_execution_market_data), behind a mutex; the
// guard holds the lock, so a caller's sequence of operations is atomic.
// Operations never wait and never call out.
//
// Default providers: "capture" and "synthetic" 1000 slots, "futu" and "tws"
// 100, each lingering 5000 ms.
//
// Errors: InterpreterError (Runtime) with the texts
//   "execution provider {provider} is not configured"   acquire, release, advance_time
//   "execution lease backend mismatch for {ticker}"      acquire
//   "missing execution lease for {ticker}"               ingest_live, ingest_historical,
//                                                        set_replay_resolver_state
// ({ticker} is the ticker's display text). An error ends the operation at
// once and its update is lost; changes made before it remain.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zir/live/execution_lease_records.h"

namespace zir {

class ExecutionMarketDataManager {
 public:
  // The default provider table.
  ExecutionMarketDataManager();
  explicit ExecutionMarketDataManager(std::map<ExecutionProviderId, ExecutionProviderPolicy> providers);

  // Adds or renews the request's owner of its key's lease (an owner that
  // comes back keeps its delivery position), then allocates, refreshes and
  // promotes.
  ExecutionManagerUpdate acquire(const ExecutionLeaseRequest& request);
  // Removes an owner; an ownerless lease lingers (allocated) or goes (waiting).
  ExecutionManagerUpdate release(const ExecutionMarketDataKey& key, const ExecutionLeaseOwnerId& owner,
                                 UtcDateTime now);
  // Drops leases whose linger ran out and promotes their providers' waiters.
  ExecutionManagerUpdate advance_time(UtcDateTime now);

  // Takes in one tick (raising the watermark), then refreshes.
  ExecutionManagerUpdate ingest_live(const ExecutionMarketDataKey& key, const ExecutionTickEvent& tick);
  // Records complete data over `interval` and raises the watermark, then refreshes.
  ExecutionManagerUpdate ingest_historical(const ExecutionMarketDataKey& key, const UtcInterval& interval,
                                           std::optional<UtcDateTime> watermark);
  // Records the replay resolver's state (failed: degraded with `detail` or
  // "resolver failed"; any other state clears the degraded reason), then
  // refreshes.
  ExecutionManagerUpdate set_replay_resolver_state(const ExecutionMarketDataKey& key, ReplayResolverState state,
                                                   std::optional<std::string> detail);

  // One line per configured provider, in provider order.
  std::vector<ExecutionProviderStatus> provider_status() const;
  const ExecutionLease* lease(const ExecutionMarketDataKey& key) const;
  const std::map<ExecutionMarketDataKey, ExecutionLease>& leases() const noexcept { return leases_; }

  // The steps the operations above are made of.
  void try_allocate(const ExecutionMarketDataKey& key, std::vector<ExecutionManagerAction>& actions);
  void promote_waiters(const ExecutionProviderId& provider, ExecutionManagerUpdate& update);
  void refresh_lease(const ExecutionMarketDataKey& key, ExecutionManagerUpdate& update);

 private:
  const ExecutionProviderPolicy& policy(const ExecutionProviderId& provider) const;
  std::uint64_t used(const ExecutionProviderId& provider) const;
  ExecutionLease& existing(const ExecutionMarketDataKey& key);
  void refresh(ExecutionLease& lease, ExecutionManagerUpdate& update) const;
  void deliver(ExecutionLease& lease, ExecutionLeaseOwner& owner, ExecutionManagerUpdate& update) const;

  std::map<ExecutionProviderId, ExecutionProviderPolicy> providers_;
  std::map<ExecutionMarketDataKey, ExecutionLease> leases_;
};

// The process-wide manager under its lock; released when the guard goes.
class ExecutionMarketDataGuard {
 public:
  ExecutionMarketDataManager* operator->() const noexcept { return manager_; }
  ExecutionMarketDataManager& operator*() const noexcept { return *manager_; }

 private:
  friend ExecutionMarketDataGuard lock_execution_market_data();
  ExecutionMarketDataGuard(std::unique_lock<std::mutex> lock, ExecutionMarketDataManager& manager)
      : lock_(std::move(lock)), manager_(&manager) {}
  std::unique_lock<std::mutex> lock_;
  ExecutionMarketDataManager* manager_;
};

// Locks the process's one manager (created with the default providers on
// first use).
ExecutionMarketDataGuard lock_execution_market_data();

}  // namespace zir
