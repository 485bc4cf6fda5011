#pragma once
// The command rows of the dashboard stores, each run on the blocking pool:
//
//   dashboard_read                                   -> the document ({"collections":{}} when none)
//   dashboard_write            {"data"}              -> null
//   dashboard_history_read     {"dashboardId"}       -> {"dashboard_id","snapshots"}
//   dashboard_history_append   {"dashboardId","snapshot","sourceRunId"?}
//                                                    -> {"dashboard_id","snapshot_count","skipped"}
//   dashboard_history_clear    {"dashboardId"}       -> null
//   dashboard_history_dates    {"dashboardId"}       -> [dates]
//
// Failures: the stores' texts (dashboard_store.h, dashboard_history.h).
//
// `quenlor dev strategy-report --base DIR --key HEX` drives the report store
// on the user folder DIR with the master key HEX, a line in and a line out:
//   {"op":"save","snapshot"}            -> {"ok":true}
//   {"op":"load","reportId","scope"}    -> the snapshot
//   {"op":"purge","workspaces":[...]}   -> {"deleted":N}
// or {"error"}.

#include <functional>
#include <string>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class CommandRegistry;

void install_dashboard_store(CommandRegistry& commands);
// The operation of one line of `quenlor dev strategy-report`, given the
// options after the subcommand; AppError for options it does not take.
std::function<codec::JsonValue(const codec::JsonValue&)> strategy_report_dev_op(const std::vector<std::string>& args);

}  // namespace quenlor::app
