#include "app/charts/datasets_available.h"

#include "app/charts/run_caches.h"

namespace quenlor::app {

bool dashboard_datasets_available(RunCaches& caches, const std::vector<std::string>& dataset_ids) {
  if (dataset_ids.empty()) return false;
  // A hand to the entry is enough: nothing is parsed or copied.
  for (const std::string& id : dataset_ids) {
    if (!caches.datasets().get(id)) return false;
  }
  return true;
}

}  // namespace quenlor::app
