#include "app/logs/sidecar_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/golden_files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
using ::testing::HasSubstr;

using quenlor::golden::read_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A record's text after its stamp.
std::string body(const std::string& line) {
  const auto close = line.find("] ");
  return close == std::string::npos ? line : line.substr(close + 2);
}

void flushed() { ASSERT_TRUE(flush_logs(std::chrono::seconds(20))); }

// An RFC 3339 stamp `seconds` away from now, as a record writes it.
std::string stamp_at(std::chrono::seconds from_now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return text;
}

class SidecarLog : public ::testing::Test {
 protected:
  test_support::TempFolder folder;
  test_support::ScopedEnv home{"QUENLOR_HOME", folder.path().string()};
  fs::path file(const std::string& name) { return folder.path() / "log" / (name + ".log"); }
  // A file of 200,000 records older than a day, and its writer set to
  // prune it: busy for a while.
  static void start_long_prune(const fs::path& path) {
    fs::create_directories(path.parent_path());
    {
      std::ofstream out(path, std::ios::binary);
      const std::string record = "[" + stamp_at(-std::chrono::hours(30)) + "] " + std::string(200, 'x') + "\n";
      for (int i = 0; i < 200000; ++i) out << record;
    }
    prune_sliding_log_file(path, kLogRetention);
  }
};

TEST_F(SidecarLog, FolderAndPathsLieInTheEngineHome) {
  EXPECT_EQ(log_dir(), folder.path() / "log");
  EXPECT_TRUE(fs::is_directory(folder.path() / "log"));
  EXPECT_EQ(app_log_path("ibtws"), folder.path() / "log" / "ibtws.log");
}

TEST_F(SidecarLog, FolderThatCannotBeMadeIsAnError) {
  std::ofstream(folder.path() / "log") << "a file where the folder would go";
  EXPECT_THROW(log_dir(), std::runtime_error);
  EXPECT_THROW(app_log_path("ibtws"), std::runtime_error);
}

// A record: the stamp in brackets, the text without trailing white space,
// a line break; inner line breaks stay as continuation lines.
TEST_F(SidecarLog, RecordsCarryAStampAndTheTrimmedText) {
  const fs::path path = file("format");
  append_line(path, "hello  \n\t");
  append_line(path, "");
  append_line(path, "first\nsecond");
  append_event(path, "command", "sent len=3");
  flushed();
  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 5u);
  const std::regex stamped(R"(\[([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{6}[+-][0-9]{2}:[0-9]{2})\] (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, stamped)) << lines[0];
  const auto instant = parse_log_stamp(m[1].str());
  ASSERT_TRUE(instant.has_value());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(instant->seconds - now), 5);
  EXPECT_EQ(m[2].str(), "hello");
  EXPECT_TRUE(std::regex_match(lines[1], m, stamped));
  EXPECT_EQ(lines[1].back(), ' ');  // "[stamp] " and nothing else
  EXPECT_EQ(body(lines[2]), "first");
  EXPECT_EQ(lines[3], "second");
  EXPECT_EQ(body(lines[4]), "command sent len=3");
}

// Sidecar output passes the application log's redaction.
TEST_F(SidecarLog, SidecarLinesAreRedacted) {
  const fs::path path = file("ibtws");
  append_line(path, "connect refresh-token : v Authorization: Bearer abcdefghijklmnop");
  append_event(path, "request", R"({"api_key":"k1"})");
  flushed();
  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(body(lines[0]), "connect refresh-token=<redacted> Authorization=<redacted>");
  EXPECT_EQ(body(lines[1]), R"(request {"api_key":"<redacted>"})");
}

// 262080 bytes of text fill a record to its limit; one more is refused and
// counted, and the writer's next command is followed by one notice.
TEST_F(SidecarLog, RecordsOverTheLimitAreRefusedAndCounted) {
  const fs::path path = file("limit");
  append_line(path, "first");
  append_line(path, std::string(262080, 'a'));
  flushed();  // the writer is idle while the three are refused
  for (int i = 0; i < 3; ++i) append_line(path, std::string(262081, 'b'));
  append_line(path, "after");
  flushed();
  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(body(lines[1]), std::string(262080, 'a'));
  EXPECT_EQ(body(lines[2]), "after");
  EXPECT_EQ(body(lines[3]),
            "LOG_OVERLOAD dropped 3 newest records (queue limit 4096 records / 4194304 bytes; record limit 262144 bytes)");
  append_line(path, "later");
  flushed();
  EXPECT_EQ(body(lines_of(read_file(path)).back()), "later");  // the count started again
}

