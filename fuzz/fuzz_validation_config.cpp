// libFuzzer target for the robustness settings read from a tool's arguments:
// any text must end in a ValidationConfig or a CodecError, never a crash or a
// sanitizer report. A configuration that reads must pass or fail the settings
// checks cleanly, and its written form must read back to the same settings.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "zir/toolserver/robustness/config.h"

namespace {

using namespace zir::robustness;

bool all_finite(const ValidationConfig& c) {
  const RobustScoreWeights& w = c.weights;
  for (double x : {c.holdout_fraction, w.w_cv, w.w_wf, w.w_regime, w.w_return, w.p_dd, w.p_trades, w.p_cost,
                   w.p_deflate, w.p_folds, c.commission_bps.value_or(0), c.slippage_bps.value_or(0)}) {
    if (!std::isfinite(x)) return false;
  }
  if (c.trial_sharpes_per_observation) {
    for (double x : *c.trial_sharpes_per_observation) {
      if (!std::isfinite(x)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ValidationConfig config;
  try {
    config = quenlor::codec::read_json_text<ValidationConfig>(text);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  (void)validate_protocol_config(config);
  if (all_finite(config)) {
    const std::string written = quenlor::codec::to_json_text(config);
    if (!(quenlor::codec::read_json_text<ValidationConfig>(written) == config)) std::abort();
    if (!(read_validation_config(validation_config_json(config)) == config)) std::abort();
  }
  return 0;
}
