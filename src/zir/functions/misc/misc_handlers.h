#pragma once
// The handlers of the misc family: the FIR and IIR filters over a bar array,
// Nz, the current ticker's Name and FullName (the display name from the
// local symbol index), the run's Status, and the fundamental-data queries
// GetFnData and GetFnDataForeign.
//
// Errors: handlers throw InterpreterError. Argument faults are its
// InvalidFunctionArguments variant naming the registry key, so the call
// protocol's retries apply; array reads that fail throw ArrayError; a
// provider's error passes through unchanged. Only FullName keeps state (the
// process-wide cache of full_name_index.h); no handler changes the run.
#include <span>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::misc_fns {

Value handle_status(CallContext& call, std::span<const Value> arguments);
Value handle_name(CallContext& call, std::span<const Value> arguments);
Value handle_full_name(CallContext& call, std::span<const Value> arguments);
Value handle_get_fn_data(CallContext& call, std::span<const Value> arguments);
Value handle_get_fn_data_foreign(CallContext& call, std::span<const Value> arguments);
Value handle_nz(CallContext& call, std::span<const Value> arguments);
Value handle_fir(CallContext& call, std::span<const Value> arguments);
Value handle_iir(CallContext& call, std::span<const Value> arguments);

}  // namespace zir::misc_fns
