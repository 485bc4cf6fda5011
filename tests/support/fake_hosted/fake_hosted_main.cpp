// fake-hosted [--script FILE] [--log FILE] [--env-file FILE]: the maker's
// hosted services (support/fake_hosted/fake_hosted.h) on 127.0.0.1.
// Prints "http://127.0.0.1:PORT", then one line "export NAME='VALUE'" per
// setting a client needs (also written to --env-file), then serves until
// SIGTERM or SIGINT. --log appends each request's log line as it comes.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/fake_hosted/fake_hosted.h"

namespace {

int usage() {
  std::fputs("usage: fake-hosted [--script FILE] [--log FILE] [--env-file FILE]\n", stderr);
  return 2;
}

std::string shell_quoted(const std::string& value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path, log_path, env_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--script") {
      script_path = argv[++i];
    } else if (a == "--log") {
      log_path = argv[++i];
    } else if (a == "--env-file") {
      env_path = argv[++i];
    } else {
      return usage();
    }
  }
  // The signals are waited for below; blocked before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    quenlor::testing::FakeHosted hosted;
    if (!script_path.empty()) {
      std::ifstream in(script_path);
      if (!in) throw std::runtime_error("cannot read " + script_path);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      hosted.script(quenlor::testing::HostedJson::parse(text));
    }
    if (!log_path.empty()) {
      auto out = std::make_shared<std::ofstream>(log_path, std::ios::app);
      if (!*out) throw std::runtime_error("cannot write " + log_path);
      auto mutex = std::make_shared<std::mutex>();
      hosted.on_log([out, mutex](const quenlor::testing::HostedJson& line) {
        std::lock_guard held(*mutex);
        *out << line.dump(-1, ' ', false, quenlor::testing::HostedJson::error_handler_t::replace) << '\n';
        out->flush();
      });
    }
    std::string exports;
    for (const auto& [name, value] : hosted.settings()) exports += "export " + name + "=" + shell_quoted(value) + "\n";
    if (!env_path.empty()) {
      std::ofstream env(env_path, std::ios::trunc);
      env << exports;
      if (!env) throw std::runtime_error("cannot write " + env_path);
    }
    std::printf("%s\n%s", hosted.base_url().c_str(), exports.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    hosted.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-hosted: %s\n", e.what());
    return 1;
  }
  return 0;
}
