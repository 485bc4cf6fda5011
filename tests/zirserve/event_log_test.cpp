// zirserve's event log: what a line looks like, what is masked, what is
// kept for 24 hours, and that appends stay whole across threads and
// processes.
#include "zirserve/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log/log_setup.h"

namespace {

using namespace zirserve;
using namespace std::chrono_literals;

TEST(RedactMcpLine, MasksTheCredentialsOfAuthSetInBothForms) {
  struct Case {
    const char* line;
    const char* logged;
  };
  // A JSON line is parsed and written again, which is why the row with blanks comes out compact.
  // Under auth/set, secret members are replaced by a string whatever their type was, and in the
  // positional form the second element is. Text that does not parse is reduced to its length, so
  // none of its content reaches the log: "not json" has 8 characters.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"auth/set","params":{"email":"a@b.c","access_token":"t1","refresh_token":"r1"}})",
       R"({"jsonrpc":"2.0","method":"auth/set","params":{"email":"a@b.c","access_token":"[redacted]","refresh_token":"[redacted]"}})"},
      {R"({"method":"auth/set","params":{"token":12345,"password":{"x":1},"other":"kept"}})",
       R"({"method":"auth/set","params":{"token":"[redacted]","password":"[redacted]","other":"kept"}})"},
      {R"({"method":"auth/set","params":["a@b.c","t2"]})", R"({"method":"auth/set","params":["a@b.c","[redacted]"]})"},
      {R"({"method":"auth/set","params":"text"})", R"({"method":"auth/set","params":"text"})"},
      {R"({ "id" : 1, "method" : "tools/call", "params" : { "name" : "zir_doctor" } })",
       R"({"id":1,"method":"tools/call","params":{"name":"zir_doctor"}})"},
      {"not json", "malformed len=8"},
      {"{bad json}", "malformed len=10"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_mcp_line(c.line), c.logged) << c.line;
}

TEST(LogTimestamps, AreReadAsInstantsWhateverTheirOffset) {
  // 09:30 at +08:00 is 01:30 in UTC, the same instant as the second stamp. Comparing the texts
  // would put them eight hours apart.
  const auto plus_eight = parse_log_timestamp("[2024-03-01T09:30:00+08:00] REQUEST x");
  const auto zulu = parse_log_timestamp("[2024-03-01T01:30:00Z] RESPONSE y");
  ASSERT_TRUE(plus_eight && zulu);
  EXPECT_EQ(*plus_eight, *zulu);
  // A stamp counts only with both brackets and a readable time between them; otherwise the result
  // is empty, with no exception.
  for (const char* line : {"2024-03-01T01:30:00Z REQUEST", "[2024-03-01T01:30:00Z REQUEST", "[yesterday] REQUEST", ""}) {
    EXPECT_FALSE(parse_log_timestamp(line)) << line;
  }
}

// Runs with TZ set to `zone`, then restores it.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The value is copied into saved_ before setenv, which may invalidate the pointer. tzset then
    // makes the C library read TZ again, both here and after restoring.
    const char* old = std::getenv("TZ");
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved_;
  // Tells a TZ that was unset from one that was set to an empty text; the destructor has to remove
  // the first and restore the second.
  bool had_ = false;
};

TEST(LogTimestamps, AreLocalWithTheFewestFractionDigits) {
  // 01:00 UTC on the first of March, chosen so that a zone behind UTC falls on the day before.
  const SystemTime base = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + 1h;
  {
    TimeZone zone("UTC0");
    // The fraction has zero, three, six or nine digits, whichever is the fewest that loses
    // nothing: 500 ms needs three, 1 us six and 1 ns nine.
    EXPECT_EQ(format_log_timestamp(base), "2024-03-01T01:00:00+00:00");
    EXPECT_EQ(format_log_timestamp(base + 500ms), "2024-03-01T01:00:00.500+00:00");
    EXPECT_EQ(format_log_timestamp(base + 1us), "2024-03-01T01:00:00.000001+00:00");
    EXPECT_EQ(format_log_timestamp(base + 1ns), "2024-03-01T01:00:00.000000001+00:00");
  }
  {
    // In a POSIX TZ value a plus sign means west of Greenwich, so this zone is five and a half
    // hours behind UTC. 01:00 becomes 19:30 on the previous day, which is 29 February in the leap
    // year 2024, and the stamp shows -05:30.
    TimeZone zone("XST+05:30");
    EXPECT_EQ(format_log_timestamp(base), "2024-02-29T19:30:00-05:30");
    EXPECT_EQ(parse_log_timestamp("[" + format_log_timestamp(base + 7ms) + "]"), base + 7ms);
  }
}

