/*
 * Runs a script as an exploration, turns its rows into one compact JSON table and answers a
 * dashboard that only names the stored table. The coroutine reads the settings and builds the data
 * provider, then hands both to ExploreWork, which explores and writes the text on the blocking
 * pool. The column list taken from the first row steers both table writers: one goes straight from
 * the rows, the other through JSON values so that history rows can be merged in. The finished text
 * goes into the run caches under an id that the dashboard builder forms again for itself, so the
 * two spellings must stay the same.
 */
#include "app/charts/explore_command.h"

#include <algorithm>

#include "app/charts/payload_records.h"
#include "app/charts/request_helpers.h"
#include "app/charts/run_caches.h"
#include "app/charts/strategy_dashboard.h"
#include "app/dashboard_store/dashboard_history.h"
#include "app/script_runs/commands/run_inputs.h"
#include "app/script_runs/runtime_identity.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "zir/context/zir_context.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/data_provider.h"
#include "zir/runs/explore_run.h"
#include "zir/runs/explore_table.h"

namespace quenlor::app {
namespace explore_command_detail {

using codec::JsonValue;

// A row's value under a column as the row's JSON object holds it: a later
// cell of one name wins over an earlier one, and a cell over the row's own
// "Ticker" and "Date".
void write_column(codec::JsonTextWriter& out, const zir::ExploreRow& row, const std::string& column) {
  // Walking backwards makes the first hit the last cell stored: for RSI = 1 followed by RSI = 2,
  // the 2 is written.
  for (auto it = row.cells.rbegin(); it != row.cells.rend(); ++it) {
    if (it->first == column) {
      zir::write_explore_cell(out, it->second);
      return;
    }
  }
  // Reached only when no cell carries the name, which is how a script's own "Date" column hides
  // the row's date.
  if (column == "Ticker") {
    out.string(row.ticker);
  } else if (column == "Date") {
    out.string(row.date);
  } else {
    // The null keeps the key in place when a later row lacks a column of the first row, so the row
    // objects all have the same members.
    out.null();
  }
}

// Adds two members to an object the caller has already opened and leaves it open for "data". Both
// table writers call it, so their headers agree.
void write_colnames(codec::JsonTextWriter& out, const std::vector<std::string>& columns) {
  out.key("colnames");
  out.begin_array();
  for (const std::string& column : columns) out.string(column);
  out.end_array();
  out.key("coltypes");
  out.begin_array();
  out.end_array();
}

// The exploration and its table, on the blocking pool.
struct ExploreWork {
  // Borrowed, and used only for the history read; the App must outlive the work on the pool.
  App* app;
  std::shared_ptr<zir::DataProvider> provider;
  zir::ItemRunSettings settings;
  std::string dashboard_id;  // trimmed; empty for none

