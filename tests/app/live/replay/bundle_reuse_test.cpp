// Bundle reuse over real sealed bundles in a temporary store: the store
// listing, the exact search, the base-bar search with its content rules,
// and resealing cached base bars under the present request's identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/live/replay/bundle_reuse.h"
#include "app/live/replay/dataset_store.h"
#include "replay_fixtures.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace replay_testing;
using std::chrono::minutes;
using std::chrono::seconds;

// Both tickers are used as symbols of requests and of sealed drafts, so matching compares the very
// same values on either side.
const zir::Ticker kSpy = zir::Ticker::symbol("SPY");
const zir::Ticker kQqq = zir::Ticker::symbol("QQQ");

// The baseline request the cases start from: two adjacent sessions of five-minute SPY bars. Tests
// copy it and alter one field, so a refusal can be put down to that field; a change here moves the
// baseline for both the store tests and the content rules.
ReplayBaseBarRequirements intraday_requirements() {
  ReplayBaseBarRequirements q;
  q.symbols = {kSpy};
  q.timezone = "America/New_York";
  q.start_session = date("2024-03-04");
  q.end_session = date("2024-03-05");
  // These two instants must stay equal to the ones in seed_hash(), because the resealing test
  // compares a hash made for this window with the one seed_hash() computes.
  q.window_start = instant("2024-03-04T00:00:00Z");
  q.window_end = instant("2024-03-06T00:00:00Z");
  // Five days before the window opens (28 and 29 February, then 1 to 3 March). That leaves room
  // for warm-up bars that start more than four days late and still lie before the window.
  q.warmup_start = instant("2024-02-28T00:00:00Z");
  q.bar_size = zir::BarSize::Kind::Minute5;
  q.session_kind = zir::ReplaySessionKind::Intraday;
  q.rth_only = true;
  q.provider = zir::ReplayProvider::Ib;
  q.venue = zir::VenueKey::Nyse;
  q.source_type = zir::ReplaySourceType::HistoricalTrades;
  return q;
}

// The values are positional: for a price of 100 the bar holds 100, 101, 99, 100.5 and 100,
// followed by its time. Bars of different prices are therefore never equal, which gives the
// comparison of resealed and cached bars something to catch.
zir::Bar bar_at(zir::UtcDateTime t, double price) { return {price, price + 1, price - 1, price + 0.5, 100, t}; }

// A root revision whose bars serve `q`, under the given identity.
zir::ReplayBundleDraft draft_for(const ReplayBaseBarRequirements& q, std::string dataset_id, std::string hash,
                                 zir::UtcDateTime acquired_at) {
  zir::ReplayBundleDraft draft;
  draft.dataset_id = std::move(dataset_id);
  draft.dataset_hash = std::move(hash);
  draft.acquired_at = acquired_at;
  draft.provider = q.provider;
  draft.source_type = q.source_type;
  draft.session_kind = q.session_kind;
  draft.symbols = q.symbols;
  draft.reference_symbols = q.reference_symbols;
  draft.venue = q.venue;
  draft.timezone = q.timezone;
  draft.start_session = q.start_session;
  draft.end_session = q.end_session;
  draft.rth_only = q.rth_only;
  draft.adjustment_mode = std::string(kReusableBaseBarAdjustment);
  draft.event_resolution = zir::ReplayEventResolution::TradeTicks;
  draft.fidelity = zir::ReplayFidelity::TradeTicks;
  // Only the first and last session are listed, which is complete for the two adjacent days used
  // here. A longer request would need its middle sessions added.
  draft.resolved_sessions = {{q.venue, q.start_session}, {q.venue, q.end_session}};
  // The ordinal runs on across symbols and is not restarted: with two symbols the first takes 0 to
  // 5 and the second 6 to 11.
  std::uint64_t ordinal = 0;
  for (const auto& ticker : q.symbols) {
    // Coverage reaches exactly from the window's start to its end for each symbol, so taking a
    // single second off the end already leaves the request uncovered.
    draft.coverage.push_back({ticker, q.window_start, q.window_end, zir::ReplayCoverageKind::Covered});
    for (int i = 0; i < 3; ++i) {
      // The bars fall 15, 39 and 63 hours after the warm-up start, which is 15:00 UTC on 28
      // February, 29 February and 1 March for the usual request, all before the window.
      draft.warmup.push_back({ticker, bar_at(q.warmup_start + std::chrono::hours(24 * i + 15), 90 + i)});
    }
    // The days are fixed and not derived from `q`, so a request for other sessions would get bars
    // outside its window. 14:30 UTC is 09:30 in New York on these dates, the regular open.
    for (const char* day : {"2024-03-04T14:30:00Z", "2024-03-05T14:30:00Z"}) {
      for (int i = 0; i < 3; ++i) {
        zir::SourceBarEvent event;
        event.ticker = ticker;
        // Three bars a day at 14:30, 14:35 and 14:40. The step and the 300 seconds both have to
        // agree with the request's five-minute bar size.
        event.start_time = instant(day) + minutes(5 * i);
        event.duration_secs = 300;
        event.bar = bar_at(event.start_time, 100 + i);
        event.is_complete = true;
        event.source_ordinal = ordinal++;
        event.source.provider = q.provider;
        event.source.source_type = q.source_type;
        draft.source_bars.push_back(event);
      }
    }
  }
  return draft;
}

