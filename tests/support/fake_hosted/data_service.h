#pragma once
// The data service of fake-hosted, mounted at "/data"
// (QUENLOR_DATA_BASE_URL is base + "/data"):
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
// Other paths below the mount answer only what a test scripts.
//
// State "data": {"market_dir": the folder of the sample bars (the tree's
// data/market unless set)}.

#include <memory>

#include "support/fake_hosted/fake_hosted.h"

namespace quenlor::testing {

std::unique_ptr<HostedService> data_service();

}  // namespace quenlor::testing
