/*
 * Turns the analyzers' findings into one ordered report and writes that report as JSON. Building a
 * DoctorReport sorts the findings, then derives the counts and the verdict from them in one pass.
 * to_json only reads these stored results, so findings changed after construction leave summary
 * and ok as they were.
 */
#include "zir/doctor/report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace zir::doctor {

std::string_view to_string(DoctorSeverity severity) {
  switch (severity) {
    case DoctorSeverity::Info:
      return "info";
    case DoctorSeverity::Warn:
      return "warn";
    case DoctorSeverity::Error:
      return "error";
  }
  // Reached only by a value outside the enum; the switch itself covers the three severities.
  return "info";
}

DoctorReport::DoctorReport(std::string title, std::vector<DoctorFinding> all, DoctorSeverity fail_on)
    : script_title(std::move(title)), findings(std::move(all)) {
  std::stable_sort(findings.begin(), findings.end(), [](const DoctorFinding& a, const DoctorFinding& b) {
    if (a.source.line != b.source.line) return a.source.line < b.source.line;
    return a.source.column < b.source.column;
  });
  // One finding can raise two counters: a dynamic-shift finding of severity Warn adds to both
  // warnings and unknown. With fail_on Warn, a single Warn or Error clears ok, while Info findings
  // leave it true.
  for (const DoctorFinding& finding : findings) {
    if (finding.severity == DoctorSeverity::Error) ++summary.leaks;
    if (finding.severity == DoctorSeverity::Warn) ++summary.warnings;
    if (finding.rule == "future.ref.dynamic_shift") ++summary.unknown;
    if (finding.severity >= fail_on) ok = false;
  }
}

namespace {

nlohmann::ordered_json finding_json(const DoctorFinding& finding) {
  // Starting from an explicit array makes a finding without steps write [] instead of null.
  nlohmann::ordered_json trace = nlohmann::ordered_json::array();
  for (const DoctorTraceStep& step : finding.trace) {
    trace.push_back({{"line", step.line}, {"text", step.text}});
  }
  // ordered_json keeps keys in insertion order, so the order of these assignments is the order in
  // the output.
  nlohmann::ordered_json json;
  json["rule"] = finding.rule;
  json["severity"] = to_string(finding.severity);
  json["class"] = finding.class_name;
  json["message"] = finding.message;
  json["sink"] = {{"symbol", finding.sink.symbol}, {"line", finding.sink.line}, {"column", finding.sink.column}};
  json["source"] = {{"expr", finding.source.expr}, {"line", finding.source.line}, {"column", finding.source.column}};
  json["trace"] = std::move(trace);
  return json;
}

}  // namespace

std::string to_json(const DoctorReport& report, int indent) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const DoctorFinding& finding : report.findings) findings.push_back(finding_json(finding));
  nlohmann::ordered_json json;
  json["script_title"] = report.script_title;
  json["ok"] = report.ok;
  json["summary"] = {
      {"leaks", report.summary.leaks}, {"warnings", report.summary.warnings}, {"unknown", report.summary.unknown}};
  json["findings"] = std::move(findings);
  // Script text may hold invalid UTF-8; replace it rather than throw.
  return json.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zir::doctor
