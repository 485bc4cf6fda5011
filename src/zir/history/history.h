#pragma once
// zir_history: where the engine's bar history comes from, and the records
// that travel with it.
//
//   provider_by_source.h    one provider by its data-source id: "csv", "yahoo", "vesko"
//   csv_data_provider.h     bars from local CSV files
//   vesko_data_provider.h   the maker's data service: parquet bars through the
//                           shared cache, index and watchlist lists, fundamentals
//   vesko_records.h         the service's parquet file turned into bars
//   yahoo_data_provider.h   bars from Yahoo Finance (yahoo_chart_client.h)
//   data_service.h          the data service's address setting and credentials
//   shared_parquet_cache.h  the on-disk bar cache the TWS, Futu and data-service
//                           providers share (files: shared_cache_files.h)
//   cache_validity.h        until when stored bars stay current (built-in rule)
//   econ_calendar.h         release dates of economic series, window flags
//   corporate_action.h      splits and inferred gaps: identity, due, applying
//   replace_file.h          files replaced whole through unique temporary files
//
// Outside services are reached only through quenlor::http::HttpClient:
// every request bounded in time and size, user text in URLs only through
// its encoders, credentials only over https or to loopback addresses.
// Settings: QUENLOR_DATA_BASE_URL, QUENLOR_ACCESS_TOKEN, QUENLOR_EMAIL,
// QUENLOR_YAHOO_BASE_URL, QUENLOR_ECON_CACHE_DIR, VESKO_CACHE_DIR.
//
// Errors: providers and the cache throw InterpreterError (their texts in
// each header); the economic calendar throws EconCalendarError; the JSON
// readers of records throw quenlor::codec::CodecError. Warnings (a cache
// treated as a miss, a retried download, a stale calendar in use) go to the
// process log.

#include "zir/history/cache_validity.h"
#include "zir/history/corporate_action.h"
#include "zir/history/csv_data_provider.h"
#include "zir/history/data_service.h"
#include "zir/history/econ_calendar.h"
#include "zir/history/provider_by_source.h"
#include "zir/history/shared_parquet_cache.h"
#include "zir/history/vesko_data_provider.h"
#include "zir/history/yahoo_data_provider.h"
