/*
 * Declares the time-frame built-ins, which share one signature: the call's context and its
 * arguments in, a Value out, errors thrown. Set, restore and mode return 0; the others return
 * arrays.
 */
#pragma once
// The time-frame family's handlers (rows in time_frames_table.cpp).
#include <span>

#include "zir/value/value.h"

namespace zir {

class CallContext;

Value handle_timeframe_set(CallContext& call, std::span<const Value> arguments);
Value handle_timeframe_restore(CallContext& call, std::span<const Value> arguments);
Value handle_timeframe_get_price(CallContext& call, std::span<const Value> arguments);
Value handle_timeframe_compress(CallContext& call, std::span<const Value> arguments);
Value handle_timeframe_expand(CallContext& call, std::span<const Value> arguments);
Value handle_timeframe_mode(CallContext& call, std::span<const Value> arguments);

}  // namespace zir
