// The launch token on the engine's side: read from its file under the
// file's rules, and sent as a frame of its own before each command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/bridge/bridge.h"
#include "zir/bridge/bridge_token.h"
#include "zir/bridge/futu/futu_link.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Tests where the bridge token comes from and how it travels. The first test writes token files
// with different contents and modes and checks the token or the exact error that reading them
// gives. The other two send commands to RecordingBridge, whose thread answers two requests and
// keeps their frames. Each test must therefore send exactly two, and requests() joins the thread
// before handing the frames over. The token itself has 64 characters, well over the 32 bytes a
// token needs.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::filesystem::path token_file(const test_support::TempFolder& folder, const std::string& text, mode_t mode) {
  const auto path = folder.path() / "token";
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode changes. Setting the mode with chmod afterwards gives exactly the bits asked for,
  // whatever the umask.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(BridgeTokenFile, OnlyAnOwnerOnlyRegularFileWithATokenLineIsTaken) {
  test_support::TempFolder folder;
  struct Case {
    std::string text;
    mode_t mode;
    std::string outcome;  // the token, or the error's tail
  };
  // The accepted rows show that a line may end in LF, CRLF or nothing and that later lines are
  // ignored. The refused modes each add a single bit for group or others to 0600, and 31
  // characters is one short of the minimum.
  const std::vector<Case> cases = {
      {kToken + "\n", 0600, kToken},
      {kToken + "\r\nsomething else\n", 0400, kToken},
      {kToken, 0600, kToken},
      {kToken + "\n", 0640, " can be read or written by other users; chmod 600 it"},
      {kToken + "\n", 0604, " can be read or written by other users; chmod 600 it"},
      {kToken + "\n", 0620, " can be read or written by other users; chmod 600 it"},
      {std::string(31, 'x') + "\n", 0600, " holds no token of at least 32 bytes"},
      {"", 0600, " holds no token of at least 32 bytes"},
  };
  for (const Case& c : cases) {
    const auto path = token_file(folder, c.text, c.mode);
    const auto read = zir::bridge::read_bridge_token_file(path);
    if (read.ok()) {
      EXPECT_EQ(read.value(), c.outcome) << c.mode;
    } else {
      EXPECT_EQ(read.error().text, "bridge token file " + path.string() + c.outcome) << c.mode;
    }
    // The cases share one path, and one of them leaves a file of mode 0400. Without the removal,
    // an ordinary user could not open it for writing in the next case, and the old text would be
    // read again.
    std::filesystem::remove(path);
  }
  EXPECT_EQ(zir::bridge::read_bridge_token_file(folder.path()).error().text,
            "bridge token file " + folder.path().string() + " is not a regular file");
  EXPECT_THAT(zir::bridge::read_bridge_token_file(folder.path() / "missing").error().text,
              HasSubstr("cannot read bridge token file " + (folder.path() / "missing").string() +
                        ": No such file or directory"));
  {
    // The inner block ends this setting before the variable is set below. An unset variable is not
    // an error: it gives an empty token.
    test_support::ScopedEnv unset("QUENLOR_FUTU_BRIDGE_TOKEN_FILE", std::nullopt);
    EXPECT_EQ(zir::bridge::bridge_token_from_environment(zir::bridge::kFutuBridgeTokenFileVariable).value(), "");
  }
  const auto path = token_file(folder, kToken + "\n", 0600);
  // The name is spelled out here while the read goes through the constant, so the constant's
  // spelling is checked as well.
  test_support::ScopedEnv set("QUENLOR_FUTU_BRIDGE_TOKEN_FILE", path.string());
  EXPECT_EQ(zir::bridge::bridge_token_from_environment(zir::bridge::kFutuBridgeTokenFileVariable).value(), kToken);
}

// A bridge's command socket played by a router that records the frames of
// each request and answers "OK".
class RecordingBridge {
 public:
  // The socket is bound and its port known before the thread starts, so port() is valid once the
  // constructor returns. After that the socket is used by the thread alone.
  RecordingBridge() {
    zir::bridge::ZmqStatus status;
    router_ = zir::bridge::Socket::open(zir::bridge::SocketKind::Router, status);
    (void)router_.bind("tcp://127.0.0.1:*");
    const std::string last = router_.last_endpoint();
    port_ = static_cast<std::uint16_t>(std::stoi(last.substr(last.rfind(':') + 1)));
    thread_ = std::thread([this] {
      std::vector<std::string> frames;
      for (int served = 0; served < 2;) {
        // Waiting ends after 5 seconds without a message, so a test that sends too little fails on
        // its checks and does not hang in join.
        if (!router_.receive_message_until(frames, std::chrono::steady_clock::now() + 5s).ok()) return;
        // [identity, "", ...the request's frames]
        requests_.emplace_back(frames.begin() + 2, frames.end());
        (void)router_.send_message(std::vector<std::string>{frames[0], "", "OK"});
        ++served;
      }
    });
  }
  ~RecordingBridge() {
    // Joining here keeps the socket alive for as long as the thread uses it, and destroying a
    // std::thread that is still joinable would end the program.
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::vector<std::string>> requests() {
    // The thread fills requests_ without a lock, so it must have finished before the vector is
    // read.
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  zir::bridge::Socket router_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::vector<std::string>> requests_;
};

TEST(BridgeToken, TheTokenFrameGoesBeforeTheCommandOnlyWhenTheEndpointHoldsOne) {
  RecordingBridge bridge;
  const std::string command = "command-bytes";
  const auto bytes = std::as_bytes(std::span<const char>(command.data(), command.size()));
  // Port 1 stands in the place of the publishing port, which this exchange does not need; the
  // router plays the command socket alone. The token starts empty.
  zir::bridge::BridgeEndpoint endpoint{"127.0.0.1", 1, bridge.port(), {}};
  EXPECT_TRUE(zir::bridge::exchange_command(endpoint, bytes, 5000ms).accepted());
  endpoint.token = kToken;
  EXPECT_TRUE(zir::bridge::exchange_command(endpoint, bytes, 5000ms).accepted());
  // An empty token adds no frame at all, not an empty one, so the first request is the command by
  // itself.
  EXPECT_EQ(bridge.requests(), (std::vector<std::vector<std::string>>{{command}, {kToken, command}}));
}

TEST(BridgeToken, TheFutuLinkSendsTheTokenItWasGiven) {
  RecordingBridge bridge;
  zir::FutuBridgeLink link;
  link.with_connection("127.0.0.1", 1, bridge.port(), kToken);
  const zir::FutuCommand ping = zir::build_futu_plain_command(zir::FutuCmdType::Ping, 1);
  link.send_futu_cmd_ack(ping, 5000);
  zir::FutuBridgeLink without;
  // Leaving out the last argument means no token.
  without.with_connection("127.0.0.1", 1, bridge.port());
  without.send_futu_cmd_ack(ping, 5000);
  const auto requests = bridge.requests();
  // ASSERT stops the test here if a request is missing, before the indexing below could run past
  // the end.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 2u);
  EXPECT_EQ(requests[0][0], kToken);
  EXPECT_EQ(requests[1].size(), 1u);
}

}  // namespace