// Each test gets its own temporary folder, and store() makes a new handle on it per call. What a
// search finds has therefore come through the files on disk, and a test can delete or damage those
// files between two searches.
class BundleReuse : public ::testing::Test {
 protected:
  zir::ReplayBundleStore store() const { return zir::ReplayBundleStore(folder.path() / "bundles"); }
  std::string seed_hash(const ReplayChildSessionSeed& seed) const {
    return replay_dataset_identity_hash(seed, instant("2024-03-04T00:00:00Z"), instant("2024-03-06T00:00:00Z"));
  }
  // Seals the usual bars under the dataset id and hash that belong to `seed`, which makes the
  // bundle a candidate for the exact search. `change` edits the draft just before sealing, so the
  // manifest and its revision hash reflect the edit.
  zir::ReplaySealedBundle seal_exact(const ReplayChildSessionSeed& seed, const std::string& acquired,
                                     std::function<void(zir::ReplayBundleDraft&)> change = {}) const {
    // The id is read through the seed's replay metadata, so a seed whose metadata was reset can't
    // be passed here.
    auto draft = draft_for(intraday_requirements(), seed.descriptor.replay->dataset_id, seed_hash(seed),
                           instant(acquired));
    // The default is an empty std::function, and calling one throws std::bad_function_call.
    if (change) change(draft);
    return store().seal_revision(std::move(draft));
  }
  test_support::TempFolder folder;
};

TEST_F(BundleReuse, ListingPassesOverWhatIsNoRevision) {
  // Nothing has created the bundles folder yet, so a missing store must list as empty and both
  // searches must answer with no bundle.
  EXPECT_TRUE(replay_store_manifests(folder.path() / "bundles").empty());
  EXPECT_EQ(find_matching_bundle(store(), replay_seed()), std::nullopt);
  EXPECT_EQ(find_compatible_base_bar_bundle(store(), intraday_requirements()), std::nullopt);

  const auto sealed = seal_exact(replay_seed(), "2024-03-06T01:00:00Z");
  const fs::path root = folder.path() / "bundles";
  // Four entries that are no revision: a datasets folder, a temporary folder that even holds a
  // manifest.json, a plain file, and a folder without a manifest. Only the last one is reported in
  // the log.
  fs::create_directories(root / "datasets");
  fs::create_directories(root / ".tmp-abc-1");
  std::ofstream(root / ".tmp-abc-1" / "manifest.json") << "{}";
  std::ofstream(root / "plain") << "x";
  fs::create_directories(root / "nomanifest");
  CapturedLog log(quenlor::log::Level::warn);
  const auto entries = replay_store_manifests(root);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, sealed.manifest.revision_hash);
  const auto warnings = log.containing("ignoring unreadable replay bundle manifest");
  // Exactly one warning means the other three entries were passed over silently.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("nomanifest"), std::string::npos) << warnings[0];
}

