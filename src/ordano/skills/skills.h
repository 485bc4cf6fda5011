#pragma once
// Skills: folders of instructions for the agent, each described by a file
// named exactly "SKILL.md" that opens with YAML front matter:
//
//   ---
//   name: deploy                       (required, at most 64 characters)
//   description: Ship the service.     (required, at most 1024)
//   metadata:
//     short-description: Ship it       (optional, at most 1024)
//   ---
//   free text the model reads when it uses the skill
//
// The front matter is the lines between a first line that is "---" and the
// next line that is "---" (both trimmed; a carriage return before each line
// feed dropped); at least one line. Values are made single-line (every run
// of Unicode white space becomes one blank, ends trimmed) before they are
// checked; lengths count characters. Other keys are ignored, a key given
// twice is refused.
//
// Roots, in the order they are searched (skill_roots_for_cwd): the nearest
// ".ordano/skills" from the working directory up to its git project's root
// (or the working directory's own, outside a project; only when it is a
// folder whose real path stays inside the project, else it is skipped with
// the warning "Skills folder `P` points outside the project - skipped"),
// scope repo; HOME/skills, scope user; HOME/skills/.system, the
// system skills (ordano/skills/system_skills.h), scope system;
// "/etc/ordano/skills", scope admin. Each root is walked breadth first
// through its real path; entries whose names begin with "." or are not
// UTF-8, and links, are skipped. The first skill of each name wins (a
// repository skill hides a user skill of its name); the list is sorted by
// name (bytes), then path.
//
// Errors: parse_skill_file returns a SkillParseError, never throws for a bad
// file; its text is one of
//   "failed to read file: E"                 (E the system's text, or why
//                                            read_skill_file refused it)
//   "missing YAML frontmatter delimited by ---"
//   "invalid YAML: M"                        (M the YAML reader's message)
//   "missing field `name`" | "missing field `description`"
//   "invalid F: exceeds maximum length of N characters"
//                    (F "name", "description" or "metadata.short-description")
// Loading never fails: a file that does not parse becomes a SkillError
// (dropped under the system root); an unreadable folder is logged as
// "failed to read skills dir D: E" and skipped.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/skills.h"

namespace ordano {

inline constexpr std::string_view kSkillFileName = "SKILL.md";
inline constexpr std::string_view kAdminSkillsRoot = "/etc/ordano/skills";
inline constexpr std::size_t kMaxSkillNameChars = 64;
inline constexpr std::size_t kMaxSkillDescriptionChars = 1024;
// The most a SKILL.md may hold: far above any real skill (the largest
// system skill is under 20 KiB), and what an injected skill may add to a
// conversation.
inline constexpr std::size_t kMaxSkillFileBytes = std::size_t{1} << 20;

struct SkillRoot {
  std::filesystem::path path;
  SkillScope scope = SkillScope::User;
  bool operator==(const SkillRoot&) const = default;
};

struct SkillError {
  std::filesystem::path path;  // the file as found in the walk
  std::string message;
  bool operator==(const SkillError&) const = default;
};

struct SkillLoadOutcome {
  std::vector<SkillMetadata> skills;
  std::vector<SkillError> errors;
  bool operator==(const SkillLoadOutcome&) const = default;
};

struct SkillParseError {
  enum class Kind { Read, MissingFrontmatter, InvalidYaml, MissingField, InvalidField };
  Kind kind = Kind::MissingFrontmatter;
  std::string message;  // the full display text
  bool operator==(const SkillParseError&) const = default;
};

// What the front matter says, made single-line and checked; no path or
// scope yet.
struct SkillFrontmatterFields {
  std::string name;
  std::string description;
  std::optional<std::string> short_description;
  bool operator==(const SkillFrontmatterFields&) const = default;
};

// Every run of Unicode white space (line breaks included) becomes one
// blank; leading and trailing white space goes.
std::string sanitize_single_line(std::string_view text);

// The text of a SKILL.md (already known to be UTF-8), through front
// matter, YAML, sanitising and checks.
std::variant<SkillFrontmatterFields, SkillParseError> parse_skill_text(std::string_view text);

// The bytes of a skill file, or nothing with `error` saying why (the
// system's text, "E (os error N)", or a sentence). Only a regular file reached through no
// link is read, and only up to kMaxSkillFileBytes: a skills folder can be
// written by the commands a session runs, and a file swapped since the walk
// for a link, a pipe or something huge is refused, not followed, waited on
// or held in memory.
std::optional<std::string> read_skill_file(const std::filesystem::path& path, std::string& error);

// One file: its fields, its canonical path (as found when that fails) and
// `scope`.
std::variant<SkillMetadata, SkillParseError> parse_skill_file(const std::filesystem::path& path, SkillScope scope);

std::vector<SkillRoot> skill_roots_for_cwd(const std::filesystem::path& ordano_home, const std::filesystem::path& cwd);

SkillLoadOutcome load_skills_from_roots(const std::vector<SkillRoot>& roots);

// The listing records of a load.
std::vector<SkillMetadata> skills_to_info(const std::vector<SkillMetadata>& skills);
std::vector<SkillErrorInfo> errors_to_info(const std::vector<SkillError>& errors);

}  // namespace ordano