// Under a burst from many threads every record is either written whole or
// counted in a notice: nothing is lost without a trace, nothing interleaves.
TEST_F(SidecarLog, BurstsAreWrittenOrCounted) {
  const fs::path path = file("burst");
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) append_line(path, "record " + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  flushed();
  long written = 0;
  long dropped = 0;
  const std::regex notice(R"(LOG_OVERLOAD dropped ([0-9]+) newest records .*)");
  const std::regex record(R"(record [0-9]+ [0-9]+)");
  for (const std::string& line : lines_of(read_file(path))) {
    std::smatch m;
    const std::string text = body(line);
    if (std::regex_match(text, m, notice)) {
      dropped += std::stol(m[1].str());
    } else {
      ASSERT_TRUE(std::regex_match(text, record)) << line;
      ++written;
    }
  }
  EXPECT_EQ(written + dropped, kThreads * kEach);
}

// With 4096 commands waiting behind a writer busy pruning, the next
// records are refused though the byte budget has room, and counted.
TEST_F(SidecarLog, AFullQueueRefusesRecords) {
  const fs::path path = file("full_queue");
  start_long_prune(path);
  constexpr int kSent = 4100;
  for (int i = 0; i < kSent; ++i) append_line(path, "r");
  flushed();
  int written = 0;
  long dropped = 0;
  for (const std::string& line : lines_of(read_file(path))) {
    const std::string text = body(line);
    if (text == "r") {
      ++written;
    } else if (text.rfind("LOG_OVERLOAD dropped ", 0) == 0) {
      dropped += std::stol(text.substr(21));
    }
  }
  EXPECT_LE(written, 4096);
  EXPECT_GE(dropped, kSent - 4096);
  EXPECT_EQ(written + dropped, kSent);
}

TEST(SidecarLogStamp, ReadsRfc3339DateTimes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
    std::int32_t nanos;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1970-01-01T01:00:00+01:00", 0, 0},
      {"1969-12-31T23:00:00-01:00", 0, 0},
      {"2024-02-29T12:00:00.5z", 1709208000, 500000000},
      {"2024-02-29 12:00:00.123456789123+00:00", 1709208000, 123456789},
      {"2024-02-30T12:00:00Z", std::nullopt, 0},
      {"2023-02-29T12:00:00Z", std::nullopt, 0},
      {"2024-01-01T24:00:00Z", std::nullopt, 0},
      {"2024-01-01T12:00:00", std::nullopt, 0},
      {"2024-01-01T12:00:00.Z", std::nullopt, 0},
      {"2024-01-01T12:00:00+0100", std::nullopt, 0},
      {"2024-01-01T12:00:00Z trailing", std::nullopt, 0},
      {"12:00:01", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto got = parse_log_stamp(c.text);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->seconds, *c.seconds) << c.text;
      EXPECT_EQ(got->nanos, c.nanos) << c.text;
    }
  }
}

// The prune's filter: records older than the cutoff go with their
// continuation lines; a stamp equal to the cutoff, one in the future and
// lines before the first stamp stay; a stamp that does not close within a
// line's first 64 bytes is no stamp.
TEST(SidecarLogFilter, KeepsTheRecordsOfTheWindow) {
  const LogInstant cutoff{1700000000, 0};
  const std::string old_stamp = "[2023-11-14T22:13:19+00:00] ";   // one second before
  const std::string at_cutoff = "[2023-11-14T22:13:20+00:00] ";
  const std::string future = "[2030-01-01T00:00:00+00:00] ";
  const std::string late_bracket = "[" + std::string(70, ' ') + "2023-11-14T22:13:19+00:00] ";
  struct Case {
    std::string text;
    bool older;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {at_cutoff + "a\n" + future + "b\n", false, at_cutoff + "a\n" + future + "b\n"},
      {old_stamp + "a\ncontinued\n" + at_cutoff + "b\n", true, at_cutoff + "b\n"},
      {"no stamp\n" + old_stamp + "a\n" + future + "b\nc", true, "no stamp\n" + future + "b\nc"},
      {at_cutoff + "a\n" + old_stamp + "b\n" + late_bracket + "c\n", true, at_cutoff + "a\n"},
      {late_bracket + "x\n", false, late_bracket + "x\n"},
      {"[not a stamp] x\n" + old_stamp + "y", true, "[not a stamp] x\n"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string kept;
    EXPECT_EQ(filter_log_text(c.text, cutoff, nullptr), c.older) << c.text;
    EXPECT_EQ(filter_log_text(c.text, cutoff, &kept), c.older) << c.text;
    EXPECT_EQ(kept, c.kept) << c.text;
  }
}

TEST_F(SidecarLog, PruneRemovesOldRecordsAndKeepsThePermissions) {
  const fs::path path = file("prune");
  fs::create_directories(path.parent_path());
  const std::string old_record = "[" + stamp_at(-std::chrono::hours(30)) + "] old\nold continued\n";
  const std::string new_record = "[" + stamp_at(-std::chrono::hours(1)) + "] new\n";
  std::ofstream(path, std::ios::binary) << "head\n" << old_record << new_record;
  ::chmod(path.c_str(), 0640);
  prune_sliding_log_file(path, kLogRetention);
  flushed();
  EXPECT_EQ(read_file(path), "head\n" + new_record);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().extension(), ".log") << entry.path();
  }
}

