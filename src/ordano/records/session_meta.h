#pragma once
// The facts of a session fixed at its start, and the git state of its
// working directory, as the first item of a session recording holds them.
//
// SessionMeta writes its eight keys always, in order, absent instructions
// and model provider as null; a missing source reads as "vscode"; an id
// that is not a UUID text fails with the parse error. SessionMetaLine holds
// the same keys at its own level, then "git" only when there are git
// details (null or missing: none); it has no positional form. GitInfo
// writes each present key (nothing present: "{}", which differs from no git
// details at all). A working directory that is not UTF-8 cannot be written.

#include <filesystem>
#include <optional>
#include <string>

#include "common/codec/path_codec.h"
#include "ordano/records/conversation_id.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/session_source.h"

namespace ordano {

struct GitInfo {
  std::optional<std::string> commit_hash;     // the commit of HEAD
  std::optional<std::string> branch;          // absent when HEAD is detached
  std::optional<std::string> repository_url;  // the URL of the remote named origin

  QUENLOR_RECORD(GitInfo,
                 QUENLOR_FIELD(commit_hash, "commit_hash"),
                 QUENLOR_FIELD(branch, "branch"),
                 QUENLOR_FIELD(repository_url, "repository_url"))
  bool operator==(const GitInfo&) const = default;
};

struct SessionMeta {
  ConversationId id;
  std::string timestamp;  // as the recorder gives it, never parsed here
  std::filesystem::path cwd;
  std::string originator;
  std::string cli_version;
  std::optional<std::string> instructions;
  SessionSource source;
  std::optional<std::string> model_provider;

  QUENLOR_RECORD(SessionMeta,
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(timestamp, "timestamp"),
                 QUENLOR_FIELD(cwd, "cwd"),
                 QUENLOR_FIELD(originator, "originator"),
                 QUENLOR_FIELD(cli_version, "cli_version"),
                 QUENLOR_FIELD(instructions, "instructions").null_when_absent(),
                 QUENLOR_FIELD(source, "source").with_default(),
                 QUENLOR_FIELD(model_provider, "model_provider").null_when_absent())
  bool operator==(const SessionMeta&) const = default;
};

struct SessionMetaLine {
  SessionMeta meta;
  std::optional<GitInfo> git;

  QUENLOR_RECORD(SessionMetaLine, QUENLOR_FLATTEN(meta), QUENLOR_FIELD(git, "git"))
  bool operator==(const SessionMetaLine&) const = default;
};

}  // namespace ordano
