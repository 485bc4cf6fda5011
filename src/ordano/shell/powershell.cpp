#include "ordano/shell/powershell.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "ordano/common/trusted_programs.h"
#include "ordano/common/unicode_text.h"
#include "ordano/config/shell_environment_policy.h"
#include "ordano/exec/exec.h"
#include "ordano/shell/command_safety.h"

namespace ordano {
namespace {


constexpr std::string_view kParserScript =
#include "ordano/shell/powershell_parser.ps1.inc"
    ;

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string executable_name(std::string_view program) {
  const auto slash = program.rfind('/');
  return lowered(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

bool is_powershell_executable(std::string_view program) {
  const std::string name = executable_name(program);
  return name == "pwsh" || name == "pwsh.exe" || name == "powershell" || name == "powershell.exe";
}

// PowerShell 7 (pwsh) reads a first argument that is no option as -File,
// a script to run; Windows PowerShell reads it as -Command.
bool is_pwsh_executable(std::string_view program) {
  const std::string name = executable_name(program);
  return name == "pwsh" || name == "pwsh.exe";
}

std::string normalised_word(std::string_view word) {
  while (!word.empty() && (word.front() == '(' || word.front() == ')')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == '(' || word.back() == ')')) word.remove_suffix(1);
  while (!word.empty() && word.front() == '-') word.remove_prefix(1);
  return lowered(word);
}

std::map<std::string, std::string> parser_environment(const std::string& payload) {
  std::map<std::string, std::string> env;
  for (const auto name : core_environment_names()) {
    if (const char* value = std::getenv(std::string(name).c_str()); value != nullptr) env.emplace(name, value);
  }
  env["ORDANO_POWERSHELL_PAYLOAD"] = payload;
  return env;
}

}  // namespace

std::string_view powershell_parser_script() { return kParserScript; }

std::string encode_powershell_base64(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  const auto unit = [&](char16_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::uint32_t b0 = static_cast<unsigned char>(bytes[k]);
    const std::uint32_t b1 = k + 1 < bytes.size() ? static_cast<unsigned char>(bytes[k + 1]) : 0;
    const std::uint32_t b2 = k + 2 < bytes.size() ? static_cast<unsigned char>(bytes[k + 2]) : 0;
    const std::uint32_t n = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(k + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(k + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::optional<std::string> powershell_invocation_script(const std::vector<std::string>& command) {
  for (std::size_t i = 1; i < command.size(); ++i) {
    const std::string& arg = command[i];
    const std::string low = lowered(arg);
    if (low == "-command" || low == "/command" || low == "-c") {
      if (i + 2 != command.size()) return std::nullopt;
      return command[i + 1];
    }
    if (low.starts_with("-command:") || low.starts_with("/command:")) {
      if (i + 1 != command.size()) return std::nullopt;
      return arg.substr(arg.find(':') + 1);
    }
    if (low == "-nologo" || low == "-noprofile" || low == "-noninteractive" || low == "-mta" || low == "-sta") continue;
    if (low.starts_with("-")) return std::nullopt;
    if (is_pwsh_executable(command[0])) return std::nullopt;
    // Windows PowerShell joins this argument and all after it with blanks
    // and runs the result as one command text: the arguments' bounds are
    // lost, so quoting them here would judge a different script from the
    // one that runs (a "; " inside an argument starts a new command).
    std::string script = arg;
    for (std::size_t k = i + 1; k < command.size(); ++k) script += " " + command[k];
    return script;
  }
  return std::nullopt;
}

std::optional<std::vector<std::vector<std::string>>> read_powershell_parser_output(std::string_view json) {
  bool repeated = false;
  std::vector<std::set<std::string>> keys;
  const nlohmann::json::parser_callback_t track = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::object_start) keys.emplace_back();
    if (event == nlohmann::json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == nlohmann::json::parse_event_t::key && !keys.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(json.begin(), json.end(), track);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (repeated || !value.is_object() || !value.contains("status") || !value["status"].is_string()) return std::nullopt;
  for (const auto& [key, _] : value.items()) {
    if (key != "status" && key != "commands") return std::nullopt;
  }
  if (value["status"] != "ok" || !value.contains("commands") || !value["commands"].is_array()) return std::nullopt;
  std::vector<std::vector<std::string>> commands;
  for (const auto& command : value["commands"]) {
    if (!command.is_array() || command.empty()) return std::nullopt;
    std::vector<std::string> words;
    for (const auto& word : command) {
      if (!word.is_string() || word.get_ref<const std::string&>().empty()) return std::nullopt;
      words.push_back(word.get<std::string>());
    }
    commands.push_back(std::move(words));
  }
  if (commands.empty()) return std::nullopt;
  return commands;
}

std::optional<std::vector<std::vector<std::string>>> parse_powershell_script(const std::string& executable,
                                                                             std::string_view script,
                                                                             std::chrono::milliseconds time_limit) {
  static const std::string encoded_parser = encode_powershell_base64(kParserScript);
  ExecEnv env;
  env.params.command = {executable, "-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand", encoded_parser};
  std::error_code error;
  env.params.cwd = std::filesystem::current_path(error);
  if (error) env.params.cwd = "/";
  env.params.expiration = ExecExpiration::timeout(time_limit);
  env.params.env = parser_environment(encode_powershell_base64(script));
  SandboxPolicy policy;  // read-only: the parser needs no network
  const ExecResult result = execute_exec_env(env, policy, nullptr);
  const auto* output = std::get_if<ExecToolCallOutput>(&result);
  if (output == nullptr || output->timed_out || output->exit_code != 0) return std::nullopt;
  return read_powershell_parser_output(output->stdout_output.text);
}

bool is_safe_ripgrep(const std::vector<std::string>& words) {
  return std::none_of(words.begin() + (words.empty() ? 0 : 1), words.end(), [](const std::string& w) {
    const std::string low = lowered(w);
    return low == "--search-zip" || is_ripgrep_search_zip_cluster(w) || low == "--pre" || low == "--hostname-bin" ||
           low.starts_with("--pre=") || low.starts_with("--hostname-bin=");
  });
}

bool is_safe_git_command(const std::vector<std::string>& words) {
  if (words.size() < 2) return false;
  // git's global options, case-sensitive as git reads them. Only those known
  // to change nothing but where git looks pass: configuration (-c,
  // --config-env), helper folders (--exec-path) and a forced pager choose
  // programs git runs, and an unknown option may take the next word as its
  // value (--namespace status push runs push).
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty()) return false;
    if (word[0] != '-') break;
    if (word == "-C" || word == "--git-dir" || word == "--work-tree" || word == "--namespace") {
      if (i + 1 >= words.size()) return false;
      ++i;
      continue;
    }
    if (word.starts_with("--git-dir=") || word.starts_with("--work-tree=") || word.starts_with("--namespace="))
      continue;
    if (word == "-P" || word == "--no-pager" || word == "--no-replace-objects" || word == "--bare" ||
        word == "--literal-pathspecs" || word == "--glob-pathspecs" || word == "--noglob-pathspecs" ||
        word == "--icase-pathspecs" || word == "--no-optional-locks") {
      continue;
    }
    return false;
  }
  if (i >= words.size()) return false;
  const std::string sub = lowered(words[i]);
  if (sub != "status" && sub != "log" && sub != "show" && sub != "diff" && sub != "cat-file") return false;
  // Options that write the output to a file or run external diff and
  // conversion programs.
  return std::none_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(), [](const std::string& w) {
    const std::string low = lowered(w);
    return low == "--output" || low.starts_with("--output=") || low == "--ext-diff" || low == "--textconv" ||
           low == "--filters";
  });
}

bool is_safe_powershell_command(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  static const std::set<std::string, std::less<>> kSideEffects = {
      "set-content", "add-content", "out-file",    "new-item",      "remove-item",
      "move-item",   "copy-item",   "rename-item", "start-process", "stop-process"};
  for (const auto& w : words) {
    if (kSideEffects.count(normalised_word(w)) != 0) return false;
  }
  const std::string first = normalised_word(words[0]);
  if (first.empty()) return false;
  static const std::set<std::string, std::less<>> kSafe = {
      "echo", "write-output", "write-host", "dir",     "ls",         "get-childitem", "gci",    "cat",
      "type", "gc",           "get-content", "select-string", "sls", "findstr", "measure-object", "measure",
      "get-location", "gl",   "pwd",        "test-path", "tp",    "resolve-path", "rvpa",   "select-object",
      "select", "get-item"};
  if (kSafe.count(first) != 0) return true;
  if (first == "git") return is_safe_git_command(words);
  if (first == "rg") return is_safe_ripgrep(words);
  return false;
}

bool is_safe_powershell_invocation(const std::vector<std::string>& command) {
  if (command.empty() || !is_powershell_executable(command[0])) return false;
  const auto script = powershell_invocation_script(command);
  if (!script) return false;
  // The parser runs outside the sandbox, so it is the PowerShell found
  // where no sandboxed command writes, never the file the command names
  // (one the model may have just written).
  std::string name = executable_name(command[0]);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  const auto powershell = find_trusted_program(name);
  if (!powershell) return false;
  const auto commands = parse_powershell_script(powershell->native(), *script);
  return commands && std::all_of(commands->begin(), commands->end(),
                                 [](const auto& c) { return is_safe_powershell_command(c); });
}

}  // namespace ordano
