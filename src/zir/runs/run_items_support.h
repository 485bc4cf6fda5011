#pragma once
// What the item-by-item run modes (scans, explorations, optimisation, the
// sizing probe) share: the script parsed and bound once per run, its
// top-level statements filtered for the run's action, and a fresh
// interpreter per item over the caller's data provider, device, options and
// (optionally) progress.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/parser/name_tables.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

struct PreparedScript {
  StatementList statements;
  std::vector<std::string> foreign_symbols;  // read through Foreign and the like
};

// Parses and binds `source` (the "parser" span); a parse failure is the
// located "Failed to parse script: {parse error}". Never throws but
// std::bad_alloc.
Outcome<PreparedScript> prepare_script(const ZirInterpreter& interpreter, std::string_view source);

// The top-level statements a scan or an exploration runs: drawing-only
// statements dropped, and every `if` dropped (with its else-branch) unless
// its condition is `Status("action") == action`, which stays whole. Nested
// statements are not examined.
StatementList keep_for_action(StatementList statements, PredefinedConst action);

// Everything an item's interpreter is built from, taken from the caller's
// interpreter once per run.
struct ItemTemplate {
  std::shared_ptr<DataProvider> provider;
  Device device = Device::Cpu;
  const FunctionRegistry* functions = nullptr;
  std::string source;
  OptionMap options;
  // The caller's limits hold for the items as they would for the caller.
  EvaluationLimits limits;
  SharedProgressCallback progress_callback;
  std::optional<FetchProgressState> progress_state;

  // From the caller's interpreter (its options as they are now).
  static ItemTemplate of(const ZirInterpreter& caller, std::string_view source);
};

// A fresh interpreter for one item: a new context over the template's
// provider and device with a copy of its options and limits, its progress when
// `report_progress`, the source set, and no lazy fetching of foreign symbols
// (an item's evaluation may run on a TBB worker, which must not wait on a
// read; the symbols the analysis finds are read up front).
std::unique_ptr<ZirInterpreter> make_item_interpreter(const ItemTemplate& item, bool report_progress);

}  // namespace zir
