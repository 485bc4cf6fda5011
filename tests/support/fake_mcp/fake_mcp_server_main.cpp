// fake-mcp-server --script FILE: a scripted tool server over standard input
// and output (JSON-RPC lines), for the MCP client's tests; the script is
// FakeMcpScript's (support/fake_mcp_server.h).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_mcp_server.h"

namespace {

using nlohmann::json;

// dump() without indentation escapes line breaks inside strings, so each message stays on one
// line. The flush is needed because the client waits for the answer while this process goes back
// to reading.
void send_line(const json& message) {
  std::cout << message.dump() << "\n";
  std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--script") path = argv[i + 1];
  }
  if (path.empty()) {
    std::fputs("usage: fake-mcp-server --script FILE\n", stderr);
    return 2;
  }
  const auto script = quenlor::testing::FakeMcpScript::from_file(path);
  const json& s = script.script();
  // Set before the fork below, and ignored signals stay ignored across exec, so the child ignores
  // SIGTERM too.
  if (s.value("ignore_sigterm", false)) ::signal(SIGTERM, SIG_IGN);
  if (s.contains("pid_file")) std::ofstream(s["pid_file"].get<std::string>()) << ::getpid();
  if (s.contains("child_pid_file")) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::ofstream(s["child_pid_file"].get<std::string>()) << child;
  }
  for (const auto& line : s.value("stderr", json::array())) std::cerr << line.get<std::string>() << "\n";
  std::cerr.flush();
  std::string line;
  // Lets the script send the client a request in the middle of handling one. It reads the same
  // input as the main loop, so lines that are not the matching response are logged if asked for,
  // then dropped. The "method" test rejects a client request that happens to reuse the id. End of
  // input gives null.
  const auto ask = [&](json request) -> json {
    send_line(request);
    std::string answer;
    while (std::getline(std::cin, answer)) {
      if (s.contains("log")) std::ofstream(s["log"].get<std::string>(), std::ios::app) << answer << "\n";
      json message = json::parse(answer, nullptr, false);
      if (message.is_object() && message.contains("id") && message["id"] == request["id"] && !message.contains("method")) {
        return message.contains("result") ? message["result"] : message["error"];
      }
    }
    return nullptr;
  };
  while (std::getline(std::cin, line)) {
    if (s.contains("log")) std::ofstream(s["log"].get<std::string>(), std::ios::app) << line << "\n";
    json message = json::parse(line, nullptr, false);
    if (message.is_discarded()) continue;
    auto outcome = script.handle(message, ask);
    // Leaves before the loop below, so messages in the same outcome are not sent.
    if (outcome.exit) return 3;
    for (const auto& m : outcome.messages) send_line(m);
  }
  if (s.value("stay_after_eof", false)) {
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
  }
  return 0;
}
