#pragma once
// The provisional daily bar of the current day, per publishing run and
// symbol, for every reader that shows daily rows (a live session's chart,
// the replay charts, the views' chart data), and its merge into rows.
//
// Symbols are keyed trimmed with ASCII letters upper-cased; run ids byte for
// byte. Bars of replay runs (a run id whose last "-replay-" is followed by
// decimal digits and nothing else) are stored but never found by
// lookup_live. The last bar published wins, whatever its date. Nothing here
// fails; any thread may call anything.
//
// overlay_into_rows: the first object row whose "Date" string equals the
// bar's date gets "Date","Open","High","Low","Close" (null when not
// finite),"Volume","Forming":true set in place (false when nothing
// changed); without one a row is appended and the rows sorted stably by
// "Date" text (rows without a string "Date" first).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

struct FormingDailyBar {
  std::string date;  // as the rows write it, "%Y%m%d"
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::int64_t volume = 0;
  bool operator==(const FormingDailyBar&) const = default;
};

bool is_replay_run_id(std::string_view run_id) noexcept;
std::string forming_symbol_key(std::string_view symbol);

void publish_forming_bar(std::string_view run_id, std::string_view symbol, FormingDailyBar bar);
std::optional<FormingDailyBar> lookup_live_forming_bar(std::string_view symbol);
void clear_forming_symbol(std::string_view run_id, std::string_view symbol);
void clear_forming_run(std::string_view run_id);

bool overlay_into_rows(std::vector<codec::JsonValue>& rows, const FormingDailyBar& bar);
bool overlay_payload_rows(std::string_view symbol, std::vector<codec::JsonValue>& rows);

}  // namespace quenlor::app
