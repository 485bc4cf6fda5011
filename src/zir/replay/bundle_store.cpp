/*
 * Stores replay data as revision directories named by a hash, and checks them whenever they are
 * read. Sealing validates and normalizes a draft, turns it into canonical JSON, derives checksums
 * and the name, fills a temporary directory and renames it into place, then reads the result back.
 * Unchanged files may be hard links to a parent revision's copies, and a link that does not verify
 * leads to a full rewrite. The directory tree under the root is the shared state, so the order of
 * writes, flushes and renames matters. Failures raised here surface as InterpreterError, which the
 * recovery steps catch.
 */
#include "zir/replay/bundle_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/replay/canonical_json.h"
#include "zir/replay/corporate_action_key.h"
#include "zir/replay/normalize.h"

namespace zir {
namespace {

namespace fs = std::filesystem;

// The recovery code in find_linkable_parent and seal_revision catches InterpreterError, so a
// failure thrown as another type would bypass it.
[[noreturn]] void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// "<context>: <the system's text> (os error <n>)".
[[noreturn]] void fail_fs(std::string_view context, const std::error_code& error) {
  std::string message(context);
  message.append(": ").append(error.message()).append(" (os error ").append(std::to_string(error.value()));
  message.push_back(')');
  fail(std::move(message));
}

// Must run directly after the failed call, before another call can change errno. In a return
// statement the code is captured before the destructors of local descriptors run and close their
// files.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A close error is dropped here, which suits the early error returns; the success paths use
  // close() so that the error is seen.
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the failure of close.
  std::error_code close() {
    // The member is cleared before closing, so the destructor cannot close the same number again
    // after the system has given it to another file. A second call does nothing and reports no
    // error.
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? last_error() : std::error_code();
  }

