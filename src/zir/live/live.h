#pragma once
// zir_live: the building blocks of live trading that broker clients, the
// live runner and the replay supervisor share. No evaluator here.
//
//   clock.h                      MonotonicClock (steady or ManualClock: every wait for a
//                                deadline goes through one), LiveClock (provider time)
//   session_edge_clock.h         validate_auction_schedule, SessionEdgeClock::due_edges,
//                                SessionEdgeEvent
//   slice_records.h              TimeSlice, LiveSliceMetadata, BarQualityMetadata,
//                                DataQualityState (session vocabulary: instruments'
//                                session_types.h)
//   live_feed.h                  one feed: LiveFeedProducer (worker's end: send, set_ready,
//                                set_failed; destroying it = sender gone) and LiveSynchronizer
//                                (consumer's end, a Synchronizer), LiveFeedStatus,
//                                wait_all_ready
//   coalescing_synchronizer.h    CoalescingSynchronizer: several feeds as one stream,
//                                released per timestamp when complete or after a window
//   scripted_feed.h              ScriptedFeed: a real feed thread playing a script
//   channel.h                    make_channel: an unbounded queue (the working-bar listener)
//   bar_consolidator.h           BarConsolidator: ticks and sub-bars into bars of a size
//   session_daily_accumulator.h  SessionDailyAccumulator: a session's daily bar from minutes
//   execution_lease_records.h    execution market-data lease records
//   execution_market_data.h      ExecutionMarketDataManager and lock_execution_market_data
//
// How a broker client uses them (the TWS and Futu feeds):
//   1. auto [producer, synchronizer] = make_live_feed(/*with_status=*/true);
//      hand the synchronizer to the run (LiveSubscription), keep the producer
//      in the feed's worker thread;
//   2. the worker folds its input with one BarConsolidator per ticker
//      (update_tick, update_sub_bar, scan with LiveClock::now()) and sends
//      a TimeSlice per closed bar (bars: the closed bar; working_bars: the
//      forming one; metadata: default; synthetic: false); after the first
//      send it calls set_ready, and set_failed("...") when it gives up;
//   3. the run wraps all its feeds in one CoalescingSynchronizer (window
//      CoalescingSynchronizer::kLiveWindow) and calls next_slice in its loop.
// Tests and simulated runs pass a ManualClock wherever a clock is taken and
// move time with advance(); ScriptedFeed stands in for a broker's feed.
//
// Conventions: live components judge time in provider time (LiveClock), never
// by the wall clock; waits for a deadline go through a MonotonicClock. Live
// calls block (Synchronizer::next_slice); a feed is a worker thread whose
// queue and status share one mutex and condition variable. Slices are moved,
// never shared; each queue end has one owner.
//
// Errors: operations throw InterpreterError: LiveFeedUnavailable for failed
// feeds ("Live feed unavailable: {message}"), Runtime with the fixed texts
// each header lists. JSON readers throw quenlor::codec::CodecError. Nothing
// else fails except for memory.

#include "zir/live/bar_consolidator.h"
#include "zir/live/channel.h"
#include "zir/live/clock.h"
#include "zir/live/coalescing_synchronizer.h"
#include "zir/live/execution_lease_records.h"
#include "zir/live/execution_market_data.h"
#include "zir/live/live_feed.h"
#include "zir/live/scripted_feed.h"
#include "zir/live/session_daily_accumulator.h"
#include "zir/live/session_edge_clock.h"
#include "zir/live/slice_records.h"
