#include "zir/doctor/doctor.h"

#include <optional>
#include <utility>
#include <vector>

#include "zir/doctor/configuration.h"
#include "zir/doctor/look_ahead.h"
#include "zir/doctor/portfolio.h"
#include "zir/doctor/source_lines.h"
#include "zir/doctor/stop_loss.h"
#include "zir/parser/parser.h"

namespace zir::doctor {
namespace {

ZirError parse_error(const ParseFailure& failure, std::string_view source) {
  // The failure's line and column count in the text after any leading
  // byte-order marks, so the quoted line comes from that text too.
  const SourceLines lines(strip_byte_order_marks(source));
  return ZirError::parser("Failed to parse ZIR script: " + failure.text(), std::nullopt, BoxedError{},
                          Location{failure.line, failure.column, std::nullopt}, lines.quoted_raw(failure.line));
}

void append(std::vector<DoctorFinding>& all, std::vector<DoctorFinding> more) {
  for (DoctorFinding& finding : more) all.push_back(std::move(finding));
}

}  // namespace

DoctorResult run_doctor(std::string_view source, std::string script_title, const DoctorOptions& options) {
  ParseResult parsed = parse_statements(source);
  if (!parsed.ok()) return parse_error(*parsed.failure, source);

  // Node positions count from after any leading byte-order marks; quote
  // lines from the same text so columns and snippets agree.
  const std::string_view text = strip_byte_order_marks(source);
  std::vector<DoctorFinding> findings = DoctorAnalyzer(text, options).analyze(parsed.statements);
  append(findings, stop_loss::analyze(text, parsed.statements, options.check_missing_stop_loss));
  append(findings, portfolio::analyze(text, parsed.statements));
  if (options.check_missing_backtest_config) {
    append(findings, configuration::analyze(text, parsed.statements));
  }
  return DoctorReport(std::move(script_title), std::move(findings), options.fail_on);
}

}  // namespace zir::doctor