TEST_F(BundleReuse, ExactSearchTakesTheNewestThatVerifies) {
  const auto seed = replay_seed();
  // The two bundles differ in their acquisition time alone. That is enough to give them different
  // revision hashes, so both can stand in the store together.
  const auto older = seal_exact(seed, "2024-03-06T01:00:00Z");
  const auto newer = seal_exact(seed, "2024-03-06T02:00:00Z");
  ASSERT_NE(older.manifest.revision_hash, newer.manifest.revision_hash);
  EXPECT_EQ(find_matching_bundle(store(), seed)->manifest.revision_hash, newer.manifest.revision_hash);

  // The newer bundle keeps its manifest and is still found as a candidate, but its warm-up file no
  // longer agrees with what was sealed. The search has to check the contents and go on to the
  // older one.
  std::ofstream(newer.dir / "warmup.json", std::ios::trunc) << "[]";
  CapturedLog log(quenlor::log::Level::warn);
  EXPECT_EQ(find_matching_bundle(store(), seed)->manifest.revision_hash, older.manifest.revision_hash);
  const auto warnings = log.containing("ignoring invalid exact replay bundle candidate");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(newer.manifest.revision_hash), std::string::npos);

  // Without replay metadata there is no identity to look for, so the search answers with nothing
  // although a good bundle is in the store.
  auto bare = seed;
  bare.descriptor.replay.reset();
  EXPECT_EQ(find_matching_bundle(store(), bare), std::nullopt);
}

TEST_F(BundleReuse, ExactSearchRangesAndSymbols) {
  auto seed = replay_seed();
  seed.ticker_contexts = {{"SPY", kSpy}, {"QQQ", kQqq}};
  // Replaces the whole draft and keeps just the id, hash and acquisition time, so it has to run
  // before any other edit; session dates set earlier would be lost.
  const auto two = [](zir::ReplayBundleDraft& d) {
    auto q = intraday_requirements();
    q.symbols = {kQqq, kSpy};  // the request's in another order
    d = draft_for(q, d.dataset_id, d.dataset_hash, d.acquired_at);
  };
  const auto wider = seal_exact(seed, "2024-03-06T01:00:00Z", [&](auto& d) {
    two(d);
    // The sealed range, 1 to 6 March, encloses the requested one. The dataset hash is still the
    // seed's, so a wider bundle may serve the request.
    d.start_session = date("2024-03-01");
    d.end_session = date("2024-03-06");
  });
  EXPECT_EQ(find_matching_bundle(store(), seed)->manifest.revision_hash, wider.manifest.revision_hash);

  // This bundle satisfies the seed and would go on answering, hiding the refusals below. The
  // refused bundles can stay in the store, as they must never match.
  fs::remove_all(wider.dir);
  (void)seal_exact(seed, "2024-03-06T02:00:00Z", [&](auto& d) {
    two(d);
    d.start_session = date("2024-03-05");
  });
  EXPECT_EQ(find_matching_bundle(store(), seed), std::nullopt) << "starts a day late";

  (void)seal_exact(seed, "2024-03-06T03:00:00Z", [&](auto& d) {
    auto q = intraday_requirements();
    // The identity and sessions fit, so the third symbol alone causes the refusal: the symbol sets
    // must be equal, and containing the requested ones isn't enough.
    q.symbols = {kSpy, kQqq, zir::Ticker::symbol("IWM")};
    d = draft_for(q, d.dataset_id, d.dataset_hash, d.acquired_at);
  });
  EXPECT_EQ(find_matching_bundle(store(), seed), std::nullopt) << "an extra symbol";

  (void)seal_exact(seed, "2024-03-06T04:00:00Z", [&](auto& d) {
    two(d);
    // Symbols and sessions fit again, which leaves the dataset hash as the only difference.
    d.dataset_hash = "0123";
  });
  EXPECT_EQ(find_matching_bundle(store(), seed), std::nullopt) << "another identity";
}

TEST_F(BundleReuse, BaseBarSearchOnlyConsidersCompatibleRootRevisions) {
  const auto q = intraday_requirements();
  // The dataset id and hash are unrelated to any request. The base-bar search goes by the
  // requirements and the bars, not by identity.
  const auto root = store().seal_revision(draft_for(q, "other-ds", "abcd", instant("2024-03-06T01:00:00Z")));
  EXPECT_EQ(find_compatible_base_bar_bundle(store(), q)->manifest.revision_hash, root.manifest.revision_hash);

  // Its child (revision 2) has the same bars but is never a base.
  const auto child =
      store().seal_revision(root.child_draft_with_execution_windows(instant("2024-03-06T05:00:00Z"), {}));
  ASSERT_EQ(child.manifest.revision.number, 2u);
  // With the root gone the child is the only bundle left, so finding nothing shows that the search
  // passes over it.
  fs::remove_all(root.dir);
  EXPECT_EQ(find_compatible_base_bar_bundle(store(), q), std::nullopt);

  auto other_zone = q;
  other_zone.timezone = "America/Chicago";
  (void)store().seal_revision(draft_for(q, "other-ds", "abce", instant("2024-03-06T06:00:00Z")));
  EXPECT_EQ(find_compatible_base_bar_bundle(store(), other_zone), std::nullopt);
  // The same store still serves the unchanged request, so the refusal just above comes from the
  // time zone and not from an unusable bundle.
  EXPECT_TRUE(find_compatible_base_bar_bundle(store(), q));
}

