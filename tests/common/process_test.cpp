// The process kit on real children: environment, streams, groups, waits,
// kills, the reaper, the pump, captured runs and file locks.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/process/capture.h"
#include "common/process/file_lock.h"
#include "common/process/process.h"
#include "common/process/pump.h"
#include "common/process/reaper.h"
#include "common/process/signals.h"
#include "support/process_probe.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using quenlor::process::Captured;
using quenlor::process::CaptureLimits;
using quenlor::process::Child;
using quenlor::process::Clock;
using quenlor::process::FileLock;
using quenlor::process::Pump;
using quenlor::process::SpawnRequest;
using quenlor::process::Stdio;
using test_support::eventually;
using test_support::process_is_gone;
using TempDir = test_support::TempFolder;
using ::testing::HasSubstr;


// Everything the child wrote on standard output, and its wait status.
struct Ran {
  std::string out;
  // This is the raw wait status, not an exit code, so an exit with 3 must still go through
  // exit_code_of. It stays -1 when the capture brought back no status.
  int status = -1;
};

// Sends the child's standard error to the test's own output, so only standard output is compared,
// and gives the child ten seconds so that a hung one cannot block the suite. The request is taken
// by value, so a caller can change its own copy and run it again.
Ran run(SpawnRequest request) {
  request.stderr_stream = Stdio::inherit();
  Captured r = quenlor::process::run_and_capture(std::move(request), {.timeout = 10s});
  return {r.out, r.status.value_or(-1)};
}

