// libFuzzer target for what the Live gates read from files other processes
// can write: a trusted baseline artifact's text through the validation
// rules and the baseline reader, and a metrics dashboard through the
// baseline derivation. Any input ends in a verdict or an error text, never a
// crash or a sanitizer report; an artifact that passes yields a baseline.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "app/live/eligibility/eligibility_rules.h"
#include "app/live/eligibility/trusted_artifact.h"

namespace {

using quenlor::codec::JsonValue;

const quenlor::app::ArtifactExpectation& expectation() {
  static const quenlor::app::ArtifactExpectation e = [] {
    quenlor::app::ArtifactExpectation out;
    out.reference = "rt-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    out.script = "Buy = C > O;";
    out.identity = quenlor::app::runtime_identity("vesko", "1d", "2024-01-01", "2024-12-31", 100000, {"AAPL"});
    out.now = zir::make_utc(2025, 1, 10);
    out.max_age_days = 30;
    return out;
  }();
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonValue value;
  try {
    value = JsonValue::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    if (!quenlor::app::validate_artifact_value(value, expectation())) (void)quenlor::app::artifact_baseline(value);
  } catch (const std::exception&) {
  }
  try {
    const auto baseline = quenlor::app::baseline_from_dashboard_metrics(value, "w");
    (void)quenlor::app::check_live_eligibility(value, baseline);
  } catch (const std::exception&) {
  }
  try {
    (void)quenlor::app::eligibility_max_age_days(value);
  } catch (const std::exception&) {
  }
  return 0;
}
