#pragma once
// The function library: every built-in family assembled in registry order
// into the function catalogue, the process-wide registry built from it
// (FUNCTION_REGISTRY), its installation into the evaluator's services, and
// the catalogue's JSON form (for `zir builtins` and the tool server).
//
// This library sits above the interpreter and every family; the analyses,
// the doctor and the tools read the catalogue through it. Families are
// listed in function_library.cpp in their fixed order; a new family is added
// there (and in src/zir/functions/CMakeLists.txt).
//
// Everything here is built once per process on first use (function-local
// statics, so concurrent first callers wait for the one build) and never
// changes afterwards.
//
// Errors: nothing here fails (except std::bad_alloc).
#include <string>
#include <string_view>
#include <vector>

#include "zir/functions/catalogue.h"
#include "zir/functions/function_registry.h"
#include "zir/functions/indicators/indicator_forms.h"

namespace zir {

// Every family in registry order: array, chart, composite, datetime, econ,
// exploration, indicators (momentum inside), math, misc, params, patterns,
// foreign, statistics, string, time frames, trading.
const FunctionCatalogue& builtin_catalogue();

// FUNCTION_REGISTRY: every catalogue row that has a handler.
const FunctionRegistry& function_registry();

// Makes function_registry() the registry of every evaluator that is given
// none, and the composite store's clean-up the clean-up of run ids. Call
// once at program start, before any evaluator runs; calling it again
// changes nothing.
void install_function_library();

// The indicator forms of the catalogue, each once, in catalogue order; and
// the form of a name as `zir ta` takes it (exact, lower case), or null.
const std::vector<const IndicatorForm*>& indicator_forms();
const IndicatorForm* find_indicator_form(std::string_view name);

// The catalogue as JSON: an array of rows in registry order (a name that
// two families declare appears once, as the row in force), each
// {"name", "family", "available", "arguments", "look_back", "look_ahead",
// "result": {"shape", "range"}, "effects": [...], "indicator"}. "arguments"
// is null while a row does not describe them, else {"min", "max" (null for
// any number), "kinds": [[...], ...]}; "indicator" is null or {"name",
// "parameters": [{"name", "kind", "default"}], "outputs": [...]} with a
// null default for a required parameter.
std::string catalogue_json();
// One row in the same form; empty when the name is no built-in.
std::string catalogue_entry_json(std::string_view name);

}  // namespace zir