// Nothing follows the script in the argument list, so $0 inside it is the shell's own argument
// zero. The first Spawn test relies on this when it expects zero=/bin/sh.
SpawnRequest sh(std::string script) { return {.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

TEST(Spawn, ChildSeesExactlyItsEnvironmentArgumentZeroAndDirectory) {
  TempDir dir;
  // Sorting makes the listing independent of the order in which the shell holds its variables, so
  // the whole output can be compared exactly and one extra variable fails the test.
  SpawnRequest request = sh("env | sort; echo \"zero=$0\"; pwd");
  request.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nowhere"}};
  request.cwd = dir.path();
  const Ran ran = run(request);
  EXPECT_EQ(ran.status, 0);
  // sh adds PWD itself; nothing of the test's own environment reaches it.
  EXPECT_EQ(ran.out, "HOME=/nowhere\nPATH=/usr/bin:/bin\nPWD=" + dir.path().string() + "\nzero=/bin/sh\n" +
                         dir.path().string() + "\n");

  // Assigning a fresh request also drops the environment and folder set above. The program stays
  // /bin/sh and just the name it is told changes.
  request = sh("echo \"$0\"");
  request.arg0 = "chosen-name";
  EXPECT_EQ(run(request).out, "chosen-name\n");
}

TEST(Spawn, ProgramNameIsSearchedOnTheChildsPath) {
  TempDir dir;
  const auto script = dir.path() / "only-here";
  std::ofstream(script) << "#!/bin/sh\necho found\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  SpawnRequest request{.program = "only-here"};
  // This PATH holds nothing but the test folder. The script still runs because its interpreter is
  // given by absolute path and echo is built into the shell.
  request.env = std::map<std::string, std::string>{{"PATH", dir.path().string()}};
  EXPECT_EQ(run(request).out, "found\n");
  EXPECT_EQ(quenlor::process::find_program("only-here", std::string("/usr/bin:/bin")), std::nullopt);
}

// Runs the enclosing scope from another current folder.
class InFolder {
 public:
  // The current folder belongs to the whole process, so the old one is saved before the change and
  // put back by the destructor, also when a failed assertion leaves the scope early.
  explicit InFolder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }
  // A copy would put the previous folder back a second time, possibly in the middle of another
  // scope.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

void write_script(const std::filesystem::path& path, const std::string& says) {
  // The stream is a temporary, closed at the end of this statement. The script is then complete
  // and no longer open for writing when it is run; Linux refuses to execute a file that is still
  // open for writing.
  std::ofstream(path) << "#!/bin/sh\necho " << says << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(Spawn, EmptyOrRelativePathEntriesMeanTheCallersFolderNotTheChilds) {
  // A child started in a repository must never run a program planted there
  // merely because the PATH holds "." or an empty entry.
  TempDir caller;
  TempDir repository;
  std::filesystem::create_directory(caller.path() / "tools");
  std::filesystem::create_directory(repository.path() / "tools");
  write_script(caller.path() / "tool", "callers");
  write_script(caller.path() / "tools" / "tool", "callers");
  write_script(repository.path() / "tool", "planted");
  write_script(repository.path() / "tools" / "tool", "planted");
  // Declared after both temporary folders and so destroyed before them: the process has left the
  // caller's folder by the time that folder is removed.
  const InFolder in_caller(caller.path());
  // An empty entry stands first, in the middle and last, then come the two relative forms, and at
  // the end a PATH that is empty as a whole. The entry "tools" must lead to the caller's
  // tools/tool, the others to the caller's tool.
  for (const std::string path : {":/usr/bin:/bin", "/usr/bin::/bin", "/usr/bin:/bin:", ".", "tools", ""}) {
    const auto found = quenlor::process::find_program("tool", path);
    ASSERT_TRUE(found.has_value()) << path;
    // A relative result would be looked up again after the child has changed to the repository,
    // and would then name the planted file there.
    EXPECT_TRUE(found->is_absolute()) << path << ": " << *found;
    SpawnRequest request{.program = "tool", .cwd = repository.path()};
    request.env = std::map<std::string, std::string>{{"PATH", path}};
    EXPECT_EQ(run(request).out, "callers\n") << path;
  }
}

TEST(Spawn, FailuresNameTheProgramAndTheSystemsReason) {
  TempDir dir;
  const auto plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    SpawnRequest request;
    int code;
  };
  // Each case pairs a request with the errno that spawn must report. The strings with a NUL are
  // built with an explicit length, since a plain literal would end at the NUL: "/bin/echo" is 9
  // bytes, and with the NUL and the x it makes 11.
  const Case cases[] = {
      {{.program = "no-such-program-anywhere"}, ENOENT},
      {{.program = "/bin/sh", .cwd = dir.path() / "missing"}, ENOENT},
      {{.program = plain}, EACCES},
      // The system would cut each of these at the NUL and run something
      // other than what was asked for.
      {{.program = std::string("/bin/echo\0x", 11)}, EINVAL},
      {{.program = "/bin/echo", .args = {std::string("-e\0x", 4)}}, EINVAL},
      {{.program = "/bin/echo", .env = std::map<std::string, std::string>{{"A", std::string("1\0x", 3)}}}, EINVAL},
      {{.program = "/bin/echo", .cwd = std::string("/tmp\0x", 6)}, EINVAL},
  };
  for (const auto& c : cases) {
    try {
      // The failure must come out of spawn itself as an exception, not as a child that starts and
      // then exits with an error code.
      quenlor::process::spawn(c.request);
      ADD_FAILURE() << c.request.program << " started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.code) << c.request.program;
      // A NUL byte in the program's name is shown as "\0".
      std::string shown;
      for (const char ch : c.request.program.string()) {
        if (ch == '\0') {
          shown += "\\0";
        } else {
          shown += ch;
        }
      }
      // The program is named even when the fault lies in an argument, the environment or the
      // folder, so a missing folder for /bin/sh still reads "spawn /bin/sh: ".
      EXPECT_THAT(e.what(), HasSubstr("spawn " + shown + ": ")) << shown;
    }
  }
}

TEST(Spawn, StandardInputIsEmptyAndSignalsStartAtTheirDefaults) {
  // A parent that ignores a signal must not pass that on.
  struct sigaction ignore {}, previous{};
  // An ignored signal stays ignored across exec, unlike a handler, which exec resets. Without a
  // reset in the child the shell would outlive its own kill and print "survived".
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &previous);
  const Ran killed = run(sh("kill -USR1 $$; echo survived"));
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(quenlor::process::terminating_signal(killed.status), SIGUSR1);
  EXPECT_EQ(killed.out, "");

  // With no input stream asked for, cat must meet the end of its input at once. If it got the
  // test's own input instead, it could sit there until the time limit.
  const Ran cat = run({.program = "cat"});
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(cat.out, "");
}

TEST(Spawn, NoOtherDescriptorOfTheParentReachesTheChild) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // The copy made by dup2 does not carry the close-on-exec flag either, so nothing but the spawn
  // code can keep 57 out of the child. A high number is easy to tell from the ones a shell opens
  // for itself.
  ASSERT_GE(::dup2(leaked, 57), 0);
  // The shell expands $$ to its own pid, so the listing shows what the shell was given, not what
  // ls was.
  const Ran ran = run(sh("ls /proc/$$/fd"));
  ::close(57);
  ::close(leaked);
  EXPECT_THAT(ran.out, ::testing::Not(HasSubstr("57")));
  // Further numbers may follow these three: a shell may replace itself with its last command, and
  // ls holds the listed folder open.
  EXPECT_THAT(ran.out, HasSubstr("0\n1\n2\n"));
}

