#pragma once
// vesko_evolution: the core of the strategy evolution engine, everything
// the evolution controller works with that needs no model and no backtest.
//
//   uuid.h                    Uuid, the id of programs and records
//   random.h                  EvolutionRng, the run's one seeded generator
//   metrics.h                 EvaluationMetrics and its JSON form
//   error.h                   EvolutionError, the narrow errors, Result
//   traits.h                  EvolvableBlock, ContentPatch, AttemptRecord, the
//                             interfaces as concepts
//   config.h                  EvolutionConfig, FeatureBinConfig, default_bin
//   content/evolve_block_script.h  EvolveBlockScript: marked blocks, patches
//   database/program_database.h    ProgramDatabase: islands, cells, eviction,
//                             queries, the report ranking
//   selection.h               SelectionStrategy and sample_parent
//   controller/helpers.h      fingerprint, outcome text, improvement areas,
//                             transient failures, JSON of a reply
//   experience/records.h      ImprovementRecord, ExperienceConfig, diffs
//   experience/summary.h      ExperienceSummary, insights, the summary
//                             schema and the reading of its reply
//   experience/tracker.h      ExperienceTracker
//
// Errors are values throughout: a Result<T, E> or an optional error
// (error.h lists every display text). The record readers (the JSON forms of
// the records) throw quenlor::codec::CodecError with the codec's messages,
// and so does writing a record whose timestamp lies before 1970. Nothing
// else throws but std::bad_alloc.
//
// Every random choice and every fresh id draws from the EvolutionRng the
// caller passes, every time from the clock it gives, and every map that is
// walked is ordered: a run repeats for the same seed.
//
// Threads: no shared state; each object is used by one task at a time.

#include "vesko/evolution/config.h"
#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/controller/helpers.h"
#include "vesko/evolution/database/program_database.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/experience/records.h"
#include "vesko/evolution/experience/summary.h"
#include "vesko/evolution/experience/tracker.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/random.h"
#include "vesko/evolution/selection.h"
#include "vesko/evolution/traits.h"
#include "vesko/evolution/uuid.h"