// Gives each test its own temporary folder and a clock it can move. Logs from make_log read the
// member now at every call, so a test lets time pass by changing that member. The file is prepared
// and read back directly, not through EventLog, so the tests see what is really on disk.
class EventLogTest : public ::testing::Test {
 protected:
  EventLogTest() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zirserve_log_XXXXXX";
    base = ::mkdtemp(pattern);
    // The folders a and b do not exist yet, so a test that does not create them also checks that
    // the log does.
    path = base / "a" / "b" / "events.log";
  }
  ~EventLogTest() override { std::filesystem::remove_all(base); }

  EventLog make_log() {
    // The clock holds a pointer to this fixture, so the log must not outlive it.
    return EventLog(EventLogSettings{.path = path, .clock = [this] { return now; }});
  }

  std::vector<std::string> lines() const {
    std::ifstream in(path);
    std::vector<std::string> out;
    // getline removes the "\n" but leaves a "\r", so a carriage return that the log failed to drop
    // would show up in the comparisons.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // An entry as it would have been written at `when` (UTC text).
  static std::string entry_at(SystemTime when, const std::string& text) {
    // Fractions of a second are lost here, which does no harm because now and the offsets used are
    // whole seconds.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The stamp takes 20 characters and a terminating null.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return "[" + std::string(stamp) + "] " + text;
  }

  void write_file(const std::vector<std::string>& entries) const {
    std::filesystem::create_directories(path.parent_path());
    // Opening this way empties an existing file instead of replacing it, so a second call in the
    // same test starts afresh with the same inode.
    std::ofstream out(path);
    for (const auto& e : entries) out << e << "\n";
  }

  std::filesystem::path base;
  std::filesystem::path path;
  // A fixed noon keeps the expiry tests independent of the real date.
  SystemTime now = std::chrono::sys_days(std::chrono::year(2024) / 6 / 15) + 12h;
};

