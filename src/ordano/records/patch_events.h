#pragma once
// Patches: the change a patch makes to one file (FileChange), the change
// set of a patch (FileChanges, by path), the start and the outcome of its
// application ("patch_apply_begin", "patch_apply_end") and the diff of the
// turn so far ("turn_diff").
//
// FileChange is tagged by "type": "add" {content}, "delete" {content},
// "update" {unified_diff, move_path: written null when absent}; a JSON
// integer 0..2 names the variant by position. The change set is an object
// of path texts, compared as paths ("a//b" is "a/b"; a path given twice
// keeps the later change), written in path order.
//
// A missing "turn_id" is ""; the end event's missing "changes" is empty
// (the begin event's fails). Nothing is ever left out when written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

struct FileChange {
  struct Add {
    std::string content;  // the new file's whole text
    QUENLOR_RECORD(Add, QUENLOR_FIELD(content, "content"))
    bool operator==(const Add&) const = default;
  };
  struct Delete {
    std::string content;  // the removed file's text, as read when the patch was checked
    QUENLOR_RECORD(Delete, QUENLOR_FIELD(content, "content"))
    bool operator==(const Delete&) const = default;
  };
  struct Update {
    std::string unified_diff;
    std::optional<std::filesystem::path> move_path;  // where the file moves, if it does
    QUENLOR_RECORD(Update,
                   QUENLOR_FIELD(unified_diff, "unified_diff"),
                   QUENLOR_FIELD(move_path, "move_path").null_when_absent().required_in_sequence())
    bool operator==(const Update&) const = default;
  };

  std::variant<Add, Delete, Update> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("FileChange", "type", {"add", "delete", "update"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const FileChange&) const = default;
};

using FileChanges = quenlor::codec::PathMap<FileChange>;

struct PatchApplyBeginEvent {
  static constexpr std::string_view event_tag = "patch_apply_begin";

  std::string call_id;
  std::string turn_id;
  bool auto_approved = false;  // applied without asking the user
  FileChanges changes;
  QUENLOR_RECORD(PatchApplyBeginEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(turn_id, "turn_id").with_default(),
                 QUENLOR_FIELD(auto_approved, "auto_approved"),
                 QUENLOR_FIELD(changes, "changes"))
  bool operator==(const PatchApplyBeginEvent&) const = default;
};

struct PatchApplyEndEvent {
  static constexpr std::string_view event_tag = "patch_apply_end";

  std::string call_id;
  std::string turn_id;
  std::string stdout_text;
  std::string stderr_text;
  bool success = false;  // the run ended with status 0
  FileChanges changes;
  QUENLOR_RECORD(PatchApplyEndEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(turn_id, "turn_id").with_default(),
                 QUENLOR_FIELD(stdout_text, "stdout"),
                 QUENLOR_FIELD(stderr_text, "stderr"),
                 QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(changes, "changes").with_default())
  bool operator==(const PatchApplyEndEvent&) const = default;
};

struct TurnDiffEvent {
  static constexpr std::string_view event_tag = "turn_diff";

  std::string unified_diff;  // every file the turn's patches changed so far
  QUENLOR_RECORD(TurnDiffEvent, QUENLOR_FIELD(unified_diff, "unified_diff"))
  bool operator==(const TurnDiffEvent&) const = default;
};

}  // namespace ordano
