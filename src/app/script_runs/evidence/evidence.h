#pragma once
// The formula-run side of the trusted baseline: which exact backtest a live
// request's evidence must come from, under which reference it is stored,
// and the writing of that evidence after a backtest.
//
// eligibility_backtest_config: a copy of the request, its "provider" set to
// the first text of "eligibilityProvider", "eligibility_provider",
// "backtestProvider", "backtest_provider"; when it carries the recorded
// "backtest_arguments", checked against them (the first mismatch):
//   parse_bar_size's own text (a recorded timeframe that does not parse)
//   "Live timeframe does not match the recorded backtest"
//   "Eligibility provider does not match the recorded backtest"
//   "Initial capital does not match the recorded backtest"
//   "Explicit live tickers do not match the recorded backtest universe"
//   "Live tickers do not match the recorded backtest universe"
//   "Live universe does not match the recorded backtest"
//   "{setting} does not match the recorded backtest"  (the twelve portfolio settings)
// then laid over with the recorded backtest (saved_report_backtest_config),
// "report_id" and "report_scope" removed.
//
// Writers never fail their caller (the backtest itself succeeded): a
// missing metric, a folder or file that cannot be written is logged
// ("backtest completed but live eligibility evidence could not be
// persisted", backtest_ref, error); success logs "persisted backend-owned
// live eligibility evidence" (backtest_ref, artifact).
//
// Errors: AppError with those texts.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/live/eligibility/trusted_artifact.h"
#include "app/script_runs/runtime_identity.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {

struct EligibilityRef {
  std::string reference;
  RuntimeIdentity identity;
};

codec::JsonValue eligibility_backtest_config(const codec::JsonValue& request);
EligibilityRef eligibility_backtest_ref(std::string_view script, const codec::JsonValue& config,
                                        const std::vector<std::string>& tickers);
std::vector<EligibilityRef> canonical_evidence_publications(std::string_view script,
                                                            const std::vector<codec::JsonValue>& requests,
                                                            const std::vector<std::string>& fallback_tickers,
                                                            const std::set<std::string>& published);

// The key the writers need, or why there is none (nobody signed in, no
// master key): a writer given no key logs its warning with that text.
struct EvidenceKey {
  std::optional<TrustedBaselineKey> key;
  std::string unavailable;
};
EvidenceKey evidence_key(const AppState* state);

void persist_strategy_baseline_artifact(const EvidenceKey& key, std::string_view reference, std::string_view script,
                                        const codec::JsonValue& config, const std::vector<std::string>& tickers,
                                        const codec::JsonValue& metrics, std::string_view start, std::string_view end);
void persist_baseline_artifact_for_identity(const EvidenceKey& key, std::string_view reference,
                                            std::string_view script, const RuntimeIdentity& identity,
                                            const codec::JsonValue& metrics);

// The artifact under `reference` in the trusted folder (persist_in: in `dir`).
void persist_strategy_baseline_artifact(const TrustedBaselineKey& key, std::string_view reference,
                                        std::string_view script, const codec::JsonValue& config,
                                        const std::vector<std::string>& tickers, const codec::JsonValue& metrics,
                                        std::string_view start, std::string_view end);
void persist_baseline_artifact_for_identity(const TrustedBaselineKey& key, std::string_view reference,
                                            std::string_view script, const RuntimeIdentity& identity,
                                            const codec::JsonValue& metrics);
// The artifact's path, or nothing when it could not be written (logged).
std::optional<std::filesystem::path> persist_baseline_artifact_for_identity_in(
    const std::filesystem::path& dir, const TrustedBaselineKey& key, std::string_view reference,
    std::string_view script, const RuntimeIdentity& identity, const codec::JsonValue& metrics);

}  // namespace quenlor::app
