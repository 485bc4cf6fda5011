// The bridges' command intake: the launch token read from a descriptor
// and the answer to each request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/bridge_intake/command_intake.h"
#include "common/bridge_intake/launch_token.h"

namespace {

using namespace std::chrono_literals;
namespace intake = quenlor::bridge_intake;

// These tests feed the intake real pipes and hand-made frame lists. The token tests hand the read
// end of a pipe to read_launch_token, which takes the descriptor over: it is expected to be closed
// whether or not a token comes back. The command tests pass frames to judge_request together with
// this 64-character token and the rules in kRules, then compare the verdict, the authorized flag
// and, on Accept, the command. The tests share only constants, so they can run in any order.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A pipe whose read end is returned, with `text` written and, unless
// `keep_open`, the write end closed.
int pipe_with(const std::string& text, int* write_end = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The whole text is written before anyone reads, so it has to fit in the pipe's buffer; the
  // longest case here is 5001 bytes.
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  if (write_end != nullptr) {
    *write_end = fds[1];
  } else {
    ::close(fds[1]);
  }
  // The caller owns the returned read end and, if it asked for it, the write end too.
  return fds[0];
}

// fcntl fails on a closed descriptor. The answer holds only while the number has not been reused,
// so ask before opening anything else.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(LaunchToken, OneLineOfAtLeast32BytesIsReadAndTheDescriptorClosed) {
  struct Case {
    std::string written;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {kToken + "\n", kToken},
      {kToken + "\r\n", kToken},
      {kToken, kToken},                                     // no line end, then the end
      {kToken + "\nsecond line\n", kToken},                 // only the first line
      {std::string(32, 'x') + "\n", std::string(32, 'x')},  // exactly the least
      {std::string(31, 'x') + "\n", std::nullopt},
      {"\n", std::nullopt},
      {"", std::nullopt},
      {std::string(5000, 'x') + "\n", std::nullopt},  // a line no token is
  };
  for (const Case& c : cases) {
    const int fd = pipe_with(c.written);
    // The write end is already closed, so a text without a line end meets end of file at once
    // instead of waiting out the 2 seconds.
    EXPECT_EQ(intake::read_launch_token(fd, 2s), c.token) << c.written.size();
    EXPECT_FALSE(is_open(fd));
  }
}

TEST(LaunchToken, NoDescriptorOrAWriterThatNeverFinishesTheLineGivesNone) {
  int unused[2];
  ASSERT_EQ(::pipe(unused), 0);
  ::close(unused[0]);
  ::close(unused[1]);
  // The pipe was opened and closed only to get a number that names no open descriptor. This call
  // must come before pipe_with, which may be given the same number.
  EXPECT_EQ(intake::read_launch_token(unused[0], 1s), std::nullopt);
  int write_end = -1;
  const int fd = pipe_with(kToken, &write_end);  // no line end, writer still there
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(intake::read_launch_token(fd, 300ms), std::nullopt);
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_FALSE(is_open(fd));
  ::close(write_end);
}

TEST(LaunchToken, TokensMatchOnlyWhenEqual) {
  EXPECT_TRUE(intake::token_matches(kToken, kToken));
  EXPECT_FALSE(intake::token_matches(kToken.substr(0, 63), kToken));
  EXPECT_FALSE(intake::token_matches(kToken + "0", kToken));
  std::string flipped = kToken;
  // The last character goes from f to e: same length, one difference at the very end, so comparing
  // only a prefix would not pass.
  flipped.back() = 'e';
  EXPECT_FALSE(intake::token_matches(flipped, kToken));
  EXPECT_FALSE(intake::token_matches("", kToken));
}

// Commands of a made-up schema: "good..." verifies, "good-order..." moves money.
const intake::CommandRules kRules{
    .verifies = [](std::string_view command) { return command.starts_with("good"); },
    .moves_money = [](std::string_view command) { return command.starts_with("good-order"); }};

TEST(CommandIntake, EachRequestGetsTheFirstRuleThatApplies) {
  struct Case {
    std::vector<std::string> frames;
    intake::Verdict verdict;
    bool authorized;
  };
  const std::string wrong = std::string(64, 'f');
  // The rows fix the order of the rules. A wrong token with "bad" is Invalid but with "good-ping"
  // Unauthorized, so the command is checked before the token. An empty token frame counts as a
  // wrong token, not as a missing one.
  const std::vector<Case> cases = {
      {{"good-ping"}, intake::Verdict::Accept, false},
      {{kToken, "good-ping"}, intake::Verdict::Accept, true},
      {{kToken, "good-order"}, intake::Verdict::Accept, true},
      {{"good-order"}, intake::Verdict::Unauthorized, false},
      {{wrong, "good-ping"}, intake::Verdict::Unauthorized, false},  // a wrong token, whatever the command
      {{"", "good-ping"}, intake::Verdict::Unauthorized, false},
      {{""}, intake::Verdict::Empty, false},
      {{kToken, ""}, intake::Verdict::Empty, false},
      {{"bad"}, intake::Verdict::Invalid, false},
      {{wrong, "bad"}, intake::Verdict::Invalid, false},
      {{kToken, "good-ping", "extra"}, intake::Verdict::Invalid, false},
      {{}, intake::Verdict::Invalid, false},
  };
  for (const Case& c : cases) {
    const intake::Judgement judged = intake::judge_request(c.frames, kToken, kRules);
    // back() on an empty vector is undefined, hence the test for the row without frames.
    EXPECT_EQ(judged.verdict, c.verdict) << c.frames.size() << " " << (c.frames.empty() ? "" : c.frames.back());
    EXPECT_EQ(judged.authorized, c.authorized);
    if (judged.verdict == intake::Verdict::Accept) {
      EXPECT_EQ(judged.command, c.frames.back());
    }
  }
  EXPECT_EQ(intake::ack_text(intake::Verdict::Accept), "OK");
  EXPECT_EQ(intake::ack_text(intake::Verdict::Empty), "ERR:EMPTY_CMD");
  EXPECT_EQ(intake::ack_text(intake::Verdict::Invalid), "ERR:INVALID_CMD");
  EXPECT_EQ(intake::ack_text(intake::Verdict::Unauthorized), "ERR:UNAUTHORIZED");
}

}  // namespace