// Builds a bundle without a store, so nothing is hashed or verified and a test can break one part
// at will. Fields that are not copied keep their defaults; the execution windows, for instance,
// stay empty.
zir::ReplaySealedBundle in_memory(const zir::ReplayBundleDraft& draft) {
  zir::ReplaySealedBundle b;
  b.manifest.resolved_sessions = draft.resolved_sessions;
  b.manifest.coverage = draft.coverage;
  b.warmup = draft.warmup;
  b.source_bars = draft.source_bars;
  b.canonical_session_bars = draft.canonical_session_bars;
  return b;
}

TEST(BaseBarContent, Rules) {
  const auto q = intraday_requirements();
  const auto good = in_memory(draft_for(q, "d", "h", instant("2024-03-06T01:00:00Z")));
  EXPECT_TRUE(base_bar_content_compatible(good, q));

  struct Case {
    const char* name;
    std::function<void(zir::ReplaySealedBundle&, ReplayBaseBarRequirements&)> change;
    bool compatible;
  };
  // Each row spoils one thing in an otherwise good pair. The window is half open: a warm-up bar at
  // its start and a source bar at its end are both refused. Warm-up may begin up to 345600
  // seconds, or four days, after the requested start.
  const std::vector<Case> cases = {
      {"warm-up exactly four days late",
       [](auto& b, auto& r) { b.warmup[0].bar.t = r.warmup_start + seconds(345600); }, true},
      {"warm-up four days and a second late",
       [](auto& b, auto& r) {
         // All three bars lie before the limit, so each is moved to 3 March 00:00:01 UTC. That is
         // still ahead of the window on 4 March, so lateness is the only ground for refusal.
         for (auto& w : b.warmup) w.bar.t = std::max(w.bar.t, r.warmup_start + seconds(345601));
       },
       false},
      {"a bar of another duration", [](auto& b, auto&) { b.source_bars[1].duration_secs = 60; }, false},
      {"an execution window", [](auto& b, auto&) { b.execution_windows.emplace_back(); }, false},
      {"no warm-up", [](auto& b, auto&) { b.warmup.clear(); }, false},
      {"warm-up inside the window", [](auto& b, auto& r) { b.warmup[0].bar.t = r.window_start; }, false},
      {"a source bar at the window end", [](auto& b, auto& r) { b.source_bars[0].bar.t = r.window_end; }, false},
      {"another provider's bar",
       [](auto& b, auto&) { b.source_bars[0].source.provider = zir::ReplayProvider::Futu; }, false},
      {"a session of another venue",
       [](auto& b, auto&) { b.manifest.resolved_sessions[0].venue = zir::VenueKey::Nasdaq; }, false},
      {"no resolved session", [](auto& b, auto&) { b.manifest.resolved_sessions.clear(); }, false},
      {"coverage short of the window end",
       [](auto& b, auto&) { b.manifest.coverage[0].end_time -= seconds(1); }, false},
      {"a canonical bar in an intraday replay",
       [](auto& b, auto& r) {
         b.canonical_session_bars.push_back(
             {kSpy, {zir::VenueKey::Nyse, r.start_session}, bar_at(r.window_start, 1),
              zir::SourceBarKind::CanonicalSessionBar});
       },
       false},
      {"end-of-day swing without an observation bar size",
       [](auto&, auto& r) { r.session_kind = zir::ReplaySessionKind::EodSwing; }, false},
  };
  for (const auto& c : cases) {
    // Fresh copies for each row, so that one row's damage does not reach the next.
    auto b = good;
    auto r = q;
    c.change(b, r);
    EXPECT_EQ(base_bar_content_compatible(b, r), c.compatible) << c.name;
  }
}

