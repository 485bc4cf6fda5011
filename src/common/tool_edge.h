#pragma once
// The edge of a command-line program: one failure is one line on standard
// error, "PROGRAM COMMAND: message", with line breaks inside the message
// turned into spaces (a quoted field or a record's text can carry one), so
// a caller reading standard error line by line sees the whole message; and
// every subcommand runs under one catch that turns any exception, running
// out of memory included, into such a line and exit code 3, never an abort.
// Standard input is read whole up to a cap (read_standard_input).
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::tool_edge {

// The exit code of a tool that failed itself (not its input).
inline constexpr int kToolFailed = 3;

inline void print_error_line(std::string_view program, std::string_view command, std::string_view message) {
  std::string line(program);
  line.push_back(' ');
  line.append(command);
  line.append(": ");
  for (const char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Appends standard input to `out`, at most `max_bytes` of it: nothing when
// it was read to its end, otherwise the failure's text ("standard input is
// longer than N bytes", "cannot read standard input").
inline std::optional<std::string> read_standard_input(std::string& out, std::size_t max_bytes) {
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (out.size() + got > max_bytes) return "standard input is longer than " + std::to_string(max_bytes) + " bytes";
    out.append(buffer, got);
  }
  if (std::ferror(stdin)) return std::string("cannot read standard input");
  return std::nullopt;
}

using Command = int (*)(const std::vector<std::string>& args);

// One subcommand of a program: its name, its usage line and what runs it.
struct CommandRow {
  std::string_view name;
  std::string_view usage;
  Command run;
};

inline void print_command_usage(std::string_view program, std::span<const CommandRow> commands) {
  std::fprintf(stderr, "usage: %.*s COMMAND [ARGS...]\n\ncommands:\n", static_cast<int>(program.size()), program.data());
  for (const auto& c : commands) std::fprintf(stderr, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}

// Runs `command` on the arguments after argv[1] (the command's name).
inline int run_guarded(const char* program, std::string_view name, Command command, int argc, char** argv) {
  // No allocation when reporting: after running out of memory there may be
  // none left.
  const auto fail = [&](const char* what, const char* detail) {
    std::fprintf(stderr, "%s %.*s: %s%s\n", program, static_cast<int>(name.size()), name.data(), what, detail);
  };
  try {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return command(args);
  } catch (const std::bad_alloc&) {
    fail("out of memory; the input is too large for this machine's memory", "");
  } catch (const std::exception& error) {
    fail("internal error: ", error.what());
  } catch (...) {
    fail("internal error of an unknown kind", "");
  }
  std::fflush(stdout);
  return kToolFailed;
}

// The subcommand argv[1] names, run guarded; the usage on standard error
// for none (exit 2), -h, --help or help (exit 0) and an unknown name (exit 2).
inline int run_command_table(const char* program, std::span<const CommandRow> commands, int argc, char** argv) {
  if (argc < 2) {
    print_command_usage(program, commands);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    print_command_usage(program, commands);
    return 0;
  }
  for (const auto& c : commands) {
    if (c.name == name) return run_guarded(program, c.name, c.run, argc, argv);
  }
  std::fprintf(stderr, "%s: unknown command '%s'\n", program, argv[1]);
  print_command_usage(program, commands);
  return 2;
}

}  // namespace quenlor::tool_edge