 private:
  int fd_;
};

// A manifest lists a revision's sessions, symbols and notes: far below this.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{64} << 20;

// "<context>: <the reason>", with the system's error number where there is one.
[[noreturn]] void fail_file(std::string_view context, const quenlor::files::FileError& error) {
  if (error.code() != 0) fail_fs(context, std::error_code(error.code(), std::generic_category()));
  fail(std::string(context) + ": " + error.what());
}

// The artifact's bytes when the file holds exactly `len` of them, none when
// it holds another number: its size is checked before anything is read, and
// at most len + 1 bytes are read, whatever the file holds. Only a regular
// file is opened.
std::optional<std::string> read_artifact(const fs::path& path, std::uint64_t len) {
  const quenlor::files::ReadableFile file = quenlor::files::ReadableFile::open(path);
  if (file.size() != len) return std::nullopt;
  try {
    return file.read_all(len);
  } catch (const quenlor::files::FileError& error) {
    // A nonzero code is a real system error and goes on to the caller. Code 0 is treated like a
    // wrong length.
    if (error.code() != 0) throw;
    return std::nullopt;  // it grew past its length while being read
  }
}

// Creates the file, writes all of `bytes` and flushes them to the disk
// before it returns.
std::error_code write_file_synced(const fs::path& path, std::string_view bytes) {
  // Only ever a new file: nothing planted at the name is written through.
  FileDescriptor file(quenlor::files::create_new_file(path, 0666));
  if (file.get() < 0) return last_error();
  // write may accept fewer bytes than asked, so the written part is dropped from the view and the
  // rest is tried again. An interrupted call is simply repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(file.get()) != 0) return last_error();
  return file.close();
}

// Flushes a directory's entries (new names, renames) to the disk.
std::error_code sync_directory(const fs::path& path) {
  // Flushing a file does not by itself make its directory entry durable, so the directory is
  // opened and flushed too. O_DIRECTORY makes the open fail when the path is something else.
  FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return last_error();
  if (::fsync(dir.get()) != 0) return last_error();
  return dir.close();
}

// Converts a codec failure into an InterpreterError with the context in front, so callers have one
// error type to handle.
template <class T>
T parse_json(std::string_view bytes, std::string_view context) {
  try {
    return quenlor::codec::read_json_text<T>(bytes);
  } catch (const quenlor::codec::CodecError& error) {
    fail(std::string(context) + ": " + error.message());
  }
}

template <class T>
T read_json(const fs::path& path, std::string_view context) {
  std::string bytes;
  try {
    bytes = quenlor::files::read_regular_file(path, kMaxManifestBytes);
  } catch (const quenlor::files::FileError& error) {
    fail_file(context, error);
  }
  return parse_json<T>(bytes, context);
}

// A parent revision's directory with the file table of its manifest, as far as link_from_parent
// needs them.
struct LinkableParent {
  fs::path dir;
  ReplayBundleFiles files;
};

// The name is a view and owns nothing, so it must refer to text that outlives the record;
// seal_revision uses the file name constants.
struct NamedBytes {
  std::string_view name;
  std::string bytes;
};

// The seven files of a revision in the order they are written.
using RevisionFiles = std::array<NamedBytes, 7>;

std::optional<LinkableParent> find_linkable_parent(const fs::path& root, std::string_view name) {
  // The name is checked before it is joined to the root, so one with separators or dots cannot
  // lead to another directory.
  if (!is_plain_revision_name(name)) return std::nullopt;
  const fs::path dir = root / name;
  try {
    // The manifest is parsed but its hashes are not checked here. Whatever ends up linked is
    // verified when seal_revision reads the new revision back.
    ReplayBundleManifest manifest = read_json<ReplayBundleManifest>(dir / kReplayManifestFile, "read replay manifest");
    return LinkableParent{dir, std::move(manifest.files)};
  } catch (const InterpreterError&) {
    return std::nullopt;  // no parent to share with: every file is written in full
  }
}

// Whether `name` could be linked to the parent's copy: both manifests list it
// with the same checksum and the parent's file still has that length.
bool link_from_parent(const LinkableParent& parent, const ReplayBundleFiles& files, std::string_view name,
                      const fs::path& to) {
  const std::string key(name);
  const auto mine = files.find(key);
  const auto theirs = parent.files.find(key);
  if (mine == files.end() || theirs == parent.files.end() || !(mine->second == theirs->second)) return false;
  const fs::path from = parent.dir / name;
  std::error_code error;
  // Comparing lengths is a cheap first test. A parent file changed without a change of length
  // passes it and is caught by the digest check after sealing.
  const std::uintmax_t size = fs::file_size(from, error);
  if (error || size != mine->second.len) return false;
  // Linking can fail, for example on a file system without hard links; the caller then writes the
  // bytes itself.
  fs::create_hard_link(from, to, error);
  return !error;
}

// Put into temporary and rejected names to keep those of different running processes apart.
std::string process_id_text() { return std::to_string(static_cast<long long>(::getpid())); }

// Builds the revision under a temporary name, flushes it and renames it to its final one. Returns
// whether at least one file was linked to the parent, which tells seal_revision whether writing in
// full could cure a failed check.
bool write_revision_dir(const fs::path& root, const ReplayBundleManifest& manifest, const RevisionFiles& files,
                        const LinkableParent* parent) {
  const fs::path target = root / manifest.revision_hash;
  const fs::path temporary = root / (".tmp-" + manifest.revision_hash + "-" + process_id_text());
  std::error_code error;
  // An earlier attempt may have left this name behind. symlink_status looks at the entry itself,
  // so a dangling link counts as present and is removed without following it.
  if (fs::exists(fs::symlink_status(temporary, error))) {
    fs::remove_all(temporary, error);
    if (error) fail_fs("remove temporary replay dir", error);
  }
  // The directory itself must be new: one that appeared at the name (or a
  // link planted there) is never written into.
  fs::create_directories(root, error);
  if (error) fail_fs("create temporary replay dir", error);
  // Unlike create_directories, mkdir fails when the name already exists.
  if (::mkdir(temporary.c_str(), 0777) != 0) fail_fs("create temporary replay dir", last_error());

  bool linked = false;
  for (const NamedBytes& file : files) {
    const fs::path path = temporary / file.name;
    // The manifest belongs to this revision alone and is not in its own file table, so it is
    // written in full.
    if (parent != nullptr && file.name != kReplayManifestFile && link_from_parent(*parent, manifest.files, file.name, path)) {
      linked = true;
      continue;
    }
    if (const std::error_code write_error = write_file_synced(path, file.bytes)) {
      fail_fs("write replay artifact", write_error);
    }
  }
  // The names must be on the disk before the directory becomes visible, so
  // that a crash never leaves a revision that reads as sealed but is not.
  if (const std::error_code sync_error = sync_directory(temporary)) fail_fs("write replay artifact", sync_error);

  const bool created_root = fs::create_directories(root, error);
  if (error) fail_fs("create replay store root", error);
  if (created_root && root.has_parent_path()) {
    if (const std::error_code sync_error = sync_directory(root.parent_path())) {
      fail_fs("create replay store root", sync_error);
    }
  }
  // Both names lie under the same root, so the finished directory appears in one step and readers
  // never see it half filled. A non-empty directory already at the target makes the rename fail,
  // which is why seal_revision clears that name first.
  fs::rename(temporary, target, error);
  if (error) fail_fs("seal replay revision", error);
  if (const std::error_code sync_error = sync_directory(root)) fail_fs("seal replay revision", sync_error);
  return linked;
}

// Moves a revision that failed verification out of its name, so that no
// reader takes it and the next seal of that content starts afresh.
void move_aside(const fs::path& root, const std::string& revision, const InterpreterError& reason) {
  const fs::path from = root / revision;
  std::error_code error;
  // Counts up until a free name is found, so earlier rejected copies are kept: the suffix is -0,
  // then -1 and so on. The leading dot makes is_plain_revision_name refuse the result, so
  // read_revision cannot open it.
  for (unsigned attempt = 0;; ++attempt) {
    const fs::path to =
        root / (".rejected-" + revision + "-" + process_id_text() + "-" + std::to_string(attempt));
    if (fs::exists(fs::symlink_status(to, error))) continue;
    fs::rename(from, to, error);
    if (error) {
      // The exception below carries just the rename error, so the reason for the rejection is
      // logged here or it would be lost.
      quenlor::log::error("Replay revision failed verification and could not be moved aside",
                          {{"revision", revision}, {"reason", reason.text()}, {"error", error.message()}});
      fail_fs("move aside replay revision that failed verification", error);
    }
    quenlor::log::warn("Replay revision failed verification; moved aside",
                       {{"revision", revision}, {"moved_to", to.string()}, {"reason", reason.text()}});
    return;
  }
}

// Runs before any data is normalized or written, so a refused draft leaves nothing on disk.
// Identity made of white space counts as empty, and a range whose start and end session are equal
// is accepted.
void validate_draft(const ReplayBundleDraft& draft) {
  if (trim_unicode_white_space(draft.dataset_id).empty() || trim_unicode_white_space(draft.dataset_hash).empty()) {
    fail("replay bundle draft requires non-empty dataset identity");
  }
  if (draft.end_session < draft.start_session) fail("replay bundle draft start session must not exceed end session");
  for (const ReplayCoverageSpan& span : draft.coverage) {
    if (span.kind == ReplayCoverageKind::UnknownGap) fail("replay bundle draft cannot seal unknown coverage gaps");
  }
  // Other session kinds may be sealed without canonical session bars.
  if (draft.session_kind == ReplaySessionKind::EodSwing && draft.canonical_session_bars.empty()) {
    fail("replay EOD bundle requires canonical session bars");
  }
  for (const Ticker& reference : draft.reference_symbols) {
    for (const Ticker& traded : draft.symbols) {
      if (reference == traded) {
        fail("replay bundle draft lists " + reference.to_string() + " as both a traded and a reference symbol");
      }
    }
  }
}

constexpr std::size_t kArtifactCount = std::size(kReplayArtifactFiles);

// The artifact file's place in kReplayArtifactFiles, or kArtifactCount.
std::size_t artifact_index(std::string_view name) {
  // Unknown names run to the end and give kArtifactCount, which is not a valid index;
  // read_revision tests for it before using the result.
  std::size_t i = 0;
  while (i < kArtifactCount && kReplayArtifactFiles[i] != name) ++i;
  return i;
}

}  // namespace

