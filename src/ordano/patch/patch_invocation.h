#pragma once
// Patches among the commands the model proposes: ["apply_patch", PATCH] (or
// "applypatch"), and a shell run whose whole script is apply_patch fed by a
// heredoc, optionally after "cd DIR &&". A recognised patch is parsed,
// resolved against the working directory and verified against the files
// (every delete's file read, every update's chunks located and its diff and
// new text computed) before anything may write; nothing here writes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ordano/patch/patch_apply.h"

namespace ordano {

struct ApplyPatchFileChange {
  enum class Kind { Add, Delete, Update };
  Kind kind = Kind::Add;
  std::string content;                          // Add: the new text; Delete: the current text
  std::string unified_diff;                     // Update
  std::optional<std::filesystem::path> move_path;  // Update
  std::string resulting_content;                // Update: the complete new text
};

struct ApplyPatchAction {
  std::map<std::filesystem::path, ApplyPatchFileChange> changes;
  std::string patch_text;
  std::filesystem::path cwd;
  bool is_empty() const noexcept { return changes.empty(); }
};

enum class PatchShellKind { Unix, PowerShell, Cmd };

enum class ExtractHeredocError { FailedToLoadBashGrammar, HeredocNotUtf8, FailedToParsePatchIntoAst,
                                 CommandDidNotStartWithApplyPatch };
std::string_view extract_heredoc_error_name(ExtractHeredocError error) noexcept;

struct PatchNotAPatch {};
struct PatchShellScriptError {
  ExtractHeredocError error;
};
struct PatchCorrectness {
  ApplyPatchError error;
};
using PatchInvocationCheck = std::variant<ApplyPatchAction, PatchShellScriptError, PatchCorrectness, PatchNotAPatch>;

PatchInvocationCheck maybe_parse_apply_patch_verified(const std::vector<std::string>& command,
                                                      const std::filesystem::path& cwd);

std::optional<std::pair<PatchShellKind, std::string_view>> parse_shell_script(const std::vector<std::string>& command);
std::optional<PatchShellKind> classify_shell(std::string_view shell, std::string_view flag);

struct HeredocPatch {
  std::string body;
  std::optional<std::string> directory;
};
std::variant<HeredocPatch, ExtractHeredocError> extract_apply_patch_from_bash(std::string_view script);

}  // namespace ordano
