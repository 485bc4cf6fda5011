// The exact bundle search over a store of 500 sealed revisions beside the
// plain loop a good engineer would write: read each "manifest.json", parse
// it with nlohmann, compare the fields. Both end by reading the match
// through the store (which verifies it), so the ratio is what the search's
// record codec, identity hash and reference symbols cost over the loop.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/live/replay/bundle_reuse.h"
#include "app/live/replay/dataset_store.h"
#include "app/live/supervisor/replay_support.h"
#include "support/time_over_baseline.h"
#include "zir/instruments/trading_hours.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;

constexpr int kRevisions = 500;

// For literals only: the parsed optional is dereferenced without a test, so the text has to be
// valid RFC 3339.
zir::UtcDateTime at(const char* text) { return *zir::parse_rfc3339(text); }

ReplayChildSessionSeed seed() {
  ReplayChildSessionSeed s;
  s.chart_script = "Buy = C > O;\nSell = C < O;\n";
  s.ticker_contexts = {{"SPY", zir::Ticker::symbol("SPY")}};
  s.bar_size = zir::BarSize::Kind::Minute5;
  s.descriptor.session_kind = LiveSessionKind::ReplayChild;
  ReplaySessionDescriptor replay;
  replay.dataset_id = "ds-match";
  // The request's names differ from those the plain loop looks for in a manifest: tws against ib,
  // ib_historical_trades against historical_trades. A change here has to be matched there.
  replay.provider = "tws";
  replay.source = "ib_historical_trades";
  replay.fidelity = "trade_ticks";
  replay.start_session = "2024-03-04";
  replay.end_session = "2024-03-05";
  replay.speed = "max";
  s.descriptor.replay = replay;
  return s;
}

zir::ReplayBundleDraft draft(std::string dataset_id, std::string hash, int n) {
  zir::ReplayBundleDraft d;
  d.dataset_id = std::move(dataset_id);
  d.dataset_hash = std::move(hash);
  // Each revision is acquired one second after the one before; the match, n = 250, gets 00:04:10.
  d.acquired_at = at("2024-03-06T00:00:00Z") + std::chrono::seconds(n);
  d.symbols = {zir::Ticker::symbol("SPY")};
  d.timezone = "America/New_York";
  d.start_session = *zir::parse_session_date("2024-03-04");
  d.end_session = *zir::parse_session_date("2024-03-05");
  d.resolved_sessions = {{zir::VenueKey::Nyse, d.start_session}, {zir::VenueKey::Nyse, d.end_session}};
  d.rth_only = true;
  d.adjustment_mode = std::string(kReusableBaseBarAdjustment);
  // Covers both sessions whole, with the same bounds that the identity hash is computed over.
  d.coverage = {{d.symbols[0], at("2024-03-04T00:00:00Z"), at("2024-03-06T00:00:00Z"), zir::ReplayCoverageKind::Covered}};
  d.entitlement_notes = {"delayed"};
  for (int i = 0; i < 20; ++i) {
    zir::SourceBarEvent bar;
    bar.ticker = d.symbols[0];
    bar.start_time = at("2024-03-04T14:30:00Z") + std::chrono::minutes(5 * i);
    bar.duration_secs = 300;
    bar.bar = {100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 1000, bar.start_time};
    bar.is_complete = true;
    bar.source_ordinal = static_cast<std::uint64_t>(i);
    d.source_bars.push_back(bar);
  }
  d.warmup.push_back({d.symbols[0], {99, 100, 98, 99.5, 1000, at("2024-02-28T15:00:00Z")}});
  return d;
}

// The store, built once: 499 revisions of other datasets and one of the
// seed's request.
const fs::path& store_root() {
  static const fs::path root = [] {
    const fs::path dir = fs::temp_directory_path() / ("quenlor-bench-replay-store-" + std::to_string(::getpid()));
    // A folder left behind by an earlier process with the same id would add its revisions to the
    // count.
    fs::remove_all(dir);
    const zir::ReplayBundleStore store(dir);
    const ReplayChildSessionSeed s = seed();
    const std::string hash =
        replay_dataset_identity_hash(s, at("2024-03-04T00:00:00Z"), at("2024-03-06T00:00:00Z"));
    for (int n = 0; n < kRevisions; ++n) {
      // All 500 drafts carry the same dataset_hash, so the hash alone cannot pick out the match;
      // dataset_id has to be compared. The match sits at n = 250, in the middle of the sealing
      // order.
      const bool match = n == kRevisions / 2;
      (void)store.seal_revision(draft(match ? "ds-match" : "ds-" + std::to_string(n), hash, n));
    }
    std::atexit([] { fs::remove_all(store_root()); });
    return dir;
  }();
  return root;
}

std::string read_text(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, which the plain loop's non-throwing
  // parse turns into a discarded value and skips.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The plain loop: every manifest read and parsed, the fields compared, the
// newest match read through the store.
std::string plain_search(const zir::ReplayBundleStore& store, const std::string& hash) {
  // Symbols are compared as compact JSON text, so this literal has to be exactly what dump() gives
  // for the SPY ticker.
  const std::set<std::string> symbols = {R"({"Symbol":"SPY"})"};
  std::string best_name;
  std::string best_acquired;
  for (const auto& entry : fs::directory_iterator(store.root())) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp-") || name == "datasets") continue;
    const nlohmann::json m = nlohmann::json::parse(read_text(entry.path() / "manifest.json"), nullptr, false);
    if (m.is_discarded()) continue;
    // ISO dates compare as text in date order, and the manifest's sessions only have to contain
    // the requested ones: a revision from 2024-03-01 to 2024-03-08 would pass the date test.
    if (m["dataset_id"] != "ds-match" || m["dataset_hash"] != hash || m["provider"] != "ib" ||
        m["source_type"] != "historical_trades" || m["fidelity"] != "trade_ticks" ||
        m["start_session"].get<std::string>() > "2024-03-04" || m["end_session"].get<std::string>() < "2024-03-05") {
      continue;
    }
    // Sets make the comparison independent of the order and repetition of symbols in the manifest.
    std::set<std::string> have;
    for (const auto& t : m["symbols"]) have.insert(t.dump());
    if (have != symbols || !m["reference_symbols"].empty()) continue;
    const std::string acquired = m["acquired_at"].get<std::string>();
    // On equal times the revision visited later wins, and directory order is unspecified, so a tie
    // would have an arbitrary winner; this store holds only one match.
    if (best_name.empty() || acquired >= best_acquired) {
      best_name = name;
      best_acquired = acquired;
    }
  }
  // Relies on a match having been found: best_name stays empty otherwise.
  return store.read_revision(best_name).manifest.revision_hash;
}

void BM_ExactBundleSearch(benchmark::State& state) {
  const zir::ReplayBundleStore store(store_root());
  const ReplayChildSessionSeed s = seed();
  const std::string hash = replay_dataset_identity_hash(s, at("2024-03-04T00:00:00Z"), at("2024-03-06T00:00:00Z"));
  // Checked once before timing, so that a ratio is reported only when both searches agree on the
  // revision. Dereferencing the result relies on the store holding a match.
  if (find_matching_bundle(store, s)->manifest.revision_hash != plain_search(store, hash)) {
    state.SkipWithError("the two searches found different revisions");
    return;
  }
  bench_support::time_over_baseline(
      state, [&] { return find_matching_bundle(store, s)->manifest.revision_hash; },
      [&] { return plain_search(store, hash); });
}
BENCHMARK(BM_ExactBundleSearch)->Unit(benchmark::kMillisecond);

}  // namespace
