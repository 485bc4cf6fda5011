#pragma once
// The model catalogue: one entry per model the agent knows (ModelInfo),
// and a catalogue document (ModelsResponse) of entries with an entity tag.
// They travel as JSON text only (the built-in catalogue, the models
// endpoint, the catalogue cache) and are read as a reader going through
// that text in one pass words it: a positional form longer than its record
// fails with "trailing characters", an enumeration value that is neither a
// string nor a one-member object with "expected value".
//
// ModelInfo has 21 fields, none defaulted: the required ones must be there
// with a value of their kind (null is a type error), the six optional ones
// may be missing or null, and are written as null when absent. Its
// positional form holds all 21. ModelsResponse's "etag" is a plain text:
// missing gives the empty text, null is a type error. The enumerations have
// no catch-all; one bad entry makes the whole document unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_pretty_writer.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/reasoning_effort.h"
#include "ordano/records/record_rules.h"

namespace ordano {

enum class ConfigShellToolType { Default, Local, UnifiedExec, Disabled, ShellCommand };

constexpr auto enum_table(ConfigShellToolType) {
  return quenlor::codec::enumeration<ConfigShellToolType>(
             "ConfigShellToolType", {{ConfigShellToolType::Default, "Default", "default"},
                                     {ConfigShellToolType::Local, "Local", "local"},
                                     {ConfigShellToolType::UnifiedExec, "UnifiedExec", "unified_exec"},
                                     {ConfigShellToolType::Disabled, "Disabled", "disabled"},
                                     {ConfigShellToolType::ShellCommand, "ShellCommand", "shell_command"}})
      .with_stream_style();
}

enum class ModelVisibility { List, Hide, None };

constexpr auto enum_table(ModelVisibility) {
  return quenlor::codec::enumeration<ModelVisibility>(
             "ModelVisibility",
             {{ModelVisibility::List, "List", "list"}, {ModelVisibility::Hide, "Hide", "hide"}, {ModelVisibility::None, "None", "none"}})
      .with_stream_style();
}

enum class ApplyPatchToolType { Freeform, Function };

constexpr auto enum_table(ApplyPatchToolType) {
  return quenlor::codec::enumeration<ApplyPatchToolType>(
             "ApplyPatchToolType",
             {{ApplyPatchToolType::Freeform, "Freeform", "freeform"}, {ApplyPatchToolType::Function, "Function", "function"}})
      .with_stream_style();
}

enum class TruncationMode { Bytes, Tokens };

constexpr auto enum_table(TruncationMode) {
  return quenlor::codec::enumeration<TruncationMode>(
             "TruncationMode", {{TruncationMode::Bytes, "Bytes", "bytes"}, {TruncationMode::Tokens, "Tokens", "tokens"}})
      .with_stream_style();
}

enum class ReasoningSummaryFormat { None, Experimental };

constexpr auto enum_table(ReasoningSummaryFormat) {
  return quenlor::codec::enumeration<ReasoningSummaryFormat>(
             "ReasoningSummaryFormat",
             {{ReasoningSummaryFormat::None, "None", "none"}, {ReasoningSummaryFormat::Experimental, "Experimental", "experimental"}})
      .with_stream_style();
}

// A dotted version's three components in written order: [0, 60, 0] is
// 0.60.0.
struct ClientVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;

  static constexpr bool tuple_struct = true;
  static constexpr bool stream_style = true;
  QUENLOR_RECORD(ClientVersion, QUENLOR_FIELD(major, "major"), QUENLOR_FIELD(minor, "minor"), QUENLOR_FIELD(patch, "patch"))
  bool operator==(const ClientVersion&) const = default;
};

// How tool output is cut for the model: a budget in bytes or tokens.
struct TruncationPolicyConfig {
  TruncationMode mode = TruncationMode::Bytes;
  std::int64_t limit = 0;

  static constexpr bool stream_style = true;
  QUENLOR_RECORD(TruncationPolicyConfig, QUENLOR_FIELD(mode, "mode"), QUENLOR_FIELD(limit, "limit"))
  bool operator==(const TruncationPolicyConfig&) const = default;
};