TEST_F(EventLogTest, CreatesOwnerOnlyFoldersAndFileAndAppendsLines) {
  EventLog log = make_log();
  log.record("REQUEST", R"({"id":1,"method":"ping"})");
  log.record("RESPONSE", "notification/no-response  \n");
  log.record("ERROR", "parse error: a\nb");
  const auto written = lines();
  // Three events must give three lines although the second message ends in a line break and the
  // third contains one.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written[0].ends_with(R"(] REQUEST {"id":1,"method":"ping"})")) << written[0];
  EXPECT_TRUE(written[1].ends_with("] RESPONSE notification/no-response")) << written[1];
  EXPECT_TRUE(written[2].ends_with("] ERROR parse error: a\\nb")) << written[2];
  // The written stamp carries the local offset, yet it reads back as exactly the clock's instant.
  EXPECT_EQ(parse_log_timestamp(written[0]), now);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask leaves the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(EventLogTest, LineBreaksAreWrittenAsEscapesAndTrailingBlanksDropped) {
  struct Case {
    std::string message;
    std::string written;  // after "] KIND "
  };
  // Long enough that a fixed-size line buffer would cut it, with a line break in the middle to be
  // escaped.
  const std::string long_run(200'000, 'z');
  const Case cases[] = {
      {"a\r\nb", "a\\r\\nb"},
      {"\nfirst", "\\nfirst"},
      {"last\r", "last"},
      {"tabs\t \f\v\n", "tabs"},
      {long_run + "\n" + long_run + "  ", long_run + "\\n" + long_run},
  };
  EventLog log = make_log();
  for (const Case& c : cases) log.record("ERROR", c.message);
  // A message of nothing but blanks still leaves an entry, which ends after its kind with no blank
  // behind it.
  log.record("ERROR", " \n ");
  const auto written = lines();
  ASSERT_EQ(written.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(written[i].ends_with("] ERROR " + cases[i].written)) << written[i].substr(0, 80);
  }
  EXPECT_TRUE(written.back().ends_with("] ERROR")) << written.back();
}

TEST_F(EventLogTest, EveryMessagePassesTheSecretRedaction) {
  EventLog log = make_log();
  // The two stages can be told apart by their marks: redact_mcp_line writes "[redacted]" and
  // record writes "[REDACTED]". The first mark must pass through the second stage unchanged.
  log.record("REQUEST", redact_mcp_line(R"({"method":"auth/set","params":{"email":"a@b.c","access_token":"tok"}})"));
  log.record("RESPONSE", R"({"result":{"access_token":"abc","note":"Bearer abcdefghijklmnop"}})");
  log.record("REQUEST", R"({"params":["a@b.c"],"headers":{"Authorization":"Bearer xyz"}})");
  const auto written = lines();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written[0].ends_with(R"({"email":"a@b.c","access_token":"[redacted]"}})")) << written[0];
  EXPECT_TRUE(written[1].ends_with(R"({"result":{"access_token":"[REDACTED]","note":"Bearer [REDACTED]"}})"))
      << written[1];
  // Just the absence of the secret is required here; the exact form of the masked header is left
  // open.
  EXPECT_EQ(written[2].find("xyz"), std::string::npos) << written[2];
}

TEST_F(EventLogTest, KeepsTheLastDayAndRewritesOnlyWhenTheOldestEntryExpired) {
  // Nothing expired: the event is appended, the file is not replaced.
  write_file({entry_at(now - 23h, "REQUEST old"), "hand-written line"});
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  make_log().record("REQUEST", "new");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The same inode shows that the file was appended to and not swapped for a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The hand-written line has no stamp but stays, because no rewrite took place.
  EXPECT_EQ(lines().size(), 3u);

  // The oldest entry expired: entries inside the window stay (exactly 24
  // hours old, and one from the future), everything else goes.
  write_file({entry_at(now - 25h, "REQUEST expired"), entry_at(now - 24h, "REQUEST edge"), "hand-written line",
              entry_at(now - 23h, "REQUEST recent"), entry_at(now + 1h, "REQUEST future")});
  make_log().record("RESPONSE", "latest");
  const auto kept = lines();
  // Of the five entries the expired one and the unstamped line go, three stay, and the new event
  // makes four.
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_TRUE(kept[0].ends_with("REQUEST edge"));
  EXPECT_TRUE(kept[1].ends_with("REQUEST recent"));
  EXPECT_TRUE(kept[2].ends_with("REQUEST future"));
  EXPECT_TRUE(kept[3].ends_with("RESPONSE latest"));
  struct stat rewritten {};
  ASSERT_EQ(::stat(path.c_str(), &rewritten), 0);
  // A rewritten log must be as private as one newly created.
  EXPECT_EQ(rewritten.st_mode & 0777, 0600u);

  // A first line without a readable stamp is dropped at the next event.
  write_file({"junk at the top", entry_at(now - 1h, "REQUEST recent")});
  // With no stamp at the top the age of the oldest entry is unknown, so the file is gone through:
  // the junk goes, the recent entry stays and "x" is added, giving two lines.
  make_log().record("RESPONSE", "x");
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_TRUE(lines()[0].ends_with("REQUEST recent"));
}

// Pruning a log far larger than the memory the process may still take: the
// log is streamed through, never read whole.
TEST_F(EventLogTest, ALogLargerThanTheMemoryLeftIsStillPruned) {
  // One MiB per entry and 96 entries make a file about three times the 32 MiB that the child is
  // allowed to add.
  const std::string reply(1 << 20, 'r');
  {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    out << entry_at(now - 25h, "REQUEST expired") << "\n";
    for (int i = 0; i < 96; ++i) out << entry_at(now - 1h, "RESPONSE " + reply) << "\r\n";
  }
  // The limit is set in a child because a hard limit cannot be raised again by an ordinary process
  // and would hamper the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for the process as it stands and 32 MiB more.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    // The first number in statm is the whole virtual size in pages. RLIMIT_AS limits the same
    // quantity, so page count times page size is what the child already uses.
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{32} << 20);
    const rlimit room{limit, limit};
    // Status 3 keeps a failed set-up apart from success. _exit ends the child at once, so it
    // neither goes on with other tests nor runs the fixture's destructor, which would delete the
    // folder the parent still needs.
    if (::setrlimit(RLIMIT_AS, &room) != 0) ::_exit(3);
    make_log().record("RESPONSE", "latest");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exception that escaped in the child, such as bad_alloc, would end it by a signal and fail
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto kept = lines();
  // The expired entry is gone, the 96 replies remain and the new event comes last.
  ASSERT_EQ(kept.size(), 97u);
  EXPECT_TRUE(kept[0].ends_with("RESPONSE " + reply));
  EXPECT_TRUE(kept[95].ends_with("RESPONSE " + reply));  // the "\r" before each line end dropped
  EXPECT_TRUE(kept[96].ends_with("RESPONSE latest"));
}

