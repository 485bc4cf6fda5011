// build/vesko tool end to end: the tools' definitions, and calls against the
// sample symbol index and fake-hosted's data and scheduling mounts (started
// in this process; each call is a fresh vesko, so nothing is cached between
// them).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::ToolRun;

// Calls the tools through the command line and checks both the answer and what reached the local
// server. The fixture sets the environment that the started program inherits; a test then picks
// the source of the symbol index by naming a local file or by naming a missing one, which leads to
// the download. The server answers from a script set before the call, and its log shows which
// requests and headers arrived. A tool's answer comes back as a string inside a JSON line, so many
// tests parse twice.
const std::string kSampleIndex = std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/vesko/symbol_index.json";

ToolRun tool_run(const std::vector<std::string>& args) { return test_support::run_tool(VESKO_TOOL, args); }

// Parsing without exceptions gives a discarded value on bad output, so the failure can show both
// streams of the run.
json tool_line(const ToolRun& run) {
  const json parsed = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << run.out << run.err;
  return parsed;
}

// For calls expected to fail: it checks for exit 1 and returns the message from the error object
// on standard output.
std::string failure_text(const ToolRun& run) {
  EXPECT_EQ(run.exit_code, 1) << run.out;
  return tool_line(run)["error"]["message"];
}

class VeskoToolCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = hosted_.export_settings();
    // Given no value, so that a URL set outside the tests cannot take the place of the local
    // server.
    index_url_.emplace("QUENLOR_SYMBOL_INDEX_URL", std::nullopt);
    home_.emplace("HOME", folder_.path().string());
  }
  // emplace ends the earlier setting before it makes the new one, so a test may call this several
  // times and the last file counts.
  void use_index_file(const std::filesystem::path& path) { index_file_.emplace("QUENLOR_SYMBOL_INDEX_FILE", path.string()); }
  // The stream is a temporary and closes at the end of its statement, so the file is complete
  // before a program reads it. Binary mode keeps the bytes as given.
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void script_index(int status, const std::string& body) {
    hosted_.script({{"routes", {{"GET /data/api/v1/symbols/index.json", {{{"status", status}, {"body", body}}}}}}});
  }

  // Members are destroyed in reverse order, so the environment is put back while the server and
  // the folder still exist.
  quenlor::testing::FakeHosted hosted_;
  TempFolder folder_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::optional<ScopedEnv> index_url_, home_, index_file_;
};

TEST_F(VeskoToolCommand, SpecsListBothTools) {
  const json specs = tool_line(tool_run({"tool", "specs"}));
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0]["name"], "zir_align_tickers");
  EXPECT_EQ(specs[1]["name"], "day_trading_shared_candidates");
  EXPECT_EQ(specs[1]["parameters"]["properties"]["date"]["type"], "string");
}

TEST_F(VeskoToolCommand, AlignsAgainstTheSampleIndex) {
  use_index_file(kSampleIndex);
  const ToolRun run = tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["09880.HK","aapl","XYZ","aapl"]})"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json answer = json::parse(tool_line(run)["output"].get<std::string>());
  // Counts cover the inputs as given, duplicates included: four inputs, of which only XYZ is
  // unresolved. Results keep the input order, so the repeated aapl gives the same entry at 1 and
  // 3.
  EXPECT_EQ(answer["count"], 4);
  EXPECT_EQ(answer["unresolved"], 1);
  EXPECT_EQ(answer["results"][0]["name"], "UBTECH");
  EXPECT_EQ(answer["results"][1]["name"], "Apple Inc.");
  EXPECT_EQ(answer["results"][3], answer["results"][1]);
  EXPECT_EQ(answer["hint"],
            "Use each result's 'symbol' (canonical Yahoo format) downstream. Drop unresolved inputs or pick from their "
            "suggestions.");
  // The indentation is lost in parsing, so it is checked on the raw output string.
  EXPECT_NE(tool_line(run)["output"].get<std::string>().find("\n  \"count\": 4,"), std::string::npos);
}

TEST_F(VeskoToolCommand, LocalFilesWinOverTheDownload) {
  // The server's index would resolve AAPL and a header is supplied, so a download could succeed.
  // The unresolved result below shows that the empty local file was used instead.
  script_index(200, R"({"symbols":[{"symbol":"AAPL"}]})");
  use_index_file(write("empty.json", "{}"));
  const json empty = json::parse(tool_line(tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["AAPL"]})",
                                                     "--header", "Authorization=Bearer t"}))["output"]
                                     .get<std::string>());
  EXPECT_EQ(empty["unresolved"], 1);
  EXPECT_FALSE(empty["results"][0].contains("suggestions"));

  // A local file that does not parse ends the call with an error naming the file; it does not fall
  // back to the download.
  const auto broken = write("broken.json", "not json");
  use_index_file(broken);
  const std::string text = failure_text(
      tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["AAPL"]})", "--header", "Authorization=Bearer t"}));
  EXPECT_EQ(text.rfind("invalid symbol index JSON at " + broken.string() + ": ", 0), 0u) << text;

  // A file over 128 MiB is refused without reading it, and nothing is downloaded.
  const auto huge = folder_.path() / "huge.json";
  std::ofstream(huge).close();
  // Resizing sets the length without writing the content. 128 << 20 is 134217728, the limit in the
  // message, and one more byte crosses it.
  std::filesystem::resize_file(huge, (std::uintmax_t{128} << 20) + 1);
  use_index_file(huge);
  EXPECT_EQ(failure_text(tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["AAPL"]})", "--header",
                                   "Authorization=Bearer t"})),
            "symbol index file " + huge.string() + " is larger than 134217728 bytes");
  EXPECT_TRUE(hosted_.log().empty());
}

