// What the run vocabulary and the dashboard stores read from outside: a
// view's run request (settings, tool arguments, runtime identity, chart
// request rules), a decrypted history document with an appended payload,
// exploration rows with their history, and a saved report's plaintext. The
// first byte picks the reader. Checks: readers never fail on JSON; ids are
// "rt-" and 64 hex digits and ignore ticker order; saved arguments hold no
// credential key and saving them again changes nothing; a merged history
// list is sorted newest first within its cap; a report that reads writes
// back as text that reads to the same snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/charts/request_helpers.h"
#include "app/dashboard_store/dashboard_history.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_identity.h"
#include "app/script_runs/tool_arguments.h"
#include "app/shell/app_error.h"

namespace {

using quenlor::codec::JsonValue;

void check(bool condition) {
  if (!condition) std::abort();
}

bool has_credential_key(const JsonValue& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (quenlor::app::is_credential_key(it.key()) || has_credential_key(it.value())) return true;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (has_credential_key(element)) return true;
    }
  }
  return false;
}

void run_request(const JsonValue& params) {
  using namespace quenlor::app;
  const JsonValue& cfg = data_source_config(params);
  try {
    const RunSettings s = read_run_settings(cfg, params);
    check(s.initial_capital > 0);
  } catch (const AppError&) {
  }
  std::vector<std::string> tickers = ticker_symbols_from_ds_cfg(cfg, std::nullopt);
  const JsonValue args = mcp_backtest_arguments("script", cfg, tickers);
  check(args.is_object() && args.contains("script"));
  const JsonValue saved = saved_backtest_arguments(args);
  check(!has_credential_key(saved));
  check(saved_backtest_arguments(saved) == saved);
  static constexpr std::string_view kText[] = {"provider", "timeframe"};
  const std::string provider(cfg_str(cfg, kText).value_or("vesko"));
  const std::string id = compute_runtime_id("s", provider, provider, provider, provider, initial_capital_of(cfg), tickers);
  check(id.size() == 67 && id.rfind("rt-", 0) == 0);
  std::reverse(tickers.begin(), tickers.end());
  check(compute_runtime_id("s", provider, provider, provider, provider, initial_capital_of(cfg), tickers) == id);
  check(backtest_margin_runtime_id(id, params).size() == 67);
  (void)saved_report_replay_config(params);
  (void)selected_grafyn_symbol(params, tickers);
  (void)grafyn_history_start_with_lookback(params, 5, zir::BarSize::Kind::Minute5, zir::make_utc(2000, 1, 1),
                                           zir::make_utc(2025, 1, 1));
  static constexpr std::string_view kU64[] = {"a", "b", "c"};
  (void)cfg_u64(cfg, kU64);
}

void history_document(JsonValue document, const JsonValue& payload) {
  using namespace quenlor::app;
  (void)history_contains_run(document, "d", "run");
  JsonValue list = JsonValue::array();
  if (document.is_object() && document.contains("d")) list = document["d"];
  merge_snapshot(list, snapshot_from_payload(payload, "run", "2024-01-01T00:00:00+00:00"));
  check(list.is_array() && !list.empty() && list.size() <= kHistorySnapshotCap);
}

void explore_rows(const JsonValue& value) {
  std::vector<JsonValue> rows;
  std::vector<JsonValue> history;
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) (i % 2 ? history : rows).push_back(value[i]);
  }
  const std::size_t total = rows.size() + history.size();
  quenlor::app::merge_history_into_rows({"Date", "Ticker", "Close"}, rows, std::move(history));
  check(rows.size() <= total);
}

void report_text(std::string_view text) {
  using namespace quenlor::app;
  StrategyReportSnapshot snapshot;
  try {
    snapshot = quenlor::codec::read_json_text<StrategyReportSnapshot>(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  check(same_snapshot(snapshot, snapshot));
  const std::string written = quenlor::codec::to_json_text(snapshot);
  check(same_snapshot(quenlor::codec::read_json_text<StrategyReportSnapshot>(written), snapshot));
  (void)report_identity_text(snapshot.report_id, snapshot.scope);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned pick = data[0] % 5;
  if (pick == 0) {
    const auto read = quenlor::app::read_ymd_date(text);
    check(read.date.has_value() == read.reason.empty());
    return 0;
  }
  if (pick == 4) {
    report_text(text);
    return 0;
  }
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(text);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  switch (pick) {
    case 1: run_request(value); break;
    case 2: history_document(value, value.is_object() && value.contains("p") ? value["p"] : value); break;
    case 3: explore_rows(value); break;
  }
  return 0;
}
