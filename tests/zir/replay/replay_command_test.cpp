// `zir replay` end to end: canonical JSON of files and verification of a
// sealed revision, through the tool's exit code, stdout and stderr.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_fixtures.h"

namespace zir {
namespace {

namespace fs = std::filesystem;

// An exit code of -1 means there is no normal exit status, either because the pipe could not be
// opened or because the shell did not exit by itself.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Wraps the text in single quotes, inside which the shell expands nothing. A quote within the text
// has to close the string, add an escaped quote and open it again, so it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Binary mode keeps the bytes as they are, since the tests compare and damage them exactly. A file
// that cannot be opened reads as an empty string.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReplayCommand : public ::testing::Test {
 protected:
  ReplayCommand() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps concurrent test processes apart, and the test name keeps the tests of
    // one process apart.
    root_ = fs::temp_directory_path() / ("quenlor-replay-tool-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~ReplayCommand() override {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Runs the tool through the shell. The pipe carries stdout only, so stderr goes to a file under
  // root_ that the next run overwrites.
  ToolRun run(const std::vector<std::string>& args) const {
    const fs::path err_file = root_ / "stderr.txt";
    std::string command = shell_quoted(ZIR_TOOL);
    for (const std::string& arg : args) command += " " + shell_quoted(arg);
    command += " 2>" + shell_quoted(err_file.string());
    ToolRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), got);
    // Closing the pipe waits for the command to end, so the stderr file must be read after this,
    // when it is complete.
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = file_text(err_file);
    return result;
  }

  // Seals a one-symbol, one-day revision holding a single bar that starts at 14:30 UTC and closes
  // at 10. The canonical test spells out this same bar by hand, so the two must change together.
  ReplaySealedBundle seal() const {
    ReplayBundleDraft draft;
    draft.dataset_id = "tool";
    draft.dataset_hash = "h";
    draft.symbols = {Ticker::symbol("A")};
    draft.start_session = TradingDate{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(1)};
    draft.end_session = draft.start_session;
    draft.source_bars = {replay_test::source_bar("A", replay_test::at(14, 30), 10.0)};
    return ReplayBundleStore(root_ / "store").seal_revision(draft);
  }

  fs::path root_;
};

TEST_F(ReplayCommand, VerifyPrintsTheDigestsOfAGoodRevision) {
  const ReplaySealedBundle sealed = seal();
  const ReplayBundleManifest& m = sealed.manifest;
  std::string expected = R"({"dir":)";
  // This call writes the quotes around the path itself, so the literals on either side leave them
  // out.
  append_canonical_string(expected, sealed.dir.string());
  expected += R"(,"dataset_id":"tool","revision":{"number":1,"parent_revision":null},"manifest_checksum":")" +
              m.manifest_checksum + R"(","revision_hash":")" + m.revision_hash + R"(","files":)" +
              to_canonical_json(m.files) + "}\n";
  // A trailing slash must not show in the output: both spellings print the directory without it.
  for (const std::string& dir : {sealed.dir.string(), sealed.dir.string() + "/"}) {
    const ToolRun result = run({"replay", "verify", dir});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, expected);
  }
}

TEST_F(ReplayCommand, VerifyReportsADamagedRevision) {
  const ReplaySealedBundle sealed = seal();
  const fs::path events = sealed.dir / "strategy_events.json";
  std::string bytes = file_text(events);
  // Flipping the lowest bit changes the byte but not the file's length, so the size gives no hint
  // of the damage.
  bytes[5] ^= 0x01;
  // The temporary stream closes at the end of this statement, which puts the bytes in the file
  // before the tool reads it.
  std::ofstream(events, std::ios::binary | std::ios::trunc) << bytes;
  const ToolRun result = run({"replay", "verify", sealed.dir.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "zir replay: replay artifact checksum mismatch for " + events.string() + "\n");
  // This directory was never created, yet the complaint is about its name.
  EXPECT_EQ(run({"replay", "verify", (root_ / ".hidden").string()}).err, "zir replay: invalid replay revision name\n");
}

TEST_F(ReplayCommand, CanonicalRewritesBundleFilesAsRecordsAndOtherFilesAsTheyStand) {
  const ReplaySealedBundle sealed = seal();
  const ToolRun manifest = run({"replay", "canonical", (sealed.dir / "manifest.json").string()});
  EXPECT_EQ(manifest.exit_code, 0) << manifest.err;
  // The sealed manifest is already canonical, so only the tool's final newline is added.
  EXPECT_EQ(manifest.out, file_text(sealed.dir / "manifest.json") + "\n");

  // The same bar as in seal(), written loosely: 09:30 at -05:00 is 14:30 UTC, and prices are
  // integers. It must come out byte for byte like the sealed file.
  const fs::path loose = root_ / "strategy_events.json";
  std::ofstream(loose) << R"([ {"source_ordinal": 0, "ticker": {"Symbol": "A"}, "start_time": "2024-03-01T09:30:00-05:00",
      "duration_secs": 300, "bar": {"o": 10, "h": 11, "l": 9, "c": 10, "v": 1000, "t": "2024-03-01T14:35:00Z"},
      "is_complete": true, "source_bar_kind": "standard",
      "source": {"provider": "ib", "source_type": "historical_bars", "venue": "nyse", "label": "Replay Intraday Bars"}} ])";
  const ToolRun events = run({"replay", "canonical", loose.string()});
  EXPECT_EQ(events.out, file_text(sealed.dir / "strategy_events.json") + "\n");

  const fs::path other = root_ / "other.json";
  std::ofstream(other) << R"({"z": 1.50, "a": [1e16, 0.000001, "\u001f"]})";
  EXPECT_EQ(run({"replay", "canonical", other.string()}).out, R"({"z":1.5,"a":[1e16,1e-6,"\u001f"]})"
                                                                 "\n");

  std::ofstream(other, std::ios::trunc) << "{";
  const ToolRun bad = run({"replay", "canonical", other.string()});
  EXPECT_EQ(bad.exit_code, 1);
  // Searching from the end at position 0 tests for a prefix, which leaves the parser's own wording
  // open.
  EXPECT_EQ(bad.err.rfind("zir replay: " + other.string() + ": ", 0), 0u) << bad.err;
  EXPECT_EQ(run({"replay", "canonical", (root_ / "missing.json").string()}).exit_code, 1);
  // An unknown subcommand exits with 2, apart from the 1 given for a file that cannot be
  // processed.
  EXPECT_EQ(run({"replay", "sign"}).exit_code, 2);
}

}  // namespace
}  // namespace zir
