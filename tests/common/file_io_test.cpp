// Bounded reads of files that may be anything, and file replacement that
// never writes through a name somebody else put there.
#include "common/file_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bounded_child.h"
#include "support/hostile_files.h"

namespace {

namespace fs = std::filesystem;
using quenlor::files::FileError;
using quenlor::files::ReadableFile;
using testing::HasSubstr;

// Runs the file helpers against real files, links and folders: capped reads, positioned reads,
// exclusive creation, atomic replacement, folder creation and flushing. Tests on this fixture work
// inside a folder of their own, named after the process and the test, which SetUp empties and
// TearDown removes. Reads that could hang or use too much memory run in a bounded child process,
// whose own memory accounting is tested here too.
class FileIo : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenlor-file-io-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind, since a run that
    // died never reached TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test reads the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// What read_regular_file(path, cap) says: the bytes, or "opening: <text>" /
// "reading: <text>".
std::string outcome(const fs::path& path, std::uint64_t cap) {
  try {
    return quenlor::files::read_regular_file(path, cap);
  } catch (const FileError& e) {
    // The prefix records which phase failed, so one string comparison checks both the phase and
    // the message.
    return std::string(e.opening() ? "opening: " : "reading: ") + e.what();
  }
}

TEST_F(FileIo, ReadsRegularFilesUpToTheirCapAndNothingElse) {
  const fs::path small = write("small", "abcdef");
  const fs::path empty = write("empty", "");
  fs::create_symlink(small, dir_ / "link-to-small");
  fs::create_directory(dir_ / "folder");
  // The cap is inclusive: the 6-byte file is read with a cap of 6 and refused with 5, and an empty
  // file passes even a cap of 0.
  struct Case {
    fs::path path;
    std::uint64_t cap;
    std::string expected;
  } cases[] = {
      {small, 6, "abcdef"},
      {small, 100, "abcdef"},
      {empty, 0, ""},
      {dir_ / "link-to-small", 6, "abcdef"},  // a link to a regular file is that file
      {small, 5, "reading: the file is 6 bytes, above the limit of 5 bytes"},
      {dir_ / "missing", 10, "opening: No such file or directory"},
      {dir_ / "folder", 10, "opening: Is a directory"},
      {"/dev/null", 10, "opening: not a regular file"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.path, c.cap), c.expected) << c.path;
}

TEST_F(FileIo, HostileFilesAreRefusedAtOnceWithoutTheMemoryTheyWouldTake) {
  for (const test_support::Hostile kind : test_support::kHostileKinds) {
    const fs::path path = dir_ / "thing";
    test_support::plant_hostile(path, kind);
    // The 1 GiB cap is above the child's 256 MiB address space, so a reader that reserved the
    // whole cap up front would fail here. The time limit catches a read that blocks.
    const test_support::BoundedRun run = test_support::run_bounded(
        [&] { return outcome(path, std::uint64_t{1} << 30); }, {.address_space = 256u << 20, .seconds = 5});
    ASSERT_TRUE(run.finished) << test_support::hostile_name(kind) << ": " << run.failure;
    EXPECT_LT(run.max_rss_bytes, 256u << 20) << test_support::hostile_name(kind);
    // The reported size is 3 GiB, three times the cap; the refusal has to come from the size
    // alone, as the child could not hold that much.
    EXPECT_THAT(run.result, testing::AnyOf("opening: not a regular file",
                                           "reading: the file is 3221225472 bytes, above the limit of 1073741824 bytes"))
        << test_support::hostile_name(kind);
  }
}

TEST(BoundedRun, CountsWhatTheBodyMakesResidentNotWhatTheTestHeld) {
  // The test process holds 128 MiB before each child starts: a body that
  // makes little resident reports little, one that makes 96 MiB resident
  // reports at least that, and what the body returns comes back whole.
  std::vector<char> held(std::size_t{128} << 20);
  // Writing to the buffer makes its pages resident; memory that is merely allocated may not count.
  std::memset(held.data(), 1, held.size());
  const test_support::BoundedRun small = test_support::run_bounded([] { return std::string("ok"); }, {});
  ASSERT_TRUE(small.finished) << small.failure;
  EXPECT_EQ(small.result, "ok");
  // 64 MiB is half of what the parent holds, so a figure that included the parent's pages would
  // fail.
  EXPECT_LT(small.max_rss_bytes, std::uint64_t{64} << 20);
  const test_support::BoundedRun big = test_support::run_bounded(
      [] {
        std::vector<char> made(std::size_t{96} << 20);
        std::memset(made.data(), 2, made.size());
        // Returning a byte from the buffer makes the result depend on the fill, which keeps the
        // writes from being dropped as unused.
        return std::string(1, made[made.size() / 2]);
      },
      {});
  ASSERT_TRUE(big.finished) << big.failure;
  EXPECT_EQ(big.result, "\x02");
  EXPECT_GE(big.max_rss_bytes, std::uint64_t{90} << 20);
  EXPECT_EQ(held[held.size() / 2], 1);
}

TEST_F(FileIo, ReadAtReadsExactRangesAndReportsAFileThatEndsSooner) {
  const ReadableFile file = ReadableFile::open(write("data", "0123456789"));
  EXPECT_EQ(file.size(), 10u);
  std::uint8_t tail[4];
  file.read_at(6, tail);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail), 4), "6789");
  std::uint8_t past[4];
  // Four bytes from offset 8 need a file of 12 bytes, and this one has 10; read_at throws rather
  // than return a short range.
  EXPECT_THAT([&] { file.read_at(8, past); },
              testing::ThrowsMessage<FileError>(HasSubstr("the file ended after 10 of its 12 bytes")));
  std::uint8_t some[8];
  // Unlike read_at, read_some accepts a short result: from offset 7 of 10 bytes it gives 3, and at
  // the end it gives 0.
  EXPECT_EQ(file.read_some(7, some), 3u);
  EXPECT_EQ(file.read_some(10, some), 0u);
}