// A clock set back leaves an entry from the future at the top: the entries
// behind it still expire, the file being looked through once per slack.
TEST_F(EventLogTest, AnEntryFromTheFutureAtTheTopKeepsNoExpiredEntries) {
  write_file({entry_at(now + 24h * 365, "REQUEST future"), entry_at(now - 30h, "REQUEST stale"),
              entry_at(now - 1h, "REQUEST recent")});
  // One log object serves all three events, so what it knows about its last look through the file
  // carries over from one to the next.
  EventLog log = make_log();
  log.record("RESPONSE", "first");
  auto kept = lines();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_TRUE(kept[0].ends_with("REQUEST future"));
  EXPECT_TRUE(kept[1].ends_with("REQUEST recent"));
  EXPECT_TRUE(kept[2].ends_with("RESPONSE first"));

  // Within the slack the file is only appended to; past it, looked through.
  std::ofstream(path, std::ios::app) << entry_at(now - 30h, "REQUEST stale again") << "\n";
  now += 10min;
  log.record("RESPONSE", "second");
  // Ten minutes after the first event the stale line is still there: three kept lines, that one
  // and the new event make five.
  EXPECT_EQ(lines().size(), 5u);
  now += 10min;
  log.record("RESPONSE", "third");
  kept = lines();
  // Twenty minutes after the first event the file is looked through again. The stale line goes and
  // the third event comes, so the count is five once more.
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_TRUE(kept[2].ends_with("RESPONSE first"));
  EXPECT_TRUE(kept[3].ends_with("RESPONSE second"));
  EXPECT_TRUE(kept[4].ends_with("RESPONSE third"));
}

TEST_F(EventLogTest, FailuresAreDiagnosticsNeverExceptions) {
  std::vector<std::string> diagnostics;
  // The callback refers to the local vector, so logging has to be set up anew before this test
  // returns; the second call to setup does that.
  quenlor::log::setup({.default_level = quenlor::log::Level::info,
                       .output = quenlor::log::Output::callback,
                       .callback = [&](quenlor::log::Level, std::string_view line) { diagnostics.emplace_back(line); }});
  std::filesystem::create_directories(base);
  // A regular file where a folder is needed makes creating the folder fail for any user, root
  // included, which permission bits would not.
  std::ofstream(base / "plain") << "x";
  EventLog blocked(EventLogSettings{.path = base / "plain" / "events.log"});
  EXPECT_NO_THROW(blocked.record("REQUEST", "x"));
  EventLog empty(EventLogSettings{.path = ""});
  EXPECT_NO_THROW(empty.record("REQUEST", "x"));
  quenlor::log::setup({.default_level = quenlor::log::Level::warn});
  // One diagnostic per failed event: none is swallowed and none is repeated.
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0], "zirserve: failed to create log directory: Not a directory");
  EXPECT_EQ(diagnostics[1].rfind("zirserve: failed to open request log: ", 0), 0u) << diagnostics[1];
}