TEST(Spawn, AnInheritedDescriptorArrivesWhereAskedAndNothingElseDoes) {
  auto [read_end, write_end] = quenlor::process::make_pipe();
  const std::string token = "0123456789abcdef0123456789abcdef\n";
  // The 33 bytes fit in the pipe's buffer, so this write returns although nobody reads yet.
  ASSERT_EQ(::write(write_end.get(), token.data(), token.size()), static_cast<ssize_t>(token.size()));
  // With the last write end closed, cat in the child sees the end of the pipe after the token.
  // Left open, it would keep cat waiting for more.
  write_end.reset();
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(::dup2(leaked, 57), 0);
  SpawnRequest request = sh("cat <&3; ls /proc/$$/fd");
  // Each pair is the parent's descriptor and the number it gets in the child. The parent's end
  // stays open, and is used again below.
  request.inherited = {{read_end.get(), 3}};
  const Ran ran = run(std::move(request));
  ::close(57);
  ::close(leaked);
  ASSERT_GE(ran.out.size(), token.size());
  EXPECT_EQ(ran.out.substr(0, token.size()), token);
  EXPECT_THAT(ran.out.substr(token.size()), HasSubstr("0\n1\n2\n3\n"));
  EXPECT_THAT(ran.out.substr(token.size()), ::testing::Not(HasSubstr("57")));
  SpawnRequest low = sh("true");
  // Number 2 is already the child's standard error, so asking for it must fail rather than
  // silently replace that stream.
  low.inherited = {{read_end.get(), 2}};
  EXPECT_THROW(quenlor::process::spawn(low), std::system_error);
}

TEST(Spawn, ChildLeadsItsOwnGroupOrSession) {
  Child grouped = quenlor::process::spawn({.program = "sleep", .args = {"5"}});
  // Checked with no wait in between, so the group must already be in place when spawn returns. A
  // caller may then signal the group straight away.
  EXPECT_EQ(::getpgid(grouped.id()), grouped.id());
  // By default the child leads a group but stays in the test's session; the next request asks for
  // a session, which makes it the leader of both.
  EXPECT_NE(::getsid(grouped.id()), grouped.id());
  Child session = quenlor::process::spawn({.program = "sleep", .args = {"5"}, .new_session = true});
  EXPECT_EQ(::getsid(session.id()), session.id());
  EXPECT_EQ(::getpgid(session.id()), session.id());
  Child plain = quenlor::process::spawn({.program = "sleep", .args = {"5"}, .new_process_group = false});
  EXPECT_EQ(::getpgid(plain.id()), ::getpgid(0));
}

