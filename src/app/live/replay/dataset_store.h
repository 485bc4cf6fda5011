#pragma once
// The replay dataset store: one folder per dataset under the replay root,
// each holding its manifest (replay_records.h) as "manifest.json", and the
// identity hash that ties a sealed bundle to the replay request it was
// made for.
//
//   <data dir>/replay/                    the replay root
//   <data dir>/replay/datasets/<id>/manifest.json
//   <data dir>/replay/datasets/<id>/manifest.json.tmp   only while written
//   <data dir>/replay/bundles/            the sealed bundle store
//
// Ids become path components only after validate_dataset_id; the id is
// otherwise used as the caller gave it (the trimmed form only serves the
// checks). A manifest is written whole to "manifest.json.tmp", flushed and
// renamed over "manifest.json"; an installed manifest is never rewritten.
//
//   ReplayDatasetSummary        {"datasetId","provider","source","fidelity","suitability",
//                                "preparedAt","range","sizeBytes"}
//   ReplayDatasetPrepareResult  {"datasetRoot","manifestPath","manifest","created"}
//   ReplayDatasetDeleteResult   {"datasetId","deleted"}
//
// Errors: AppError with the texts
//   "dataset_id is required"
//   "dataset_id must not be '.' or '..'"
//   "dataset_id \"{id}\" contains unsupported characters; expected [A-Za-z0-9._-]"
//   "failed to read replay datasets dir {dir}: {error}"
//   "failed to read replay dataset entry: {error}"
//   "failed to inspect replay dataset entry {path}: {error}"
//   "failed to read replay manifest {path}: {error}"
//   "failed to create replay root {dir}: {error}"
//   "failed to create replay datasets dir {dir}: {error}"
//   "failed to create replay dataset dir {dir}: {error}"
//   "failed to encode replay manifest {path}: {error}"
//   "failed to write replay manifest temp {path}: {error}"
//   "failed to atomically install replay manifest {path}: {error}"
//   "failed to inspect replay dataset manifest {path}: {error}"
//   "replay dataset {id} already exists and sealed revisions are immutable"
//   "replay dataset deletion requires exact selected-dataset confirmation"
//   "failed to delete replay dataset {dir}: {error}"
//   "failed to encode replay dataset identity: {error}"
// and the manifest's validation texts.
//
// Threads: plain synchronous file operations without shared state; readers
// never see a half-written manifest. Nothing orders two prepares or a
// prepare and a delete of one id.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/live/replay/replay_records.h"

namespace quenlor::app {

class App;
struct ReplayChildSessionSeed;

inline constexpr std::string_view kReplayManifestFileName = "manifest.json";

// Throws AppError with the text of dataset_id_refusal (replay_records.h).
void validate_dataset_id(std::string_view id);

// The application data directory joined with "replay"; nothing is created.
std::filesystem::path app_replay_root(const App& app);

// A manifest file that could not be read: the system's failure (its errno
// kept, ENOENT for "not found") or, with code 0, bytes that do not decode.
class ManifestReadError : public std::runtime_error {
 public:
  ManifestReadError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }
  bool not_found() const noexcept;
  bool invalid_data() const noexcept { return code_ == 0; }

 private:
  int code_;
};

// Throws ManifestReadError; the manifest is not validated.
ReplayDatasetManifest read_manifest_file(const std::filesystem::path& path);
// Throws AppError.
void write_manifest_file(const std::filesystem::path& path, const ReplayDatasetManifest& manifest);

struct ReplayDatasetSummary {
  std::string dataset_id;
  ReplayProvider provider = ReplayProvider::Tws;
  ReplayDatasetSource source = ReplayDatasetSource::IbHistoricalTrades;
  ReplayFidelity fidelity = ReplayFidelity::TradeTicks;
  ReplaySuitability suitability = ReplaySuitability::PaperLiveParity;
  zir::UtcDateTime prepared_at{};
  ReplaySessionRange range;
  std::uint64_t size_bytes = 0;

  QUENLOR_RECORD(ReplayDatasetSummary,
                 QUENLOR_FIELD(dataset_id, "datasetId"),
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(fidelity, "fidelity"),
                 QUENLOR_FIELD(suitability, "suitability"),
                 QUENLOR_FIELD(prepared_at, "preparedAt"),
                 QUENLOR_FIELD(range, "range"),
                 QUENLOR_FIELD(size_bytes, "sizeBytes"))
  bool operator==(const ReplayDatasetSummary&) const = default;
};
ReplayDatasetSummary summary_of(const ReplayDatasetManifest& manifest);

struct ReplayDatasetPrepareResult {
  std::filesystem::path dataset_root;
  std::filesystem::path manifest_path;
  ReplayDatasetManifest manifest;
  bool created = false;
};
codec::JsonValue to_json(const ReplayDatasetPrepareResult& result);

struct ReplayDatasetDeleteResult {
  std::string dataset_id;
  bool deleted = false;
};
codec::JsonValue to_json(const ReplayDatasetDeleteResult& result);

// Newest "preparedAt" first, equal instants by id; [] without a datasets
// folder. One unreadable or invalid manifest fails the whole listing.
std::vector<ReplayDatasetSummary> list_replay_datasets(const std::filesystem::path& replay_root);
ReplayDatasetManifest get_replay_dataset(const std::filesystem::path& replay_root, std::string_view dataset_id);
ReplayDatasetPrepareResult prepare_replay_dataset(const std::filesystem::path& replay_root,
                                                  ReplayDatasetManifest manifest);
ReplayDatasetDeleteResult delete_replay_dataset(const std::filesystem::path& replay_root, std::string_view dataset_id,
                                                std::string_view confirm_dataset_id);

// The compact identity document of a seed over [range_start, range_end):
// {"bundleFormatVersion":3,"datasetId","provider","source","fidelity",
//  "symbols","barSize","rangeStart","rangeEnd","script"}, the replay
// metadata's members null when the seed has none.
std::string replay_dataset_identity_document(const ReplayChildSessionSeed& seed, zir::UtcDateTime range_start,
                                             zir::UtcDateTime range_end);
// Its digest: 32 lower-case hex digits (two FNV-1a 64 passes, the bundle
// store's checksum form).
std::string replay_dataset_identity_hash(const ReplayChildSessionSeed& seed, zir::UtcDateTime range_start,
                                         zir::UtcDateTime range_end);

}  // namespace quenlor::app
