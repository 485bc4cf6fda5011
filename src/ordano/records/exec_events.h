#pragma once
// One run of a command: its begin ("exec_command_begin"), each piece of its
// output ("exec_command_output_delta"), input written into a terminal
// session ("terminal_interaction") and its end ("exec_command_end"), with
// the display summaries of the simple commands inside it (ParsedCommand).
//
// ParsedCommand is tagged by "type": "read" {cmd, name, path},
// "list_files" {cmd, path}, "search" {cmd, query, path}, "unknown" {cmd};
// optional members are written null, never left out, and the positional
// form holds them all. A JSON integer 0..3 names the kind by position.
//
// The begin and end events leave "process_id" and "interaction_input" out
// when absent; a missing "source" is "agent" and a missing
// "aggregated_output" is "" (null fails for both). Their positional forms
// may end where an optional or defaulted member stands, so a begin event
// takes 6 to 8 elements and an end event exactly 14. "exit_code" is an i32
// (BSON 0x10), "duration" {"secs","nanos"}, "chunk" base64 of any bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/base64_bytes.h"
#include "common/codec/duration_codec.h"
#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

using quenlor::codec::Base64Bytes;
using quenlor::codec::Duration;

struct ParsedCommand {
  // Reads one file: `path` as written on the command line, `name` its short
  // display form.
  struct Read {
    std::string cmd;
    std::string name;
    std::filesystem::path path;
    QUENLOR_RECORD(Read, QUENLOR_FIELD(cmd, "cmd"), QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(path, "path"))
    bool operator==(const Read&) const = default;
  };
  struct ListFiles {
    std::string cmd;
    std::optional<std::string> path;
    QUENLOR_RECORD(ListFiles,
                   QUENLOR_FIELD(cmd, "cmd"),
                   QUENLOR_FIELD(path, "path").null_when_absent().required_in_sequence())
    bool operator==(const ListFiles&) const = default;
  };
  struct Search {
    std::string cmd;
    std::optional<std::string> query;
    std::optional<std::string> path;
    QUENLOR_RECORD(Search,
                   QUENLOR_FIELD(cmd, "cmd"),
                   QUENLOR_FIELD(query, "query").null_when_absent().required_in_sequence(),
                   QUENLOR_FIELD(path, "path").null_when_absent().required_in_sequence())
    bool operator==(const Search&) const = default;
  };
  struct Unknown {
    std::string cmd;
    QUENLOR_RECORD(Unknown, QUENLOR_FIELD(cmd, "cmd"))
    bool operator==(const Unknown&) const = default;
  };

  std::variant<Read, ListFiles, Search, Unknown> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ParsedCommand", "type", {"read", "list_files", "search", "unknown"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const ParsedCommand&) const = default;
};

enum class ExecCommandSource { Agent, UserShell, UnifiedExecStartup, UnifiedExecInteraction };

constexpr auto enum_table(ExecCommandSource) {
  using S = ExecCommandSource;
  return quenlor::codec::enumeration<S>("ExecCommandSource",
                                        {{S::Agent, "Agent", "agent"},
                                         {S::UserShell, "UserShell", "user_shell"},
                                         {S::UnifiedExecStartup, "UnifiedExecStartup", "unified_exec_startup"},
                                         {S::UnifiedExecInteraction, "UnifiedExecInteraction",
                                          "unified_exec_interaction"}})
      .with_empty_map_as_unit();
}

enum class ExecOutputStream { Stdout, Stderr };

constexpr auto enum_table(ExecOutputStream) {
  return quenlor::codec::enumeration<ExecOutputStream>(
             "ExecOutputStream",
             {{ExecOutputStream::Stdout, "Stdout", "stdout"}, {ExecOutputStream::Stderr, "Stderr", "stderr"}})
      .with_empty_map_as_unit();
}

// The members the begin and end events share, in their order.
#define ORDANO_EXEC_RUN_FIELDS                                                                          \
  QUENLOR_FIELD(call_id, "call_id"), QUENLOR_FIELD(process_id, "process_id"),                        \
      QUENLOR_FIELD(turn_id, "turn_id"), QUENLOR_FIELD(command, "command"), QUENLOR_FIELD(cwd, "cwd"), \
      QUENLOR_FIELD(parsed_cmd, "parsed_cmd"), QUENLOR_FIELD(source, "source").with_default(),        \
      QUENLOR_FIELD(interaction_input, "interaction_input")

struct ExecCommandBeginEvent {
  static constexpr std::string_view event_tag = "exec_command_begin";

  std::string call_id;                   // the same in every event of one run
  std::optional<std::string> process_id;  // the terminal session, when the run is in one
  std::string turn_id;
  std::vector<std::string> command;
  std::filesystem::path cwd;
  std::vector<ParsedCommand> parsed_cmd;
  ExecCommandSource source = ExecCommandSource::Agent;
  std::optional<std::string> interaction_input;

  QUENLOR_RECORD(ExecCommandBeginEvent, ORDANO_EXEC_RUN_FIELDS)
  bool operator==(const ExecCommandBeginEvent&) const = default;
};

struct ExecCommandEndEvent {
  static constexpr std::string_view event_tag = "exec_command_end";

  std::string call_id;
  std::optional<std::string> process_id;
  std::string turn_id;
  std::vector<std::string> command;
  std::filesystem::path cwd;
  std::vector<ParsedCommand> parsed_cmd;
  ExecCommandSource source = ExecCommandSource::Agent;
  std::optional<std::string> interaction_input;
  std::string stdout_text;
  std::string stderr_text;
  std::string aggregated_output;  // both streams in the order they arrived
  std::int32_t exit_code = 0;
  Duration duration;
  std::string formatted_output;  // as the model is shown it

  QUENLOR_RECORD(ExecCommandEndEvent,
                 ORDANO_EXEC_RUN_FIELDS,
                 QUENLOR_FIELD(stdout_text, "stdout"),
                 QUENLOR_FIELD(stderr_text, "stderr"),
                 QUENLOR_FIELD(aggregated_output, "aggregated_output").with_default(),
                 QUENLOR_FIELD(exit_code, "exit_code"),
                 QUENLOR_FIELD(duration, "duration"),
                 QUENLOR_FIELD(formatted_output, "formatted_output"))
  bool operator==(const ExecCommandEndEvent&) const = default;
};

#undef ORDANO_EXEC_RUN_FIELDS

struct ExecCommandOutputDeltaEvent {
  static constexpr std::string_view event_tag = "exec_command_output_delta";

  std::string call_id;
  ExecOutputStream stream = ExecOutputStream::Stdout;
  Base64Bytes chunk;  // raw bytes, in the order produced
  QUENLOR_RECORD(ExecCommandOutputDeltaEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(stream, "stream"),
                 QUENLOR_FIELD(chunk, "chunk"))
  bool operator==(const ExecCommandOutputDeltaEvent&) const = default;
};

struct TerminalInteractionEvent {
  static constexpr std::string_view event_tag = "terminal_interaction";

  std::string call_id;
  std::string process_id;  // required here, unlike in the begin and end events
  std::string stdin_text;
  QUENLOR_RECORD(TerminalInteractionEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(process_id, "process_id"),
                 QUENLOR_FIELD(stdin_text, "stdin"))
  bool operator==(const TerminalInteractionEvent&) const = default;
};

}  // namespace ordano
