#pragma once
// The replay dataset commands of the web view:
//   replay_capabilities {provider, tickers?, venue?, sessionPolicy?} -> ReplayCapabilitiesResponse
//   replay_dataset_list                          -> [ReplayDatasetSummary]
//   replay_dataset_get {datasetId}               -> ReplayDatasetManifest
//   replay_dataset_prepare {request}             -> {"datasetRoot","manifestPath","manifest","created"}
//   replay_dataset_delete {datasetId, confirmDatasetId} -> {"datasetId","deleted"}
//   execution_market_data_status                 -> {"providers","leases"}
//   live_replay_start_from_grafyn {runId, params} -> {"runId"}   (replay_start.h)
// A failure rejects the call with its text (dataset_store.h, capabilities.h);
// "sessionPolicy" is a text that changes nothing. The file operations run
// on the blocking pool.

namespace quenlor::app {

class CommandRegistry;

void install_replay_commands(CommandRegistry& commands);

}  // namespace quenlor::app
