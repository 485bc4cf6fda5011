/*
 * Keeps replay dataset manifests on disk, one folder per id, and derives the identity text and
 * digest of a replay request. Reads go through read_manifest_file, whose error code tells a
 * missing file from an undecodable one; preparing relies on that difference to decide whether it
 * may create a dataset. Installing goes through write_manifest_file, which completes a temporary
 * file before renaming it into place. No state is held between calls: each takes the replay root
 * and looks at the file system afresh.
 */
#include "app/live/replay/dataset_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/live/supervisor/replay_support.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "zir/replay/canonical_json.h"

namespace quenlor::app {

namespace fs = std::filesystem;

namespace {

// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kManifestReadLimit = 64ull << 20;

// For messages and JSON only. The conversion can lose bytes that are not UTF-8, so the result must
// not be used to open a file.
std::string path_text(const fs::path& path) { return codec::lossy_utf8(path.string()); }

std::string error_of(const std::error_code& code) { return code.message(); }

// The stored manifest of a listing or a read, validated.
ReplayDatasetManifest read_valid_manifest(const fs::path& manifest_path) {
  ReplayDatasetManifest manifest;
  try {
    manifest = read_manifest_file(manifest_path);
  } catch (const ManifestReadError& e) {
    throw AppError("failed to read replay manifest " + path_text(manifest_path) + ": " + e.what());
  }
  // Validation texts are passed on as they are, without the manifest path that read failures
  // carry.
  if (auto refused = manifest.validate()) throw AppError(*refused);
  return manifest;
}

}  // namespace

void validate_dataset_id(std::string_view id) {
  if (auto refused = dataset_id_refusal(id)) throw AppError(*refused);
}

fs::path app_replay_root(const App& app) { return app.folders().data / "replay"; }

// Just ENOENT counts as absent. prepare_replay_dataset goes on to create a manifest on this
// answer, so widening it would let other read failures lead to an overwrite.
bool ManifestReadError::not_found() const noexcept { return code_ == ENOENT; }

ReplayDatasetManifest read_manifest_file(const fs::path& path) {
  std::string bytes;
  try {
    // The limit works out at 64 * 1,048,576 = 67,108,864 bytes.
    bytes = files::read_regular_file(path, kManifestReadLimit);
  } catch (const files::FileError& e) {
    // A failure of ours (not a regular file, too large) has no errno: it is
    // still no manifest to decode, so it counts as another system failure.
    throw ManifestReadError(e.code() == 0 ? EINVAL : e.code(), e.what());
  }
  try {
    return read_manifest_text(bytes);
  } catch (const std::exception& e) {
    // Code 0 is reserved for bytes that do not decode, which is what invalid_data() tests; that is
    // why a file error without an errno is mapped to EINVAL above.
    throw ManifestReadError(0, e.what());
  }
}

void write_manifest_file(const fs::path& path, const ReplayDatasetManifest& manifest) {
  fs::path temporary = path;
  // replace_extension drops ".json" and appends the new text with a dot, so "manifest.json"
  // becomes "manifest.json.tmp" in the same folder.
  temporary.replace_extension("json.tmp");
  std::string bytes;
  try {
    // Encoding comes before any file operation, so a manifest that cannot be encoded leaves the
    // disk untouched.
    bytes = manifest_pretty_text(manifest);
  } catch (const std::exception& e) {
    throw AppError("failed to encode replay manifest " + path_text(path) + ": " + e.what());
  }
  const auto write_failed = [&](int code) {
    return AppError("failed to write replay manifest temp " + path_text(temporary) + ": " + files::error_text(code));
  };
  // A temporary file left by an earlier failed write is replaced, never
  // written through (it may be a link someone planted).
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) throw write_failed(errno);
  const int fd = files::create_new_file(temporary, 0666);
  if (fd < 0) throw write_failed(errno);
  std::size_t done = 0;
  // write() may accept fewer bytes than asked. With 10,000 bytes and a first call taking 4,096,
  // the next call starts at offset 4,096 with 5,904 left. An interrupted call is repeated from the
  // same offset.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may change errno. The partial temporary file stays behind and
      // is unlinked by the next write.
      const int code = errno;
      ::close(fd);
      throw write_failed(code);
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name pointing at an incomplete manifest.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    throw write_failed(code);
  }
  if (::close(fd) != 0) throw write_failed(errno);
  // Both names lie in one folder, so the rename stays on one file system and replaces the name in
  // a single step. The folder flush after it is best effort: its result is dropped, and the
  // manifest counts as installed either way.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    throw AppError("failed to atomically install replay manifest " + path_text(path) + ": " +
                   files::error_text(errno));
  }
  (void)files::flush_folder(path.parent_path());
}

