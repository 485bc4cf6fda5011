// The TWS bridge metadata file (its record, where and how it is written,
// its removal) and the status snapshot.
#include "app/bridges/tws/metadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/status/tws_health.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using quenlor::app::TwsHealth;

// Binary mode keeps the bytes as written, for the exact comparison below. A missing file gives an
// empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned mode_of(const fs::path& path) {
  // Zeroed, so a failed stat gives mode 0 after the reported failure and not a random value.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: a folder
  // with mode 040700 gives 0700.
  return info.st_mode & 07777;
}

class TwsMetadata : public ::testing::Test {
 protected:
  test_support::TempFolder home;
  // HOME points into the temporary folder for the length of a test, so the user's real metadata
  // file is never touched.
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path runtime = home.path() / ".quenlor" / "runtime";
  fs::path file = runtime / "tws-bridge.json";
};

TEST_F(TwsMetadata, TheRecordNamesBothBridgePortsAndTheTwsHostAsGiven) {
  ASSERT_EQ(quenlor::app::tws_bridge_metadata_path(), file);
  EXPECT_EQ(quenlor::app::write_tws_bridge_metadata("gw.example", 4002, 52100, 52101), std::nullopt);
  // The bridge host is the loopback address even though TWS is on another machine, as the bridge
  // runs locally. The text is compared byte for byte, with an indent of two and no newline at the
  // end.
  EXPECT_EQ(read_text(file),
            "{\n  \"bridge_host\": \"127.0.0.1\",\n  \"pub_port\": 52100,\n  \"cmd_port\": 52101,\n"
            "  \"tws_host\": \"gw.example\",\n  \"tws_port\": 4002\n}");
  // Both folders made, the user's alone; the file too.
  EXPECT_EQ(mode_of(runtime), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  // A second write replaces the whole record rather than adding to it.
  EXPECT_EQ(quenlor::app::write_tws_bridge_metadata("127.0.0.1", 7497, 40001, 40002), std::nullopt);
  const auto record = nlohmann::ordered_json::parse(read_text(file));
  EXPECT_EQ(record["pub_port"], 40001);
  EXPECT_EQ(record["tws_port"], 7497);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(runtime)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left beside it
}

TEST_F(TwsMetadata, AnExistingRuntimeFolderIsNarrowedToTheUser) {
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(quenlor::app::write_tws_bridge_metadata("h", 1, 2, 3), std::nullopt);
  EXPECT_EQ(mode_of(runtime), 0700u);
}

TEST_F(TwsMetadata, WithoutAHomeNothingIsWritten) {
  CapturedLog log;
  // An unknown home is not an error to the caller, which gets the same empty result as after a
  // successful write; the log alone tells of it.
  EXPECT_EQ(quenlor::app::write_tws_bridge_metadata_at(std::nullopt, "h", 1, 2, 3), std::nullopt);
  EXPECT_TRUE(log.has("TWS bridge metadata not written: home directory unknown"));
}

TEST_F(TwsMetadata, AFileInTheWayIsTheWritersError) {
  fs::create_directories(home.path() / ".quenlor");
  // A plain file where the folder should be, so the folder cannot be made.
  std::ofstream(runtime) << "not a folder";
  const auto failed = quenlor::app::write_tws_bridge_metadata("h", 1, 2, 3);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, runtime.string() + ": Not a directory");
}

TEST_F(TwsMetadata, ClearIsSilentForAMissingFileAndWarnsWhenItCannotDelete) {
  CapturedLog log;
  quenlor::app::clear_tws_bridge_metadata();
  // A missing file is the normal case after a clean end, so it leaves no line in the log.
  EXPECT_TRUE(log.lines.empty());

  ASSERT_EQ(quenlor::app::write_tws_bridge_metadata("h", 1, 2, 3), std::nullopt);
  ::chmod(runtime.c_str(), 0500);
  quenlor::app::clear_tws_bridge_metadata();
  ::chmod(runtime.c_str(), 0700);
  // Root is not held back by the folder's missing write permission and has already deleted the
  // file, so the refusal can be checked for other users only.
  if (::geteuid() != 0) {
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(log.has("Failed to remove TWS bridge metadata at \"" + file.string() + "\": Permission denied"));
  }
  // With the permission back, the file is removed; where it has gone already, the call does
  // nothing.
  quenlor::app::clear_tws_bridge_metadata();
  EXPECT_FALSE(fs::exists(file));
}

TEST(TwsStatusSnapshot, FollowsTheHealth) {
  TwsHealth health;
  using nlohmann::ordered_json;
  EXPECT_EQ(quenlor::app::tws_status_snapshot(health).dump(), R"({"status":"disconnected","detail":null})");
  // Observations carry the epoch of the start they belong to, so the value is kept for the calls
  // below.
  const std::uint64_t epoch = health.start();
  EXPECT_EQ(quenlor::app::tws_status_snapshot(health).dump(),
            R"({"status":"connecting","detail":"Waiting for TWS/Gateway round trip"})");
  // Both troubles are open at once, and the snapshot has room for a single detail.
  health.observe(epoch, quenlor::app::FarmBroken{"usfarm", quenlor::app::TwsFarmKind::MarketData});
  health.observe(epoch, quenlor::app::IbConnectivityLost{});
  // The connectivity loss comes before the farm.
  EXPECT_EQ(quenlor::app::tws_status_snapshot(health).dump(),
            R"({"status":"degraded","detail":"IB↔TWS connectivity lost"})");
}

}  // namespace