TEST_F(SidecarLog, PruneLeavesAFileOfNewRecordsUntouched) {
  const fs::path path = file("fresh");
  fs::create_directories(path.parent_path());
  const std::string text = "[" + stamp_at(-std::chrono::hours(2)) + "] a\n";
  std::ofstream(path, std::ios::binary) << text;
  struct stat before {};
  ::stat(path.c_str(), &before);
  prune_sliding_log_file(path, kLogRetention);
  flushed();
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(path), text);
}

// A writer's first record prunes; after a prune (even of a missing file,
// which reports nothing) the next ten minutes of records do not.
TEST_F(SidecarLog, RecordsPruneAtMostOnceEveryTenMinutes) {
  const std::string old_record = "[" + stamp_at(-std::chrono::hours(30)) + "] old\n";
  const fs::path first = file("first_record");
  fs::create_directories(first.parent_path());
  std::ofstream(first, std::ios::binary) << old_record;
  append_line(first, "new");
  flushed();
  ASSERT_EQ(lines_of(read_file(first)).size(), 1u);
  EXPECT_EQ(body(lines_of(read_file(first))[0]), "new");

  const fs::path later = file("pruned_before");
  testing::internal::CaptureStderr();
  prune_sliding_log_file(later, kLogRetention);  // the file is missing
  flushed();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::ofstream(later, std::ios::binary) << old_record;
  append_line(later, "new");
  flushed();
  EXPECT_EQ(lines_of(read_file(later)).size(), 2u);
}

TEST_F(SidecarLog, AFileThatCannotBeWrittenIsReportedAndRetried) {
  const fs::path blocked = folder.path() / "log" / "blocked";
  fs::create_directories(blocked.parent_path());
  std::ofstream(blocked) << "a file where a folder would go";
  const fs::path path = blocked / "x.log";
  testing::internal::CaptureStderr();
  append_line(path, "lost");
  flushed();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Failed to write app log " + path.string() + ": "));
  fs::remove(blocked);
  append_line(path, "written");
  flushed();
  EXPECT_EQ(body(read_file(path)), "written\n");
}

// A FIFO planted at a log's path is never opened for writing, so it
// cannot hold the writer.
TEST_F(SidecarLog, OnlyRegularFilesAreWritten) {
  const fs::path path = file("fifo");
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  append_line(path, "x");
  flushed();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not a regular file"));
}

// A writer busy with a long prune does not acknowledge a flush in time.
TEST_F(SidecarLog, FlushTimesOutBehindABusyWriter) {
  const fs::path path = file("busy");
  start_long_prune(path);
  EXPECT_FALSE(flush_logs(std::chrono::milliseconds(1)));
  flushed();
  EXPECT_EQ(read_file(path), "");
}

TEST(SidecarLogFlush, WithoutWritersReturnsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, where no writer was made yet.
  EXPECT_EXIT(std::exit(flush_logs(std::chrono::milliseconds(0)) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(SidecarLog, CleanupDeletesOnlyStaleDatedFilesOfTheNames) {
  const fs::path dir = log_dir();
  const auto stale = fs::file_time_type::clock::now() - std::chrono::hours(25);
  for (const char* name : {"ibtws_old.log", "ibtws.log", "ibtws_old.txt", "futu_opend_old.log", "other_old.log",
                           "ibtws_recent.log"}) {
    std::ofstream(dir / name) << "x";
    if (std::string(name) != "ibtws_recent.log") fs::last_write_time(dir / name, stale);
  }
  fs::create_directories(dir / "ibtws_dir.log");
  fs::last_write_time(dir / "ibtws_dir.log", stale);
  cleanup_old_logs({"ibtws", "futu_opend"}, kLogRetention);
  EXPECT_FALSE(fs::exists(dir / "ibtws_old.log"));
  EXPECT_FALSE(fs::exists(dir / "futu_opend_old.log"));
  for (const char* kept : {"ibtws.log", "ibtws_old.txt", "other_old.log", "ibtws_recent.log", "ibtws_dir.log"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
}

TEST(SidecarLogPreview, ShowsLengthAndTheFirst64BytesInHex) {
  const std::byte three[] = {std::byte{0x00}, std::byte{0xab}, std::byte{0x10}};
  EXPECT_EQ(preview_bytes(three), "len=3 hex=00ab10");
  std::vector<std::byte> hundred(100, std::byte{0x7f});
  std::string hex;
  for (int i = 0; i < 64; ++i) hex += "7f";
  EXPECT_EQ(preview_bytes(hundred), "len=100 hex=" + hex + "...");
  EXPECT_EQ(preview_bytes(std::span<const std::byte>(hundred).first(64)), "len=64 hex=" + hex);
  EXPECT_EQ(preview_bytes({}), "len=0 hex=");
}

}  // namespace
