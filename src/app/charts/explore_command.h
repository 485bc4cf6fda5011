#pragma once
// The exploration of the view: run_zir_explore (app, state, script, params,
// dashboard id) runs the script as an exploration over the data-source
// configuration's tickers (at most 4 at a time), stores its table as the
// dataset "ds-" + R + "-explore" in the run caches (replacing an earlier
// table of that id) and answers the compact JSON text of a one-chart
// dashboard: "Explorer Dashboard: " + R, the table "Explore Table" as
// "explorer-" + R + "-1" in the cell "pos-explorer-" + R + "-1" (row 1,
// column 1, 12 by 12), its form the plain table form of the dataset with
// no columns. R is the runtime id of the script, the provider, the time
// frame and date texts, the capital and the symbols, so the same
// exploration again replaces its own table. The script is used as given
// ("script:" names nothing here).
//
// The settings are those of every run (run_inputs.h): dates (RFC 3339, else
// a "%Y-%m-%d" day at midnight UTC), time frame, provider, capital, the
// request's tickers, else the watchlist store's.
//
// The table {"colnames","coltypes":[],"data"}: the columns are the members
// of the first row ("Ticker", "Date" and the script's columns) in byte
// order; every row holds each column in that order, null where it has no
// cell ("Ticker" and "Date" plain texts, a column {"data","format",
// "width",...} as explore_table.h writes it). With a dashboard id (trimmed,
// not empty) and a "Date" column, the rows of that dashboard's stored
// history whose (Date, Ticker) is new are added, cut to the columns, and
// all rows ordered by Date descending, then Ticker ascending; a history
// without rows, or one that cannot be read, changes nothing.
//
// Errors: AppError with the settings' texts, "No tickers found (provide
// tickers[] or watchlistId)", the ticker resolution's and the provider's
// texts, the exploration's formula error. Nothing is stored on failure.
// The exploration, the history read and the table run on the blocking
// pool; no lock is held across them. This header brings in Boost.Asio.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace zir {
struct ExploreRow;
}

namespace quenlor::app {

class App;
struct AppState;
struct DashboardData;

inline constexpr std::size_t kExploreWorkers = 4;

boost::asio::awaitable<std::string> run_zir_explore(App& app, AppState& state, std::string script,
                                                    codec::JsonValue params, std::optional<std::string> dashboard_id);

// The table's columns: the first row's members in byte order (none
// without rows).
std::vector<std::string> explore_columns(const std::vector<zir::ExploreRow>& rows);
// The table's compact text, written from the rows as they are.
std::string explore_table_text(const std::vector<zir::ExploreRow>& rows, const std::vector<std::string>& columns);
// The same with history rows merged in (see above); without history rows
// or without a "Date" column, explore_table_text's text.
std::string explore_table_text_with_history(const std::vector<zir::ExploreRow>& rows,
                                            const std::vector<std::string>& columns,
                                            std::vector<codec::JsonValue> history);
// The answered dashboard of runtime id `runtime_id`.
DashboardData explorer_dashboard(const std::string& runtime_id);

}  // namespace quenlor::app
