/*
 * Turns a folder of Markdown files into a sorted list of prompts. For each directory entry the
 * discovery loop checks file type, name and exclusion before it reads the text, then splits off
 * the front matter and moves the pieces into a CustomPrompt. An entry that fails a check is
 * skipped, so callers get a shorter list instead of an error. The helpers keep no state between
 * calls.
 */
#include "ordano/prompts/custom_prompts.h"

#include <algorithm>
#include <system_error>

#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "ordano/config/config.h"

namespace ordano {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, which must outlive it; text of nothing but whitespace
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A line without its line feeds and carriage returns at the end, trimmed.
std::string_view clean_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return trim(line);
}

std::string unquote(std::string_view value) {
  // The length check keeps a lone quotation mark as it is, since it would otherwise match itself
  // as both ends. Mismatched marks such as "a' also stay.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

bool is_md_extension(std::string_view ext) {
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

// The file's text, when it is a regular file (checked on the opened file,
// so a FIFO put in its place cannot block the listing) of at most
// kMaxCustomPromptBytes of UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = quenlor::files::read_regular_file(path, kMaxCustomPromptBytes);
  } catch (const quenlor::files::FileError&) {
    return std::nullopt;
  }
  if (!quenlor::codec::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

Frontmatter parse_frontmatter(std::string_view text) {
  // The fallback result, with the whole text as body, for every path that finds no complete block.
  Frontmatter none{std::nullopt, std::nullopt, std::string(text)};
  if (text.empty()) return none;
  std::size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (clean_line(first) != "---") return none;

  Frontmatter found;
  // With no line feed after the opening line the loop never runs and the fallback is returned.
  std::size_t at = nl == std::string_view::npos ? text.size() : nl + 1;
  while (at < text.size()) {
    nl = text.find('\n', at);
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = clean_line(text.substr(at, next - at));
    // Advanced before the line is judged, so each continue moves on and, at the closing line, the
    // body starts right after it, untrimmed.
    at = next;
    if (line.empty() || line.front() == '#') continue;
    if (line == "---") {
      found.body = std::string(text.substr(at));
      return found;
    }
    // Only the first colon splits, so description: "Review: style" gives the value Review: style.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, colon));
    std::string value = unquote(trim(line.substr(colon + 1)));
    // A repeated key overwrites the earlier value; unknown keys are ignored.
    if (key == "description") {
      found.description = std::move(value);
    } else if (key == "argument-hint" || key == "argument_hint") {
      found.argument_hint = std::move(value);
    }
  }
  return none;  // never closed: no front matter at all
}

std::optional<std::filesystem::path> default_prompts_dir() {
  try {
    return find_ordano_home() / "prompts";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<CustomPrompt> discover_prompts_in(const std::filesystem::path& dir) {
  return discover_prompts_in_excluding(dir, {});
}

std::vector<CustomPrompt> discover_prompts_in_excluding(const std::filesystem::path& dir,
                                                        const std::set<std::string>& exclude) {
  std::vector<CustomPrompt> prompts;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return prompts;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    // A failure partway ends the listing but keeps the prompts found so far.
    if (ec) break;
    const std::filesystem::path path = it->path();
    // Separate from ec, so one entry whose status fails is skipped without ending the loop.
    std::error_code stat_ec;
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, stat_ec)) || stat_ec) continue;
    // ".md" alone is a name without an extension.
    const std::string name = path.filename().native();
    // The last dot splits the name: a.b.md becomes a.b.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    const std::string stem = name.substr(0, dot);
    if (!is_md_extension(ext) || !quenlor::codec::is_valid_utf8(stem)) continue;
    if (exclude.contains(stem)) continue;
    auto text = read_utf8_file(path);
    if (!text) continue;
    Frontmatter fm = parse_frontmatter(*text);
    prompts.push_back(CustomPrompt{stem, path, std::move(fm.body), std::move(fm.description), std::move(fm.argument_hint)});
  }
  // a.md and a.MD share the name a; both stay, in directory order.
  std::stable_sort(prompts.begin(), prompts.end(),
                   [](const CustomPrompt& a, const CustomPrompt& b) { return a.name < b.name; });
  return prompts;
}

}  // namespace ordano
