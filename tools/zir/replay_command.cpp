// zir replay canonical FILE: the canonical JSON of a file, as a replay
// bundle would store it, on stdout followed by a line feed. The seven files
// of a bundle revision (manifest.json, warmup.json, ...) are read as their
// records, so keys come in their declared order and every key is written;
// any other file keeps its members in the order it gives them, with the
// canonical layout of numbers and strings.
//
// zir replay verify DIR: reads and verifies the bundle revision in DIR (its
// manifest checksum, revision hash and every artifact's length and digest)
// and prints its digests as JSON:
//   {"dir":...,"dataset_id":...,"revision":{"number":1,"parent_revision":null},
//    "manifest_checksum":...,"revision_hash":...,"files":{"<name>":{"digest":...,"len":...},...}}
//
// Exit codes: 0 success; 1 a file that cannot be read or parsed, or a
// revision that fails verification, with one message on stderr; 2 a usage
// error.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "error_line.h"
#include "common/file_io.h"
#include "zir/error/interpreter_error.h"
#include "zir/replay/bundle_store.h"
#include "zir/replay/canonical_json.h"

namespace zir_tool {
namespace {

struct VerifiedRevision {
  std::string dir;
  std::string dataset_id;
  zir::ReplayBundleRevision revision;
  std::string manifest_checksum;
  std::string revision_hash;
  zir::ReplayBundleFiles files;

  QUENLOR_RECORD(VerifiedRevision,
                 QUENLOR_FIELD(dir, "dir"),
                 QUENLOR_FIELD(dataset_id, "dataset_id"),
                 QUENLOR_FIELD(revision, "revision"),
                 QUENLOR_FIELD(manifest_checksum, "manifest_checksum"),
                 QUENLOR_FIELD(revision_hash, "revision_hash"),
                 QUENLOR_FIELD(files, "files"))
};

int replay_usage() {
  std::fputs("usage: zir replay canonical FILE    print the canonical JSON of a file\n"
             "       zir replay verify DIR        verify a bundle revision and print its digests\n",
             stderr);
  return 2;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

template <class T>
std::string reread_canonically(std::string_view text) {
  return zir::to_canonical_json(quenlor::codec::read_json_text<T>(text));
}

// The canonical text of a file by its name: a bundle file as its record.
std::string canonical_by_name(std::string_view name, std::string_view text) {
  using Reader = std::string (*)(std::string_view);
  static const struct {
    std::string_view name;
    Reader read;
  } kBundleFiles[] = {
      {zir::kReplayManifestFile, reread_canonically<zir::ReplayBundleManifest>},
      {zir::kReplayWarmupFile, reread_canonically<std::vector<zir::ReplayWarmupBar>>},
      {zir::kReplayStrategyEventsFile, reread_canonically<std::vector<zir::SourceBarEvent>>},
      {zir::kReplayExecutionWindowsFile, reread_canonically<std::vector<zir::ReplayExecutionWindow>>},
      {zir::kReplayCanonicalSessionBarsFile, reread_canonically<std::vector<zir::ReplayCanonicalSessionBar>>},
      {zir::kReplayOptionalVenueDataFile, reread_canonically<std::vector<zir::ReplayVenueObservation>>},
      {zir::kReplayCorporateActionsFile, reread_canonically<std::vector<zir::CorporateAction>>},
  };
  for (const auto& file : kBundleFiles) {
    if (file.name == name) return file.read(text);
  }
  return zir::canonical_json_text(text);
}

int run_canonical(const std::string& path) {
  // Bundle files have no size limit of their own; this one keeps a huge or
  // sparse file from filling the memory. A directory or a device is refused.
  constexpr std::uint64_t kMaxCanonicalBytes = std::uint64_t{1} << 30;
  std::string text;
  try {
    text = quenlor::files::read_regular_file(path, kMaxCanonicalBytes);
  } catch (const quenlor::files::FileError& error) {
    print_error_line("replay", "cannot read " + path + ": " + error.what());
    return 1;
  }
  try {
    print_line(canonical_by_name(std::filesystem::path(path).filename().native(), text));
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line("replay", path + ": " + error.message());
    return 1;
  }
  return 0;
}

int run_verify(const std::string& argument) {
  std::filesystem::path dir(argument);
  if (!dir.has_filename()) dir = dir.parent_path();  // "DIR/"
  try {
    const zir::ReplayBundleStore store(dir.parent_path());
    const zir::ReplaySealedBundle bundle = store.read_revision(dir.filename().native());
    const zir::ReplayBundleManifest& m = bundle.manifest;
    print_line(zir::to_canonical_json(VerifiedRevision{bundle.dir.string(), m.dataset_id, m.revision,
                                                       m.manifest_checksum, m.revision_hash, m.files}));
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    print_error_line("replay", runtime != nullptr ? runtime->message : error.text());
    return 1;
  }
  return 0;
}

}  // namespace

int run_replay_command(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1].empty()) return replay_usage();
  if (args[0] == "canonical") return run_canonical(args[1]);
  if (args[0] == "verify") return run_verify(args[1]);
  return replay_usage();
}

}  // namespace zir_tool
