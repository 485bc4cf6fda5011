/*
 * Decides whether a Live start may rely on a stored backtest baseline. The reference is recomputed
 * from the script, configuration and tickers and compared with the configured one; then the
 * configured artifact path must resolve to the very file that reference names. Only after that is
 * the file authenticated, parsed and checked against the same expectations. The outer step then
 * holds the proven baseline to the eligibility rules and puts one common prefix on failures of
 * either stage.
 */
#include "app/live/eligibility/provenance.h"

#include <array>
#include <chrono>
#include <filesystem>

#include "app/live/eligibility/eligibility_rules.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/shell/app_error.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

constexpr std::array<std::string_view, 4> kArtifactPathKeys = {"confidenceBaselinePath", "confidence_baseline_path",
                                                                "strategyBaselinePath", "strategy_baseline_path"};

// The alias is read only when the first key is absent. A value that is not a string gives an empty
// reference, which the caller refuses just like a blank one.
std::string reference_of(const JsonValue& cfg) {
  const JsonValue* ref = json_member(cfg, "backtestRef");
  if (ref == nullptr) ref = json_member(cfg, "backtest_ref");
  if (ref == nullptr || !ref->is_string()) return {};
  return std::string(codec::trim_unicode_white_space(ref->get_ref<const std::string&>()));
}

// Compares whole path components, so "/a/bc" is not inside "/a/b", as a plain string prefix would
// claim. It looks at the text alone, so both paths must already be canonical; a path equal to the
// folder counts as inside.
bool inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

zir::StrategyBaseline validate_live_baseline_provenance(const TrustedBaselineKeySource& key, const JsonValue& cfg,
                                                        std::string_view script,
                                                        const std::vector<std::string>& tickers) {
  const JsonValue config = eligibility_backtest_config(cfg);
  const EligibilityRef expected = eligibility_backtest_ref(script, config, tickers);
  const std::string reference = reference_of(config);
  if (reference.empty()) throw AppError("Live requires a non-empty backtestRef");
  if (reference != expected.reference) {
    throw AppError(
        "backtestRef does not match this exact script, provider, timeframe, date range, universe, and initial "
        "capital");
  }
  std::string artifact_path;
  for (const std::string_view k : kArtifactPathKeys) {
    const JsonValue* v = json_member(config, k);
    // A value that is not a string is passed over and the next key tried, unlike the reference
    // above. The first string wins, and only the last key without one raises the error.
    if (v != nullptr && v->is_string()) {
      artifact_path = v->get<std::string>();
      break;
    }
    if (k == kArtifactPathKeys.back()) {
      throw AppError("Live requires a backend-owned baseline artifact; inline metrics are not authoritative");
    }
  }
  std::error_code ec;
  // The error code overload lets each failure carry its own text. Canonical form needs an existing
  // file and follows links, so the containment test below sees the real location.
  const std::filesystem::path canonical = std::filesystem::canonical(artifact_path, ec);
  if (ec) throw AppError("failed to resolve baseline artifact " + artifact_path + ": " + ec.message());
  const std::filesystem::path root = trusted_backtest_root();
  const std::filesystem::path canonical_root = std::filesystem::canonical(root, ec);
  if (ec) throw AppError("trusted backtest artifact directory does not exist: " + root.string());
  if (!inside(canonical, canonical_root)) {
    throw AppError("baseline artifact must be under the backend-owned directory " + canonical_root.string());
  }
  const std::filesystem::path expected_path = std::filesystem::canonical(trusted_backtest_path(reference), ec);
  if (ec) throw AppError("failed to resolve expected baseline artifact for " + reference + ": " + ec.message());
  // Being in the folder is not enough: another backtest's artifact lies there too. Equality ties
  // the path to this one reference.
  if (canonical != expected_path) throw AppError("baseline artifact path does not match backtestRef");
  // The key is fetched only now, so a bad reference or path is reported without it. The MAC file
  // is looked up beside the resolved file, not beside a link to it.
  const std::string text = read_authenticated_artifact(key(), canonical);
  JsonValue artifact;
  try {
    artifact = JsonValue::parse(text);
  } catch (const std::exception& e) {
    throw AppError("invalid baseline artifact " + canonical.string() + ": " + e.what());
  }
  // The expectation is built from the recomputed identity and the script in hand, never from the
  // artifact, so the file cannot vouch for itself.
  ArtifactExpectation expectation;
  expectation.reference = reference;
  expectation.script = std::string(script);
  expectation.identity = expected.identity;
  expectation.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  expectation.max_age_days = eligibility_max_age_days(config);
  if (auto failure = validate_artifact_value(artifact, expectation)) throw AppError(*failure);
  return artifact_baseline(artifact);
}

zir::StrategyBaseline prove_live_eligibility(const TrustedBaselineKeySource& key, const JsonValue& cfg,
                                             std::string_view script, const std::vector<std::string>& tickers) {
  zir::StrategyBaseline baseline;
  try {
    baseline = validate_live_baseline_provenance(key, cfg, script, tickers);
  } catch (const std::exception& e) {
    throw AppError(std::string("strategy is not live-eligible: ") + e.what());
  }
  // The rules read their limits from the session's configuration as passed in, whereas the age
  // limit came from the derived backtest configuration.
  const LiveEligibility verdict = check_live_eligibility(cfg, baseline);
  if (!verdict.eligible) {
    std::string joined;
    // The separator goes before each reason but the first, giving "a; b" with no trailing mark.
    for (const auto& reason : verdict.reasons) joined += (joined.empty() ? "" : "; ") + reason;
    throw AppError("strategy is not live-eligible: " + joined);
  }
  return baseline;
}

}  // namespace quenlor::app