TEST(BaseBarContent, EndOfDaySwingLayout) {
  auto q = intraday_requirements();
  q.session_kind = zir::ReplaySessionKind::EodSwing;
  q.observation_bar_size = zir::BarSize::Kind::Minute1;
  auto b = in_memory(draft_for(intraday_requirements(), "d", "h", instant("2024-03-06T01:00:00Z")));
  // Intraday observations follow the observation bar size, one minute and so 60 seconds, and carry
  // the minute-bar source type in place of the request's own.
  for (auto& bar : b.source_bars) {
    bar.source_bar_kind = zir::SourceBarKind::IntradayObservation;
    bar.duration_secs = 60;
    bar.source.source_type = zir::ReplaySourceType::MinuteBars;
  }
  // The daily bar is a copy of the last observation with its kind, source type and duration
  // changed. It keeps the request's source type and lasts 86400 seconds, and it appears both among
  // the source bars and in the list of canonical bars.
  auto canonical = b.source_bars.back();
  canonical.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
  canonical.source.source_type = q.source_type;
  canonical.duration_secs = 86400;
  b.source_bars.push_back(canonical);
  b.canonical_session_bars.push_back(
      {kSpy, {zir::VenueKey::Nyse, q.start_session}, canonical.bar, zir::SourceBarKind::CanonicalSessionBar});
  EXPECT_TRUE(base_bar_content_compatible(b, q));
  // The canonical bar was appended last, so back() is that bar, and its completeness flag is the
  // only thing that changes.
  b.source_bars.back().is_complete = false;
  EXPECT_FALSE(base_bar_content_compatible(b, q)) << "a canonical bar must be complete";
}

TEST_F(BundleReuse, ResealingMakesARootTheExactSearchFinds) {
  const auto q = intraday_requirements();
  const auto cached = store().seal_revision([&] {
    // The quarter second is there to be seen again: the note written on resealing must show the
    // time down to the millisecond, as 01:02:03.250.
    auto draft = draft_for(q, "other-ds", "abcd", instant("2024-03-06T01:02:03.250Z"));
    draft.entitlement_notes = {"attribution"};
    draft.error_notes = {"gap"};
    return draft;
  }());
  const auto seed = replay_seed();
  const auto resealed = reseal_cached_base_bars(store(), seed, q, cached);
  // The result is a new root and not a child of the cached bundle, so it has no parent; the link
  // to its origin is kept only in the entitlement note.
  EXPECT_EQ(resealed.manifest.revision.number, 1u);
  EXPECT_EQ(resealed.manifest.revision.parent_revision, std::nullopt);
  EXPECT_EQ(resealed.manifest.dataset_id, "ds-1");
  EXPECT_EQ(resealed.manifest.dataset_hash, seed_hash(seed));
  // The note is appended to the cached notes; sealing keeps the notes in
  // byte order, so the cached note chosen here sorts before it.
  EXPECT_EQ(resealed.manifest.entitlement_notes,
            (std::vector<std::string>{"attribution", "base bars reused from sealed revision " +
                                                     cached.manifest.revision_hash +
                                                     " acquired 2024-03-06 01:02:03.250 UTC"}));
  EXPECT_EQ(resealed.manifest.error_notes, std::vector<std::string>{"gap"});
  ASSERT_EQ(resealed.manifest.coverage.size(), 1u);
  EXPECT_EQ(resealed.manifest.coverage[0].kind, zir::ReplayCoverageKind::Covered);
  EXPECT_EQ(resealed.source_bars, cached.source_bars);
  EXPECT_EQ(resealed.manifest.adjustment_mode, kReusableBaseBarAdjustment);
  // The cached bundle is in the store as well, but under the hash "abcd", so the exact search can
  // reach only the resealed one.
  EXPECT_EQ(find_matching_bundle(store(), seed)->manifest.revision_hash, resealed.manifest.revision_hash);

  // Resealing takes the new identity from the seed's replay metadata and refuses a seed without
  // it, where the search merely finds nothing.
  auto bare = seed;
  bare.descriptor.replay.reset();
  EXPECT_EQ(failure([&] { (void)reseal_cached_base_bars(store(), bare, q, cached); }),
            "replay child descriptor is missing replay metadata");
}

}  // namespace
