#pragma once
// The purpose labels of the keys derived from a user's master key
// (derive_subkey, secure_storage.h): one label per kind of data, each used
// by exactly one store. Data written under a label reads back only with the
// same label, so a label never changes once files exist under it; a new
// kind of data gets a new label here, distinct from every other ("quenlor_"
// + the purpose in lower-case words joined by "_" + "_v1").

#include <array>
#include <string_view>

namespace quenlor::app::purposes {

// The persisted sign-in of a user (account/).
inline constexpr std::string_view kSession = "quenlor_session_v1";
// The SQLCipher key of the user's document book.
inline constexpr std::string_view kVeskoBook = "quenlor_veskobook_v1";
// The SQLCipher key of the user's evolution-session database.
inline constexpr std::string_view kEvolution = "quenlor_evolution_v1";
// The encrypted dashboard store.
inline constexpr std::string_view kDashboards = "quenlor_dashboards_v1";
// The encrypted dashboard history.
inline constexpr std::string_view kDashboardHistory = "quenlor_dashboard_history_v1";
// Saved strategy report snapshots.
inline constexpr std::string_view kStrategyReports = "quenlor_strategy_reports_v1";
// The encrypted watchlist store.
inline constexpr std::string_view kWatchlists = "quenlor_watchlists_v1";
// The strategy allocations of live sessions.
inline constexpr std::string_view kAllocations = "quenlor_allocations_v1";
// The MACs that prove a backtest baseline artifact was written here.
inline constexpr std::string_view kTrustedBaseline = "quenlor_trusted_baseline_v1";

inline constexpr std::array<std::string_view, 9> kAll = {
    kSession,         kVeskoBook,  kEvolution,   kDashboards,      kDashboardHistory,
    kStrategyReports, kWatchlists, kAllocations, kTrustedBaseline};

}  // namespace quenlor::app::purposes
