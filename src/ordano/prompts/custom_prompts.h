#pragma once
// Custom prompts: the Markdown files of the agent home's "prompts" folder
// (every regular file, links followed, whose extension is "md" in any
// letter case), each with its name (the file name without the extension),
// its text and an optional front matter:
//
//   ---
//   description: "Review the diff: style and tests"
//   argument-hint: FILE        (or argument_hint)
//   ---
//   the prompt's content
//
// Front matter lines are blank, "#" comments or KEY: VALUE (one pair of
// matching quotation marks around a value is removed; no YAML). A block
// that is never closed is no front matter: the whole file is the content.
// Listed by name in byte order ("B" before "a"). Nothing fails: a folder
// that cannot be read gives no prompts, a file that cannot be read (or is
// not UTF-8, or holds more than kMaxCustomPromptBytes) is left out.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/history_prompts.h"

namespace ordano {

// The most a prompt file may hold: far above any real prompt, and the file
// is read whole into memory and sent to the model, so a link to a huge file
// must not be.
inline constexpr std::size_t kMaxCustomPromptBytes = std::size_t{1} << 20;

struct Frontmatter {
  std::optional<std::string> description;
  std::optional<std::string> argument_hint;
  std::string body;
  bool operator==(const Frontmatter&) const = default;
};

Frontmatter parse_frontmatter(std::string_view text);

// The agent home's "prompts" folder; none when there is no home.
std::optional<std::filesystem::path> default_prompts_dir();

std::vector<CustomPrompt> discover_prompts_in(const std::filesystem::path& dir);
std::vector<CustomPrompt> discover_prompts_in_excluding(const std::filesystem::path& dir,
                                                        const std::set<std::string>& exclude);

}  // namespace ordano
