// The documentation against the build: every subcommand the usage texts of
// `zir`, `ordano` and `vesko` name is described in some page of docs/, and every
// command of the README's five-minute tour runs and exits zero. Both name
// what is missing or failing, so a new subcommand without its page, or a tour
// step broken by a change, fails `make test` with the fix in its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/golden_files.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const auto next = text.find(separator, at);
    parts.emplace_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + separator.size();
  }
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A subcommand word: lower case, digits and dashes ("sim-broker"), never a
// placeholder (FILE), a flag (--data) or an option list ([--pretty]).
bool is_command_word(std::string_view word) {
  if (word.empty() || !std::islower(static_cast<unsigned char>(word[0]))) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-';
  });
}

std::string joined(const std::vector<std::string>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

// The subcommands a usage text names, as the command lines a reader types
// ("zir live runs start"). A usage line is `PROGRAM WORD... REST    what it
// does`: every leading run of command words is a command, and each
// alternative of REST (split at " | ") that starts with a command word is a
// sibling of the line's last word, or a child of the line's command when
// the line's first alternative has no word of its own (`ordano exec [FLAGS]
// -- PROGRAM | plan ...`). A "SUB:" block (`zir tws`) lists the
// subcommands of the program its "usage:" line names, one alternative each.
std::set<std::string> subcommands_in_usage(const std::string& usage, const std::string& program) {
  std::set<std::string> found;
  std::string block_parent;  // inside a SUB: block
  for (const std::string& raw : lines_of(usage)) {
    std::string line = trimmed(raw);
    if (line.rfind("usage: ", 0) == 0) {
      // "usage: zir tws SUB [...]": the parent of a SUB: block below.
      const auto words = words_of(line.substr(7));
      std::size_t n = 0;
      while (n < words.size() && (n == 0 || is_command_word(words[n]))) ++n;
      block_parent = joined(words, n);
      continue;
    }
    if (line.rfind("SUB:", 0) == 0) {
      line = trimmed(line.substr(4));
    } else if (line.rfind(program + " ", 0) != 0) {
      // A continuation line of a SUB: block, until the next labelled block.
      if (block_parent.empty() || line.empty() || line.find(':') < line.find(' ')) {
        block_parent.clear();
        continue;
      }
    } else {
      block_parent.clear();
    }
    if (!block_parent.empty()) {
      for (const std::string& alternative : split(line, " | ")) {
        const auto words = words_of(alternative);
        if (!words.empty() && is_command_word(words[0])) found.insert(block_parent + " " + words[0]);
      }
      continue;
    }
    // The description starts after the first run of four spaces.
    const auto description = line.find("    ");
    const std::string synopsis = line.substr(0, description);
    const auto alternatives = split(synopsis, " | ");
    const auto words = words_of(alternatives[0]);
    std::size_t n = 1;
    while (n < words.size() && is_command_word(words[n])) ++n;
    for (std::size_t k = 2; k <= n; ++k) found.insert(joined(words, k));
    const std::string parent = n > 2 ? joined(words, n - 1) : joined(words, n);
    for (std::size_t i = 1; i < alternatives.size(); ++i) {
      const auto alt = words_of(alternatives[i]);
      if (!alt.empty() && is_command_word(alt[0])) found.insert(parent + " " + alt[0]);
    }
  }
  return found;
}

// Whether `text` holds `phrase` as whole words: "zir live run" is not found
// in "zir live runs list".
bool holds_phrase(const std::string& text, const std::string& phrase) {
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const bool starts = at == 0 || !word_char(text[at - 1]);
    const auto end = at + phrase.size();
    const bool ends = end == text.size() || !word_char(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

std::map<std::string, std::string> docs_pages() {
  std::map<std::string, std::string> pages;
  for (const auto& entry : fs::directory_iterator(fs::path(QUENLOR_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() != ".md") continue;
    pages[entry.path().filename().string()] = quenlor::golden::read_file(entry.path());
  }
  return pages;
}

TEST(Docs, TheUsageParserFindsEveryKindOfSubcommand) {
  const std::string usage =
      "usage: zir COMMAND [ARGS...]\n\ncommands:\n"
      "  zir parse [--pretty] FILE | -e TEXT    print the tree (one line | or more)\n"
      "  zir lib list | show KEY    the library\n"
      "  zir live runs list | show RUN [--pretty] | prune [--x D] [--runs-file F]    the runs file\n"
      "  zir live recover RUN (--book B | --endpoint E --live)    recovery\n"
      "  zir scan FILE [--source csv|vesko] --tickers A,B    scan\n";
  EXPECT_EQ(subcommands_in_usage(usage, "zir"),
            (std::set<std::string>{"zir parse", "zir lib", "zir lib list", "zir lib show", "zir live", "zir live runs",
                                   "zir live runs list", "zir live runs show", "zir live runs prune",
                                   "zir live recover", "zir scan"}));
  const std::string nested =
      "  ordano exec [--cwd DIR] -- PROGRAM [ARG...] | plan [FLAGS] -- PROGRAM | decode    run\n";
  EXPECT_EQ(subcommands_in_usage(nested, "ordano"),
            (std::set<std::string>{"ordano exec", "ordano exec plan", "ordano exec decode"}));
  const std::string block =
      "zir tws: missing SUB\n"
      "usage: zir tws SUB [--endpoint HOST:PUB:CMD]\n"
      "  SUB: ping | connected\n"
      "       contract --ticker T\n"
      "       place ORDER | cancel ID\n"
      "  ORDER: --ticker T --side buy|sell\n"
      "         [--role entry|exit] [--live]\n";
  EXPECT_EQ(subcommands_in_usage(block, "zir"),
            (std::set<std::string>{"zir tws ping", "zir tws connected", "zir tws contract", "zir tws place",
                                   "zir tws cancel"}));
  EXPECT_TRUE(holds_phrase("see `zir live run` below", "zir live run"));
  EXPECT_TRUE(holds_phrase("build/zir live run -e", "zir live run"));
  EXPECT_FALSE(holds_phrase("`zir live runs list`", "zir live run"));
  EXPECT_FALSE(holds_phrase("`zir live run-x`", "zir live run"));
}

TEST(Docs, EverySubcommandOfZirOrdanoAndVeskoIsDescribedInAPage) {
  const auto pages = docs_pages();
  ASSERT_FALSE(pages.empty()) << "no page in docs/";
  struct Usage {
    std::string tool;
    std::string program;
    std::vector<std::string> args;
  };
  const std::vector<Usage> usages = {
      {ZIR_TOOL, "zir", {"--help"}},     {ZIR_TOOL, "zir", {"live"}},         {ZIR_TOOL, "zir", {"tws"}},
      {ZIR_TOOL, "zir", {"futu"}},       {ORDANO_TOOL, "ordano", {"--help"}}, {VESKO_TOOL, "vesko", {"--help"}},
  };
  std::map<std::string, std::string> named_by;  // subcommand -> the usage that names it
  for (const auto& u : usages) {
    const std::string no_input;
    const auto run = test_support::run_tool(u.tool, u.args, &no_input);
    const std::string where = u.program + " " + u.args[0];
    ASSERT_NE(run.err.find("usage: " + u.program), std::string::npos) << where << " printed no usage:\n" << run.err;
    for (const auto& command : subcommands_in_usage(run.err, u.program)) named_by.emplace(command, where);
  }
  // The parser reads what the usage texts hold today; a usage text changed
  // out of its reach must not pass for a page that describes everything.
  for (const char* known : {"zir backtest", "zir lib show", "zir live paper", "zir live runs prune",
                            "zir live sim-broker fill", "zir tws place", "zir futu fire-at", "ordano driver",
                            "ordano exec plan", "ordano records canon", "ordano mcp store-key", "vesko prompt",
                            "vesko records canon"}) {
    EXPECT_TRUE(named_by.count(known)) << "the usage parser no longer finds `" << known << "`";
  }
  std::vector<std::string> missing;
  for (const auto& [command, where] : named_by) {
    const bool described = std::any_of(pages.begin(), pages.end(),
                                       [&](const auto& page) { return holds_phrase(page.second, command); });
    if (!described) missing.push_back("`" + command + "` (named by `" + where + "`)");
  }
  std::string list;
  for (const auto& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "subcommands that appear in no page of docs/ (write them out in full in the "
                                  "page of their program):"
                               << list;
}

// The commands of the README's "A five-minute tour" section: in its indented
// blocks, a line "$ COMMAND" starts one, a line ending in a backslash goes on
// to the next, and every other line is output shown to the reader.
std::vector<std::string> tour_commands(const std::string& readme) {
  std::vector<std::string> commands;
  bool in_tour = false;
  bool continued = false;
  for (const std::string& line : lines_of(readme)) {
    if (line.rfind("## ", 0) == 0) {
      in_tour = line.rfind("## A five-minute tour", 0) == 0;
      continue;
    }
    if (!in_tour) continue;
    if (continued) {
      commands.back() += "\n" + line;
    } else if (line.rfind("    $ ", 0) == 0) {
      commands.push_back(line.substr(6));
    } else {
      continue;
    }
    continued = !line.empty() && line.back() == '\\';
  }
  return commands;
}

TEST(ReadmeTour, EveryCommandRunsAndExitsZero) {
  const fs::path source = QUENLOR_SOURCE_DIR;
  const auto commands = tour_commands(quenlor::golden::read_file(source / "README.md"));
  ASSERT_GE(commands.size(), 5u) << "the README has no five-minute tour of $ commands";
  std::string all;
  for (const auto& c : commands) all += c + "\n";
  for (const char* step : {"zir backtest", "zir optimize", "zir live paper", "zirserve", "ordano driver",
                           "fake-model-api"}) {
    EXPECT_NE(all.find(step), std::string::npos) << "the tour has no `" << step << "` step";
  }

  // A fresh clone as the reader has it: the tree's files, with build/ the
  // build under test, and a home of its own. data/ is copied, not linked:
  // the tool server reads scripts and bars only inside its working folder,
  // links resolved.
  test_support::TempFolder folder;
  const fs::path clone = folder.folder("clone");
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (name == ".git" || name.rfind("build", 0) == 0) continue;
    if (name == "data") {
      fs::copy(entry.path(), clone / name, fs::copy_options::recursive);
    } else {
      fs::create_directory_symlink(entry.path(), clone / name);
    }
  }
  fs::create_directory_symlink(QUENLOR_BINARY_DIR, clone / "build");
  const fs::path home = folder.folder("home");

  // One shell runs the tour in order (its exports and background programs
  // carry on from step to step); the first command that exits non-zero ends
  // it, named on standard error.
  std::string script =
      "set -o pipefail\n"
      "trap 'kill $(jobs -p) 2>/dev/null' EXIT\n"
      "cd " + test_support::shell_quoted(clone.string()) + " || exit 1\n"
      "export HOME=" + test_support::shell_quoted(home.string()) + "\n" +
      "export TMPDIR=" + test_support::shell_quoted(folder.folder("tmp").string()) + "\n";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string quoted = test_support::shell_quoted(commands[i]);
    script += "printf 'tour step %d: %s\\n' " + std::to_string(i + 1) + " " + quoted + " >&2\n";
    script += commands[i] + "\n";
    script += "rc=$?; if [ $rc -ne 0 ]; then printf 'TOUR STEP FAILED (exit %d): %s\\n' $rc " + quoted +
              " >&2; exit 1; fi\n";
  }
  const auto script_file = folder.file("tour.sh", script);
  const std::string no_input;
  const auto run = test_support::run_tool("timeout", {"600", "bash", script_file.string()}, &no_input);
  EXPECT_EQ(run.exit_code, 0) << "a README tour command failed (its step is the last one named):\n"
                              << run.err << "\noutput:\n"
                              << run.out;
}

}  // namespace
