/*
 * Searches a store of sealed replay bundles for one that can spare a replay a new download of its
 * history. Both searches list the manifests, filter them on cheap manifest fields, and then read
 * the surviving revisions from newest to oldest until one loads and fits. The exact search matches
 * the request's own dataset hash, while the compatible one ignores dataset identity and inspects
 * the bars themselves. A compatible bundle cannot be played as it is: its bars have to go through
 * the resealing step, which gives them the new request's identity. Unreadable candidates are
 * logged and passed over, but failing to list the store throws.
 */
#include "app/live/replay/bundle_reuse.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

#include "app/live/replay/dataset_store.h"
#include "app/live/replay/session_clock.h"
#include "app/live/supervisor/replay_support.h"
#include "app/shell/app_error.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/instruments/trading_hours.h"

namespace quenlor::app {

namespace fs = std::filesystem;

namespace {

// The bundle store reads a manifest up to the same size.
constexpr std::uint64_t kBundleManifestLimit = 64ull << 20;
// How far after the requested warm-up start a ticker's earliest cached bar may lie. A start on a
// Saturday whose first bar comes on Monday still passes.
constexpr auto kWarmupSlack = std::chrono::seconds(345600);  // four days

using TickerSet = std::unordered_set<zir::Ticker>;

TickerSet set_of(const std::vector<zir::Ticker>& tickers) { return TickerSet(tickers.begin(), tickers.end()); }

// Order and repeats in the list do not matter: [A, B, A] equals {A, B}. [A, A] against {A, B}
// passes the size test and every lookup, and fails only because one distinct ticker was seen
// instead of two.
bool same_set(const std::vector<zir::Ticker>& tickers, const TickerSet& set) {
  if (tickers.size() < set.size()) return false;
  TickerSet seen;
  for (const auto& ticker : tickers) {
    if (!set.contains(ticker)) return false;
    seen.insert(ticker);
  }
  return seen.size() == set.size();
}

// Candidates newest acquired_at first; among equal instants the later in
// the listing first.
std::vector<const ReplayStoreEntry*> newest_first(std::vector<const ReplayStoreEntry*> kept) {
  // Sorting ascending and then reversing is what puts the later of two equal instants first; a
  // stable descending sort would keep the earlier one first. The pointers refer to the caller's
  // entries, which must stay alive and unmoved while the result is used.
  std::stable_sort(kept.begin(), kept.end(), [](const ReplayStoreEntry* a, const ReplayStoreEntry* b) {
    return a->second.acquired_at < b->second.acquired_at;
  });
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// Half-open: a bar stamped exactly at window_end belongs to the next day and is outside.
bool in_window(zir::UtcDateTime time, const ReplayBaseBarRequirements& q) {
  return time >= q.window_start && time < q.window_end;
}

}  // namespace

// A root that does not exist counts as an empty store, while one that cannot be opened throws. One
// bad manifest costs only its own entry.
std::vector<ReplayStoreEntry> replay_store_manifests(const fs::path& root) {
  std::error_code code;
  fs::directory_iterator it(root, code);
  if (code == std::errc::no_such_file_or_directory) return {};
  if (code) {
    throw AppError("failed to inspect replay bundle store " + codec::lossy_utf8(root.string()) + ": " + code.message());
  }
  std::vector<ReplayStoreEntry> out;
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) throw AppError("failed to inspect replay revision: " + code.message());
    const fs::directory_entry& entry = *it;
    // The link itself is examined, not its target, so a symbolic link to a directory is skipped.
    const fs::file_status type = entry.symlink_status(code);
    if (code) throw AppError("failed to inspect replay revision type: " + code.message());
    if (!fs::is_directory(type)) continue;
    std::string name = codec::lossy_utf8(entry.path().filename().string());
    // Skipped before the manifest read, so these directories neither become candidates nor log a
    // warning.
    if (name.starts_with(".tmp-") || name == "datasets") continue;
    const fs::path manifest_path = entry.path() / "manifest.json";
    try {
      // The manifest is read before emplace_back runs, so a throw leaves the list as it was.
      out.emplace_back(std::move(name),
                       zir::read_replay_manifest(files::read_regular_file(manifest_path, kBundleManifestLimit)));
    } catch (const std::exception& e) {
      log::warn("ignoring unreadable replay bundle manifest",
                {{"path", codec::lossy_utf8(manifest_path.string())}, {"error", e.what()}});
    }
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop. Without this
  // check a partial listing would pass as a complete one.
  if (code) throw AppError("failed to inspect replay revision: " + code.message());
  return out;
}

// Returns nothing when the seed has no replay metadata or no candidate can be read. Errors from
// listing the store pass through to the caller.
std::optional<zir::ReplaySealedBundle> find_matching_bundle(const zir::ReplayBundleStore& store,
                                                            const ReplayChildSessionSeed& seed) {
  const ReplaySessionDescriptor* replay = replay_metadata(seed);
  if (replay == nullptr) return std::nullopt;
  const auto provider = parse_replay_provider(replay->provider);
  const auto source = parse_replay_dataset_source(replay->source);
  const auto fidelity = parse_replay_fidelity(replay->fidelity);
  const auto start = zir::parse_session_date(replay->start_session);
  const auto end = zir::parse_session_date(replay->end_session);
  // Metadata that names no known source or date can match no bundle.
  if (!provider || !source || !fidelity || !start || !end) return std::nullopt;

  const TickerSet references = set_of(resolve_reference_symbols(*provider, seed.chart_script, seed.ticker_contexts));
  TickerSet traded;
  for (const auto& context : seed.ticker_contexts) traded.insert(context.ticker);
  const zir::UtcDateTime range_start = utc_session_boundary(*start);
  // The end session is inclusive, so the range runs to the boundary of the following day: an end
  // of 8 March gives the boundary of 9 March.
  const zir::UtcDateTime range_end =
      utc_session_boundary(zir::TradingDate{std::chrono::sys_days(*end) + std::chrono::days(1)});
  const std::string hash = replay_dataset_identity_hash(seed, range_start, range_end);

  const auto entries = replay_store_manifests(store.root());
  const zir::ReplayProvider want_provider = bundle_provider(*provider);
  const zir::ReplaySourceType want_source = bundle_source_type(*source);
  const zir::ReplayFidelity want_fidelity = bundle_fidelity(*fidelity);
  std::vector<const ReplayStoreEntry*> kept;
  for (const auto& entry : entries) {
    const zir::ReplayBundleManifest& m = entry.second;
    // The sessions may be wider than asked: a bundle for 1 to 10 March passes the date test for 4
    // to 8 March. Its dataset id and hash must still be equal.
    if (m.dataset_id != replay->dataset_id || m.dataset_hash != hash || m.provider != want_provider ||
        m.source_type != want_source || m.fidelity != want_fidelity || m.start_session > *start ||
        m.end_session < *end || !same_set(m.symbols, traded) || !same_set(m.reference_symbols, references)) {
      continue;
    }
    kept.push_back(&entry);
  }
  // A revision whose read throws is logged, and the next older candidate is tried.
  for (const ReplayStoreEntry* entry : newest_first(std::move(kept))) {
    try {
      return store.read_revision(entry->first);
    } catch (const std::exception& e) {
      log::warn("ignoring invalid exact replay bundle candidate", {{"revision_hash", entry->first}, {"error", e.what()}});
    }
  }
  return std::nullopt;
}

// The dataset id and hash are not compared, because the bars may come from a different request.
// The manifest filter runs first so that full revisions are read only for plausible candidates.
std::optional<zir::ReplaySealedBundle> find_compatible_base_bar_bundle(const zir::ReplayBundleStore& store,
                                                                       const ReplayBaseBarRequirements& q) {
  const TickerSet symbols = set_of(q.symbols);
  const TickerSet references = set_of(q.reference_symbols);
  const auto entries = replay_store_manifests(store.root());
  std::vector<const ReplayStoreEntry*> kept;
  for (const auto& entry : entries) {
    const zir::ReplayBundleManifest& m = entry.second;
    // Only root revisions qualify, and unlike the exact search the session dates must be equal,
    // not merely enclosing.
    if (m.revision.number != 1 || m.provider != q.provider || m.source_type != q.source_type ||
        m.session_kind != q.session_kind || m.venue != q.venue || m.rth_only != q.rth_only ||
        m.timezone != q.timezone || m.start_session != q.start_session || m.end_session != q.end_session ||
        m.adjustment_mode != kReusableBaseBarAdjustment || !same_set(m.symbols, symbols) ||
        !same_set(m.reference_symbols, references)) {
      continue;
    }
    kept.push_back(&entry);
  }
  for (const ReplayStoreEntry* entry : newest_first(std::move(kept))) {
    zir::ReplaySealedBundle bundle;
    try {
      bundle = store.read_revision(entry->first);
    } catch (const std::exception& e) {
      log::warn("ignoring invalid replay base-bar cache candidate",
                {{"revision_hash", entry->first}, {"error", e.what()}});
      continue;
    }
    if (base_bar_content_compatible(bundle, q)) return bundle;
    log::debug("replay root bundle failed base-bar content compatibility", {{"revision_hash", entry->first}});
  }
  return std::nullopt;
}

// Tells whether the bars alone can serve the request, whatever the manifest's filter already
// showed. One stray bar, foreign ticker or uncovered symbol rejects the whole bundle; nothing is
// trimmed to fit.
bool base_bar_content_compatible(const zir::ReplaySealedBundle& b, const ReplayBaseBarRequirements& q) {
  const TickerSet symbols = set_of(q.symbols);
  if (!b.execution_windows.empty() || b.source_bars.empty()) return false;
  if (b.warmup.empty() || symbols.empty()) return false;
  for (const auto& ticker : symbols) {
    std::optional<zir::UtcDateTime> earliest;
    for (const auto& bar : b.warmup) {
      if (bar.ticker == ticker && (!earliest || bar.bar.t < *earliest)) earliest = bar.bar.t;
    }
    // With a warm-up start of 1 January 00:00, an earliest bar at 5 January 00:00 still passes and
    // a later one fails. A ticker with no warm-up bar fails too.
    if (!earliest || *earliest > q.warmup_start + kWarmupSlack) return false;
  }
  // Warm-up ends strictly before the window and source bars begin at its start, so no bar time can
  // belong to both.
  for (const auto& bar : b.warmup) {
    if (!symbols.contains(bar.ticker) || bar.bar.t >= q.window_start) return false;
  }
  for (const auto& bar : b.source_bars) {
    if (!symbols.contains(bar.ticker) || !in_window(bar.bar.t, q) || bar.source.provider != q.provider) return false;
  }
  for (const auto& bar : b.canonical_session_bars) {
    if (!symbols.contains(bar.ticker) || !in_window(bar.bar.t, q) ||
        bar.source_bar_kind != zir::SourceBarKind::CanonicalSessionBar) {
      return false;
    }
  }
  if (b.manifest.resolved_sessions.empty()) return false;
  for (const auto& session : b.manifest.resolved_sessions) {
    if (session.venue != q.venue || session.trading_date < q.start_session || session.trading_date > q.end_session) {
      return false;
    }
  }
  // A single Covered span must enclose the whole window. Two adjoining spans that cover it
  // together do not count, nor does a span without a ticker.
  for (const auto& ticker : symbols) {
    const bool covered = std::any_of(b.manifest.coverage.begin(), b.manifest.coverage.end(), [&](const auto& span) {
      return span.ticker && *span.ticker == ticker && span.kind == zir::ReplayCoverageKind::Covered &&
             span.start_time <= q.window_start && span.end_time >= q.window_end;
    });
    if (!covered) return false;
  }
  // Foreign tickers were rejected above, so this comparison demands at least one source bar for
  // every symbol.
  TickerSet bar_tickers;
  for (const auto& bar : b.source_bars) bar_tickers.insert(bar.ticker);
  if (bar_tickers != symbols) return false;

  // Intraday bundles hold nothing but standard bars of the requested size and source type, with no
  // canonical session bars.
  if (q.session_kind == zir::ReplaySessionKind::Intraday) {
    if (!b.canonical_session_bars.empty()) return false;
    const std::int64_t duration = replay_bar_duration(q.bar_size).count();
    for (const auto& bar : b.source_bars) {
      if (bar.source_bar_kind != zir::SourceBarKind::Standard || bar.duration_secs != duration ||
          bar.source.source_type != q.source_type) {
        return false;
      }
    }
    return true;
  }
  // Daily requests need an observation bar size, since the source bars mix canonical daily bars
  // with sub-daily observations.
  if (!q.observation_bar_size) return false;
  const std::int64_t observation = replay_bar_duration(*q.observation_bar_size).count();
  TickerSet observed;
  TickerSet canonical_source;
  TickerSet canonical;
  for (const auto& bar : b.canonical_session_bars) canonical.insert(bar.ticker);
  for (const auto& bar : b.source_bars) {
    if (bar.source_bar_kind == zir::SourceBarKind::CanonicalSessionBar) {
      if (!bar.is_complete || bar.source.source_type != q.source_type) return false;
      canonical_source.insert(bar.ticker);
    } else if (bar.source_bar_kind == zir::SourceBarKind::IntradayObservation) {
      // Observations must come from minute bars whatever source type the request names; that type
      // is checked on the canonical bars instead.
      if (bar.duration_secs != observation || bar.source.source_type != zir::ReplaySourceType::MinuteBars) return false;
      observed.insert(bar.ticker);
    } else {
      return false;
    }
  }
  // Each symbol needs all three: observations, canonical bars among the source events, and entries
  // in the separate canonical list. The counts per session are not compared.
  return observed == symbols && canonical_source == symbols && canonical == symbols;
}

// Splits the acquisition instant at UTC midnight into a date and a time of day.
std::string base_bar_reuse_note(const zir::ReplayBundleManifest& cached) {
  const auto day = std::chrono::floor<std::chrono::days>(cached.acquired_at);
  const zir::TradingDate date{day};
  return "base bars reused from sealed revision " + cached.revision_hash + " acquired " + zir::to_string(date) + " " +
         replay_time_of_day_text(cached.acquired_at - day) + " UTC";
}

// Expects a bundle that already passed base_bar_content_compatible for the same requirements, and
// does not check again. Identity, fidelity and range come from the request; bars, resolved
// sessions, notes and corporate actions are copied from the cached bundle.
zir::ReplaySealedBundle reseal_cached_base_bars(const zir::ReplayBundleStore& store, const ReplayChildSessionSeed& seed,
                                                const ReplayBaseBarRequirements& q,
                                                const zir::ReplaySealedBundle& cached) {
  const ReplaySessionDescriptor* replay = replay_metadata(seed);
  // Missing metadata throws here, whereas the exact search treats it as no match.
  if (replay == nullptr) throw AppError("replay child descriptor is missing replay metadata");
  const auto fidelity = parse_replay_fidelity(replay->fidelity);
  if (!fidelity) throw AppError("unknown variant `" + replay->fidelity + "` in the replay child's fidelity");
  const std::string hash = replay_dataset_identity_hash(seed, q.window_start, q.window_end);

  zir::ReplayBundleDraft draft;
  draft.dataset_id = replay->dataset_id;
  draft.dataset_hash = hash;
  draft.symbols = q.symbols;
  draft.reference_symbols = q.reference_symbols;
  draft.timezone = q.timezone;
  draft.start_session = q.start_session;
  draft.end_session = q.end_session;
  draft.session_kind = q.session_kind;
  draft.rth_only = q.rth_only;
  draft.provider = q.provider;
  draft.venue = q.venue;
  draft.source_type = q.source_type;
  draft.fidelity = bundle_fidelity(*fidelity);
  switch (*fidelity) {
    case ReplayFidelity::TradeTicks:
    case ReplayFidelity::RecentTradeTicks: draft.event_resolution = zir::ReplayEventResolution::TradeTicks; break;
    case ReplayFidelity::IntradayBars: draft.event_resolution = zir::ReplayEventResolution::IntradayBars; break;
    case ReplayFidelity::MinuteBars: draft.event_resolution = zir::ReplayEventResolution::MinuteBars; break;
  }
  // The new revision carries the present time, so later searches rank it ahead of the bundle it
  // was copied from. The note added below keeps the earlier acquisition time.
  draft.acquired_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  draft.adjustment_mode = std::string(kReusableBaseBarAdjustment);
  // Coverage is written afresh for exactly the requested window, since the cached spans may reach
  // beyond it.
  for (const auto& ticker : q.symbols) {
    draft.coverage.push_back({ticker, q.window_start, q.window_end, zir::ReplayCoverageKind::Covered});
  }
  draft.resolved_sessions = cached.manifest.resolved_sessions;
  draft.entitlement_notes = cached.manifest.entitlement_notes;
  // Notes accumulate: resealing a bundle that was itself resealed keeps the older reuse note and
  // adds another.
  draft.entitlement_notes.push_back(base_bar_reuse_note(cached.manifest));
  draft.error_notes = cached.manifest.error_notes;
  draft.warmup = cached.warmup;
  draft.source_bars = cached.source_bars;
  draft.canonical_session_bars = cached.canonical_session_bars;
  draft.corporate_actions = cached.corporate_actions;
  // Number 1 makes this a root revision, which lets find_compatible_base_bar_bundle pick it for
  // later requests.
  draft.revision = zir::ReplayBundleRevision{1, std::nullopt};
  return store.seal_revision(std::move(draft));
}

}  // namespace quenlor::app