ReplayDatasetSummary summary_of(const ReplayDatasetManifest& manifest) {
  // Positional initialisation: the order has to match the member order of ReplayDatasetSummary.
  return {manifest.dataset_id, manifest.provider,    manifest.source, manifest.fidelity,
          manifest.suitability, manifest.prepared_at, manifest.range,  manifest.size_bytes};
}

codec::JsonValue to_json(const ReplayDatasetPrepareResult& result) {
  codec::JsonValue out = codec::JsonValue::object();
  out["datasetRoot"] = path_text(result.dataset_root);
  out["manifestPath"] = path_text(result.manifest_path);
  out["manifest"] = codec::to_json_value(result.manifest);
  out["created"] = result.created;
  return out;
}

codec::JsonValue to_json(const ReplayDatasetDeleteResult& result) {
  codec::JsonValue out = codec::JsonValue::object();
  out["datasetId"] = result.dataset_id;
  out["deleted"] = result.deleted;
  return out;
}

std::vector<ReplayDatasetSummary> list_replay_datasets(const fs::path& replay_root) {
  const fs::path datasets = replay_root / "datasets";
  std::error_code code;
  (void)fs::status(datasets, code);
  // Any failure to inspect the folder, a missing one included, gives an empty list; failing to
  // open it after that is an error.
  if (code) return {};
  fs::directory_iterator it(datasets, code);
  if (code) throw AppError("failed to read replay datasets dir " + path_text(datasets) + ": " + error_of(code));
  std::vector<ReplayDatasetSummary> out;
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) throw AppError("failed to read replay dataset entry: " + error_of(code));
    const fs::directory_entry& entry = *it;
    // symlink_status does not follow links, so a link to a folder is skipped like a plain file.
    const fs::file_status type = entry.symlink_status(code);
    if (code) {
      throw AppError("failed to inspect replay dataset entry " + path_text(entry.path()) + ": " + error_of(code));
    }
    if (!fs::is_directory(type)) continue;
    const fs::path manifest_path = entry.path() / kReplayManifestFileName;
    (void)fs::status(manifest_path, code);
    // A folder whose manifest cannot be found is passed over, for example one that
    // prepare_replay_dataset has created but not yet filled.
    if (code) {
      code.clear();
      continue;
    }
    out.push_back(summary_of(read_valid_manifest(manifest_path)));
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop. Without this
  // check a partial listing would pass for a complete one.
  if (code) throw AppError("failed to read replay dataset entry: " + error_of(code));
  std::stable_sort(out.begin(), out.end(), [](const ReplayDatasetSummary& a, const ReplayDatasetSummary& b) {
    // Directory order is unspecified, so the id breaks ties: b at 12:00, a at 12:00 and c at 13:00
    // come out as c, a, b.
    if (a.prepared_at != b.prepared_at) return a.prepared_at > b.prepared_at;
    return a.dataset_id < b.dataset_id;
  });
  return out;
}

ReplayDatasetManifest get_replay_dataset(const fs::path& replay_root, std::string_view dataset_id) {
  // Must come before the join below, where an id such as ".." would name a folder outside the
  // datasets.
  validate_dataset_id(dataset_id);
  const fs::path manifest_path = replay_root / "datasets" / std::string(dataset_id) / kReplayManifestFileName;
  return read_valid_manifest(manifest_path);
}

