#pragma once
// The TWS bridge metadata file and the TWS status snapshot.
//
// While twslink runs, its address is published for processes the
// application did not start with it in hand (zirserve reads it):
// "tws-bridge.json" in ".quenlor/runtime" of the user's home directory,
//
//   {
//     "bridge_host": "127.0.0.1",
//     "pub_port": 52100,
//     "cmd_port": 52101,
//     "tws_host": "127.0.0.1",
//     "tws_port": 7497
//   }
//
// pretty-printed with two spaces, no final line end; tws_host as the user
// gave it. The folder is made 0700 (an existing one of ours is narrowed to
// that), the file 0600, written to a temporary file that is renamed over
// the old one: a reader sees the old record or the new one, never a part.
// Without a home directory nothing is written: another user could have made
// a shared folder first and planted a record for zirserve to trust. The
// warning "TWS bridge metadata not written: home directory unknown" is
// logged and the start goes on.
//
// Clear: deletes the file; a missing one (or no home) is silent, any other
// failure logs the warning "Failed to remove TWS bridge metadata at
// \"{path}\": {error}".
//
// tws_status_snapshot: {"status": S, "detail": D or null} of the health's
// status (tws_health.h), as the event "app-status:tws" carries it.
//
// Errors: write_tws_bridge_metadata returns the file system's text
// ("{path}: {error}"); nothing else reports.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class TwsHealth;

// Nothing without a home directory.
std::optional<std::filesystem::path> tws_bridge_metadata_path();

// The record's text.
std::string tws_bridge_metadata_text(std::string_view tws_host, std::uint16_t tws_port, std::uint16_t pub_port,
                                     std::uint16_t cmd_port);

// Nothing, or the error text.
std::optional<std::string> write_tws_bridge_metadata(std::string_view tws_host, std::uint16_t tws_port,
                                                     std::uint16_t pub_port, std::uint16_t cmd_port);
void clear_tws_bridge_metadata();
// The same at a path of the caller's (nothing: no home directory known).
std::optional<std::string> write_tws_bridge_metadata_at(const std::optional<std::filesystem::path>& path,
                                                        std::string_view tws_host, std::uint16_t tws_port,
                                                        std::uint16_t pub_port, std::uint16_t cmd_port);
void clear_tws_bridge_metadata_at(const std::optional<std::filesystem::path>& path);

codec::JsonValue tws_status_snapshot(const TwsHealth& health);

}  // namespace quenlor::app
