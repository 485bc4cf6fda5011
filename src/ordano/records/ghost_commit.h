#pragma once
// The git snapshot an undo goes back to: the snapshot commit, its parent,
// and the untracked files and folders that existed before it was taken
// (which the undo must leave alone). Every key is always written, an absent
// parent as null; the positional form holds all four. A path that is not
// UTF-8 cannot be written.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

struct GhostCommit {
  std::string id;
  std::optional<std::string> parent;
  std::vector<std::filesystem::path> preexisting_untracked_files;
  std::vector<std::filesystem::path> preexisting_untracked_dirs;

  static constexpr std::size_t positional_minimum = 4;
  QUENLOR_RECORD(GhostCommit,
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(parent, "parent").null_when_absent(),
                 QUENLOR_FIELD(preexisting_untracked_files, "preexisting_untracked_files"),
                 QUENLOR_FIELD(preexisting_untracked_dirs, "preexisting_untracked_dirs"))
  bool operator==(const GhostCommit&) const = default;
};

}  // namespace ordano
