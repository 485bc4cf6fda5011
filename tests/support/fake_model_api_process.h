/*
 * Runs the scripted model service as a child whose standard output is a pipe. The constructor
 * returns once the first line has arrived, so url() can be used at once; requests() reads the log
 * file afresh on each call, and the destructor sends SIGTERM and waits for the exit.
 */
#pragma once
// build/tests/fake-model-api as a process for one test: started on a
// script, its address read from its first line, its request log read back,
// and stopped (and reaped) when the object goes. FAKE_MODEL_API names the
// program.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_folder.h"

extern char** environ;

namespace test_support {

class FakeModelApiProcess {
 public:
  FakeModelApiProcess(const TempFolder& folder, const nlohmann::json& script) : log_(folder / "requests.log") {
    const auto script_path = folder.file("script.json", script.dump());
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = FAKE_MODEL_API;
    std::vector<std::string> args = {program, "--script", script_path.string(), "--log", log_.string()};
    // posix_spawn wants a null-terminated array of pointers; these point into `args`, which must
    // stay unchanged until the call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // When this throws, the destructor does not run, so kill() is not reached with pid_ still -1,
    // which would signal every process it may.
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Stops at the newline, or at the end of the pipe if the program exits early; that end is seen
    // only because the parent's write end is closed above.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') url_ += c;
    ::close(out[0]);
  }
  ~FakeModelApiProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would signal and reap the same pid twice.
  FakeModelApiProcess(const FakeModelApiProcess&) = delete;
  FakeModelApiProcess& operator=(const FakeModelApiProcess&) = delete;

  const std::string& url() const { return url_; }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace test_support
