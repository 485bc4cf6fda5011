#pragma once
// Message-history lookups and custom prompts.
//
// GetHistoryEntryResponseEvent, the payload of "get_history_entry_response",
// repeats the request's "offset" and "log_id" (u64: any JSON integer up to
// 2^64 - 1; in BSON 64-bit integers, so one above 2^63 - 1 fails the BSON
// write) and carries "entry" only when the lookup found one (never null).
// A HistoryEntry has "conversation_id", "ts" (u64 seconds) and "text"; a
// line of the history file itself ("session_id", "ts", "text") is not one:
// "missing field `conversation_id`".
//
// ListCustomPromptsResponseEvent, the payload of
// "list_custom_prompts_response", lists CustomPrompts; a prompt always
// writes its five keys, "description" and "argument_hint" null when absent.
//
// The positional forms hold every member, optional ones included (null).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

struct HistoryEntry {
  std::string conversation_id;  // any text; not checked as an id
  std::uint64_t ts = 0;          // whole seconds since the Unix epoch
  std::string text;
  QUENLOR_RECORD(HistoryEntry,
                 QUENLOR_FIELD(conversation_id, "conversation_id"),
                 QUENLOR_FIELD(ts, "ts"),
                 QUENLOR_FIELD(text, "text"))
  bool operator==(const HistoryEntry&) const = default;
};

struct GetHistoryEntryResponseEvent {
  static constexpr std::string_view event_tag = "get_history_entry_response";

  std::uint64_t offset = 0;
  std::uint64_t log_id = 0;
  std::optional<HistoryEntry> entry;

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(GetHistoryEntryResponseEvent,
                 QUENLOR_FIELD(offset, "offset"),
                 QUENLOR_FIELD(log_id, "log_id"),
                 QUENLOR_FIELD(entry, "entry"))
  bool operator==(const GetHistoryEntryResponseEvent&) const = default;
};

struct CustomPrompt {
  std::string name;  // the file's name without its extension
  std::filesystem::path path;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> argument_hint;

  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(CustomPrompt,
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(path, "path"),
                 QUENLOR_FIELD(content, "content"),
                 QUENLOR_FIELD(description, "description").null_when_absent(),
                 QUENLOR_FIELD(argument_hint, "argument_hint").null_when_absent())
  bool operator==(const CustomPrompt&) const = default;
};

struct ListCustomPromptsResponseEvent {
  static constexpr std::string_view event_tag = "list_custom_prompts_response";

  std::vector<CustomPrompt> custom_prompts;  // by name, byte order
  QUENLOR_RECORD(ListCustomPromptsResponseEvent, QUENLOR_FIELD(custom_prompts, "custom_prompts"))
  bool operator==(const ListCustomPromptsResponseEvent&) const = default;
};

}  // namespace ordano
