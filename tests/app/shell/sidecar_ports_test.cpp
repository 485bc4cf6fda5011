// The broker bridges' two ports, with a scripted picker and the system's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

#include "app/shell/sidecar_ports.h"

namespace {

using quenlor::app::pick_distinct_bridge_ports;

// Checks how two different ports are picked for the bridges. A table runs the choice with scripted
// answers and compares the ports or the error text, and also how often the picker was asked. The
// last test uses the system's picker and tries a real bind on loopback for each port, closing the
// socket again at once.
bool bindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(BridgePorts, PickTwoDistinctPortsOrSayWhyNot) {
  const struct {
    const char* what;
    std::vector<std::optional<std::uint16_t>> answers;  // the last one repeats
    std::string expected;
    int questions;
  } cases[] = {
      {"distinct at once", {5000, 5001}, "5000/5001", 2},
      {"the same twice, then another", {5000, 5000, 5000, 7000}, "5000/7000", 4},
      {"always the same", {5000}, "Could not allocate distinct pub/cmd ports after 32 attempts", 33},
      {"none at first", {std::nullopt}, "No available port for pub socket", 1},
      {"none at the second", {5000, std::nullopt}, "No available port for cmd socket", 2},
      {"none after repeats", {5000, 5000, 5000, std::nullopt}, "No available port for cmd socket", 4},
  };
  for (const auto& c : cases) {
    int questions = 0;
    const auto picker = [&]() -> std::optional<std::uint16_t> {
      const auto& a = c.answers;
      // The index stops at the last answer, so {5000} answers 5000 for ever: one question for pub
      // and 32 attempts for cmd make the 33 expected.
      return a[std::min<std::size_t>(questions++, a.size() - 1)];
    };
    const auto got = pick_distinct_bridge_ports(picker);
    const std::string text = got ? std::to_string(got->pub) + "/" + std::to_string(got->cmd) : got.error();
    EXPECT_EQ(text, c.expected) << c.what;
    EXPECT_EQ(questions, c.questions) << c.what;
  }
}

TEST(BridgePorts, TheSystemPickerGivesTwoBindableLoopbackPorts) {
  const auto ports = pick_distinct_bridge_ports();
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds ports.
  ASSERT_TRUE(ports) << ports.error();
  EXPECT_NE(ports->pub, ports->cmd);
  EXPECT_TRUE(bindable(ports->pub));
  EXPECT_TRUE(bindable(ports->cmd));
}

}  // namespace
