// Golden reports: every golden/NAME.zir is diagnosed and its report must
// equal golden/NAME.json. The first line of a script may choose options:
//   // doctor-options: stop-loss config unknown-as-error fail-on-warn
// Set QUENLOR_UPDATE_GOLDEN=1 to rewrite the expected files after a
// deliberate change (then review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "support/golden_files.h"
#include "zir/doctor/doctor.h"

namespace zir::doctor {
namespace {

namespace fs = std::filesystem;

using quenlor::golden::read_file;

// Built from the source directory macro, so the tests do not depend on the working directory.
fs::path golden_dir() { return fs::path(QUENLOR_SOURCE_DIR) / "tests" / "zir" / "doctor" / "golden"; }

DoctorOptions options_for(const std::string& script) {
  DoctorOptions options;
  // Without a newline, find gives npos and substr takes the whole script as its first line.
  const std::string_view first_line = std::string_view(script).substr(0, script.find('\n'));
  constexpr std::string_view kDirective = "// doctor-options:";
  if (!first_line.starts_with(kDirective)) return options;
  std::istringstream words{std::string(first_line.substr(kDirective.size()))};
  // Extraction splits on whitespace, so repeated spaces or a trailing carriage return do not end
  // up in a word.
  for (std::string word; words >> word;) {
    if (word == "stop-loss") {
      options.check_missing_stop_loss = true;
    } else if (word == "config") {
      options.check_missing_backtest_config = true;
    } else if (word == "unknown-as-error") {
      options.unknown_as_error = true;
    } else if (word == "fail-on-warn") {
      options.fail_on = DoctorSeverity::Warn;
    } else {
      // A misspelled option fails the test; otherwise the script would quietly be compared under
      // the wrong settings.
      ADD_FAILURE() << "unknown option " << word;
    }
  }
  return options;
}

class GoldenReport : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenReport, MatchesExpectedJson) {
  const fs::path script_path = golden_dir() / (GetParam() + ".zir");
  const fs::path expected_path = golden_dir() / (GetParam() + ".json");
  const std::string script = read_file(script_path);
  DoctorResult result = run_doctor(script, GetParam(), options_for(script));
  // The error text is evaluated only when the check fails, which is when the result holds a
  // ZirError.
  ASSERT_TRUE(std::holds_alternative<DoctorReport>(result)) << std::get<ZirError>(result).text();
  const std::string actual = to_json(std::get<DoctorReport>(result), 2) + "\n";

  // Skipping after the rewrite keeps an update run from counting as a pass.
  if (std::getenv("QUENLOR_UPDATE_GOLDEN") != nullptr) {
    quenlor::golden::write_expectation(expected_path, actual);
    GTEST_SKIP() << "rewrote " << expected_path;
  }
  // A script without its expected file fails here, before the comparison tries to read it.
  ASSERT_TRUE(fs::exists(expected_path)) << expected_path;
  EXPECT_EQ(actual, read_file(expected_path));
}

// The cases come from the directory, so a new script needs no change here. Its name becomes part
// of the test name, where GoogleTest accepts only letters, digits and underscores, without
// duplicates.
INSTANTIATE_TEST_SUITE_P(Doctor, GoldenReport, ::testing::ValuesIn(quenlor::golden::script_names(golden_dir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace zir::doctor