  // Moves the provider out of the work, so one ExploreWork is good for a single call. A formula
  // error leaves as AppError before any text is written.
  std::string operator()() {
    zir::ZirInterpreter interpreter{zir::ZirContext(std::move(provider))};
    zir::Outcome<std::vector<zir::ExploreRow>> explored = zir::run_explore(interpreter, settings);
    if (!explored) throw AppError(explored.error().text());
    const std::vector<zir::ExploreRow>& rows = explored.value();
    const std::vector<std::string> columns = explore_columns(rows);
    // An exploration without rows has no columns, so it is not dated either and the history stays
    // unread.
    const bool dated = std::find(columns.begin(), columns.end(), "Date") != columns.end();
    // The history is read only when it can add rows.
    if (dashboard_id.empty() || !dated) return explore_table_text(rows, columns);
    return explore_table_text_with_history(rows, columns, snapshot_rows_for(*app, dashboard_id));
  }
};

}  // namespace explore_command_detail

using namespace explore_command_detail;

// Rows after the first add no columns of their own. First-row cells RSI, Close, RSI give Close,
// Date, RSI, Ticker.
std::vector<std::string> explore_columns(const std::vector<zir::ExploreRow>& rows) {
  std::vector<std::string> columns;
  if (rows.empty()) return columns;
  columns.reserve(rows.front().cells.size() + 2);
  columns.emplace_back("Ticker");
  columns.emplace_back("Date");
  for (const auto& [name, cell] : rows.front().cells) columns.push_back(name);
  // The sort must come first, since std::unique drops only neighbouring duplicates, such as a
  // script column that is itself called "Date".
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

std::string explore_table_text(const std::vector<zir::ExploreRow>& rows, const std::vector<std::string>& columns) {
  std::string text;
  // An estimate to spare regrowth, not a limit: 100 rows of 5 columns reserve 64 + 100 * 242 =
  // 24264 bytes.
  text.reserve(64 + rows.size() * (columns.size() * 48 + 2));
  codec::JsonTextWriter out(text);
  out.begin_object();
  write_colnames(out, columns);
  out.key("data");
  out.begin_array();
  for (const zir::ExploreRow& row : rows) {
    out.begin_object();
    for (const std::string& column : columns) {
      out.key(column);
      write_column(out, row, column);
    }
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return text;
}

// Takes the history by value because the merge uses it up. The rows make a detour through JSON
// values so that both kinds of row have one form when merged.
std::string explore_table_text_with_history(const std::vector<zir::ExploreRow>& rows,
                                            const std::vector<std::string>& columns, std::vector<JsonValue> history) {
  const bool dated = std::find(columns.begin(), columns.end(), "Date") != columns.end();
  if (history.empty() || !dated) return explore_table_text(rows, columns);
  // The rows as the exploration's JSON table holds them, cut to the columns.
  JsonValue explored = JsonValue::parse(zir::explore_table_json(rows));
  std::vector<JsonValue> table;
  table.reserve(explored.size());
  for (JsonValue& element : explored) {
    JsonValue row = JsonValue::object();
    for (const std::string& column : columns) {
      const auto cell = element.find(column);
      // Cells are moved out, as the parsed table is not read again; a missing one becomes null,
      // just as the direct writer has it.
      row[column] = cell != element.end() ? std::move(*cell) : JsonValue(nullptr);
    }
    table.push_back(std::move(row));
  }
  // Works on the table in place, so it has to come after the cut to the columns and before the
  // rows are written.
  merge_history_into_rows(columns, table, std::move(history));

  std::string text;
  codec::JsonTextWriter out(text);
  out.begin_object();
  write_colnames(out, columns);
  out.key("data");
  out.begin_array();
  // The writer is done: the rows follow as values of their own.
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Separators are set by hand here: three rows get two commas.
    if (i > 0) text.push_back(',');
    codec::write_json_text(text, table[i]);
  }
  // Closes the data array and the outer object that the writer opened above; a change to either
  // opening must be matched here.
  text += "]}";
  return text;
}

// For the runtime id "ab12" the chart and the dataset entry both name "ds-ab12-explore", the key
// under which run_zir_explore stores the table.
DashboardData explorer_dashboard(const std::string& runtime_id) {
  const std::string dataset_id = "ds-" + runtime_id + "-explore";
  DashboardData dashboard;
  dashboard.config.id = runtime_id;
  dashboard.config.dashboard_title = "Explorer Dashboard: " + runtime_id;
  ChartConfig chart{"explorer-" + runtime_id + "-1", "Explore Table", create_table_chart(dataset_id, {})};
  // The position is taken from the chart before the next line moves it away.
  place_chart(dashboard.config.position_data, chart, 1, 1, 12, 12);
  dashboard.chart_data.push_back(std::move(chart));
  dashboard.dataset_data.push_back(DatasetConfig{dataset_id, "explore", {}});
  return dashboard;
}

boost::asio::awaitable<std::string> run_zir_explore(App& app, AppState& state, std::string script, JsonValue params,
                                                    std::optional<std::string> dashboard_id) {
  zir::install_function_library();
  const JsonValue& cfg = data_source_config(params);
  RunInputs in = co_await read_run_inputs(app, cfg);
  std::shared_ptr<zir::DataProvider> provider =
      co_await build_runtime_data_provider(state, in.provider, in.symbols, std::string("runtime_explore"));

  ExploreWork work{&app, std::move(provider), {}, {}};
  // Copied rather than moved, because the runtime id below needs the script again.
  work.settings.source = script;
  work.settings.tickers = in.tickers;
  work.settings.bar_size = in.bar_size;
  work.settings.start = in.start.at;
  work.settings.end = in.end.at;
  work.settings.max_workers = kExploreWorkers;
  // An id of nothing but white space ends up empty, which ExploreWork treats as no dashboard.
  if (dashboard_id) work.dashboard_id = std::string(codec::trim_unicode_white_space(*dashboard_id));
  std::string table = co_await app.runtime().blocking().run(std::move(work));

  // Uses the date texts from the request, not the parsed instants the run was given.
  const std::string runtime_id = compute_runtime_id(script, in.provider, in.timeframe, in.start.text, in.end.text,
                                                    in.initial_capital, in.symbols);
  // Stored before the dashboard is answered, so the dataset is in place when its name reaches the
  // caller. An exception from the awaited work skips this line.
  app_run_caches(app)->put_dataset_text("ds-" + runtime_id + "-explore", std::move(table));
  co_return dashboard_json_text(explorer_dashboard(runtime_id));
}

}  // namespace quenlor::app
