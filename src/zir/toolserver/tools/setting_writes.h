#pragma once
// Which execution setting a statement writes, and whether code writes a
// setting that a generated settings block overrides: the two questions the
// backtest settings block (backtest_settings.h) asks of script code without
// running it.
//
// A setting key is the ASCII lower-case name of a setting ("initialequity",
// "settradedelays", "setpositionsize", "positionscore", ...) or "*" for a
// SetOption whose option name is not a string literal, known only when the
// script runs. Function names match in any letter case.
//
//   SetOption("InitialEquity", 1)  -> "initialequity"
//   SetOption(name, 1), SetOption() -> "*"
//   SetTradeDelays(...)            -> "settradedelays"
//   SetPositionSize(...), PositionSize = ... -> "setpositionsize"
//   PositionScore = ...            -> "positionscore"
//
// The conflict test looks everywhere inside the code it is given (branches
// never taken, loop bodies, function bodies, call arguments), but not into
// functions defined elsewhere. Pure functions; nothing here fails.
#include <optional>
#include <set>
#include <string>

#include "zir/parser/syntax_tree.h"

namespace zir::toolserver {

using SettingKeys = std::set<std::string>;

std::optional<std::string> setting_key(const Statement& statement);

// True when the statement, or anything in it, writes "*" or a key of `overridden`.
bool conflicting_writes(const Statement& statement, const SettingKeys& overridden);
bool expression_conflicts(const Expression& expression, const SettingKeys& overridden);

}  // namespace zir::toolserver