TEST_F(VeskoToolCommand, DownloadsTheIndexWithTheDelegatesHeaders) {
  use_index_file(folder_.path() / "missing.json");
  // A missing file leads on to the download, which needs an auth delegate; with no --header there
  // is none.
  EXPECT_EQ(failure_text(tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["AAPL"]})"})),
            "zir_align_tickers: no local symbol index file and no Quenlor auth delegate registered for remote download");

  std::ifstream sample(kSampleIndex);
  const std::string index((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  script_index(200, index);
  // The input HKEX:700 resolves to 0700.HK, its number padded to four digits. The base URL header
  // is given in two spellings to show that it is dropped whatever its case, and the request still
  // arrives at the local server.
  const ToolRun run = tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["HKEX:700"]})", "--header",
                                "Authorization=Bearer t", "--header", "X-Quenlor-Base-Url=http://elsewhere", "--header",
                                "x-quenlor-base-url=http://elsewhere", "--header", "X-Quenlor-Email=a@b.c"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(tool_line(run)["output"].get<std::string>())["results"][0]["symbol"], "0700.HK");
  const auto log = hosted_.log_of("GET /data/api/v1/symbols/index.json");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer t");
  EXPECT_EQ(log[0]["headers"]["x-quenlor-email"], "a@b.c");
  EXPECT_FALSE(log[0]["headers"].contains("x-quenlor-base-url"));
  EXPECT_EQ(log[0]["headers"]["user-agent"], "vesko-align-tickers/0.1");
  // The token goes to the server but must not appear in the program's output.
  EXPECT_EQ(run.out.find("Bearer t"), std::string::npos);
}

TEST_F(VeskoToolCommand, DownloadFailuresNameTheUrl) {
  use_index_file(folder_.path() / "missing.json");
  const std::string url = hosted_.base_url() + "/data/api/v1/symbols/index.json";
  // The literal is split because a hex escape takes in every hex digit after it, and b, c and d
  // are hex digits. The message keeps 300 characters: 298 + 1 + 1 ends after the b. A cut at 300
  // bytes would have lost that b.
  const std::string body = std::string(298, 'a') + "\xC3\xA9" "bcd";  // the 299th character is two bytes
  script_index(404, body);
  EXPECT_EQ(failure_text(tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["A"]})", "--header", "A=b"})),
            "symbol index HTTP 404 from " + url + ": " + std::string(298, 'a') + "\xC3\xA9" "b");
  // A reply with status 200 can still fail: the broken body is reported with the URL it came from.
  script_index(200, "[1,");
  EXPECT_EQ(failure_text(tool_run({"tool", "call", "zir_align_tickers", R"({"tickers":["A"]})", "--header", "A=b"}))
                .rfind("invalid symbol index JSON from " + url + ": ", 0),
            0u);
}

TEST_F(VeskoToolCommand, FetchesSharedCandidates) {
  const std::string body = R"({"status":"missing","market":"hongkong"})";
  hosted_.script({{"routes", {{"GET /cron/api/v1/shared-candidates/hongkong", {{{"body", body}}}}}}});
  const ToolRun run = tool_run({"tool", "call", "day_trading_shared_candidates",
                                R"({"market":"hongkong","date":"2025-03-05"})", "--header", "Authorization=Bearer t"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The server's body is handed on unchanged as the output string, even when its status field says
  // missing.
  EXPECT_EQ(tool_line(run)["output"], body);
  EXPECT_EQ(hosted_.log()[0]["target"], "/cron/api/v1/shared-candidates/hongkong?date=2025-03-05");
  // No header is given here, yet the error is about the market, so the market is checked before
  // auth. With empty arguments, below, the call gets as far as the auth error.
  EXPECT_EQ(failure_text(tool_run({"tool", "call", "day_trading_shared_candidates", R"({"market":"europe"})"})),
            "unknown market 'europe' (expected america or hongkong)");
  EXPECT_EQ(failure_text(tool_run({"tool", "call", "day_trading_shared_candidates", "{}"})),
            "day_trading_shared_candidates requires Quenlor auth, but no auth delegate is registered");
  // An unknown tool name is wrong usage, exit 2, while a known tool that fails exits with 1.
  EXPECT_EQ(tool_run({"tool", "call", "no_such_tool"}).exit_code, 2);
}

}  // namespace
