#pragma once
// zir_analysis: static analyses that the run modes apply before and after a
// run, without running the script:
//   warmup.h          history needed ahead of the first bar (indicator periods)
//   static_options.h  look-back days and daily loss limit fixed by SetOption
//   warmup_mask.h     clearing signals on warm-up bars
//   foreign_symbols.h other symbols a script reads
//   tree_queries.h    small syntax-tree questions of the evaluator and run modes
//   session_flat.h    session-end exits and signal trimming (signal_records.h)
//
// What the analyses know of built-in functions (look-back periods) comes from
// the function catalogue (zir/functions/library/function_library.h): a new
// built-in declares its facts in its family's row, never here.
//
// Errors: the analyses are total functions of the tree and do not fail; the
// forms that take script text treat a script that does not parse as one
// that sets nothing. The one exception is mask_warmup_signals, which throws
// InterpreterError for missing or malformed result arrays.
#include "zir/analysis/constant_table.h"
#include "zir/analysis/foreign_symbols.h"
#include "zir/analysis/session_flat.h"
#include "zir/analysis/signal_records.h"
#include "zir/analysis/static_options.h"
#include "zir/analysis/tree_queries.h"
#include "zir/analysis/warmup.h"
#include "zir/analysis/warmup_mask.h"
