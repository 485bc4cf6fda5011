#include "ordano/history/message_history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

// This program's own fsync and fdatasync stand in for the C library's (the
// linker binds every call in the program to them): they pass every call
// on and count the syncs of regular files, except that while a test arms
// them a sync of a folder, or of a file, fails with the armed error.
namespace {
std::atomic<int> folder_sync_error{0};
std::atomic<int> file_sync_error{0};
std::atomic<int> file_syncs{0};
std::mutex synced_folders_mutex;
std::vector<ino_t> synced_folders;  // the inodes of the folders flushed, in order

int sync_or_fail(int fd, long call) {
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    const int armed = S_ISDIR(info.st_mode) ? folder_sync_error.load() : file_sync_error.load();
    if (armed != 0) {
      errno = armed;
      return -1;
    }
    if (S_ISREG(info.st_mode)) ++file_syncs;
    if (S_ISDIR(info.st_mode)) {
      const std::lock_guard lock(synced_folders_mutex);
      synced_folders.push_back(info.st_ino);
    }
  }
  return static_cast<int>(::syscall(call, fd));
}
}  // namespace

extern "C" int fsync(int fd) { return sync_or_fail(fd, SYS_fsync); }
extern "C" int fdatasync(int fd) { return sync_or_fail(fd, SYS_fdatasync); }

namespace {

namespace mh = ordano::message_history;
using test_support::TempFolder;

const ordano::ConversationId kId = ordano::ConversationId::from_string("67e55044-10b1-426f-9247-bb680e5fe0c8");

ordano::Config home_config(const std::filesystem::path& home, std::optional<std::uint64_t> max_bytes = std::nullopt) {
  ordano::Config c;
  c.ordano_home = home;
  c.history.max_bytes = max_bytes;
  return c;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

std::uint64_t inode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

// A line of exactly `size` bytes, line feed included, in the file's form.
const std::string kLineHead = "{\"session_id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"ts\":1700000000,\"text\":\"";

std::string line_of(std::size_t size, char fill) { return kLineHead + std::string(size - kLineHead.size() - 3, fill) + "\"}\n"; }

TEST(MessageHistory, PersistenceNoneTouchesNothing) {
  TempFolder t;
  auto cfg = home_config(t / "home");
  cfg.history.persistence = ordano::HistoryPersistence::None;
  mh::append_entry("hello", kId, cfg);
  EXPECT_FALSE(std::filesystem::exists(t / "home"));
}

TEST(MessageHistory, AppendWritesOneCompactLineOwnerOnly) {
  TempFolder t;
  const auto cfg = home_config(t / "home");
  mh::append_entry("a\"b\\c/\xc3\xa9\n\t\x01", kId, cfg);
  const auto path = t / "home/history.jsonl";
  EXPECT_EQ(mh::history_filepath(cfg), path);
  const std::string text = slurp(path);
  const std::string head = "{\"session_id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"ts\":";
  ASSERT_EQ(text.substr(0, head.size()), head);
  const auto tail = std::string(",\"text\":\"a\\\"b\\\\c/\xc3\xa9\\n\\t\\u0001\"}\n");
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(mode_of(path), 0600u);

  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0644));
  mh::append_entry("second", kId, cfg);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mh::history_metadata(cfg).entry_count, 2u);
  EXPECT_NE(mh::history_metadata(cfg).log_id, 0u);
}

TEST(MessageHistory, TrimKeepsTheNewestLinesUnderEightyPercent) {
  TempFolder t;
  const auto path = t.file("history.jsonl", [] {
    std::string s;
    for (char c = 'a'; c < 'a' + 9; ++c) s += line_of(150, c);
    return s;
  }());
  // The appended line is 150 bytes too: 80 bytes of frame (an id of 36, a
  // ten-digit time) and 70 of text.
  mh::append_entry(std::string(70, 'z'), kId, home_config(t.path(), 1000));
  const std::string text = slurp(path);
  EXPECT_EQ(text.size(), 750u);
  EXPECT_EQ(text.substr(0, 150), line_of(150, 'f'));
  EXPECT_NE(text.find(std::string(70, 'z')), std::string::npos);
  EXPECT_EQ(mode_of(path), 0600u);
}

// One line that is not UTF-8 does not stop the trimming for good: the file
// would otherwise grow past its limit with every later append, each one
// failing.
TEST(MessageHistory, TrimDropsALineThatIsNotUtf8LikeAnyOther) {
  TempFolder t;
  const std::string cut = line_of(150, 'a').substr(0, 100) + "\xc3\n";
  const auto path = t.file("history.jsonl", cut + line_of(150, 'b') + line_of(150, 'c'));
  const auto cfg = home_config(t.path(), 400);
  mh::append_entry(std::string(70, 'z'), kId, cfg);
  const std::string text = slurp(path);
  EXPECT_EQ(text, line_of(150, 'c') + text.substr(150));
  EXPECT_EQ(text.size(), 300u);
  EXPECT_EQ(mh::lookup(0, 1, cfg)->text, std::string(70, 'z'));
}

