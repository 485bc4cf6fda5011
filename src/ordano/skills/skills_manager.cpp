/*
 * Keeps one load outcome per working directory and answers lookups from that cache. list_skills
 * and skills_for_cwd both go through skills_for_cwd_with_options, which loads from disk on a miss
 * or when told to reload. The cache is the shared state, and the lock is held only to look up or
 * store.
 */
#include "ordano/skills/skills_manager.h"

#include <mutex>

#include "common/log/log.h"
#include "ordano/skills/system_skills.h"

namespace ordano {

namespace {

// The path as its components: repeated and trailing separators and "."
// after the first component do not count.
std::vector<std::string> cache_key(const std::filesystem::path& path) {
  std::vector<std::string> key;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty()) continue;
    // "a/./b" gives the key {a, b}, while a leading "." stays. ".." is not resolved, so "a/../b"
    // and "b" are separate keys.
    if (text == "." && !key.empty()) continue;
    key.push_back(text);
  }
  return key;
}

}  // namespace

SkillsManager::SkillsManager(std::filesystem::path ordano_home) : home_(std::move(ordano_home)) {
  if (auto error = install_system_skills(home_)) quenlor::log::error("failed to install system skills: " + error->message());
}

SkillLoadOutcome SkillsManager::skills_for_cwd(const std::filesystem::path& cwd) {
  return skills_for_cwd_with_options(cwd, false);
}

SkillLoadOutcome SkillsManager::skills_for_cwd_with_options(const std::filesystem::path& cwd, bool force_reload) {
  auto key = cache_key(cwd);
  if (!force_reload) {
    // The lock ends with this block, so slow disk work below does not hold up other lookups.
    std::shared_lock read(lock_);
    if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  SkillLoadOutcome outcome = load_skills_from_roots(skill_roots_for_cwd(home_, cwd));
  {
    std::unique_lock write(lock_);
    // Has to overwrite: a plain insert would keep the old outcome after a forced reload.
    cache_.insert_or_assign(std::move(key), outcome);
  }
  return outcome;
}

std::vector<SkillsListEntry> SkillsManager::list_skills(const std::vector<std::filesystem::path>& cwds,
                                                       bool force_reload) {
  std::vector<SkillsListEntry> entries;
  entries.reserve(cwds.size());
  for (const auto& cwd : cwds) {
    const SkillLoadOutcome outcome = skills_for_cwd_with_options(cwd, force_reload);
    entries.push_back(SkillsListEntry{cwd, skills_to_info(outcome.skills), errors_to_info(outcome.errors)});
  }
  return entries;
}

}  // namespace ordano
