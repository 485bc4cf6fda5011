/*
 * Takes a bridge program from start-up to its exit status: it blocks the stopping signals, checks
 * the launch token, loads the script, logs the arguments and then serves a FakeBridge. The signals
 * are blocked first because threads inherit the mask, and both the bridge and the timeline come
 * later. After that two paths can end the process: the calling thread waits for a signal and exits
 * with 0, while a detached timeline prints the scripted lines and may exit first with the scripted
 * code.
 */
#include "support/fake_bridge/fake_sidecar.h"

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/bridge_intake/launch_token.h"
#include "support/fake_bridge/fake_bridge.h"

namespace quenlor::testing {
namespace fake_sidecar_detail {

using json = nlohmann::json;

// The variable counts as JSON when its first non-blank character is '{', otherwise as a file path.
// Unset or empty gives "{}"; a file that cannot be opened throws, which the caller turns into
// status 1.
std::string script_text() {
  const char* given = std::getenv("QUENLOR_FAKE_BRIDGE_SCRIPT");
  if (given == nullptr || *given == '\0') return "{}";
  std::string text(given);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '{') return text;
  std::ifstream in(text, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the script " + text);
  std::stringstream read;
  read << in.rdbuf();
  return read.str();
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // High half first, so byte 0xa7 gives "a7" and the digest 64 characters.
  for (const unsigned char byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xf]);
  }
  return out;
}

struct Printed {
  std::int64_t at_ms = 0;
  bool error = false;
  std::string line;
};

}  // namespace fake_sidecar_detail

using namespace fake_sidecar_detail;

int run_fake_sidecar(const FakeSidecarOptions& options) {
  // SIGTERM and SIGINT are waited for below, in this thread only.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

  const std::optional<std::string> token = bridge_intake::read_launch_token();
  if (!token) {
    std::cerr << "Error: " << bridge_intake::kLaunchTokenMissing << std::endl;
    return 1;
  }
  json script;
  try {
    script = json::parse(script_text());
  } catch (const std::exception& e) {
    std::cerr << "Error: fake bridge script: " << e.what() << std::endl;
    return 1;
  }
  // Valid JSON that is not an object, such as a list, counts as an empty script.
  if (!script.is_object()) script = json::object();
  if (!script.contains("bridge")) script["bridge"] = options.bridge;

  std::optional<std::filesystem::path> log;
  // The stream closes at the end of this block, so the first line is written before the bridge is
  // given the same path.
  if (const char* path = std::getenv("QUENLOR_FAKE_BRIDGE_LOG"); path != nullptr && *path != '\0') {
    log = std::filesystem::path(path);
    std::ofstream out(*log, std::ios::app);
    json first = {{"argv", options.arguments}, {"token_bytes", token->size()}, {"token_sha256", sha256_hex(*token)}};
    out << first.dump() << '\n';
  }

  std::vector<Printed> printed;
  for (const char* stream : {"stdout", "stderr"}) {
    if (!script.contains(stream) || !script[stream].is_array()) continue;
    for (const json& item : script[stream]) {
      printed.push_back({item.value("at_ms", static_cast<std::int64_t>(0)), std::string(stream) == "stderr",
                         item.value("line", std::string())});
    }
  }
  std::optional<std::pair<std::int64_t, int>> exit_at;
  if (script.contains("exit") && script["exit"].is_object()) {
    exit_at = std::make_pair(script["exit"].value("at_ms", static_cast<std::int64_t>(0)),
                             script["exit"].value("code", 0));
  }
  json served = script;
  served.erase("stdout");
  served.erase("stderr");
  served.erase("exit");

  std::unique_ptr<FakeBridge> bridge;
  try {
    bridge = std::make_unique<FakeBridge>(served.dump(), options.pub_port, options.cmd_port, log, *token);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }

  const auto started = std::chrono::steady_clock::now();
  // Captures copies, so the detached thread does not depend on this function's locals.
  std::thread timeline([printed, exit_at, started] {
    std::vector<Printed> due = printed;
    // Stable, so lines due at the same millisecond keep their order, stdout entries before stderr
    // ones.
    std::stable_sort(due.begin(), due.end(), [](const Printed& a, const Printed& b) { return a.at_ms < b.at_ms; });
    for (const Printed& item : due) {
      // With an exit at 100 ms, a line at 100 is still printed and one at 101 is dropped.
      if (exit_at && item.at_ms > exit_at->first) break;
      std::this_thread::sleep_until(started + std::chrono::milliseconds(item.at_ms));
      std::FILE* stream = item.error ? stderr : stdout;
      std::fprintf(stream, "%s\n", item.line.c_str());
      std::fflush(stream);
    }
    if (exit_at) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(exit_at->first));
      std::fflush(stdout);
      std::fflush(stderr);
      // Ends the process at once, without destructors or bridge->stop().
      std::_Exit(exit_at->second);
    }
  });
  timeline.detach();

  int signal = 0;
  sigwait(&stopping, &signal);
  bridge->stop();
  std::_Exit(0);
}

}  // namespace quenlor::testing
