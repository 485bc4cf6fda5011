// fake-opend: a scriptable OpenD gateway on 127.0.0.1 for checks by hand and
// for the command-line tests (the script format is in fake_opend.h).
//
//   fake-opend --script FILE [--port N] [--log FILE]
//
// Prints {"port":P} once listening (port 0 or absent: a free one), then
// serves until SIGTERM or SIGINT. Exit status: 0 after a signal, 1 when the
// fake cannot start, 2 for a bad command line.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_opend/fake_opend.h"
#include "support/fake_program.h"

namespace {

int usage(const std::string& problem) {
  std::cerr << "fake-opend: " << problem << "\nusage: fake-opend --script FILE [--port N] [--log FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> script_path;
  std::optional<std::string> log_path;
  std::uint16_t port = 0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag != "--script" && flag != "--log" && flag != "--port") return usage("unknown argument " + flag);
    if (i + 1 >= args.size()) return usage("missing value after " + flag);
    const std::string& value = args[++i];
    if (flag == "--script") {
      script_path = value;
    } else if (flag == "--log") {
      log_path = value;
    } else {
      const std::optional<std::uint16_t> parsed = test_support::port_value(value);
      if (!parsed) return usage("bad port '" + value + "'");
      port = *parsed;
    }
  }
  if (!script_path) return usage("missing --script FILE");

  // The fake's thread inherits the blocked signals.
  test_support::StopSignals stop_signals;
  try {
    const std::optional<std::string> text = test_support::read_script(*script_path);
    if (!text) {
      std::cerr << "fake-opend: cannot read " << *script_path << "\n";
      return 1;
    }
    quenlor::testing::FakeOpend fake(*text, port,
                                     log_path ? std::optional<std::filesystem::path>(*log_path) : std::nullopt);
    std::cout << "{\"port\":" << fake.port() << "}" << std::endl;
    stop_signals.wait();
    fake.stop();
  } catch (const std::exception& error) {
    std::cerr << "fake-opend: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
