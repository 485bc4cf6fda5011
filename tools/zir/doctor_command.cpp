// zir doctor [--stop-loss] [--config] FILE: the strategy doctor's report of a
// script as JSON on stdout; exit 0 when the report is ok, 1 when it is not
// or the script does not parse (the error goes to stderr), 2 for usage and
// file errors. --stop-loss reports entries without stop protection,
// --config runs the backtest-configuration checks.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "commands.h"
#include "error_line.h"
#include "script_file.h"
#include "zir/doctor/doctor.h"

namespace zir_tool {
namespace {

int doctor_usage(const std::string& problem) {
  std::fprintf(stderr, "zir doctor: %s\n", problem.c_str());
  std::fputs("usage: zir doctor [--stop-loss] [--config] FILE\n", stderr);
  return 2;
}

}  // namespace

int run_doctor_command(const std::vector<std::string>& args) {
  zir::doctor::DoctorOptions options;
  std::optional<std::string> file;
  for (const std::string& arg : args) {
    if (arg == "--stop-loss") {
      options.check_missing_stop_loss = true;
    } else if (arg == "--config") {
      options.check_missing_backtest_config = true;
    } else if (!arg.empty() && arg[0] != '-' && !file) {
      file = arg;
    } else if (file && !arg.empty() && arg[0] != '-') {
      return doctor_usage("one FILE only, not '" + *file + "' and '" + arg + "'");
    } else {
      return doctor_usage("unexpected argument '" + arg + "'");
    }
  }
  if (!file) return doctor_usage("missing FILE");

  const FileText source = read_script_file(*file);
  if (!source.bytes) {
    print_error_line("doctor", "cannot read " + *file + ": " + source.error);
    return 2;
  }
  const std::string title = std::filesystem::path(*file).filename().string();
  const zir::doctor::DoctorResult result = zir::doctor::run_doctor(*source.bytes, title, options);
  if (const auto* error = std::get_if<zir::ZirError>(&result)) {
    std::fputs(error->text().c_str(), stderr);
    return 1;
  }
  const auto& report = std::get<zir::doctor::DoctorReport>(result);
  const std::string json = zir::doctor::to_json(report, 2) + "\n";
  std::fwrite(json.data(), 1, json.size(), stdout);
  return report.ok ? 0 : 1;
}

}  // namespace zir_tool
