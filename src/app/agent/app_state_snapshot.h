#pragma once
// What the user has in front of them when a message is sent: the web
// view's answer (the open document of the Vesko Book, its focused section,
// the active workbench tab), the two broker services and the armed live
// sessions. Taken before every user message and compared with the one the
// conversation last attached (has_meaningful_changes).
//
// collect_frontend_state asks the view with one request and one reply:
//   to the view   "collect-app-state"  payload: the reply event's name, a
//                                      JSON text "app-state-response-<v4 UUID>"
//   from the view that reply event     payload: a FrontendStateResponse
// The listener is registered before the request is emitted and removed
// whatever the outcome. The first reply that takes the pending sender wins
// (later ones are ignored without a log line); the wait lasts at most
// 500 ms from the emit. Warnings (then the empty response): "Frontend
// state collection timed out", "Failed to parse frontend state response:
// <reason>" followed by "Frontend state channel closed unexpectedly".
// The one error (AppError) is an emit the view sink refuses: "Failed to
// emit state collection request: <why>".
//
// collect_service_state reads the application state one lock at a time;
// the TWS provider's connection test (which may block about 4 s) runs on
// the blocking pool. It never fails.
//
// FrontendStateResponse reads from JSON text: both keys required and
// records ("missing field `workbench`"); inside them every field may be
// absent or null; unknown keys are ignored, a key given twice is an error.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/session_records.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {

class App;
struct AppState;

inline constexpr std::string_view kCollectAppStateEvent = "collect-app-state";
inline constexpr std::string_view kAppStateReplyPrefix = "app-state-response-";
inline constexpr std::chrono::milliseconds kFrontendStateTimeout{500};

struct VeskoBookState {
  std::optional<std::string> active_doc_id;
  std::optional<std::string> active_doc_title;
  std::optional<std::string> focused_section_id;
  std::optional<std::uint32_t> focused_section_heading_level;
  std::optional<std::string> focused_section_heading_text;

  QUENLOR_RECORD(VeskoBookState, QUENLOR_FIELD(active_doc_id, "activeDocId"),
                 QUENLOR_FIELD(active_doc_title, "activeDocTitle"),
                 QUENLOR_FIELD(focused_section_id, "focusedSectionId"),
                 QUENLOR_FIELD(focused_section_heading_level, "focusedSectionHeadingLevel"),
                 QUENLOR_FIELD(focused_section_heading_text, "focusedSectionHeadingText"))
  bool operator==(const VeskoBookState&) const = default;
};

struct WorkbenchState {
  std::optional<std::string> active_tab_id;
  std::optional<std::string> active_tab_component;
  std::optional<codec::JsonValue> layout;  // the view's own shape, kept as received

  QUENLOR_RECORD(WorkbenchState, QUENLOR_FIELD(active_tab_id, "activeTabId"),
                 QUENLOR_FIELD(active_tab_component, "activeTabComponent"), QUENLOR_FIELD(layout, "layout"))
  bool operator==(const WorkbenchState&) const = default;
};

// The empty response (every field absent) stands for a view that reported
// nothing.
struct FrontendStateResponse {
  VeskoBookState vesko_book;
  WorkbenchState workbench;

  QUENLOR_RECORD(FrontendStateResponse, QUENLOR_FIELD(vesko_book, "veskoBook"), QUENLOR_FIELD(workbench, "workbench"))
  bool operator==(const FrontendStateResponse&) const = default;
};

struct TwsServiceState {
  std::string status = "disconnected";  // or "connected"
  std::optional<std::string> host;
  std::optional<std::string> bridge_host;
  std::optional<std::uint16_t> api_port;
  std::optional<std::uint16_t> pub_port;
  std::optional<std::uint16_t> cmd_port;
  bool operator==(const TwsServiceState&) const = default;
};

struct ServiceState {
  TwsServiceState tws;
  std::string futu_status = "disconnected";  // "connected" when the bridge is usable
  std::optional<std::string> futu_host;      // of the OpenD gateway
  std::optional<std::uint16_t> futu_port;
  bool operator==(const ServiceState&) const = default;
};

struct LiveTradingState {
  std::vector<LiveSessionBrief> sessions;  // armed ones, by run id
  bool has_halted_session = false;         // one is "Error", "Halting" or "Halted"
};

struct AppStateSnapshot {
  ServiceState services;
  LiveTradingState live_trading;
  FrontendStateResponse frontend;
};

// True when a field that counts differs: every field of the Vesko Book and
// of the services, the active tab and its component, the briefs (in order,
// field by field: a NaN never equals) and the halted flag. The workbench
// layout does not count. Symmetric.
bool has_meaningful_changes(const AppStateSnapshot& next, const AppStateSnapshot& previous);

// The reply's reading: codec::CodecError with the record's reason for JSON
// that is no such record ("missing field `workbench`"), the text reader's
// (with where it stopped) for text that is no JSON or repeats a key.
FrontendStateResponse read_frontend_state(std::string_view json_text);

boost::asio::awaitable<FrontendStateResponse> collect_frontend_state(App& app);
boost::asio::awaitable<ServiceState> collect_service_state(App& app, AppState& state);
// The briefs with the halted flag: set by a brief in "Error", "Halting" or
// "Halted" ("Paused" is no halt).
LiveTradingState live_trading_state(std::vector<LiveSessionBrief> briefs);
// The live book: the armed sessions' briefs, by run id.
boost::asio::awaitable<LiveTradingState> collect_live_trading_state();
// The three, in that order; fails only as collect_frontend_state does.
boost::asio::awaitable<AppStateSnapshot> collect_app_state(App& app, AppState& state);

}  // namespace quenlor::app
