#pragma once
// Reuse of sealed replay bundles before provider history is fetched:
//
//   exact reuse     a revision sealed for this very replay request (same
//                   dataset id, identity hash, provider, source type and
//                   fidelity, a session range covering the request, the
//                   same symbols and reference symbols), used as it is;
//   base-bar reuse  a root revision whose bars were fetched for the same
//                   instruments, venue, sessions and window in the layout
//                   this replay needs; its bars are resealed as a new root
//                   revision under the present request's identity, so that
//                   the next exact search finds it.
//
// The store listing passes over plain files, the "datasets" folder and
// revisions still being written (".tmp-"); an unreadable manifest is
// logged ("ignoring unreadable replay bundle manifest", fields path and
// error) and passed over, as is a candidate that fails the store's
// verification ("ignoring invalid exact replay bundle candidate" /
// "ignoring invalid replay base-bar cache candidate", fields revision_hash
// and error). Candidates are tried newest acquired_at first.
//
// Errors: AppError with the texts
//   "failed to inspect replay bundle store {root}: {error}"
//   "failed to inspect replay revision: {error}"
//   "failed to inspect replay revision type: {error}"
//   "replay child descriptor is missing replay metadata"      (resealing)
// the identity hash's texts (dataset_store.h) and the store's sealing text.
//
// Threads: synchronous, no locks, no shared state; only resealing writes
// (one revision, through the store).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/live/replay/replay_records.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/replay/bundle_store.h"

namespace quenlor::app {

struct ReplayChildSessionSeed;

inline constexpr std::string_view kReusableBaseBarAdjustment =
    "point_in_time_split_action_sessions_unadjusted_execution_ticks";

struct ReplayBaseBarRequirements {
  std::vector<zir::Ticker> symbols;
  std::vector<zir::Ticker> reference_symbols;
  std::string timezone;
  zir::TradingDate start_session{};
  zir::TradingDate end_session{};
  zir::UtcDateTime window_start{};  // inclusive
  zir::UtcDateTime window_end{};    // exclusive
  zir::UtcDateTime warmup_start{};
  zir::BarSize bar_size = zir::BarSize::Kind::Minute5;
  std::optional<zir::BarSize> observation_bar_size;  // end-of-day swing replays only
  zir::ReplaySessionKind session_kind = zir::ReplaySessionKind::Intraday;
  bool rth_only = true;
  zir::ReplayProvider provider = zir::ReplayProvider::Ib;
  zir::VenueKey venue = zir::VenueKey::Nyse;
  zir::ReplaySourceType source_type = zir::ReplaySourceType::HistoricalTrades;
};

using ReplayStoreEntry = std::pair<std::string, zir::ReplayBundleManifest>;

// (revision name, manifest) in directory order; [] without a store root.
std::vector<ReplayStoreEntry> replay_store_manifests(const std::filesystem::path& root);

std::optional<zir::ReplaySealedBundle> find_matching_bundle(const zir::ReplayBundleStore& store,
                                                            const ReplayChildSessionSeed& seed);
std::optional<zir::ReplaySealedBundle> find_compatible_base_bar_bundle(const zir::ReplayBundleStore& store,
                                                                       const ReplayBaseBarRequirements& requirements);
// Whether a sealed root revision's bars serve the requirements.
bool base_bar_content_compatible(const zir::ReplaySealedBundle& bundle, const ReplayBaseBarRequirements& requirements);
zir::ReplaySealedBundle reseal_cached_base_bars(const zir::ReplayBundleStore& store, const ReplayChildSessionSeed& seed,
                                                const ReplayBaseBarRequirements& requirements,
                                                const zir::ReplaySealedBundle& cached);

// "base bars reused from sealed revision {hash} acquired {YYYY-MM-DD HH:MM:SS[.f] UTC}"
std::string base_bar_reuse_note(const zir::ReplayBundleManifest& cached);

}  // namespace quenlor::app