TEST(MessageHistory, TrimNeverDropsOrCutsTheNewestLine) {
  struct Case {
    std::string before;
    std::uint64_t limit;
    std::size_t lines_after;
  };
  const Case cases[] = {
      {line_of(150, 'a') + line_of(150, 'b'), 100, 1},  // the newest alone is above the limit
      {"", 50, 1},                                      // a single line above the limit stays
      {line_of(150, 'a'), 0, 2},                         // 0: no limit
  };
  for (const auto& c : cases) {
    TempFolder t;
    const auto path = t.file("history.jsonl", c.before);
    mh::append_entry("newest", kId, home_config(t.path(), c.limit));
    const std::string text = slurp(path);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.lines_after) << c.limit;
    EXPECT_NE(text.find("\"text\":\"newest\"}\n"), std::string::npos);
  }
}

TEST(MessageHistory, LookupByOffsetAndLogId) {
  TempFolder t;
  const auto path = t.file("history.jsonl", line_of(100, 'a') + line_of(100, 'b') + "\r\n" +
                                                "{\"session_id\":\"s\",\"ts\":5,\"text\":\"last\",\"extra\":1}");
  const auto cfg = home_config(t.path());
  const auto meta = mh::history_metadata(cfg);
  EXPECT_EQ(meta.entry_count, 3u);
  EXPECT_NE(meta.log_id, 0u);

  auto entry = mh::lookup(0, 1, cfg);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, std::string(100 - kLineHead.size() - 3, 'b'));
  EXPECT_EQ(entry->session_id, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(entry->ts, 1700000000u);
  EXPECT_EQ(mh::lookup(meta.log_id, 0, cfg)->text.front(), 'a');
  // A blank line (the "\r\n") is an entry that does not parse.
  EXPECT_FALSE(mh::lookup(0, 2, cfg));
  // The last line has no line feed: not counted, still found.
  entry = mh::lookup(meta.log_id, 3, cfg);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (mh::HistoryEntry{"s", 5, "last"}));
  EXPECT_FALSE(mh::lookup(0, 4, cfg));
  // A log id of another file.
  EXPECT_FALSE(mh::lookup(meta.log_id + 1, 0, cfg));
}

TEST(MessageHistory, MissingFileAndBrokenLines) {
  TempFolder t;
  const auto cfg = home_config(t.path());
  EXPECT_EQ(mh::history_metadata(cfg), (mh::HistoryMetadata{0, 0}));
  EXPECT_FALSE(mh::lookup(0, 0, cfg));

  t.file("history.jsonl", "not json\n\xff\xfe\n" + line_of(100, 'c'));
  EXPECT_FALSE(mh::lookup(0, 0, cfg));  // does not parse
  EXPECT_FALSE(mh::lookup(0, 1, cfg));  // not UTF-8
  // A line before it that is not UTF-8 (a character cut short by a writer
  // that died) costs that line alone.
  const auto after = mh::lookup(0, 2, cfg);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, std::string(100 - kLineHead.size() - 3, 'c'));
  // Two keys alike are refused.
  t.file("history.jsonl", "{\"session_id\":\"s\",\"ts\":1,\"ts\":2,\"text\":\"x\"}\n");
  EXPECT_FALSE(mh::lookup(0, 0, cfg));
}

// A process that died part way through its append leaves the last line
// without its line feed. The next entry starts a line of its own instead of
// joining that one, where neither would read back.
TEST(MessageHistory, AnAppendAfterALineCutShortStartsALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string last;  // the file's last line, without its line feed
    bool last_reads;   // whether that line is an entry
  };
  const Case cases[] = {
      {"an unfinished line", "{\"session_id\":\"s\",\"ts\":1,\"te", false},
      {"a whole line without its line feed", "{\"session_id\":\"s\",\"ts\":5,\"text\":\"last\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    const auto path = t.file("history.jsonl", line_of(100, 'a') + c.last);
    const auto cfg = home_config(t.path());
    mh::append_entry("newest", kId, cfg);
    EXPECT_EQ(slurp(path).substr(0, 100 + c.last.size()), line_of(100, 'a') + c.last);
    EXPECT_EQ(mh::history_metadata(cfg).entry_count, 3u);
    EXPECT_EQ(mh::lookup(0, 1, cfg).has_value(), c.last_reads);
    const auto entry = mh::lookup(0, 2, cfg);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, "newest");
  }
}

