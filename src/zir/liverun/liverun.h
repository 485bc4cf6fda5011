#pragma once
// zir_liverun: a formula script run bar by bar on live or replayed data.
//
//   live_runner.h      LiveRunner (on_slice: merge, evaluate the whole
//                      history, one action per instrument), LiveFrontier,
//                      LiveTickerUpdate
//   live_signals.h     LiveSignals, TradeSpec, derive_live_action,
//                      apply_action_to_position, the portfolio limits
//   history_columns.h  a history's columns kept in step and appended to
//   live_setup.h       initialize_live_runner: the broker's positions seeded
//   paper_replay.h     PaperReplaySession (the slice path of a paper run:
//                      runner, venue, accounting, ledger, risk gate) and
//                      run_paper_replay (feed, synchroniser, session)
//
// Who calls it: the live execution handler owns a runner per run and hands
// it every slice its synchroniser delivers; it reads the frontier and calls
// derive_live_action again when it plans orders. `zir live paper` and the
// tests drive run_paper_replay.
//
// Errors: InterpreterError. The runner never fails a step on an evaluation
// (it logs "live portfolio eval failed: ..." and holds every instrument);
// live_signals.h fails on nothing; initialize_live_runner passes the
// broker's error on; the paper replay passes on the venue's, the commission
// model's and the data provider's and adds "no bars for TICKER in the
// window".
//
// Threads: a runner and a session belong to one thread, which blocks while
// the signal evaluation runs on the shared worker pool (never call them from
// one of its workers).
#include "zir/liverun/history_columns.h"
#include "zir/liverun/live_runner.h"
#include "zir/liverun/live_setup.h"
#include "zir/liverun/live_signals.h"
#include "zir/liverun/paper_replay.h"
