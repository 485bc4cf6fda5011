#pragma once
// Tool call dispatch: the single entry through which every formula tool runs.
//
// The formula tools, in their published order (tools/list shows all of them,
// in this order, with their schemas):
//
//   zir_backtest, zir_prepare_backtest_script, zir_scan, zir_explore,
//   zir_optimize, zir_analyze, zir_doctor, zir_list_plates, zir_list_indices,
//   zir_define_index, zir_align_tickers, zir_resolve_future, zir_min_capital
//
// A tool whose run is not built yet is listed all the same and its calls end
// with the tool error "{tool} is not built yet in this zirserve ..." (see
// kNotBuiltYet), so a client learns that the tool exists and that this
// server cannot run it; a name outside the thirteen is "Unknown tool: {name}".
//
// Adding a tool's run: write it beside its definition (tools/<name>_tool.h,
// as the doctor does; the other definitions wait in tool_definitions.h) and
// put it in the tool's row of the table in dispatch.cpp.
//
// A run receives the call's arguments (any JSON kind, null when the request
// had none) and its context, and returns the payload or throws ToolError.
// Runs that decode their arguments here use decode_arguments, which turns a
// decoding failure into "Invalid arguments for {tool}" with the decoder's
// message as cause.
//
// Tools that run scripts (backtest, scan, explore, optimise, analyse,
// minimum capital) plug in here through their rows like the doctor: their run
// builds a data provider from the context (credentials, config->cache_dir),
// runs the script through the engine's run entry point with
// context.progress installed as the run's progress callback, and returns its
// payload. The universe tools reach the data service and the watchlists
// through context.resolver.
//
// Errors: call_tool_with_auth throws ToolError ("Unknown tool: {name}",
// "{name}" + kNotBuiltYet, or the tool's own error, unchanged). This header brings in Boost.Asio.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "common/jsonrpc/jsonrpc.h"
#include "zir/context/fetch_progress.h"
#include "zir/toolserver/server_config.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

class WatchlistResolver;

inline constexpr std::array<std::string_view, 13> kToolOrder = {
    "zir_backtest",     "zir_prepare_backtest_script", "zir_scan",          "zir_explore",
    "zir_optimize",     "zir_analyze",                 "zir_doctor",        "zir_list_plates",
    "zir_list_indices", "zir_define_index",            "zir_align_tickers", "zir_resolve_future",
    "zir_min_capital"};

// What a tool run may use besides its arguments.
struct ToolContext {
  // The signed-in user as the guard holds them (none when it holds none).
  std::optional<Credentials> credentials;
  const ServerConfig* config = nullptr;
  // Set when the request asked for progress; owned by the call.
  SharedProgressCallback progress;
  // The server's watchlist resolver (index constituents, watchlists and the
  // data service's universe routes); null only in tests that need none.
  WatchlistResolver* resolver = nullptr;
};

struct ToolEntry {
  std::string_view name;
  Json (*definition)();
  // Null while the tool's run is not built yet.
  boost::asio::awaitable<Json> (*run)(Json arguments, const ToolContext& context);
};

// The tool error of a call to a listed tool that cannot run yet; the tool's
// name is put in front.
inline constexpr std::string_view kNotBuiltYet =
    " is not built yet in this zirserve: the tool is listed with its schema, but this server cannot run it. Tell "
    "the user it is unavailable rather than retrying or working around it.";

// The thirteen tools, in the published order.
std::span<const ToolEntry> tool_table();

// Runs the tool named `name` (compared exactly, whole text) and returns its
// payload.
boost::asio::awaitable<Json> call_tool_with_auth(std::string name, Json arguments, ToolContext context);

// Refuses a call whose arguments hold a key twice (the JSON text said it;
// the value handed on keeps only the last) with the error the tool's own
// reader gives for it: "duplicate field `{key}`" under "Invalid arguments
// for {name}" (zir_prepare_backtest_script, whose reader has no lead-in:
// the reader's message alone); "Unknown tool: {name}" for a name outside the
// table.
[[noreturn]] void refuse_repeated_argument(std::string_view name, std::string_view key);

// Reads a tool's argument record from a copy of `arguments`; a decoding
// failure becomes "Invalid arguments for {tool}" with the decoder's message
// as cause.
template <class Record>
Record decode_arguments(std::string_view tool, const Json& arguments) {
  try {
    return quenlor::codec::read_json_value<Record>(Json(arguments));
  } catch (const quenlor::codec::CodecError& error) {
    throw ToolError("Invalid arguments for " + std::string(tool), error.message());
  }
}

}  // namespace zir::toolserver
