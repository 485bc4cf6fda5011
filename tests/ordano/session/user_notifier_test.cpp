// The notify program: its arguments, the document last, and that a finished
// notifier is reaped without anyone waiting for it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/process/reaper.h"
#include "ordano/session/user_notifier.h"
#include "support/temp_folder.h"

namespace {

ordano::UserNotification sample() {
  ordano::UserNotification n;
  n.thread_id = "t-1";
  n.turn_id = "0";
  n.cwd = "/w";
  n.input_messages = {"first", "second"};
  return n;
}

TEST(UserNotifierTest, DocumentIsCompactWithItsMembersInOrder) {
  auto n = sample();
  EXPECT_EQ(n.to_json(),
            R"({"type":"agent-turn-complete","thread-id":"t-1","turn-id":"0","cwd":"/w","input-messages":["first","second"],"last-assistant-message":null})");
  n.last_assistant_message = "done";
  EXPECT_NE(n.to_json().find(R"("last-assistant-message":"done")"), std::string::npos);
}

TEST(UserNotifierTest, ProgramGetsItsFixedArgumentsThenTheDocumentAndIsReaped) {
  test_support::TempFolder folder;
  const auto out = folder.path() / "args.txt";
  const auto script = folder.path() / "notify.sh";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string() << "\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ordano::UserNotifier notifier(std::vector<std::string>{script.string(), "--flag"});
  const auto pid = notifier.notify(sample());
  ASSERT_TRUE(pid);
  // The reaper waits for it: the pid stops existing without a zombie left.
  bool gone = false;
  for (int i = 0; i < 400 && !gone; ++i) {
    gone = ::kill(*pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the finished notifier was reaped";
  std::ifstream in(out);
  std::string fixed, document;
  std::getline(in, fixed);
  std::getline(in, document);
  EXPECT_EQ(fixed, "--flag");
  EXPECT_EQ(nlohmann::json::parse(document)["turn-id"], "0");
}

TEST(UserNotifierTest, NothingConfiguredOrAMissingProgramStartsNothing) {
  EXPECT_FALSE(ordano::UserNotifier().notify(sample()));
  EXPECT_FALSE(ordano::UserNotifier(std::vector<std::string>{}).notify(sample()));
  EXPECT_FALSE(ordano::UserNotifier(std::vector<std::string>{"/nonexistent/notifier-program"}).notify(sample()));
}

}  // namespace
