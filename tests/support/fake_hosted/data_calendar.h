#pragma once
// The data service's JSON answers beside its parquet bars:
//
//   GET  /data/api/v1/symbols/{symbol}/daily?start_date&end_date (no
//        format=parquet): {"symbol", "rows": [{"date": "YYYY-MM-DD",
//        "open", "high", "low", "close", "volume"}]}
//   POST /data/api/v1/equity/calendar/events {"tickers", "start_date",
//        "end_date", "calendars"}: {"success": true, "data": {"events":
//        [the events of state "calendar"."equity" whose "date" lies in the
//        window and whose "ticker" is one asked for]}}
//   GET  /data/api/v1/economy/calendar?start_date&end_date: the same of
//        "calendar"."economic", by date only
//
// All three want a live access token (401 otherwise). State "aliases"
// {"SPY": "SYM"} makes a symbol's bars (parquet or JSON) those of another
// sample file.

#include <string>

#include "support/fake_hosted/fake_hosted.h"

namespace quenlor::testing::data_service_detail {

// The sample file's symbol for `symbol` (upper case), after the aliases.
std::string aliased_symbol(HostedCall& call, const std::string& symbol);

HostedReply daily_json(HostedCall& call);
HostedReply equity_calendar(HostedCall& call);
HostedReply economic_calendar(HostedCall& call);

}  // namespace quenlor::testing::data_service_detail
