/*
 * Lets a test run tool code against a real session from its own thread. Harness binds the session
 * to the executor of Loop, whose thread drives the coroutines that a test passes to run() or
 * start(). When a tool needs approval, the session calls back into Harness, which records the
 * question and takes the oldest queued answer; both lists are shared between threads under one
 * mutex. Answers therefore have to be queued before the call that asks, and settings of the turn
 * changed before the call that reads them.
 */
#pragma once
// A standalone tool session on a one-thread io_context, answering approval
// questions from a script and keeping every question it was asked; a turn
// over a temporary workspace under the real Linux sandbox program
// (build/ordano), with /tmp and TMPDIR not writable so that a write outside
// the workspace is refused.

#include <signal.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ordano/exec/shell_snapshot.h"
#include "ordano/records/event_msg.h"
#include "ordano/sandbox/landlock_abi.h"
#include "ordano/tools/handlers/unified_exec_handler.h"
#include "ordano/tools/standalone_session.h"
#include "ordano/tools/tool_handler.h"
#include "support/temp_folder.h"

namespace tool_test {

class Loop {
 public:
  // The guard is declared before the thread and so exists before run() starts; without it run()
  // would return at once, as there is no work yet.
  Loop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  // Dropping the guard lets run() return once the remaining work is finished, and join() waits for
  // that. An operation that never ends would keep the destructor waiting.
  ~Loop() {
    work_.reset();
    thread_.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  // Blocks the calling thread until the task ends and rethrows what it threw. It must not be
  // called on the loop's own thread, which would then wait for itself.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }
  // Returns at once, so that a test can act while the task runs. Dropping the future does not stop
  // the task.
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// A question the session was asked: its command, directory and reason.
struct Question {
  // For a patch this is the single word "patch", with cwd and reason left empty.
  std::vector<std::string> command;
  std::filesystem::path cwd;
  std::optional<std::string> reason;
};

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one has to check for it separately.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool kernel_confines() { return ordano::landlock::abi_version() >= 1; }

class Harness {
 public:
  // `snapshot`: the user shell's snapshot script, none when empty.
  explicit Harness(ordano::AskForApproval approval = ordano::AskForApproval::OnFailure,
                   const std::string& snapshot = {}) {
    ordano::StandaloneToolSessionOptions options;
    options.executor = loop.executor();
    options.user_shell = ordano::Shell{ordano::ShellType::Bash, "/bin/bash", nullptr};
    // The script is written and its stream closed before ShellSnapshot receives the path.
    if (!snapshot.empty()) {
      const auto path = folder.folder("snapshots") / "snapshot.sh";
      std::ofstream(path) << snapshot;
      options.user_shell.shell_snapshot = std::make_shared<const ordano::ShellSnapshot>(path);
    }
    options.ordano_home = folder.folder("home");
    // Terminal sessions open through the orchestrator, as the agent's do.
    options.terminal_opener = std::make_shared<ordano::OrchestratedSessionOpener>();
    // Captures this, so the harness has to stay in place for as long as the session can ask.
    options.decide = [this](const ordano::EventMsg& request) {
      std::lock_guard held(mutex);
      if (const auto* exec = std::get_if<ordano::ExecApprovalRequestEvent>(&request.value)) {
        questions.push_back({exec->command, exec->cwd, exec->reason});
      } else {
        questions.push_back({{"patch"}, {}, std::nullopt});
      }
      // A question with no answer left is denied rather than left waiting, so a test that queues
      // nothing sees a refusal.
      if (answers.empty()) return ordano::ReviewDecision{ordano::ReviewDecision::Denied{}};
      auto next = answers.front();
      answers.pop_front();
      return next;
    };
    session = std::make_shared<ordano::StandaloneToolSession>(std::move(options));
    turn_ = std::make_shared<ordano::ToolTurn>();
    turn_->sub_id = "turn-1";
    turn_->cwd = workspace;
    turn_->approval_policy = approval;
    ordano::SandboxPolicy::WorkspaceWrite ww;
    ww.exclude_slash_tmp = true;
    ww.exclude_tmpdir_env_var = true;
    turn_->sandbox_policy = ordano::SandboxPolicy{ww};
    turn_->linux_sandbox_exe = std::filesystem::path(ORDANO_TOOL);
    turn_->shell_environment_policy.inherit = ordano::ShellEnvironmentPolicyInherit::Core;
  }
  // Resetting here, before the members are destroyed, drops the harness's hold on the session
  // while the mutex and the lists that its decide callback uses still exist.
  ~Harness() {
    // The session and its terminal manager go on the loop's thread.
    session.reset();
  }

  ordano::ToolTurn& turn() { return *turn_; }
  // The same object as turn(), seen as const, so later changes through turn() show here too.
  std::shared_ptr<const ordano::ToolTurn> shared_turn() const { return turn_; }

  void answer(ordano::ReviewDecision decision) {
    std::lock_guard held(mutex);
    answers.push_back(std::move(decision));
  }
  // Returns a copy taken under the lock, which stays valid while further questions come in.
  std::vector<Question> asked() {
    std::lock_guard held(mutex);
    return questions;
  }
  std::vector<std::string> event_tags() const {
    std::vector<std::string> tags;
    for (const auto& e : session->events()) tags.emplace_back(e.msg.tag());
    return tags;
  }
  // Picks the events whose message holds an E and copies them out in the order they were recorded.
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& e : session->events()) {
      if (const auto* x = std::get_if<E>(&e.msg.value)) out.push_back(*x);
    }
    return out;
  }

  test_support::TempFolder folder;
  const std::filesystem::path workspace = folder.folder("ws");
  const std::filesystem::path outside = folder.folder("outside");
  // Declared before session, so that it is destroyed after it and the session's executor stays
  // valid.
  Loop loop;
  std::shared_ptr<ordano::StandaloneToolSession> session;

 private:
  std::shared_ptr<ordano::ToolTurn> turn_;
  std::mutex mutex;
  std::deque<ordano::ReviewDecision> answers;
  std::vector<Question> questions;
};

inline ordano::ReviewDecision approved() { return {ordano::ReviewDecision::Approved{}}; }
inline ordano::ReviewDecision approved_for_session() { return {ordano::ReviewDecision::ApprovedForSession{}}; }
inline ordano::ReviewDecision denied() { return {ordano::ReviewDecision::Denied{}}; }

}  // namespace tool_test
