#include "app/workspace/ui_actions/enrichment.h"

namespace quenlor::app::ui_actions {

// Saving a report needs the strategy dashboard cache; until it is built no
// report can be saved, and the report dashboard says so.
ReportDashboardSaver agent_report_dashboard_saver() {
  return [](ReportDashboardRequest) -> boost::asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
}

}  // namespace quenlor::app::ui_actions
