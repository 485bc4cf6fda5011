#pragma once
// zir_instruments: what the system knows about an instrument beyond its
// bars.
//
//   symbol_index.h          the local symbol index file: records, reader, path
//   data_file.h             bounded reads that refuse links out of the data directory
//   reference_tables.h      tables built from the index; the process-wide copy; reload
//   instrument_lookups.h    a Ticker's keys, lot, tick rule, futures terms, listed currency
//   futures_symbols.h       continuous ("ES=C1", "ESmain") and dated ("ES=H25") symbols
//   currency_timezone.h     instrument_currency, get_contract_timezone
//   futures_margin.h        broker margin previews, frozen decisions, collateral policy
//   futures_margin_json.h   their JSON forms
//   futures_margin_context.h  the policy stored in a script context (zir_instruments_context)
//   warnings.h              where unusable reference data is reported
//
// Errors: look-ups, symbol grammar, currency and zone never fail (absence is
// an answer; callers apply their defaults, e.g. lot size 1). A symbol index
// that cannot be used is reported through warnings.h and by
// reload_local_symbol_index's result, never thrown. The futures margin
// checks throw InterpreterError (Runtime, texts in futures_margin.h); the
// JSON readers throw quenlor::codec::CodecError.

#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/data_file.h"
#include "zir/instruments/futures_margin.h"
#include "zir/instruments/futures_symbols.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/reference_tables.h"
#include "zir/instruments/symbol_index.h"
#include "zir/instruments/warnings.h"
