#include "zir/toolserver/robustness/config.h"

#include <cmath>

#include "common/codec/json_value_codec.h"
#include "zir/toolserver/robustness/benchmark.h"

namespace quenlor::codec {

void ValueCodec<zir::robustness::ValidationConfig>::read(Content& c, zir::robustness::ValidationConfig& out,
                                                         const ReadContext& ctx) {
  if (c.kind() != Content::Kind::Object) throw_invalid_type_struct(ctx, c, "ValidationConfig");
  // The keyed settings first, in the order their keys come; then the weights
  // from what the first pass left unread. Each pass reads only its own keys.
  Keys::read_members(c.as_object(), nullptr, out, ctx);
  Weights::read_members(c.as_object(), nullptr, out.weights, ctx);
}

void ValueCodec<zir::robustness::ValidationConfig>::debug(DebugWriter& d,
                                                          const zir::robustness::ValidationConfig& config) {
  d.begin_tuple("ValidationConfig");
  d.begin_list();
  d.item();
  Keys::debug(d, config);
  d.item();
  Weights::debug(d, config.weights);
  d.end_list();
  d.end_tuple();
}

}  // namespace quenlor::codec

namespace zir::robustness {

std::optional<ValidationConfig> read_validation_config(JsonValue value) {
  if (value.is_null()) return std::nullopt;
  return quenlor::codec::read_json_value<ValidationConfig>(std::move(value));
}

JsonValue validation_config_json(const ValidationConfig& config) { return quenlor::codec::to_json_value(config); }

std::optional<std::string> validate_protocol_config(const ValidationConfig& config) {
  if (config.wf_folds > kMaxWalkForwardFolds) {
    return "wf_folds must be at most " + std::to_string(kMaxWalkForwardFolds) + " (got " +
           std::to_string(config.wf_folds) + ")";
  }
  // NaN and the infinities fail like negatives: a NaN compares false with 0.
  const auto bad_cost = [](const std::optional<double>& bps) { return bps && !(std::isfinite(*bps) && *bps >= 0); };
  if (bad_cost(config.commission_bps) || bad_cost(config.slippage_bps)) {
    return std::string("commission_bps and slippage_bps cannot be negative");
  }
  return validate_relative_config(config);
}

}  // namespace zir::robustness
