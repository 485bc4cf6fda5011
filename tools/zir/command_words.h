#pragma once
// The words of a zir subcommand's line: positional words in order, options
// by name ("--name"). Flags take no value (kept with an empty one); valued
// options take the next word. Refused, with a problem text for the usage
// line: an option of neither list, one given twice, a value missing.
#include <optional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zir_tool {

struct CommandWords {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

inline std::optional<CommandWords> read_command_words(const std::vector<std::string>& args,
                                                      std::span<const std::string_view> flags,
                                                      std::span<const std::string_view> valued,
                                                      std::string& problem) {
  const auto listed = [](std::span<const std::string_view> names, std::string_view name) {
    for (const std::string_view n : names) {
      if (n == name) return true;
    }
    return false;
  };
  CommandWords words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.starts_with("--")) {
      words.positional.push_back(word);
      continue;
    }
    const std::string name = word.substr(2);
    const bool flag = listed(flags, name);
    if (!flag && !listed(valued, name)) {
      problem = "unknown option " + word;
      return std::nullopt;
    }
    if (words.options.contains(name)) {
      problem = "option " + word + " given twice";
      return std::nullopt;
    }
    if (flag) {
      words.options[name] = "";
      continue;
    }
    if (i + 1 >= args.size()) {
      problem = "option " + word + " needs a value";
      return std::nullopt;
    }
    words.options[name] = args[++i];
  }
  return words;
}

}  // namespace zir_tool
