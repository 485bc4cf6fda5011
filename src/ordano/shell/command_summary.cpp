/*
 * Turns an argument vector into display records that say which file is read, which folder is
 * listed or what is searched. A bash-style script is split into commands first, a PowerShell
 * script stays one unknown record, and other vectors are cut at connector words. The pieces go
 * through track_cd, which remembers the folder set by cd and hands the rest to
 * summarize_main_tokens. Records that add little are then dropped, which relies on splitting an
 * unknown record's text back into words, so shell_join's quoting and that split must agree. Last,
 * parse_command merges equal neighbours.
 */
#include "ordano/shell/command_summary.h"

#include <algorithm>

#include "common/codec/utf8.h"
#include "ordano/shell/bash_commands.h"

namespace ordano {
namespace {

using SummaryWords = std::vector<std::string>;

bool is_connector(std::string_view w) { return w == ";" || w == "|" || w == "&&" || w == "||"; }
bool all_digits(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool is_operand(std::string_view w) { return !w.starts_with('-'); }

bool valid_sed_n(std::string_view arg) {
  if (arg.empty() || arg.back() != 'p') return false;
  const std::string_view range = arg.substr(0, arg.size() - 1);
  const auto comma = range.find(',');
  const auto digits = [](std::string_view p) { return !p.empty() && all_digits(p); };
  if (comma == std::string_view::npos) return digits(range);
  return digits(range.substr(0, comma)) && digits(range.substr(comma + 1));
}

// Drops each flag in the table together with the word after it, and "--name=value" words whole;
// other flags stay for operands() to remove. After "--" the rest is copied as it is. With "-b" in
// the table, "-b a notes.txt" becomes "notes.txt", where a plain dash test would take "a" for the
// file.
SummaryWords skip_flag_values(const SummaryWords& words, std::initializer_list<std::string_view> table) {
  SummaryWords out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (w.size() > 2 && w.starts_with("--") && w.find('=') != std::string::npos) continue;
    if (std::find(table.begin(), table.end(), w) != table.end()) {
      ++i;
      continue;
    }
    out.push_back(w);
  }
  return out;
}

SummaryWords trim_at_connector(const SummaryWords& words) {
  const auto it = std::find_if(words.begin(), words.end(), [](const std::string& w) { return is_connector(w); });
  return SummaryWords(words.begin(), it);
}

SummaryWords operands(const SummaryWords& words) {
  SummaryWords out;
  for (const auto& w : words) {
    if (is_operand(w)) out.push_back(w);
  }
  return out;
}

ParsedCommand unknown(std::string cmd) { return {ParsedCommand::Unknown{std::move(cmd)}}; }
// The file is kept twice: the short form is for display, and the full one is what track_cd later
// joins to the cd folder.
ParsedCommand read_of(std::string cmd, const std::string& file) {
  return {ParsedCommand::Read{std::move(cmd), short_display_path(file), file}};
}
ParsedCommand summary_search(std::string cmd, std::optional<std::string> query, const std::optional<std::string>& path) {
  return {ParsedCommand::Search{std::move(cmd), std::move(query),
                                path ? std::optional<std::string>(short_display_path(*path)) : std::nullopt}};
}

std::string& cmd_of(ParsedCommand& r) {
  return std::visit([](auto& v) -> std::string& { return v.cmd; }, r.value);
}
bool is_unknown(const ParsedCommand& r) { return std::holds_alternative<ParsedCommand::Unknown>(r.value); }
bool is_unknown(const ParsedCommand& r, std::string_view cmd) {
  const auto* u = std::get_if<ParsedCommand::Unknown>(&r.value);
  return u && u->cmd == cmd;
}

ParsedCommand head_or_tail(const SummaryWords& words, bool tail, std::string cmd) {
  const SummaryWords args(words.begin() + 1, words.end());
  if (args.empty()) return unknown(std::move(cmd));
  const auto valid_count = [&](std::string_view c) {
    if (!tail) return all_digits(c);
    if (c.starts_with('+')) c.remove_prefix(1);
    return !c.empty() && all_digits(c);
  };
  const std::string& a1 = args[0];
  std::size_t skip = 0;
  bool count = false;
  if (a1 == "-n") {
    if (args.size() < 2 || !valid_count(args[1])) return unknown(std::move(cmd));
    count = true;
    skip = 2;
  } else if (a1.size() > 2 && a1.starts_with("-n") && valid_count(std::string_view(a1).substr(2))) {
    count = true;
  }
  if (count) {
    // For "-n 5 a.txt" the scan starts at index 2, past the count, which would otherwise look like
    // the file. For "-n5 a.txt" it starts at 0, and the dash test passes over "-n5" itself.
    for (std::size_t i = skip; i < args.size(); ++i) {
      if (is_operand(args[i])) return read_of(std::move(cmd), args[i]);
    }
    return unknown(std::move(cmd));
  }
  if (args.size() == 1 && is_operand(a1)) return read_of(std::move(cmd), a1);
  return unknown(std::move(cmd));
}

// Chooses the record by the program word compared whole, so "/bin/cat" ends as unknown. The text
// is joined up front because each kind of record carries it, and every path out moves it into just
// one record.
ParsedCommand summarize_main_tokens(const SummaryWords& words) {
  std::string cmd = shell_join(words);
  if (words.empty()) return unknown(std::move(cmd));
  const std::string& program = words[0];
  const SummaryWords args(words.begin() + 1, words.end());
  if (program == "cat") {
    SummaryWords rest = args;
    if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
    if (rest.size() == 1) return read_of(std::move(cmd), rest[0]);
    return unknown(std::move(cmd));
  }
  if (program == "sed") {
    if (words.size() >= 4 && words[1] == "-n" && valid_sed_n(words[2])) return read_of(std::move(cmd), words[3]);
    return unknown(std::move(cmd));
  }
  if (program == "head" || program == "tail") return head_or_tail(words, program == "tail", std::move(cmd));
  if (program == "nl") {
    const SummaryWords ops = operands(skip_flag_values(args, {"-s", "-w", "-v", "-i", "-b"}));
    if (ops.empty()) return unknown(std::move(cmd));
    return read_of(std::move(cmd), ops[0]);
  }
  if (program == "ls") {
    const SummaryWords ops = operands(
        skip_flag_values(args, {"-I", "-w", "--block-size", "--format", "--time-style", "--color", "--quoting-style"}));
    return {ParsedCommand::ListFiles{
        std::move(cmd), ops.empty() ? std::nullopt : std::optional<std::string>(short_display_path(ops[0]))}};
  }
  if (program == "find") {
    const SummaryWords cut = trim_at_connector(args);
    std::optional<std::string> path, query;
    for (const auto& w : cut) {
      // The first word without a dash is taken as the start folder; "!" and parentheses belong to
      // the expression and are passed over. "find lib -name x.py" gives the path "lib" and the
      // query "x.py".
      if (is_operand(w) && w != "!" && w != "(" && w != ")") {
        path = w;
        break;
      }
    }
    for (std::size_t i = 0; i < cut.size(); ++i) {
      if (cut[i] == "-name" || cut[i] == "-iname" || cut[i] == "-path" || cut[i] == "-regex") {
        if (i + 1 < cut.size()) query = cut[i + 1];
        break;
      }
    }
    return summary_search(std::move(cmd), std::move(query), path);
  }
  if (program == "grep" || program == "rg") {
    const SummaryWords cut = trim_at_connector(args);
    const SummaryWords ops = operands(cut);
    if (program == "rg" && std::find(cut.begin(), cut.end(), "--files") != cut.end()) {
      return summary_search(std::move(cmd), std::nullopt, ops.empty() ? std::nullopt : std::optional<std::string>(ops[0]));
    }
    return summary_search(std::move(cmd), ops.empty() ? std::nullopt : std::optional<std::string>(ops[0]),
                  ops.size() < 2 ? std::nullopt : std::optional<std::string>(ops[1]));
  }
  if (program == "fd") {
    const SummaryWords ops = operands(skip_flag_values(trim_at_connector(args),
                                                {"-t", "--type", "-e", "--extension", "-E", "--exclude", "--search-path"}));
    if (ops.size() >= 2) return summary_search(std::move(cmd), ops[0], ops[1]);
    if (ops.size() == 1) {
      const std::string& only = ops[0];
      // A single operand may be a pattern or a folder, and its form decides: "fd lib/" is a search
      // in "lib" with no query, while "fd main" is a search for "main" with no path.
      if (only == "." || only == ".." || only.find('/') != std::string::npos || only.find('\\') != std::string::npos) {
        return summary_search(std::move(cmd), std::nullopt, only);
      }
      return summary_search(std::move(cmd), only, std::nullopt);
    }
    return summary_search(std::move(cmd), std::nullopt, std::nullopt);
  }
  return unknown(std::move(cmd));
}

// Tells the filters that only reshape another command's output, which parse_shell_lc_commands
// drops before it summarizes. The sed test is the reverse of the one in summarize_main_tokens, so
// the two must change together: a sed that prints a range of a named file is kept as a read.
bool is_small_formatting_command(const SummaryWords& words) {
  if (words.empty()) return false;
  static constexpr std::string_view kAlways[] = {"wc",   "tr",   "cut",   "tee",    "awk",   "yes",
                                                 "sort", "uniq", "xargs", "column", "printf"};
  const std::string& p = words[0];
  if (std::find(std::begin(kAlways), std::end(kAlways), p) != std::end(kAlways)) return true;
  if (p == "sed") return !(words.size() >= 4 && words[1] == "-n" && valid_sed_n(words[2]));
  // "head", "head -5" and "head -n 5" name no file and count as filters; "head a.txt" and the
  // four-word "head -n 5 a.txt" do name one and are kept.
  if (p == "head" || p == "tail") {
    if (words.size() == 1) return true;
    if (words.size() == 2) return words[1].starts_with('-');
    if (words.size() == 3 && (words[1] == "-n" || words[1] == "-c")) {
      std::string_view c = words[2];
      if (p == "tail" && c.starts_with('+')) c.remove_prefix(1);
      return all_digits(c);
    }
  }
  return false;
}

// The cd-tracked records of `parts`.
std::vector<ParsedCommand> track_cd(const std::vector<SummaryWords>& parts) {
  std::vector<ParsedCommand> out;
  std::optional<std::string> dir;
  for (const auto& part : parts) {
    if (!part.empty() && part[0] == "cd") {
      if (part.size() >= 2) dir = dir ? join_paths(*dir, part[1]) : part[1];
      continue;
    }
    ParsedCommand record = summarize_main_tokens(part);
    // Only a Read holds a full path to extend: "cd a && cat b.txt" gets the path "a/b.txt", while
    // its short name stays "b.txt".
    if (auto* read = std::get_if<ParsedCommand::Read>(&record.value); read && dir) {
      read->path = join_paths(*dir, quenlor::codec::lossy_utf8(read->path.string()));
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Gives the list with one record fewer, by the first rule that applies, or nothing when none does.
// simplify repeats it until then, and the loop ends because each round shortens the list. A list
// of one is left alone, so simplifying cannot empty it.
std::optional<std::vector<ParsedCommand>> simplify_once(const std::vector<ParsedCommand>& list) {
  if (list.size() < 2) return std::nullopt;
  const auto words_of = [](const ParsedCommand& r) {
    return split_shell_words(std::get<ParsedCommand::Unknown>(r.value).cmd);
  };
  // The is_unknown test has to come first: words_of takes the Unknown alternative with std::get,
  // which throws for a record of another kind.
  const auto first_word_is = [&](const ParsedCommand& r, std::string_view w) {
    if (!is_unknown(r)) return false;
    const auto words = words_of(r);
    return words && !words->empty() && (*words)[0] == w;
  };
  auto without = [&](std::size_t i) {
    auto copy = list;
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(i));
    return copy;
  };
  if (first_word_is(list[0], "echo")) return without(0);
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (first_word_is(list[i], "cd")) return without(i);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (is_unknown(list[i], "true")) return without(i);
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!first_word_is(list[i], "nl")) continue;
    const auto words = words_of(list[i]);
    // An nl with only dash words names no file, so "cat a.txt | nl -ba" comes down to the read of
    // a.txt. Reading from begin() + 1 needs a split that worked and gave a word, which
    // first_word_is has just shown.
    if (std::all_of(words->begin() + 1, words->end(), [](const std::string& w) { return w.starts_with('-'); })) {
      return without(i);
    }
  }
  return std::nullopt;
}

void simplify(std::vector<ParsedCommand>& list) {
  while (auto next = simplify_once(list)) list = std::move(*next);
}

std::optional<std::vector<ParsedCommand>> parse_shell_lc_commands(const SummaryWords& command) {
  const auto invocation = extract_bash_command(command);
  if (!invocation) return std::nullopt;
  const std::string script(invocation->script);
  auto sequence = parse_word_only_commands(script);
  // A script the strict reader gives up on, such as one with a "$" or a redirection, is shown
  // whole as unknown instead of being summarized from parts.
  if (!sequence || sequence->empty()) return std::vector<ParsedCommand>{unknown(script)};
  const std::size_t n = sequence->size();
  const SummaryWords script_words = split_shell_words(script).value_or(SummaryWords{script});
  std::erase_if(*sequence, [](const SummaryWords& w) { return is_small_formatting_command(w); });
  if (sequence->empty()) return std::vector<ParsedCommand>{unknown(script)};
  auto records = track_cd(*sequence);
  if (records.size() >= 2) {
    std::erase_if(records, [](const ParsedCommand& r) { return is_unknown(r, "true"); });
    simplify(records);
  }
  if (records.size() == 1) {
    ParsedCommand& only = records[0];
    // Both tests are needed. "cd a&&cat b" splits into the words "cd", "a&&cat" and "b", none of
    // them a connector, and only n, counted before the filters were dropped, shows that there were
    // two commands.
    const bool had_connectors =
        n != 1 || std::any_of(script_words.begin(), script_words.end(), [](const std::string& w) { return is_connector(w); });
    if (!had_connectors) {
      if (!is_unknown(only)) cmd_of(only) = shell_join(script_words);
    } else if (std::holds_alternative<ParsedCommand::Read>(only.value)) {
      const bool piped = std::find(script_words.begin(), script_words.end(), "|") != script_words.end();
      bool sed_n = false;
      for (std::size_t i = 0; i + 1 < script_words.size(); ++i) sed_n = sed_n || (script_words[i] == "sed" && script_words[i + 1] == "-n");
      // In "cat a.txt | sed -n 1,5p" the sed was dropped as a filter, which leaves a read with the
      // text "cat a.txt". Putting the script back as the text keeps the line range in view.
      if (piped && sed_n) cmd_of(only) = script;
    }
  }
  return records;
}

std::vector<ParsedCommand> parse_command_impl(const SummaryWords& command) {
  if (auto records = parse_shell_lc_commands(command)) return std::move(*records);
  if (auto invocation = extract_powershell_command(command)) return {unknown(std::string(invocation->script))};
  SummaryWords words = command;
  // A leading "yes |" only feeds answers to the command after it, so it is removed and that
  // command is what gets summarized.
  if (words.size() >= 2 && (words[0] == "yes" || words[0] == "y" || words[0] == "no" || words[0] == "n") && words[1] == "|") {
    words.erase(words.begin(), words.begin() + 2);
  }
  std::vector<SummaryWords> parts;
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return is_connector(w); })) {
    SummaryWords current;
    for (const auto& w : words) {
      if (is_connector(w)) {
        if (!current.empty()) parts.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(w);
      }
    }
    if (!current.empty()) parts.push_back(std::move(current));
  } else {
    parts.push_back(words);
  }
  auto records = track_cd(parts);
  simplify(records);
  return records;
}

}  // namespace

