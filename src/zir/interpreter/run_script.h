#pragma once
// run_script: the one way to run a script. Every caller (the zir tool, the
// run modes, the tool server) hands over the script text with its file name
// and a context, and gets back an outcome: the context as the run left it
// (variables, plots, options, signals) or the located error.
//
// The steps, in this order:
//   1. parse the text (a parse error ends the run before any data is loaded);
//   2. bind the calls to the evaluator's registry (binder.h);
//   3. load the bars (the caller's DataLoader, if any);
//   4. take a run id and run every statement, stopping at the first error.
// Every located error carries the script's file name when one is given.
//
// Where a new run mode goes: src/zir/runs/, built on run_script (and on the
// outcome's context); its results' JSON beside it, the way outcome_json.h
// does it for a plain run.
//
// Errors are values: run_script returns them in the outcome and throws only
// std::bad_alloc where even the error cannot be built.
#include <functional>
#include <optional>
#include <string>

#include "zir/context/zir_context.h"
#include "zir/error/zir_error.h"
#include "zir/interpreter/interpreter_services.h"

namespace zir {

struct ScriptSource {
  std::string text;
  std::optional<std::string> file_name;  // shown in every located error
};

// Puts the bars of the run into the context. Its failure (any exception)
// ends the run at the data stage with the exception's text.
using DataLoader = std::function<void(ZirContext& context)>;

struct ScriptOutcome {
  enum class Stage : std::uint8_t {
    Done,   // every statement ran
    Parse,  // the text does not parse: `error`
    Data,   // the bars could not be loaded: `data_error`
    Run,    // a statement failed: `error`
  };

  Stage stage = Stage::Done;
  std::optional<ZirError> error;  // Parse and Run: the located error
  std::string data_error;         // Data: the loader's message
  // The run's state: after every statement, or as the failure left it.
  ZirContext context;

  bool ok() const noexcept { return stage == Stage::Done; }
};

ScriptOutcome run_script(ScriptSource script, ZirContext context, const DataLoader& load_data = {},
                         InterpreterServices services = {});

}  // namespace zir
