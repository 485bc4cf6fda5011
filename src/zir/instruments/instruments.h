#pragma once
// zir_instruments: what the system knows about an instrument beyond its
// bars.
//
//   symbol_index.h          the local symbol index file: records, reader, path
//   data_file.h             bounded reads that refuse links out of the data directory
//   reference_tables.h      tables built from the index; the process-wide copy; reload
//   instrument_lookups.h    a Ticker's keys, lot, tick rule, futures terms, listed currency;
//                           its point value, tick size and lot size
//   ticker_lists.h          per-ticker texts, requests, ordered fetches, pairing
//   frozen_margin_entries.h the report of reused futures-margin decisions
//   currency_timezone.h     instrument_currency, get_contract_timezone
//   futures_margin.h        broker margin previews, frozen decisions, collateral policy
//   futures_margin_json.h   their JSON forms
//   futures_margin_context.h  the policy stored in a script context (zir_instruments_context)
//   warnings.h              where unusable reference data is reported
//   session_types.h         venues, auction realizations, session keys, segments
//   market_calendar.h       built-in calendars, zones, regular hours, masks, Globex
//   instrument_hours.h      the zone a run requests bars in and cuts sessions in
//   data_service.h          the data service's address settings and credentials
//   trading_hours.h         the trading-hours service client and its snapshot cache
//   session_resolution.h    latest completed, live session, timed-order releases
//   auction_schedule.h      auction windows and session edges of a session
//   cache_validity.h        until when a cached bar series stays current
//   roll_calendar.h         futures roll calendars and their loader
//   roll_planning.h         the legs of a continuous series over a window
//   continuous_futures.h    the continuous futures provider over a broker provider
//
// Errors: look-ups, symbol grammar, currency and zone never fail (absence is
// an answer; callers apply their defaults, e.g. lot size 1). A symbol index
// that cannot be used is reported through warnings.h and by
// reload_local_symbol_index's result, never thrown. The futures margin
// checks throw InterpreterError (Runtime, texts in futures_margin.h); the
// JSON readers throw quenlor::codec::CodecError.
//
// Market hours: the trading-hours service never fails a caller (its faults
// are logged warnings and the built-in calendars answer); the calendar,
// session, auction and cache-validity computations throw InterpreterError
// (Runtime, texts in their headers). Roll calendars throw RollCalendarError,
// roll planning RollPlanError; the continuous futures provider turns both
// into InterpreterError like every DataProvider.

#include "zir/instruments/auction_schedule.h"
#include "zir/instruments/cache_validity.h"
#include "zir/instruments/continuous_futures.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/data_file.h"
#include "zir/instruments/data_service.h"
#include "zir/instruments/futures_margin.h"
#include "zir/instruments/frozen_margin_entries.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/reference_tables.h"
#include "zir/instruments/roll_calendar.h"
#include "zir/instruments/roll_planning.h"
#include "zir/instruments/session_resolution.h"
#include "zir/instruments/session_types.h"
#include "zir/instruments/symbol_index.h"
#include "zir/instruments/ticker_lists.h"
#include "zir/instruments/trading_hours.h"
#include "zir/instruments/warnings.h"
