#pragma once
// What the programs of the local fakes share: a port from the command line,
// the stop signals taken by sigwait (never by a handler), and the script
// file's text.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

namespace test_support {

// A port number 0 to 65535, or nothing.
inline std::optional<std::uint16_t> port_value(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A fake's command line: "--flag value" pairs, each flag one of
// `text_flags` or of `port_flags` (whose values must be ports).
struct FakeArguments {
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, std::uint16_t, std::less<>> ports;

  std::optional<std::string> text(std::string_view flag) const {
    const auto it = texts.find(flag);
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // 0 (any free port) when the flag is not given.
  std::uint16_t port(std::string_view flag) const {
    const auto it = ports.find(flag);
    return it == ports.end() ? 0 : it->second;
  }
};

// The arguments, or the text of what is wrong with them.
inline std::variant<FakeArguments, std::string> read_fake_arguments(int argc, char** argv,
                                                                    std::initializer_list<std::string_view> text_flags,
                                                                    std::initializer_list<std::string_view> port_flags) {
  FakeArguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool text = std::find(text_flags.begin(), text_flags.end(), flag) != text_flags.end();
    const bool port = std::find(port_flags.begin(), port_flags.end(), flag) != port_flags.end();
    if (!text && !port) return "unknown argument " + flag;
    if (i + 1 >= argc) return "missing value after " + flag;
    const std::string value = argv[++i];
    if (text) {
      out.texts[flag] = value;
      continue;
    }
    const std::optional<std::uint16_t> number = port_value(value);
    if (!number) return "bad port '" + value + "'";
    out.ports[flag] = *number;
  }
  return out;
}

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// started after; wait() returns once one of them arrives.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  void wait() {
    int received = 0;
    sigwait(&signals_, &received);
  }

 private:
  sigset_t signals_;
};

// The whole file, or nothing when it cannot be read.
inline std::optional<std::string> read_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The whole main of a fake's program: the command line (exit 2 with the
// usage when it is wrong), the script file named by --script (exit 1 when it
// cannot be read), the stop signals blocked before any thread starts; then
// `start(script, args, log)` starts the fake, prints what its users need and
// returns it; a stop signal stops it (exit 0). Whatever start throws ends
// the program with its text and exit 1.
template <class Start>
int run_fake_program(int argc, char** argv, std::string_view name, std::string_view usage,
                     std::initializer_list<std::string_view> text_flags,
                     std::initializer_list<std::string_view> port_flags, Start start) {
  const auto fail_usage = [&](const std::string& problem) {
    std::cerr << name << ": " << problem << "\nusage: " << usage << "\n";
    return 2;
  };
  const auto parsed = read_fake_arguments(argc, argv, text_flags, port_flags);
  if (const auto* problem = std::get_if<std::string>(&parsed)) return fail_usage(*problem);
  const auto& args = std::get<FakeArguments>(parsed);
  const std::optional<std::string> script_path = args.text("--script");
  if (!script_path) return fail_usage("missing --script FILE");
  const std::optional<std::string> log = args.text("--log");
  StopSignals stop_signals;
  try {
    const std::optional<std::string> script = read_script(*script_path);
    if (!script) {
      std::cerr << name << ": cannot read " << *script_path << "\n";
      return 1;
    }
    auto fake = start(*script, args, log ? std::optional<std::filesystem::path>(*log) : std::nullopt);
    stop_signals.wait();
    fake->stop();
  } catch (const std::exception& error) {
    std::cerr << name << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace test_support
