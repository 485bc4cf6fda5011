#pragma once
// The user dialogue of an evolution session: the mutator's pending
// question, how much of the interrupted batch is still owed, and the
// guidance the engine is given; kept in "<uuid>.dialogue.json" beside the
// session's finalization record so that it outlives the session in memory
// and the process.
//
// Written as one compact object, the four keys in order, null for an absent
// text. Read from an object (any order, unknown keys ignored, texts missing
// or null meaning absent, "remaining_iterations" required: "missing field
// `remaining_iterations` at line L column C") or an array of the four
// values. A missing file reads as the default record. Written whole:
// "<uuid>.dialogue.json.tmp", then renamed over the record.
//
// Errors are values (text): the reader's message, the system's text of a
// failed read or write.
//
// vazozizuvir_analyze_experience: the session's experience summary, under
// the registry's read lock for the whole command (its model turn included):
// "Session not found: <id>", "Failed to generate experience summary: " +
// the engine's text, "Failed to serialize summary: " + the writer's text.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/result.h"

namespace quenlor::app {
class CommandContext;
}

namespace quenlor::app::evolution {

using codec::JsonValue;

inline constexpr std::string_view kSessionNotFoundText = "Session not found: ";

struct DialogueRecord {
  std::optional<std::string> original_guidance;
  std::optional<std::string> user_guidance;
  std::optional<std::string> pending_question;
  std::uint64_t remaining_iterations = 0;

  QUENLOR_RECORD(DialogueRecord,
                 QUENLOR_FIELD(original_guidance, "original_guidance").null_when_absent().required_in_sequence(),
                 QUENLOR_FIELD(user_guidance, "user_guidance").null_when_absent().required_in_sequence(),
                 QUENLOR_FIELD(pending_question, "pending_question").null_when_absent().required_in_sequence(),
                 QUENLOR_FIELD(remaining_iterations, "remaining_iterations"))
  static constexpr std::size_t positional_minimum = 4;
  bool operator==(const DialogueRecord&) const = default;
};

// Both take the finalization record's path (dialogue_path gives the file).
quenlor::Result<DialogueRecord, std::string> read_dialogue(const std::filesystem::path& finalization);
std::optional<std::string> write_dialogue(const std::filesystem::path& finalization, const DialogueRecord& record);

// The record after the user answered `question` with `answer` (trimmed):
// the original guidance kept, the engine's guidance the original (empty
// when absent) + "\nMutator question: " + question + "\nUser answer: " +
// answer.
std::string answered_guidance(const std::optional<std::string>& original, std::string_view question,
                              std::string_view answer);

struct VazozIzuvirAnalyzeExperienceParams {
  std::string session_id;

  QUENLOR_RECORD(VazozIzuvirAnalyzeExperienceParams, QUENLOR_FIELD(session_id, "sessionId"))
};

struct VazozIzuvirAnalyzeExperienceResult {
  bool success = true;
  std::string session_id;
  JsonValue summary;

  QUENLOR_RECORD(VazozIzuvirAnalyzeExperienceResult, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(session_id, "sessionId"), QUENLOR_FIELD(summary, "summary"))
};

boost::asio::awaitable<JsonValue> vazozizuvir_analyze_experience(VazozIzuvirAnalyzeExperienceParams params);

}  // namespace quenlor::app::evolution