TEST(Spawn, AControllingTerminalIsOpenedInTheNewSession) {
  // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal. It
  // must then be granted and unlocked before its other end can be opened by name.
  const int primary = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(primary, 0);
  ASSERT_EQ(::grantpt(primary), 0);
  ASSERT_EQ(::unlockpt(primary), 0);
  char name[128];
  ASSERT_EQ(::ptsname_r(primary, name, sizeof name), 0);
  // Opening /dev/tty fails in a process without a controlling terminal, so the text is printed
  // only if the child really has one.
  SpawnRequest request = sh("exec 3</dev/tty && echo has-a-terminal");
  // Only a session leader that has no terminal yet can acquire one, hence the new session.
  request.new_session = true;
  request.controlling_terminal = name;
  Child child = quenlor::process::spawn(request);
  const int status = child.wait();
  EXPECT_EQ(status, 0);
  std::string seen(256, '\0');
  // The child has ended by now and what it wrote waits in the terminal's buffer. If it wrote
  // nothing, the read fails instead of hanging.
  quenlor::process::set_nonblocking(primary);
  const ssize_t n = ::read(primary, seen.data(), seen.size());
  ::close(primary);
  ASSERT_GT(n, 0);
  // A substring is enough here, since a terminal by default turns the newline into a carriage
  // return and a newline.
  EXPECT_THAT(seen.substr(0, static_cast<std::size_t>(n)), HasSubstr("has-a-terminal"));
}

