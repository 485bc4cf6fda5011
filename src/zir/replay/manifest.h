#pragma once
// The manifest of a sealed replay bundle revision (manifest.json): what the
// data is, where the revision stands in its chain, and the checksum and
// length of each artifact file. Written only as canonical JSON
// (canonical_json.h), its 26 keys always present in the order below; read
// by the record codec's rules (replay_records.h), "files" as an object of
// file name to {"digest","len"} in which a repeated name keeps the later
// entry (the record codec's sorted name map).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/replay/replay_records.h"

namespace zir {

inline constexpr std::uint32_t kReplayManifestSchemaVersion = 4;

// The revision's place in its chain: 1 without a parent, a child one more
// than its parent (staying at the largest u32 once there).
struct ReplayBundleRevision {
  std::uint32_t number = 1;
  std::optional<std::string> parent_revision;

  QUENLOR_RECORD(ReplayBundleRevision,
                 QUENLOR_FIELD(number, "number"),
                 QUENLOR_FIELD(parent_revision, "parent_revision").null_when_absent())
  bool operator==(const ReplayBundleRevision&) const = default;
};

// The bundle digest (32 lower-case hex digits) and byte length of one file.
struct ReplayBundleFileChecksum {
  std::string digest;
  std::uint64_t len = 0;

  QUENLOR_RECORD(ReplayBundleFileChecksum, QUENLOR_FIELD(digest, "digest"), QUENLOR_FIELD(len, "len"))
  bool operator==(const ReplayBundleFileChecksum&) const = default;
};

// File name to checksum, in ascending byte order of the names.
using ReplayBundleFiles = std::map<std::string, ReplayBundleFileChecksum>;

// The artifact files of a sealed revision, in ascending byte order, and the
// manifest's own name.
inline constexpr std::string_view kReplayManifestFile = "manifest.json";
inline constexpr std::string_view kReplayWarmupFile = "warmup.json";
inline constexpr std::string_view kReplayStrategyEventsFile = "strategy_events.json";
inline constexpr std::string_view kReplayExecutionWindowsFile = "execution_windows.json";
inline constexpr std::string_view kReplayCanonicalSessionBarsFile = "canonical_session_bars.json";
inline constexpr std::string_view kReplayOptionalVenueDataFile = "optional_venue_data.json";
inline constexpr std::string_view kReplayCorporateActionsFile = "corporate_actions.json";
inline constexpr std::string_view kReplayArtifactFiles[] = {
    kReplayCanonicalSessionBarsFile, kReplayCorporateActionsFile,  kReplayExecutionWindowsFile,
    kReplayOptionalVenueDataFile,    kReplayStrategyEventsFile,    kReplayWarmupFile};

struct ReplayBundleManifest {
  std::uint32_t schema_version = kReplayManifestSchemaVersion;
  ReplayBundleRevision revision;
  std::string dataset_id;
  std::string dataset_hash;
  ReplayProvider provider = ReplayProvider::Ib;
  ReplaySourceType source_type = ReplaySourceType::HistoricalTrades;
  UtcDateTime acquired_at{};
  ReplaySessionKind session_kind = ReplaySessionKind::Intraday;
  std::vector<Ticker> symbols;
  std::vector<Ticker> reference_symbols;  // outside the manifest checksum
  VenueKey venue = VenueKey::Nyse;
  std::string timezone;
  TradingDate start_session{};
  TradingDate end_session{};
  std::vector<SessionKey> resolved_sessions;
  std::optional<SessionKey> terminal_reconciliation_tail;
  bool rth_only = false;
  std::string adjustment_mode;
  ReplayEventResolution event_resolution = ReplayEventResolution::TradeTicks;
  std::vector<ReplayCoverageSpan> coverage;
  std::vector<std::string> entitlement_notes;
  std::vector<std::string> error_notes;
  ReplayFidelity fidelity = ReplayFidelity::TradeTicks;
  ReplayBundleFiles files;
  std::string manifest_checksum;
  std::string revision_hash;

  QUENLOR_RECORD(ReplayBundleManifest,
                 QUENLOR_FIELD(schema_version, "schema_version"),
                 QUENLOR_FIELD(revision, "revision"),
                 QUENLOR_FIELD(dataset_id, "dataset_id"),
                 QUENLOR_FIELD(dataset_hash, "dataset_hash"),
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(source_type, "source_type"),
                 QUENLOR_FIELD(acquired_at, "acquired_at"),
                 QUENLOR_FIELD(session_kind, "session_kind"),
                 QUENLOR_FIELD(symbols, "symbols").with_default(),
                 QUENLOR_FIELD(reference_symbols, "reference_symbols").with_default(),
                 QUENLOR_FIELD(venue, "venue"),
                 QUENLOR_FIELD(timezone, "timezone"),
                 QUENLOR_FIELD(start_session, "start_session"),
                 QUENLOR_FIELD(end_session, "end_session"),
                 QUENLOR_FIELD(resolved_sessions, "resolved_sessions").with_default(),
                 QUENLOR_FIELD(terminal_reconciliation_tail, "terminal_reconciliation_tail").null_when_absent(),
                 QUENLOR_FIELD(rth_only, "rth_only"),
                 QUENLOR_FIELD(adjustment_mode, "adjustment_mode"),
                 QUENLOR_FIELD(event_resolution, "event_resolution"),
                 QUENLOR_FIELD(coverage, "coverage").with_default(),
                 QUENLOR_FIELD(entitlement_notes, "entitlement_notes").with_default(),
                 QUENLOR_FIELD(error_notes, "error_notes").with_default(),
                 QUENLOR_FIELD(fidelity, "fidelity"),
                 QUENLOR_FIELD(files, "files"),
                 QUENLOR_FIELD(manifest_checksum, "manifest_checksum"),
                 QUENLOR_FIELD(revision_hash, "revision_hash"))
  bool operator==(const ReplayBundleManifest&) const = default;
};

// Reads a manifest from the bytes of a manifest.json file: exactly one JSON
// value, then nothing but white space. Throws quenlor::codec::CodecError
// ending in " at line L column C".
ReplayBundleManifest read_replay_manifest(std::string_view text);

}  // namespace zir