// Accepts ASCII letters and digits alone, independent of the locale: "3fa9" passes, while "",
// "../x" and the ".tmp-" and ".rejected-" names fail. Paths are built from such names, so
// loosening this would widen what can be read or removed.
bool is_plain_revision_name(std::string_view name) noexcept {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Sealing content whose revision already exists and verifies returns the stored one and writes
// nothing. Otherwise a new directory is written, sharing files with the parent where possible, and
// the returned bundle is the one read back from disk.
ReplaySealedBundle ReplayBundleStore::seal_revision(ReplayBundleDraft draft) const {
  validate_draft(draft);

  // Checksums are taken over the text of the normalized data, so normalizing has to come before
  // serializing.
  std::vector<ReplayWarmupBar> warmup = normalize_warmup(std::move(draft.warmup));
  std::vector<SourceBarEvent> source_bars = normalize_source_bars(std::move(draft.source_bars));
  std::vector<ReplayExecutionWindow> windows = normalize_execution_windows(std::move(draft.execution_windows));
  std::vector<ReplayCanonicalSessionBar> canonical = normalize_canonical_session_bars(std::move(draft.canonical_session_bars));
  std::vector<ReplayVenueObservation> venue = normalize_optional_venue_data(std::move(draft.optional_venue_data));
  std::vector<CorporateAction> actions = normalize_corporate_actions(std::move(draft.corporate_actions));

  // Slot 0 is kept for the manifest and filled last, because the manifest contains the checksums
  // of the other six.
  RevisionFiles files = {NamedBytes{kReplayManifestFile, {}},
                         NamedBytes{kReplayWarmupFile, to_canonical_json(warmup)},
                         NamedBytes{kReplayStrategyEventsFile, to_canonical_json(source_bars)},
                         NamedBytes{kReplayExecutionWindowsFile, to_canonical_json(windows)},
                         NamedBytes{kReplayCanonicalSessionBarsFile, to_canonical_json(canonical)},
                         NamedBytes{kReplayOptionalVenueDataFile, to_canonical_json(venue)},
                         NamedBytes{kReplayCorporateActionsFile, to_canonical_json(actions)}};

  ReplayBundleManifest manifest;
  // Starts at 1 because the manifest cannot list a checksum of itself.
  for (std::size_t i = 1; i < files.size(); ++i) {
    manifest.files.emplace(std::string(files[i].name), checksum_for_bytes(files[i].bytes));
  }
  manifest.symbols = normalize_symbols(std::move(draft.symbols));
  manifest.reference_symbols = normalize_symbols(std::move(draft.reference_symbols));
  manifest.resolved_sessions = normalize_sessions(std::move(draft.resolved_sessions));
  manifest.coverage = normalize_coverage(std::move(draft.coverage));
  manifest.entitlement_notes = normalize_strings(std::move(draft.entitlement_notes));
  manifest.error_notes = normalize_strings(std::move(draft.error_notes));

  manifest.schema_version = kReplayManifestSchemaVersion;
  manifest.revision = std::move(draft.revision);
  manifest.dataset_id = std::move(draft.dataset_id);
  manifest.dataset_hash = std::move(draft.dataset_hash);
  manifest.provider = draft.provider;
  manifest.source_type = draft.source_type;
  manifest.acquired_at = draft.acquired_at;
  manifest.session_kind = draft.session_kind;
  manifest.venue = draft.venue;
  manifest.timezone = std::move(draft.timezone);
  manifest.start_session = draft.start_session;
  manifest.end_session = draft.end_session;
  manifest.terminal_reconciliation_tail = std::move(draft.terminal_reconciliation_tail);
  manifest.rth_only = draft.rth_only;
  manifest.adjustment_mode = std::move(draft.adjustment_mode);
  manifest.event_resolution = draft.event_resolution;
  manifest.fidelity = draft.fidelity;
  // The order is fixed: all other fields first, then the checksum, then the hash that uses it,
  // then the text. read_revision repeats both calculations, so a field set after this point could
  // make the stored manifest fail its check.
  manifest.manifest_checksum = manifest_checksum(manifest);
  manifest.revision_hash = revision_hash(manifest, manifest.manifest_checksum);
  files[0].bytes = to_canonical_json(manifest);

  const std::string& name = manifest.revision_hash;
  quenlor::log::Span span("replay seal", {{"revision", name}, {"dataset", manifest.dataset_id}});
  const fs::path target = root_ / name;
  std::error_code error;
  // The name is already taken: the stored revision is returned if it verifies, otherwise the
  // reason is kept in `damage` for the log.
  if (fs::exists(target, error)) {
    std::optional<InterpreterError> damage;
    try {
      ReplaySealedBundle existing = read_revision(name);
      // A revision verifies by its own manifest, whatever directory holds it:
      // another revision copied or moved under this name is not this content.
      if (existing.manifest.revision_hash == name) return existing;
      damage = InterpreterError::runtime("replay revision directory holds revision " + existing.manifest.revision_hash);
    } catch (const InterpreterError& failure) {
      damage = failure;
    }
    // The content is at hand: put the damaged copy aside and write it anew.
    move_aside(root_, name, *damage);
  }

  std::optional<LinkableParent> parent;
  // The parent serves to save space, so a missing or unreadable one does not stop the seal.
  if (manifest.revision.parent_revision) parent = find_linkable_parent(root_, *manifest.revision.parent_revision);
  const bool linked = write_revision_dir(root_, manifest, files, parent ? &*parent : nullptr);
  try {
    return read_revision(name);
  } catch (const InterpreterError& failure) {
    // With no links the files were all written from memory, so writing them again would not help:
    // the copy is moved aside and the error passed on.
    if (!linked) {
      move_aside(root_, name, failure);
      throw;
    }
  }
  // A shared file did not verify (the parent's copy changed in place): write
  // every file in full.
  fs::remove_all(target, error);
  if (error) fail_fs("remove replay revision with unverifiable shared files", error);
  // The null parent rules out links this time. Removing the directory first was needed for the
  // rename, and it took away just this revision's names for the shared files; the parent keeps its
  // own.
  write_revision_dir(root_, manifest, files, nullptr);
  try {
    return read_revision(name);
  } catch (const InterpreterError& failure) {
    move_aside(root_, name, failure);
    throw;
  }
}

// Checks run from the cheapest to the most costly: name, manifest, file list, then file contents.
// Parsing starts after all artifacts have matched their checksums, so a failure never yields a
// partly filled bundle.
ReplaySealedBundle ReplayBundleStore::read_revision(std::string_view name) const {
  if (!is_plain_revision_name(name)) fail("invalid replay revision name");
  ReplaySealedBundle bundle;
  bundle.dir = root_ / name;
  ReplayBundleManifest& manifest = bundle.manifest;
  manifest = read_json<ReplayBundleManifest>(bundle.dir / kReplayManifestFile, "read replay manifest");
  // Tested before the checksum so that a manifest of another version gets this message and not a
  // checksum error.
  if (manifest.schema_version != kReplayManifestSchemaVersion) {
    fail("unsupported replay manifest schema version " + std::to_string(manifest.schema_version));
  }
  if (manifest.end_session < manifest.start_session) fail("replay manifest start session must not exceed end session");
  if (manifest_checksum(manifest) != manifest.manifest_checksum) fail("replay manifest checksum validation failed");
  if (revision_hash(manifest, manifest.manifest_checksum) != manifest.revision_hash) {
    fail("replay revision hash validation failed");
  }
  // Only the six artifact files are ever opened: a name from the manifest
  // never reaches another path.
  for (const auto& [file_name, checksum] : manifest.files) {
    if (artifact_index(file_name) == kArtifactCount) {
      std::string message = "replay manifest lists an unexpected artifact file ";
      append_canonical_string(message, file_name);
      fail(std::move(message));
    }
  }
  // Together with the loop above this makes the file table match the known artifact names exactly,
  // so every slot of `contents` is filled below.
  for (const std::string_view artifact : kReplayArtifactFiles) {
    if (manifest.files.find(std::string(artifact)) == manifest.files.end()) {
      fail("replay manifest does not list artifact file " + std::string(artifact));
    }
  }

  // Verified bytes are the ones parsed: nothing is read twice.
  std::array<std::string, kArtifactCount> contents;
  for (const auto& [file_name, checksum] : manifest.files) {
    const fs::path path = bundle.dir / file_name;
    std::optional<std::string> read;
    try {
      read = read_artifact(path, checksum.len);
    } catch (const quenlor::files::FileError& error) {
      fail_file("read replay artifact for validation", error);
    }
    // A wrong length and a wrong digest give the same message, while a file that cannot be opened
    // or read is reported above with its own reason.
    if (!read || bundle_digest(*read) != checksum.digest) fail("replay artifact checksum mismatch for " + path.string());
    contents[artifact_index(file_name)] = std::move(*read);
  }
  // Moves the text out of its slot, so each artifact can be taken once. The returned string lives
  // until the parse call has finished, which the view passed to parse_json depends on.
  auto take = [&](std::string_view file_name) { return std::move(contents[artifact_index(file_name)]); };
  bundle.warmup = parse_json<std::vector<ReplayWarmupBar>>(take(kReplayWarmupFile), "read replay warmup");
  bundle.source_bars =
      parse_json<std::vector<SourceBarEvent>>(take(kReplayStrategyEventsFile), "read replay strategy events");
  bundle.execution_windows = parse_json<std::vector<ReplayExecutionWindow>>(take(kReplayExecutionWindowsFile),
                                                                            "read replay execution windows");
  bundle.canonical_session_bars = parse_json<std::vector<ReplayCanonicalSessionBar>>(
      take(kReplayCanonicalSessionBarsFile), "read replay canonical bars");
  bundle.optional_venue_data = parse_json<std::vector<ReplayVenueObservation>>(take(kReplayOptionalVenueDataFile),
                                                                               "read replay optional venue data");
  bundle.corporate_actions =
      parse_json<std::vector<CorporateAction>>(take(kReplayCorporateActionsFile), "read replay corporate actions");
  return bundle;
}

// Removes a revision once its direct child has replaced it, and returns whether something was
// deleted. Revision 1 is kept, and so is a revision whose replacement names another parent or
// belongs to another dataset; these cases return false without touching the disk.
bool ReplayBundleStore::retire_superseded_revision(const ReplayBundleManifest& superseded,
                                                   const ReplayBundleManifest& replacement) const {
  if (superseded.revision.number <= 1) return false;
  if (superseded.revision_hash == replacement.revision_hash) return false;
  if (replacement.revision.parent_revision != superseded.revision_hash) return false;
  if (superseded.dataset_id != replacement.dataset_id || superseded.dataset_hash != replacement.dataset_hash) {
    return false;
  }
  // The hash comes from the caller's manifest and becomes part of a path to delete, so it has to
  // be a plain name.
  if (!is_plain_revision_name(superseded.revision_hash)) return false;
  std::error_code error;
  // Files the replacement shares by hard link survive, since removing one name leaves the data in
  // place while another still refers to it.
  const std::uintmax_t removed = fs::remove_all(root_ / superseded.revision_hash, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return false;
    fail_fs("retire superseded replay revision", error);
  }
  return removed > 0;
}

// Copies the sealed content into a new draft, names this revision as the parent and adds the
// windows. Nothing is written until the draft is sealed, when files with unchanged checksums can
// be linked to this revision's copies.
ReplayBundleDraft ReplaySealedBundle::child_draft_with_execution_windows(
    UtcDateTime acquired_at, std::vector<ReplayExecutionWindow> windows) const {
  ReplayBundleDraft draft;
  draft.dataset_id = manifest.dataset_id;
  draft.dataset_hash = manifest.dataset_hash;
  // Revision 3 leads to 4. At the largest 32-bit value, 4294967295, the number stays put instead
  // of wrapping to 0, which retire_superseded_revision would treat like a first revision.
  draft.revision.number = manifest.revision.number == std::numeric_limits<std::uint32_t>::max()
                              ? manifest.revision.number
                              : manifest.revision.number + 1;
  draft.revision.parent_revision = manifest.revision_hash;
  draft.acquired_at = acquired_at;
  draft.provider = manifest.provider;
  draft.source_type = manifest.source_type;
  draft.session_kind = manifest.session_kind;
  draft.symbols = manifest.symbols;
  draft.reference_symbols = manifest.reference_symbols;
  draft.venue = manifest.venue;
  draft.timezone = manifest.timezone;
  draft.start_session = manifest.start_session;
  draft.end_session = manifest.end_session;
  draft.resolved_sessions = manifest.resolved_sessions;
  draft.terminal_reconciliation_tail = manifest.terminal_reconciliation_tail;
  draft.rth_only = manifest.rth_only;
  draft.adjustment_mode = manifest.adjustment_mode;
  draft.event_resolution = manifest.event_resolution;
  draft.coverage = manifest.coverage;
  draft.entitlement_notes = manifest.entitlement_notes;
  draft.error_notes = manifest.error_notes;
  draft.fidelity = manifest.fidelity;
  // The data is copied because the sealed bundle is const and stays usable.
  draft.warmup = warmup;
  draft.source_bars = source_bars;
  draft.execution_windows = execution_windows;
  // New windows go behind the existing ones, and seal_revision normalizes the combined list. They
  // can be moved because the parameter was taken by value.
  draft.execution_windows.insert(draft.execution_windows.end(), std::make_move_iterator(windows.begin()),
                                 std::make_move_iterator(windows.end()));
  draft.canonical_session_bars = canonical_session_bars;
  draft.optional_venue_data = optional_venue_data;
  draft.corporate_actions = corporate_actions;
  return draft;
}

}  // namespace zir
