#pragma once
// zir_backtest: the portfolio backtester.
//
//   signal_records.h    TradeSignal and the signal, position and mode enumerations
//   raw_signals.h       reading a ticker's raw signal arrays bar by bar
//   ticker_signals.h    TickerSignals: a ticker's signal set, built by the
//                       signal state machine (signal_state_machine.cpp)
//   stop_rules.h        stop levels, directions and fills by exit rule
//   trade.h             Trade and Signal, the records scripts see
//   book.h              the trades of a run and which are open
//   backtest_settings.h the run settings from the script's options
//   commission.h        commission models by CommissionMode
//   margin.h            collateral of positions
//   sizing.h            units of a fill by position-size method
//   backtester.h        Backtester: the run's model, set-up, pre-processing
//                       (preprocess.cpp), the per-bar run, money rules,
//                       finalisation and stored series (see its header)
//   opportunity_capture.h  legs of the closes and how much the trades caught
//   corporate_actions.h applied corporate actions and their report form
//   statistics_table.h  Stats tables (display order, exported form) and
//                       opportunity Capture records; the statistics
//                       themselves are computed in statistics.cpp
//   script_objects.h    what scripts reach: the Backtester's members, trade,
//                       signal and statistics objects, custom metrics, and
//                       the factory of `new Backtester()`
//   zir/records/opportunity_levels.h the levels of opportunity capture
//
// Where new work goes: a rule the settings choose (a commission scheme, a
// fill rule) is its own piece beside the others and is picked where the
// Backtester builds its rules; per-bar processing reads and writes the
// model's groups (book, account, series) through the Backtester.
//
// Errors: throw InterpreterError (Runtime for this library's own texts,
// TypeError where the texts say so, TensorError for array reads); every text
// is given at its declaration. A Book that names a trade it does not hold is
// an internal fault (std::logic_error).
#include "zir/backtest/backtest_settings.h"
#include "zir/backtest/backtester.h"
#include "zir/backtest/book.h"
#include "zir/backtest/commission.h"
#include "zir/backtest/corporate_actions.h"
#include "zir/backtest/margin.h"
#include "zir/backtest/opportunity_capture.h"
#include "zir/backtest/raw_signals.h"
#include "zir/backtest/script_objects.h"
#include "zir/backtest/signal_records.h"
#include "zir/backtest/sizing.h"
#include "zir/backtest/statistics_table.h"
#include "zir/backtest/stop_rules.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/backtest/trade.h"
#include "zir/records/opportunity_levels.h"
