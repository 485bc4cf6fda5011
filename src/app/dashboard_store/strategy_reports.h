#pragma once
// Saved strategy reports: the frozen outcome of one identified backtest
// (its report id within a workspace and project), one encrypted file per
// identity and user, written once and never replaced.
//
// Files: <home>/.quenlor/users/<id>/strategy-reports/<sha256 of the
// identity text>.enc, the folder made 0700 when the first report is saved.
// The identity text is the compact JSON array [report id, workspace,
// project]: ["abc","w","p"]. A save writes ".report-<uuid>.enc" (through the
// secure storage's ".tmp" sibling), hard-links the report's name to it and
// removes it: the link fails when the report exists, so a report file
// appears whole or not at all and two saves of one identity never both win.
//
//   save_strategy_report(state, snapshot);              // equal again: no write
//   StrategyReportSnapshot s = load_strategy_report(state, "r1", {"w", "p"});
//   std::uint64_t n = purge_strategy_reports_outside_workspaces(state, {"w"});
//
// Errors: AppError, with the texts
//   "Saved report identity and scope are required" (an empty id, workspace
//   or project), kUnavailableReportText (never saved), "Saved report
//   identity does not match its requested scope" (stored version, id or
//   scope differ), kDifferentResultText (a different snapshot is stored),
//   "Invalid report path", "Home directory unavailable", "failed to delete
//   P: E", and those of require_user_context and the secure storage
//   unchanged. Blocking file work.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {

struct AppState;
class MasterKey;

inline constexpr std::string_view kUnavailableReportText =
    "The original saved report is unavailable. No backtest was run. Recover the original result or explicitly run a "
    "new identified experiment.";
inline constexpr std::string_view kDifferentResultText =
    "This report identity already has a different saved result. Create a new report identity for a rerun.";

struct StrategyReportScope {
  std::string workspace;
  std::string project;
  QUENLOR_RECORD(StrategyReportScope, QUENLOR_FIELD(workspace, "workspace"), QUENLOR_FIELD(project, "project"))
  bool operator==(const StrategyReportScope&) const = default;
};

struct StrategyReportSnapshot {
  std::uint32_t version = 1;
  std::string report_id;
  StrategyReportScope scope;
  std::string runtime_id;
  std::string script_source;
  codec::JsonValue arguments;
  codec::JsonValue result;
  codec::JsonValue dashboard;
  std::unordered_map<std::string, codec::JsonValue> datasets;
  QUENLOR_RECORD(StrategyReportSnapshot, QUENLOR_FIELD(version, "version"), QUENLOR_FIELD(report_id, "report_id"),
                 QUENLOR_FIELD(scope, "scope"), QUENLOR_FIELD(runtime_id, "runtime_id"),
                 QUENLOR_FIELD(script_source, "script_source"), QUENLOR_FIELD(arguments, "arguments"),
                 QUENLOR_FIELD(result, "result"), QUENLOR_FIELD(dashboard, "dashboard"),
                 QUENLOR_FIELD(datasets, "datasets"))
};

// All nine fields equal: JSON values compared with object members in any
// order, an integer never equal to a floating-point number.
bool same_snapshot(const StrategyReportSnapshot& a, const StrategyReportSnapshot& b);
bool json_structurally_equal(const codec::JsonValue& a, const codec::JsonValue& b);

std::string report_identity_text(std::string_view report_id, const StrategyReportScope& scope);
std::filesystem::path report_path(const std::filesystem::path& base, std::string_view report_id,
                                  const StrategyReportScope& scope);

// On a user folder and key (tests, `quenlor dev strategy-report`).
StrategyReportSnapshot read_report_at(const std::filesystem::path& base, const MasterKey& key,
                                      std::string_view report_id, const StrategyReportScope& scope);
void save_report_at(const std::filesystem::path& base, const MasterKey& key, const StrategyReportSnapshot& snapshot);
std::uint64_t purge_reports_at(const std::filesystem::path& base, const MasterKey& key,
                               const std::set<std::string, std::less<>>& live_workspaces);

struct ReportUserContext {
  std::filesystem::path base;
  std::shared_ptr<const MasterKey> key;
};
ReportUserContext report_user_context(const AppState& state);

StrategyReportSnapshot load_strategy_report(const AppState& state, std::string_view report_id,
                                            const StrategyReportScope& scope);
void save_strategy_report(const AppState& state, const StrategyReportSnapshot& snapshot);
std::uint64_t purge_strategy_reports_outside_workspaces(const AppState& state,
                                                        const std::set<std::string, std::less<>>& live_workspaces);

}  // namespace quenlor::app
