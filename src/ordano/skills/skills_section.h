#pragma once
// How skills reach the model: the "## Skills" section joined to the user
// instructions (one line per skill, "- NAME: DESCRIPTION (file: PATH)",
// backslashes in the path shown as slashes, then the fixed rules for using
// skills), and the full text of each skill the user's input names
// explicitly (a `skill` part whose name and path, compared by components,
// match a loaded skill), added as skill-instruction items.
//
// Nothing here fails: a mentioned skill whose file cannot be read as text
// gives the warning "Failed to load skill NAME at PATH: E" instead of an
// item (E the system's text, why read_skill_file refused the file, or
// "stream did not contain valid UTF-8").

#include <optional>
#include <string>
#include <vector>

#include "ordano/records/response_item.h"
#include "ordano/records/skills.h"
#include "ordano/records/user_input.h"

namespace ordano {

struct Config;
class SkillsManager;

// The section, or none for no skills.
std::optional<std::string> render_skills_section(const std::vector<SkillMetadata>& skills);

// The mentioned skills in order of first mention; a name counts once, even
// when its first mention matched nothing.
std::vector<SkillMetadata> collect_explicit_skill_mentions(const std::vector<UserInput>& inputs,
                                                          const std::vector<SkillMetadata>& skills);

struct SkillInjections {
  std::vector<ResponseItem> items;
  std::vector<std::string> warnings;
};

// Reads each mentioned skill's file (blocking; run it off the event loop).
SkillInjections build_skill_injections(const std::vector<UserInput>& inputs,
                                       const std::optional<std::vector<SkillMetadata>>& skills);

// The user instructions a session in the configuration's folder opens with:
// the configured instructions and the project documents, then (with the
// `skills` feature on) the section of the skills `skills` finds for the
// folder; each skill that failed to load is logged as "failed to load skill
// PATH: MESSAGE". Blocking: it reads files.
std::optional<std::string> session_user_instructions(const Config& config, SkillsManager& skills);

}  // namespace ordano
