#pragma once
// Records of the strategy doctor: the options of a run, the findings that
// the analyzers produce and the report that assembles them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zir::doctor {

// Ordered: Info < Warn < Error.
enum class DoctorSeverity : std::uint8_t { Info, Warn, Error };

// "info", "warn", "error"
std::string_view to_string(DoctorSeverity severity);

// Where a problem shows.
struct DoctorSink {
  std::string symbol;  // the variable, reserved variable or function concerned
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const DoctorSink&) const = default;
};

// Where the cause of a problem lies; (line, column) is the report's sort key.
struct DoctorSource {
  std::string expr;  // a short text of the cause, usually its trimmed line
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const DoctorSource&) const = default;
};

// One step of the path from a cause to its sink.
struct DoctorTraceStep {
  std::size_t line = 0;
  std::string text;  // script line `line`, trimmed

  bool operator==(const DoctorTraceStep&) const = default;
};

struct DoctorFinding {
  std::string rule;  // dotted identifier, e.g. "future.ref.positive_shift"
  DoctorSeverity severity = DoctorSeverity::Info;
  std::string class_name;  // category word, e.g. "Shift", "StopLoss" (JSON key "class")
  std::string message;
  DoctorSink sink;
  DoctorSource source;
  std::vector<DoctorTraceStep> trace;

  bool operator==(const DoctorFinding&) const = default;
};

struct DoctorSummary {
  std::size_t leaks = 0;     // findings of severity Error
  std::size_t warnings = 0;  // findings of severity Warn
  std::size_t unknown = 0;   // findings of rule "future.ref.dynamic_shift"

  bool operator==(const DoctorSummary&) const = default;
};

struct DoctorOptions {
  // How deeply user-defined function calls are followed by the look-ahead
  // analysis.
  std::size_t max_call_depth = 8;
  // A finding of this severity or higher makes the report not ok.
  DoctorSeverity fail_on = DoctorSeverity::Error;
  // Look-ahead findings of class "Unknown" become errors instead of warnings.
  bool unknown_as_error = false;
  // Report entries without any stop-loss protection.
  bool check_missing_stop_loss = false;
  // Run the backtest-configuration checks.
  bool check_missing_backtest_config = false;
};

struct DoctorReport {
  std::string script_title;
  bool ok = true;
  DoctorSummary summary;
  std::vector<DoctorFinding> findings;

  DoctorReport() = default;
  // Orders the findings by source position (stable, so equal positions keep
  // the analyzers' order) and computes the summary and the verdict.
  DoctorReport(std::string script_title, std::vector<DoctorFinding> findings, DoctorSeverity fail_on);
};

// The report as a JSON document; keys in declaration order. indent < 0
// writes one line, otherwise nested lines indented by that many blanks.
std::string to_json(const DoctorReport& report, int indent = -1);

}  // namespace zir::doctor
