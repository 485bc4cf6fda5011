/*
 * Declares the entry points behind the script functions that read other symbols' bars or keep
 * values under a name. Each takes the call context and a read-only view of the arguments and
 * returns one Value, so a single table can hold them all under one handler type, and state that
 * must outlast a call has to live behind the context.
 */
#pragma once
// The foreign family's handlers (rows in foreign_table.cpp).
#include <span>

#include "zir/value/value.h"

namespace zir {

class CallContext;

Value handle_foreign(CallContext& call, std::span<const Value> arguments);
Value handle_set_foreign(CallContext& call, std::span<const Value> arguments);
Value handle_restore_price_arrays(CallContext& call, std::span<const Value> arguments);
Value handle_plot_foreign(CallContext& call, std::span<const Value> arguments);
Value handle_rel_strength(CallContext& call, std::span<const Value> arguments);
Value handle_get_base_index(CallContext& call, std::span<const Value> arguments);

Value handle_var_get(CallContext& call, std::span<const Value> arguments);
Value handle_var_set(CallContext& call, std::span<const Value> arguments);
Value handle_var_get_text(CallContext& call, std::span<const Value> arguments);
Value handle_static_var_set(CallContext& call, std::span<const Value> arguments);
Value handle_static_var_get(CallContext& call, std::span<const Value> arguments);
Value handle_static_var_get_text(CallContext& call, std::span<const Value> arguments);
Value handle_static_var_remove(CallContext& call, std::span<const Value> arguments);

}  // namespace zir