TEST(MessageHistory, ALockHeldElsewhereFailsTheAppendAndTheLookup) {
  TempFolder t;
  const auto cfg = home_config(t.path());
  mh::append_entry("first", kId, cfg);
  const int holder = ::open((t / "history.jsonl").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  try {
    mh::append_entry("blocked", kId, cfg);
    ADD_FAILURE() << "the append went through a held lock";
  } catch (const mh::HistoryError& e) {
    EXPECT_STREQ(e.what(), "could not acquire exclusive lock on history file after multiple attempts");
    EXPECT_EQ(e.error(), EWOULDBLOCK);
  }
  EXPECT_FALSE(mh::lookup(0, 0, cfg));
  ::close(holder);
  EXPECT_EQ(mh::lookup(0, 0, cfg)->text, "first");
}

// Another process trims (replaces) the file while this append waits for
// the lock: the entry goes to the new file, not to the one replaced.
TEST(MessageHistory, AnAppendWaitingThroughAReplacementWritesToTheNewFile) {
  TempFolder t;
  const auto cfg = home_config(t.path());
  const auto path = t.file("history.jsonl", line_of(100, 'a'));
  const int holder = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::thread appender([&] { mh::append_entry("after", kId, cfg); });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto fresh = t.file("fresh", line_of(100, 'b'));
  std::filesystem::rename(fresh, path);
  ::close(holder);
  appender.join();
  const std::string text = slurp(path);
  EXPECT_EQ(text.substr(0, 100), line_of(100, 'b'));
  EXPECT_NE(text.find("\"text\":\"after\"}\n"), std::string::npos);
}

// The file keeps being replaced while the append waits: once it gives up
// reopening, the append fails rather than write its entry into a file that
// is no longer there and report it kept.
TEST(MessageHistory, AnAppendThatKeepsLosingTheFileFailsInsteadOfWritingToAReplacedOne) {
  TempFolder t;
  const auto cfg = home_config(t.path());
  const auto path = t.file("history.jsonl", line_of(100, 'a'));
  int held = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::atomic<bool> returned{false};
  std::string failure;
  std::thread appender([&] {
    try {
      mh::append_entry("kept?", kId, cfg);
      returned = true;
    } catch (const mh::HistoryError& e) {
      failure = e.what();
    }
  });
  // Each round: a fresh file, locked, takes the old one's place, then the old
  // one's lock goes; the waiting append finds it replaced and opens the new.
  for (int round = 0; round < 14; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto fresh = t.file("fresh", line_of(100, 'b'));
    const int next = ::open(fresh.c_str(), O_RDONLY);
    ASSERT_GE(next, 0);
    ASSERT_EQ(::flock(next, LOCK_EX), 0);
    std::filesystem::rename(fresh, path);
    ::close(held);
    held = next;
  }
  ::close(held);
  appender.join();
  if (returned) {
    EXPECT_NE(slurp(path).find("\"text\":\"kept?\"}\n"), std::string::npos);
  } else {
    EXPECT_EQ(failure, "could not acquire exclusive lock on history file after multiple attempts");
  }
}

TEST(MessageHistory, ATrimChangesTheLogIdSoOldOffsetsFindNothing) {
  TempFolder t;
  const auto cfg = home_config(t.path(), 300);
  const auto path = t.file("history.jsonl", line_of(150, 'a') + line_of(150, 'b'));
  const auto before = mh::history_metadata(cfg);
  mh::append_entry("new", kId, cfg);
  const auto after = mh::history_metadata(cfg);
  EXPECT_NE(after.log_id, before.log_id);
  EXPECT_FALSE(mh::lookup(before.log_id, 0, cfg));
  EXPECT_EQ(mh::lookup(after.log_id, after.entry_count - 1, cfg)->text, "new");
  // Nothing is left beside the file.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.path())) ++files;
  EXPECT_EQ(files, 1u);
  (void)path;
}

// A trimmed file is a new file, and file systems hand a freed inode to the
// next file made: the id must tell the files apart all the same, or an id
// taken before a trim would read another entry of a later file.
TEST(MessageHistory, EveryReplacedFileGetsAnIdNoEarlierFileHad) {
  TempFolder t;
  const auto cfg = home_config(t.path(), 1000);
  std::vector<std::uint64_t> ids;  // one per file, in the order they came
  std::uint64_t last_inode = 0;
  int reused_inodes = 0;
  std::set<std::uint64_t> inodes;
  for (int i = 0; i < 40; ++i) {
    mh::append_entry(std::string(90, static_cast<char>('a' + i % 26)), kId, cfg);
    const auto meta = mh::history_metadata(cfg);
    ASSERT_NE(meta.log_id, 0u);
    EXPECT_LT(meta.log_id, std::uint64_t{1} << 53) << "a client may hold the id as a double";
    const std::uint64_t inode = inode_of(t.path() / "history.jsonl");
    if (ids.empty() || meta.log_id != ids.back()) {
      if (inode != last_inode && !inodes.insert(inode).second) ++reused_inodes;
      ids.push_back(meta.log_id);
    }
    last_inode = inode;
  }
  ASSERT_GT(ids.size(), 3u) << "the appends replaced the file";
  const std::set<std::uint64_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) EXPECT_FALSE(mh::lookup(ids[i], 0, cfg)) << "file " << i;
  EXPECT_TRUE(mh::lookup(ids.back(), 0, cfg));
  RecordProperty("reused_inodes", reused_inodes);
}

