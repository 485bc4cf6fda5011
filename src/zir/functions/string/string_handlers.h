#pragma once
// The handlers of the string family: scalar text functions that keep no
// state and touch nothing of the run. Counts and positions are in
// characters, except StrLen and StrFind, which count bytes of the UTF-8
// form.
//
// Errors: argument faults throw InterpreterError::invalid_args with the
// registry key ("STRFORMAT" also for Printf); NumToStr throws the TypeError
// "Unsupported array dtype" for an array it cannot read; a width or
// precision above 65535 is a Runtime error (so that no retry turns it into a
// different text); StrReplace and StrFormat refuse a result longer than the
// run's text limit (a Runtime error, before the text is built). Nothing else
// fails: positions out of range give empty or clipped text, bad numbers read
// as 0.
#include <cstdint>
#include <span>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::string_fns {

Value handle_strlen(CallContext& call, std::span<const Value> arguments);
Value handle_strleft(CallContext& call, std::span<const Value> arguments);
Value handle_strright(CallContext& call, std::span<const Value> arguments);
Value handle_strmid(CallContext& call, std::span<const Value> arguments);
Value handle_strfind(CallContext& call, std::span<const Value> arguments);
Value handle_strreplace(CallContext& call, std::span<const Value> arguments);
Value handle_strextract(CallContext& call, std::span<const Value> arguments);
Value handle_strcount(CallContext& call, std::span<const Value> arguments);
Value handle_strmatch(CallContext& call, std::span<const Value> arguments);
Value handle_strtoupper(CallContext& call, std::span<const Value> arguments);
Value handle_strtolower(CallContext& call, std::span<const Value> arguments);
Value handle_strtrim(CallContext& call, std::span<const Value> arguments);
Value handle_strformat(CallContext& call, std::span<const Value> arguments);
Value handle_printf(CallContext& call, std::span<const Value> arguments);
Value handle_strtonum(CallContext& call, std::span<const Value> arguments);
Value handle_numtostr(CallContext& call, std::span<const Value> arguments);
Value handle_strsort(CallContext& call, std::span<const Value> arguments);
Value handle_asc(CallContext& call, std::span<const Value> arguments);
Value handle_chr(CallContext& call, std::span<const Value> arguments);

// StrToNum's reading of a text: an Integer for a decimal integer that fits
// in 64 bits, else a Double for a decimal number or inf, infinity, nan (any
// case), else the Double 0.
Value text_to_number(std::string_view text);

}  // namespace zir::string_fns
