#pragma once
// zir_market: the market-data records and the interfaces through which every
// data source meets the formula engine.
//
//   ticker.h                Ticker and its classification
//   futures_symbols.h       continuous ("ES=C1", "ESmain") and dated ("ES=H25") symbols
//   text_rules.h            the trimming and ASCII case rules of reference keys
//   market_enums.h          FutuMarket, AdjustType, ExecutionMode, MarketIndex
//   bar_size.h              BarSize
//   bar.h, ticker_data.h    Bar; TickerData (shared, copy on write)
//   data_request.h          DataRequest
//   data_provider.h         DataProvider, DataFeed, Synchronizer
//   in_memory_providers.h   MultiTickerInMemoryProvider, LiveChartDataProvider
//   replay_local_provider.h ReplayLocalProvider
//   market_codecs.h         JSON and BSON forms (record codec)
//   orderings.h, bar_maps.h repeatable orders; ticker-keyed bar maps
//   utc_time.h              UtcDateTime and RFC 3339 text
//
// Errors: operations that can fail throw InterpreterError (its Runtime variant
// for this library's own messages, TensorError for the array library's). The
// JSON readers throw quenlor::codec::CodecError. Values, their text forms,
// equality, hashing and JSON writing never fail.

#include "zir/market/bar.h"
#include "zir/market/bar_maps.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_provider.h"
#include "zir/market/data_request.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"
#include "zir/market/ticker_data.h"
#include "zir/market/utc_time.h"
