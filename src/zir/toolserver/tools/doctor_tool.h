#pragma once
// zir_doctor: the strategy doctor as a tool. It loads a script (a file, a
// library script or inline text) and returns the doctor's report, without
// market data and without evaluating the script.
//
// Arguments (a JSON object, or an array read by position in this order):
//   script                          text, required
//   title                           text, default "ZIR Script" (null refused)
//   check_missing_stop_loss         boolean, default true (null refused)
//   check_missing_backtest_config   boolean, default true (null refused)
// Unknown keys are ignored.
//
// Errors: ToolError. "Invalid arguments for zir_doctor" (the decoder's
// message as cause); the script loader's error; the doctor's own error for a
// script that does not parse. Findings are never errors: a script with
// error-level findings gives a report whose "ok" is false.
// This header brings in Boost.Asio.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/dispatch.h"

namespace zir::toolserver {

struct DoctorArgs {
  std::string script;
  std::string title = "ZIR Script";
  bool check_missing_stop_loss = true;
  bool check_missing_backtest_config = true;

  QUENLOR_RECORD(DoctorArgs,
                 QUENLOR_FIELD(script, "script"),
                 QUENLOR_FIELD(title, "title").with_default(),
                 QUENLOR_FIELD(check_missing_stop_loss, "check_missing_stop_loss").with_default(),
                 QUENLOR_FIELD(check_missing_backtest_config, "check_missing_backtest_config").with_default())
  bool operator==(const DoctorArgs&) const = default;
};

// The published definition: "name", "description", "inputSchema".
Json doctor_tool_def();

// The doctor's report as JSON ("script_title", "ok", "summary", "findings").
Json run_doctor_tool(const DoctorArgs& args, const ScriptFiles& files);

// The dispatcher's entry: decodes DoctorArgs, then run_doctor_tool.
boost::asio::awaitable<Json> run_doctor_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