std::string shell_join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (w.find('\0') != std::string::npos) return "<command included NUL byte>";
    if (!out.empty()) out.push_back(' ');
    // An empty word is not plain and comes out as '': unquoted it would vanish, and the words
    // after it would move up when the text is split again.
    const bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
    });
    if (plain) {
      out += w;
      continue;
    }
    out.push_back('\'');
    for (const char c : w) {
      // A single quote cannot stand inside '...', so the quotes are closed, the character is added
      // in double quotes, and they are opened again: it's becomes 'it'"'"'s'.
      if (c == '\'') out += "'\"'\"'";
      else out.push_back(c);
    }
    out.push_back('\'');
  }
  return out;
}

std::string short_display_path(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  // Goes from the last component backwards past folder names that say little: "web/src/" has lost
  // its slash by now, "src" is passed over and "web" is returned. If no other name turns up, as in
  // "src/build", the whole text is returned.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto slash = rest.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!component.empty() && component != "src" && component != "dist" && component != "build" &&
        component != "node_modules") {
      return std::string(component);
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(0, slash);
  }
  return text;
}

std::string join_paths(std::string_view base, std::string_view path) {
  // A path that is already absolute replaces the base: one that starts with "/", with two
  // backslashes, or with a drive such as "C:\". Otherwise "a" or "a/" joined with "b" gives "a/b".
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  if (path.starts_with('/') || path.starts_with("\\\\") || drive) return std::string(path);
  if (base.empty()) return std::string(path);
  std::string out(base);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(path);
  return quenlor::codec::lossy_utf8(out);
}

std::vector<ParsedCommand> parse_command(const std::vector<std::string>& command) {
  std::vector<ParsedCommand> out;
  for (auto& record : parse_command_impl(command)) {
    // Only neighbours are compared, so two equal reads in a row show once, while the same read
    // after a different record shows again.
    if (out.empty() || !(out.back() == record)) out.push_back(std::move(record));
  }
  return out;
}

}  // namespace ordano
