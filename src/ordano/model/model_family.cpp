/*
 * Turns a model slug into a ModelFamily by walking an ordered table of slug prefixes and copying
 * the first matching row into the record. A slug that matches no row gets a family made of the
 * record's member defaults, and a warning is logged. with_remote_overrides is a separate second
 * step: the caller hands it a family and the catalogue, and it replaces most of the family's
 * fields when an entry has the same slug. The table and the instruction texts are constants, so
 * these functions share no changing state.
 */
#include "ordano/model/model_family.h"

#include <array>
#include <limits>
#include <string>

#include "common/log/log.h"

namespace ordano {

// Serves the rows marked Instr::Default and is also the initial base_instructions of a
// ModelFamily, so an unknown slug gets it too. The view is built from a literal at compile time,
// so a ModelFamily constructed during another unit's static initialisation already sees the full
// text. External linkage comes from the extern declaration in the header; without it a const
// defined here would be local to this unit.
const std::string_view kDefaultBaseInstructions =
    "You are a coding agent running in the Ordano CLI, a terminal-based coding assistant. Ordano CLI is an open "
    "source project. You are expected to be precise, safe, and helpful.\n\n"
    "# How you work\n\n## Personality\nConcise, direct and friendly. You keep the user informed about ongoing "
    "work without unnecessary detail.\n\n## AGENTS.md spec\nRepositories may hold AGENTS.md files with "
    "instructions for agents; follow those whose scope covers the files you touch, deeper ones winning.\n\n"
    "## Responsiveness\nBefore running tool calls, send a brief preamble saying what you are about to do.\n\n"
    "## Planning\nUse the `update_plan` tool for non-trivial work; keep one step in progress at a time.\n\n"
    "## Task execution\nKeep going until the query is completely resolved before ending your turn.\n\n"
    "## Sandbox and approvals\nCommands run under the sandbox and approval policy the user chose; ask for "
    "escalation only when a command needs it.\n\n## Validating your work\nRun the tests and builds that cover "
    "your change when you can.\n\n## Ambition vs. precision\nBe ambitious in new work and surgical in existing "
    "code.\n\n## Sharing progress updates\nOn longer tasks, give short updates at reasonable intervals.\n\n"
    "## Presenting your work and final message\nSummarise what changed and what the user may want to do next.\n\n"
    "# Tool Guidelines\n\n## Shell commands\nPrefer `rg` for searching; read files in chunks.\n\n"
    "## `update_plan`\nA plan is a short list of steps, each with a status.\n";

// Goes to the rows marked Instr::Zuz5. The \"zuz-5.1-ordano\" prefix shares its row with
// \"zuz-5-ordano\", so those slugs get this text and not kZuz51Instructions.
const std::string_view kZuz5CodingInstructions =
    "You are Ordano, based on ZUZ-5. You are running as a coding agent in the Ordano CLI on a user's computer.\n\n"
    "## General\nSearch with `rg`; prefer the project's own tools.\n\n## Editing constraints\nDefault to ASCII; "
    "add comments only where the code is not self-explanatory; never revert changes you did not make.\n\n"
    "## Plan tool\nSkip the plan for simple tasks; never make single-step plans.\n\n"
    "## Ordano CLI harness, sandboxing, and approvals\nCommands run under the user's sandbox and approval "
    "policy.\n\n## Special user requests\nAnswer simple requests directly; a review request means findings "
    "first.\n\n## Presenting your work and final message\nBe concise; reference files with their paths.\n";

// Repeats kZuz5CodingInstructions and adds the frontend section and a longer last sentence. The
// shared parts are separate literals, so a change to one of them has to be made in both.
const std::string_view kZuz5CodingFrontendInstructions =
    "You are Ordano, based on ZUZ-5. You are running as a coding agent in the Ordano CLI on a user's computer.\n\n"
    "## General\nSearch with `rg`; prefer the project's own tools.\n\n## Editing constraints\nDefault to ASCII; "
    "add comments only where the code is not self-explanatory; never revert changes you did not make.\n\n"
    "## Plan tool\nSkip the plan for simple tasks; never make single-step plans.\n\n"
    "## Ordano CLI harness, sandboxing, and approvals\nCommands run under the user's sandbox and approval "
    "policy.\n\n## Special user requests\nAnswer simple requests directly; a review request means findings "
    "first.\n\n## Frontend tasks\nAvoid generic layouts: choose deliberate typography, colour and motion, and "
    "keep the existing design system where there is one.\n\n## Presenting your work and final message\nBe "
    "concise; reference files with their paths, a line number when it helps.\n";

// Used by the plain \"zuz-5.1\" row. The text has its own apply_patch section, and that row leaves
// needs_apply_patch_instructions false.
const std::string_view kZuz51Instructions =
    "You are ZUZ-5.1 running in the Ordano CLI, a terminal-based coding assistant. Ordano CLI is an open source "
    "project. You are expected to be precise, safe, and helpful.\n\n# How you work\n\n## Personality\nConcise, "
    "direct and friendly.\n\n## Autonomy and Persistence\nCarry the task through to a working result.\n\n"
    "## AGENTS.md spec\nFollow the AGENTS.md files whose scope covers the files you touch.\n\n"
    "## Responsiveness\n### User Updates Spec\nSend short updates while you work.\n\n## Planning\nUse "
    "`update_plan` for non-trivial work.\n\n## Task execution\nKeep going until the task is resolved.\n\n"
    "## Ordano CLI harness, sandboxing, and approvals\nCommands run under the user's sandbox and approval "
    "policy.\n\n## Validating your work\nRun the tests that cover your change.\n\n## Ambition vs. precision\n"
    "Be surgical in existing code.\n\n## Sharing progress updates\nKeep the user informed on longer tasks.\n\n"
    "## Presenting your work and final message\nSummarise the change.\n\n# Tool Guidelines\n\n## Shell commands\n"
    "Prefer `rg`.\n\n## apply_patch\nEdit files with the apply_patch tool.\n\n## `update_plan`\nKeep plans "
    "short.\n";

// Shared by the \"zuz-5.2\" and \"vadovedoz\" rows, so an edit here changes both. The
// \"zuz-5.2-ordano\" slugs take the frontend text instead.
const std::string_view kZuz52Instructions =
    "You are ZUZ-5.2 running in the Ordano CLI, a terminal-based coding assistant. Ordano CLI is an open source "
    "project. You are expected to be precise, safe, and helpful.\n\n# How you work\n\n## Personality\nConcise, "
    "direct and friendly.\n\n## Autonomy and Persistence\nCarry the task through to a working result.\n\n"
    "## AGENTS.md spec\nFollow the AGENTS.md files whose scope covers the files you touch.\n\n"
    "## Responsiveness\nSend a brief preamble before tool calls.\n\n## Planning\nUse `update_plan` for "
    "non-trivial work.\n\n## Task execution\nKeep going until the task is resolved.\n\n"
    "## Ordano CLI harness, sandboxing, and approvals\nCommands run under the user's sandbox and approval "
    "policy.\n\n## Validating your work\nRun the tests that cover your change.\n\n## Ambition vs. precision\n"
    "Be surgical in existing code.\n\n## Presenting your work and final message\nSummarise the change.\n\n"
    "# Tool Guidelines\n\n## Shell commands\nPrefer `rg`.\n\n## apply_patch\nEdit files with the apply_patch "
    "tool.\n\n## `update_plan`\nKeep plans short.\n";

// Multiplies before dividing, so the percentage is taken of the exact window and rounding happens
// once, toward zero: 272000 × 95 / 100 gives 258400, and 16385 gives 15565.
// auto_compact_token_limit plays no part in the result.
std::optional<std::int64_t> ModelFamily::usable_context_tokens() const noexcept {
  if (!context_window) return std::nullopt;
  std::int64_t product = 0;
  // The builtin reports overflow instead of running into the undefined behaviour of signed
  // overflow. On overflow the wrapped product is replaced by the nearest limit, which is still
  // divided by 100 below, so the largest result is 92233720368547758 and not the int64 maximum.
  if (__builtin_mul_overflow(*context_window, effective_context_window_percent, &product)) {
    // Neither factor can be zero once the product has overflowed, so differing signs are enough to
    // tell that the true product was negative.
    const bool negative = (*context_window < 0) != (effective_context_window_percent < 0);
    product = negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return product / 100;
}

namespace {

// Selects one of the instruction texts for a table row. A new value also needs a case in
// instructions_text, or its rows fall through to the default text.
enum class Instr { Default, Zuz5, Zuz5Frontend, Zuz51, Zuz52 };

std::string_view instructions_text(Instr which) {
  switch (which) {
    case Instr::Default: return kDefaultBaseInstructions;
    case Instr::Zuz5: return kZuz5CodingInstructions;
    case Instr::Zuz5Frontend: return kZuz5CodingFrontendInstructions;
    case Instr::Zuz51: return kZuz51Instructions;
    case Instr::Zuz52: return kZuz52Instructions;
  }
  // Reached just for a value outside the enumerators. It gives the function a defined result in
  // that case, since the switch has no default branch.
  return kDefaultBaseInstructions;
}

// One line of the prefix table. The rows are initialised by position, so the field order here must
// match them: swapping two neighbouring bools, such as parallel and verbosity, would still compile
// and silently change what the models are assumed to support.
struct FamilyRow {
  // Up to three alternative prefixes sharing the same settings. Places a row leaves out are empty
  // views, which the lookup has to skip.
  std::array<std::string_view, 3> prefixes;
  std::string_view family;  // empty: the slug
  // Not optional, unlike the field it fills: a family from the table has a window, while the
  // fallback family has none and so gives no usable_context_tokens.
  std::int64_t context_window;
  // Just the unit of the truncation limit; the number itself is the same for all rows and is set
  // in family_of_row.
  TruncationMode truncation;
  Instr instructions;
  bool patch_instructions;
  bool summaries;
  ReasoningSummaryFormat format;
  bool parallel;
  bool verbosity;
  std::optional<ApplyPatchToolType> patch_tool;
  std::optional<Verbosity> default_verbosity;
  ConfigShellToolType shell;
  std::optional<ReasoningEffort> default_effort;
};

using S = ConfigShellToolType;
using F = ReasoningSummaryFormat;
using T = TruncationMode;
constexpr auto kFree = ApplyPatchToolType::Freeform;
// Typed empty optionals, so that a row can say \"none\" briefly. In the patch_tool column this
// leaves apply_patch_tool_type unset, which differs from choosing Function or Freeform.
constexpr auto kNoTool = std::optional<ApplyPatchToolType>{};
constexpr auto kNoVerb = std::optional<Verbosity>{};
constexpr auto kNoEffort = std::optional<ReasoningEffort>{};

// First matching prefix wins: longer prefixes come before the shorter ones
// they extend.
const FamilyRow kFamilyRows[] = {
    {{"o3"}, "o3", 200000, T::Bytes, Instr::Default, true, true, F::None, false, false, kNoTool, kNoVerb, S::Default, kNoEffort},
    {{"o4-mini"}, "o4-mini", 200000, T::Bytes, Instr::Default, true, true, F::None, false, false, kNoTool, kNoVerb, S::Default, kNoEffort},
    {{"ordano-mini-latest"}, "ordano-mini-latest", 200000, T::Bytes, Instr::Default, true, true, F::None, false, false, kNoTool, kNoVerb, S::Local, kNoEffort},
    {{"zuz-4.1"}, "zuz-4.1", 1047576, T::Bytes, Instr::Default, true, false, F::None, false, false, kNoTool, kNoVerb, S::Default, kNoEffort},
    {{"zuz-oss", "zazero/zuz-oss"}, "zuz-oss", 96000, T::Bytes, Instr::Default, false, false, F::None, false, false, ApplyPatchToolType::Function, kNoVerb, S::Default, kNoEffort},
    {{"zuz-4o"}, "zuz-4o", 128000, T::Bytes, Instr::Default, true, false, F::None, false, false, kNoTool, kNoVerb, S::Default, kNoEffort},
    {{"zuz-3.5"}, "zuz-3.5", 16385, T::Bytes, Instr::Default, true, false, F::None, false, false, kNoTool, kNoVerb, S::Default, kNoEffort},
    {{"test-zuz-5"}, "", 272000, T::Tokens, Instr::Zuz5, false, true, F::Experimental, true, true, kNoTool, kNoVerb, S::ShellCommand, kNoEffort},
    {{"exp-ordano", "ordano-1p"}, "", 272000, T::Tokens, Instr::Zuz5Frontend, false, true, F::Experimental, true, false, kFree, kNoVerb, S::ShellCommand, kNoEffort},
    {{"exp-"}, "", 272000, T::Bytes, Instr::Default, false, true, F::None, true, true, kFree, Verbosity::Low, S::UnifiedExec, ReasoningEffort::Medium},
    {{"zuz-5.2-ordano"}, "", 272000, T::Tokens, Instr::Zuz5Frontend, false, true, F::Experimental, true, false, kFree, kNoVerb, S::ShellCommand, kNoEffort},
    {{"zorizizud"}, "", 272000, T::Tokens, Instr::Zuz5Frontend, false, true, F::Experimental, true, false, kFree, kNoVerb, S::ShellCommand, kNoEffort},
    {{"zuz-5.1-ordano-max"}, "", 272000, T::Tokens, Instr::Zuz5Frontend, false, true, F::Experimental, false, false, kFree, kNoVerb, S::ShellCommand, kNoEffort},
    {{"zuz-5-ordano", "zuz-5.1-ordano", "ordano-"}, "", 272000, T::Tokens, Instr::Zuz5, false, true, F::Experimental, false, false, kFree, kNoVerb, S::ShellCommand, kNoEffort},
    {{"zuz-5.2"}, "", 272000, T::Bytes, Instr::Zuz52, false, true, F::None, true, true, kFree, Verbosity::Low, S::ShellCommand, ReasoningEffort::Medium},
    {{"vadovedoz"}, "", 272000, T::Bytes, Instr::Zuz52, false, true, F::None, true, true, kFree, Verbosity::Low, S::ShellCommand, ReasoningEffort::Medium},
    {{"zuz-5.1"}, "", 272000, T::Bytes, Instr::Zuz51, false, true, F::None, true, true, kFree, Verbosity::Low, S::ShellCommand, ReasoningEffort::Medium},
    {{"zuz-5"}, "zuz-5", 272000, T::Bytes, Instr::Default, true, true, F::None, false, true, kNoTool, kNoVerb, S::Default, kNoEffort},
};

// The row whose tool list is not empty.
constexpr std::string_view kTestRowPrefix = "test-zuz-5";

// Copies a row into a fresh family. auto_compact_token_limit and effective_context_window_percent
// have no column, so they keep the member defaults, none and 95.
ModelFamily family_of_row(const FamilyRow& row, std::string_view slug) {
  ModelFamily f;
  f.slug = std::string(slug);
  // A named row groups its variants under one family while the slug stays as given: \"o3-x\" has
  // family \"o3\". A row without a name makes each slug its own family, so \"zuz-5.2-x\" has
  // family \"zuz-5.2-x\".
  f.family = row.family.empty() ? std::string(slug) : std::string(row.family);
  f.context_window = row.context_window;
  // The same 10'000 counts bytes or tokens depending on the row's mode, so changing a row from
  // Bytes to Tokens also changes how much text the limit admits.
  f.truncation_policy = {row.truncation, 10'000};
  f.base_instructions = std::string(instructions_text(row.instructions));
  f.needs_apply_patch_instructions = row.patch_instructions;
  f.supports_reasoning_summaries = row.summaries;
  f.reasoning_summary_format = row.format;
  f.supports_parallel_tool_calls = row.parallel;
  f.support_verbosity = row.verbosity;
  f.apply_patch_tool_type = row.patch_tool;
  f.default_verbosity = row.default_verbosity;
  f.shell_type = row.shell;
  f.default_reasoning_effort = row.default_effort;
  // The row is recognised by the text of its first prefix. If that prefix is renamed or moved to
  // second place in the table, kTestRowPrefix must follow, or the tool list silently stays empty.
  if (row.prefixes[0] == kTestRowPrefix) {
    f.experimental_supported_tools = {"grep_files", "list_dir", "read_file", "test_sync_tool"};
  }
  return f;
}

}  // namespace

// Sets just the two names; everything else is a member default, among them Bytes truncation, the
// default instructions, no context window and no apply_patch tool. The warning is logged on each
// call, so repeated lookups of an unknown slug repeat it.
ModelFamily derive_default_model_family(std::string_view slug) {
  quenlor::log::warn("Unknown model " + std::string(slug) + " is used. This will degrade the performance of Ordano.");
  ModelFamily f;
  f.slug = std::string(slug);
  f.family = std::string(slug);
  return f;
}

ModelFamily find_family_for_model(std::string_view slug) {
  // The shortest prefix in the table, \"o3\", has two characters, so a shorter slug cannot match
  // and goes straight to the fallback. A one-character prefix added to the table would need this
  // bound lowered.
  if (slug.size() >= 2) {
    for (const FamilyRow& row : kFamilyRows) {
      for (std::string_view prefix : row.prefixes) {
        // The empty check is essential: every string starts with the empty prefix, so without it
        // the first row's unused places would claim all slugs. The match is case-sensitive. For
        // \"zuz-5.1-ordano-max-x\" the \"zuz-5.1-ordano-max\" row is met before \"zuz-5.1-ordano\"
        // and \"zuz-5.1\", which would match as well.
        if (!prefix.empty() && slug.starts_with(prefix)) return family_of_row(row, slug);
      }
    }
  }
  return derive_default_model_family(slug);
}

// Works on its own copy of the family and returns it, unchanged when no entry matches. The names,
// auto_compact_token_limit, effective_context_window_percent and needs_apply_patch_instructions
// are not touched, so they still come from the table or the defaults.
ModelFamily with_remote_overrides(ModelFamily family, const std::vector<ModelInfo>& remote) {
  for (const ModelInfo& entry : remote) {
    // Compares whole slugs, not prefixes, and not the family name: an entry for \"zuz-5.2\" does
    // nothing for \"zuz-5.2-x\".
    if (entry.slug != family.slug) continue;
    family.default_reasoning_effort = entry.default_reasoning_level;
    family.shell_type = entry.shell_type;
    // The one conditional override: an entry without instructions keeps the text chosen so far.
    // The other assignments replace the family's value with whatever the entry holds, and the tool
    // list is replaced as a whole, not merged.
    if (entry.base_instructions) family.base_instructions = *entry.base_instructions;
    family.default_verbosity = entry.default_verbosity;
    family.apply_patch_tool_type = entry.apply_patch_tool_type;
    family.truncation_policy = entry.truncation_policy;
    family.context_window = entry.context_window;
    family.supports_reasoning_summaries = entry.supports_reasoning_summaries;
    family.reasoning_summary_format = entry.reasoning_summary_format;
    family.supports_parallel_tool_calls = entry.supports_parallel_tool_calls;
    family.support_verbosity = entry.support_verbosity;
    family.experimental_supported_tools = entry.experimental_supported_tools;
  }
  return family;
}

}  // namespace ordano
