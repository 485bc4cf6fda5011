#pragma once
// The paper venue library (zir_paper): the simulated exchange of paper-live
// runs, which fills paper orders from trade prints, execution bars and
// auction prints under a versioned fill policy, and answers whether a run
// may move on without a trade tape.
//
//   paper_records.h   the venue's records and their JSON forms, the checkpoint
//   paper_events.h    prints as the venue sees them, execution bars, fills
//   paper_venue.h     PaperLiveVenue: order book, fills, auctions, ranges
//   paper_queue.h     queueing a run's order, the result hash, the evidence
//                     a run's handler hands out
//   paper_evidence.h  questions about a frozen copy of the venue
//
// Who calls it: the live execution handler owns one venue per paper-live
// run, queues orders into it, feeds it execution bars, settles auction
// windows and keeps its checkpoint in the run's records; in replay runs the
// session supervisor feeds it the tape's prints.
//
// Errors: every failure is an InterpreterError of the Runtime kind carrying
// one of these texts (ids, ordinals and reasons appended as shown):
//   "paper order not found: ID"
//   "paper order already exists: ID"                  queueing onto a taken id
//   "paper order is already terminal: ID"             a fill or a bracket of an ended order
//   "paper order is already in a bracket group: ID"
//   "paper order cannot be its own bracket child: ID"
//   "bracket child must be awaiting market data: ID"
//   "bracket group needs at least one child: ID"
//   "normalized trade event price must be finite and positive"
//   "normalized trade event size must be finite and positive when present"
//   "trade event ordinal N is not strictly greater than last ordinal M"
//   "paper execution bar must contain valid, ordered OHLC prices"
//   "bar event ordinal N is not strictly greater than last ordinal M"
//   "paper fill qty must be positive for order ID"
//   "paper fill price must be finite and positive for order ID"
//   "paper order range can affect execution and requires Time & Sales"
//   "paper fill policy numbers must be finite"
//   "paper venue checkpoint holds a number that is not finite"
//   "paper order request holds a number that is not finite"
//   "paper order anchor must be finite and positive"
//   "paper venue sequence exhausted"
// plus OrderRequest::validate_for_broker's texts for queued and amended
// requests. JSON readers throw quenlor::codec::CodecError.
//
// Threads: a venue has no locks; its owner calls it from one task.
// Checkpoints, evidence and copies are plain values any thread may use.
#include "zir/paper/paper_evidence.h"
#include "zir/paper/paper_events.h"
#include "zir/paper/paper_queue.h"
#include "zir/paper/paper_records.h"
#include "zir/paper/paper_venue.h"