ReplayDatasetPrepareResult prepare_replay_dataset(const fs::path& replay_root, ReplayDatasetManifest manifest) {
  if (auto refused = manifest.validate()) throw AppError(*refused);
  std::error_code code;
  fs::create_directories(replay_root, code);
  if (code) throw AppError("failed to create replay root " + path_text(replay_root) + ": " + error_of(code));
  const fs::path datasets = replay_root / "datasets";
  fs::create_directories(datasets, code);
  if (code) throw AppError("failed to create replay datasets dir " + path_text(datasets) + ": " + error_of(code));
  validate_dataset_id(manifest.dataset_id);
  const fs::path dataset_root = datasets / manifest.dataset_id;
  const fs::path manifest_path = dataset_root / kReplayManifestFileName;
  // Preparing the same manifest twice is harmless: an equal stored one is returned with created
  // false. A different one is refused, and that AppError is not caught by the handler below.
  try {
    ReplayDatasetManifest stored = read_manifest_file(manifest_path);
    if (stored != manifest) {
      throw AppError("replay dataset " + manifest.dataset_id + " already exists and sealed revisions are immutable");
    }
    return {dataset_root, manifest_path, std::move(stored), false};
  } catch (const ManifestReadError& e) {
    // Only a missing manifest leads on to creation. One that is unreadable or undecodable stops
    // here and is left as it is.
    if (!e.not_found()) {
      throw AppError("failed to inspect replay dataset manifest " + path_text(manifest_path) + ": " + e.what());
    }
  }
  fs::create_directories(dataset_root, code);
  if (code) throw AppError("failed to create replay dataset dir " + path_text(dataset_root) + ": " + error_of(code));
  write_manifest_file(manifest_path, manifest);
  return {dataset_root, manifest_path, std::move(manifest), true};
}

ReplayDatasetDeleteResult delete_replay_dataset(const fs::path& replay_root, std::string_view dataset_id,
                                                std::string_view confirm_dataset_id) {
  validate_dataset_id(dataset_id);
  // The comparison is exact, so "abc" does not confirm "ABC".
  if (dataset_id != confirm_dataset_id) {
    throw AppError("replay dataset deletion requires exact selected-dataset confirmation");
  }
  const fs::path dataset_root = replay_root / "datasets" / std::string(dataset_id);
  std::error_code code;
  (void)fs::symlink_status(dataset_root, code);
  // The entry itself was inspected, not a link's target, so a dangling link still counts as
  // present. An entry that cannot be inspected is reported as not deleted instead of as an error.
  if (code) return {std::string(dataset_id), false};
  // Removal is not atomic: a failure part way can leave the folder with some of its contents gone.
  // For a link, the link is removed and its target kept.
  fs::remove_all(dataset_root, code);
  if (code) throw AppError("failed to delete replay dataset " + path_text(dataset_root) + ": " + error_of(code));
  return {std::string(dataset_id), true};
}

// Each member feeds the digest, so changing a key, a value's format or the version number gives
// the same request a different identity. Symbols keep the order of the seed's ticker contexts,
// hence the same tickers in another order also hash differently.
std::string replay_dataset_identity_document(const ReplayChildSessionSeed& seed, zir::UtcDateTime range_start,
                                             zir::UtcDateTime range_end) {
  const ReplaySessionDescriptor* replay = replay_metadata(seed);
  const auto text_or_null = [&](const std::string ReplaySessionDescriptor::*member) {
    return replay ? codec::JsonValue(replay->*member) : codec::JsonValue();
  };
  codec::JsonValue document = codec::JsonValue::object();
  document["bundleFormatVersion"] = 3;
  document["datasetId"] = text_or_null(&ReplaySessionDescriptor::dataset_id);
  document["provider"] = text_or_null(&ReplaySessionDescriptor::provider);
  document["source"] = text_or_null(&ReplaySessionDescriptor::source);
  document["fidelity"] = text_or_null(&ReplaySessionDescriptor::fidelity);
  codec::JsonValue symbols = codec::JsonValue::array();
  for (const auto& context : seed.ticker_contexts) symbols.push_back(codec::to_json_value(context.ticker));
  document["symbols"] = std::move(symbols);
  document["barSize"] = codec::to_json_value(seed.bar_size);
  document["rangeStart"] = zir::format_rfc3339_utc(range_start);
  document["rangeEnd"] = zir::format_rfc3339_utc(range_end);
  document["script"] = seed.chart_script;
  try {
    return codec::to_json_text(document);
  } catch (const std::exception& e) {
    throw AppError(std::string("failed to encode replay dataset identity: ") + e.what());
  }
}

std::string replay_dataset_identity_hash(const ReplayChildSessionSeed& seed, zir::UtcDateTime range_start,
                                         zir::UtcDateTime range_end) {
  return zir::bundle_digest(replay_dataset_identity_document(seed, range_start, range_end));
}

}  // namespace quenlor::app
