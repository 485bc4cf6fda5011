#pragma once
// zir_replay: sealed, checksummed replay datasets and the timeline a replay
// session steps through.
//
//   replay_enums.h                   the vocabulary of replay data (the
//                                    session model's venues, sessions, edges
//                                    and bar kinds come from
//                                    zir/instruments/session_types.h)
//   replay_records.h                 trade prints, source bars, windows, ...
//   manifest.h                       the manifest of a revision
//   canonical_json.h                 canonical bytes and the bundle digest
//   event_keys.h                     ticker and source keys, event identity
//                                    and order, ReplayEvent
//   corporate_action_key.h           the identity of a corporate action
//   normalize.h                      the normal form of every list
//   bundle_store.h                   sealing, reading, retiring revisions
//   timeline.h                       ReplayTimeline
//
// Errors: operations that can fail throw InterpreterError (Runtime) with the
// texts their headers list; the JSON readers of the records throw
// quenlor::codec::CodecError, which the bundle store reports under the name
// of the step that failed. Writing records, keys and digests never fails.

#include "zir/instruments/session_types.h"
#include "zir/replay/bundle_store.h"
#include "zir/replay/canonical_json.h"
#include "zir/replay/corporate_action_key.h"
#include "zir/replay/event_keys.h"
#include "zir/replay/manifest.h"
#include "zir/replay/normalize.h"
#include "zir/replay/replay_enums.h"
#include "zir/replay/replay_records.h"
#include "zir/replay/timeline.h"
