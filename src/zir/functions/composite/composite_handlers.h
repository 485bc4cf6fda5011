#pragma once
// The composite family's handlers (rows in composite_table.cpp).
#include <span>

#include "zir/value/value.h"

namespace zir {

class CallContext;

Value handle_add_to_composite(CallContext& call, std::span<const Value> arguments);
Value handle_adline(CallContext& call, std::span<const Value> arguments);
Value handle_trin(CallContext& call, std::span<const Value> arguments);
Value handle_adv_issues(CallContext& call, std::span<const Value> arguments);
Value handle_dec_issues(CallContext& call, std::span<const Value> arguments);
Value handle_unc_issues(CallContext& call, std::span<const Value> arguments);
Value handle_adv_volume(CallContext& call, std::span<const Value> arguments);
Value handle_dec_volume(CallContext& call, std::span<const Value> arguments);
Value handle_unc_volume(CallContext& call, std::span<const Value> arguments);

// TRIN per bar: (advancing / declining issues) / (advancing / declining
// volume), 0 where either ratio has no declining side or the volume ratio
// is 0. The advance-decline line: the running sum of advancing minus
// declining issues over the shorter of the two.
std::vector<double> trin_series(std::span<const double> adv_issues, std::span<const double> dec_issues,
                                std::span<const double> adv_volume, std::span<const double> dec_volume);
std::vector<double> adline_series(std::span<const double> adv_issues, std::span<const double> dec_issues);

}  // namespace zir