TEST(Child, WaitsHonourTheirDeadlineAndKeepTheStatus) {
  Child quick = quenlor::process::spawn(sh("exit 3"));
  const auto status = quick.wait_until(Clock::now() + 5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(quenlor::process::exit_code_of(*status), 3);
  // Once reaped, the child gives up its pid, which the system may hand to another process. Later
  // waits answer from the kept status.
  EXPECT_EQ(quick.id(), 0);
  EXPECT_EQ(quick.try_wait(), status);

  Child slow = quenlor::process::spawn({.program = "sleep", .args = {"5"}});
  const auto start = Clock::now();
  // Running into the deadline is not an error and leaves the child running, so it can still be
  // killed and waited for below.
  EXPECT_EQ(slow.wait_until(start + 100ms), std::nullopt);
  EXPECT_GE(Clock::now() - start, 100ms);
  slow.kill_group(SIGKILL);
  EXPECT_EQ(quenlor::process::terminating_signal(slow.wait()), SIGKILL);
  // Signals to a child already reaped are no-ops.
  slow.kill_group(SIGKILL);
  slow.kill(SIGKILL);
}

TEST(Child, AnEmptyChildWaitsForNoOtherChild) {
  // In this process's own group, where a wait for "any child of the group" would find it.
  SpawnRequest request = sh("exit 7");
  request.new_process_group = false;
  Child other = quenlor::process::spawn(request);
  Child never_started;
  Child moved_from = quenlor::process::spawn(sh("exit 0"));
  Child keeper = std::move(moved_from);
  // An empty child has id 0, and waitpid takes 0 to mean any child of the caller's group. Passing
  // it on would reap `other` and lose its status of 7; instead the blocking wait throws and the
  // polling one reports nothing.
  for (Child* empty : {&never_started, &moved_from}) {
    EXPECT_THROW(empty->wait(), std::system_error);
    EXPECT_EQ(empty->try_wait(), std::nullopt);
  }
  keeper.wait();
  EXPECT_EQ(quenlor::process::exit_code_of(other.wait()), 7);
}

// The pid of a background sleep the child started, read from its first
// line (the sleep holds the pipe open, so the pump is run in short steps).
pid_t background_pid(Pump& pump) {
  std::string line;
  const auto give_up = Clock::now() + 5s;
  while (line.find('\n') == std::string::npos && Clock::now() < give_up) {
    pump.run({}, Clock::now() + 10ms, [&](int, std::span<const char> b) { line.append(b.data(), b.size()); });
  }
  // The conversion stops at the newline. If no line came within five seconds the text is empty,
  // and std::stol throws, which fails the calling test.
  return static_cast<pid_t>(std::stol(line));
}

TEST(Child, KillingTheGroupReachesWhatTheChildStarted) {
  // The shell prints the pid of its background sleep and then stays in wait, so both processes are
  // alive when the group is killed.
  Child child = quenlor::process::spawn({.program = "/bin/sh", .args = {"-c", "sleep 100 & echo $!; wait"}, .stderr_stream = Stdio::null()});
  Pump pump;
  pump.add(1, child.take_stdout());
  const pid_t grandchild = background_pid(pump);
  ASSERT_FALSE(process_is_gone(grandchild));
  child.kill_group(SIGKILL);
  EXPECT_EQ(quenlor::process::terminating_signal(child.wait()), SIGKILL);
  // The orphaned sleep is not this process's child and cannot be waited for, so its end is polled
  // for.
  EXPECT_TRUE(eventually([&] { return process_is_gone(grandchild); }));
}

TEST(Child, DroppingARunningChildKillsItsGroupWithoutBlocking) {
  pid_t leader = 0, grandchild = 0;
  {
    // The shell ignores SIGTERM and the sleep inherits that, so neither would end on a polite
    // request: dropping the child has to use a signal that cannot be ignored.
    Child child =
        quenlor::process::spawn({.program = "/bin/sh", .args = {"-c", "trap '' TERM; sleep 100 & echo $!; wait"}, .stderr_stream = Stdio::null()});
    // Read before the drop, since an empty child no longer knows the pid.
    leader = child.id();
    Pump pump;
    pump.add(1, child.take_stdout());
    grandchild = background_pid(pump);
    const auto start = Clock::now();
    child = Child();  // dropped here
    EXPECT_LT(Clock::now() - start, 1s);
  }
  EXPECT_TRUE(eventually([&] { return process_is_gone(grandchild); }));
  // Reaped by the reaper: the pid no longer answers at all.
  EXPECT_TRUE(eventually([&] { return ::kill(leader, 0) != 0 && errno == ESRCH; }));
  // Reaping happens in the background, so the count of children still waiting for it is polled
  // until it is back to zero.
  EXPECT_TRUE(eventually([] { return quenlor::process::children_awaiting_reaping() == 0; }));
}

TEST(Child, ALetGoChildRunsOnAndIsReapedWhenItEnds) {
  pid_t pid = 0;
  {
    SpawnRequest request = sh("sleep 0.3");
    request.kill_on_drop = false;
    Child child = quenlor::process::spawn(request);
    pid = child.id();
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  // Signal 0 still succeeds for a child that has ended but was not reaped, so ESRCH shows that
  // somebody collected it although its Child object is long gone.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(Child, AdoptedProcessesAreKilledAndReapedAlike) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Other threads may have held locks at the moment of the fork, so the child makes just a few
  // plain system calls before it becomes sleep or exits.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "100", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until setpgid has run in the child, it is still in the test's own group, and there is no group
  // of its own to kill.
  ASSERT_TRUE(eventually([&] { return ::getpgid(pid) == pid; }));
  { Child adopted = Child::adopt(pid, true, true); }
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(Pump, StreamsInterleaveInReadOrderAndEndOneByOne) {
  // The child writes its next piece only once the parent has read the last
  // one, so the order does not hang on timing.
  SpawnRequest request = sh("printf a; read x; printf b >&2; read x; printf c; exec 1>&-; read x; printf d >&2");
  // The newline written after each piece releases one read in the script: a lets b follow, b lets
  // c, and c lets d.
  request.stdin_stream = Stdio::pipe();
  Child child = quenlor::process::spawn(request);
  quenlor::process::UniqueFd input = child.take_stdin();
  Pump pump;
  pump.add(1, child.take_stdout());
  pump.add(2, child.take_stderr());
  std::string order;
  std::vector<int> closed_after;
  while (pump.any_open()) {
    const auto r = pump.run({}, Clock::now() + 5s, [&](int id, std::span<const char> b) {
      order += (id == 1 ? "1:" : "2:") + std::string(b.data(), b.size()) + " ";
      // After its last piece the child may be gone: no write then.
      if (b.back() != 'd') {
        ASSERT_EQ(::write(input.get(), "\n", 1), 1);
      }
    });
    ASSERT_EQ(r.stop, Pump::Stop::Closed);
    // Each run ends when one stream closes. The script closes standard output after c, which
    // leaves stream 2 open, and its exit closes the other, which leaves none: 2, then 0.
    closed_after.push_back(pump.is_open(1) ? 1 : (pump.is_open(2) ? 2 : 0));
  }
  EXPECT_EQ(order, "1:a 2:b 1:c 2:d ");
  EXPECT_EQ(closed_after, (std::vector<int>{2, 0}));
  EXPECT_EQ(child.wait(), 0);
}

TEST(Pump, ReadsStraightIntoTheCallersStorage) {
  Child child = quenlor::process::spawn(sh("printf 'hello world'"));
  Pump pump;
  std::string storage;
  std::size_t asked = 0, room = 0;
  std::vector<std::size_t> written;
  pump.add(1, child.take_stdout(),
           {[&](std::size_t most) {
              ++asked;
              // Four bytes of room at a time, none once five bytes are in.
              room = storage.size() < 5 ? std::min<std::size_t>(4, most) : 0;
              const std::size_t at = storage.size();
              // Growing the string may move it, so the span is taken only afterwards.
              storage.resize(at + room);
              return std::span<char>(storage.data() + at, room);
            },
            [&](std::size_t n) {
              // Takes back the part of the offered room that was not filled; a read of nothing
              // returns the string to its former length.
              storage.resize(storage.size() - room + n);
              written.push_back(n);
            }});
  std::string seen;
  bool inside = true;
  while (pump.any_open()) {
    pump.run({}, Clock::now() + 5s, [&](int, std::span<const char> b) {
      seen.append(b.data(), b.size());
      if (room != 0) inside = inside && b.data() >= storage.data() && b.data() + b.size() <= storage.data() + storage.size();
    });
  }
  EXPECT_EQ(seen, "hello world");
  // What had room was read into it; the rest came through the pump's own
  // buffer, and every read that had room was reported, empty ones too.
  EXPECT_EQ(storage, "hello wo");
  EXPECT_TRUE(inside);
  // The counter also rises for calls that offered no room, so equality means that each request for
  // room was followed by one report.
  EXPECT_EQ(written.size(), asked);
  EXPECT_EQ(child.wait(), 0);
}

TEST(Pump, StopsForAWakeDescriptorOrTheDeadline) {
  Child child = quenlor::process::spawn({.program = "sleep", .args = {"5"}});
  Pump pump;
  pump.add(1, child.take_stdout());
  quenlor::process::CancelSignal cancel;
  // The entry of -1 must be passed over, and `woken` is a position in this array, not a
  // descriptor: the signal stands second, so it is 1.
  const int wake[] = {-1, cancel.fd()};
  const auto start = Clock::now();
  EXPECT_EQ(pump.run(wake, start + 50ms, [](int, std::span<const char>) {}).stop, Pump::Stop::Deadline);
  EXPECT_GE(Clock::now() - start, 50ms);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel.cancel();
  });
  // Without a deadline, it is the other thread's cancel that has to end this wait, well before the
  // sleep exits and closes its output.
  const auto r = pump.run(wake, std::nullopt, [](int, std::span<const char>) {});
  canceller.join();
  EXPECT_EQ(r.stop, Pump::Stop::Woken);
  EXPECT_EQ(r.woken, 1);
  EXPECT_TRUE(cancel.cancelled());
  // A cancellation stays visible to every later wait.
  EXPECT_EQ(pump.run(wake, std::nullopt, [](int, std::span<const char>) {}).woken, 1);
}

TEST(Capture, KeepsTheFirstBytesAndCountsTheRest) {
  const Captured r =
      quenlor::process::run_and_capture(sh("head -c 1000 /dev/zero; echo oops >&2; exit 4"), {.timeout = 10s, .max_bytes = 100});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(quenlor::process::exit_code_of(*r.status), 4);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, std::string(100, '\0'));
  // Of 1000 bytes the first 100 are kept and 900 counted. The rest is still read, so the child is
  // not stuck on a full pipe and reaches its exit code.
  EXPECT_EQ(r.out_dropped, 900u);
  EXPECT_EQ(r.err, "oops\n");

  // Handed on as it is read instead, under the same cap.
  std::string handed;
  const Captured s = quenlor::process::run_and_capture(
      sh("head -c 1000 /dev/zero; echo oops >&2"),
      {.timeout = 10s, .max_bytes = 100, .on_out = [&](std::string_view bytes) { handed += bytes; }});
  EXPECT_EQ(handed, std::string(100, '\0'));
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.out_dropped, 900u);
  EXPECT_EQ(s.err, "oops\n");
}