// Each append reaches the disk before it is reported done, and a sync that
// fails is an error, not a success: the entry may not be there after a
// crash.
TEST(MessageHistory, AnAppendIsSyncedAndAFailedSyncFailsIt) {
  TempFolder t;
  const auto cfg = home_config(t / "home");
  file_syncs = 0;
  mh::append_entry("kept", kId, cfg);
  EXPECT_GE(file_syncs.load(), 1);

  file_sync_error = EIO;
  try {
    mh::append_entry("maybe lost", kId, cfg);
    ADD_FAILURE() << "a failed sync was reported as done";
  } catch (const mh::HistoryError& e) {
    EXPECT_EQ(e.error(), EIO);
  }
  file_sync_error = 0;
}

// The append that makes the file flushes the folder that gains it too: the
// entry's data on the disk is no use if the file's name is lost.
TEST(MessageHistory, TheAppendThatMakesTheFileFlushesItsFolder) {
  TempFolder t;
  std::filesystem::create_directories(t / "home");  // only the file is new
  const auto cfg = home_config(t / "home");
  folder_sync_error = EIO;
  bool failed = false;
  try {
    mh::append_entry("first", kId, cfg);
  } catch (const mh::HistoryError& e) {
    failed = true;
    EXPECT_EQ(e.error(), EIO);
  }
  EXPECT_TRUE(failed) << "the new file's folder was not flushed";
  // Later appends only flush the file.
  mh::append_entry("second", kId, cfg);
  folder_sync_error = 0;
  EXPECT_EQ(mh::history_metadata(cfg).entry_count, 2u);
}

// The folders the first append makes (the agent home, and any missing
// above it) are flushed into their parents: the flushed file would be lost
// with a folder a power cut took back.
TEST(MessageHistory, TheFoldersTheFirstAppendMakesAreFlushedIntoTheirParents) {
  TempFolder t;
  const auto cfg = home_config(t / "agents" / "home");
  {
    const std::lock_guard lock(synced_folders_mutex);
    synced_folders.clear();
  }
  mh::append_entry("first", kId, cfg);
  const auto inode = [](const std::filesystem::path& folder) {
    struct stat info {};
    EXPECT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    return info.st_ino;
  };
  const std::lock_guard lock(synced_folders_mutex);
  for (const auto& parent : {t.path(), t / "agents", t / "agents" / "home"}) {
    EXPECT_NE(std::find(synced_folders.begin(), synced_folders.end(), inode(parent)), synced_folders.end())
        << parent << " was not flushed";
  }
}

// A trim replaces the file by rename; a folder that then fails to flush
// fails the append (the rename may not last), while a file system that
// cannot flush folders at all (EINVAL) takes it.
TEST(MessageHistory, ATrimWhoseFolderFailsToFlushFailsTheAppend) {
  struct Case {
    const char* name;
    int code;
    bool works;
  };
  const Case cases[] = {{"disk error", EIO, false}, {"no folder sync", EINVAL, true}};
  for (const Case& c : cases) {
    TempFolder t;
    const auto cfg = home_config(t.path(), 300);
    t.file("history.jsonl", line_of(150, 'a') + line_of(150, 'b'));
    folder_sync_error = c.code;
    bool failed = false;
    try {
      mh::append_entry("new", kId, cfg);
    } catch (const mh::HistoryError& e) {
      failed = true;
      EXPECT_EQ(e.error(), c.code) << c.name;
    }
    folder_sync_error = 0;
    EXPECT_EQ(failed, !c.works) << c.name;
    EXPECT_EQ(mh::lookup(0, mh::history_metadata(cfg).entry_count - 1, cfg)->text, "new") << c.name;
  }
}

}  // namespace
