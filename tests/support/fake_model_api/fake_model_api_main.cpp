// fake-model-api --script FILE [--log FILE]: a scripted model service on
// 127.0.0.1. Prints "http://127.0.0.1:PORT" as its first line, then serves
// until SIGTERM (or SIGINT).
//
// The script is FakeModelServer's (support/fake_model_server.h): {"routes":
// {"GET /v1/models": [reply, ...], ...}}, a reply {"status", "headers": {},
// "body": text or JSON value, "delay_ms"}, or a streamed one with "sse":
// [event object or raw text, ...], "sse_gap_ms", "stall" (stay open after
// the events), "drop" (close before the end). A route's replies are used in
// order, the last one repeating; an unknown route answers 404. Each request
// is appended to the log as one JSON line {"method", "path", "target",
// "query": {}, "headers": {lower-case names}, "body": JSON value or text,
// "raw_body": the body as sent}, before its reply is sent.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/fake_model_server.h"

namespace {

using nlohmann::json;
using quenlor::testing::FakeModelServer;

class RequestLog {
 public:
  explicit RequestLog(std::string path) : path_(std::move(path)) {}
  // Appends every request not yet logged.
  void catch_up(const FakeModelServer& server) {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return;
    const auto requests = server.requests();
    std::ofstream out(path_, std::ios::app);
    for (; written_ < requests.size(); ++written_) {
      out << quenlor::testing::fake_model_log_line(requests[written_]).dump(-1, ' ', false, json::error_handler_t::replace)
          << '\n';
    }
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::size_t written_ = 0;
};

int usage() {
  std::fputs("usage: fake-model-api --script FILE [--log FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path, log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      script_path = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else {
      return usage();
    }
  }
  if (script_path.empty()) return usage();
  std::ifstream in(script_path);
  const json script = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  if (!in || script.is_discarded()) {
    std::fprintf(stderr, "fake-model-api: %s: not a script of routes\n", script_path.c_str());
    return 1;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // the server's threads inherit it

  FakeModelServer server;
  RequestLog log(log_path);
  server.before_reply([&log, &server] { log.catch_up(server); });
  try {
    server.script(script);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "fake-model-api: %s: %s\n", script_path.c_str(), e.what());
    return 1;
  }
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  const timespec tick{0, 20'000'000};
  while (sigtimedwait(&stop_signals, nullptr, &tick) < 0) log.catch_up(server);
  log.catch_up(server);
  server.stop();
  return 0;
}
