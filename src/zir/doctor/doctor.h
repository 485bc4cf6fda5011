#pragma once
// The strategy doctor: static checks of a ZIR trading script, without
// running it, for look-ahead leaks, missing stop-loss protection, portfolio
// sizing and ranking faults and missing backtest configuration, answered as
// a report of findings (JSON form: to_json in report.h).
//
// What the doctor knows of built-in functions (look-ahead, result ranges
// and shapes, reads of other symbols) comes from the function catalogue
// (function_facts.h): a new built-in declares its facts in its family's row,
// never here.
//
// Errors are values: run_doctor returns the report, or the located parser
// error when the script does not parse. The analyzers themselves never fail.
// No state is shared between calls; any number may run at once.
#include <string>
#include <string_view>
#include <variant>

#include "zir/doctor/report.h"
#include "zir/error/zir_error.h"

namespace zir::doctor {

using DoctorResult = std::variant<DoctorReport, ZirError>;

// Runs the look-ahead analysis, then the stop-loss checks, the portfolio
// checks and (when asked for) the configuration checks, and assembles the
// report. A script that does not parse gives a Parser error whose message
// is "Failed to parse ZIR script: " and the parse failure's text.
DoctorResult run_doctor(std::string_view source, std::string script_title, const DoctorOptions& options);

}  // namespace zir::doctor