TEST_F(FileIo, CreateNewFileNeverOpensWhatIsAlreadyThere) {
  const fs::path target = write("target", "precious");
  fs::create_symlink(target, dir_ / "planted");
  EXPECT_LT(quenlor::files::create_new_file(dir_ / "planted", 0600), 0);
  // errno has to be checked before another call can overwrite it.
  EXPECT_EQ(errno, EEXIST);
  // With a dangling link, an open that followed it would create the missing target, so the absence
  // of "nowhere" shows the link was not followed.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_LT(quenlor::files::create_new_file(dir_ / "dangling", 0600), 0);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(slurp(target), "precious");
}

TEST_F(FileIo, ReplaceSkipsPlantedTemporaryNamesAndLeavesTheirTargetsAlone) {
  // Links at the next temporary names this process would take: none is
  // written through, and the replacement lands under a free name.
  const fs::path precious = write("precious", "keep me");
  const fs::path out = dir_ / "out";
  for (int seq = 0; seq < 10; ++seq) {
    // These names must match the pattern the replacement uses, target, process id and sequence
    // number, or the links would stand in nobody's way and the test would prove nothing.
    fs::create_symlink(precious, out.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(seq));
  }
  quenlor::files::replace_file_atomically(out, "new bytes");
  EXPECT_EQ(slurp(precious), "keep me");
  EXPECT_EQ(slurp(out), "new bytes");
  EXPECT_FALSE(fs::is_symlink(out));
}

TEST_F(FileIo, ReplaceWritesTheWholeFileAndLeavesNoTemporaryFile) {
  const fs::path out = write("out", "old");
  quenlor::files::replace_file_atomically(out, "new contents");
  EXPECT_EQ(slurp(out), "new contents");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  // Only "out" itself may remain; a leftover temporary file would make this 2.
  EXPECT_EQ(entries, 1u);
  EXPECT_THAT([&] { quenlor::files::replace_file_atomically(dir_ / "no-such-folder" / "x", "y"); },
              testing::ThrowsMessage<FileError>(HasSubstr("No such file or directory")));
}

TEST_F(FileIo, CreateFoldersMakesTheMissingOnesWithExactlyTheModeAndStopsAtAFile) {
  // A mask of 0077 would cut a requested 0750 down to 0700, so finding 0750 below shows that the
  // mask does not decide the result.
  const mode_t old_mask = ::umask(0077);
  const fs::path deep = dir_ / "a" / "b" / "c";
  EXPECT_EQ(quenlor::files::create_folders(deep, 0750), 0);
  ::umask(old_mask);
  for (const fs::path& made : {dir_ / "a", dir_ / "a" / "b", deep}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0750)) << made;
  }
  // Folders already there keep their own bits.
  fs::permissions(dir_ / "a", fs::perms(0755));
  // Asking for 0700 on folders that exist succeeds, and "a" keeps the 0755 it was just given.
  EXPECT_EQ(quenlor::files::create_folders(deep, 0700), 0);
  EXPECT_EQ(fs::status(dir_ / "a").permissions(), fs::perms(0755));
  const fs::path file = write("plain", "x");
  // Failure comes back as an errno value, not an exception, whether the plain file is in the
  // middle of the path or at its end.
  EXPECT_EQ(quenlor::files::create_folders(file / "below", 0700), ENOTDIR);
  EXPECT_EQ(quenlor::files::create_folders(file, 0700), ENOTDIR);
}

TEST_F(FileIo, FlushFolderReportsWhatCannotBeFlushed) {
  // Whether the entries reach the disk no test can see; what it can see is
  // that a folder is flushed and that anything else is reported.
  const fs::path file = write("plain", "x");
  // The expected values are errno numbers, with 0 for success. The plain file exists, so ENOTDIR
  // shows that being present is not enough: the path must name a folder.
  const struct {
    fs::path folder;
    int expected;
  } cases[] = {
      {dir_, 0},
      {fs::path(), 0},  // the working folder
      {dir_ / "missing", ENOENT},
      {file, ENOTDIR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quenlor::files::flush_folder(c.folder), c.expected) << c.folder;
  }
}

}  // namespace
