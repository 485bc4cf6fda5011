#pragma once
// A formula dashboard (scanner, explorer or strategy) as markdown for the
// agent: a title, summaries of its configuration, charts and datasets, and
// the whole data pretty-printed so that nothing is lost. Pure; never fails.
//
//   # <Kind> Dashboard: <name>
//   ## Dashboard Configuration   (when the data has "config")
//   - **Title**: / - **Description**:
//   ## Chart Data                (when it has "chart_data"; a block per element)
//   ### Chart N Configuration, - **Name**:, - **Visualization Type**:,
//   - **Data Source**:, - **Metrics**:
//   ## Dataset Information       (when it has "dataset_data")
//   ### <name>, **Columns:**, - <column> (<type>)
//   ## Raw Data                  ```json fence of the data, 2-space indent
//
// Data that is not JSON gives the title and a plain fence of the text as it
// came. A member of the wrong type reads "N/A" ("Unknown Dataset",
// "Unknown", "unknown" where named); nothing is escaped or shortened.

#include <string>
#include <string_view>

namespace quenlor::app::context {

std::string format_zir_data_as_markdown(std::string_view data, std::string_view kind, std::string_view name);

// The first character upper-cased by the full Unicode mapping ("ß" gives
// "SS"), the rest unchanged.
std::string capitalize_first_letter(std::string_view text);

}  // namespace quenlor::app::context
