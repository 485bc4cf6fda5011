/*
 * Stores whether a session's winner was finalized and checks whether a candidate may be. The file
 * name is derived from the session id alone, so the same agent home and id lead to the same record
 * after a restart, with the dialogue record beside it. Reading and writing return failures as
 * text. The two validate functions return a refusal text, or nothing when they have no objection.
 */
#include "app/evolution/finalization.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/file_io.h"

namespace quenlor::app::evolution {
namespace {

namespace fs = std::filesystem;

// 6ba7b812-9dad-11d1-80b4-00c04fd430c8
constexpr std::array<std::uint8_t, 16> kOidNamespace{0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                                     0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// Returns a pointer so that an absent metric can be told from one that is 0. It points into
// `metrics` and is good only while that object lives unchanged.
const vesko::evolution::traits::MetricMap::mapped_type* metric(
    const vesko::evolution::traits::EvaluationMetrics& metrics, const char* name) {
  const auto found = metrics.metrics.find(name);
  return found == metrics.metrics.end() ? nullptr : &found->second;
}

// A record is a few hundred bytes and its holdout comparison; anything
// larger is not one.
constexpr std::uint64_t kFinalizationRecordLimit = 16 * 1024 * 1024;

}  // namespace

vesko::evolution::Uuid oid_name_uuid(std::string_view name) {
  std::string input(kOidNamespace.begin(), kOidNamespace.end());
  input.append(name);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-1 fails only when OpenSSL cannot allocate; the id is then all zero
  // but its version bits, which no session shares with a real one.
  if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) digest.fill(0);
  vesko::evolution::Uuid::Bytes bytes{};
  // SHA-1 gives 20 bytes and a UUID holds 16, so the last four are dropped.
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  // The upper four bits become the version, 5, and the lower four stay: 0xab turns into 0x5b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
  // The top two bits become the variant, binary 10: 0xff turns into 0xbf.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return vesko::evolution::Uuid(bytes);
}

// The id enters the path only through its hash, so its length and characters, slashes included,
// have no effect on where the file lies.
fs::path finalization_path(const fs::path& agent_home, std::string_view session_id) {
  return agent_home / kFinalizationFolder / (oid_name_uuid(session_id).to_string() + ".json");
}

fs::path dialogue_path(const fs::path& finalization) {
  fs::path path = finalization;
  // Only the last extension is replaced: "<uuid>.json" becomes "<uuid>.dialogue.json".
  return path.replace_extension("dialogue.json");
}

quenlor::Result<FinalizationRecord, std::string> read_finalization(const fs::path& path) {
  std::string text;
  try {
    text = files::read_regular_file(path, kFinalizationRecordLimit);
  } catch (const files::FileError& e) {
    // Only a missing file counts as a fresh record. Other failures are reported, or an unreadable
    // record would pass for a session not yet finalized.
    if (e.code() == ENOENT) return FinalizationRecord{};
    // A code of zero has no system text to look up, so the exception's own message is used.
    return "Cannot read finalization record: " + (e.code() != 0 ? files::error_text(e.code()) : std::string(e.what()));
  }
  try {
    return codec::read_json_text<FinalizationRecord>(text);
  } catch (const codec::CodecError& e) {
    return "Invalid finalization record: " + e.message();
  }
}

std::optional<std::string> write_finalization(const fs::path& path, const FinalizationRecord& record) {
  std::error_code error;
  // A folder that already exists is not an error here.
  fs::create_directories(path.parent_path(), error);
  if (error) return error.message();
  fs::path temporary = path;
  temporary.replace_extension("json.tmp");
  fs::remove(temporary, error);
  try {
    files::replace_file_through(temporary, path, codec::to_json_text(record), 0644);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

bool qualifies_enhancement(const vesko::evolution::traits::EvaluationMetrics& metrics) {
  if (!metrics.success || metrics.metrics.empty()) return false;
  const auto* version = metric(metrics, "fitness_version");
  const auto* qualifies = metric(metrics, "qualifies_enhancement");
  // The null tests come first because either metric may be absent. A candidate scored under
  // another fitness version is refused even if it claims to qualify.
  return version != nullptr && *version == 3.0 && qualifies != nullptr && *qualifies == 1.0;
}

// Sessions without a validation object, or with another objective, pass without their metrics
// being looked at.
std::optional<std::string> validate_finalization_candidate(
    const std::optional<JsonValue>& validation, const vesko::evolution::traits::EvaluationMetrics& candidate) {
  if (validation && validation->is_object()) {
    const auto found = validation->find("fitness_objective");
    if (found != validation->end() && found->is_string() && found->get<std::string>() == "benchmark_relative_v2" &&
        !qualifies_enhancement(candidate)) {
      return std::string(kNoQualifyingCandidateText);
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate_expected_finalization_program(const std::optional<std::string>& expected,
                                                                  std::string_view selected) {
  if (!expected) return std::string(kExpectedProgramRequiredText);
  // Compared as text, so the same id in different letter case counts as another program.
  if (*expected != selected) {
    return "Selected program " + std::string(selected) + " differs from expected program " + *expected +
           "; no holdout evaluation was performed. Read the selected candidate before finalizing.";
  }
  return std::nullopt;
}

}  // namespace quenlor::app::evolution
