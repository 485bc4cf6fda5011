/*
 * Prepares a script once for runs that work item by item, and builds each item its own
 * interpreter. The script is parsed, bound and searched for foreign symbols, and its statements
 * can then be thinned for one action. Separately, the caller's settings are captured in a template
 * from which any number of interpreters can be made.
 */
#include "zir/runs/run_items_support.h"

#include <utility>

#include "common/log/log.h"
#include "zir/analysis/foreign_symbols.h"
#include "zir/analysis/tree_queries.h"
#include "zir/interpreter/binder.h"
#include "zir/parser/parser.h"

namespace zir {

Outcome<PreparedScript> prepare_script(const ZirInterpreter& interpreter, std::string_view source) {
  ParseResult parsed;
  {
    quenlor::log::Span span("parser", {});
    parsed = parse_statements(source);
  }
  if (!parsed) return Outcome<PreparedScript>::failure(to_parser_error(*parsed.failure, source));
  bind_script(parsed.statements, interpreter.functions());
  PreparedScript prepared;
  {
    quenlor::log::Span span("preprocessing", {{"stage", "extract_foreign_symbols"}});
    prepared.foreign_symbols = extract_foreign_symbols(parsed.statements);
  }
  // Moved only after extract_foreign_symbols has read the statements.
  prepared.statements = std::move(parsed.statements);
  return Outcome<PreparedScript>::success(std::move(prepared));
}

StatementList keep_for_action(StatementList statements, PredefinedConst action) {
  quenlor::log::Span span("preprocessing", {{"stage", "filter_statements"}});
  StatementList kept;
  // Kept statements are moved out of the by-value list in their original order.
  for (Statement& statement : statements) {
    if (is_chart_statement(statement)) continue;
    if (const Statement::If* block = statement.as<Statement::If>();
        block != nullptr && !is_action_x_check(block->condition, action)) {
      continue;
    }
    kept.push_back(std::move(statement));
  }
  return kept;
}

ItemTemplate ItemTemplate::of(const ZirInterpreter& caller, std::string_view source) {
  const ZirContext& context = caller.context();
  ItemTemplate item;
  item.provider = context.data().data_provider();
  item.device = context.device();
  // Only the address is stored, so the caller's function registry must outlive the template and
  // the interpreters made from it.
  item.functions = &caller.functions();
  item.source = std::string(source);
  item.options = context.options_snapshot();
  item.limits = context.limits();
  auto [callback, state] = context.data().progress_snapshot();
  item.progress_callback = std::move(callback);
  item.progress_state = std::move(state);
  return item;
}

std::unique_ptr<ZirInterpreter> make_item_interpreter(const ItemTemplate& item, bool report_progress) {
  ZirContext context(item.provider, item.device);
  if (report_progress) context.data().restore_progress_snapshot(item.progress_callback, item.progress_state);
  // Everything is set on the context before it is moved into the interpreter, since the local one
  // must not be used afterwards. The options are copied from the const template, so items do not
  // see each other's changes.
  context.restore_options_snapshot(item.options);
  context.set_limits(item.limits);
  context.data().set_lazy_foreign_fetch(false);
  auto interpreter = std::make_unique<ZirInterpreter>(std::move(context), InterpreterServices{item.functions});
  interpreter->set_source(item.source);
  return interpreter;
}

}  // namespace zir
