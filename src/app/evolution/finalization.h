#pragma once
// The finalization record of an evolution session: whether its winner was
// finalized, whether its final holdout was still clean then, the winner and
// its holdout result; with the checks that guard finalization.
//
// File: <agent home>/evolution-finalization/<v5 UUID of the session id>.json
// (the dialogue record beside it, "<uuid>.dialogue.json"). Written whole:
// "<uuid>.json.tmp" (a leftover one replaced), then renamed over the record.
// Read: one JSON object, only white space after it; "finalized" and
// "holdout_clean" required, the rest optional or null, unknown keys
// ignored. A missing file reads as the default record (both flags false).
//
// Errors are values (text): "Cannot read finalization record: " + the
// system's text, "Invalid finalization record: " + the reader's message, the
// system's text of a failed write, and the two finalization refusals below.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/result.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/uuid.h"

namespace quenlor::app::evolution {

using codec::JsonValue;

inline constexpr std::string_view kFinalizationFolder = "evolution-finalization";
inline constexpr std::string_view kNoQualifyingCandidateText =
    "no_qualifying_candidate: no candidate satisfies the benchmark-relative v2 enhancement criteria. Search remains "
    "open and holdout remains withheld.";
inline constexpr std::string_view kExpectedProgramRequiredText =
    "Finalization requires expected_program_id for the candidate already reviewed; no holdout evaluation was "
    "performed.";

// The version-5 UUID of `name`'s bytes in RFC 4122's OID name space.
vesko::evolution::Uuid oid_name_uuid(std::string_view name);

struct FinalizationRecord {
  bool finalized = false;
  bool holdout_clean = false;
  std::optional<std::string> winner_id;
  std::optional<double> holdout_sharpe;
  std::optional<JsonValue> comparison;

  QUENLOR_RECORD(FinalizationRecord, QUENLOR_FIELD(finalized, "finalized"),
                 QUENLOR_FIELD(holdout_clean, "holdout_clean"),
                 QUENLOR_FIELD(winner_id, "winner_id").null_when_absent(),
                 QUENLOR_FIELD(holdout_sharpe, "holdout_sharpe").null_when_absent(),
                 QUENLOR_FIELD(comparison, "comparison").null_when_absent())
  static constexpr bool object_form_only = true;
  bool operator==(const FinalizationRecord&) const = default;
};

// The record a new session starts with.
inline FinalizationRecord created_finalization_record() { return FinalizationRecord{false, true, {}, {}, {}}; }

std::filesystem::path finalization_path(const std::filesystem::path& agent_home, std::string_view session_id);
// The dialogue record beside the finalization record.
std::filesystem::path dialogue_path(const std::filesystem::path& finalization);

quenlor::Result<FinalizationRecord, std::string> read_finalization(const std::filesystem::path& path);
std::optional<std::string> write_finalization(const std::filesystem::path& path, const FinalizationRecord& record);

// Success set, metrics not empty, "fitness_version" exactly 3.0 and
// "qualifies_enhancement" exactly 1.0.
bool qualifies_enhancement(const vesko::evolution::traits::EvaluationMetrics& metrics);

// Refuses a candidate that does not qualify when the session's
// "fitness_objective" is "benchmark_relative_v2".
std::optional<std::string> validate_finalization_candidate(
    const std::optional<JsonValue>& validation, const vesko::evolution::traits::EvaluationMetrics& candidate);

// Refuses a missing expected id and one that differs (exact text) from
// the candidate selected now.
std::optional<std::string> validate_expected_finalization_program(const std::optional<std::string>& expected,
                                                                  std::string_view selected);

}  // namespace quenlor::app::evolution
