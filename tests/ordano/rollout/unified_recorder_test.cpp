// The recorder facade: the back end a configuration chooses, resume
// requests that do not fit it, and the messages start-up failures become.
#include "ordano/rollout/unified_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "common/process/capture.h"
#include "ordano/rollout/rollout_error.h"
#include "rollout_test_support.h"

namespace {

using namespace rollout_test;
using ordano::UnifiedRolloutRecorder;
using test_support::TempFolder;

const ordano::ConversationId kFacadeId = ordano::ConversationId::from_string("67e55044-10b1-426f-9247-bb680e5fe0c8");

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(UnifiedRecorder, JsonLinesByDefault) {
  TempFolder t;
  const auto config = home_config(t / "home");
  auto recorder = UnifiedRolloutRecorder::create(config, ordano::RolloutCreateParams{kFacadeId, std::nullopt, {}}, startup_pool());
  EXPECT_FALSE(recorder.uses_session_database());
  run(recorder.record_items({agent_message("hi"), agent_delta("x")}));
  run(recorder.flush());
  const auto path = recorder.get_rollout_path();
  EXPECT_EQ(path.extension(), ".jsonl");
  const auto history = UnifiedRolloutRecorder::get_rollout_history(config, path);
  EXPECT_EQ(history.conversation_id, kFacadeId);
  EXPECT_EQ(history.items.size(), 2u);
  run(recorder.shutdown());
  auto resumed = UnifiedRolloutRecorder::create(config, ordano::RolloutResumePath{path}, startup_pool());
  EXPECT_EQ(resumed.get_rollout_path(), path);
}

TEST(UnifiedRecorder, ResumeThatDoesNotFitTheStoreTouchesNothing) {
  TempFolder t;
  const auto jsonl = home_config(t / "jsonl");
  const auto kevro = home_config(t / "kevro", true);
  const auto file = t.file("session.jsonl", "{}\n");
  const std::string jsonl_when_kevro = "Cannot resume JSONL session when Kevro is configured";
  const std::string kevro_when_jsonl = "Cannot resume Kevro session when JSONL is configured";
  EXPECT_EQ(failure_of([&] { UnifiedRolloutRecorder::create(kevro, ordano::RolloutResumePath{file}, startup_pool()); }),
            jsonl_when_kevro);
  EXPECT_EQ(failure_of([&] { UnifiedRolloutRecorder::get_rollout_history(kevro, file); }), jsonl_when_kevro);
  EXPECT_EQ(failure_of([&] { UnifiedRolloutRecorder::create(jsonl, ordano::RolloutResumeSession{kFacadeId}, startup_pool()); }),
            kevro_when_jsonl);
  EXPECT_EQ(failure_of([&] { UnifiedRolloutRecorder::get_rollout_history(jsonl, kFacadeId); }), kevro_when_jsonl);
  EXPECT_FALSE(std::filesystem::exists(t / "jsonl"));
  EXPECT_FALSE(std::filesystem::exists(t / "kevro"));
  EXPECT_EQ(slurp(file), "{}\n");
}

// An error whose cause is `inner`.
template <class Outer, class Inner>
std::exception_ptr chain(Outer outer, Inner inner) {
  try {
    try {
      throw inner;
    } catch (...) {
      std::throw_with_nested(outer);
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::string mapped(std::exception_ptr error, const std::filesystem::path& home) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const auto err = ordano::map_session_init_error(e, home);
    EXPECT_EQ(err.kind(), ordano::OrdanoErr::Kind::Fatal);
    return err.display();
  }
}

TEST(UnifiedRecorder, StartUpFailuresBecomeMessages) {
  using ordano::IoKind;
  using ordano::RolloutIoError;
  const std::filesystem::path h = "/h";
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string message;
  };
  const Case cases[] = {
      {"missing", std::make_exception_ptr(RolloutIoError::from_errno(ENOENT)),
       "Fatal error: Session storage missing at /h/sessions. Create the directory or choose a different Ordano "
       "home. (underlying error: No such file or directory (os error 2))"},
      {"blocked by a file", std::make_exception_ptr(RolloutIoError::from_errno(EEXIST)),
       "Fatal error: Session storage path /h/sessions is blocked by an existing file. Remove or rename it so Ordano "
       "can create sessions. (underlying error: File exists (os error 17))"},
      {"not a folder", std::make_exception_ptr(RolloutIoError::from_errno(ENOTDIR)),
       "Fatal error: Session storage path /h/sessions has an unexpected type. Ensure it is a directory Ordano can "
       "use for session files. (underlying error: Not a directory (os error 20))"},
      {"corrupt", std::make_exception_ptr(RolloutIoError(IoKind::InvalidData, "bad bytes")),
       "Fatal error: Session data under /h/sessions looks corrupt or unreadable. Clearing the sessions directory "
       "may help (this will remove saved conversations). (underlying error: bad bytes)"},
      {"the store mismatch", std::make_exception_ptr(RolloutIoError::other("Cannot resume JSONL session when Kevro is configured")),
       "Fatal error: Failed to initialize session: Cannot resume JSONL session when Kevro is configured"},
      {"a timed-out cause over a missing one",
       chain(RolloutIoError(IoKind::TimedOut, "slow"), RolloutIoError::from_errno(ENOENT)),
       "Fatal error: Session storage missing at /h/sessions. Create the directory or choose a different Ordano "
       "home. (underlying error: No such file or directory (os error 2))"},
      {"a plain error over an I/O one",
       chain(std::runtime_error("starting"), std::filesystem::filesystem_error("mkdir", std::make_error_code(std::errc::permission_denied))),
       "Fatal error: Ordano cannot access session files at /h/sessions (permission denied). If sessions were "
       "created using sudo, fix ownership: sudo chown -R $(whoami) /h (underlying error: filesystem error: mkdir: "
       "Permission denied)"},
      {"nothing of a known kind", chain(std::runtime_error("outer"), std::runtime_error("inner")),
       "Fatal error: Failed to initialize session: outer: inner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mapped(c.error, h), c.message);
  }
}

// Run by PermissionDeniedDayFolderNamesTheFix in a child process of an
// unprivileged user: starts a recorder in the home it is given and prints
// the message its failure becomes.
TEST(UnifiedRecorderChild, PrintsTheStartUpMessage) {
  const char* home = std::getenv("ROLLOUT_TEST_CHILD_HOME");
  if (!home) GTEST_SKIP() << "run by PermissionDeniedDayFolderNamesTheFix";
  const auto config = home_config(home);
  try {
    UnifiedRolloutRecorder::create(config, ordano::RolloutCreateParams{kFacadeId, std::nullopt, {}}, startup_pool());
    std::fputs("MESSAGE:(recorder started)\n", stdout);
  } catch (const std::exception& e) {
    std::fprintf(stdout, "MESSAGE:%s\n", ordano::map_session_init_error(e, config.ordano_home).display().c_str());
  }
}

TEST(UnifiedRecorder, PermissionDeniedDayFolderNamesTheFix) {
  TempFolder t;
  const auto home = t.folder("home");
  t.folder("home/sessions");
  std::string output;
  if (::geteuid() == 0) {
    // Root is never denied: the child runs as nobody, in a home nobody may
    // enter but not write.
    std::filesystem::permissions(t.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(home, std::filesystem::perms(0755));
    std::filesystem::permissions(home / "sessions", std::filesystem::perms(0755));
    quenlor::process::SpawnRequest request;
    request.program = "setpriv";
    request.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/proc/self/exe",
                    "--gtest_filter=UnifiedRecorderChild.PrintsTheStartUpMessage"};
    // The child's own copy of this program, which nobody may run.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    request.args[3] = std::string(self, static_cast<std::size_t>(n));
    std::map<std::string, std::string> env{{"ROLLOUT_TEST_CHILD_HOME", home.native()}, {"PATH", "/usr/bin:/bin"}};
    request.env = env;
    const auto run_child = quenlor::process::run_and_capture(std::move(request), {.timeout = std::chrono::seconds(60)});
    ASSERT_FALSE(run_child.timed_out);
    output = run_child.out;
    if (output.find("MESSAGE:") == std::string::npos) {
      GTEST_SKIP() << "the unprivileged child could not run: " << run_child.out << run_child.err;
    }
  } else {
    std::filesystem::permissions(home / "sessions", std::filesystem::perms(0555));
    try {
      UnifiedRolloutRecorder::create(home_config(home), ordano::RolloutCreateParams{kFacadeId, std::nullopt, {}}, startup_pool());
    } catch (const std::exception& e) {
      output = "MESSAGE:" + ordano::map_session_init_error(e, home).display() + "\n";
    }
  }
  const std::string expected = "MESSAGE:Fatal error: Ordano cannot access session files at " + (home / "sessions").native() +
                               " (permission denied). If sessions were created using sudo, fix ownership: sudo chown "
                               "-R $(whoami) " +
                               home.native() + " (underlying error: Permission denied (os error 13))\n";
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

}  // namespace
