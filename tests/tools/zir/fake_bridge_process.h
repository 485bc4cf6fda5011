#pragma once
// build/fake-bridge started as a process of its own for the zir command
// tests: the bridge's ports come from its first line, its command log is a
// file, and it ends on SIGTERM when the test drops it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class FakeBridgeProcess {
 public:
  FakeBridgeProcess(const nlohmann::json& script, const std::filesystem::path& folder) {
    const std::filesystem::path script_file = folder / "script.json";
    std::ofstream(script_file) << script.dump();
    log_ = folder / "bridge.log";
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      const std::string script_arg = script_file.string();
      const std::string log_arg = log_.string();
      ::execl(FAKE_BRIDGE, FAKE_BRIDGE, "--script", script_arg.c_str(), "--log", log_arg.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[256] = {};
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      const nlohmann::json ports = nlohmann::json::parse(line);
      endpoint_ = "127.0.0.1:" + std::to_string(ports["pub_port"].get<int>()) + ":" +
                  std::to_string(ports["cmd_port"].get<int>());
    }
    if (out != nullptr) std::fclose(out);
  }
  ~FakeBridgeProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  const std::string& endpoint() const { return endpoint_; }
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string endpoint_;
  std::filesystem::path log_;
};

}  // namespace test_support
