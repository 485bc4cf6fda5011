#pragma once
// The trusted backtest baseline artifact: the one file whose metrics may be
// the confidence baseline of a Live session, written by the application
// after an exact backtest and bound to it (the script's SHA-256, the run's
// RuntimeIdentity, the backtest reference).
//
// Place: ~/.quenlor/zir_data/backtests/<backtestRef>.json ("." for the home
// directory when none is known), the folder made 0700, the file 0600.
// Content: {"baseline","backtestRef","scriptSha256","identity","generatedAt"}
// in that order, two-space indentation, no final newline; "generatedAt" is
// RFC 3339 UTC written with "+00:00". Readers also take "backtest_ref",
// "script_sha256" and "generated_at" when the camelCase key is absent.
//
// Authentication. Any process of the user can write that folder, so the
// file alone proves nothing. Beside it, "<backtestRef>.mac" holds the
// lower-case hex HMAC-SHA-256 of the artifact's exact bytes, keyed with
// the subkey "quenlor_trusted_baseline_v1" of the user's master key; it is
// published (temporary file, rename) before the artifact's own rename.
// Reading checks it in constant time before parsing:
//   "baseline artifact is not authenticated by this application"
// (missing, different, or written under another user's key). Without a
// master key: "trusted baseline key unavailable: {require_user_context's text}".
//
// Writing: the bytes go to ".<ref>-<uuid v4>.tmp" (created new, never
// through a link), flushed, renamed over "<ref>.json"; a failed rename
// removes the temporary file. Texts:
//   "failed to create trusted backtest directory: E"
//   "failed to write trusted backtest artifact: E"
//   "failed to publish trusted backtest artifact: E"
// Reading gives nothing when the file is not there, else the parsed
// artifact or the first failing rule's text (validate_artifact_value):
//   "failed to read baseline artifact P: E", "invalid baseline artifact P: E",
//   "baseline artifact must be a JSON object",
//   "baseline artifact is missing baseline metrics",
//   "baseline artifact is missing backtestRef",
//   "baseline artifact backtestRef does not match the requested backtest",
//   "baseline artifact is missing scriptSha256",
//   "baseline artifact belongs to a different script version",
//   "baseline artifact is missing its backtest identity",
//   "invalid baseline artifact identity: E",
//   "baseline artifact belongs to a different provider, timeframe, date range, universe, or initial capital",
//   "baseline artifact is missing generatedAt",
//   "invalid baseline artifact generatedAt: E",
//   "baseline artifact timestamp is in the future"            (more than 300 s ahead)
//   "baseline artifact is older than the allowed N days"
//   "invalid baseline artifact backtest end date: E"
//   "baseline backtest window ends more than N days ago"      (unless skip_window_check)
//   "invalid baseline metrics in artifact: E"                 (artifact_baseline)
// Nothing is cached and nothing is logged here; no lock is taken.
//
// Errors: AppError with those texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/script_runs/runtime_identity.h"
#include "app/secure/secure_storage.h"
#include "common/codec/json_value_codec.h"
#include "zir/accounting/confidence.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

struct AppState;

inline constexpr std::string_view kArtifactNotAuthenticated =
    "baseline artifact is not authenticated by this application";
// The largest allowed age: now minus it stays inside the instants the
// engine holds.
inline constexpr std::uint64_t kMaxEligibilityAgeDays = 36500;

// The key of the artifacts' MACs.
struct TrustedBaselineKey {
  Subkey bytes{};
};
TrustedBaselineKey trusted_baseline_key(const MasterKey& master);
// The signed-in user's; "trusted baseline key unavailable: E" without one.
TrustedBaselineKey trusted_baseline_key(const AppState& state);
// The same without throwing: nothing, and that text in `unavailable`.
std::optional<TrustedBaselineKey> signed_in_baseline_key(const AppState& state, std::string& unavailable);

std::filesystem::path trusted_backtest_root();
std::filesystem::path trusted_backtest_path(std::string_view reference);
std::filesystem::path trusted_backtest_path_in(const std::filesystem::path& dir, std::string_view reference);
// "<ref>.mac" beside the artifact.
std::filesystem::path trusted_baseline_mac_path(const std::filesystem::path& artifact);
// Lower-case hex HMAC-SHA-256 of `bytes`.
std::string trusted_baseline_mac(const TrustedBaselineKey& key, std::string_view bytes);
// Throws kArtifactNotAuthenticated unless `artifact_path`'s MAC file holds
// the MAC of `bytes`.
void verify_trusted_baseline_mac(const TrustedBaselineKey& key, const std::filesystem::path& artifact_path,
                                 std::string_view bytes);

// The bytes of the artifact at `path`, read with its MAC as one step of the
// process's artifact files (never paired with another write's MAC):
// "failed to read baseline artifact P: E", or kArtifactNotAuthenticated.
std::string read_authenticated_artifact(const TrustedBaselineKey& key, const std::filesystem::path& path);

// The artifact's text (the form written; tests and the writers share it).
std::string trusted_artifact_text(std::string_view reference, std::string_view script,
                                  const zir::StrategyBaseline& baseline, const RuntimeIdentity& identity,
                                  zir::UtcDateTime generated_at);
// "2024-03-01T14:30:00+00:00" (a fraction only when there is one).
std::string rfc3339_plus_zero(zir::UtcDateTime time);

// Writes into `dir` (trusted_backtest_root() for the first form) and
// returns the artifact's path.
std::filesystem::path persist_trusted_baseline_artifact(const TrustedBaselineKey& key, std::string_view reference,
                                                        std::string_view script, const zir::StrategyBaseline& baseline,
                                                        const RuntimeIdentity& identity);
std::filesystem::path persist_trusted_baseline_artifact_in(const std::filesystem::path& dir,
                                                           const TrustedBaselineKey& key, std::string_view reference,
                                                           std::string_view script,
                                                           const zir::StrategyBaseline& baseline,
                                                           const RuntimeIdentity& identity, zir::UtcDateTime now);

struct LoadedArtifact {
  codec::JsonValue artifact;
  std::filesystem::path path;
};

struct ArtifactExpectation {
  std::string reference;
  std::string script;
  RuntimeIdentity identity;
  zir::UtcDateTime now{};
  std::uint64_t max_age_days = 30;
  bool skip_window_check = false;
};

std::optional<LoadedArtifact> load_trusted_backtest_artifact_from(const std::filesystem::path& dir,
                                                                  const TrustedBaselineKey& key,
                                                                  const ArtifactExpectation& expected);
// The rules in order; the first failure's text (nothing when all pass).
std::optional<std::string> validate_artifact_value(const codec::JsonValue& artifact,
                                                   const ArtifactExpectation& expected);
zir::StrategyBaseline artifact_baseline(const codec::JsonValue& artifact);

// Lower-case hex SHA-256 of the text's bytes.
std::string script_sha256_hex(std::string_view script);

}  // namespace quenlor::app
