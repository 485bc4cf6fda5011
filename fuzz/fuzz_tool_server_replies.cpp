// libFuzzer target for what a formula tool call reads of the tool server:
// its response line, read as the call reads it, then its error or its
// result's text content decoded; and the arguments the call sends, with
// and without the application's bridge. No crash, only the call's own
// failures, and the bridge keys afterwards exactly as the ports say.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/script_runs/zir_mcp_call/zir_mcp_call.h"
#include "app/shell/app_error.h"
#include "common/codec/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  codec::JsonValue response;
  try {
    response = codec::read_json_text<codec::JsonValue>(text);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    (void)app::interpret_zir_mcp_response("zir_backtest", response);
  } catch (const app::AppError&) {
    // The call's own failure texts.
  }
  for (const auto ports : {std::optional<app::BridgePorts>{}, std::optional<app::BridgePorts>{{8001, 8002}}}) {
    codec::JsonValue arguments = response;
    app::apply_live_tws_bridge_arguments(arguments, ports);
    if (!arguments.is_object()) {
      if (arguments != response) std::abort();
      continue;
    }
    const bool bridged = arguments.contains("tws_host") && arguments["tws_host"] == "127.0.0.1" &&
                         arguments["tws_pub_port"] == 8001 && arguments["tws_cmd_port"] == 8002;
    const bool none =
        !arguments.contains("tws_host") && !arguments.contains("tws_pub_port") && !arguments.contains("tws_cmd_port");
    if (ports ? !bridged : !none) std::abort();
  }
  return 0;
}
