#pragma once
// The formula constraint checker of benchmark-relative evaluation. There the
// evaluator, not the script, decides how a strategy trades (capital, costs,
// entry prices, sizing, delays), so that every candidate's score stays
// comparable with the benchmark; validate refuses every script that tries
// to take one of those decisions back. Its text goes back to the model in
// the repair prompt, so it says what to change.
//
// Refused: writes (=, op=, ++, --, also inside expressions) to a protected
// name, Short other than `Short = 0;` (0, 0.0 or false as written),
// SetOption other than a literal value for one of the options the
// evaluator overrides, SetTradeDelays other than four literals,
// SetPositionSize other than a literal percent of equity, calls that reach
// scripting, static variables, other symbols or the backtester, objects of
// any kind, a function parameter named short, and a user function named
// SetOption, SetTradeDelays or SetPositionSize. Reading is always allowed.
// A literal is a number, string or boolean literal, or its negation to any
// depth (5, -5, --5; not 2*3, not x).
//
// Texts (the first violation in statement order wins):
//   "Benchmark-relative evaluation owns execution settings: {} is not
//   allowed; keep signal logic and let the evaluator set capital, costs,
//   prices, and sizing", the filler being a name as written in the script
//   (a function call's name, a protected identifier, a user function's),
//   a protected reserved variable's canonical name (C = 1 gives Close),
//   "SetOption(" + the option as written in its literal + ")", or one of
//   "dynamic SetOption", "custom objects", "object property writes",
//   "Short function parameter";
//   "Benchmark-relative ZIR must parse completely: " + the parser's text
//   ("Parsing Error: ..." or "Parsing Failure: ...") for a script that does
//   not parse.
//
// A pure function of the text: no state, no settings; never throws but
// std::bad_alloc. Near-linear in the script's size.

#include <optional>
#include <string>
#include <string_view>

namespace vesko::evolution::domains::zir_constraints {

// Nothing when `script` may be evaluated benchmark-relative, else the text
// of its first violation.
std::optional<std::string> validate(std::string_view script);

}  // namespace vesko::evolution::domains::zir_constraints
