#pragma once
// Whether a dashboard's datasets are all still in the run caches, so the
// view can draw it without running again: false for an empty list or empty
// caches, else true exactly when every id (matched byte for byte) is held.
// Evicted and never-stored datasets count as missing. Never fails.

#include <string>
#include <vector>

namespace quenlor::app {

class RunCaches;

bool dashboard_datasets_available(RunCaches& caches, const std::vector<std::string>& dataset_ids);

}  // namespace quenlor::app