TEST(Capture, ATimeOutKillsTheWholeGroup) {
  const auto start = Clock::now();
  // Both sleeps hold the output pipe. If just the shell were killed, the background sleep would
  // keep the pipe open for up to 100 seconds, which the five-second bound below would catch.
  const Captured r = quenlor::process::run_and_capture(sh("echo started; sleep 100 & sleep 100"), {.timeout = 200ms});
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(quenlor::process::terminating_signal(*r.status), SIGKILL);
}

TEST(Interrupt, AWatchFiresOnlyForInterruptsAfterIt) {
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGINT is ignored here, so no watch can fire";
  // Has to exist before the signal is raised: at its default action SIGINT would end the test
  // process.
  quenlor::process::InterruptWatch before;
  EXPECT_FALSE(before.fired());
  ::raise(SIGINT);
  EXPECT_TRUE(eventually([&] { return before.fired(); }));
  quenlor::process::InterruptWatch after;
  // Gives a late delivery of the earlier interrupt time to show up, so that the check below does
  // not pass merely by being quick.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(after.fired());
}

TEST(FileLock, ExcludesOtherHoldersInThisAndOtherProcesses) {
  TempDir dir;
  const auto path = dir.path() / "state.lock";
  const auto other_process_gets_it = [&] {
    // With -n the flock command gives up at once when the lock is taken, so status 0 means that it
    // got the lock and ran true.
    return run({.program = "flock", .args = {"-n", path.string(), "true"}}).status == 0;
  };
  {
    FileLock held = FileLock::acquire(path, FileLock::Mode::Exclusive);
    // A second attempt within the same process must fail too, which a lock owned by the process as
    // a whole, such as a classic fcntl record lock, would not ensure.
    EXPECT_EQ(FileLock::try_acquire(path, FileLock::Mode::Exclusive), std::nullopt);
    EXPECT_EQ(FileLock::try_acquire(path, FileLock::Mode::Shared), std::nullopt);
    const auto start = Clock::now();
    EXPECT_EQ(FileLock::acquire_within(path, FileLock::Mode::Exclusive, 100ms), std::nullopt);
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_FALSE(other_process_gets_it());
  }
  EXPECT_TRUE(other_process_gets_it());
  FileLock reader = FileLock::acquire(path, FileLock::Mode::Shared);
  // This second shared lock is a temporary and is gone after the statement, so the exclusive
  // attempt on the next line fails because of `reader` alone.
  EXPECT_TRUE(FileLock::try_acquire(path, FileLock::Mode::Shared).has_value());
  EXPECT_EQ(FileLock::try_acquire(path, FileLock::Mode::Exclusive), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The lock file was created by the first acquire, and its owner alone may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileLock, NeverOpensThroughASymbolicLink) {
  TempDir dir;
  // The link points to a file that does not exist. Creating the lock file through it would make
  // that file, so its absence is checked as well as the exception.
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link.lock");
  EXPECT_THROW(FileLock::acquire(dir.path() / "link.lock", FileLock::Mode::Exclusive), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
}

}  // namespace