// Another process that keeps the log's lock costs the events written
// meanwhile, never a caller that waits for good.
TEST_F(EventLogTest, AnotherProcessHoldingTheLockDelaysAnEventOnlyBriefly) {
  std::vector<std::string> diagnostics;
  quenlor::log::setup(
      {.default_level = quenlor::log::Level::info,
       .output = quenlor::log::Output::callback,
       .callback = [&](quenlor::log::Level, std::string_view line) { diagnostics.emplace_back(line); }});
  std::filesystem::create_directories(path.parent_path());
  const std::string lock_path = path.string() + ".lock";
  // flock belongs to the open file, not to the process, so this separate descriptor blocks the log
  // just as another process would.
  const int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EventLog log(EventLogSettings{.path = path, .lock_timeout = 100ms});
  // The event runs on its own thread so that this one can measure the wait and still let the lock
  // go if the event hangs.
  auto held = std::async(std::launch::async, [&] { log.record("REQUEST", "while held"); });
  // The result is kept and checked later. Failing here would leave the lock held, and the future
  // from std::async waits for its task when destroyed, so the test would hang.
  const bool returned = held.wait_for(30s) == std::future_status::ready;
  ::flock(holder, LOCK_UN);
  ::close(holder);
  held.wait();
  log.record("REQUEST", "after");
  quenlor::log::setup({.default_level = quenlor::log::Level::warn});
  EXPECT_TRUE(returned) << "the event waited for the lock without end";
  const auto written = lines();
  // The event recorded during the hold is lost, not queued: the file has just the one written
  // after the release.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].ends_with("REQUEST after")) << written[0];
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0], "zirserve: failed to write request log: another process holds " + lock_path);
}

// A named pipe where the log should be is refused at once: opening it would
// wait for a process at its other end, and every event with it.
TEST_F(EventLogTest, ANamedPipeAtThePathIsRefusedWithoutWaiting) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A call stuck in open cannot be stopped from within its process, but a child can be killed, so
  // the event is recorded there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string diagnostic;
    quenlor::log::setup({.default_level = quenlor::log::Level::info,
                         .output = quenlor::log::Output::callback,
                         .callback = [&](quenlor::log::Level, std::string_view line) { diagnostic = line; }});
    make_log().record("REQUEST", "x");
    ::_exit(diagnostic == "zirserve: failed to open request log: not a regular file" ? 0 : 3);
  }
  int status = 0;
  pid_t done = 0;
  // Looks every 10 ms up to 3000 times, about 30 seconds in all. WNOHANG returns 0 while the child
  // still runs.
  for (int i = 0; i < 3000 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // The child is killed and then waited for, so no zombie is left when the test fails.
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the event waited on the named pipe";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not the diagnostic expected";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Still a pipe: the log neither removed it nor put a file in its place.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Two threads of one process and a second process append at once: every
// line arrives whole.
TEST_F(EventLogTest, ConcurrentWritersKeepEveryLineWhole) {
  constexpr int kEach = 150;
  const std::string payload(300, 'p');
  const auto write_many = [&](const std::string& who) {
    // Each writer has its own EventLog, so a lock inside one object could not keep the lines
    // apart; the protection has to work through the file system.
    EventLog log(EventLogSettings{.path = path});
    for (int i = 0; i < kEach; ++i) log.record("REQUEST", who + " " + std::to_string(i) + " " + payload);
  };
  std::filesystem::create_directories(path.parent_path());
  // The fork comes before the second thread is started. A child gets a copy of the calling thread
  // alone, and a lock held by another thread at that moment would stay locked in it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_many("child");
    ::_exit(0);
  }
  std::thread other([&] { write_many("thread"); });
  write_many("main");
  other.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto written = lines();
  // Three writers with 150 events each make 450 lines; fewer would mean lost events or lines run
  // together.
  ASSERT_EQ(written.size(), static_cast<std::size_t>(3 * kEach));
  for (const std::string& line : written) {
    // A stamp at the front and the full payload at the end show that no other writer cut into the
    // line.
    EXPECT_TRUE(parse_log_timestamp(line).has_value()) << line.substr(0, 80);
    EXPECT_TRUE(line.ends_with(payload)) << line.substr(0, 80);
  }
}

}  // namespace
