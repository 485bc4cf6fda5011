/*
 * Takes a script from text to outcome, moving one context along: from the caller into the
 * interpreter and back out into the outcome on every return. A parse failure or a loader's
 * exception sets its stage and returns early, while a statement's error falls through to the
 * common exit, so the state it left is kept.
 */
#include "zir/interpreter/run_script.h"

#include <exception>
#include <new>
#include <utility>

#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/parser.h"

namespace zir {
namespace {

// The error with the script's file name in its location, when it has one
// and the error is placed in the text.
ZirError located_in_file(ZirError error, const std::optional<std::string>& file) {
  const ErrorAnnotation* annotation = error.annotation();
  // Without a file name or a place in the text there is nothing to add, and a file already named
  // in the error is kept.
  if (!file || annotation == nullptr || annotation->location.file) return error;
  ErrorAnnotation placed = *annotation;
  placed.location.file = *file;
  return ZirError::annotated(error.kind(), std::move(placed), error.wrapped_error());
}

}  // namespace

ScriptOutcome run_script(ScriptSource script, ZirContext context, const DataLoader& load_data,
                         InterpreterServices services) {
  ScriptOutcome outcome;
  ParseResult parsed = parse_statements(script.text);
  if (!parsed) {
    outcome.stage = ScriptOutcome::Stage::Parse;
    outcome.error = to_parser_error(*parsed.failure, script.text, "Failed to parse script: ", script.file_name);
    outcome.context = std::move(context);
    return outcome;
  }

  ZirInterpreter interpreter(std::move(context), services);
  bind_script(parsed.statements, interpreter.functions());

  if (load_data) {
    try {
      load_data(interpreter.context());
    } catch (const std::bad_alloc&) {
      // Caught first because it derives from std::exception and would otherwise be reported as a
      // data failure.
      throw;
    } catch (const std::exception& error) {
      outcome.stage = ScriptOutcome::Stage::Data;
      outcome.data_error = error.what();
      outcome.context = std::move(interpreter.context());
      return outcome;
    }
  }

  interpreter.set_source(script.text);
  interpreter.allocate_run_id();
  if (std::optional<ZirError> error = interpreter.run_statements(parsed.statements)) {
    outcome.stage = ScriptOutcome::Stage::Run;
    outcome.error = located_in_file(std::move(*error), script.file_name);
  }
  // Moved out last; the interpreter must not run anything afterwards.
  outcome.context = std::move(interpreter.context());
  return outcome;
}

}  // namespace zir
