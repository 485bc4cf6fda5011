#pragma once
// The data service of fake-hosted, mounted at "/data" (QUENLOR_DATA_BASE_URL
// and QUENLOR_DATA_URL, the trading-hours client's, are base + "/data"):
//
//   GET /data/api/v1/symbols/{symbol}/daily?start_date=D&end_date=E&format=parquet
//   GET /data/api/v1/symbols/{symbol}/intraday?...&bar=5min
//
// answer one parquet file, as the engine writes bar files, of the rows of
// <market>/1_day/<SYMBOL>.csv (daily) or <market>/5_mins/<SYMBOL>.csv
// (intraday) whose day lies from D to E (YYYY-MM-DD, both included):
// "date" (a UTC timestamp in milliseconds), "open", "high", "low",
// "close", "adj_close" (the close), "volume". 401 without a live access
// token of /auth, 400 for another format or an unreadable date, 404 for a
// symbol with no file (only letters, digits, ".", "-" and "_" name one).
//
//   GET /data/api/v1/markets/trading-hours
//
// answers {"success": true, "data": {"markets": <state "trading_hours">}}
// (no credentials; [] unless set): each market {"calendar": "XNYS",
// "sessions": [{"session_date", "open_utc", "break_start_utc",
// "break_end_utc", "close_utc"}]}. Statuses and bodies of failures are
// scripted as for any route.
// Other paths below the mount answer only what a test scripts.
//
// State "data": {"market_dir": the folder of the sample bars (the tree's
// data/market unless set), "trading_hours": the markets above}.

#include <memory>

#include "support/fake_hosted/fake_hosted.h"

namespace quenlor::testing {

std::unique_ptr<HostedService> data_service();

}  // namespace quenlor::testing