struct ModelInfo {
  std::string slug;
  std::string display_name;
  std::optional<std::string> description;
  ReasoningEffort default_reasoning_level = ReasoningEffort::Medium;
  std::vector<ReasoningEffortPreset> supported_reasoning_levels;
  ConfigShellToolType shell_type = ConfigShellToolType::Default;
  ModelVisibility visibility = ModelVisibility::List;
  ClientVersion minimal_client_version;
  bool supported_in_api = false;
  std::int32_t priority = 0;  // catalogue order, lowest first
  std::optional<std::string> upgrade;  // the slug of a newer model offered instead
  std::optional<std::string> base_instructions;
  bool supports_reasoning_summaries = false;
  bool support_verbosity = false;
  std::optional<Verbosity> default_verbosity;
  std::optional<ApplyPatchToolType> apply_patch_tool_type;
  TruncationPolicyConfig truncation_policy;
  bool supports_parallel_tool_calls = false;
  std::optional<std::int64_t> context_window;
  ReasoningSummaryFormat reasoning_summary_format = ReasoningSummaryFormat::None;
  std::vector<std::string> experimental_supported_tools;

  static constexpr bool stream_style = true;
  static constexpr std::size_t positional_minimum = 21;
  QUENLOR_RECORD(ModelInfo,
                 QUENLOR_FIELD(slug, "slug"),
                 QUENLOR_FIELD(display_name, "display_name"),
                 QUENLOR_FIELD(description, "description").null_when_absent(),
                 QUENLOR_FIELD(default_reasoning_level, "default_reasoning_level"),
                 QUENLOR_FIELD(supported_reasoning_levels, "supported_reasoning_levels"),
                 QUENLOR_FIELD(shell_type, "shell_type"),
                 QUENLOR_FIELD(visibility, "visibility"),
                 QUENLOR_FIELD(minimal_client_version, "minimal_client_version"),
                 QUENLOR_FIELD(supported_in_api, "supported_in_api"),
                 QUENLOR_FIELD(priority, "priority"),
                 QUENLOR_FIELD(upgrade, "upgrade").null_when_absent(),
                 QUENLOR_FIELD(base_instructions, "base_instructions").null_when_absent(),
                 QUENLOR_FIELD(supports_reasoning_summaries, "supports_reasoning_summaries"),
                 QUENLOR_FIELD(support_verbosity, "support_verbosity"),
                 QUENLOR_FIELD(default_verbosity, "default_verbosity").null_when_absent(),
                 QUENLOR_FIELD(apply_patch_tool_type, "apply_patch_tool_type").null_when_absent(),
                 QUENLOR_FIELD(truncation_policy, "truncation_policy"),
                 QUENLOR_FIELD(supports_parallel_tool_calls, "supports_parallel_tool_calls"),
                 QUENLOR_FIELD(context_window, "context_window").null_when_absent(),
                 QUENLOR_FIELD(reasoning_summary_format, "reasoning_summary_format"),
                 QUENLOR_FIELD(experimental_supported_tools, "experimental_supported_tools"))
  bool operator==(const ModelInfo&) const = default;
};

struct ModelsResponse {
  std::vector<ModelInfo> models;
  std::string etag;

  static constexpr bool stream_style = true;
  QUENLOR_RECORD(ModelsResponse, QUENLOR_FIELD(models, "models"), QUENLOR_FIELD(etag, "etag").with_default())
  bool operator==(const ModelsResponse&) const = default;
};

// Writes "models" and the entries, every key of each, into the pretty JSON
// object `writer` has open (the catalogue cache's "models" entry).
inline void write_models_entry(quenlor::codec::JsonPrettyWriter& writer, const std::vector<ModelInfo>& models) {
  writer.key("models");
  quenlor::codec::ValueCodec<std::vector<ModelInfo>>::write(writer, models);
}

}  // namespace ordano
