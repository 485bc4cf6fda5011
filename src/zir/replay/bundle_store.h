#pragma once
// ReplayBundleStore: sealed replay bundle revisions on disk, immutable and
// named by their revision hash.
//
// Layout under the root:
//   <revision hash>/                     a sealed revision: manifest.json and
//                                        the six artifact files
//   .tmp-<revision hash>-<pid>/          a revision being written
//   .rejected-<revision hash>-<pid>-<n>/ a revision that failed verification
//                                        right after it was written, kept for
//                                        inspection
//
// seal_revision validates a draft, normalises its lists, writes the files as
// canonical JSON into the temporary directory (each file flushed to disk,
// then the directory), renames the directory into place and returns the
// revision as read back and verified. Unchanged files of a child revision
// are hard links to the parent's. An existing revision of the same content
// is only read. A revision that fails that verification does not stay under
// its name: it is rewritten once without links when it shared files, and
// otherwise (or when the rewrite fails too) moved aside to .rejected-...
// with a warning in the log, and the seal fails with the verification error.
// An existing revision of the same name that fails verification is moved
// aside the same way and written afresh.
//
// read_revision reads and verifies one revision: the name must be a plain
// revision name; the manifest must list exactly the six artifact files;
// manifest checksum, revision hash and every file's length and digest must
// match what is on disk. Only regular files are opened (a link to a device
// or a FIFO is refused before a byte is read); a manifest is read up to 64
// MiB, and an artifact whose size differs from its recorded length fails
// without being read, the others no further than that length plus one byte.
// Files are written only as new files (never through a name already taken)
// into a temporary directory that must itself be new.
//
// Errors: InterpreterError (Runtime). A failure of the file system or of the
// JSON reader reads "<context>: <cause>"; the contexts and fixed texts:
//   seal:   "replay bundle draft requires non-empty dataset identity"
//           "replay bundle draft start session must not exceed end session"
//           "replay bundle draft cannot seal unknown coverage gaps"
//           "replay EOD bundle requires canonical session bars"
//           "replay bundle draft lists <ticker> as both a traded and a reference symbol"
//           "remove replay revision with unverifiable shared files"
//           "move aside replay revision that failed verification"
//   write:  "remove temporary replay dir", "create temporary replay dir",
//           "write replay artifact", "create replay store root",
//           "seal replay revision"
//   read:   "invalid replay revision name"
//           "read replay manifest"
//           "unsupported replay manifest schema version <n>"
//           "replay manifest start session must not exceed end session"
//           "replay manifest checksum validation failed"
//           "replay revision hash validation failed"
//           "replay manifest lists an unexpected artifact file <JSON string>"
//           "replay manifest does not list artifact file <name>"
//           "read replay artifact for validation"
//           "replay artifact checksum mismatch for <path>"
//           "read replay warmup", "read replay strategy events",
//           "read replay execution windows", "read replay canonical bars",
//           "read replay optional venue data", "read replay corporate actions"
//   retire: "retire superseded replay revision"
// Normalisation's own texts pass through unchanged.
//
// Threads: no locks and no shared state; every operation blocks on the file
// system. Readers in any process see either no revision or a whole one. Do
// not seal the same revision twice at the same time within one process.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zir/history/corporate_action.h"
#include "zir/replay/manifest.h"

namespace zir {

// Everything a revision holds except what sealing computes (schema version,
// files, manifest checksum, revision hash).
struct ReplayBundleDraft {
  std::string dataset_id;
  std::string dataset_hash;
  ReplayBundleRevision revision;
  UtcDateTime acquired_at{};
  ReplayProvider provider = ReplayProvider::Ib;
  ReplaySourceType source_type = ReplaySourceType::HistoricalTrades;
  ReplaySessionKind session_kind = ReplaySessionKind::Intraday;
  std::vector<Ticker> symbols;
  std::vector<Ticker> reference_symbols;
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

  std::vector<ReplayWarmupBar> warmup;
  std::vector<SourceBarEvent> source_bars;
  std::vector<ReplayExecutionWindow> execution_windows;
  std::vector<ReplayCanonicalSessionBar> canonical_session_bars;
  std::vector<ReplayVenueObservation> optional_venue_data;
  std::vector<CorporateAction> corporate_actions;

  bool operator==(const ReplayBundleDraft&) const = default;
};

// A revision as read from disk and verified.
struct ReplaySealedBundle {
  std::filesystem::path dir;
  ReplayBundleManifest manifest;
  std::vector<ReplayWarmupBar> warmup;
  std::vector<SourceBarEvent> source_bars;
  std::vector<ReplayExecutionWindow> execution_windows;
  std::vector<ReplayCanonicalSessionBar> canonical_session_bars;
  std::vector<ReplayVenueObservation> optional_venue_data;
  std::vector<CorporateAction> corporate_actions;

  bool operator==(const ReplaySealedBundle&) const = default;

  // The draft of the next revision: a copy of this one with `windows`
  // appended to its execution windows, `acquired_at` replaced, this revision
  // as parent and the number one higher (saturating).
  ReplayBundleDraft child_draft_with_execution_windows(UtcDateTime acquired_at,
                                                       std::vector<ReplayExecutionWindow> windows) const;
};

class ReplayBundleStore {
 public:
  explicit ReplayBundleStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const noexcept { return root_; }

  ReplaySealedBundle seal_revision(ReplayBundleDraft draft) const;
  ReplaySealedBundle read_revision(std::string_view name) const;
  // Removes `superseded` when `replacement` is its direct child in the same
  // dataset and it is not the first revision of its chain. True when a
  // directory was removed.
  bool retire_superseded_revision(const ReplayBundleManifest& superseded,
                                  const ReplayBundleManifest& replacement) const;

 private:
  std::filesystem::path root_;
};

// Not empty, not beginning with ".", only ASCII letters and digits.
bool is_plain_revision_name(std::string_view name) noexcept;

}  // namespace zir
