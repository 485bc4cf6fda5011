/*
 * Brings skills into a conversation in two ways. session_user_instructions gets the skills of the
 * configured directory from the manager, renders them as a "## Skills" list and passes that on
 * with the user instructions. build_skill_injections handles skills the user picked in an input:
 * it matches them against the known skills, reads their files and returns their full text as
 * response items, with a warning for each file it cannot use.
 */
#include "ordano/skills/skills_section.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/config/config.h"
#include "ordano/context/environment_context.h"
#include "ordano/context/instructions.h"
#include "ordano/context/project_doc.h"
#include "ordano/skills/skills_manager.h"

namespace ordano {

namespace {

// Text the model reads. Neither this nor the usage rules end in a line feed: render_skills_section
// adds one after the intro, and the section ends without one.
constexpr std::string_view kSectionIntro =
    "These skills are discovered at startup from multiple local sources. Each entry includes a name, description, "
    "and file path so you can open the source for full instructions.";

// The rules refer to the list by its heading and its "name + description + file path" form, so a
// change to the format in render_skills_section has to be matched here.
constexpr std::string_view kUsageRules =
    "- Discovery: Available skills are listed in project docs and may also appear in a runtime \"## Skills\" "
    "section (name + description + file path). These are the sources of truth; skill bodies live on disk at the "
    "listed paths.\n"
    "- Trigger rules: If the user names a skill (with `$SkillName` or plain text) OR the task clearly matches a "
    "skill's description, you must use that skill for that turn. Multiple mentions mean use them all. Do not "
    "carry skills across turns unless re-mentioned.\n"
    "- Missing/blocked: If a named skill isn't in the list or the path can't be read, say so briefly and continue "
    "with the best fallback.\n"
    "- How to use a skill (progressive disclosure):\n"
    "  1) After deciding to use a skill, open its `SKILL.md`. Read only enough to follow the workflow.\n"
    "  2) If `SKILL.md` points to extra folders such as `references/`, load only the specific files needed for "
    "the request; don't bulk-load everything.\n"
    "  3) If `scripts/` exist, prefer running or patching them instead of retyping large code blocks.\n"
    "  4) If `assets/` or templates exist, reuse them instead of recreating from scratch.\n"
    "- Description as trigger: The YAML `description` in `SKILL.md` is the primary trigger signal; rely on it to "
    "decide applicability. If unsure, ask a brief clarification before proceeding.\n"
    "- Coordination and sequencing:\n"
    "  - If multiple skills apply, choose the minimal set that covers the request and state the order you'll use "
    "them.\n"
    "  - Announce which skill(s) you're using and why (one short line). If you skip an obvious skill, say why.\n"
    "- Context hygiene:\n"
    "  - Keep context small: summarize long sections instead of pasting them; only load extra files when needed.\n"
    "  - Avoid deeply nested references; prefer one-hop files explicitly linked from `SKILL.md`.\n"
    "  - When variants exist (frameworks, providers, domains), pick only the relevant reference file(s) and note "
    "that choice.\n"
    "- Safety and fallback: If a skill can't be applied cleanly (missing files, unclear instructions), state the "
    "issue, pick the next-best approach, and continue.";

// A path may hold bytes that are not UTF-8, for instance in a folder above the skills root, which
// the walk does not check by name. What goes to the model has to be valid text.
std::string path_text(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

}  // namespace

std::optional<std::string> render_skills_section(const std::vector<SkillMetadata>& skills) {
  // No skills means no section at all, rather than a heading and rules with an empty list.
  if (skills.empty()) return std::nullopt;
  std::string out = "## Skills\n";
  out += kSectionIntro;
  out += '\n';
  for (const auto& skill : skills) {
    std::string path = path_text(skill.path);
    std::replace(path.begin(), path.end(), '\\', '/');
    // Gives lines such as "- deploy: Ship the service. (file: /srv/skills/deploy/SKILL.md)". One
    // line per skill depends on parse_skill_text having made name and description single-line.
    out += "- " + skill.name + ": " + skill.description + " (file: " + path + ")\n";
  }
  out += kUsageRules;
  return out;
}

std::vector<SkillMetadata> collect_explicit_skill_mentions(const std::vector<UserInput>& inputs,
                                                          const std::vector<SkillMetadata>& skills) {
  std::vector<SkillMetadata> out;
  std::set<std::string> seen;
  for (const auto& input : inputs) {
    const auto* mention = std::get_if<UserInput::Skill>(&input.value);
    // A name is used up by its first mention, whether or not that mention matches a skill, so a
    // later one with the same name and another path is passed over.
    if (mention == nullptr || !seen.insert(mention->name).second) continue;
    const auto found = std::find_if(skills.begin(), skills.end(), [&](const SkillMetadata& skill) {
      // Paths compared by components, as the environment update compares
      // working directories.
      return skill.name == mention->name && same_path(skill.path, mention->path);
    });
    // A mention that matches no known skill is dropped without a warning. The result follows the
    // order of the mentions, not that of the list.
    if (found != skills.end()) out.push_back(*found);
  }
  return out;
}

SkillInjections build_skill_injections(const std::vector<UserInput>& inputs,
                                       const std::optional<std::vector<SkillMetadata>>& skills) {
  SkillInjections out;
  // Without a skill list there is nothing to match against, so mentions give neither items nor
  // warnings.
  if (inputs.empty() || !skills) return out;
  for (const auto& skill : collect_explicit_skill_mentions(inputs, *skills)) {
    std::string error;
    // The file is read now, not taken from the cached load, so the model gets its present text,
    // front matter included. It may have changed or gone since the walk, hence the warning. One
    // bad file does not stop the others.
    std::optional<std::string> read = read_skill_file(skill.path, error);
    if (!read) {
      out.warnings.push_back("Failed to load skill " + skill.name + " at " + skill.path.string() + ": " + error);
      continue;
    }
    std::string contents = std::move(*read);
    // The file is read as text: bytes that are not UTF-8 would stay in the
    // history and make every later request of the conversation unsendable.
    if (!quenlor::codec::is_valid_utf8(contents)) {
      out.warnings.push_back("Failed to load skill " + skill.name + " at " + skill.path.string() +
                             ": stream did not contain valid UTF-8");
      continue;
    }
    out.items.push_back(SkillInstructions{skill.name, path_text(skill.path), std::move(contents)}.to_response_item());
  }
  return out;
}

std::optional<std::string> session_user_instructions(const Config& config, SkillsManager& skills) {
  std::optional<std::string> section;
  if (config.features.enabled(Feature::Skills)) {
    // Uses the cached outcome if there is one, so skills added on disk since then are not listed.
    // Files that failed to parse are logged on each call, also when the outcome came from the
    // cache.
    const SkillLoadOutcome outcome = skills.skills_for_cwd_with_options(config.cwd, false);
    for (const auto& failure : outcome.errors) {
      quenlor::log::error("failed to load skill " + failure.path.string() + ": " + failure.message);
    }
    section = render_skills_section(outcome.skills);
  }
  // Called with or without a section: when the feature is off or no skill was found, `section` is
  // empty and the other instructions are still gathered.
  return get_user_instructions(config, std::move(section));
}

}  // namespace ordano
